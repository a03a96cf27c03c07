#include "installer/separation.h"

#include "files/dos_files.h"
#include "screen/console.h"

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
  // The copy is the run's own: never a file someone else made or can change meanwhile.
  create_own_file(archive, temp_archive_name, 1);
  // The whole rest in slices, checksummed as they pass, the screen kept up between
  // them. A negative rest comes only from a file shorter than `position`: nothing can
  // be read there, and the first copy ends the program with the short read.
  separation_checksum = 0;
  int32_t left = total;
  do {
    const int32_t slice = left < copy_slice ? left : copy_slice;
    copy_records(program, archive, slice, &separation_checksum);
    left -= slice;
    keep_screen_current();
  } while (left > 0);
  close_file(program);
  close_file(archive);
}

void check_archive() {
  DosFile archive;
  open_own_file(archive, temp_archive_name, 1);
  if (file_size(archive) == 0) {
    // An empty copy is no use to anyone: leave no litter behind.
    close_file(archive);
    erase_own_file(temp_archive_name);
    halt_program(0);
  }
  close_file(archive);
}
