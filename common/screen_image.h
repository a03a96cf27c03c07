// The text screen as data: its size, one cell (a character and its colours) and a whole
// screen's picture as packages store it. The console model (host/console_device.h) is
// made of these cells; the package descriptor carries a picture, so the builder and the
// package reader take them from here without the console.
#pragma once

#include <cstdint>

constexpr int screen_columns = 80;
constexpr int screen_rows = 25;

struct Cell {
  uint8_t ch;
  uint8_t attr;  // foreground bits 0-3, background bits 4-6, blink bit 7
};

// 4000 bytes: 80 x 25 cells, row by row, character then attribute.
struct ScreenImage {
  uint8_t bytes[screen_columns * screen_rows * 2];
};
