// A package built by mkinstaller, installed by its own installer in a pseudo-terminal:
// the tree it writes, the word-stream file converted back, and --extract agreeing.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>

#include "builder_helpers.h"
#include "support.h"

namespace {

using namespace builder_test;
using Clock = std::chrono::steady_clock;

// Runs `installer` in a pseudo-terminal of 80x25 with `start` as its current directory,
// typing each key text at its time (seconds after the start); returns the exit status.
int run_in_terminal(const fs::path& installer, const fs::path& start,
                    const std::vector<std::pair<double, std::string>>& keys, double timeout) {
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  // forkpty returns 0 in the child, whose standard streams are already the new terminal. The child
  // leaves through _exit so that this copy of the test program does not run its exit handlers or
  // flush its buffers a second time. Status 126 means the start directory could not be entered,
  // 127 that the installer could not be run.
  if (pid == 0) {
    if (chdir(start.c_str()) != 0) _exit(126);
    setenv("TERM", "xterm-256color", 1);
    execl(installer.c_str(), installer.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return -1;
  const Clock::time_point begin = Clock::now();
  size_t next_key = 0;
  int status = 0;
  char buffer[4096];
  for (;;) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    // At most one key goes out per turn and strictly in list order, so the times must not
    // decrease: a key listed after a later one waits for it.
    if (next_key < keys.size() && elapsed >= keys[next_key].first) {
      const std::string& k = keys[next_key++].second;
      if (write(master, k.data(), k.size()) < 0) {
      }
    }
    pollfd p{master, POLLIN, 0};
    // The wait of up to 50 ms paces the loop. The output is read and dropped, because an installer
    // writing to a full terminal buffer would block and never finish.
    if (poll(&p, 1, 50) > 0 && read(master, buffer, sizeof buffer) <= 0) {
      // The terminal closed: the installer is ending.
    }
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (elapsed > timeout) {
      // The second waitpid blocks until the killed child is reaped. The result -2 stays apart from
      // -1 for a failed fork and from exit statuses, which are 0 to 255.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      close(master);
      return -2;
    }
  }
  close(master);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(InstalledPackage, TwoFoldersEmptyFileAndEncodedFileInstallAsTheTree) {
  ScratchDir scratch;
  const fs::path src = scratch.path() / "src";
  std::string every_byte;
  // 131 is odd, so each run of 256 steps gives all 256 byte values once. The i / 256 term moves
  // each run on by one: byte 0 is 0 and byte 256 is 1, so the runs differ.
  for (int i = 0; i < 3001; ++i) every_byte += static_cast<char>((i * 131 + i / 256) & 0xFF);
  write_text(src / "readme.txt", "read me first\r\n");
  write_text(src / "empty.dat", "");
  write_text(src / "Bin" / "tool.exe", pattern(5000, 1));
  write_text(src / "Bin" / "notes.txc", every_byte);
  write_text(src / "data" / "a.bin", pattern(9000, 2));
  const fs::path installer = scratch.path() / "setup";
  const RunResult built = mkinstaller(
      {"--encode", "bin\\NOTES.TXC", "--releaser", "TESTER", src.string(), installer.string()},
      scratch.path());
  ASSERT_EQ(built.status, 0) << built.err;

  const fs::path start = scratch.path() / "start";
  const fs::path destination = scratch.path() / "dest";
  fs::create_directories(start);
  // "/tmp/x/dest" is typed as "C:\TMP\X\DEST". The directory does not exist yet, so the installer
  // has to create it.
  std::string typed = "C:";
  for (char c : destination.string()) typed += c == '/' ? '\\' : static_cast<char>(std::toupper(c));
  const int status =
      run_in_terminal(installer, start,
                      {{1.5, typed + "\r"}, {4.0, " "}, {7.0, " "}, {12.0, " "}, {18.0, " "}}, 60);
  ASSERT_EQ(status, 0);

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"BIN", "<dir>"},
      {"BIN/NOTES.TXC", every_byte},
      {"BIN/TOOL.EXE", pattern(5000, 1)},
      {"DATA", "<dir>"},
      {"DATA/A.BIN", pattern(9000, 2)},
      {"EMPTY.DAT", ""},
      {"README.TXT", "read me first\r\n"},
  };
  EXPECT_EQ(tree_of(destination), expected);
  // The start directory was created empty and lies outside the destination, so a working file that
  // was not removed shows up here.
  EXPECT_TRUE(fs::is_empty(start)) << "TEMPINST.VAH was left behind";

  const fs::path extracted = scratch.path() / "extracted";
  const RunResult r =
      mkinstaller({"--extract", installer.string(), extracted.string()}, scratch.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tree_of(extracted), tree_of(destination));
}

}  // namespace
