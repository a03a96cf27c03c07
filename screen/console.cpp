#include "screen/console.h"

#include <cstring>

#include "common/end.h"

Console console;

namespace {

// The model changed since the device last showed it; when the next frame of work is due.
bool model_changed = true;
int64_t next_frame_at = 0;

void touch() {
  model_changed = true;
}

// The device is brought up to date at a retrace wait.
void presented() {
  model_changed = false;
  next_frame_at = device_clock() + retrace_period_ns;
}

// The palette a VGA adapter loads for the colour text modes: entries 0..63 hold the 64
// EGA colours (6-bit rgbRGB: the low bits give 2/3 intensity, the high bits 1/3), which
// the attribute controller reaches as 0, 1, 2, 3, 4, 5, 20, 7, 56..63. The text-mode
// set-up loads nothing into entries 64..255; they start black. Computed, not stored: the
// table would be 768 bytes of the program.
void load_default_palette(PaletteEntry (&entries)[256]) {
  std::memset(entries, 0, sizeof entries);
  for (int i = 0; i < 64; ++i) {
    const int r = ((i >> 2) & 1) * 42 + ((i >> 5) & 1) * 21;
    const int g = ((i >> 1) & 1) * 42 + ((i >> 4) & 1) * 21;
    const int b = ((i >> 0) & 1) * 42 + ((i >> 3) & 1) * 21;
    entries[i] =
        PaletteEntry{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
  }
}

bool break_requested() {
  return device_break_requested();
}

void put_raw_char(uint8_t ch);

// Ctrl-Break: empty the keyboard buffer, echo "^C" and a line break, end with 255.
[[noreturn]] void handle_break() {
  device_flush_keys();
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
  device_whole_screen();
}

void put_raw_char(uint8_t ch) {
  device_line_char(console, ch, console.attr);
  if (ch != 7) touch();
  switch (ch) {
    case 7:
      device_beep();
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

// At every end of the program, orderly or not, the display goes back to the user. In
// a fatal signal's handler the device gives itself back, with what is safe there.
void console_end_hook(EndCause cause) {
  if (cause == EndCause::Orderly) stop_console();
}

// A child program runs on the user's terminal meanwhile.
void console_handover(bool away) {
  if (away) {
    suspend_console();
  } else {
    resume_console();
  }
}

}  // namespace

void start_console() {
  console = Console{};
  for (auto& row : console.cells)
    for (auto& cell : row) cell = Cell{' ', 0x07};
  console.cursor_x = 1;
  console.cursor_y = 1;
  console.cursor_start_line = 6;
  console.cursor_end_line = 7;
  load_default_palette(console.palette);
  device_start(console);
  console.attr = console.cells[console.cursor_y - 1][console.cursor_x - 1].attr & 0x7F;
  console.started = true;
  model_changed = true;
  next_frame_at = device_clock();
  add_end_hook(console_end_hook);
  set_handover_hook(console_handover);
}

void present_console() {
  if (!console.started || console.suspended) return;
  presented();
  // A frame held back leaves the change to show at the next period.
  model_changed = !device_present(console);
}

void keep_screen_current() {
  if (!console.started || console.suspended) return;
  if (device_clock() < next_frame_at) return;
  device_take_input();
  check_break();
  if (model_changed || device_look_due(console)) {
    present_console();
  } else {
    next_frame_at = device_clock() + retrace_period_ns;
  }
}

void suspend_console() {
  if (!console.started || console.suspended) return;
  device_suspend(console);
  console.suspended = true;
}

void resume_console() {
  if (!console.started || !console.suspended) return;
  console.suspended = false;
  device_resume(console);
}

void stop_console() {
  if (!console.started) return;
  console.started = false;
  device_stop(console);
}

void clear_screen() {
  check_break();
  for (auto& row : console.cells)
    for (auto& cell : row) cell = Cell{' ', console.attr};
  console.cursor_x = 1;
  console.cursor_y = 1;
  touch();
  notify_whole_screen();
}

void goto_xy(int column, int row) {
  if (column < 1 || column > screen_columns || row < 1 || row > screen_rows) return;
  touch();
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

void write_text(const char* text) {
  while (*text != '\0') write_char(static_cast<uint8_t>(*text++));
}

void write_line() {
  write_char(13);
  write_char(10);
}

void move_rows_up(int left, int top, int right, int bottom) {
  for (int y = top; y < bottom; ++y)
    std::memmove(&console.cells[y - 1][left - 1], &console.cells[y][left - 1],
                 sizeof(Cell) * static_cast<size_t>(right - left + 1));
  touch();
}

bool key_pressed() {
  if (console.has_pending_scan) return true;
  if (break_requested()) return true;
  present_console();
  note_user_wait();
  return device_key_waiting(console);
}

uint8_t read_key() {
  check_break();
  if (console.has_pending_scan) {
    console.has_pending_scan = false;
    return console.pending_scan;
  }
  present_console();
  note_user_wait();
  while (!device_key_waiting(console)) check_break();
  check_break();
  const KeyEvent key = device_take_key();
  if (key.ch == 0) {
    console.has_pending_scan = true;
    console.pending_scan = key.scan_code;
  }
  return key.ch;
}

void set_cursor_lines(uint8_t start_line, uint8_t end_line) {
  console.cursor_start_line = start_line;
  console.cursor_end_line = end_line;
  touch();
}

void put_screen_image(const ScreenImage& image) {
  for (int y = 0; y < screen_rows; ++y)
    for (int x = 0; x < screen_columns; ++x) {
      const int i = (y * screen_columns + x) * 2;
      console.cells[y][x] = Cell{image.bytes[i], image.bytes[i + 1]};
    }
  touch();
  notify_whole_screen();
}

PaletteEntry read_palette_entry(int index) {
  return console.palette[index & 0xFF];
}

void write_palette_entry(int index, uint8_t red, uint8_t green, uint8_t blue) {
  console.palette[index & 0xFF] =
      PaletteEntry{static_cast<uint8_t>(red & 63), static_cast<uint8_t>(green & 63),
                   static_cast<uint8_t>(blue & 63)};
  touch();
}

void wait_vertical_retrace() {
  if (console.suspended) return;
  presented();
  note_user_wait();  // a retrace may wait for a larger terminal
  device_wait_retrace(console);
}
