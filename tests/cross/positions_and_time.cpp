// File positions and times past 32 bits through the file layer, and the monotonic
// clock as the terminal reads it, on the machine this program is built for: it is
// built like the installer stub for each machine and run there (under QEMU where the
// machine is foreign). On a 32-bit machine the C library's off_t and time_t are 64 bits
// wide, and a call made around it (a system call by number with a 32-bit layout, a
// position through a long) shows here as a wrong byte, size, time or clock.
//
// In the current directory, for each row: a file with one marked byte at the row's
// position (the rest a hole) and the row's modification time, written, closed, read
// back and summed through files/file_io.h, then its size and time from the host. One
// line for each row and the clock; exit 1 when any is wrong. The files are removed.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/crc32.h"
#include "files/file_io.h"
#include "host/console_device.h"

namespace {

struct Row {
  int64_t position;  // of the marked byte
  int64_t mtime_seconds;
};

constexpr Row rows[] = {
    {0, 0},
    {(int64_t{1} << 31) - 1, (int64_t{1} << 31) - 1},
    {int64_t{1} << 31, int64_t{1} << 31},
    {(int64_t{1} << 32) + 7, (int64_t{1} << 32) + 7},
};

// The file layer seeks in records (a 32-bit count): the marked byte is reached as the
// byte `position % record` of record `position / record`.
constexpr uint16_t record = 16;
constexpr uint32_t nanoseconds = 123456789;
constexpr unsigned char mark = 0xA5;

int failures = 0;

void judge(bool good, const char* what, long long got, long long wanted) {
  if (good) return;
  ++failures;
  std::printf("  wrong %s: %lld, not %lld\n", what, got, wanted);
}

void check_row(const Row& row, int n) {
  char host_name[16];
  std::snprintf(host_name, sizeof host_name, "ROW%d.DAT", n);
  const Text name = host_name;
  const int32_t at = static_cast<int32_t>(row.position / record);
  const int offset = static_cast<int>(row.position % record);
  unsigned char block[record] = {};
  block[offset] = mark;

  DosFile file;
  FileAttributes attributes;
  attributes.dated = true;
  attributes.mtime_seconds = row.mtime_seconds;
  attributes.mtime_nanoseconds = nanoseconds;
  create_write(file, name, record, attributes);
  seek_file(file, at);
  write_block(file, block, 1);
  close_file(file);

  const long long wanted_size = (static_cast<long long>(at) + 1) * record;
  open_read(file, name, record);
  judge(file_size(file) == at + 1, "size in records", file_size(file), at + 1);
  seek_file(file, at);
  unsigned char back[record];
  read_block(file, back, 1);
  judge(std::memcmp(back, block, record) == 0, "marked byte", back[offset], mark);
  judge(at_end(file), "end after the last record", 0, 1);
  // The sum over the stretch before the mark (a hole: zeros) and the mark itself.
  const int64_t from = row.position >= 64 ? row.position - 64 : 0;
  unsigned char expected[64 + record] = {};
  expected[row.position - from] = mark;
  uint32_t sum = 0;
  sum_file_bytes(file, from, row.position + 1, sum);
  const uint32_t wanted_sum =
      crc32_update(0, expected, static_cast<size_t>(row.position - from + 1));
  judge(sum == wanted_sum, "checksum", sum, wanted_sum);
  close_file(file);

  struct stat st;
  if (::stat(host_name, &st) != 0) {
    ++failures;
    std::printf("  no status of %s\n", host_name);
    return;
  }
  judge(st.st_size == wanted_size, "host size", st.st_size, wanted_size);
  judge(st.st_mtim.tv_sec == row.mtime_seconds, "modification time",
        static_cast<long long>(st.st_mtim.tv_sec), row.mtime_seconds);
  judge(st.st_mtim.tv_nsec == nanoseconds, "modification nanoseconds", st.st_mtim.tv_nsec,
        nanoseconds);
  erase_file(name);
}

// The clock the terminal paces its frames and waits by: a value in nanoseconds since
// some start (less than a century of them), that moves on by a pause's length.
void check_clock() {
  const int64_t before = device_clock();
  const timespec pause{0, 20 * 1000 * 1000};
  ::nanosleep(&pause, nullptr);
  const int64_t after = device_clock();
  const int64_t century = int64_t{100} * 365 * 24 * 3600 * 1000000000;
  judge(before >= 0 && before < century, "clock", before, 0);
  judge(after - before >= 20 * 1000 * 1000 && after - before < int64_t{10} * 1000000000,
        "clock's step over 20 ms (ns)", after - before, 20 * 1000 * 1000);
}

}  // namespace

int main() {
  int n = 0;
  for (const Row& row : rows) {
    const int before = failures;
    check_row(row, ++n);
    std::printf("position %lld, time %lld: %s\n", static_cast<long long>(row.position),
                static_cast<long long>(row.mtime_seconds), failures == before ? "ok" : "WRONG");
  }
  const int before = failures;
  check_clock();
  std::printf("clock: %s\n", failures == before ? "ok" : "WRONG");
  return failures == 0 ? 0 : 1;
}
