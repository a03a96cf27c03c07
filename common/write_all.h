// Raw writes that are safe in a signal handler.
#pragma once

#include <cstddef>

// Writes all `n` bytes to `fd`, again after an interrupted or would-block call.
// Returns 0, or the errno of the failed write (ENOSPC when the host took nothing).
int write_all(int fd, const void* data, size_t n);
