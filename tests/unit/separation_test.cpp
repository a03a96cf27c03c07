#include "installer/separation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support.h"
#include "tests/support/block_tally.h"

namespace {

namespace fs = std::filesystem;

using SeparationTest = HeadlessTest;

// This test program stands in for an installer: its own tail is the "archive".
fs::path own_file() {
  return fs::read_symlink("/proc/self/exe");
}

TEST_F(SeparationTest, CopiesTheOwnFileFromThePositionInChunks) {
  const std::vector<uint8_t> own = read_bytes_from(own_file());
  ASSERT_GT(own.size(), 100000u);
  const auto size = static_cast<int32_t>(own.size());
  struct Case {
    int32_t archive_length;
    int32_t blocks, last;
  } cases[] = {
      {2048, 1, 2048},
      {2049, 2, 1},
      {80595, 40, 723},
      {1, 1, 1},
  };
  for (const Case& c : cases) {
    ScratchDir dir;  // started from another directory than the program's own
    tally_reset();
    separate_archive(size - c.archive_length);
    const std::vector<uint8_t> copy = read_bytes_from(dir.path() / "TEMPINST.VAH");
    EXPECT_EQ(copy, std::vector<uint8_t>(own.end() - c.archive_length, own.end()))
        << c.archive_length;
    EXPECT_EQ(write_tally.blocks, c.blocks) << c.archive_length;
    EXPECT_EQ(write_tally.last, c.last) << c.archive_length;
    EXPECT_LE(write_tally.largest, 2048);
    check_archive();  // not empty: returns
    EXPECT_TRUE(fs::exists(dir.path() / "TEMPINST.VAH"));
  }
  EXPECT_FALSE(fs::exists(own_file().parent_path() / "TEMPINST.VAH"));
}

TEST_F(SeparationTest, AnExistingCopyIsReplaced) {
  ScratchDir dir;
  write_bytes_to(dir.path() / "TEMPINST.VAH", std::vector<uint8_t>(10000, 'z'));
  write_bytes_to(dir.path() / "INSTALL.EXE", {'e', 'x', 'e', 'A', 'B', 'C'});
  separate_archive_from("INSTALL.EXE", 3);
  EXPECT_EQ(read_bytes_from(dir.path() / "TEMPINST.VAH"), (std::vector<uint8_t>{'A', 'B', 'C'}));
}

TEST_F(SeparationTest, AnEmptyArchiveEndsTheRunQuietlyWithoutLitter) {
  ScratchDir dir;
  write_bytes_to(dir.path() / "INSTALL.EXE", {'e', 'x', 'e'});
  tally_reset();
  separate_archive_from("INSTALL.EXE", 3);
  EXPECT_EQ(write_tally.blocks, 1);
  EXPECT_EQ(write_tally.last, 0);
  EXPECT_EQ(fs::file_size(dir.path() / "TEMPINST.VAH"), 0u);
  try {
    check_archive();
    ADD_FAILURE() << "an empty archive passed the check";
  } catch (const ProgramHalted& halted) {
    EXPECT_EQ(halted.status, 0);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "TEMPINST.VAH"));
}

TEST_F(SeparationTest, FailuresEndTheRunWithTheirNumbers) {
  ScratchDir dir;
  write_bytes_to(dir.path() / "INSTALL.EXE", {'e', 'x', 'e'});
  struct Case {
    const char* what;
    void (*run)();
    int status;
  } cases[] = {
      // A file shorter than the position: the first read fails.
      {"short", [] { separate_archive_from("INSTALL.EXE", 10); }, DosReadPastEnd},
      {"no program", [] { separate_archive_from("MISSING.EXE", 0); }, DosFileNotFound},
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
