// A tree packed each way (xz, lz4, stored) installs the same: interactively in an
// 80x25 terminal and with --extract, every name, byte, mode and time as the stored
// form writes them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/unit/builder_helpers.h"
#include "tmux_session.h"

namespace {

using namespace builder_test;

// Each file below a root: its bytes, permission bits and modification time.
struct Written {
  // Holds "<dir>" for a folder, so a folder and a file at the same path never compare equal unless
  // the file holds just that text.
  std::string bytes;
  unsigned mode;
  int64_t seconds;
  long nanoseconds;
  // Compares all four fields, which lets two whole maps be compared with a single ==.
  bool operator==(const Written&) const = default;
};

// Keys are paths relative to `root`, so trees written under different destinations can be compared
// directly.
std::map<std::string, Written> written_tree(const fs::path& root) {
  std::map<std::string, Written> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    const std::string rel = fs::relative(e.path(), root).string();
    // A folder keeps its mode, but its time is recorded as 0: folder times take no part in the
    // comparison.
    tree[rel] = {e.is_regular_file() ? read_text(e.path()) : "<dir>",
                 static_cast<unsigned>(st.st_mode & 07777),
                 e.is_regular_file() ? static_cast<int64_t>(st.st_mtim.tv_sec) : 0,
                 e.is_regular_file() ? st.st_mtim.tv_nsec : 0};
  }
  return tree;
}

// The uncompressed interactive install is the reference. It is checked against the source values
// first, then every run is compared with it.
TEST(CodedInstall, EachCodingWritesWhatTheStoredFormWrites) {
  if (!e2e::have_program("tmux")) GTEST_SKIP() << "tmux is not installed";
  e2e::TempDir dir("coded-install");
  const fs::path scratch = dir.path(), src = scratch / "src";
  // Grows by whole 45-byte lines: 33334 of them, 1500030 bytes of very repetitive text.
  std::string text;
  while (text.size() < 1500000) text += "a line of the documentation, again and again\n";
  write_text(src / "README.TXT", text);
  write_text(src / "DATA" / "NOISE.BIN", pattern(1300000, 5));
  write_text(src / "DATA" / "EMPTY.DAT", "");
  write_text(src / "BIN" / "TOOL.EXE", pattern(70000, 6));
  write_text(src / "BIN" / "run.sh", "#!/bin/sh\necho run\n");
  fs::permissions(src / "BIN" / "run.sh", static_cast<fs::perms>(0750));
  // Times to the nanosecond, one before 1970.
  const struct timespec times[][2] = {{{0, UTIME_OMIT}, {1234567890, 123456789}},
                                      {{0, UTIME_OMIT}, {-86400, 5}}};
  ::utimensat(AT_FDCWD, (src / "README.TXT").c_str(), times[0], 0);
  ::utimensat(AT_FDCWD, (src / "DATA" / "NOISE.BIN").c_str(), times[1], 0);

  // Ends up with six trees, keyed by run and coding, such as "interactive xz" and "extract lz4".
  std::map<std::string, std::map<std::string, Written>> results;
  for (const std::string coding : {"none", "xz", "lz4"}) {
    SCOPED_TRACE(coding);
    const fs::path installer = scratch / ("setup-" + coding);
    const RunResult built = mkinstaller(
        {"--compress", coding, "--releaser", "TESTER", src.string(), installer.string()}, scratch);
    ASSERT_EQ(built.status, 0) << built.err;

    // A fresh start directory for each coding, so that anything found in it afterwards came from
    // this run.
    const fs::path start = scratch / ("start-" + coding);
    fs::create_directories(start);
    {
      e2e::TmuxSession s("'" + installer.string() + "'", start.string(), 80, 25,
                         {"COLORTERM=truecolor"});
      // Each key waits for the screen that takes it; sent earlier, it could reach the wrong
      // prompt.
      ASSERT_TRUE(s.wait_for_text("destination")) << s.capture().dump();
      // Relative to the start directory, so the tree lands beside it in `scratch`.
      s.send_text("..\\dest-" + coding);
      s.send_keys({"Enter"});
      ASSERT_TRUE(s.wait_for_text("releaser: TESTER")) << s.capture().dump();
      s.send_keys({"Enter"});
      ASSERT_TRUE(s.wait_for_text("done!  press any key to exit!")) << s.capture().dump();
      s.send_keys({"Enter"});
      ASSERT_EQ(s.wait_exit(), 0) << s.capture().dump();
    }
    // The run leaves nothing in its start directory (the coded copy is erased).
    EXPECT_TRUE(fs::is_empty(start));
    // The typed destination is created in upper case: "dest-xz" becomes DEST-XZ.
    const fs::path dest = scratch / ("DEST-" + std::string(coding == "none" ? "NONE"
                                                           : coding == "xz" ? "XZ"
                                                                            : "LZ4"));
    results["interactive " + coding] = written_tree(dest);

    // Unlike the typed destination, this path keeps its lower-case spelling.
    const fs::path extracted = scratch / ("extracted-" + coding);
    const RunResult r = run_program_capture(installer.string(),
                                            {"--extract", extracted.string(), "--quiet"}, scratch);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    results["extract " + coding] = written_tree(extracted);
  }
  const auto& stored = results["interactive none"];
  // Five files plus the folders BIN and DATA. Without this check, six equally empty trees would
  // pass the comparison below.
  ASSERT_EQ(stored.size(), 7u);
  EXPECT_EQ(stored.at("README.TXT").bytes, text);
  EXPECT_EQ(stored.at("README.TXT").nanoseconds, 123456789);
  EXPECT_EQ(stored.at("BIN/run.sh").mode & 0777, 0750u);
  // EXPECT_TRUE on == keeps megabytes of file contents out of a failure message; `what` names the
  // run that differs.
  for (const auto& [what, tree] : results) EXPECT_TRUE(tree == stored) << what;
}

}  // namespace
