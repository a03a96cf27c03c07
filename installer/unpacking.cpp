/*
 * Runs the extraction of the temporary archive from inside the destination directory and shows its
 * course on the screen. Callbacks carry entries, the progress number and screen updates from
 * extract_entries to the display; afterwards the starting directory is restored and the run holds
 * until a key comes.
 */
#include "installer/unpacking.h"

#include "files/dos_files.h"
#include "installer/extraction.h"
#include "installer/progress.h"
#include "installer/screen_layout.h"
#include "installer/separation.h"
#include "screen/console.h"
#include "screen/helpers.h"

void extract_package(const PackageDescriptor& package, const Text& destination) {
  light_lamp(lamp_path_creation, lamp_running_attr);
  light_lamp(lamp_unpacking, lamp_running_attr);
  start_progress_bar();
  DosFile archive;
  open_own_file(archive, temp_archive_name, 1, true);
  const Text start_directory = current_directory();
  change_directory(destination);
  clear_log_window();
  extract_entries(
      archive, package, destination,
      {[](const Text& to, const PackageEntry& entry, uint32_t) { show_log_entry(to, entry); },
       [](uint32_t number) { advance_progress_bar(static_cast<int>(number)); },
       keep_screen_current});
  complete_progress_bar();
  show_log_done();
  light_lamp(lamp_erasing_temp, lamp_finished_attr);
  close_file(archive);
  change_directory(start_directory);
  erase_own_file(temp_archive_name);
  light_lamp(lamp_path_creation, lamp_finished_attr);
  light_lamp(lamp_unpacking, lamp_finished_attr);
  light_lamp(lamp_done, lamp_running_attr);
  // A poll that finds no pending scan code or break request also presents the console, so the last
  // lamps appear without a separate call.
  while (!key_pressed()) {
  }
  (void)read_key();
}
