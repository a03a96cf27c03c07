/*
 * Checks the tmux harness itself against a shell command whose colours, blink, exit status and
 * unchanged terminal settings are known beforehand.
 */
#include <gtest/gtest.h>

#include "tmux_session.h"

namespace {

TEST(TmuxHarness, ReadsColoursAndExitStatus) {
  if (!e2e::have_program("tmux")) GTEST_SKIP() << "tmux is not installed";
  // The read holds the shell until Enter is sent below, so the screen is captured before exit 7.
  e2e::TmuxSession s(
      "printf '\\033[38;2;170;0;0;48;2;0;0;170mAB\\033[0m\\033[5mC\\033[0m\\n'; read x; exit 7",
      "/tmp");
  ASSERT_TRUE(s.wait_for_text("ABC"));
  const e2e::Screen screen = s.capture();
  EXPECT_EQ(screen.at(1, 1).ch, "A");
  // The colours are sent in decimal: 170;0;0 gives 0xAA0000.
  EXPECT_EQ(screen.at(1, 1).fg, 0xAA0000);
  EXPECT_EQ(screen.at(2, 1).bg, 0x0000AA);
  EXPECT_TRUE(screen.at(3, 1).blink);
  EXPECT_FALSE(screen.at(2, 1).blink);
  s.send_keys({"Enter"});
  EXPECT_EQ(s.wait_exit(), 7);
  EXPECT_FALSE(s.termios_before().empty());
  EXPECT_EQ(s.termios_before(), s.termios_after());
}

}  // namespace
