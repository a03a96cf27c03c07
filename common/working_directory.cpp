#include "common/working_directory.h"

#include <errno.h>

#include "common/system_calls.h"

char* working_directory(char* buffer, size_t size) {
  const long length = kernel_getcwd(buffer, size);
  if (length < 0) return nullptr;
  // The kernel marks a directory that the root cannot reach with "(unreachable)".
  if (length == 0 || buffer[0] != '/') {
    errno = ENOENT;
    return nullptr;
  }
  return buffer;
}
