#include "installer/separation.h"

#include "files/dos_files.h"
#include "installer/copy_slices.h"
#include "installer/package_check.h"
#include "screen/console.h"

namespace {

// How long one wait for the checking process's answer, or for a slice's bytes from the
// medium, lasts: well within a frame.
constexpr int answer_wait_ms = 5;

}  // namespace

void separate_archive(const PackageDescriptor& package) {
  DosFile program;
  open_own_program(program);
  separate_archive_from(program, package);
}

void separate_archive_from(DosFile& program, const PackageDescriptor& package) {
  DosFile archive;
  // The length is known before anything is written: a cut or padded download makes no copy.
  const PackageVerdict length = check_archive_length(package, file_size(program));
  if (length.fault != PackageFault::None) refuse_package(program, length, "separate_archive");
  seek_file(program, package.archive_position);
  // The copy is the run's own: never a file someone else made or can change meanwhile.
  create_own_file(archive, temp_archive_name, 1);
  // The checksum is taken of the copy itself, of what the extraction will read, by a
  // second process while the copy is being made.
  start_copy_check(archive);
  CopySlices slices;
  int64_t left = package.archive_length;
  do {
    const int32_t slice = begin_slice(slices, left);
    // A slow medium's bytes are waited for a few milliseconds at a time, the screen and
    // the keyboard kept up between: no read holds a break for longer.
    while (!bytes_at_hand(program, slice, answer_wait_ms)) keep_screen_current();
    copy_records(program, archive, slice);
    end_slice(slices);
    left -= slice;
    copy_check_reached(package.archive_length - left);
    keep_screen_current();
  } while (left > 0);
  // The checking process may still be reading (or be stopped): its answer is waited
  // for a few milliseconds at a time, the screen and the keyboard kept up between.
  uint32_t checksum = 0;
  CopyCheckAnswer answer;
  while ((answer = await_copy_check(checksum, answer_wait_ms)) == CopyCheckAnswer::Waiting)
    keep_screen_current();
  if (answer == CopyCheckAnswer::None) {
    // No second process did it: the copy is read back here, the screen kept up between
    // slices.
    checksum = 0;
    for (int64_t at = 0; at < package.archive_length;) {
      const int32_t slice = begin_slice(slices, package.archive_length - at);
      sum_file_bytes(archive, at, at + slice, checksum);
      end_slice(slices);
      at += slice;
      keep_screen_current();
    }
  }
  close_file(archive);
  // A damaged copy is of no use to any later run: it is erased before the report.
  if (checksum != package.archive_checksum) {
    erase_own_file(temp_archive_name);
    refuse_package(program, PackageVerdict{PackageFault::Damaged, 0, 0}, "separate_archive");
  }
  close_file(program);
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
