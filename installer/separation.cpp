#include "installer/separation.h"

#include "files/dos_files.h"

uint32_t separation_checksum = 0;

void separate_archive(int32_t position) {
  separate_archive_from(own_program_path(), position);
}

void separate_archive_from(const Text& source, int32_t position) {
  DosFile program;
  DosFile archive;
  open_read(program, source, 1);
  seek_file(program, position);
  // 32-bit signed, wrapping as such a counter does.
  const auto total = static_cast<int32_t>(static_cast<uint32_t>(file_size(program)) -
                                          static_cast<uint32_t>(position));
  create_write(archive, temp_archive_name, 1);
  // One copy of the whole rest, checksummed as it passes. A negative rest comes only
  // from a file shorter than `position`: nothing can be read there, and the copy ends
  // the program with the short read.
  separation_checksum = 0;
  copy_records(program, archive, total, &separation_checksum);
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
