// Runs a program in a pseudo-terminal of 80x25 under a private tmux server, types keys
// into it and reads its screen back through tmux's own terminal emulator (the dump
// read by tests/support/screen_reader.h). The server gets none of the test's open
// descriptors, and the session ends it (killed, if it does not end when asked).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/screen_reader.h"

namespace e2e {

struct SessionOptions {
  int columns = 80;
  int rows = 25;
  std::vector<std::string> env;        // "NAME=value" for the program's environment
  std::vector<std::string> tmux_conf;  // lines of the session's own tmux.conf
};

// Runs a program via `sh -c`; `command` is a shell command line built by the test.
class TmuxSession {
 public:
  TmuxSession(const std::string& command, const std::string& cwd, const SessionOptions& options);
  TmuxSession(const std::string& command, const std::string& cwd, int columns = 80, int rows = 25,
              const std::vector<std::string>& env = {})
      : TmuxSession(command, cwd, SessionOptions{columns, rows, env, {}}) {}
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // tmux key names ("Enter", "Escape", "Left", "C-c", "F1") or literal text.
  void send_keys(const std::vector<std::string>& keys);
  void send_text(const std::string& text);
  void send_bytes(const std::string& bytes);  // raw bytes, as hex through send-keys -H

  Screen capture() const;
  // Waits until `pred` holds for the screen; returns the last screen either way.
  bool wait_until(const std::function<bool(const Screen&)>& pred, Screen& last,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  bool wait_for_text(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // The program's exit status once it has ended (the pane stays to be read).
  std::optional<int> exit_status() const;
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  void resize(int columns, int rows);
  // A tmux format ("#{pane_width}") expanded for the pane.
  std::string format(const std::string& format) const;
  // Sends `signal` to the processes below the pane's shell that have no children of
  // their own: the program itself while it runs no other; never the shells around it.
  // Returns how many were signalled.
  int signal_program(int signal) const;
  // The pane's process id (the shell running the command).
  int pane_pid() const;
  // Closes the terminal under the program, as closing its window does: the tmux server
  // ends and the pseudo-terminal hangs up. Nothing of the session can be read after it.
  void hang_up() const;
  // `stty -g` of the terminal just before the command started and just after it ended.
  std::string termios_before() const { return read_state("before"); }
  std::string termios_after() const { return read_state("after"); }

 private:
  std::string tmux(const std::vector<std::string>& args, int* status = nullptr) const;
  std::string read_state(const std::string& name) const;
  void end_server() const;
  std::string socket_;
  int server_pid_ = 0;
  std::string state_dir_;
  int columns_;
  int rows_;
};

// What a command run without a shell left: its exit status (128 + the signal when a
// signal ended it) and its two outputs.
struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `argv` in `cwd` (empty: here) with standard input from /dev/null and both outputs
// to pipes, without a shell; with `stdout_file`, standard output goes to that file
// instead (/dev/full: every write fails with "no space left on device").
Ran run_piped(const std::vector<std::string>& argv, const std::string& cwd = "",
              const std::string& stdout_file = "");
// Runs a command without a shell and returns its standard output; status in *status.
std::string run_capture(const std::vector<std::string>& argv, int* status = nullptr);
bool have_program(const std::string& name);
// A file's whole content ("" when it cannot be read).
std::string file_text(const std::string& path);

// A fresh directory under /tmp, removed with everything in it at the end of its scope.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "installer-e2e");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace e2e
