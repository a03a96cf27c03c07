// Calls of the C library made straight to the kernel in the installer stub, in place of
// musl's forms. Linked into the stub only: every other build keeps its C library's own.
//
// File status and fchdir: musl's fstat and stat go through an fstatat that converts the
// kernel's record field by field and carries fallbacks, as its fchdir does, for kernels
// older than 2.6.39 and 3.5 (a status or a change of directory through an O_PATH
// descriptor, by its /proc/self/fd name). On x86-64 the kernel's record is the C
// library's struct stat, so the call fills it directly.
//
// open and openat: musl's are points where a thread may be cancelled, and its open
// sets close-on-exec a second time for kernels older than 2.6.23.
//
// Signals and fork: musl's sigaction, _Fork and raise keep the locks, the blocked
// signals around fork and the thread's own identity that a program with threads needs;
// this one starts none. Its sigaction converts between the C library's record and the
// kernel's the same way (the first 64 signals' mask, the restorer the kernel returns
// through); these, its signal sets and sigprocmask treat the three signals the C
// library keeps for itself as musl's do.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>

static_assert(sizeof(struct stat) == 144, "the x86-64 kernel's struct stat");

namespace {

// The kernel's record of a signal's action.
struct KernelAction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  unsigned long mask;
};

constexpr unsigned long restorer_given = 0x04000000;  // SA_RESTORER
constexpr long kernel_mask_bytes = 8;
// The three signals (32 to 34) the C library keeps for itself, as mask bits.
constexpr unsigned long reserved_signals = 7ul << 31;

// Where a signal handler returns to: the kernel's return from the handler, on the
// handler's own frame (so no frame of its own).
[[gnu::naked]] void return_from_handler() {
  asm("mov %0, %%eax\n\tsyscall" : : "i"(SYS_rt_sigreturn));
}

}  // namespace

extern "C" {

int fstatat(int fd, const char* __restrict path, struct stat* __restrict st, int flags) {
  return static_cast<int>(::syscall(SYS_newfstatat, long{fd}, path, st, long{flags}));
}

int fstat(int fd, struct stat* st) {
  return static_cast<int>(::syscall(SYS_fstat, long{fd}, st));
}

int stat(const char* __restrict path, struct stat* __restrict st) {
  return static_cast<int>(::syscall(SYS_stat, path, st));
}

int fchdir(int fd) {
  return static_cast<int>(::syscall(SYS_fchdir, long{fd}));
}

// The mode is there when the call creates a file; the kernel marks every file large.
int openat(int fd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list more;
    va_start(more, flags);
    mode = va_arg(more, mode_t);
    va_end(more);
  }
  return static_cast<int>(::syscall(SYS_openat, long{fd}, path, long{flags}, long{mode}));
}

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list more;
    va_start(more, flags);
    mode = va_arg(more, mode_t);
    va_end(more);
  }
  return openat(AT_FDCWD, path, flags, mode);
}

int sigaction(int signal_number, const struct sigaction* __restrict action,
              struct sigaction* __restrict old) {
  if (static_cast<unsigned>(signal_number) - 32u < 3u) {
    errno = EINVAL;
    return -1;
  }
  KernelAction given;
  KernelAction was;
  if (action != nullptr) {
    given.handler = action->sa_handler;
    given.flags = static_cast<unsigned long>(action->sa_flags) | restorer_given;
    given.restorer = return_from_handler;
    std::memcpy(&given.mask, &action->sa_mask, sizeof given.mask);
  }
  const int r = static_cast<int>(::syscall(SYS_rt_sigaction, long{signal_number},
                                           action != nullptr ? &given : nullptr,
                                           old != nullptr ? &was : nullptr, kernel_mask_bytes));
  if (r == 0 && old != nullptr) {
    old->sa_handler = was.handler;
    old->sa_flags = static_cast<int>(was.flags);
    std::memcpy(&old->sa_mask, &was.mask, sizeof was.mask);
  }
  return r;
}

pid_t _Fork(void) {
  return static_cast<pid_t>(::syscall(SYS_fork));
}

int sigprocmask(int how, const sigset_t* __restrict set, sigset_t* __restrict old) {
  const int r = static_cast<int>(::syscall(SYS_rt_sigprocmask, long{how}, set, old, kernel_mask_bytes));
  // As musl's: the signals it keeps for itself never show as blocked.
  if (r == 0 && old != nullptr) old->__bits[0] &= ~reserved_signals;
  return r;
}

// The kernel reads the first 64 signals' bits only, as do these.
int sigemptyset(sigset_t* set) {
  set->__bits[0] = 0;
  return 0;
}

int sigaddset(sigset_t* set, int signal_number) {
  if (static_cast<unsigned>(signal_number) - 1u >= 64u ||
      static_cast<unsigned>(signal_number) - 32u < 3u) {
    errno = EINVAL;
    return -1;
  }
  set->__bits[0] |= 1ul << (signal_number - 1);
  return 0;
}

int raise(int signal_number) {
  return static_cast<int>(::syscall(SYS_kill, ::syscall(SYS_getpid), long{signal_number}));
}

}
