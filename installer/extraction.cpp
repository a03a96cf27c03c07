#include "installer/extraction.h"

#include "files/dos_files.h"
#include "installer/progress.h"
#include "installer/screen_layout.h"
#include "installer/separation.h"
#include "installer/word_stream.h"
#include "screen/console.h"
#include "screen/helpers.h"

namespace {

constexpr int32_t copy_block = 4096;

// Directories are always made directly below the destination, and the entries after
// one go into it.
void make_entry_directory(const Text& destination, const Text& name) {
  change_directory(destination);
  if (!search_found(find_first(name, directory_attribute))) make_directory(name);
  change_directory(name);
}

void write_entry_file(DosFile& archive, unsigned char (&buffer)[copy_block],
                      const PackageEntry& entry) {
  const Text name = entry.name;
  DosFile file;
  create_write(file, name, 1);
  int64_t copied = 0;
  // The body runs at least once; a size of 0 moves nothing. A negative size (never in a
  // sound table) also moves nothing instead of running away.
  do {
    const int64_t remaining = entry.size - copied;
    const int32_t chunk =
        remaining <= 0 ? 0 : remaining < copy_block ? static_cast<int32_t>(remaining) : copy_block;
    read_block(archive, buffer, static_cast<uint16_t>(chunk));
    write_block(file, buffer, static_cast<uint16_t>(chunk));
    copied += chunk;
    keep_screen_current();
  } while (copied < entry.size);
  close_file(file);
  if (!name.empty() && name.last() == '_') {
    Text final_name = name;
    drop_last(final_name);
    append_char(final_name, 'C');
    convert_word_stream(name, final_name);
  }
}

}  // namespace

void extract_entries(DosFile& archive, const PackageDescriptor& package, const Text& destination,
                     const ExtractionView& view) {
  unsigned char buffer[copy_block];
  for (uint32_t number = 1; number <= package.entry_count; ++number) {
    const PackageEntry entry = package_entry(package, number);
    view.before_entry(destination, entry, number);
    if (entry.kind == EntryKind::Directory)
      make_entry_directory(destination, entry.name);
    else
      write_entry_file(archive, buffer, entry);
    view.after_entry(number);
    keep_screen_current();
  }
}

void extract_package(const PackageDescriptor& package, const Text& destination) {
  light_lamp(lamp_path_creation, lamp_running_attr);
  light_lamp(lamp_unpacking, lamp_running_attr);
  start_progress_bar();
  DosFile archive;
  open_read(archive, temp_archive_name, 1);
  const Text start_directory = current_directory();
  change_directory(destination);
  clear_log_window();
  extract_entries(archive, package, destination,
                  {[](const Text& to, const PackageEntry& entry, uint32_t) { show_log_entry(to, entry); },
                   [](uint32_t number) { advance_progress_bar(static_cast<int>(number)); }});
  complete_progress_bar();
  show_log_done();
  light_lamp(lamp_erasing_temp, lamp_finished_attr);
  close_file(archive);
  change_directory(start_directory);
  erase_file(temp_archive_name);
  light_lamp(lamp_path_creation, lamp_finished_attr);
  light_lamp(lamp_unpacking, lamp_finished_attr);
  light_lamp(lamp_done, lamp_running_attr);
  while (!key_pressed()) {
  }
  (void)read_key();
}
