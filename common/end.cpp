#include "common/end.h"

#include <cstdlib>
#include <cstring>

#include "common/number.h"
#include "common/write_all.h"

namespace {

HaltHandler halt_handler = nullptr;
HandoverHook handover_hook = nullptr;

// Written only at start-up, before any signal handler that reads them is installed.
EndHook hooks[end_hook_capacity];
volatile int hook_count = 0;

[[noreturn]] void end_process(int status) {
  if (halt_handler != nullptr) halt_handler(status);
  std::exit(status);
}

const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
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

void set_halt_handler(HaltHandler handler) {
  halt_handler = handler;
}

void halt_program(int status) {
  run_end_hooks(EndCause::Orderly);
  end_process(status);
}

void report_io_failure(int code, const char* operation, Where where) {
  report_io_failure(code, operation, where, nullptr);
}

void report_io_failure(int code, const char* operation, Where where, const char* detail) {
  // What was written before the failure stays on the disk; the terminal is given back
  // before the line goes out, so that the line stands on the user's normal screen.
  run_end_hooks(EndCause::Orderly);
  char line[256];
  size_t n = 0;
  char digits[12];
  append(line, n, sizeof line, "Runtime error ");
  append(line, n, sizeof line, digits,
         decimal_digits(static_cast<uint32_t>(code < 0 ? 0 : code % 1000), digits, 3));
  append(line, n, sizeof line, " at ");
  append(line, n, sizeof line, operation);
  append(line, n, sizeof line, " in ");
  append(line, n, sizeof line, base_name(where.file_name()));
  append(line, n, sizeof line, ":");
  append(line, n, sizeof line, digits, decimal_digits(where.line(), digits));
  append(line, n, sizeof line, ".\n");
  (void)write_all(1, line, n);
  if (detail != nullptr) {
    (void)write_all(1, detail, std::strlen(detail));
    (void)write_all(1, "\n", 1);
  }
  end_process(code);
}
