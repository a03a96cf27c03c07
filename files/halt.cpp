// The two ways out of the program: an orderly halt and the fail-fast report.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "files/dos_files.h"
#include "screen/console.h"

namespace {

HaltHandler halt_handler = nullptr;

// A registered handler gets the status first; if it returns, std::exit still ends the process, so
// callers can rely on no return.
[[noreturn]] void end_process(int status) {
  if (halt_handler != nullptr) {
    halt_handler(status);
  }
  std::exit(status);
}

// Carries on after a short write and retries one interrupted by a signal; another error drops the
// rest silently.
void write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t k = ::write(fd, data, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += k;
    n -= static_cast<size_t>(k);
  }
}

const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Text beyond cap - 1 characters is cut off. No terminator is stored, so n alone gives the length.
void append(char* out, size_t& n, size_t cap, const char* s) {
  while (*s != '\0' && n + 1 < cap) out[n++] = *s++;
}

}  // namespace

void set_halt_handler(HaltHandler handler) { halt_handler = handler; }

void halt_program(int status) {
  // Must precede end_process, whose handler may not return.
  flush_open_files();
  stop_console();
  end_process(status);
}

void report_io_failure(int code, const char* operation, Where where) {
  // What was written before the failure stays on the disk.
  flush_open_files();
  stop_console();
  char line[256];
  size_t n = 0;
  append(line, n, sizeof line, "Runtime error ");
  // Always three digits: 5 prints as 005, a negative code as 000. The exit status takes the code
  // unreduced.
  const int c = code < 0 ? 0 : code % 1000;
  const char digits[4] = {static_cast<char>('0' + c / 100), static_cast<char>('0' + c / 10 % 10),
                          static_cast<char>('0' + c % 10), '\0'};
  append(line, n, sizeof line, digits);
  append(line, n, sizeof line, " at ");
  append(line, n, sizeof line, operation);
  append(line, n, sizeof line, " in ");
  append(line, n, sizeof line, base_name(where.file_name()));
  char number[12];
  int len = 0;
  for (unsigned v = where.line(); len == 0 || v > 0; v /= 10) number[len++] = static_cast<char>('0' + v % 10);
  char line_text[13] = {':'};
  for (int i = 0; i < len; ++i) line_text[1 + i] = number[len - 1 - i];
  line_text[1 + len] = '\0';
  append(line, n, sizeof line, line_text);
  append(line, n, sizeof line, ".\n");
  write_all(1, line, n);
  end_process(code);
}
