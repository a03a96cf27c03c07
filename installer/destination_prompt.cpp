#include "installer/destination_prompt.h"

#include "files/dos_files.h"
#include "installer/driver.h"
#include "installer/package_check.h"
#include "installer/screen_layout.h"
#include "screen/console.h"
#include "screen/helpers.h"
#include "screen/line_editor.h"

namespace {

constexpr uint8_t key_escape = 27;

// A wildcard in the last name: such a name is never made.
bool last_name_has_wildcard(const Text& path) {
  for (int k = path.length; k >= 1 && path.at(k) != '\\' && path.at(k) != ':'; --k)
    if (path.at(k) == '*' || path.at(k) == '?') return true;
  return false;
}

// True when `path` names a directory that exists or could be made now. Nothing acts
// as a wildcard here: a name that a pattern would match is not that name, so typed
// input never leads to a failure later. A "?" that the expansion brought in from the
// start directory stands for a character code page 437 lacks and finds that very
// directory. A name that only matches a plain file is unusable too; such a
// destination is asked for again, and nothing is created for it.
bool usable_destination(const Text& path) {
  if (search_found(find_first(path, directory_attribute)) && directory_exists(path)) return true;
  if (last_name_has_wildcard(path)) return false;
  make_directory(path, IoCheck::Deferred);
  return last_io_result() == DosOk;
}

// "~" at the start, alone or before a separator, stands for the home directory, as in
// a shell. False when the home directory and the rest together pass 255 characters.
bool with_home(const Text& typed, Text& out) {
  out = typed;
  if (typed.empty() || typed.at(1) != '~' ||
      (typed.length > 1 && typed.at(2) != '\\' && typed.at(2) != '/'))
    return true;
  Text home;
  if (!home_directory(home)) return true;
  if (home.length + typed.length - 1 > Text::capacity) return false;
  out = home;
  for (int k = 2; k <= typed.length; ++k) append_char(out, typed.at(k));
  return true;
}

// The destination the user typed as the absolute path it names; false when that path
// passes the 255 characters of a DOS path, so that no shorter one is taken for it.
bool expanded_destination(const Text& typed, Text& out) {
  Text from_home;
  if (!with_home(typed, from_home) || !expand_path(from_home, out)) return false;
  if (!out.empty() && out.last() == '\\') drop_last(out);
  return true;
}

}  // namespace

void prompt_destination(Text& destination, int32_t deepest_path) {
  light_lamp(lamp_user_input, lamp_running_attr);
  set_text_colour(heading_colour);
  set_text_background(0);
  goto_xy(heading_column, heading_row);
  write_text("destination");

  for (;;) {
    set_cursor_shape(CursorShape::Underline);
    const uint8_t key =
        edit_line(destination_field, make_key_set({13, key_escape}), display_plain, destination);
    if (key == key_escape) abandon_installation();
    set_cursor_shape(CursorShape::Hidden);
    // A path too long to name comes back as it was typed, and nothing is made for it.
    Text expanded;
    if (!expanded_destination(destination, expanded)) continue;
    destination = expanded;
    // The package's deepest path must fit below it as well: else the run would end in
    // the middle of the unpacking.
    if (!table_fits_below(destination, deepest_path)) continue;
    if (usable_destination(destination)) break;
  }

  light_lamp(lamp_user_input, lamp_finished_attr);
}
