// Helpers for the file-service tests: a scratch directory with a headless console,
// small file utilities, and fail-fast ends caught in this process or in a child.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "support.h"

class FilesTest : public HeadlessTest {
 protected:
  ScratchDir scratch;

  static void put_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
  }
  static mode_t mode_of(const std::string& path) {
    struct stat st;
    ::lstat(path.c_str(), &st);
    return st.st_mode;
  }
};

// The exit status of an operation that ends the program (-1 when it returned), with
// the report it wrote to standard output.
struct FailFastEnd {
  int status;
  std::string report;
};

inline FailFastEnd fail_fast_end(const std::function<void()>& operation) {
  testing::internal::CaptureStdout();
  int status = -1;
  try {
    operation();
  } catch (const ProgramHalted& halted) {
    status = halted.status;
  }
  return FailFastEnd{status, testing::internal::GetCapturedStdout()};
}

// Runs `body` in a child process with the real process exit; returns the child's
// exit status (-1 when it died of a signal) and everything it wrote to stdout.
inline FailFastEnd run_in_child(const std::function<void()>& body) {
  int out[2];
  if (::pipe(out) != 0) return FailFastEnd{-2, ""};
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    ::dup2(out[1], 1);
    ::close(out[1]);
    set_halt_handler(nullptr);
    body();
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return FailFastEnd{WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}
