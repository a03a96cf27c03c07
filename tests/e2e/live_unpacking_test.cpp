// The unpacking as a user watches it: a package of many files whose creation is slowed
// down (every open delayed by strace), so that the run takes seconds. The screen must
// show the bar, the percentage and the log moving before "done!", and Ctrl-C must end
// the run in the middle.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/unit/builder_helpers.h"
#include "tmux_session.h"

namespace {

using namespace builder_test;
using e2e::Screen;

constexpr const char* light_shade = "\xE2\x96\x91";
constexpr int file_count = 60;
constexpr int delay_us = 25000;  // per open, two an entry: 60 files take 3 s

class LiveUnpacking : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new e2e::TempDir("live-unpacking");
    const fs::path src = fs::path(dir_->path()) / "src";
    for (int i = 0; i < file_count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "FILE%02d.DAT", i);
      write_text(src / name, pattern(3000, static_cast<unsigned>(i)));
    }
    installer_ = fs::path(dir_->path()) / "setup";
    const RunResult built = mkinstaller({src.string(), installer_.string()}, dir_->path());
    build_error_ = built.status == 0 ? "" : built.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    if (!e2e::have_program("tmux")) GTEST_SKIP() << "tmux is not installed";
    if (!e2e::have_program("strace")) GTEST_SKIP() << "strace is not installed";
    int status = 0;
    e2e::run_capture({"strace", "-o", "/dev/null", "true"}, &status);
    if (status != 0) GTEST_SKIP() << "strace cannot trace here";
    ASSERT_EQ(build_error_, "");
    start_ = fs::path(scratch_.path()) / "start";
    fs::create_directories(start_);
  }

  // Runs the installer with slowed file creation, answers the prompt and starts the
  // unpacking.
  std::unique_ptr<e2e::TmuxSession> start_unpacking() {
    auto s = std::make_unique<e2e::TmuxSession>(
        "strace -f -o /dev/null -e trace=open,openat -e inject=open,openat:delay_exit=" +
            std::to_string(delay_us) + " '" + installer_.string() + "'",
        start_.string(), 80, 25,
        std::vector<std::string>{"COLORTERM=truecolor", "TERM=xterm-256color"});
    EXPECT_TRUE(s->wait_for_text("destination")) << s->capture().dump();
    s->send_text("dest");
    s->send_keys({"Enter"});
    EXPECT_TRUE(s->wait_for_text("hit a key to start unpacking")) << s->capture().dump();
    s->send_keys({"Enter"});
    return s;
  }

  // The bar started but not full, a percentage in its field, a log, no closing message.
  static bool under_way(const Screen& s) {
    return s.text(38, 7, 8) == "progress" && s.at(43, 8).ch == light_shade &&
           s.at(67, 8).ch != light_shade && s.text(69, 8, 3) != "..." &&
           s.text(69, 8, 3) != "100" && s.text(47, 14, 4) == "FILE" && s.text(47, 18, 5) != "done!";
  }

  static e2e::TempDir* dir_;
  static fs::path installer_;
  static std::string build_error_;
  e2e::TempDir scratch_{"live-unpacking-run"};
  fs::path start_;
};

e2e::TempDir* LiveUnpacking::dir_ = nullptr;
fs::path LiveUnpacking::installer_;
std::string LiveUnpacking::build_error_;

TEST_F(LiveUnpacking, BarPercentageAndLogMoveBeforeDone) {
  auto s = start_unpacking();
  Screen first;
  ASSERT_TRUE(s->wait_until(under_way, first)) << first.dump();
  const std::string first_percentage = first.text(69, 8, 3);
  const std::string first_line = first.text(47, 18, 32);
  // The lamps of the running extraction blink meanwhile.
  EXPECT_TRUE(first.at(40, 11).blink);
  EXPECT_TRUE(first.at(60, 11).blink);
  Screen later;
  ASSERT_TRUE(s->wait_until(
      [&](const Screen& sc) {
        return under_way(sc) && sc.text(69, 8, 3) != first_percentage &&
               sc.text(47, 18, 32) != first_line;
      },
      later))
      << "first:\n"
      << first.dump() << "later:\n"
      << later.dump();
  // Every file line in the log names a file of the package, newest at the bottom.
  const int newest = std::stoi(later.text(51, 18, 2));
  ASSERT_GE(newest, 5) << later.dump();
  char before[32];
  std::snprintf(before, sizeof before, "FILE%02d.DAT", newest - 1);
  EXPECT_EQ(later.text(47, 17, 10), before) << later.dump();
  Screen done;
  ASSERT_TRUE(s->wait_until(
      [](const Screen& sc) { return sc.text(47, 18, 30) == "done!  press any key to exit! "; },
      done, std::chrono::seconds(30)))
      << done.dump();
  EXPECT_EQ(done.text(68, 8, 6), "[100%]");
  s->send_keys({"Enter"});
  EXPECT_EQ(s->wait_exit(), 0);
  EXPECT_EQ(tree_of(start_ / "DEST").size(), static_cast<size_t>(file_count));
}

TEST_F(LiveUnpacking, CtrlCInTheMiddleEndsWith255AndLeavesTheFiles) {
  auto s = start_unpacking();
  Screen screen;
  ASSERT_TRUE(s->wait_until(under_way, screen)) << screen.dump();
  s->send_keys({"C-c"});
  EXPECT_EQ(s->wait_exit(std::chrono::seconds(5)), 255);
  EXPECT_EQ(s->termios_before(), s->termios_after());
  const Screen after = s->capture();
  EXPECT_FALSE(after.alternate_screen);
  EXPECT_TRUE(after.cursor_visible);
  EXPECT_NE(after.row_starting_with("^C"), 0) << after.dump();
  // What was written stays: the temporary archive and the files so far, no more.
  EXPECT_TRUE(fs::exists(start_ / "TEMPINST.VAH"));
  const size_t written = tree_of(start_ / "DEST").size();
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, static_cast<size_t>(file_count));
}

}  // namespace
