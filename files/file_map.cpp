// Read-only views of a part of an open file.
#include <sys/mman.h>
#include <unistd.h>

#include "common/dos_errors.h"
#include "common/end.h"
#include "files/file_io.h"

const unsigned char* map_read_only(DosFile& file, int64_t position, int64_t length, Where where) {
  if (file.fd < 0) report_io_failure(DosInvalidHandle, "map_read_only", where);
  if (position < 0 || length <= 0) report_io_failure(DosBadFormat, "map_read_only", where);
  const int64_t skip = position % ::getpagesize();
  if (static_cast<uint64_t>(length + skip) > SIZE_MAX)
    report_io_failure(DosNotEnoughMemory, "map_read_only", where);
  // The C library's mmap: on a 32-bit machine the kernel's call takes the offset in
  // pages (mmap2), which it knows and this code need not.
  void* view = ::mmap(nullptr, static_cast<size_t>(length + skip), PROT_READ, MAP_PRIVATE, file.fd,
                      static_cast<off_t>(position - skip));
  if (view == MAP_FAILED) report_io_failure(DosNotEnoughMemory, "map_read_only", where);
  return static_cast<const unsigned char*>(view) + skip;
}
