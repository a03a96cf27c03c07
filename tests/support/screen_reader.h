// The one reader of a terminal's screen for tests, tools and benchmarks: what tmux's
// `capture-pane -p -e -N` prints (UTF-8 text with SGR colour sequences whose state runs
// on from cell to cell and line to line) read into cells with their colours.
#pragma once

#include <string>
#include <vector>

namespace e2e {

// One cell as tmux renders it: the character (UTF-8) and its resolved colours.
struct ScreenCell {
  std::string ch = " ";
  int fg = -1;  // 24-bit 0xRRGGBB, or -1 for the terminal's default
  int bg = -1;
  // The palette index (0-255) when the colour was sent as an indexed one, else -1.
  int fg_index = -1;
  int bg_index = -1;
  bool blink = false;
  bool bold = false;
  bool reverse = false;
  bool fg_basic = false;  // the foreground was sent as one of SGR 30-37

  // The colour as the program sent it: 0xRRGGBB for a 24-bit one, 0x1000000 | n for
  // indexed colour n, -1 for the default; so that an indexed colour never passes for
  // the 24-bit one it resolves to.
  int fg_as_sent() const { return fg_index >= 0 ? 0x1000000 | fg_index : fg; }
  int bg_as_sent() const { return bg_index >= 0 ? 0x1000000 | bg_index : bg; }
};

struct Screen {
  std::vector<std::vector<ScreenCell>> rows;  // 25 rows of 80 cells
  int cursor_x = 0;                           // 0-based, as tmux reports it
  int cursor_y = 0;
  bool cursor_visible = true;
  bool alternate_screen = false;  // the pane shows the alternate screen

  const ScreenCell& at(int column, int row) const { return rows[row - 1][column - 1]; }
  // `count` characters of row `row` from `column` (1-based), as UTF-8 text.
  std::string text(int column, int row, int count) const;
  std::string row_text(int row) const { return text(1, row, 80); }
  std::string dump() const;  // the whole screen as text, for failure messages
  // Every row without its trailing spaces, each ended by "\n": for lines in sequence.
  std::string lines() const;
  // The first row (1-based) whose text begins with `start`, or 0.
  int row_starting_with(const std::string& start) const;
  // True when every cell of the row is in the terminal's own colours, not blinking.
  bool plain_row(int row) const;
};

// Parses the output of `capture-pane -p -e -N` (SGR state machine) into cells.
Screen parse_capture(const std::string& captured, int columns, int rows);

}  // namespace e2e
