// What the file services share when a host call fails.
#pragma once

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "common/dos_errors.h"
#include "common/end.h"
#include "common/number.h"
#include "common/text.h"
#include "host/posix_paths.h"

// The host path of `name`, or the end of the program.
inline void host_path_or_fail(const Text& name, HostPath& path, const char* operation,
                              Where where) {
  const int error = host_path_from_dos(name, path);
  if (error != 0) report_io_failure(error, operation, where);
}

[[noreturn]] inline void fail_errno(int error, const char* path, const char* operation,
                                    Where where) {
  report_file_failure(dos_error_from_errno(error, path), operation, where, path,
                      host_reason(error));
}

// The report of `code` naming the host path `path` with `reason`.
[[noreturn]] inline void fail_path(int code, const char* path, const char* reason,
                                   const char* operation, Where where) {
  report_file_failure(code, operation, where, path, reason);
}

// The host path of the open file `fd`, as the kernel knows it (empty when unknown).
inline void host_path_of_fd(int fd, HostPath& out) {
  char link[32] = "/proc/self/fd/";
  link[14 + decimal_digits(static_cast<uint32_t>(fd < 0 ? 0 : fd), link + 14)] = '\0';
  const ssize_t n = fd >= 0 ? ::readlink(link, out.bytes, sizeof out.bytes - 1) : -1;
  out.length = n > 0 ? static_cast<int>(n) : 0;
  out.bytes[out.length] = '\0';
}

// The report of `code` naming the open file `fd` with `reason`.
[[noreturn]] inline void fail_fd(int code, int fd, const char* reason, const char* operation,
                                 Where where) {
  HostPath path;
  host_path_of_fd(fd, path);
  report_file_failure(code, operation, where, path.bytes, reason);
}

// A regular file without any write permission bit.
inline bool read_only(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
}

// The times utimensat and futimens take to set a modification time alone (the access
// time left as it is).
struct ModificationTime {
  struct timespec times[2];
};
inline ModificationTime modification_time(int64_t seconds, uint32_t nanoseconds) {
  ModificationTime t{};
  t.times[0].tv_sec = 0;
  t.times[0].tv_nsec = UTIME_OMIT;
  t.times[1].tv_sec = static_cast<time_t>(seconds);
  t.times[1].tv_nsec = static_cast<long>(nanoseconds);
  return t;
}
