// The system calls the program makes by number, because the C library has no form of
// them (getdents64 and renameat2 in older musl) or because its form brings in the heap
// (getcwd carries an allocator for a null buffer, which this program never passes).
// Where a machine's kernel headers name no such call, the C library's own form stands
// in. Every other call is the C library's, so that each machine's differences (32-bit
// time and file positions, the calls a newer kernel replaced) stay the C library's
// business: this is the one place that knows about system call numbers.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if !defined(SYS_getdents64)
#include <dirent.h>
#endif

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)  // linux/fs.h, which not every C library's headers reach
#endif

// The working directory's path into `buffer`: its length with the ending zero byte, or
// -1 with errno set.
inline long kernel_getcwd(char* buffer, size_t size) {
#if defined(SYS_getcwd)
  return ::syscall(SYS_getcwd, buffer, size);
#else
  if (::getcwd(buffer, size) == nullptr) return -1;
  return static_cast<long>(std::strlen(buffer)) + 1;
#endif
}

// The kernel's records of a directory's entries (struct linux_dirent64) into `buffer`:
// the bytes filled, 0 at the end, -1 with errno set.
inline long kernel_getdents64(int directory_fd, void* buffer, size_t size) {
#if defined(SYS_getdents64)
  return ::syscall(SYS_getdents64, directory_fd, buffer, size);
#else
  return static_cast<long>(::getdents64(directory_fd, buffer, size));
#endif
}

#ifndef RWF_NOWAIT
#define RWF_NOWAIT 0x00000008  // linux/fs.h
#endif

// preadv2 of one buffer at `offset` with RWF_NOWAIT: the bytes read, or -1 with errno set
// (EAGAIN when they are not at hand without waiting for the medium; ENOSYS where the
// machine's headers name no such call).
inline long kernel_pread_nowait(int fd, void* buffer, size_t size, int64_t offset) {
#if defined(SYS_preadv2)
  iovec piece{buffer, size};
  // The offset in two halves of a machine word each, as the kernel takes it (a 64-bit
  // word holds it whole, and the kernel does not look at the second).
  const auto low = static_cast<unsigned long>(static_cast<uint64_t>(offset));
  const auto high = sizeof(long) >= 8
                        ? 0ul
                        : static_cast<unsigned long>(static_cast<uint64_t>(offset) >> 16 >> 16);
  return ::syscall(SYS_preadv2, fd, &piece, 1, low, high, RWF_NOWAIT);
#else
  (void)fd, (void)buffer, (void)size, (void)offset;
  errno = ENOSYS;
  return -1;
#endif
}

// cachestat (Linux 6.5): how many of the pages of bytes `offset` to `offset + length` of
// `fd` the host holds; -1 with errno set (ENOSYS on an older kernel). Its number is the
// same on every machine, the first of the calls numbered alike everywhere, and no
// machine's C library here names it yet.
inline long kernel_cached_pages(int fd, int64_t offset, int64_t length) {
#if defined(SYS_cachestat)
  constexpr long cachestat_number = SYS_cachestat;
#else
  constexpr long cachestat_number = 451;
#endif
  struct {
    uint64_t offset;
    uint64_t length;
  } range{static_cast<uint64_t>(offset), static_cast<uint64_t>(length)};
  struct {
    uint64_t cached, dirty, writeback, evicted, recently_evicted;
  } found;
  if (::syscall(cachestat_number, fd, &range, &found, 0) != 0) return -1;
  return static_cast<long>(found.cached);
}

// renameat2: 0, or -1 with errno set.
inline int kernel_renameat2(int from_fd, const char* from, int to_fd, const char* to,
                            unsigned flags) {
#if defined(SYS_renameat2)
  return static_cast<int>(::syscall(SYS_renameat2, from_fd, from, to_fd, to, flags));
#else
  return ::renameat2(from_fd, from, to_fd, to, flags);
#endif
}
