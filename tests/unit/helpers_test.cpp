/*
 * Checks the screen and text helpers by what they leave behind. The screen tests draw on a
 * headless console and read back cells, cursor position and console.attr, which successive calls
 * share, so the colours and position left by one call are the start of the next. The text tests
 * need no console and compare returned strings. Most tests run a table of cases through one loop.
 */
#include "screen/helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

using HelpersTest = HeadlessTest;

// The attribute bytes of `count` cells of row 1 from column 1.
std::vector<int> row1_attrs(int count) {
  // A count of 0 gives an empty vector, which is what the case with empty text expects.
  std::vector<int> attrs;
  for (int x = 1; x <= count; ++x) attrs.push_back(cell_attr(x, 1));
  return attrs;
}

TEST_F(HelpersTest, WriteHighlightedBrightensWordStarts) {
  struct Case {
    const char* text;
    uint8_t colour;
    // A cell is bright when it is the first or follows a space. With colour 2 on background 1,
    // plain cells are 0x12 and bright ones 0x1A, as 2 + 8 = 10.
    std::vector<int> attrs;  // of the written cells, background 1
    uint8_t colour_after;    // foreground and blink of console.attr afterwards
  } cases[] = {
      {"", 2, {}, 0x02},
      {"ab cd", 2, {0x1A, 0x12, 0x12, 0x1A, 0x12}, 0x02},
      // The second of two spaces is a word start itself, and so is what follows it.
      {"ab  cd", 2, {0x1A, 0x12, 0x12, 0x1A, 0x1A, 0x12}, 0x02},
      // Ending in a highlighted space leaves colour + 8 in effect.
      {"ab  ", 2, {0x1A, 0x12, 0x12, 0x1A}, 0x0A},
      {" ", 2, {0x1A}, 0x0A},
      {"x", 2, {0x1A}, 0x02},
      // Colour 15 + 8 = 23: shown as colour 7, blinking.
      {"go on", 15, {0x97, 0x1F, 0x1F, 0x97, 0x1F}, 0x0F},
  };
  for (const Case& c : cases) {
    // Each case needs a blank screen: after "ab  cd", a leftover c in column 5 would fail the
    // check for "ab  " that nothing more was written.
    start_headless_console();
    set_text_background(1);
    goto_xy(1, 1);
    write_highlighted(c.text, c.colour);
    const std::string text = c.text;
    EXPECT_EQ(row_text(1, 1, static_cast<int>(text.size())).view(), text);
    EXPECT_EQ(row1_attrs(static_cast<int>(c.attrs.size())), c.attrs) << '"' << c.text << '"';
    // The 0x10 is background 1, which write_highlighted must leave as it was set.
    EXPECT_EQ(console.attr, 0x10 | c.colour_after) << '"' << c.text << '"';
    EXPECT_EQ(where_x(), 1 + static_cast<int>(text.size()));
    EXPECT_EQ(cell_char(static_cast<int>(text.size()) + 1, 1), ' ');  // nothing more written
  }
}

TEST_F(HelpersTest, WriteHighlightedStartUpMessage) {
  goto_xy(1, 2);
  set_text_background(0);
  write_highlighted("separated installation package archive from executable...", 2);
  const std::string text = "separated installation package archive from executable...";
  ASSERT_EQ(row_text(1, 2, static_cast<int>(text.size())).view(), text);
  for (size_t i = 0; i < text.size(); ++i) {
    // The expected pattern is worked out from the text alone: a start gets 2 + 8 = 0x0A, the rest
    // 0x02. Index i is column i + 1, since columns count from 1.
    const bool start = i == 0 || text[i - 1] == ' ';
    EXPECT_EQ(cell_attr(static_cast<int>(i) + 1, 2), start ? 0x0A : 0x02) << "column " << i + 1;
  }
}

// The result has exactly the requested length: 40 characters are cut to 32, and 5 are filled with
// 27 dots to reach 32. Length 0 gives an empty text.
TEST(FitText, CutsOrFillsAtTheEnd) {
  const std::string forty(40, 'x');
  struct Case {
    std::string text;
    int16_t length;
    std::string expected;
  } cases[] = {
      {forty, 32, std::string(32, 'x')},
      {"hello", 32, "hello" + std::string(27, '.')},
      {"hello", 5, "hello"},
      {"hello", 0, ""},
      {"", 3, "..."},
      {"abc", 1, "a"},
      {std::string(200, 'y'), 255, std::string(200, 'y') + std::string(55, '.')},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fit_text(Text(c.text), '.', c.length).view(), c.expected)
        << c.text.size() << " to " << c.length;
}

// The lowest value has no positive counterpart in int32_t, so a conversion that negated first
// would overflow on it.
TEST(NumberText, DecimalWithoutPadding) {
  struct Case {
    int32_t value;
    const char* expected;
  } cases[] = {{0, "0"},
               {-5, "-5"},
               {100, "100"},
               {8, "8"},
               {2147483647, "2147483647"},
               {-2147483647 - 1, "-2147483648"},
               {-32768, "-32768"}};
  for (const Case& c : cases) EXPECT_EQ(number_text(c.value).view(), c.expected);
}

// The brace { comes right after z in ASCII and would become [ if bit 0x20 were cleared without a
// range check. Bytes from 0x80 up must pass unchanged too.
TEST(UpperText, ChangesOnlyAsciiLetters) {
  const Text in("az AZ 09 .:\\ \x81\x82\xE1 mixed{}");
  EXPECT_EQ(upper_text(in).view(), "AZ AZ 09 .:\\ \x81\x82\xE1 MIXED{}");
}

TEST_F(HelpersTest, LampLeavesItsColoursAndCursorRight) {
  // Colour 28 is 16 + 12: blinking (0x80) with foreground 12 on background 0, hence 0x8C. The
  // second call, with 12, must clear the blink bit again.
  draw_lamp(40, 10, 28, 0);
  EXPECT_EQ(cell_char(40, 10), 254);
  EXPECT_EQ(cell_attr(40, 10), 0x8C);
  EXPECT_EQ(where_x(), 41);
  EXPECT_EQ(where_y(), 10);
  EXPECT_EQ(console.attr, 0x8C);
  draw_lamp(40, 10, 12, 0);
  EXPECT_EQ(cell_attr(40, 10), 0x0C);
  EXPECT_EQ(console.attr, 0x0C);
}

TEST_F(HelpersTest, CursorShapesAndPositions) {
  struct Case {
    CursorShape shape;
    uint8_t start, end;
  } cases[] = {{CursorShape::Block, 0, 7},
               {CursorShape::Underline, 6, 7},
               {CursorShape::Hidden, 32, 0},
               {CursorShape::Half, 4, 7}};
  for (const Case& c : cases) {
    set_cursor_shape(c.shape);
    EXPECT_EQ(console.cursor_start_line, c.start);
    EXPECT_EQ(console.cursor_end_line, c.end);
  }
  goto_xy(12, 7);
  uint8_t column = 0, row = 0;
  save_cursor_position(column, row);
  EXPECT_EQ(column, 12);
  EXPECT_EQ(row, 7);
  // Moving away first makes the check real: without it the cursor would already be at 12, 7
  // whatever move_cursor did.
  goto_xy(1, 1);
  move_cursor(column, row);
  EXPECT_EQ(where_x(), 12);
  EXPECT_EQ(where_y(), 7);
}

}  // namespace
