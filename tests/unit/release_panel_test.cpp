/*
 * Drives the release panel on a headless console and reads the result back from the screen cells.
 * The fixture first paints the area as the destination prompt leaves it, so a test also sees what
 * the panel fails to overwrite. Keys have to be queued before show_release_panel, which waits for
 * one. What the lamp looks like during that wait is gone once the call returns, so a key hook
 * stores it in a variable of the file.
 */
#include "installer/release_panel.h"

#include <gtest/gtest.h>

#include <string>

#include "screen/helpers.h"
#include "support.h"

namespace {

// Zeroed by SetUp, so a value left by an earlier case cannot pass for one seen in this wait.
uint8_t lamp_attr_at_key = 0;

void note_lamp(void*, const Console&, int) {
  lamp_attr_at_key = lamp_attr(lamp_validation);
}

class ReleasePanelTest : public HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    lamp_attr_at_key = 0;
    headless().on_key = note_lamp;
    // The prompt's area as the destination prompt leaves it.
    console.cells[9][59] = Cell{254, 0x04};
    goto_xy(38, 7);
    set_colours(15, 0);
    write_text("destination");
    set_colours(15, 4);
    goto_xy(37, 8);
    for (int i = 0; i < 43; ++i) write_char(176);
    // The array counts from 0 with the row first: [7][79] is the cell that cell_char(80, 8) reads.
    console.cells[7][79] = Cell{'|', 0x1E};  // column 80 is not part of the field
    set_colours(28, 4);
  }

  static ReleaseInfo info(const ShortText<10>& releaser) {
    ReleaseInfo r;
    r.releaser = releaser;
    r.date = "12-31-99";
    r.time = "23:59";
    return r;
  }

  static void expect_row(int row, const std::string& text, int count) {
    // `count` must be at least the text's length: the subtraction is unsigned and would wrap to a
    // huge fill.
    const std::string padded = text + std::string(count - text.size(), ' ');
    EXPECT_EQ(std::string(row_text(47, row, count).view()), padded) << "row " << row;
    for (int i = 0; i < static_cast<int>(text.size()); ++i)
      EXPECT_EQ(cell_attr(47 + i, row), 0x07) << "row " << row << " column " << 47 + i;
  }
};

TEST_F(ReleasePanelTest, DecodesTheShiftedNameAndDropsOnlyTrailingFill) {
  ShortText<10> inner_nul;
  // A stored code is the character plus the shift, modulo 256, so the fill code decodes to NUL.
  // The NUL between A and B must survive, the seven after B must not.
  for (unsigned char c : {'A', '\0', 'B'})
    append_char(inner_nul, static_cast<unsigned char>(c + releaser_shift));
  while (inner_nul.length < 10) append_char(inner_nul, releaser_shift);
  ShortText<10> wraps;  // codes below the shift come from above 255
  append_char(wraps, 0x10);
  while (wraps.length < 10) append_char(wraps, releaser_shift);

  struct Case {
    ShortText<10> stored;
    std::string name;
  } cases[] = {
      {shift_releaser("ABCDEFGHIJ"), "ABCDEFGHIJ"},
      {shift_releaser("Zed"), "Zed"},
      {shift_releaser(""), ""},
      {inner_nul, std::string("A\0B", 3)},
      {wraps, std::string(1, static_cast<char>(0x10 + 256 - releaser_shift))},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(decode_releaser(c.stored).view()), c.name);
}

TEST_F(ReleasePanelTest, ShowsTheFourLinesWaitsThenTurnsTheFieldIntoTheProgressArea) {
  struct Case {
    const char* name;
    std::string line;
  } cases[] = {
      {"ABCDEFGHIJ", "releaser: ABCDEFGHIJ"},
      {"Zed", "releaser: Zed"},
      {"", "releaser: "},
  };
  for (const Case& c : cases) {
    SetUp();
    headless_key(13);
    show_release_panel(info(shift_releaser(c.name)));
    expect_row(14, c.line, 20);
    expect_row(15, "date: 12-31-99", 20);
    expect_row(16, "time: 23:59", 20);
    expect_row(17, "", 31);
    expect_row(18, "hit a key to start unpacking...", 31);
    EXPECT_EQ(lamp_attr_at_key, 0x8C) << "the lamp blinks while the panel waits";
    EXPECT_EQ(lamp_char_at(lamp_validation), 254);
    EXPECT_EQ(lamp_attr(lamp_validation), 0x0C);
    // The blanks matter: "progress" written alone over "destination" would leave "progression".
    EXPECT_EQ(std::string(row_text(38, 7, 14).view()), "progress      ");
    for (int column = 38; column < 52; ++column) EXPECT_EQ(cell_attr(column, 7), 0x0F);
    for (int column = 37; column <= 79; ++column) {
      EXPECT_EQ(cell_char(column, 8), ' ') << column;
      EXPECT_EQ(cell_attr(column, 8), 0x0F) << column;
    }
    EXPECT_EQ(cell_char(80, 8), '|');
    EXPECT_EQ(cell_attr(80, 8), 0x1E);
    EXPECT_EQ(headless().key_next, 1u);
    EXPECT_FALSE(console.has_pending_scan);
  }
}

TEST_F(ReleasePanelTest, AnExtendedKeyLeavesItsSecondCodeForTheNextWait) {
  headless_extended(72);
  show_release_panel(info(shift_releaser("Zed")));
  EXPECT_EQ(std::string(row_text(38, 7, 14).view()), "progress      ");
  EXPECT_EQ(headless().key_next, 1u);
  // The panel took the leading 0; the scan code 72 counts as a pressed key without another being
  // fetched.
  ASSERT_TRUE(key_pressed());
  EXPECT_EQ(read_key(), 72);
  EXPECT_FALSE(console.has_pending_scan);
}

TEST_F(ReleasePanelTest, AKeyTypedAheadEndsTheWaitAndOnlyThatOneIsTaken) {
  headless_type("\r\r");
  show_release_panel(info(shift_releaser("Zed")));
  EXPECT_EQ(headless().key_next, 1u);
  EXPECT_EQ(read_key(), 13);
}

}  // namespace
