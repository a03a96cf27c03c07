/*
 * Repeats write until all bytes are taken, moving past what each call accepted.
 */
#include "common/write_all.h"

#include <errno.h>
#include <unistd.h>

int write_all(int fd, const void* data, size_t n) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (n > 0) {
    const ssize_t k = ::write(fd, bytes, n);
    if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A return of 0 sets no errno, so ENOSPC stands in.
    if (k <= 0) return k < 0 ? errno : ENOSPC;
    bytes += k;
    n -= static_cast<size_t>(k);
  }
  return 0;
}
