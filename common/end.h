// The end of the program, whatever way it comes: an orderly halt, the runtime-error
// report of a failed file operation, or a fatal signal.
//
// The layers that hold something the host must get back register an end hook at
// start-up: the file services write out what their blocks hold, the console gives the
// terminal back. The hooks run at every end, the latest registered first.
#pragma once

#include <cstdint>

// A call site, captured by a default argument (as std::source_location does; this
// form also builds with compilers whose library lacks it).
struct Where {
  const char* source_file;
  unsigned source_line;
  static constexpr Where current(const char* file = __builtin_FILE(),
                                 unsigned line = __builtin_LINE()) {
    return Where{file, line};
  }
  constexpr const char* file_name() const { return source_file; }
  constexpr unsigned line() const { return source_line; }
};

// Orderly: halt_program or the report. Signal: inside a fatal signal's handler, where
// a hook may do only what is async-signal-safe.
enum class EndCause : uint8_t { Orderly, Signal };
using EndHook = void (*)(EndCause cause);

constexpr int end_hook_capacity = 8;

// Adds `hook` once (a second registration of the same hook changes nothing).
void add_end_hook(EndHook hook);
// Runs every hook, the latest registered first.
void run_end_hooks(EndCause cause);

// Ends the program with `status` after the hooks have run.
[[noreturn]] void halt_program(int status);
// The fail-fast report: runs the hooks, writes
//   Runtime error NNN at OPERATION in FILE:LINE.
// to standard output and ends the program with `code`.
[[noreturn]] void report_io_failure(int code, const char* operation, Where where);
// The same report followed by `detail` on a line of its own: what the user can do
// about it, where the number alone would not tell.
[[noreturn]] void report_io_failure(int code, const char* operation, Where where,
                                    const char* detail);
// The report of a failed operation on a file: its second line says in plain words
// which file and why, from the file's host path and the reason:
//   TEMPINST.VAH in /srv/downloads: permission denied
[[noreturn]] void report_file_failure(int code, const char* operation, Where where,
                                      const char* host_path, const char* reason);
// The host's reason for a failed call, in plain words ("no space left on device").
const char* host_reason(int error);

// For a program that ends its own way (mkinstaller): replaces the report's output and
// the process exit. It gets the code, the first line and the second (empty when there
// is none), without line ends; it must not return.
using ReportHandler = void (*)(int code, const char* first_line, const char* second_line);
void set_report_handler(ReportHandler handler);

// A child program is about to take the user's terminal (`away`), or has ended. The
// console registers the one hook at start-up; the program start calls it.
using HandoverHook = void (*)(bool away);
void set_handover_hook(HandoverHook hook);
void hand_over_terminal(bool away);

// The program is about to wait for the user (a key, a retrace, a larger terminal): other
// programs may change the disk meanwhile. The host's name lookup registers the one hook
// once it remembers a directory; the console calls note_user_wait before each wait.
using WaitHook = void (*)();
void set_wait_hook(WaitHook hook);
void note_user_wait();

// Leaving on the user's word from below the installer (Esc at the request to enlarge
// the terminal): the installer registers what leaving undoes (its temporary file);
// leave_program runs that and ends the program with 0 as halt_program does.
using LeaveHook = void (*)();
void set_leave_hook(LeaveHook hook);
[[noreturn]] void leave_program();

// For tests: replaces the process exit of halt_program (and of the report, after the
// report has been written). The handler must not return.
using HaltHandler = void (*)(int status);
void set_halt_handler(HaltHandler handler);
