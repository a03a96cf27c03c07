// The console device: where the console model is shown and where its keys come from.
// One implementation is chosen at link time: the terminal (host/terminal.cpp) for the
// program, the headless one (tests/support/headless.cpp) for tests.
//
// The model itself: an 80x25 screen of (character, attribute) cells (common/screen_image.h),
// a cursor with settable scan lines and a 256-entry palette of 6-bit red, green and
// blue. The console (screen/console.h) owns it; the device reads it at the moments the
// program waits.
#pragma once

#include <cstdint>

#include "common/screen_image.h"

// The display's retrace period: 70 Hz, as a VGA text mode. Fades step once per period,
// and work shows at most one frame per period.
constexpr int64_t retrace_period_ns = 1000000000LL / 70;

struct PaletteEntry {
  uint8_t red, green, blue;  // 0..63 each
};

// One key as the keyboard delivers it: an ordinary character (scan_code unused), or an
// extended key (ch == 0) whose scan code `read_key` hands out on its second call.
struct KeyEvent {
  uint8_t ch;
  uint8_t scan_code;
};

// The scan codes of the extended keys the keyboard delivers.
namespace scan_code {
constexpr uint8_t f1 = 59;  // F1..F10 are 59..68
constexpr uint8_t home = 71;
constexpr uint8_t up = 72;
constexpr uint8_t page_up = 73;
constexpr uint8_t left = 75;
constexpr uint8_t right = 77;
constexpr uint8_t end = 79;
constexpr uint8_t down = 80;
constexpr uint8_t page_down = 81;
constexpr uint8_t insert = 82;
constexpr uint8_t del = 83;
constexpr uint8_t f11 = 133;
constexpr uint8_t f12 = 134;
constexpr uint8_t back_tab = 15;  // Shift-Tab
}  // namespace scan_code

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
};

// Takes the display; may set the model's starting cells, cursor and attribute.
void device_start(Console& console);
// Shows the model as it stands now. False when the frame was held back (the display is
// still taking the one before): the model is then not yet shown.
bool device_present(const Console& console);
// True when a key is waiting; consumes nothing. When none is, sleeps until something
// happens that the program or the display must answer (a key, a resize, a signal, the
// device's own blinking) and returns false when that was not a key.
bool device_key_waiting(const Console& console);
// Takes the next key; called only after device_key_waiting reported one.
KeyEvent device_take_key();
// Empties the keyboard buffer.
void device_flush_keys();
// Returns as the next vertical retrace begins.
void device_wait_retrace(const Console& console);
void device_beep();
// True once the user has asked to break the program (Ctrl-Break, Ctrl-C).
bool device_break_requested();
// Hands the display back to the user's normal terminal (a child program runs) and
// takes it again afterwards.
void device_suspend(const Console& console);
void device_resume(Console& console);
// Gives the display back for good; the program ends right after.
void device_stop(const Console& console);
// Every character written, as it is written, with the colours it is written in: a
// device that shows the first lines of a run as ordinary terminal output follows them.
void device_line_char(const Console& console, uint8_t ch, uint8_t attr);
// The program moved the cursor, cleared or replaced the screen: from here on only a
// picture of the whole screen shows the model.
void device_whole_screen();
// The monotonic clock, in nanoseconds. Read once for every block of work, so it must be
// cheap (no system call where the host can avoid one).
int64_t device_clock();
// Takes in what the keyboard sent meanwhile, without waiting: keys stay queued for the
// next read, a break becomes visible to device_break_requested.
void device_take_input();
// True when the device's own look of an unchanged model is due to change (a device that
// blinks characters by itself): a frame during work then shows it.
bool device_look_due(const Console& console);
