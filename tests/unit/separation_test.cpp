#include "installer/separation.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "files/file_io.h"
#include "files_support.h"
#include "installer/copy_slices.h"
#include "support.h"
#include "tests/support/block_tally.h"
#include "tests/support/process_faults.h"

namespace {

namespace fs = std::filesystem;

using SeparationTest = HeadlessTest;

// This test program stands in for an installer: its own tail is the "archive".
fs::path own_file() {
  return fs::read_symlink("/proc/self/exe");
}

// The installer file `name`, open for separate_archive_from.
DosFile& program_file(const char* name) {
  static DosFile program;
  open_read(program, Text(name), 1);
  return program;
}

// A package whose archive is `archive`, found at `position` of its file.
PackageDescriptor package_at(int32_t position, const std::vector<uint8_t>& archive) {
  PackageDescriptor p{};
  p.archive_position = position;
  p.archive_length = static_cast<int64_t>(archive.size());
  p.archive_checksum = crc32_update(0, archive.data(), archive.size());
  return p;
}

// Lengths around the edges of the file services' blocks, where the copy switches
// between the program's block and the host's own copy.
TEST_F(SeparationTest, CopiesTheOwnFileFromThePositionWithItsChecksum) {
  const std::vector<uint8_t> own = read_bytes_from(own_file());
  ASSERT_GT(own.size(), 4u * file_cache_bytes);
  const auto size = static_cast<int32_t>(own.size());
  const int32_t lengths[] = {1,
                             2048,
                             2049,
                             80595,
                             file_cache_bytes - 1,
                             file_cache_bytes,
                             file_cache_bytes + 1,
                             3 * file_cache_bytes + 17};
  for (const int32_t length : lengths) {
    ScratchDir dir;  // started from another directory than the program's own
    const std::vector<uint8_t> tail(own.end() - length, own.end());
    separate_archive(package_at(size - length, tail));
    EXPECT_EQ(read_bytes_from(dir.path() / "TEMPINST.VAH"), tail) << length;
    check_archive();  // not empty: returns
    EXPECT_TRUE(fs::exists(dir.path() / "TEMPINST.VAH"));
  }
  EXPECT_FALSE(fs::exists(own_file().parent_path() / "TEMPINST.VAH"));
}

TEST_F(SeparationTest, AnExistingCopyIsReplaced) {
  ScratchDir dir;
  write_bytes_to(dir.path() / "TEMPINST.VAH", std::vector<uint8_t>(10000, 'z'));
  write_bytes_to(dir.path() / "INSTALL.EXE", {'e', 'x', 'e', 'A', 'B', 'C'});
  separate_archive_from(program_file("INSTALL.EXE"), package_at(3, {'A', 'B', 'C'}));
  EXPECT_EQ(read_bytes_from(dir.path() / "TEMPINST.VAH"), (std::vector<uint8_t>{'A', 'B', 'C'}));
}

TEST_F(SeparationTest, AnEmptyArchiveEndsTheRunQuietlyWithoutLitter) {
  ScratchDir dir;
  write_bytes_to(dir.path() / "INSTALL.EXE", {'e', 'x', 'e'});
  tally_reset();
  separate_archive_from(program_file("INSTALL.EXE"), package_at(3, {}));
  EXPECT_EQ(fs::file_size(dir.path() / "TEMPINST.VAH"), 0u);
  try {
    check_archive();
    ADD_FAILURE() << "an empty archive passed the check";
  } catch (const ProgramHalted& halted) {
    EXPECT_EQ(halted.status, 0);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "TEMPINST.VAH"));
}

// A cut, padded or damaged package ends the run before the copy is of any use, with the
// short-read number or the data error, and leaves no TEMPINST.VAH behind.
TEST_F(SeparationTest, APackageThatIsNotWholeIsRefusedAndLeavesNoCopy) {
  std::vector<uint8_t> archive(5000);
  for (size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<uint8_t>(i * 7 + i / 251);
  const PackageDescriptor package = package_at(3, archive);
  std::vector<uint8_t> file = {'e', 'x', 'e'};
  file.insert(file.end(), archive.begin(), archive.end());
  auto flipped = [&](size_t at) {
    std::vector<uint8_t> f = file;
    f[3 + at] ^= 0x04;
    return f;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int status;
    const char* reason;
  } cases[] = {
      {"first byte", flipped(0), DosDataError, "archive is damaged (checksum mismatch)"},
      {"middle byte", flipped(2500), DosDataError, "archive is damaged (checksum mismatch)"},
      {"last byte", flipped(4999), DosDataError, "archive is damaged (checksum mismatch)"},
      {"one byte short", std::vector<uint8_t>(file.begin(), file.end() - 1), DosReadPastEnd,
       "archive is 1 byte short"},
      {"1000 bytes short", std::vector<uint8_t>(file.begin(), file.end() - 1000), DosReadPastEnd,
       "archive is 1000 bytes short"},
      {"shorter than the position", {'e', 'x'}, DosReadPastEnd, "archive is 5000 bytes short"},
      {"a byte too many",
       [&] {
         auto f = file;
         f.push_back(0);
         return f;
       }(),
       DosDataError, "archive has 1 byte too many"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    write_bytes_to(dir.path() / "INSTALL.EXE", c.bytes);
    const FailFastEnd end =
        fail_fast_end([&] { separate_archive_from(program_file("INSTALL.EXE"), package); });
    EXPECT_EQ(end.status, c.status);
    EXPECT_EQ(end.report.substr(end.report.find('\n') + 1),
              "INSTALL.EXE in " + dir.path().string() + ": " + c.reason + "\n");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"INSTALL.EXE"});
  }
}

// The copy is read back while it is made by a second process (the program's own reads
// of it fail then: only that process's sum can pass it); where none can be started, or
// its reads fail, by the program afterwards. Either way a whole archive of several
// slices is copied byte for byte and kept, and a damaged one (a byte in its first or
// its last slice) is refused with the data error and its copy erased. When no read of
// the copy succeeds at all, the run ends with the read's failure.
TEST_F(SeparationTest, TheCopyIsCheckedWhetherOrNotASecondProcessCan) {
  std::vector<uint8_t> archive(2 * static_cast<size_t>(largest_slice) + 12345);
  uint32_t x = 1;
  for (uint8_t& b : archive) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 23);
  const PackageDescriptor package = package_at(3, archive);
  std::vector<uint8_t> file = {'e', 'x', 'e'};
  file.insert(file.end(), archive.begin(), archive.end());
  struct Way {
    const char* what;
    ProcessFaults faults;
  } ways[] = {{"checked alongside", {false, ReadsFail::InTestProgram, 0, false, 0, 0, 0}},
              {"no second process", {true, ReadsFail::Never, 0, false, 0, 0, 0}},
              {"its reads fail", {false, ReadsFail::InStartedProcesses, 0, false, 0, 0, 0}},
              {"no read succeeds", {false, ReadsFail::Everywhere, 0, false, 0, 0, 0}}};
  const size_t whole = SIZE_MAX;
  const size_t flips[] = {whole, 0, archive.size() - 1};
  for (const Way& way : ways) {
    for (const size_t flip : flips) {
      SCOPED_TRACE(std::string(way.what) + ", " +
                   (flip == whole ? "whole" : "flipped at " + std::to_string(flip)));
      ScratchDir dir;
      std::vector<uint8_t> bytes = file;
      if (flip != whole) bytes[3 + flip] ^= 0x10;
      write_bytes_to(dir.path() / "INSTALL.EXE", bytes);
      process_faults = way.faults;
      const FailFastEnd end =
          fail_fast_end([&] { separate_archive_from(program_file("INSTALL.EXE"), package); });
      EXPECT_EQ(process_faults.started, way.faults.no_process ? 0 : 1);
      process_faults = ProcessFaults{};
      const std::string second_line = end.report.substr(end.report.find('\n') + 1);
      if (way.faults.reads == ReadsFail::Everywhere) {
        EXPECT_EQ(end.status, DosReadPastEnd);
        EXPECT_EQ(second_line, "TEMPINST.VAH in " + dir.path().string() + ": input/output error\n");
      } else if (flip == whole) {
        EXPECT_EQ(end.status, -1) << end.report;
        EXPECT_TRUE(read_bytes_from(dir.path() / "TEMPINST.VAH") == archive);
      } else {
        EXPECT_EQ(end.status, DosDataError);
        EXPECT_EQ(second_line, "INSTALL.EXE in " + dir.path().string() +
                                   ": archive is damaged (checksum mismatch)\n");
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"INSTALL.EXE"});
      }
    }
  }
  // No checking process is left behind.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// The checking process stopped (SIGSTOP) before it could answer: the wait for its
// answer keeps the keyboard going, so a break typed meanwhile ends the run with 255, and
// the end kills the stopped process rather than waiting for it.
TEST_F(SeparationTest, ABreakIsAnsweredWhileTheCheckingProcessIsStopped) {
  ScratchDir dir;
  const std::vector<uint8_t> archive(1000, 7);
  std::vector<uint8_t> file(3 + archive.size(), 7);  // "exe", then the archive
  file[0] = 'e', file[1] = 'x', file[2] = 'e';
  write_bytes_to(dir.path() / "INSTALL.EXE", file);
  headless().clock_step_ns = 20000000;  // each look at the clock finds a frame due
  headless().break_at_take = 4;         // typed after the copy, during the wait
  process_faults = ProcessFaults{false, ReadsFail::Never, 0, true, 0, 0, 0};
  const FailFastEnd end = fail_fast_end(
      [&] { separate_archive_from(program_file("INSTALL.EXE"), package_at(3, archive)); });
  const pid_t checker = process_faults.last_started;
  process_faults = ProcessFaults{};
  EXPECT_EQ(end.status, 255);
  EXPECT_GE(headless().input_takes, 4);
  ASSERT_GT(checker, 0);
  EXPECT_EQ(::kill(checker, 0), -1) << "the checking process is still there";
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

// A slow medium that holds the slices' bytes back: the copy waits for them a few
// milliseconds at a time with the keyboard kept up, so that it goes on whole once they
// come, and a break typed meanwhile ends the run with 255 before anything more is copied.
TEST_F(SeparationTest, TheCopyWaitsForASlowMediumWithTheKeyboardKeptUp) {
  const struct {
    const char* what;
    int holds;
    int break_at_take;  // 0: none
    int status;         // -1: the copy ends whole
  } cases[] = {{"the bytes come late", 12, 0, -1},
               {"a break while they are held", 1 << 30, 3, 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_headless_console();
    ScratchDir dir;
    std::vector<uint8_t> archive(300000);
    for (size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<uint8_t>(i * 7 + i / 251);
    std::vector<uint8_t> file{'e', 'x', 'e'};
    file.insert(file.end(), archive.begin(), archive.end());
    write_bytes_to(dir.path() / "INSTALL.EXE", file);
    headless().clock_step_ns = 20000000;  // each look at the clock finds a frame due
    headless().break_at_take = c.break_at_take;
    process_faults = ProcessFaults{};
    process_faults.medium_holds = c.holds;
    const FailFastEnd end = fail_fast_end(
        [&] { separate_archive_from(program_file("INSTALL.EXE"), package_at(3, archive)); });
    const ProcessFaults seen = process_faults;
    process_faults = ProcessFaults{};
    if (c.status < 0) {
      EXPECT_EQ(end.status, -1) << end.report;
      EXPECT_EQ(read_bytes_from(dir.path() / "TEMPINST.VAH"), archive);
      EXPECT_GE(headless().input_takes, c.holds);
    } else {
      EXPECT_EQ(end.status, c.status);
      EXPECT_EQ(headless().input_takes, c.break_at_take);
      EXPECT_EQ(fs::file_size(dir.path() / "TEMPINST.VAH"), 0u);
    }
    EXPECT_GE(seen.medium_asked, c.status < 0 ? c.holds + 1 : c.break_at_take);
  }
}

// The slices as a medium of a given speed makes them: each takes no more than a few
// milliseconds beyond the smallest slice's time, whatever the speed, and a fast medium
// soon moves the largest.
TEST(CopySlicesTest, SlicesFollowTheMediumsSpeed) {
  const struct {
    const char* medium;
    int64_t bytes_per_second;
    int64_t longest_ns;  // that any slice may take
    int32_t settles_at;  // the size the slices settle at
  } media[] = {
      {"an old stick", 512 << 10, 32000000, smallest_slice},
      {"a network share", 8 << 20, 8000000, 33554},
      {"a disk", 200 << 20, 8000000, 838860},
      {"memory", int64_t{4} << 30, 8000000, largest_slice},
  };
  for (const auto& m : media) {
    SCOPED_TRACE(m.medium);
    int32_t bytes = smallest_slice;
    for (int n = 0; n < 40; ++n) {
      const int64_t took = int64_t{bytes} * 1000000000 / m.bytes_per_second;
      EXPECT_LE(took, m.longest_ns) << "slice " << n << " of " << bytes << " bytes";
      bytes = next_slice_bytes(bytes, took);
    }
    EXPECT_NEAR(bytes, m.settles_at, m.settles_at / 50);
  }
  // One quick slice (out of a cache) doubles the size at most; a slow one cuts it at once.
  EXPECT_EQ(next_slice_bytes(65536, 1), 131072);
  EXPECT_EQ(next_slice_bytes(largest_slice, 8000000000), smallest_slice);
  EXPECT_EQ(next_slice_bytes(largest_slice, 0), largest_slice);
}

TEST_F(SeparationTest, FailuresEndTheRunWithTheirNumbers) {
  ScratchDir dir;
  write_bytes_to(dir.path() / "INSTALL.EXE", {'e', 'x', 'e'});
  struct Case {
    const char* what;
    void (*run)();
    int status;
  } cases[] = {
      {"no program",
       [] { separate_archive_from(program_file("MISSING.EXE"), PackageDescriptor{}); },
       DosFileNotFound},
      {"no copy",
       [] {
         fs::remove("TEMPINST.VAH");
         check_archive();
       },
       DosFileNotFound},
  };
  for (const Case& c : cases) {
    try {
      c.run();
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const ProgramHalted& halted) {
      EXPECT_EQ(halted.status, c.status) << c.what;
    }
  }
}

}  // namespace
