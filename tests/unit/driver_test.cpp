/*
 * Checks how a run ends when the user gives up at the destination prompt. Each test starts with an
 * archive written to the scratch directory and a copy of the palette. Two tests queue keys ending
 * in Esc, let the prompt run until it halts, then check the files, screen and cursor; the last
 * calls the abandon routine directly with the archive gone.
 */
#include "installer/driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "installer/destination_prompt.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

class AbandonTest : public HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    write_own_archive({'a', 'r', 'c', 'h', 'i', 'v', 'e'});
    // Must be copied before the prompt runs, as the final palette is compared with this copy.
    std::memcpy(original, console.palette, sizeof original);
  }

  // Runs the prompt, which must leave through the abandon path; returns the status.
  static int prompt_until_halt() {
    Text destination;
    try {
      prompt_destination(destination, 0);
    } catch (const ProgramHalted& halted) {
      return halted.status;
    }
    ADD_FAILURE() << "the prompt returned";
    // No caller expects -1, so the status check fails too.
    return -1;
  }

  void expect_blank_white_on_black() {
    for (int row = 1; row <= 25; ++row)
      for (int column = 1; column <= 80; ++column) {
        // ASSERT leaves only this helper at the first wrong cell, sparing up to 2000 reports; the
        // calling test goes on.
        ASSERT_EQ(cell_char(column, row), ' ') << column << "," << row;
        ASSERT_EQ(cell_attr(column, row), 0x0F) << column << "," << row;
      }
    EXPECT_EQ(where_x(), 1);
    EXPECT_EQ(where_y(), 1);
    EXPECT_EQ(std::memcmp(console.palette, original, sizeof original), 0);
    EXPECT_EQ(headless().retrace_waits, 128);
    EXPECT_TRUE(headless().stopped);
  }

  ScratchDir scratch;
  PaletteEntry original[256];
};

TEST_F(AbandonTest, EscAtTheFirstAttemptErasesTheArchiveAndEndsBlank) {
  headless_type("abc");
  headless_key(27);
  EXPECT_EQ(prompt_until_halt(), 0);
  EXPECT_FALSE(fs::exists(scratch.path() / "TEMPINST.VAH"));
  EXPECT_TRUE(fs::is_empty(scratch.path()));
  expect_blank_white_on_black();
  EXPECT_EQ(console.cursor_start_line, 6);  // the editor's underline stays
}

TEST_F(AbandonTest, EscAfterRefusedAttemptsKeepsTheEditorsLastShape) {
  headless_type("lost\\deep");
  headless_key(13);
  headless_type("\\more");
  headless_key(13);
  headless_extended(82);  // overwrite: block cursor
  headless_key(27);
  EXPECT_EQ(prompt_until_halt(), 0);
  EXPECT_FALSE(fs::exists(scratch.path() / "TEMPINST.VAH"));
  EXPECT_TRUE(fs::is_empty(scratch.path()));
  expect_blank_white_on_black();
  EXPECT_EQ(console.cursor_start_line, 0);
  EXPECT_EQ(console.cursor_end_line, 7);
}

TEST_F(AbandonTest, AMissingArchiveEndsWithTheErrorReport) {
  // With the archive from SetUp gone, the halt carries 2 and comes before any of the 128 retrace
  // waits of a full ending.
  fs::remove(scratch.path() / "TEMPINST.VAH");
  try {
    abandon_installation();
    FAIL() << "returned";
  } catch (const ProgramHalted& halted) {
    EXPECT_EQ(halted.status, 2);
  }
  EXPECT_EQ(headless().retrace_waits, 0);  // no fade began
}

}  // namespace
