// The one reader of a terminal's screen for tests, tools and benchmarks: a small
// terminal that takes what a program writes (or what tmux's `capture-pane -p -e -N`
// prints: UTF-8 text with SGR colour sequences whose state runs on from cell to cell
// and line to line) and keeps the cells with their colours.
#pragma once

#include <functional>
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

// Enough of a terminal to know which text stands where in which colours: cursor
// movement, erasing, the alternate screen (entered blank), SGR, UTF-8, and answers to
// cursor position requests.
class TerminalModel {
 public:
  TerminalModel(int columns, int rows);
  void feed(unsigned char byte);
  void feed(const std::string& bytes) {
    for (unsigned char b : bytes) feed(b);
  }
  const Screen& screen() const { return screen_; }
  // True when `text` (UTF-8) stands in one row.
  bool shows(const std::string& text) const;
  // Moves the cursor (0-based).
  void move_to(int x, int y);
  // What the terminal answers (cursor position, status and primary device attributes
  // reports), taken by whoever sends it.
  std::string replies;
  // Called before text leaves the screen (a clear, a switch of screens, a scroll), so
  // that a text shown and taken away within one read is still seen.
  std::function<void()> before_erase;

 private:
  enum class State { Ground, Escape, Csi, String, StringEscape, Charset };
  void erase_all();
  void line_feed();
  void put(const std::string& ch);
  void csi(char final);
  std::vector<int> numbers() const;
  int columns_, rows_;
  Screen screen_;
  int x_ = 0, y_ = 0;
  ScreenCell pen_;
  State state_ = State::Ground;
  std::string params_;
  std::string utf8_;
  int utf8_left_ = 0;
};

// Parses the output of `capture-pane -p -e -N` into cells.
Screen parse_capture(const std::string& captured, int columns, int rows);

}  // namespace e2e
