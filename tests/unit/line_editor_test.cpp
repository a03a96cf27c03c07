#include "screen/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

constexpr uint8_t fill_attr = 0x47;  // light grey on red
constexpr uint8_t text_attr = 0x4F;  // white on red

// Where the cursor stood, and how it looked, each time the editor took a key.
struct KeyMoment {
  int column;
  int row;
  uint8_t start_line;
};

constexpr uint8_t underline_start = 6;
constexpr uint8_t block_start = 0;

std::vector<KeyMoment> moments;

void record_moment(void*, const Console& c, int) {
  moments.push_back({c.cursor_x, c.cursor_y, c.cursor_start_line});
}

class LineEditorTest : public HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    moments.clear();
    headless().on_key = record_moment;
  }

  // The installer's field: column 37, row 8, width 43, fill 176.
  static uint8_t edit(Text& text, KeySet terminators = make_key_set({13, 27}),
                      uint8_t mode = display_plain) {
    return edit_line(LineField{37, 8, 43, 7, 15, 4, 176}, terminators, mode, text);
  }

  static std::vector<int> columns() {
    std::vector<int> out;
    for (const KeyMoment& m : moments) out.push_back(m.column);
    return out;
  }

  // The field shows `shown` in white on red, then fill in light grey on red to column 79.
  static void expect_field(const std::string& shown) {
    for (int i = 0; i < 43; ++i) {
      const int column = 37 + i;
      if (i < static_cast<int>(shown.size())) {
        EXPECT_EQ(cell_char(column, 8), static_cast<uint8_t>(shown[i])) << "column " << column;
        EXPECT_EQ(cell_attr(column, 8), text_attr) << "column " << column;
      } else {
        EXPECT_EQ(cell_char(column, 8), 176) << "column " << column;
        EXPECT_EQ(cell_attr(column, 8), fill_attr) << "column " << column;
      }
    }
  }
};

TEST_F(LineEditorTest, EmptyFieldPaintsFillAndEnterReturnsAtOnce) {
  headless_key(13);
  Text text;
  EXPECT_EQ(edit(text), 13);
  EXPECT_TRUE(text.empty());
  expect_field("");
  EXPECT_EQ(cell_char(36, 8), ' ');
  EXPECT_EQ(cell_attr(36, 8), 0x07);
  EXPECT_EQ(cell_char(80, 8), ' ');
  EXPECT_EQ(cell_attr(80, 8), 0x07);
  ASSERT_EQ(moments.size(), 1u);
  EXPECT_EQ(moments[0].column, 37);
  EXPECT_EQ(moments[0].row, 8);
  EXPECT_EQ(moments[0].start_line, underline_start);
  // On return: cursor at the position, text colours current, underline shape.
  EXPECT_EQ(where_x(), 37);
  EXPECT_EQ(where_y(), 8);
  EXPECT_EQ(console.attr, text_attr);
  EXPECT_EQ(console.cursor_start_line, underline_start);
  EXPECT_EQ(console.cursor_end_line, 7);
}

TEST_F(LineEditorTest, InsertModeFillsTheFieldAndIgnoresTheNextCharacter) {
  const std::string typed = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG";  // 43
  ASSERT_EQ(typed.size(), 43u);
  headless_type((typed + "H").c_str());
  headless_key(13);
  Text text;
  EXPECT_EQ(edit(text), 13);
  EXPECT_EQ(std::string(text.view()), typed);
  expect_field(typed);
  EXPECT_EQ(cell_char(80, 8), ' ');
  EXPECT_EQ(where_x(), 80);
  ASSERT_EQ(moments.size(), 45u);
  EXPECT_EQ(moments[43].column, 80);  // the ignored 44th character
  EXPECT_EQ(moments[44].column, 80);
}

TEST_F(LineEditorTest, OverwriteReplacesAppendsAndStopsAfterTheFieldsLastCell) {
  // 42 characters, cursor at their end: overwrite appends, then the field is full.
  const std::string start(42, 'q');
  Text text(start);
  headless_extended(82);  // Ins: overwrite
  headless_type("ab");
  headless_extended(71);  // Home
  headless_type("XY");
  headless_key(13);
  EXPECT_EQ(edit(text), 13);
  const std::string expected = "XY" + std::string(40, 'q') + "a";
  EXPECT_EQ(std::string(text.view()), expected);
  expect_field(expected);
  EXPECT_EQ(cell_char(80, 8), ' ');
  EXPECT_EQ(columns(), (std::vector<int>{79, 79, 80, 80, 37, 38, 39}));
  EXPECT_EQ(where_x(), 39);
  EXPECT_EQ(console.cursor_start_line, block_start);
  EXPECT_EQ(console.cursor_end_line, 7);
}

TEST_F(LineEditorTest, MovesAndDeletionsStopAtBothEnds) {
  Text text("abc");
  headless_extended(75);  // Left x4: 3, 2, 1, 1
  headless_extended(75);
  headless_extended(75);
  headless_extended(75);
  headless_key(8);        // Backspace at 1: nothing
  headless_extended(77);  // Right x4: 2, 3, 4, 4
  headless_extended(77);
  headless_extended(77);
  headless_extended(77);
  headless_extended(83);  // Del at length + 1: nothing
  headless_extended(71);  // Home
  headless_extended(83);  // Del: "bc"
  headless_extended(79);  // End
  headless_key(8);        // Backspace: "b"
  headless_key(13);
  EXPECT_EQ(edit(text), 13);
  EXPECT_EQ(text, "b");
  EXPECT_EQ(columns(),
            (std::vector<int>{40, 39, 38, 37, 37, 37, 38, 39, 40, 40, 40, 37, 37, 39, 38}));
  expect_field("b");
}

TEST_F(LineEditorTest, BackspaceInTheMiddleClosesTheGapAndRepaintsTheFreedCell) {
  Text text("abcdef");
  headless_extended(75);
  headless_extended(75);
  headless_key(8);
  headless_key(13);
  EXPECT_EQ(edit(text), 13);
  EXPECT_EQ(text, "abcef");
  expect_field("abcef");
  EXPECT_EQ(where_x(), 40);
  EXPECT_EQ(console.attr, text_attr);
}

TEST_F(LineEditorTest, DelInsideRedrawsTailAndAtFullFieldEndRepaintsNothing) {
  console.cells[7][79] = Cell{'X', 0x1E};  // column 80, just past the field
  const std::string full = "0123456789012345678901234567890123456789012";
  Text text(full);
  headless_extended(83);  // at width + 1: removes nothing, paints nothing
  headless_extended(71);
  headless_extended(77);
  headless_extended(83);  // removes '1'
  headless_key(13);
  EXPECT_EQ(edit(text), 13);
  const std::string expected = "0" + full.substr(2);
  EXPECT_EQ(std::string(text.view()), expected);
  expect_field(expected);
  EXPECT_EQ(cell_char(80, 8), 'X');
  EXPECT_EQ(cell_attr(80, 8), 0x1E);
}

TEST_F(LineEditorTest, MaskedDisplayShowsOneMarkPerCharacterAfterEveryEdit) {
  Text text("secret");
  headless_type("x");     // insert at the end
  headless_extended(71);  // Home
  headless_extended(83);  // Del
  headless_extended(82);  // overwrite
  headless_type("Q");
  headless_extended(77);
  headless_key(8);  // Backspace removes 'c'
  headless_key(13);
  EXPECT_EQ(edit(text, make_key_set({13}), display_masked), 13);
  EXPECT_EQ(text, "Qretx");
  expect_field(std::string(5, static_cast<char>(254)));
  // Any mode other than 1 masks.
  start_headless_console();
  headless_key(13);
  Text other("ab");
  EXPECT_EQ(edit(other, make_key_set({13}), 7), 13);
  expect_field(std::string(2, static_cast<char>(254)));
}

TEST_F(LineEditorTest, EditingKeysInTheSetStillEditButOtherKeysEndTheCall) {
  struct Case {
    const char* name;
    std::vector<uint8_t> set;
    std::vector<int> keys;  // negative: extended key with that scan code
    uint8_t result;
    const char* text;
  } cases[] = {
      {"backspace, letter and space edit", {8, 65, 32, 13}, {'a', 'b', 8, 'A', ' ', 13}, 13, "aA "},
      {"left ends the call", {13, 75}, {'a', 'b', -75}, 75, "ab"},
      {"esc returns the edits", {13, 27}, {'a', 'b', 8, 27}, 27, "a"},
      {"up, F1, tab and ^A are ignored", {13}, {-72, -59, 9, 1, 'z', 13}, 13, "z"},
      {"an extended code in the set ends", {13, 72}, {'k', -72}, 72, "k"},
      {"a code below 32 ends only when in the set", {9}, {1, 13, 'm', 9}, 9, "m"},
  };
  for (const Case& c : cases) {
    start_headless_console();
    KeySet set{};
    for (uint8_t k : c.set) set.bits[k / 8] = static_cast<uint8_t>(set.bits[k / 8] | 1u << (k % 8));
    for (int k : c.keys) {
      if (k < 0)
        headless_extended(static_cast<uint8_t>(-k));
      else
        headless_key(static_cast<uint8_t>(k));
    }
    Text text;
    EXPECT_EQ(edit(text, set), c.result) << c.name;
    EXPECT_EQ(std::string(text.view()), c.text) << c.name;
    EXPECT_EQ(headless().key_next, headless().key_count) << c.name;
  }
}

TEST_F(LineEditorTest, InsSwitchesShapesAndTheNextCallStartsInInsertMode) {
  Text text("abc");
  headless_extended(71);
  headless_extended(82);
  headless_extended(82);
  headless_extended(82);
  headless_key(13);
  EXPECT_EQ(edit(text), 13);
  ASSERT_EQ(moments.size(), 5u);
  EXPECT_EQ(moments[0].start_line, underline_start);
  EXPECT_EQ(moments[2].start_line, block_start);
  EXPECT_EQ(moments[3].start_line, underline_start);
  EXPECT_EQ(moments[4].start_line, block_start);
  EXPECT_EQ(console.cursor_start_line, block_start);

  moments.clear();
  headless_extended(71);
  headless_type("Z");
  headless_key(13);
  EXPECT_EQ(edit(text), 13);
  EXPECT_EQ(moments[0].start_line, underline_start);
  EXPECT_EQ(text, "Zabc");  // inserted, not overwritten
  EXPECT_EQ(console.cursor_start_line, underline_start);
}

TEST_F(LineEditorTest, TextOfFullLengthIsEditedLikeAnyLongText) {
  // An expanded destination cut to 255 characters comes back into the field: the
  // cursor starts at 256 and must not wrap.
  std::string start;
  for (int i = 0; i < 255; ++i) start += static_cast<char>('A' + i % 26);
  Text text(start);
  ASSERT_EQ(text.length, 255);
  headless_type("x");     // insert: the field is over-full, ignored
  headless_key(8);        // removes the 255th character
  headless_extended(82);  // overwrite
  headless_type("y");     // position 255 is past the field: ignored
  headless_extended(71);
  headless_type("Z");  // replaces the first character
  headless_extended(79);
  headless_extended(77);  // stays at length + 1
  headless_key(8);        // removes the 254th character
  headless_key(13);
  EXPECT_EQ(edit(text), 13);
  EXPECT_EQ(std::string(text.view()), "Z" + start.substr(1, 252));
  EXPECT_EQ(cell_char(37, 8), 'Z');
}

TEST_F(LineEditorTest, LongTextKeepsOverwritingUpToTheFieldsLastCell) {
  const std::string start(60, 'a');
  Text text(start);
  headless_extended(82);
  headless_extended(71);
  for (int i = 0; i < 42; ++i) headless_extended(77);  // position 43, the last cell
  headless_type("BC");                                 // B lands, C is past the field
  headless_key(13);
  EXPECT_EQ(edit(text), 13);
  EXPECT_EQ(std::string(text.view()), std::string(42, 'a') + "B" + std::string(17, 'a'));
  EXPECT_EQ(cell_char(79, 8), 'B');
  EXPECT_EQ(cell_attr(79, 8), text_attr);
}

}  // namespace
