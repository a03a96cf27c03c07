#include "screen/console.h"

#include <cstring>

#include "files/dos_files.h"

Console console;

namespace {

constexpr PaletteEntry rgb6(int r, int g, int b) {
  return PaletteEntry{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
}

// The palette a VGA adapter loads for the colour text modes: entries 0..63 hold the 64
// EGA colours (6-bit rgbRGB: the low bits give 2/3 intensity, the high bits 1/3), which
// the attribute controller reaches as 0, 1, 2, 3, 4, 5, 20, 7, 56..63. The text-mode
// set-up loads nothing into entries 64..255; they start black.
struct DefaultPalette {
  PaletteEntry entries[256];
  constexpr DefaultPalette() : entries{} {
    for (int i = 0; i < 64; ++i) {
      const int r = ((i >> 2) & 1) * 42 + ((i >> 5) & 1) * 21;
      const int g = ((i >> 1) & 1) * 42 + ((i >> 4) & 1) * 21;
      const int b = ((i >> 0) & 1) * 42 + ((i >> 3) & 1) * 21;
      entries[i] = rgb6(r, g, b);
    }
  }
};

constexpr DefaultPalette default_palette{};

bool break_requested() {
  return console.presenter != nullptr &&
         console.presenter->break_requested(console.presenter->self);
}

void put_raw_char(uint8_t ch);

// Ctrl-Break: empty the keyboard buffer, echo "^C" and a line break, end with 255.
[[noreturn]] void handle_break() {
  Presenter* p = console.presenter;
  p->flush_keys(p->self);
  console.has_pending_scan = false;
  put_raw_char('^');
  put_raw_char('C');
  put_raw_char(13);
  put_raw_char(10);
  halt_program(255);
}

void check_break() {
  if (console.started && break_requested()) handle_break();
}

void scroll_up() {
  std::memmove(&console.cells[0][0], &console.cells[1][0],
               sizeof(Cell) * screen_columns * (screen_rows - 1));
  for (int x = 0; x < screen_columns; ++x)
    console.cells[screen_rows - 1][x] = Cell{' ', console.attr};
}

void line_feed() {
  if (console.cursor_y < screen_rows) {
    ++console.cursor_y;
  } else {
    scroll_up();
  }
}

void notify_whole_screen() {
  Presenter* p = console.presenter;
  if (p != nullptr && p->whole_screen != nullptr) p->whole_screen(p->self);
}

void put_raw_char(uint8_t ch) {
  Presenter* p = console.presenter;
  if (p != nullptr && p->line_char != nullptr) p->line_char(p->self, console, ch, console.attr);
  switch (ch) {
    case 7:
      if (console.presenter != nullptr) console.presenter->beep(console.presenter->self);
      return;
    case 8:
      if (console.cursor_x > 1) --console.cursor_x;
      return;
    case 10:
      line_feed();
      return;
    case 13:
      console.cursor_x = 1;
      return;
    default:
      console.cells[console.cursor_y - 1][console.cursor_x - 1] = Cell{ch, console.attr};
      if (console.cursor_x < screen_columns) {
        ++console.cursor_x;
      } else {
        console.cursor_x = 1;
        line_feed();
      }
  }
}

}  // namespace


void start_console(Presenter* presenter) {
  console = Console{};
  for (auto& row : console.cells)
    for (auto& cell : row) cell = Cell{' ', 0x07};
  console.cursor_x = 1;
  console.cursor_y = 1;
  console.cursor_start_line = 6;
  console.cursor_end_line = 7;
  std::memcpy(console.palette, default_palette.entries, sizeof console.palette);
  console.presenter = presenter;
  if (presenter != nullptr && presenter->start != nullptr)
    presenter->start(presenter->self, console);
  console.attr = console.cells[console.cursor_y - 1][console.cursor_x - 1].attr & 0x7F;
  console.started = true;
}

void present_console() {
  if (!console.started || console.suspended || console.presenter == nullptr) return;
  console.presenter->present(console.presenter->self, console);
}

void suspend_console() {
  if (!console.started || console.suspended || console.presenter == nullptr) return;
  console.presenter->suspend(console.presenter->self, console);
  console.suspended = true;
}

void resume_console() {
  if (!console.started || !console.suspended || console.presenter == nullptr) return;
  console.suspended = false;
  console.presenter->resume(console.presenter->self, console);
}

void stop_console() {
  if (!console.started || console.presenter == nullptr) return;
  console.started = false;
  console.presenter->stop(console.presenter->self, console);
}

void clear_screen() {
  check_break();
  for (auto& row : console.cells)
    for (auto& cell : row) cell = Cell{' ', console.attr};
  console.cursor_x = 1;
  console.cursor_y = 1;
  notify_whole_screen();
}

void goto_xy(int column, int row) {
  if (column < 1 || column > screen_columns || row < 1 || row > screen_rows) return;
  notify_whole_screen();
  console.cursor_x = static_cast<uint8_t>(column);
  console.cursor_y = static_cast<uint8_t>(row);
}

uint8_t where_x() {
  return console.cursor_x;
}
uint8_t where_y() {
  return console.cursor_y;
}

void set_text_colour(uint8_t colour) {
  uint8_t attr = static_cast<uint8_t>((console.attr & 0x70) | (colour & 0x0F));
  if (colour >= 16) attr |= 0x80;
  console.attr = attr;
}

void set_text_background(uint8_t background) {
  console.attr = static_cast<uint8_t>((console.attr & 0x8F) | ((background & 0x07) << 4));
}

void write_char(uint8_t ch) {
  check_break();
  put_raw_char(ch);
}

void write_bytes(const unsigned char* bytes, int count) {
  for (int i = 0; i < count; ++i) write_char(bytes[i]);
}

void write_line() {
  write_char(13);
  write_char(10);
}

bool key_pressed() {
  if (console.has_pending_scan) return true;
  if (console.presenter == nullptr) return false;
  if (break_requested()) return true;
  present_console();
  return console.presenter->key_waiting(console.presenter->self, console);
}

uint8_t read_key() {
  check_break();
  if (console.has_pending_scan) {
    console.has_pending_scan = false;
    return console.pending_scan;
  }
  Presenter* p = console.presenter;
  present_console();
  while (!p->key_waiting(p->self, console)) check_break();
  check_break();
  const KeyEvent key = p->take_key(p->self);
  if (key.ch == 0) {
    console.has_pending_scan = true;
    console.pending_scan = key.scan_code;
  }
  return key.ch;
}

void set_cursor_lines(uint8_t start_line, uint8_t end_line) {
  console.cursor_start_line = start_line;
  console.cursor_end_line = end_line;
}

void put_screen_image(const ScreenImage& image) {
  for (int y = 0; y < screen_rows; ++y)
    for (int x = 0; x < screen_columns; ++x) {
      const int i = (y * screen_columns + x) * 2;
      console.cells[y][x] = Cell{image.bytes[i], image.bytes[i + 1]};
    }
  notify_whole_screen();
}

PaletteEntry read_palette_entry(int index) {
  return console.palette[index & 0xFF];
}

void write_palette_entry(int index, uint8_t red, uint8_t green, uint8_t blue) {
  console.palette[index & 0xFF] =
      PaletteEntry{static_cast<uint8_t>(red & 63), static_cast<uint8_t>(green & 63),
                   static_cast<uint8_t>(blue & 63)};
}

void wait_vertical_retrace() {
  if (console.presenter == nullptr || console.suspended) return;
  console.presenter->wait_retrace(console.presenter->self, console);
}
