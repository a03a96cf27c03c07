/*
 * Turns a stream of terminal bytes into a grid of cells, each with its character, colours and
 * flags. feed() takes one byte at a time through a state machine: control sequences gather in
 * params_ and end in csi(), while text goes to put(), which stamps the current pen on the cell at
 * the cursor. Pen, cursor and half-read sequences last between calls, so input may be cut
 * anywhere. parse_capture() runs the same model over a finished dump, and the Screen methods read
 * the grid with rows and columns counted from 1.
 */
#include "tests/support/screen_reader.h"

#include <algorithm>
#include <cctype>

namespace e2e {

namespace {

// xterm's 256-colour table, as tmux resolves indexed colours in capture output.
int indexed_colour(int n) {
  static const int base[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                               0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                               0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  if (n < 16) return base[n];
  // 16 to 231 are a 6x6x6 cube, red changing slowest: 208 leaves 192, which gives steps 5, 2 and
  // 0, so 0xFF8700.
  if (n < 232) {
    n -= 16;
    const int steps[6] = {0, 95, 135, 175, 215, 255};
    return steps[n / 36] << 16 | steps[n / 6 % 6] << 8 | steps[n % 6];
  }
  // The rest are greys ten apart, from 8 for 232 to 238 for 255.
  const int g = 8 + (n - 232) * 10;
  return g << 16 | g << 8 | g;
}

// Sets a pen colour from an indexed colour, keeping the index.
void set_indexed(int n, int& colour, int& index) {
  colour = indexed_colour(n);
  index = n;
}

// Works from left to right on the pen as it stands, so "0;1;31" resets first and leaves bold red.
// Codes with no branch here are passed over.
void apply_sgr(const std::vector<int>& params, ScreenCell& pen) {
  if (params.empty()) {
    pen = ScreenCell{};
    return;
  }
  for (size_t i = 0; i < params.size(); ++i) {
    const int p = params[i];
    if (p == 0) {
      pen = ScreenCell{};
    } else if (p == 1) {
      pen.bold = true;
    } else if (p == 22) {
      pen.bold = false;
    } else if (p == 7) {
      pen.reverse = true;
    } else if (p == 27) {
      pen.reverse = false;
    } else if (p == 5 || p == 6) {
      pen.blink = true;
    } else if (p == 25) {
      pen.blink = false;
    } else if (p >= 30 && p <= 37) {
      set_indexed(p - 30, pen.fg, pen.fg_index);
      // Only 30-37 set this mark; the bright, indexed and 24-bit forms clear it, since screen_dump
      // lets bold brighten just the basic ones.
      pen.fg_basic = true;
    } else if (p >= 90 && p <= 97) {
      set_indexed(p - 90 + 8, pen.fg, pen.fg_index);
      pen.fg_basic = false;
    } else if (p >= 40 && p <= 47) {
      set_indexed(p - 40, pen.bg, pen.bg_index);
    } else if (p >= 100 && p <= 107) {
      set_indexed(p - 100 + 8, pen.bg, pen.bg_index);
    } else if (p == 39) {
      // The index must go along with the colour, or fg_as_sent() would still report the old
      // indexed one.
      pen.fg = pen.fg_index = -1;
      pen.fg_basic = false;
    } else if (p == 49) {
      pen.bg = pen.bg_index = -1;
    } else if ((p == 38 || p == 48) && i + 1 < params.size()) {
      int& colour = p == 38 ? pen.fg : pen.bg;
      int& index = p == 38 ? pen.fg_index : pen.bg_index;
      if (p == 38) pen.fg_basic = false;
      if (params[i + 1] == 2 && i + 4 < params.size()) {
        // 38;2;255;128;0 gives 0xFF8000. The four numbers used are then skipped, or that last 0
        // would be taken for a reset.
        colour = params[i + 2] << 16 | params[i + 3] << 8 | params[i + 4];
        index = -1;
        i += 4;
      } else if (params[i + 1] == 5 && i + 2 < params.size()) {
        set_indexed(params[i + 2], colour, index);
        i += 2;
      } else {
        // An unknown or incomplete form falls back to the default colour and skips only the number
        // after 38 or 48.
        colour = index = -1;
        i += 1;
      }
    }
  }
}

}  // namespace

// Counts cells, not bytes, and stops at the end of the row, so row_text() can ask for 80 on a
// narrower screen.
std::string Screen::text(int column, int row, int count) const {
  std::string out;
  for (int i = 0; i < count && column + i <= static_cast<int>(rows[row - 1].size()); ++i)
    out += at(column + i, row).ch;
  return out;
}

// The bar closing each row makes trailing spaces visible.
std::string Screen::dump() const {
  std::string out;
  for (size_t r = 0; r < rows.size(); ++r) out += row_text(static_cast<int>(r + 1)) + "|\n";
  return out;
}

std::string Screen::lines() const {
  std::string out;
  for (size_t r = 0; r < rows.size(); ++r) {
    std::string line = row_text(static_cast<int>(r + 1));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

// rfind() from position 0 can match only at the very start of the row. Rows count from 1, which
// leaves 0 free for "not found".
int Screen::row_starting_with(const std::string& start) const {
  for (size_t r = 0; r < rows.size(); ++r)
    if (row_text(static_cast<int>(r + 1)).rfind(start, 0) == 0) return static_cast<int>(r + 1);
  return 0;
}

// Only -1 is the default, so a black that was sent explicitly counts as a colour.
bool Screen::plain_row(int row) const {
  for (const ScreenCell& cell : rows[row - 1])
    if (cell.fg != -1 || cell.bg != -1 || cell.blink) return false;
  return true;
}

TerminalModel::TerminalModel(int columns, int rows) : columns_(columns), rows_(rows) {
  screen_.rows.assign(rows, std::vector<ScreenCell>(columns));
}

// Clamping keeps the cursor on the grid and also drops a wrap still waiting in x_.
void TerminalModel::move_to(int x, int y) {
  x_ = std::max(0, std::min(x, columns_ - 1));
  y_ = std::max(0, std::min(y, rows_ - 1));
}

// The hook runs while the old cells still stand. The new ones take default colours, not the pen's
// background.
void TerminalModel::erase_all() {
  if (before_erase) before_erase();
  for (auto& row : screen_.rows) row.assign(columns_, ScreenCell{});
}

// Keeps the column. On the last row the cursor stays and the grid moves up, losing the top row, so
// the hook comes first.
void TerminalModel::line_feed() {
  if (y_ + 1 < rows_) {
    ++y_;
    return;
  }
  if (before_erase) before_erase();
  screen_.rows.erase(screen_.rows.begin());
  screen_.rows.push_back(std::vector<ScreenCell>(columns_));
}

// Filling the last column leaves x_ equal to columns_, and the wrap waits for the next character.
// A full row followed by "\r\n" therefore leaves no empty row, and other users of x_ must allow
// for that value.
void TerminalModel::put(const std::string& ch) {
  if (x_ >= columns_) {  // deferred wrap
    x_ = 0;
    line_feed();
  }
  ScreenCell cell = pen_;
  cell.ch = ch;
  screen_.rows[y_][x_++] = cell;
}

// "5;;7" gives 5, 0, 7, while nothing is added after a final separator. The private marker is
// dropped here, so csi() looks for it in params_ itself.
std::vector<int> TerminalModel::numbers() const {
  std::vector<int> n;
  std::string p = params_;
  if (!p.empty() && (p[0] == '?' || p[0] == '>' || p[0] == '=')) p.erase(0, 1);
  int value = 0;
  bool have = false;
  for (char ch : p) {
    if (ch == ';' || ch == ':') {
      n.push_back(have ? value : 0);
      value = 0;
      have = false;
    } else if (std::isdigit(static_cast<unsigned char>(ch))) {
      value = value * 10 + (ch - '0');
      have = true;
    }
  }
  if (have) n.push_back(value);
  return n;
}

void TerminalModel::csi(char final) {
  const std::vector<int> n = numbers();
  // A missing number and a 0 both take the fallback, so "H" and "0;0H" both go to the top left
  // corner.
  auto arg = [&](size_t i, int fallback) { return i < n.size() && n[i] > 0 ? n[i] : fallback; };
  const bool private_mode = !params_.empty() && params_[0] == '?';
  auto blank = [](std::vector<ScreenCell>& row, int from, int to) {
    for (int c = from; c < to; ++c) row[c] = ScreenCell{};
  };
  switch (final) {
    case 'H':
    case 'f':
      // Positions arrive counted from 1, row first: "5;10H" sets y_ to 4 and x_ to 9.
      y_ = std::min(arg(0, 1), rows_) - 1;
      x_ = std::min(arg(1, 1), columns_) - 1;
      break;
    case 'A':
      y_ = std::max(0, y_ - arg(0, 1));
      break;
    case 'B':
      y_ = std::min(rows_ - 1, y_ + arg(0, 1));
      break;
    case 'C':
      x_ = std::min(columns_ - 1, x_ + arg(0, 1));
      break;
    case 'D':
      // A waiting wrap counts as the last column: on 80 columns, x_ at 80 moves back one to 78.
      x_ = std::max(0, std::min(x_, columns_ - 1) - arg(0, 1));
      break;
    case 'G':
      x_ = std::min(arg(0, 1), columns_) - 1;
      break;
    case 'd':
      y_ = std::min(arg(0, 1), rows_) - 1;
      break;
    case 'J': {
      const int mode = n.empty() ? 0 : n[0];
      if (before_erase) before_erase();
      if (mode == 2 || mode == 3) {
        erase_all();
      } else if (mode == 0) {
        blank(screen_.rows[y_], std::min(x_, columns_), columns_);
        for (int r = y_ + 1; r < rows_; ++r) blank(screen_.rows[r], 0, columns_);
      }
      break;
    }
    case 'K': {
      const int mode = n.empty() ? 0 : n[0];
      // Mode 0 clears from the cursor to the end, mode 1 from the start through the cursor, other
      // modes the whole row.
      blank(screen_.rows[y_], mode == 0 ? std::min(x_, columns_) : 0,
            mode == 1 ? std::min(x_ + 1, columns_) : columns_);
      break;
    }
    case 'h':
    case 'l':
      // One grid serves both screens, so switching either way blanks it; only entering the
      // alternate screen homes the cursor.
      if (private_mode && !n.empty() && (n[0] == 1049 || n[0] == 47 || n[0] == 1047)) {
        erase_all();
        screen_.alternate_screen = final == 'h';
        if (final == 'h') x_ = y_ = 0;
      }
      if (private_mode && !n.empty() && n[0] == 25) screen_.cursor_visible = final == 'h';
      break;
    case 'm':
      if (!private_mode) apply_sgr(n, pen_);
      break;
    case 'n':
      if (!private_mode && !n.empty() && n[0] == 6)
        replies += "\x1b[" + std::to_string(y_ + 1) + ";" +
                   std::to_string(std::min(x_, columns_ - 1) + 1) + "R";
      if (!private_mode && !n.empty() && n[0] == 5) replies += "\x1b[0n";  // status: ready
      break;
    case 'c':  // primary device attributes (a VT220's); the secondary ones go unanswered
      if (params_.empty() || params_ == "0") replies += "\x1b[?62;22c";
      break;
    default:
      break;  // cursor shape and the rest change no cell
  }
  screen_.cursor_x = std::min(x_, columns_ - 1);
  screen_.cursor_y = y_;
}

// Inside a sequence every state returns from the switch; only Ground goes on to the text handling
// below it.
void TerminalModel::feed(unsigned char b) {
  switch (state_) {
    case State::Ground:
      break;
    case State::Escape:
      if (b == '[') {
        state_ = State::Csi;
        params_.clear();
      } else if (b == ']' || b == 'P' || b == '_' || b == '^') {
        // The contents of these strings are swallowed up to BEL or ESC and a backslash, so a
        // window title never lands in the cells.
        state_ = State::String;
      } else if (b == '(' || b == ')' || b == '#' || b == '%') {
        // One more byte belongs to the sequence: without this state the B of "ESC ( B" would be
        // printed.
        state_ = State::Charset;
      } else {
        if (b == 'c') {
          erase_all();
          x_ = y_ = 0;
        }
        state_ = State::Ground;
      }
      return;
    case State::Csi:
      if (b >= 0x40 && b <= 0x7e) {
        csi(static_cast<char>(b));
        state_ = State::Ground;
      } else if (b == 0x18 || b == 0x1a) {
        state_ = State::Ground;
      } else {
        params_ += static_cast<char>(b);
      }
      return;
    case State::String:
      if (b == 7) state_ = State::Ground;
      if (b == 0x1b) state_ = State::StringEscape;
      return;
    case State::StringEscape:
      state_ = b == '\\' ? State::Ground : State::String;
      return;
    case State::Charset:
      state_ = State::Ground;
      return;
  }
  // A character reaches put() only when complete, so it fills one cell: E2 82 AC starts with two
  // bytes to come and is put at the third.
  if (utf8_left_ > 0 && (b & 0xC0) == 0x80) {
    utf8_ += static_cast<char>(b);
    if (--utf8_left_ == 0) put(utf8_);
    return;
  }
  // A character broken off by some other byte is dropped, and that byte is handled afresh.
  utf8_left_ = 0;
  if (b == 0x1b) {
    state_ = State::Escape;
  } else if (b == '\r') {
    x_ = 0;
  } else if (b == '\n' || b == 0x0b || b == 0x0c) {
    line_feed();
  } else if (b == 8) {
    if (x_ > 0) x_ = std::min(x_, columns_) - 1;
  } else if (b == '\t') {
    // Goes to the next multiple of 8, so 3 and 7 become 8 and 8 becomes 16, but never past the
    // last column.
    x_ = std::min(columns_ - 1, (x_ / 8 + 1) * 8);
  } else if (b < 0x20 || b == 0x7f) {
    // other controls show nothing
  } else if (b < 0x80) {
    put(std::string(1, static_cast<char>(b)));
  } else if ((b & 0xE0) == 0xC0 || (b & 0xF0) == 0xE0 || (b & 0xF8) == 0xF0) {
    utf8_ = std::string(1, static_cast<char>(b));
    utf8_left_ = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : 3;
  } else {
    put("?");
  }
}

// Searches row by row, so a text that wraps onto the next row is not found.
bool TerminalModel::shows(const std::string& text) const {
  for (int r = 1; r <= rows_; ++r)
    if (screen_.row_text(r).find(text) != std::string::npos) return true;
  return false;
}

Screen parse_capture(const std::string& captured, int columns, int rows) {
  // Each line of the dump is one row; the colours run on from line to line.
  TerminalModel model(columns, rows);
  size_t start = 0;
  for (int row = 0; row < rows && start <= captured.size(); ++row) {
    size_t end = captured.find('\n', start);
    if (end == std::string::npos) end = captured.size();
    // The newline is never fed to the model; each line is placed by hand, so a full row's waiting
    // wrap cannot push the next one down.
    model.move_to(0, row);
    for (size_t i = start; i < end; ++i) {
      // A line holds at most a row: what goes beyond is not shown.
      model.feed(static_cast<unsigned char>(captured[i]));
    }
    start = end + 1;
  }
  Screen screen = model.screen();
  // csi() leaves the cursor wherever the last colour change stood, which says nothing about the
  // pane, so fixed values replace it.
  screen.cursor_x = 0;
  screen.cursor_y = 0;
  screen.cursor_visible = true;
  screen.alternate_screen = false;
  return screen;
}

}  // namespace e2e
