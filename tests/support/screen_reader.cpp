#include "tests/support/screen_reader.h"

#include <cctype>

namespace e2e {

namespace {

// xterm's 256-colour table, as tmux resolves indexed colours in capture output.
int indexed_colour(int n) {
  static const int base[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                               0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                               0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  if (n < 16) return base[n];
  if (n < 232) {
    n -= 16;
    const int steps[6] = {0, 95, 135, 175, 215, 255};
    return steps[n / 36] << 16 | steps[n / 6 % 6] << 8 | steps[n % 6];
  }
  const int g = 8 + (n - 232) * 10;
  return g << 16 | g << 8 | g;
}

// Sets a pen colour from an indexed colour, keeping the index.
void set_indexed(int n, int& colour, int& index) {
  colour = indexed_colour(n);
  index = n;
}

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
      pen.fg_basic = true;
    } else if (p >= 90 && p <= 97) {
      set_indexed(p - 90 + 8, pen.fg, pen.fg_index);
      pen.fg_basic = false;
    } else if (p >= 40 && p <= 47) {
      set_indexed(p - 40, pen.bg, pen.bg_index);
    } else if (p >= 100 && p <= 107) {
      set_indexed(p - 100 + 8, pen.bg, pen.bg_index);
    } else if (p == 39) {
      pen.fg = pen.fg_index = -1;
      pen.fg_basic = false;
    } else if (p == 49) {
      pen.bg = pen.bg_index = -1;
    } else if ((p == 38 || p == 48) && i + 1 < params.size()) {
      int& colour = p == 38 ? pen.fg : pen.bg;
      int& index = p == 38 ? pen.fg_index : pen.bg_index;
      if (p == 38) pen.fg_basic = false;
      if (params[i + 1] == 2 && i + 4 < params.size()) {
        colour = params[i + 2] << 16 | params[i + 3] << 8 | params[i + 4];
        index = -1;
        i += 4;
      } else if (params[i + 1] == 5 && i + 2 < params.size()) {
        set_indexed(params[i + 2], colour, index);
        i += 2;
      } else {
        colour = index = -1;
        i += 1;
      }
    }
  }
}

}  // namespace

std::string Screen::text(int column, int row, int count) const {
  std::string out;
  for (int i = 0; i < count && column + i <= static_cast<int>(rows[row - 1].size()); ++i)
    out += at(column + i, row).ch;
  return out;
}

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

int Screen::row_starting_with(const std::string& start) const {
  for (size_t r = 0; r < rows.size(); ++r)
    if (row_text(static_cast<int>(r + 1)).rfind(start, 0) == 0) return static_cast<int>(r + 1);
  return 0;
}

bool Screen::plain_row(int row) const {
  for (const ScreenCell& cell : rows[row - 1])
    if (cell.fg != -1 || cell.bg != -1 || cell.blink) return false;
  return true;
}

Screen parse_capture(const std::string& captured, int columns, int rows) {
  Screen screen;
  screen.rows.assign(rows, std::vector<ScreenCell>(columns));
  ScreenCell pen;
  int row = 0;
  int col = 0;
  size_t i = 0;
  while (i < captured.size() && row < rows) {
    const unsigned char c = static_cast<unsigned char>(captured[i]);
    if (c == 0x1B && i + 1 < captured.size() && captured[i + 1] == '[') {
      size_t j = i + 2;
      std::vector<int> params;
      int value = 0;
      bool have = false;
      while (j < captured.size() && (std::isdigit(static_cast<unsigned char>(captured[j])) ||
                                     captured[j] == ';' || captured[j] == ':')) {
        if (captured[j] == ';' || captured[j] == ':') {
          params.push_back(have ? value : 0);
          value = 0;
          have = false;
        } else {
          value = value * 10 + (captured[j] - '0');
          have = true;
        }
        ++j;
      }
      if (have) params.push_back(value);
      if (j < captured.size() && captured[j] == 'm') apply_sgr(params, pen);
      i = j + 1;
      continue;
    }
    if (c == '\n') {
      ++row;
      col = 0;
      ++i;
      continue;
    }
    size_t len = 1;
    if (c >= 0xF0)
      len = 4;
    else if (c >= 0xE0)
      len = 3;
    else if (c >= 0xC0)
      len = 2;
    if (col < columns) {
      ScreenCell cell = pen;
      cell.ch = captured.substr(i, len);
      screen.rows[row][col] = cell;
    }
    ++col;
    i += len;
  }
  return screen;
}

}  // namespace e2e
