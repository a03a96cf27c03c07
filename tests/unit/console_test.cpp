#include "screen/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

using ConsoleTest = HeadlessTest;

TEST_F(ConsoleTest, StartsBlankWithColoursOfTheCellUnderTheCursor) {
  EXPECT_EQ(where_x(), 1);
  EXPECT_EQ(where_y(), 1);
  EXPECT_EQ(console.attr, 0x07);
  EXPECT_EQ(cell_char(80, 25), ' ');
  // The VGA text palette: entry 20 is brown, 63 white, 7 light grey.
  EXPECT_EQ(read_palette_entry(20).red, 42);
  EXPECT_EQ(read_palette_entry(20).green, 21);
  EXPECT_EQ(read_palette_entry(20).blue, 0);
  EXPECT_EQ(read_palette_entry(63).red, 63);
  EXPECT_EQ(read_palette_entry(7).green, 42);
  EXPECT_EQ(read_palette_entry(57).blue, 63);  // light blue 5555FF
  EXPECT_EQ(read_palette_entry(57).red, 21);
}

TEST_F(ConsoleTest, ColourRules) {
  struct Case {
    uint8_t start, colour;
    bool is_background;
    uint8_t expected;
  } cases[] = {
      {0x07, 28, false, 0x8C},                           // 16 + 12: blinking light red
      {0x8C, 12, false, 0x0C},                           // below 16: blink off
      {0x47, 15, false, 0x4F},                           // background stays
      {0x07, 0xF3, false, 0x83}, {0x8C, 4, true, 0xCC},  // foreground and blink stay
      {0x0F, 15, true, 0x7F},                            // background taken as value and 7
      {0x7F, 8, true, 0x0F},
  };
  for (const Case& c : cases) {
    console.attr = c.start;
    if (c.is_background)
      set_text_background(c.colour);
    else
      set_text_colour(c.colour);
    EXPECT_EQ(console.attr, c.expected) << "start " << int(c.start) << " value " << int(c.colour);
  }
}

TEST_F(ConsoleTest, WritesWrapAfterColumn80AndScrollPastRow25) {
  set_text_colour(14);
  set_text_background(1);
  goto_xy(79, 24);
  write_text("ab");
  EXPECT_EQ(cell_char(79, 24), 'a');
  EXPECT_EQ(cell_char(80, 24), 'b');
  EXPECT_EQ(cell_attr(80, 24), 0x1E);
  EXPECT_EQ(where_x(), 1);
  EXPECT_EQ(where_y(), 25);
  goto_xy(80, 25);
  set_text_background(2);
  write_char('z');
  // The screen moved up a row; the new bottom row is blank in the current colours.
  EXPECT_EQ(cell_char(80, 23), 'b');
  EXPECT_EQ(cell_char(80, 24), 'z');
  EXPECT_EQ(cell_char(1, 25), ' ');
  EXPECT_EQ(cell_attr(1, 25), 0x2E);
  EXPECT_EQ(cell_attr(80, 25), 0x2E);
  EXPECT_EQ(where_x(), 1);
  EXPECT_EQ(where_y(), 25);
}

TEST_F(ConsoleTest, ControlCharacters) {
  goto_xy(1, 5);
  write_text("abc");
  write_char(8);
  write_char('X');
  EXPECT_EQ(row_text(1, 5, 3), "abX");
  goto_xy(1, 6);
  write_char(8);  // never past column 1
  EXPECT_EQ(where_x(), 1);
  goto_xy(10, 6);
  write_char(10);  // straight down
  EXPECT_EQ(where_x(), 10);
  EXPECT_EQ(where_y(), 7);
  write_char(13);
  EXPECT_EQ(where_x(), 1);
  EXPECT_EQ(where_y(), 7);
  write_char(7);
  write_char(7);
  EXPECT_EQ(headless().beeps, 2);
  EXPECT_EQ(where_x(), 1);
  EXPECT_EQ(cell_char(1, 7), ' ');
  goto_xy(5, 25);
  write_line();
  EXPECT_EQ(where_y(), 25);
  EXPECT_EQ(row_text(1, 4, 3), "abX");
}

TEST_F(ConsoleTest, GotoOffScreenIsIgnored) {
  goto_xy(7, 9);
  for (auto [x, y] : {std::pair{0, 5}, {81, 5}, {5, 0}, {5, 26}, {-1, -1}}) {
    goto_xy(x, y);
    EXPECT_EQ(where_x(), 7);
    EXPECT_EQ(where_y(), 9);
  }
  goto_xy(80, 25);
  EXPECT_EQ(where_x(), 80);
  EXPECT_EQ(where_y(), 25);
}

TEST_F(ConsoleTest, ClearScreenUsesCurrentColours) {
  set_text_colour(28);
  set_text_background(0);
  goto_xy(40, 12);
  clear_screen();
  for (int y = 1; y <= 25; ++y)
    for (int x = 1; x <= 80; ++x) {
      ASSERT_EQ(cell_char(x, y), ' ');
      ASSERT_EQ(cell_attr(x, y), 0x8C);
    }
  EXPECT_EQ(where_x(), 1);
  EXPECT_EQ(where_y(), 1);
}

TEST_F(ConsoleTest, PutScreenImageKeepsCursorAndColours) {
  ScreenImage image{};
  for (int i = 0; i < 4000; i += 2) {
    image.bytes[i] = static_cast<uint8_t>(i / 2 % 256);
    image.bytes[i + 1] = static_cast<uint8_t>(i / 2 % 251);
  }
  goto_xy(33, 3);
  set_text_colour(9);
  put_screen_image(image);
  EXPECT_EQ(where_x(), 33);
  EXPECT_EQ(where_y(), 3);
  EXPECT_EQ(console.attr, 0x09);
  EXPECT_EQ(cell_char(1, 1), 0);
  EXPECT_EQ(cell_char(2, 1), 1);
  EXPECT_EQ(cell_char(1, 2), 80);
  EXPECT_EQ(cell_attr(80, 25), 1999 % 251);
}

TEST_F(ConsoleTest, ExtendedKeysComeInTwoReads) {
  headless_key('a');
  headless_extended(72);
  headless_key(13);
  EXPECT_TRUE(key_pressed());
  EXPECT_EQ(read_key(), 'a');
  EXPECT_EQ(read_key(), 0);
  EXPECT_TRUE(key_pressed());  // the scan code is waiting
  EXPECT_EQ(read_key(), 72);
  EXPECT_EQ(read_key(), 13);
  try {
    (void)read_key();
    FAIL() << "read_key returned with the script empty";
  } catch (const HeadlessScriptDry& dry) {
    EXPECT_EQ(dry.keys_taken, 3);
    EXPECT_STREQ(dry.what(),
                 "the key script ran dry after 3 keys while the program waits for a key");
  }
}

TEST_F(ConsoleTest, PaletteEntriesAreSixBit) {
  write_palette_entry(300, 70, 63, 1);  // index taken modulo 256
  EXPECT_EQ(read_palette_entry(44).red, 70 & 63);
  EXPECT_EQ(read_palette_entry(44).green, 63);
  EXPECT_EQ(read_palette_entry(44).blue, 1);
}

TEST_F(ConsoleTest, CtrlBreakEchoesAndEndsWith255) {
  headless_type("xyz");
  goto_xy(1, 3);
  headless_break();
  try {
    (void)read_key();
    FAIL() << "read_key returned after Ctrl-Break";
  } catch (const ProgramHalted& halted) {
    EXPECT_EQ(halted.status, 255);
  }
  EXPECT_EQ(row_text(1, 3, 2), "^C");
  EXPECT_EQ(where_x(), 1);
  EXPECT_EQ(where_y(), 4);
  EXPECT_EQ(headless().key_next, headless().key_count);  // keyboard emptied
}

// Work shown as it happens: the frames of a run of writes, on the fake clock.
struct FrameLog {
  std::vector<int64_t> times;
  std::vector<std::string> rows;  // row 2 as each frame showed it
};

void log_frames(FrameLog& log) {
  headless().context = &log;
  headless().on_present = [](void* context, const Console&) {
    auto& l = *static_cast<FrameLog*>(context);
    l.times.push_back(headless().clock_ns);
    l.rows.push_back(std::string(row_text(1, 2, 80).view()));
  };
}

TEST_F(ConsoleTest, WorkShowsAtMostOneFrameAPeriodAndTheLastStateBeforeAWait) {
  FrameLog log;
  log_frames(log);
  goto_xy(1, 2);
  present_console();
  log = FrameLog{};
  // 79 characters, one every 10 ms, the work looking in every millisecond: 0.8 s.
  for (int i = 0; i < 790; ++i) {
    if (i % 10 == 0) write_char(static_cast<uint8_t>('a' + i / 10 % 26));
    headless().clock_ns += 1000000;
    keep_screen_current();
  }
  ASSERT_GE(log.times.size(), 50u);
  ASSERT_LE(log.times.size(), 56u);  // 0.79 s holds 55 periods
  for (size_t k = 1; k < log.times.size(); ++k) {
    EXPECT_GE(log.times[k] - log.times[k - 1], retrace_period_ns) << "frame " << k;
    EXPECT_GT(log.rows[k].find(' '), log.rows[k - 1].find(' '))
        << "frame " << k << " showed nothing new";
  }
  // One more character, and at once a wait: it shows the last state, with no time passed.
  const size_t frames_of_work = log.rows.size();
  write_char('!');
  headless_key('k');
  (void)read_key();
  ASSERT_EQ(log.rows.size(), frames_of_work + 1);
  EXPECT_EQ(log.rows.back()[79], '!');
  EXPECT_EQ(log.rows.back().find(' '), std::string::npos);
  EXPECT_EQ(log.times.back(), headless().clock_ns);
}

TEST_F(ConsoleTest, WorkOnAnUnchangedScreenSendsNothingAndCostsAClockReadABlock) {
  FrameLog log;
  log_frames(log);
  present_console();
  const int presents = headless().presents;
  // No time passes: a clock read per block and nothing else.
  headless().clock_reads = 0;
  for (int i = 0; i < 1000; ++i) keep_screen_current();
  EXPECT_EQ(headless().clock_reads, 1000);
  EXPECT_EQ(headless().input_takes, 0);
  // A second of work: the keyboard is looked at once a period, nothing is shown.
  for (int i = 0; i < 10000; ++i) {
    headless().clock_ns += 100000;
    keep_screen_current();
  }
  EXPECT_EQ(headless().presents, presents);
  EXPECT_GE(headless().input_takes, 69);
  EXPECT_LE(headless().input_takes, 70);
  // Setting the colours changes nothing that shows; a cell does.
  set_text_colour(12);
  headless().clock_ns += retrace_period_ns;
  keep_screen_current();
  EXPECT_EQ(headless().presents, presents);
  write_char('x');
  headless().clock_ns += retrace_period_ns;
  keep_screen_current();
  EXPECT_EQ(headless().presents, presents + 1);
}

// A display still taking the frame before holds the next one back: what changed is shown
// at a later period, even when nothing changes any more (a long copy after a log line).
TEST_F(ConsoleTest, AFrameHeldBackIsShownAtALaterPeriod) {
  FrameLog log;
  log_frames(log);
  present_console();
  goto_xy(1, 2);
  write_char('a');
  headless().hold_frames = true;
  headless().clock_ns += retrace_period_ns;
  keep_screen_current();
  EXPECT_EQ(log.rows.size(), 1u);  // only the first present
  headless().hold_frames = false;
  headless().clock_ns += retrace_period_ns;
  keep_screen_current();
  ASSERT_EQ(log.rows.size(), 2u);
  EXPECT_EQ(log.rows.back()[0], 'a');
}

TEST_F(ConsoleTest, ABreakDuringWorkEndsTheRunAtTheNextPeriod) {
  present_console();
  goto_xy(1, 3);
  headless_break();
  keep_screen_current();  // within the period: not looked at yet
  headless().clock_ns += retrace_period_ns;
  try {
    keep_screen_current();
    FAIL() << "the break went unnoticed";
  } catch (const ProgramHalted& halted) {
    EXPECT_EQ(halted.status, 255);
  }
  EXPECT_EQ(row_text(1, 3, 2), "^C");
}

}  // namespace
