/*
 * Checks the exact bytes sent to a terminal for a PC text screen held in memory. Frame tests
 * change console cells, cursor or palette, then call the fixture's frame(), which draws against
 * the state left by the previous call and returns only the difference. Expected strings therefore
 * depend on the order of calls: where the last frame left the terminal's cursor and colours
 * decides what the next one must name. The other tests give plain values to the functions that
 * choose a terminal's abilities, ask for a larger window, or write lines before the full screen.
 */
#include "host/terminal_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support.h"

namespace {

constexpr TerminalKind direct{ColourDepth::Direct, BlinkMethod::Attribute};

// Each test gets a fresh fixture, so the first frame in a test is a full redraw and later ones are
// differences against it.
class FrameTest : public HeadlessTest {
 protected:
  // The result is cut by out.length, since the buffer carries no closing zero that could be relied
  // on. An unchanged screen gives an empty string, without even the synchronized output brackets.
  std::string frame(TerminalKind kind = direct, bool blink_hidden = false,
                    bool cursor_hidden = false) {
    std::vector<char> bytes(frame_capacity);
    OutputBuffer out{bytes.data(), frame_capacity, 0, false};
    build_frame(state, console, kind, FrameLook{blink_hidden, cursor_hidden}, out);
    EXPECT_FALSE(out.overflowed);
    return std::string(bytes.data(), static_cast<size_t>(out.length));
  }
  // With the cursor hidden, expected strings hold no cursor shape or position. Forgetting the
  // frame at offset 0, 0 puts cell [0][0] at the terminal's row 1, column 1.
  void SetUp() override {
    HeadlessTest::SetUp();
    set_cursor_lines(0x20, 0);  // hidden, unless a test shows it
    forget_frame(state, 0, 0);
  }
  FrameState state{};
};

TEST_F(FrameTest, UnchangedScreenSendsNothingAndOneCellSendsOnlyThatCell) {
  const std::string first = frame();
  EXPECT_EQ(first.rfind("\x1b[?2026h\x1b[0m\x1b[2J", 0), 0u);
  // The closing bracket is 8 bytes long, counting the escape character as one.
  EXPECT_EQ(first.substr(first.size() - 8), "\x1b[?2026l");
  EXPECT_EQ(frame(), "");

  console.cells[9][39] = Cell{254, 0x8C};  // (40, 10): blinking light red on black
  // Cell indices count from 0 and are row first, so [9][39] becomes 10;40. Black is not named
  // because the full redraw ended in grey on black, and those colours carry over into this frame.
  EXPECT_EQ(frame(), "\x1b[?2026h\x1b[10;40H\x1b[5;38;2;255;85;85m\xe2\x96\xa0\x1b[?2026l");
  EXPECT_EQ(frame(), "");

  // The next cell along needs no cursor move; going back to grey names only what changed.
  console.cells[9][40] = Cell{'A', 0x87};
  // Attribute 0x87 is grey with the blink bit, so A names only the new foreground. B at 0x07
  // differs from it in the blink bit alone, hence the single 25.
  console.cells[9][41] = Cell{'B', 0x07};
  EXPECT_EQ(frame(), "\x1b[?2026h\x1b[38;2;170;170;170mA\x1b[25mB\x1b[?2026l");
}

TEST_F(FrameTest, CursorShapeVisibilityAndPosition) {
  frame();
  set_cursor_lines(6, 7);
  goto_xy(37, 8);
  EXPECT_EQ(frame(), "\x1b[?2026h\x1b[8;37H\x1b[4 q\x1b[?25h\x1b[?2026l");
  set_cursor_lines(0, 7);
  EXPECT_EQ(frame(), "\x1b[?2026h\x1b[2 q\x1b[?2026l");
  set_cursor_lines(4, 7);
  EXPECT_EQ(frame(), "\x1b[?2026h\x1b[1 q\x1b[?2026l");
  set_cursor_lines(0x20, 0);
  goto_xy(1, 1);
  // The move to 1, 1 is not sent, because the position of a hidden cursor does not show.
  EXPECT_EQ(frame(), "\x1b[?2026h\x1b[?25l\x1b[?2026l");
  // A shown cursor kept hidden (while a fade runs), then shown again where it stands.
  set_cursor_lines(6, 7);
  goto_xy(40, 9);
  // The terminal's cursor is already off here, so keeping it hidden costs nothing. The new shape
  // and place are held back until the next frame shows it.
  EXPECT_EQ(frame(direct, false, true), "");
  EXPECT_EQ(frame(), "\x1b[?2026h\x1b[9;40H\x1b[4 q\x1b[?25h\x1b[?2026l");
  EXPECT_EQ(frame(direct, false, true), "\x1b[?2026h\x1b[?25l\x1b[?2026l");
}

TEST_F(FrameTest, PaletteChangeResendsExactlyTheCellsInThatColour) {
  for (int x = 0; x < 80; ++x) console.cells[0][x] = Cell{'x', 0x1E};  // yellow on blue
  frame();
  // Entry 62 is yellow: only row 1's cells (the only yellow ones) come again.
  write_palette_entry(62, 31, 31, 0);
  const std::string f = frame();
  // A palette level of 31 out of 63 goes out as 125 out of 255. Blue is named too, because the
  // frame before ended on a grey on black cell. One cursor move serves all 80 neighbouring cells.
  EXPECT_EQ(f, "\x1b[?2026h\x1b[1;1H\x1b[38;2;125;125;0;48;2;0;0;170m" + std::string(80, 'x') +
                   "\x1b[?2026l");
  // Entry 0 (black, every other cell's background) changes everything else.
  write_palette_entry(0, 1, 0, 0);
  const std::string g = frame();
  // Yellow on blue uses neither changed colour, so no cursor move into row 1 may appear.
  EXPECT_EQ(g.find("\x1b[1;"), std::string::npos);  // row 1 untouched
  EXPECT_NE(g.find("\x1b[2;1H"), std::string::npos);
  EXPECT_NE(g.find("48;2;4;0;0m"), std::string::npos);
}

TEST_F(FrameTest, GlyphsAreCodePage437AsUtf8) {
  const struct {
    uint8_t ch;
    const char* utf8;
  } cases[] = {{0, " "},        {1, "\u263A"},   {13, "\u266A"},  {27, "\u2190"},  {127, "\u2302"},
               {176, "\u2591"}, {201, "\u2554"}, {254, "\u25A0"}, {255, "\u00A0"}, {'A', "A"}};
  console.cells[0][0] = Cell{'.', 0x07};
  console.cells[0][1] = Cell{'.', 0x07};
  frame();
  for (const auto& c : cases) {
    // Codes such as 13 and 27 must come out as their glyphs, never as raw control characters,
    // which would move the cursor or start an escape sequence.
    console.cells[0][0] = Cell{c.ch, 0x07};
    const std::string f = frame();
    EXPECT_EQ(f, std::string("\x1b[?2026h\x1b[1;1H") + c.utf8 + "\x1b[?2026l") << int(c.ch);
    // Putting the dot back in a frame of its own makes each case a change of one cell. No colour
    // is expected above, as every cell involved has attribute 0x07.
    console.cells[0][0] = Cell{'.', 0x07};
    frame();
  }
}

TEST_F(FrameTest, CentredInALargerTerminal) {
  forget_frame(state, 10, 3);
  frame();
  console.cells[0][0] = Cell{'a', 0x07};
  console.cells[24][79] = Cell{'z', 0x07};
  // The offsets are added to the 1-based position: column 0 + 10 + 1 = 11 and row 0 + 3 + 1 = 4,
  // and for the last cell 79 + 11 = 90 and 24 + 4 = 28.
  EXPECT_EQ(frame(), "\x1b[?2026h\x1b[4;11Ha\x1b[28;90Hz\x1b[?2026l");
}

TEST_F(FrameTest, OwnBlinkingHidesBlinkingCharactersInTheirBackground) {
  constexpr TerminalKind kitty{ColourDepth::Direct, BlinkMethod::Own};
  console.cells[0][0] = Cell{254, 0x8C};
  frame(kitty, false);
  // The glyph is still sent, but in its background's black and without SGR 5. The blink phase
  // counts as a change of the cell, so turning it back sends the cell again in light red.
  EXPECT_EQ(frame(kitty, true), "\x1b[?2026h\x1b[1;1H\x1b[38;2;0;0;0m\xe2\x96\xa0\x1b[?2026l");
  EXPECT_EQ(frame(kitty, false), "\x1b[?2026h\x1b[1;1H\x1b[38;2;255;85;85m\xe2\x96\xa0\x1b[?2026l");
  EXPECT_EQ(frame(kitty, false), "");
}

TEST_F(FrameTest, FallbackColours) {
  console.cells[0][0] = Cell{'b', 0x1E};  // yellow on blue
  const std::string f = frame(TerminalKind{ColourDepth::Indexed256, BlinkMethod::Attribute});
  EXPECT_NE(f.find("38;5;227;48;5;19mb"), std::string::npos);  // FFFF55 -> ffff5f, 0000AA -> 0000af
  // The cell itself has not changed; forgetting the frame has it drawn again at the other colour
  // depth.
  forget_frame(state, 0, 0);
  const std::string g = frame(TerminalKind{ColourDepth::Basic16, BlinkMethod::Attribute});
  EXPECT_NE(g.find("\x1b[93;44mb"), std::string::npos);  // bright yellow on blue

  const struct {
    PaletteEntry entry;
    // In the 256 colours, 42 becomes 170, which is nearer the grey ramp's 168 (index 248) than the
    // cube's 175. Level 1 becomes 4, equally far from the cube's 0 and the ramp's 8, and the
    // cube's 16 wins. The 16-colour index keeps the PC's order, where brown is 6, not the 3 of the
    // SGR codes.
    int index256, index16;
  } cases[] = {{{0, 0, 0}, 16, 0},    {{63, 63, 63}, 231, 15}, {{42, 42, 42}, 248, 7},
               {{42, 21, 0}, 130, 6}, {{21, 21, 63}, 63, 9},   {{1, 1, 1}, 16, 0},
               {{26, 26, 26}, 242, 8}};
  for (const auto& c : cases) {
    EXPECT_EQ(nearest_256(c.entry), c.index256) << int(c.entry.red) << "," << int(c.entry.green);
    EXPECT_EQ(nearest_16(c.entry), c.index16) << int(c.entry.red) << "," << int(c.entry.green);
  }
}

TEST(TerminalKindTest, FromTheEnvironment) {
  constexpr auto Direct = ColourDepth::Direct;
  constexpr auto Indexed = ColourDepth::Indexed256;
  constexpr auto Basic = ColourDepth::Basic16;
  constexpr auto Sgr = BlinkMethod::Attribute;
  constexpr auto Own = BlinkMethod::Own;
  // The kitty and alacritty flags decide blinking even under another TERM, but do not raise the
  // depth: alacritty with xterm-256color and no COLORTERM stays Indexed. XTERM_VERSION gives
  // direct colour from 331 on, and not under a tmux or rxvt TERM.
  const struct {
    const char* term;
    const char* colorterm;
    const char* xterm_version;
    bool kitty, alacritty;
    ColourDepth depth;
    BlinkMethod blink;
  } cases[] = {
      {"xterm-256color", "truecolor", nullptr, false, false, Direct, Sgr},
      {"xterm", "24bit", nullptr, false, false, Direct, Sgr},
      {"tmux-256color", nullptr, nullptr, false, false, Indexed, Sgr},
      {"xterm", nullptr, nullptr, false, false, Basic, Sgr},
      {nullptr, nullptr, nullptr, false, false, Basic, Sgr},
      {"xterm-kitty", "truecolor", nullptr, false, false, Direct, Own},
      {"tmux-256color", "truecolor", nullptr, true, false, Direct, Own},
      {"alacritty", "truecolor", nullptr, false, false, Direct, Own},
      {"xterm-256color", nullptr, nullptr, false, true, Indexed, Own},
      // xterm itself, by XTERM_VERSION; not what runs inside it under another TERM.
      {"xterm", nullptr, "XTerm(390)", false, false, Direct, Sgr},
      {"xterm-256color", nullptr, "XTerm(331)", false, false, Direct, Sgr},
      {"xterm", nullptr, "XTerm(330)", false, false, Basic, Sgr},
      {"xterm", nullptr, "something else", false, false, Basic, Sgr},
      {"tmux-256color", nullptr, "XTerm(390)", false, false, Indexed, Sgr},
      {"rxvt-unicode-256color", nullptr, "XTerm(390)", false, false, Indexed, Own},
      // Terminals that always take 24-bit colour, without COLORTERM (over ssh).
      {"xterm-kitty", nullptr, nullptr, false, false, Direct, Own},
      {"alacritty", nullptr, nullptr, false, false, Direct, Own},
      {"foot", nullptr, nullptr, false, false, Direct, Sgr},
      {"wezterm", nullptr, nullptr, false, false, Direct, Sgr},
      {"contour", nullptr, nullptr, false, false, Direct, Sgr},
      {"st-256color", nullptr, nullptr, false, false, Direct, Sgr},
      {"xterm-direct", nullptr, nullptr, false, false, Direct, Sgr},
      {"screen", nullptr, nullptr, false, false, Basic, Sgr},
      // rxvt-unicode does not show SGR 5.
      {"rxvt-unicode", nullptr, nullptr, false, false, Basic, Own},
      {"rxvt-unicode-256color", "truecolor", nullptr, false, false, Direct, Own},
  };
  for (const auto& c : cases) {
    const TerminalKind k = terminal_kind(
        TerminalEnvironment{c.term, c.colorterm, c.xterm_version, c.kitty, c.alacritty});
    // A null pointer must not reach std::string, so a dash stands in for it. The label starts with
    // TERM, which lets the prefix tests below pick out st.
    const std::string label =
        std::string(c.term ? c.term : "-") + " " + (c.xterm_version ? c.xterm_version : "-");
    EXPECT_EQ(k.depth, c.depth) << label;
    EXPECT_EQ(k.blink, c.blink) << label;
    EXPECT_EQ(k.unsynchronized, label.rfind("st-", 0) == 0) << label;
    EXPECT_EQ(k.silent, label.rfind("st-", 0) == 0) << label;
  }
}

// st does not know synchronized output and logs every bracket: its frames go bare.
TEST_F(FrameTest, NoSynchronizedOutputForSt) {
  const TerminalKind st =
      terminal_kind(TerminalEnvironment{"st-256color", nullptr, nullptr, false, false});
  frame(st);
  goto_xy(2, 1);
  write_char('s');
  // The cursor is hidden, so 1;2 is the place of the changed cell, not of the cursor.
  EXPECT_EQ(frame(st), "\x1b[1;2Hs");  // the colours are those of the cell before
  std::vector<char> bytes(1024);
  OutputBuffer out{bytes.data(), 1024, 0, false};
  append_enlarge_request(out, 100, 30, st);
  EXPECT_EQ(std::string(bytes.data(), static_cast<size_t>(out.length)).find("2026"),
            std::string::npos);
}

// The request, then how to leave and how to install without the screen; the command
// is never broken apart.
TEST(EnlargeRequestTest, BreaksBetweenWords) {
  // The first text is exactly 79 characters long: it fits 79 columns and breaks at 78. The second
  // is 81 long, so at 79 the whole command moves down. Sizes such as 80 x 25 also hold together,
  // even at 6 columns.
  const struct {
    int columns, rows;
    const char* text;
    const char* leaving;
  } cases[] = {
      {100, 30, "Please enlarge the terminal to at least 80 x 25 characters (it is 100 x 30 now).",
       "Esc leaves, Ctrl-C breaks off. To install without the screen: setup --extract DIR"},
      {79, 25, "Please enlarge the terminal to at least 80 x 25 characters (it is 79 x 25 now).",
       "Esc leaves, Ctrl-C breaks off. To install without the screen:\r\nsetup --extract DIR"},
      {78, 25, "Please enlarge the terminal to at least 80 x 25 characters (it is 78 x 25\r\nnow).",
       "Esc leaves, Ctrl-C breaks off. To install without the screen:\r\nsetup --extract DIR"},
      {40, 20, "Please enlarge the terminal to at least\r\n80 x 25 characters (it is 40 x 20 now).",
       "Esc leaves, Ctrl-C breaks off. To\r\ninstall without the screen:\r\nsetup --extract DIR"},
      {12, 5,
       "Please\r\nenlarge the\r\nterminal to\r\nat least\r\n80 x 25\r\ncharacters\r\n(it is\r\n12 "
       "x 5 now).",
       "Esc leaves,\r\nCtrl-C\r\nbreaks off.\r\nTo install\r\nwithout the\r\nscreen:\r\nsetup "
       "--extract DIR"},
      // A word wider than the terminal stands on a line of its own.
      {6, 3,
       "Please\r\nenlarge\r\nthe\r\nterminal\r\nto at\r\nleast\r\n80 x 25\r\ncharacters\r\n(it "
       "is\r\n6 x 3\r\nnow).",
       "Esc\r\nleaves,\r\nCtrl-C\r\nbreaks\r\noff.\r\nTo\r\ninstall\r\nwithout\r\nthe\r\nscreen:"
       "\r\n"
       "setup --extract DIR"},
  };
  for (const auto& c : cases) {
    std::vector<char> bytes(1024);
    OutputBuffer out{bytes.data(), 1024, 0, false};
    append_enlarge_request(out, c.columns, c.rows, direct, "setup");
    // The request resets colours, clears, goes home and hides the cursor itself, as it is given no
    // frame state to build on.
    EXPECT_EQ(std::string(bytes.data(), static_cast<size_t>(out.length)),
              std::string("\x1b[?2026h\x1b[0m\x1b[2J\x1b[H\x1b[?25l") + c.text + "\r\n\r\n" +
                  c.leaving + "\x1b[?2026l")
        << c.columns;
  }
}

TEST(GrowRequestTest, AsksForAtLeast80x25KeepingWhatIsLarger) {
  const struct {
    int columns, rows;
    const char* bytes;
  } cases[] = {{80, 24, "\x1b[8;25;80t"}, {120, 24, "\x1b[8;25;120t"}, {79, 40, "\x1b[8;40;80t"}};
  // The sequence takes rows before columns, and each is raised on its own: 79 x 40 becomes 40;80.
  for (const auto& c : cases) {
    char bytes[32];
    OutputBuffer out{bytes, sizeof bytes, 0, false};
    append_grow_request(out, c.columns, c.rows);
    EXPECT_EQ(std::string(bytes, static_cast<size_t>(out.length)), c.bytes) << c.columns;
  }
}

TEST_F(FrameTest, LinesBeforeTheFullScreen) {
  std::vector<char> bytes(4096);
  OutputBuffer out{bytes.data(), 4096, 0, false};
  SgrState sgr{};
  const uint8_t text[] = {13, 10, 'a', 'b', 8, 7, 13, 10};
  append_line_char(out, sgr, console, text[0], 0x02, direct);
  append_line_char(out, sgr, console, text[1], 0x02, direct);
  // Unlike in a frame, codes 13, 10, 8 and 7 go out as controls here. Colours are reset before a
  // carriage return, and the line feed after it needs no second reset. After a reset even black
  // must be named, since the terminal's default background may differ; b then names only its
  // foreground.
  append_line_char(out, sgr, console, 'a', 0x0A, direct);
  append_line_char(out, sgr, console, 'b', 0x02, direct);
  append_line_char(out, sgr, console, 8, 0x02, direct);
  append_line_char(out, sgr, console, 7, 0x02, direct);
  append_line_char(out, sgr, console, 13, 0x02, direct);
  append_line_char(out, sgr, console, 10, 0x02, direct);
  EXPECT_EQ(std::string(bytes.data(), static_cast<size_t>(out.length)),
            "\x1b[0m\r\n\x1b[38;2;85;255;85;48;2;0;0;0ma\x1b[38;2;0;170;0mb\b\a\x1b[0m\r\n");
}

}  // namespace
