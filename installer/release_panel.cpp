#include "installer/release_panel.h"

#include "screen/console.h"
#include "screen/helpers.h"

ShortText<10> decode_releaser(const ShortText<10>& stored) {
  ShortText<10> name = stored;
  for (int i = 0; i < name.length; ++i)
    name.chars[i] = static_cast<unsigned char>(name.chars[i] - releaser_shift);
  // Only the fill at the end goes; a NUL inside the name stays.
  while (!name.empty() && name.last() == 0) drop_last(name);
  return name;
}

void show_release_panel(const ReleaseInfo& release_info) {
  const ShortText<10> name = decode_releaser(release_info.releaser);

  draw_lamp(60, 10, 28, 0);
  set_text_colour(7);
  set_text_background(0);

  Text line("releaser: ");
  append_text(line, name);
  goto_xy(47, 14);
  write_text(line);

  line = Text("date: ");
  append_text(line, release_info.date);
  goto_xy(47, 15);
  write_text(line);

  line = Text("time: ");
  append_text(line, release_info.time);
  goto_xy(47, 16);
  write_text(line);

  goto_xy(47, 18);
  write_text("hit a key to start unpacking...");

  // One read_key: an extended key's scan code stays pending for the next wait.
  while (!key_pressed()) {
  }
  (void)read_key();

  set_colours(15, 0);
  goto_xy(38, 7);
  write_text("progress      ");
  goto_xy(37, 8);
  write_text("                                           ");
  draw_lamp(60, 10, 12, 0);
}
