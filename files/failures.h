// What the file services share when a host call fails.
#pragma once

#include <sys/stat.h>

#include "common/dos_errors.h"
#include "common/end.h"
#include "common/text.h"
#include "host/posix_paths.h"

// The host path of `name`, or the end of the program.
inline void host_path_or_fail(const Text& name, HostPath& path, const char* operation, Where where) {
  const int error = host_path_from_dos(name, path);
  if (error != 0) report_io_failure(error, operation, where);
}

[[noreturn]] inline void fail_errno(int error, const char* path, const char* operation, Where where) {
  report_io_failure(dos_error_from_errno(error, path), operation, where);
}

// A regular file without any write permission bit.
inline bool read_only(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
}

