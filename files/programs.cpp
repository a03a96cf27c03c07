// Programs: a child program started directly, without a shell.
#include "files/programs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/cp437.h"
#include "common/dos_errors.h"
#include "common/end.h"
#include "host/posix_paths.h"

extern char** environ;

namespace {

// The signal dispositions and the mask the program was started with.
struct StartSignals {
  bool recorded;
  sigset_t mask;
  struct sigaction actions[NSIG];
};

StartSignals start_signals;

// In the child, before execve: every disposition and the mask as the program found
// them at its start (only async-signal-safe calls between fork and execve).
void restore_start_signals() {
  for (int s = 1; s < NSIG; ++s)
    if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &start_signals.actions[s], nullptr);
  ::sigprocmask(SIG_SETMASK, &start_signals.mask, nullptr);
}

// The DOS error of an execve failure.
int exec_error(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return DosFileNotFound;
    case ENOEXEC:
      return DosBadFormat;
    case ENOMEM:
    case E2BIG:
      return DosNotEnoughMemory;
    default:
      return DosAccessDenied;
  }
}

}  // namespace

void remember_start_signals() {
  for (int s = 1; s < NSIG; ++s)
    if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, nullptr, &start_signals.actions[s]);
  ::sigprocmask(SIG_SETMASK, nullptr, &start_signals.mask);
  start_signals.recorded = true;
  // A file-size limit shows as a short write (reported as a full disk), not a kill.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

int run_program(const Text& path, const Text& command_line) {
  HostPath program;
  int error = host_path_from_dos(path, program);
  if (error != 0) return error;
  struct stat st;
  if (::stat(program.bytes, &st) != 0) return dos_error_from_errno(errno, program.bytes);
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return DosAccessDenied;

  // The arguments: the program's path, then the command line's words.
  char words[Text::capacity * 3 + Text::capacity];
  char* argv[Text::capacity / 2 + 3];
  int argc = 0;
  argv[argc++] = program.bytes;
  int used = 0;
  for (int i = 0; i < command_line.length;) {
    while (i < command_line.length && command_line.chars[i] == ' ') ++i;
    if (i == command_line.length) break;
    argv[argc++] = words + used;
    while (i < command_line.length && command_line.chars[i] != ' ') {
      const unsigned char c = command_line.chars[i++];
      if (c < 128) {
        words[used++] = static_cast<char>(c);
      } else {
        char bytes[4];
        const int k = utf8_encode(cp437_glyphs[c], bytes);
        for (int j = 0; j < k; ++j) words[used++] = bytes[j];
      }
    }
    words[used++] = '\0';
  }
  argv[argc] = nullptr;

  // A pipe that closes on exec tells the parent whether execve worked.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return DosTooManyOpenFiles;

  // Like system(): the keyboard's interrupt and quit go to the child only.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction old_int {};
  struct sigaction old_quit {};
  ::sigaction(SIGINT, &ignore, &old_int);
  ::sigaction(SIGQUIT, &ignore, &old_quit);

  hand_over_terminal(true);
  // _Fork: fork without the handlers and locks kept for threads, which this program
  // does not start.
  const pid_t child = ::_Fork();
  if (child == 0) {
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    if (start_signals.recorded) restore_start_signals();
    ::close(report[0]);
    ::execve(program.bytes, argv, environ);
    const int exec_errno = errno;
    ssize_t ignored = ::write(report[1], &exec_errno, sizeof exec_errno);
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  if (child < 0) {
    error = DosNotEnoughMemory;
  } else {
    int exec_errno = 0;
    ssize_t got;
    do {
      got = ::read(report[0], &exec_errno, sizeof exec_errno);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof exec_errno)) error = exec_error(exec_errno);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ::close(report[0]);
  hand_over_terminal(false);
  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGQUIT, &old_quit, nullptr);
  return error;
}

void ignore_closed_pipes() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

int standard_error_columns() {
  struct winsize size {};
  return ::ioctl(2, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}
