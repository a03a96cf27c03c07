// The colour text console: an 80x25 screen of (character, attribute) cells, a cursor
// with settable scan lines, a keyboard that delivers characters and extended keys
// (0, then the scan code), and a 256-entry palette of 6-bit red, green and blue.
//
// Every operation works on one model, `console`. What the user sees is produced by a
// presenter (host/): the real terminal, or a headless one that tests drive. The model
// hands its state to the presenter at the moments where the program waits: for a
// key, for a retrace, or before it ends.
#pragma once

#include <cstdint>

#include "common/text.h"

constexpr int screen_columns = 80;
constexpr int screen_rows = 25;

struct Cell {
  uint8_t ch;
  uint8_t attr;  // foreground bits 0-3, background bits 4-6, blink bit 7
};

struct PaletteEntry {
  uint8_t red, green, blue;  // 0..63 each
};

// 4000 bytes: 80 x 25 cells, row by row, character then attribute.
struct ScreenImage {
  uint8_t bytes[screen_columns * screen_rows * 2];
};

// One key as the keyboard delivers it: an ordinary character (scan_code unused), or an
// extended key (ch == 0) whose scan code `read_key` hands out on its second call.
struct KeyEvent {
  uint8_t ch;
  uint8_t scan_code;
};

struct Console;

// What a presenter does for the console. `self` is the presenter's own record.
struct Presenter {
  void* self;
  // Takes the display; may set the model's starting cells, cursor and attribute.
  void (*start)(void* self, Console& console);
  // Shows the model as it stands now.
  void (*present)(void* self, const Console& console);
  // True when a key is waiting; consumes nothing. May sleep briefly when none is.
  bool (*key_waiting)(void* self, const Console& console);
  // Takes the next key; called only after key_waiting reported one.
  KeyEvent (*take_key)(void* self);
  // Empties the keyboard buffer.
  void (*flush_keys)(void* self);
  // Returns as the next vertical retrace begins.
  void (*wait_retrace)(void* self, const Console& console);
  void (*beep)(void* self);
  // True once the user has asked to break the program (Ctrl-Break, Ctrl-C).
  bool (*break_requested)(void* self);
  // Hands the display back to the user's normal terminal (a child program runs,
  // or the program reports a failure) and takes it again afterwards.
  void (*suspend)(void* self, const Console& console);
  void (*resume)(void* self, Console& console);
  // Gives the display back for good; the program ends right after.
  void (*stop)(void* self, const Console& console);
  // Optional (may be null). Every character written, as it is written, with the colours
  // it is written in: a presenter that shows the first lines of a run as ordinary
  // terminal output follows them with this.
  void (*line_char)(void* self, const Console& console, uint8_t ch, uint8_t attr);
  // Optional (may be null). The program moved the cursor, cleared or replaced the
  // screen: from here on only a picture of the whole screen shows the model.
  void (*whole_screen)(void* self);
};

struct Console {
  Cell cells[screen_rows][screen_columns];
  uint8_t cursor_x;           // 1..80
  uint8_t cursor_y;           // 1..25
  uint8_t cursor_start_line;  // bit 0x20 hides the cursor
  uint8_t cursor_end_line;
  uint8_t attr;  // current colours
  PaletteEntry palette[256];
  bool has_pending_scan;  // an extended key's scan code waits for read_key
  uint8_t pending_scan;
  bool started;
  bool suspended;
  Presenter* presenter;
};

extern Console console;


// Start-up and shut-down of the console (not operations of the program's phases).
void start_console(Presenter* presenter);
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
inline void write_text(const char* text) {
  write_text(Text(text));
}
void write_line();
bool key_pressed();
uint8_t read_key();
void set_cursor_lines(uint8_t start_line, uint8_t end_line);
void put_screen_image(const ScreenImage& image);
PaletteEntry read_palette_entry(int index);
void write_palette_entry(int index, uint8_t red, uint8_t green, uint8_t blue);
void wait_vertical_retrace();
