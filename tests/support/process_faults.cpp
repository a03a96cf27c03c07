/*
 * Stands in for _Fork, bytes_at_hand and pread in the unit tests. Each wrapper consults the shared
 * process_faults and either fails in the way asked for or passes the call on to the real function.
 */
#include "tests/support/process_faults.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "files/file_io.h"

ProcessFaults process_faults;

namespace {

// The test program itself, as opposed to the processes it started.
const pid_t test_program = ::getpid();

bool read_fails() {
  // A forked child inherits test_program's value but has its own pid, which tells the two sides
  // apart.
  const bool here = ::getpid() == test_program;
  return process_faults.reads == ReadsFail::Everywhere ||
         (process_faults.reads == ReadsFail::InTestProgram && here) ||
         (process_faults.reads == ReadsFail::InStartedProcesses && !here);
}

}  // namespace

extern "C" pid_t __real__Fork();
extern "C" pid_t __wrap__Fork() {
  if (process_faults.no_process) {
    errno = EAGAIN;
    return -1;
  }
  const pid_t child = __real__Fork();
  // Only the parent records the start: the child sees 0 here, and a failed fork gives -1.
  if (child > 0) {
    ++process_faults.started;
    process_faults.last_started = child;
    if (process_faults.stop_started) ::kill(child, SIGSTOP);
  }
  return child;
}

// The names are those of bytes_at_hand(DosFile&, int64_t, int).
extern "C" bool __real__Z13bytes_at_handR7DosFileli(DosFile& file, int64_t count, int wait_ms);
extern "C" bool __wrap__Z13bytes_at_handR7DosFileli(DosFile& file, int64_t count, int wait_ms) {
  ++process_faults.medium_asked;
  // With medium_holds 2, two calls answer false and the third asks the real function.
  if (process_faults.medium_holds > 0) {
    --process_faults.medium_holds;
    return false;
  }
  return __real__Z13bytes_at_handR7DosFileli(file, count, wait_ms);
}

extern "C" ssize_t __real_pread(int fd, void* buffer, size_t count, off_t offset);
extern "C" ssize_t __wrap_pread(int fd, void* buffer, size_t count, off_t offset) {
  if (read_fails()) {
    errno = EIO;
    return -1;
  }
  return __real_pread(fd, buffer, count, offset);
}
