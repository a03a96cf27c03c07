// The installer stub's file status calls and fchdir, made straight to the kernel in
// place of musl's. Its fstat and stat go through an fstatat that converts the kernel's
// record field by field and carries fallbacks, as its fchdir does, for kernels older
// than 2.6.39 and 3.5 (a status or a change of directory through an O_PATH descriptor,
// by its /proc/self/fd name). On x86-64 the kernel's record is the C library's
// struct stat, so the call fills it directly; together they save most of a kilobyte.
// Linked into the stub only: every other build keeps its C library's own.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static_assert(sizeof(struct stat) == 144, "the x86-64 kernel's struct stat");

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

}
