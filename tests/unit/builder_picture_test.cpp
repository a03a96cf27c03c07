// The background picture from ANSI art and raw screens.
#include <gtest/gtest.h>

#include <cstring>

#include "builder/errors.h"
#include "builder/picture.h"
#include "builder_helpers.h"
#include "support.h"

namespace {

using namespace builder_test;

uint8_t ch(const PictureCells& c, int x, int y) {
  return c[static_cast<size_t>(((y - 1) * 80 + x - 1) * 2)];
}
uint8_t attr(const PictureCells& c, int x, int y) {
  return c[static_cast<size_t>(((y - 1) * 80 + x - 1) * 2 + 1)];
}

std::string sauce(uint8_t data_type, uint8_t comments) {
  std::string s = "SAUCE00";
  s += std::string(35 + 20 + 20, ' ');  // title, author, group
  s += "19971116";
  s += std::string(4, '\0');               // file size
  s += static_cast<char>(data_type);       // offset 94
  s += std::string(1 + 2 * 4, '\0');       // file type, tinfo1..4
  s += static_cast<char>(comments);        // offset 104
  s += std::string(128 - s.size(), '\0');  // flags, tinfo
  return s;
}

TEST(AnsiPicture, ColoursCursorMovesAndSauceGiveExactCells) {
  ScratchDir scratch;
  std::string art =
      "\x1b[0;1;33;44mAB"            // light yellow on blue at (1,1),(2,1)
      "\x1b[5;31mC"                  // blinking light red on blue
      "\x1b[0m\x1b[3;10HD"           // grey on black at (10,3)
      "\x1b[2C\x1b[32mE"             // two right: (13,3), green
      "\x1b[1AF"                     // one up: (14,2)
      "\x1b[s\x1b[25;80H\xfe"        // save, glyph 254 at the last cell
      "\x1b[u\x1b[7mG"               // restore to (15,2), reversed: black on green
      "\r\n\n\x1b[27;47;30mH\x1b[K"  // (1,4): black on white, rest of row 4 erased in it
      "\x1b[?7h";                    // private mode: ignored
  art += '\x1a';
  art += "COMNT" + std::string(64, 'c');
  art += sauce(1, 1);
  write_text(scratch.path() / "pic.ans", art);
  const PictureCells c = load_picture((scratch.path() / "pic.ans").string());
  EXPECT_EQ(ch(c, 1, 1), 'A');
  EXPECT_EQ(attr(c, 1, 1), 0x1E);
  EXPECT_EQ(ch(c, 2, 1), 'B');
  EXPECT_EQ(attr(c, 2, 1), 0x1E);
  EXPECT_EQ(ch(c, 3, 1), 'C');
  EXPECT_EQ(attr(c, 3, 1), 0x9C);
  EXPECT_EQ(ch(c, 4, 1), ' ');
  EXPECT_EQ(attr(c, 4, 1), 0x07);
  EXPECT_EQ(ch(c, 10, 3), 'D');
  EXPECT_EQ(attr(c, 10, 3), 0x07);
  EXPECT_EQ(ch(c, 11, 3), ' ');
  EXPECT_EQ(ch(c, 13, 3), 'E');
  EXPECT_EQ(attr(c, 13, 3), 0x02);
  EXPECT_EQ(ch(c, 14, 2), 'F');
  EXPECT_EQ(attr(c, 14, 2), 0x02);
  EXPECT_EQ(ch(c, 80, 25), 0xFE);
  EXPECT_EQ(ch(c, 15, 2), 'G');
  EXPECT_EQ(attr(c, 15, 2), 0x20);
  EXPECT_EQ(ch(c, 1, 4), 'H');
  EXPECT_EQ(attr(c, 1, 4), 0x70);
  // Erase to the end of the line blanks in the current colours.
  for (int x = 2; x <= 80; ++x) {
    EXPECT_EQ(ch(c, x, 4), ' ') << x;
    EXPECT_EQ(attr(c, x, 4), 0x70) << x;
  }
  EXPECT_EQ(ch(c, 1, 5), ' ');
  EXPECT_EQ(attr(c, 1, 5), 0x07);
}

TEST(AnsiPicture, FullRowsWrapAndTheLastRowMayEndTheFile) {
  PictureCells c{};
  std::string art;
  for (int row = 1; row <= 25; ++row) art += std::string(80, static_cast<char>('a' + row % 26));
  render_ansi(std::vector<uint8_t>(art.begin(), art.end()), c);
  EXPECT_EQ(ch(c, 80, 1), 'b');
  EXPECT_EQ(ch(c, 1, 2), 'c');
  EXPECT_EQ(ch(c, 80, 25), 'z');
  art += "!";
  try {
    render_ansi(std::vector<uint8_t>(art.begin(), art.end()), c);
    ADD_FAILURE() << "a character below row 25 was taken";
  } catch (const BuildError& e) {
    EXPECT_STREQ(e.what(), "ANSI art: the picture runs past row 25 (byte 2000)");
  }
}

TEST(RawPicture, TakesFourThousandBytesWithOrWithoutSauce) {
  ScratchDir scratch;
  const std::string cells = pattern(4000, 3);
  write_text(scratch.path() / "plain.BIN", cells);
  write_text(scratch.path() / "signed.bin", cells + "\x1a" + sauce(5, 0));
  // SAUCE data type 5 (binary text) makes any name raw.
  write_text(scratch.path() / "by-sauce.xb", cells + sauce(5, 0));
  for (const char* name : {"plain.BIN", "signed.bin", "by-sauce.xb"}) {
    const PictureCells c = load_picture((scratch.path() / name).string());
    EXPECT_EQ(std::memcmp(c.data(), cells.data(), 4000), 0) << name;
  }
  write_text(scratch.path() / "long.bin", cells + "x");
  EXPECT_THROW(load_picture((scratch.path() / "long.bin").string()), BuildError);
}

}  // namespace
