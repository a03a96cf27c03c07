// The Windows layers on Windows itself: the test programs of tests/windows, built with
// the Windows stub, run under Wine. Each writes what it found to a report and ends with
// 0 when all held.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/unit/builder_helpers.h"
#include "tmux_session.h"

namespace {

using namespace builder_test;

class WindowsLayers : public testing::Test {
 protected:
  void SetUp() override {
    if (!WINDOWS_STUB) GTEST_SKIP() << "no Windows stub was built";
    if (!fs::exists("/usr/lib/wine/wine64")) GTEST_SKIP() << "Wine is not installed";
  }

  static fs::path program(const char* name) {
    return fs::path(WINDOWS_TESTS_DIR) / (std::string(name) + ".exe");
  }

  e2e::TempDir dir{"windows-layers"};
  const fs::path scratch = dir.path();
};

// The console device needs a console: Wine's, in a terminal of 80x25.
TEST_F(WindowsLayers, FadesReachTheConsolesColourTableStepByStep) {
  if (!e2e::have_program("tmux")) GTEST_SKIP() << "tmux is not installed";
  e2e::TmuxSession s("'" WINE_RUN "' '" + program("palette_steps").string() + "' report.txt",
                     scratch.string(), 80, 25,
                     std::vector<std::string>{"WINEPREFIX=" WINE_PREFIX, "TERM=xterm-256color"});
  const auto status = s.wait_exit(std::chrono::seconds(60));
  ASSERT_TRUE(status.has_value()) << s.capture().dump();
  EXPECT_EQ(*status, 0) << read_text(scratch / "report.txt");
}

// Files, directories, searches and their failures, in an empty directory of their own.
TEST_F(WindowsLayers, FileServicesKeepTheDosSemantics) {
  const fs::path work = scratch / "work";
  fs::create_directories(work);
  std::vector<std::string> env{"WINEPREFIX=" WINE_PREFIX, "HOME=" + scratch.string(),
                               "PATH=/usr/bin:/bin"};
  const RunResult ran =
      run_program_capture(WINE_RUN, {program("file_services").string()}, scratch, &env, &work);
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_EQ(ran.out, "0 faults\r\n");  // standard output in Windows's text mode
  // What it made is all there is, and the file past 4 GiB is gone.
  EXPECT_FALSE(fs::exists(work / "BIG.DAT"));
}

}  // namespace
