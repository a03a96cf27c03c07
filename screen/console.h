// The colour text console: an 80x25 screen of (character, attribute) cells, a cursor
// with settable scan lines, a keyboard that delivers characters and extended keys
// (0, then the scan code), and a 256-entry palette of 6-bit red, green and blue.
//
// Every operation works on one model, `console`. What the user sees is produced by the
// console device (host/console_device.h): the real terminal, or a headless one that
// tests drive. The model hands its state to the device at the moments where the program
// waits: for a key, for a retrace, or before it ends.
#pragma once

#include <cstdint>

#include "common/text.h"
#include "host/console_device.h"

extern Console console;

// Start-up and shut-down of the console (not operations of the program's phases).
// start_console registers the console's end hook: every end of the program gives the
// display back.
void start_console();
void present_console();
void suspend_console();
void resume_console();
void stop_console();

void clear_screen();
void goto_xy(int column, int row);
uint8_t where_x();
uint8_t where_y();
void set_text_colour(uint8_t colour);
void set_text_background(uint8_t background);
void write_char(uint8_t ch);
void write_bytes(const unsigned char* bytes, int count);
template <int N>
inline void write_text(const ShortText<N>& text) {
  write_bytes(text.chars, text.length);
}
void write_text(const char* text);
void write_line();
// The cells of rows top+1..bottom, columns left..right, move up one row (as the
// BIOS scrolls a window); row `bottom` keeps its cells, for the caller to write over
// after a goto_xy, which tells the device that only the whole screen shows the model.
void move_rows_up(int left, int top, int right, int bottom);
bool key_pressed();
uint8_t read_key();
void set_cursor_lines(uint8_t start_line, uint8_t end_line);
void put_screen_image(const ScreenImage& image);
PaletteEntry read_palette_entry(int index);
void write_palette_entry(int index, uint8_t red, uint8_t green, uint8_t blue);
void wait_vertical_retrace();

// For loops that work without waiting (copying, converting): call once per block or
// entry. Costs a clock read; once a retrace period (1/70 s) has passed since the screen
// was last brought up to date, the keyboard is looked at (a break ends the program as
// at a read) and what changed in the meantime is shown. Waits show the screen at once.
void keep_screen_current();
