#include "installer/separation.h"

#include "files/dos_files.h"
#include "screen/console.h"

namespace {

constexpr int32_t copy_block = 2048;

}  // namespace

void separate_archive(int32_t position) {
  separate_archive_from(own_program_path(), position);
}

void separate_archive_from(const Text& source, int32_t position) {
  unsigned char buffer[copy_block];
  DosFile program;
  DosFile archive;
  open_read(program, source, 1);
  seek_file(program, position);
  // 32-bit signed, wrapping as such a counter does.
  const auto total = static_cast<int32_t>(static_cast<uint32_t>(file_size(program)) -
                                          static_cast<uint32_t>(position));
  create_write(archive, temp_archive_name, 1);
  do {
    const auto remaining = static_cast<int32_t>(static_cast<uint32_t>(total) -
                                                static_cast<uint32_t>(file_size(archive)));
    // A negative rest comes only from a file shorter than `position`: the read at its
    // end fails whatever it asks for, so it asks for one whole block and never more
    // than the buffer holds.
    const int32_t chunk = remaining >= 0 && remaining < copy_block ? remaining : copy_block;
    read_block(program, buffer, static_cast<uint16_t>(chunk));
    write_block(archive, buffer, static_cast<uint16_t>(chunk));
    keep_screen_current();
  } while (!at_end(program));
  close_file(program);
  close_file(archive);
}

void check_archive() {
  DosFile archive;
  open_read(archive, temp_archive_name, 1);
  if (file_size(archive) == 0) {
    // An empty copy is no use to anyone: leave no litter behind.
    close_file(archive);
    erase_file(temp_archive_name);
    halt_program(0);
  }
  close_file(archive);
}
