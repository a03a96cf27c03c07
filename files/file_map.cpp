// Read-only views of a part of an open file.
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/dos_errors.h"
#include "common/end.h"
#include "files/file_io.h"

const unsigned char* map_read_only(DosFile& file, int32_t position, int32_t length, Where where) {
  if (file.fd < 0) report_io_failure(DosInvalidHandle, "map_read_only", where);
  if (position < 0 || length <= 0) report_io_failure(DosBadFormat, "map_read_only", where);
  const int32_t skip = static_cast<int32_t>(position % ::getpagesize());
  // The system call itself: the C library's mmap adds checks for offsets that do not
  // arise here (a page multiple below 2 GiB) and a wait that only threads need.
  void* view = reinterpret_cast<void*>(
      ::syscall(SYS_mmap, nullptr, static_cast<long>(length) + skip, long{PROT_READ},
                long{MAP_PRIVATE}, long{file.fd}, static_cast<long>(position - skip)));
  if (view == MAP_FAILED) report_io_failure(DosNotEnoughMemory, "map_read_only", where);
  return static_cast<const unsigned char*>(view) + skip;
}
