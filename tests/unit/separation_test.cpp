#include "installer/separation.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "builder_helpers.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

using SeparationTest = HeadlessTest;

std::vector<uint8_t> read_bytes_from(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_bytes_to(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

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
    separate_archive(size - c.archive_length);
    const std::vector<uint8_t> copy = read_bytes_from(dir.path() / "TEMPINST.VAH");
    EXPECT_EQ(copy, std::vector<uint8_t>(own.end() - c.archive_length, own.end()))
        << c.archive_length;
    EXPECT_EQ(separation_tally.blocks, c.blocks) << c.archive_length;
    EXPECT_EQ(separation_tally.last, c.last) << c.archive_length;
    EXPECT_LE(separation_tally.largest, 2048);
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
  separate_archive_from("INSTALL.EXE", 3);
  EXPECT_EQ(separation_tally.blocks, 1);
  EXPECT_EQ(separation_tally.last, 0);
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

// A built installer started from another directory than its own finds its archive
// through its own path and copies it into the directory it was started from.
TEST(SeparationOfABuiltInstaller, CopiesItsArchiveIntoTheStartDirectory) {
  ScratchDir scratch;
  const fs::path source = scratch.path() / "src";
  const std::string first = builder_test::pattern(3000, 7), second = builder_test::pattern(2500, 8);
  builder_test::write_text(source / "ONE.DAT", first);
  builder_test::write_text(source / "TWO.DAT", second);
  const fs::path programs = scratch.path() / "programs";
  fs::create_directories(programs);
  const fs::path installer = programs / "setup";
  const builder_test::RunResult built =
      builder_test::mkinstaller({source.string(), installer.string()}, scratch.path());
  ASSERT_EQ(built.status, 0) << built.err;
  const std::vector<uint8_t> program = read_bytes_from(installer);
  const size_t archive_length = first.size() + second.size();
  ASSERT_GT(program.size(), archive_length);
  const std::vector<uint8_t> archive(program.end() - static_cast<long>(archive_length),
                                     program.end());

  const fs::path start = scratch.path() / "start";
  fs::create_directories(start);
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(start.c_str()) != 0) _exit(126);
    setenv("TERM", "xterm-256color", 1);
    execl(installer.c_str(), installer.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Wait (reading the terminal so that the program never blocks on it) until the copy
  // is complete; the program then waits at the destination prompt.
  const fs::path copy = start / "TEMPINST.VAH";
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::error_code ec;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < give_up &&
         !(fs::exists(copy, ec) && fs::file_size(copy, ec) == archive_length)) {
    pollfd p{terminal, POLLIN, 0};
    if (poll(&p, 1, 20) > 0 && read(terminal, buffer, sizeof buffer) <= 0) break;
  }
  EXPECT_EQ(read_bytes_from(copy), archive);
  EXPECT_FALSE(fs::exists(programs / "TEMPINST.VAH"));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(terminal);
}

}  // namespace
