// Calls of the C library made straight to the kernel in the installer stub, in place of
// musl's forms. Linked into the stub only: every other build keeps its C library's own.
//
// Most are an entry of a few bytes that names the system call and goes on to one
// common way in (kernel_call), which takes the arguments where a C function finds them
// and sets errno from a failure; syscall() itself is one of them. A system call that
// the installer's code comes to use gets its entry here: musl's wrapper costs tens of
// bytes, and the first one also brings back its errno helper (`nm -S
// installer-stub.full` shows which of musl's functions are linked).
//
// musl's wrappers are points where a thread may be cancelled; this program starts no
// threads, and the kernel's calls are the same without that.
//
// File status and fchdir: musl's fstat and stat go through an fstatat that converts the
// kernel's record field by field and carries fallbacks, as its fchdir does, for kernels
// older than 2.6.39 and 3.5 (a status or a change of directory through an O_PATH
// descriptor, by its /proc/self/fd name). On x86-64 the kernel's record is the C
// library's struct stat, so the call fills it directly.
//
// open and openat: musl's open also sets close-on-exec a second time, for kernels
// older than 2.6.23.
//
// Signals and fork: musl's sigaction, _Fork and raise keep the locks, the blocked
// signals around fork and the thread's own identity that a program with threads needs;
// this one starts none. Its sigaction converts between the C library's record and the
// kernel's the same way (the first 64 signals' mask, the restorer the kernel returns
// through); these, its signal sets and sigprocmask treat the three signals the C
// library keeps for itself as musl's do.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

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
[[gnu::naked, gnu::noipa]] void return_from_handler() {
  asm("mov %0, %%eax\n\tsyscall" : : "i"(SYS_rt_sigreturn));
  __builtin_unreachable();
}

}  // namespace

extern "C" {

// An entry: the call's number, then the common way in (kernel_call, below; the
// entries and the way in share one section, so that the assembler makes the jumps short).
#define KERNEL_ENTRY(number)                                                          \
  asm(".if %c0 < 128\n\tpush %0\n\tpop %%rax\n\t.else\n\tmov %0, %%eax\n\t.endif\n\t" \
      "jmp kernel_call"                                                               \
      :                                                                               \
      : "i"(number)                                                                   \
      : "memory");                                                                    \
  __builtin_unreachable()
// noipa and the memory clobber: the compiler is to learn nothing from an entry's body
// about what the call reads or writes (the kernel reads and writes through the
// arguments, which the body never names).
#define KERNEL_CALLS [[gnu::naked, gnu::noipa, gnu::section(".text.kernel_calls")]]

// The number and six arguments, moved one place down.
KERNEL_CALLS long syscall(long, ...) {
  asm("mov %%rdi, %%rax\n\t"
      "mov %%rsi, %%rdi\n\t"
      "mov %%rdx, %%rsi\n\t"
      "mov %%rcx, %%rdx\n\t"
      "mov %%r8, %%rcx\n\t"
      "mov %%r9, %%r8\n\t"
      "mov 8(%%rsp), %%r9\n\t"
      "jmp kernel_call" ::
          : "memory");
  __builtin_unreachable();
}

KERNEL_CALLS int fstatat(int, const char* __restrict, struct stat* __restrict, int) {
  KERNEL_ENTRY(SYS_newfstatat);
}

KERNEL_CALLS int fstat(int, struct stat*) {
  KERNEL_ENTRY(SYS_fstat);
}

KERNEL_CALLS int stat(const char* __restrict, struct stat* __restrict) {
  KERNEL_ENTRY(SYS_stat);
}

KERNEL_CALLS int fchdir(int) {
  KERNEL_ENTRY(SYS_fchdir);
}

// open and openat: the mode is where the kernel looks for it when the call creates a
// file (and ignored otherwise); the kernel marks every file large.
KERNEL_CALLS int open(const char*, int, ...) {
  KERNEL_ENTRY(SYS_open);
}

KERNEL_CALLS int openat(int, const char*, int, ...) {
  KERNEL_ENTRY(SYS_openat);
}

KERNEL_CALLS pid_t _Fork(void) {
  KERNEL_ENTRY(SYS_fork);
}

KERNEL_CALLS ssize_t read(int, void*, size_t) {
  KERNEL_ENTRY(SYS_read);
}

KERNEL_CALLS ssize_t write(int, const void*, size_t) {
  KERNEL_ENTRY(SYS_write);
}

KERNEL_CALLS ssize_t pread(int, void*, size_t, off_t) {
  KERNEL_ENTRY(SYS_pread64);
}

KERNEL_CALLS off_t lseek(int, off_t, int) {
  KERNEL_ENTRY(SYS_lseek);
}

KERNEL_CALLS int poll(struct pollfd*, nfds_t, int) {
  KERNEL_ENTRY(SYS_poll);
}

KERNEL_CALLS int flock(int, int) {
  KERNEL_ENTRY(SYS_flock);
}

// The common way in, amid the entries so that each reaches it by a short jump: the
// call's number in eax, its arguments as a C function's (the fourth moves to r10, where
// the kernel takes it). A result from -4095 to -1 is a failure: errno, and -1 returned.
[[gnu::naked, gnu::noipa, gnu::used, gnu::section(".text.kernel_calls")]] void kernel_call() {
  asm("mov %%rcx, %%r10\n\t"
      "syscall\n"
      "kernel_result:\n\t"
      "cmp $-4095, %%rax\n\t"
      "jae 1f\n\t"
      "ret\n"
      "1:\n\t"
      "neg %%eax\n\t"
      "push %%rax\n\t"
      "call __errno_location\n\t"
      "pop %%rcx\n\t"
      "mov %%ecx, (%%rax)\n\t"
      "or $-1, %%rax\n\t"
      "ret" ::
          : "memory");
  __builtin_unreachable();
}

KERNEL_CALLS int fallocate(int, int, off_t, off_t) {
  KERNEL_ENTRY(SYS_fallocate);
}

KERNEL_CALLS ssize_t sendfile(int, int, off_t*, size_t) {
  KERNEL_ENTRY(SYS_sendfile);
}

KERNEL_CALLS ssize_t copy_file_range(int, off_t*, int, off_t*, size_t, unsigned) {
  KERNEL_ENTRY(SYS_copy_file_range);
}

KERNEL_CALLS void* mmap(void*, size_t, int, int, int, off_t) {
  KERNEL_ENTRY(SYS_mmap);
}

KERNEL_CALLS int mkdirat(int, const char*, mode_t) {
  KERNEL_ENTRY(SYS_mkdirat);
}

KERNEL_CALLS int unlinkat(int, const char*, int) {
  KERNEL_ENTRY(SYS_unlinkat);
}

KERNEL_CALLS int linkat(int, const char*, int, const char*, int) {
  KERNEL_ENTRY(SYS_linkat);
}

// The installer reads links into buffers of its own, never into one of no bytes (which
// musl's form turns into a read into one byte of its own).
KERNEL_CALLS ssize_t readlink(const char* __restrict, char* __restrict, size_t) {
  KERNEL_ENTRY(SYS_readlink);
}

KERNEL_CALLS int execve(const char*, char* const*, char* const*) {
  KERNEL_ENTRY(SYS_execve);
}

KERNEL_CALLS int kill(pid_t, int) {
  KERNEL_ENTRY(SYS_kill);
}

KERNEL_CALLS int ioctl(int, int, ...) {
  KERNEL_ENTRY(SYS_ioctl);
}

// wait4, without the resources used.
KERNEL_CALLS pid_t waitpid(pid_t, int*, int) {
  asm("xor %%ecx, %%ecx\n\t"
      "mov %0, %%eax\n\t"
      "jmp kernel_call"
      :
      : "i"(SYS_wait4)
      : "memory");
  __builtin_unreachable();
}

// A close that a signal interrupted has closed the descriptor all the same: success,
// as musl has it.
KERNEL_CALLS int close(int) {
  asm("push %0\n\t"
      "pop %%rax\n\t"
      "syscall\n\t"
      "cmp %1, %%rax\n\t"
      "jne kernel_result\n\t"
      "xor %%eax, %%eax\n\t"
      "ret"
      :
      : "i"(SYS_close), "i"(-EINTR)
      : "memory");
  __builtin_unreachable();
}

// The terminal's modes and size, by ioctl as musl's forms make them.
int isatty(int fd) {
  struct winsize size;
  return ioctl(fd, TIOCGWINSZ, &size) == 0;
}

int tcgetattr(int fd, struct termios* modes) {
  return ioctl(fd, TCGETS, modes);
}

int tcsetattr(int fd, int when, const struct termios* modes) {
  if (static_cast<unsigned>(when) > 2u) {
    errno = EINVAL;
    return -1;
  }
  return ioctl(fd, TCSETS + when, modes);
}

int tcflush(int fd, int queue) {
  return ioctl(fd, TCFLSH, queue);
}

// The kernel writes what is left of the wait where the wait's length was: a copy, so
// that the caller's stays as it is.
int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* wait, const sigset_t* mask) {
  struct timespec left;
  if (wait != nullptr) left = *wait;
  return static_cast<int>(
      ::syscall(SYS_ppoll, fds, count, wait != nullptr ? &left : nullptr, mask, kernel_mask_bytes));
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

int sigprocmask(int how, const sigset_t* __restrict set, sigset_t* __restrict old) {
  const int r =
      static_cast<int>(::syscall(SYS_rt_sigprocmask, long{how}, set, old, kernel_mask_bytes));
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
