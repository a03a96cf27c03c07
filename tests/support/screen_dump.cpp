// screen_dump: reads a `tmux capture-pane -p -e -N` dump on standard input and writes the
// PC text screen it shows to standard output: 80x25 cells of code page 437 character and
// attribute (the .BIN form a renderer draws; backgrounds may be bright).
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "common/cp437.h"
#include "tests/support/screen_reader.h"

namespace {

constexpr int vga[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF}};
constexpr int ansi_to_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // SGR colour n is PC colour ansi_to_pc[n]

int nearest_colour(int rgb) {
  int best = 0;
  long best_distance = -1;
  for (int i = 0; i < 16; ++i) {
    long d = 0;
    for (int k = 0; k < 3; ++k) {
      const long c = (rgb >> (16 - 8 * k)) & 0xFF;
      d += (c - vga[i][k]) * (c - vga[i][k]);
    }
    if (best_distance < 0 || d < best_distance) best = i, best_distance = d;
  }
  return best;
}

// A cell's colour as a PC colour; -1 for the terminal's default.
int pc_colour(int colour, int index) {
  if (index >= 0 && index < 16) return ansi_to_pc[index & 7] + (index >= 8 ? 8 : 0);
  return colour >= 0 ? nearest_colour(colour) : -1;
}

uint8_t cp437_code(const std::string& utf8) {
  uint32_t cp = static_cast<unsigned char>(utf8[0]);
  const size_t n = utf8.size();
  if (n > 1) {
    cp &= n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07;
    for (size_t i = 1; i < n; ++i) cp = cp << 6 | (static_cast<unsigned char>(utf8[i]) & 0x3F);
  }
  for (int code = 1; code < 256; ++code)
    if (cp437_glyphs[code] == cp) return static_cast<uint8_t>(code);
  return '?';
}

}  // namespace

int main() {
  const std::string dump{std::istreambuf_iterator<char>(std::cin), {}};
  const e2e::Screen screen = e2e::parse_capture(dump, 80, 25);
  std::string out;
  for (const auto& row : screen.rows)
    for (const e2e::ScreenCell& cell : row) {
      int fg = pc_colour(cell.fg, cell.fg_index);
      int bg = pc_colour(cell.bg, cell.bg_index);
      if (cell.bold && cell.fg_basic && fg >= 0 && fg < 8) fg += 8;
      if (fg < 0) fg = 7;
      if (bg < 0) bg = 0;
      if (cell.reverse) std::swap(fg, bg);
      out += static_cast<char>(cell.ch == " " ? ' ' : cp437_code(cell.ch));
      out += static_cast<char>(bg << 4 | fg);
    }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
