#include "installer/driver.h"

#include "files/dos_files.h"
#include "installer/destination_prompt.h"
#include "installer/package_check.h"
#include "installer/progress.h"
#include "installer/release_panel.h"
#include "installer/screen_layout.h"
#include "installer/separation.h"
#include "installer/unpacking.h"
#include "screen/console.h"
#include "screen/fades.h"
#include "screen/helpers.h"

namespace {

// The destination directory: empty at start, then as the prompt accepted it.
Text destination;

}  // namespace

void run_installer(const PackageDescriptor& package) {
  destination = Text();
  // Esc at the request to enlarge the terminal leaves as Esc at the prompt does:
  // without the temporary archive.
  set_leave_hook([] {
    if (own_file_held()) erase_own_file(temp_archive_name);
  });
  set_cursor_shape(CursorShape::Hidden);
  set_progress_start(bar_column, bar_row, package.bar_step);
  write_line();
  // The extraction returns to the start directory by its text: one that no text can
  // hold ends the run here, before anything is made.
  (void)current_directory();
  // The table is judged as --check judges it: a name that would leave the destination
  // or sizes the archive does not hold end the run before anything is written.
  const int32_t deepest_path = refuse_unsound_table(package);
  separate_archive(package);
  write_highlighted("separated installation package archive from executable...", 2);
  write_line();
  check_archive();
  write_highlighted("file allocation index read...", 2);

  save_palette();
  fade_out();
  put_screen_image(package.screen_image);
  fade_in();

  prompt_destination(destination, deepest_path);
  show_release_panel(package.release_info);
  extract_package(package, destination);

  // The screen is cleared in the colours the last lamp left (blinking light red on
  // black), not in white on black as on the abandon path.
  save_palette();
  fade_out();
  clear_screen();
  fade_in();
  if (!package.viewer_path.empty()) {
    Text viewer = destination;
    append_text(viewer, package.viewer_path);
    (void)run_program(viewer, Text());
  }
  set_cursor_shape(CursorShape::Underline);
  halt_program(0);
}

void abandon_installation() {
  erase_own_file(temp_archive_name);
  save_palette();
  fade_out();
  set_text_colour(15);
  set_text_background(0);
  clear_screen();
  fade_in();
  halt_program(0);
}
