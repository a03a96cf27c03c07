#include "installer/separation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "files/file_io.h"
#include "support.h"
#include "tests/support/block_tally.h"

namespace {

namespace fs = std::filesystem;

using SeparationTest = HeadlessTest;

// This test program stands in for an installer: its own tail is the "archive".
fs::path own_file() {
  return fs::read_symlink("/proc/self/exe");
}

// Lengths around the edges of the file services' blocks, where the copy switches
// between the program's block and the host's own copy.
TEST_F(SeparationTest, CopiesTheOwnFileFromThePositionWithItsChecksum) {
  const std::vector<uint8_t> own = read_bytes_from(own_file());
  ASSERT_GT(own.size(), 4u * file_cache_bytes);
  const auto size = static_cast<int32_t>(own.size());
  const int32_t lengths[] = {1, 2048, 2049, 80595, file_cache_bytes - 1, file_cache_bytes,
                             file_cache_bytes + 1, 3 * file_cache_bytes + 17};
  for (const int32_t length : lengths) {
    ScratchDir dir;  // started from another directory than the program's own
    separate_archive(size - length);
    const std::vector<uint8_t> tail(own.end() - length, own.end());
    EXPECT_EQ(read_bytes_from(dir.path() / "TEMPINST.VAH"), tail) << length;
    EXPECT_EQ(separation_checksum, crc32_update(0, tail.data(), tail.size())) << length;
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
  EXPECT_EQ(separation_checksum, 0u);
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
