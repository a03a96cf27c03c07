/*
 * Draws the release details, holds the installer until a key is pressed, then turns the same
 * screen over to the progress display. The validation lamp shows as running throughout the wait
 * and as finished only after the field row is cleared.
 */
#include "installer/release_panel.h"

#include "installer/screen_layout.h"
#include "screen/console.h"
#include "screen/helpers.h"

ShortText<10> decode_releaser(const ShortText<10>& stored) {
  ShortText<10> name = stored;
  // Lowering comes before trimming, because a fill byte stored as releaser_shift becomes NUL only
  // here.
  for (int i = 0; i < name.length; ++i)
    name.chars[i] = static_cast<unsigned char>(name.chars[i] - releaser_shift);
  // Only the fill at the end goes; a NUL inside the name stays.
  while (!name.empty() && name.last() == 0) drop_last(name);
  return name;
}

void show_release_panel(const ReleaseInfo& release_info) {
  const ShortText<10> name = decode_releaser(release_info.releaser);

  light_lamp(lamp_validation, lamp_running_attr);
  set_text_colour(release_colour);
  set_text_background(0);

  goto_xy(panel_column, panel_first_row);
  write_text("releaser: ");
  write_text(name);
  goto_xy(panel_column, panel_first_row + 1);
  write_text("date: ");
  write_text(release_info.date);
  goto_xy(panel_column, panel_first_row + 2);
  write_text("time: ");
  write_text(release_info.time);

  goto_xy(panel_column, release_prompt_row);
  write_text("hit a key to start unpacking...");

  // One read_key: an extended key's scan code stays pending for the next wait.
  while (!key_pressed()) {
  }
  (void)read_key();

  set_colours(heading_colour, 0);
  goto_xy(heading_column, heading_row);
  // The trailing blanks wipe the end of the longer heading "destination".
  write_text("progress      ");
  goto_xy(destination_field.column, destination_field.row);
  // An empty text over all 43 cells clears the row that the bar will use.
  write_field(Text(), destination_field.width);
  light_lamp(lamp_validation, lamp_finished_attr);
}
