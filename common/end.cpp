#include "common/end.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/escape.h"
#include "common/number.h"
#include "common/working_directory.h"
#include "common/write_all.h"

namespace {

HaltHandler halt_handler = nullptr;
ReportHandler report_handler = nullptr;
HandoverHook handover_hook = nullptr;
LeaveHook leave_hook = nullptr;
WaitHook wait_hook = nullptr;

// Written only at start-up, before any signal handler that reads them is installed.
EndHook hooks[end_hook_capacity];
volatile int hook_count = 0;

[[noreturn]] void end_process(int status) {
  if (halt_handler != nullptr) halt_handler(status);
  std::exit(status);
}

const char* base_name(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/') name = p + 1;
  return name;
}

void append(char* out, size_t& n, size_t cap, const char* s, size_t len) {
  for (size_t i = 0; i < len && n + 1 < cap; ++i) out[n++] = s[i];
}

void append(char* out, size_t& n, size_t cap, const char* s) {
  append(out, n, cap, s, std::strlen(s));
}

}  // namespace

void add_end_hook(EndHook hook) {
  for (int i = 0; i < hook_count; ++i)
    if (hooks[i] == hook) return;
  if (hook_count < end_hook_capacity) {
    hooks[hook_count] = hook;
    hook_count = hook_count + 1;
  }
}

void run_end_hooks(EndCause cause) {
  for (int i = hook_count - 1; i >= 0; --i) hooks[i](cause);
}

void set_handover_hook(HandoverHook hook) {
  handover_hook = hook;
}

void hand_over_terminal(bool away) {
  if (handover_hook != nullptr) handover_hook(away);
}

void set_wait_hook(WaitHook hook) {
  wait_hook = hook;
}

void note_user_wait() {
  if (wait_hook != nullptr) wait_hook();
}

void set_leave_hook(LeaveHook hook) {
  leave_hook = hook;
}

void leave_program() {
  if (leave_hook != nullptr) leave_hook();
  halt_program(0);
}

void set_halt_handler(HaltHandler handler) {
  halt_handler = handler;
}

void halt_program(int status) {
  run_end_hooks(EndCause::Orderly);
  end_process(status);
}

void set_report_handler(ReportHandler handler) {
  report_handler = handler;
}

const char* host_reason(int error) {
  switch (error) {
    case EACCES:
      return "permission denied";
    case EPERM:
      return "operation not permitted";
    case ENOENT:
      return "no such file or directory";
    case ENOTDIR:
      return "not a directory";
    case EISDIR:
      return "is a directory";
    case ENOSPC:
      return "no space left on device";
#ifdef EDQUOT  // not every host's C library knows quotas
    case EDQUOT:
      return "disk quota exceeded";
#endif
    case EFBIG:
      return "file too large";
    case EROFS:
      return "read-only file system";
    case EEXIST:
      return "file exists";
    case ENAMETOOLONG:
      return "file name too long";
    case ELOOP:
      return "too many levels of symbolic links";
    case EMFILE:
    case ENFILE:
      return "too many open files";
    case EPIPE:
      return "the reading end is closed";
    case EIO:
      return "input/output error";
    default:
      return "the system refused";
  }
}

void report_io_failure(int code, const char* operation, Where where) {
  report_io_failure(code, operation, where, nullptr);
}

void report_file_failure(int code, const char* operation, Where where, const char* host_path,
                         const char* reason) {
  // The file's own name, the directory that holds it (in full, also for a path
  // relative to the working directory), the reason.
  static char detail[4096 + 512];
  size_t d = 0;
  if (host_path == nullptr || host_path[0] == '\0' || reason == nullptr)
    report_io_failure(code, operation, where);
  const char* name = base_name(host_path);
  append(detail, d, sizeof detail, name);
  append(detail, d, sizeof detail, " in ");
  if (host_path[0] != '/') {
    if (working_directory(detail + d, sizeof detail - d - 256) != nullptr) {
      d += std::strlen(detail + d);
      if (name != host_path) append(detail, d, sizeof detail, "/");
    } else if (name == host_path) {
      // Removed while the program was in it, or beyond its root: it has no path to show.
      append(detail, d, sizeof detail, "the current directory, which no longer has a path");
    } else {
      append(detail, d, sizeof detail, "the current directory (which no longer has a path)/");
    }
  }
  // The directory, without the separator before the name ("/" itself at the root).
  const size_t dir_length = static_cast<size_t>(name - host_path);
  append(detail, d, sizeof detail, host_path, dir_length > 1 ? dir_length - 1 : dir_length);
  append(detail, d, sizeof detail, ": ");
  append(detail, d, sizeof detail, reason);
  detail[d] = '\0';
  report_io_failure(code, operation, where, detail);
}

void report_io_failure(int code, const char* operation, Where where, const char* detail) {
  // What was written before the failure stays on the disk; the terminal is given back
  // before the lines go out, so that they stand on the user's normal screen.
  run_end_hooks(EndCause::Orderly);
  // The second line carries host paths, whose names may hold anything: it is shown
  // escaped, never sent to the terminal as it is.
  static char shown_detail[4 * 4608 + 1];
  if (detail != nullptr) {
    escape_text(detail, std::strlen(detail), shown_detail, sizeof shown_detail);
    detail = shown_detail;
  }
  char line[256];
  size_t n = 0;
  char digits[max_decimal_digits];
  append(line, n, sizeof line, "Runtime error ");
  append(line, n, sizeof line, digits,
         decimal_digits(static_cast<uint32_t>(code < 0 ? 0 : code % 1000), digits, 3));
  append(line, n, sizeof line, " at ");
  append(line, n, sizeof line, operation);
  append(line, n, sizeof line, " in ");
  append(line, n, sizeof line, base_name(where.file_name()));
  append(line, n, sizeof line, ":");
  append(line, n, sizeof line, digits, decimal_digits(where.line(), digits));
  append(line, n, sizeof line, ".");
  line[n] = '\0';
  if (report_handler != nullptr) report_handler(code, line, detail != nullptr ? detail : "");
  line[n++] = '\n';
  // A standard output that refuses the report (a full disk, a closed stream) does not
  // swallow it: it goes to standard error then.
  int fd = 1;
  if (write_all(fd, line, n) != 0) {
    fd = 2;
    (void)write_all(fd, line, n);
  }
  if (detail != nullptr) {
    (void)write_all(fd, detail, std::strlen(detail));
    (void)write_all(fd, "\n", 1);
  }
  end_process(code);
}
