// The example package's interactive run as the tests drive it on every machine: from
// the destination prompt ("target", below the start directory) through the release
// panel to the final prompt, the screens checked on the way.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "tmux_session.h"

namespace e2e {

inline void run_example_to_done(TmuxSession& s, std::chrono::seconds timeout) {
  Screen screen;
  ASSERT_TRUE(s.wait_until([](const Screen& at) { return at.text(38, 7, 11) == "destination"; },
                           screen, timeout))
      << screen.dump();
  EXPECT_EQ(screen.text(36, 6, 33), "═══╡ Mirvalen · example package ╞");
  s.send_text("target");
  s.send_keys({"Enter"});
  ASSERT_TRUE(s.wait_until(
      [](const Screen& at) { return at.text(47, 18, 31) == "hit a key to start unpacking..."; },
      screen, timeout))
      << screen.dump();
  EXPECT_EQ(screen.text(47, 14, 18), "releaser: VAH-CREW");
  s.send_keys({"Enter"});
  ASSERT_TRUE(s.wait_until(
      [](const Screen& at) { return at.text(47, 18, 30) == "done!  press any key to exit! "; },
      screen, timeout))
      << screen.dump();
  EXPECT_EQ(screen.text(68, 8, 6), "[100%]");
  EXPECT_EQ(screen.text(47, 16, 32), "DOCS\\VAH-DOC.EXE                ");
}

}  // namespace e2e
