// The console device on the Windows console: the model drawn with WriteConsoleOutputW
// into a screen buffer of its own (80x25, the user's buffer kept as it was and shown
// again at the end), keys read as input records and turned into the PC keyboard's
// characters and scan codes, the fades run on the console's 16-colour table.
#include "host/console_device.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "common/clock.h"
#include "common/cp437.h"
#include "common/end.h"
#include "common/write_all.h"
#include "host/terminal.h"
#include "host/windows/keys.h"

namespace {

HANDLE input = INVALID_HANDLE_VALUE;
HANDLE user_buffer = INVALID_HANDLE_VALUE;  // the buffer the user had
HANDLE own_buffer = INVALID_HANDLE_VALUE;   // ours, 80x25
DWORD user_input_mode = 0;
bool full_screen = false;  // the model is shown whole in our buffer
bool shown = false;        // our buffer is the active one
volatile LONG break_seen = 0;
COLORREF applied[16];
bool applied_valid = false;
int64_t blink_toggled_at = 0;
bool blink_off = false;
constexpr int64_t blink_half_period_ns = 267000000;  // as the VGA: 1.87 Hz

constexpr int queue_capacity = 64;
KeyEvent queue[queue_capacity];
int queue_first = 0, queue_count = 0;

// Attribute colours 0..15 -> palette entries, as the VGA attribute controller maps them.
constexpr uint8_t palette_index[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};

// Console attribute colours are BGR-ordered in the same bits as the PC's: blue 1,
// green 2, red 4, intensity 8, the background in the next four bits.
WORD console_attribute(uint8_t attr) {
  return static_cast<WORD>(attr & 0x7F);
}

void push_key(KeyEvent k) {
  if (queue_count == queue_capacity) return;
  queue[(queue_first + queue_count++) % queue_capacity] = k;
}

BOOL WINAPI on_control(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    InterlockedExchange(&break_seen, 1);
    return TRUE;
  }
  return FALSE;
}

void take_records(DWORD wait_ms) {
  if (WaitForSingleObject(input, wait_ms) != WAIT_OBJECT_0) return;
  INPUT_RECORD records[32];
  DWORD n = 0;
  DWORD pending = 0;
  while (GetNumberOfConsoleInputEvents(input, &pending) && pending > 0 &&
         ReadConsoleInputW(input, records, 32, &n) && n > 0) {
    for (DWORD i = 0; i < n; ++i) {
      if (records[i].EventType != KEY_EVENT) continue;
      const KEY_EVENT_RECORD& k = records[i].Event.KeyEvent;
      if (!k.bKeyDown) continue;
      const ConsoleKey key{k.wVirtualKeyCode, k.uChar.UnicodeChar, k.dwControlKeyState};
      KeyEvent event;
      if (!key_from_console(key, event)) continue;
      if (event.ch == 3) {
        InterlockedExchange(&break_seen, 1);
        continue;
      }
      for (WORD r = 0; r < (k.wRepeatCount == 0 ? 1 : k.wRepeatCount); ++r) push_key(event);
    }
    if (pending <= n) break;
  }
}

void show_own_buffer() {
  if (shown || own_buffer == INVALID_HANDLE_VALUE) return;
  SetConsoleActiveScreenBuffer(own_buffer);
  shown = true;
}

void show_user_buffer() {
  if (!shown) return;
  SetConsoleActiveScreenBuffer(user_buffer);
  shown = false;
}

void restore_on_end(EndCause) {
  show_user_buffer();
  if (input != INVALID_HANDLE_VALUE) SetConsoleMode(input, user_input_mode);
}

// A 6-bit DAC component as the nearest 8-bit one.
BYTE to_8_bits(uint8_t component) {
  return static_cast<BYTE>((component * 255 + 31) / 63);
}

void apply_palette(const Console& console) {
  COLORREF table[16];
  for (int i = 0; i < 16; ++i) {
    const PaletteEntry e = console.palette[palette_index[i]];
    table[i] = RGB(to_8_bits(e.red), to_8_bits(e.green), to_8_bits(e.blue));
  }
  if (applied_valid && std::memcmp(table, applied, sizeof table) == 0) return;
  CONSOLE_SCREEN_BUFFER_INFOEX info{};
  info.cbSize = sizeof info;
  if (!GetConsoleScreenBufferInfoEx(own_buffer, &info)) return;
  std::memcpy(info.ColorTable, table, sizeof table);
  // Windows's console takes the window's right and bottom edges as exclusive here (and
  // shrinks the window by one given the inclusive ones it reports); Wine's takes them
  // as reported and refuses the larger window. The form that worked is kept.
  static bool edges_inclusive = false;
  bool set = false;
  if (!edges_inclusive) {
    const SMALL_RECT reported = info.srWindow;
    ++info.srWindow.Right;
    ++info.srWindow.Bottom;
    set = SetConsoleScreenBufferInfoEx(own_buffer, &info) != 0;
    info.srWindow = reported;
  }
  if (!set) {
    set = SetConsoleScreenBufferInfoEx(own_buffer, &info) != 0;
    if (!set) return;
    edges_inclusive = true;
  }
  std::memcpy(applied, table, sizeof table);
  applied_valid = true;
}

}  // namespace

void open_terminal(const char* (*advice)()) {
  input = GetStdHandle(STD_INPUT_HANDLE);
  user_buffer = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode) ||
      !GetConsoleMode(user_buffer, &mode)) {
    wchar_t path[MAX_PATH];
    char name[MAX_PATH * 3];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const wchar_t* base = path;
    for (DWORD i = 0; i < n; ++i)
      if (path[i] == L'\\' || path[i] == L'/') base = path + i + 1;
    if (WideCharToMultiByte(CP_UTF8, 0, base, -1, name, sizeof name, nullptr, nullptr) <= 0)
      name[0] = '\0';
    (void)write_all(2, name, std::strlen(name));
    const char* text = ": needs an interactive terminal\n";
    (void)write_all(2, text, std::strlen(text));
    if (advice != nullptr) {
      const char* words = advice();
      (void)write_all(2, words, std::strlen(words));
      (void)write_all(2, "\n", 1);
    }
    std::exit(1);
  }
  // The user's buffer itself, to show again at the end: Wine's standard output handle
  // stands for whichever buffer is active, so that making it active changes nothing.
  const HANDLE buffer =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (buffer != INVALID_HANDLE_VALUE) user_buffer = buffer;
}

void device_start(Console&) {
  GetConsoleMode(input, &user_input_mode);
  SetConsoleMode(input, ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS);
  SetConsoleCtrlHandler(on_control, TRUE);
  own_buffer = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                         CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (own_buffer != INVALID_HANDLE_VALUE) {
    const COORD size{screen_columns, screen_rows};
    SetConsoleScreenBufferSize(own_buffer, size);
    const SMALL_RECT window{0, 0, screen_columns - 1, screen_rows - 1};
    SetConsoleWindowInfo(own_buffer, TRUE, &window);
  }
  add_end_hook(restore_on_end);
}

bool device_present(const Console& console) {
  if (!full_screen || own_buffer == INVALID_HANDLE_VALUE) return true;
  static CHAR_INFO cells[screen_rows * screen_columns];
  for (int y = 0; y < screen_rows; ++y)
    for (int x = 0; x < screen_columns; ++x) {
      const Cell& c = console.cells[y][x];
      CHAR_INFO& out = cells[y * screen_columns + x];
      const bool hidden = (c.attr & 0x80) != 0 && blink_off;
      out.Char.UnicodeChar = static_cast<WCHAR>(hidden ? L' ' : cp437_glyphs[c.ch]);
      out.Attributes = console_attribute(c.attr);
    }
  apply_palette(console);
  const COORD size{screen_columns, screen_rows};
  const COORD origin{0, 0};
  SMALL_RECT area{0, 0, screen_columns - 1, screen_rows - 1};
  WriteConsoleOutputW(own_buffer, cells, size, origin, &area);
  CONSOLE_CURSOR_INFO cursor{};
  const int lines = console.cursor_end_line - console.cursor_start_line + 1;
  cursor.bVisible = (console.cursor_start_line & 0x20) == 0 ? TRUE : FALSE;
  cursor.dwSize = static_cast<DWORD>(lines <= 0 ? 100 : lines >= 16 ? 100 : lines * 100 / 16);
  if (cursor.dwSize == 0) cursor.dwSize = 1;
  SetConsoleCursorInfo(own_buffer, &cursor);
  const COORD at{static_cast<SHORT>(console.cursor_x - 1),
                 static_cast<SHORT>(console.cursor_y - 1)};
  SetConsoleCursorPosition(own_buffer, at);
  show_own_buffer();
  return true;
}

bool device_key_waiting(const Console& console) {
  if (queue_count > 0) return true;
  const int64_t now = device_clock();
  int64_t wait = blink_toggled_at + blink_half_period_ns - now;
  if (wait < 0) wait = 0;
  take_records(static_cast<DWORD>(wait / 1000000 + 1));
  (void)console;
  return queue_count > 0;
}

KeyEvent device_take_key() {
  const KeyEvent k = queue[queue_first];
  queue_first = (queue_first + 1) % queue_capacity;
  --queue_count;
  return k;
}

void device_flush_keys() {
  FlushConsoleInputBuffer(input);
  queue_count = 0;
}

// The model is shown as the retrace begins, as the VGA shows its memory and palette:
// every step of a fade reaches the console's table.
void device_wait_retrace(const Console& console) {
  device_present(console);
  const int64_t now = device_clock();
  const int64_t next = (now / retrace_period_ns + 1) * retrace_period_ns;
  Sleep(static_cast<DWORD>((next - now) / 1000000));
}

void device_beep() {}

bool device_break_requested() {
  return InterlockedCompareExchange(&break_seen, 0, 0) != 0;
}

void device_suspend(const Console&) {
  show_user_buffer();
  SetConsoleMode(input, user_input_mode);
}

void device_resume(Console& console) {
  SetConsoleMode(input, ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS);
  applied_valid = false;
  device_present(console);
}

void device_stop(const Console&) {
  show_user_buffer();
  SetConsoleMode(input, user_input_mode);
  if (own_buffer != INVALID_HANDLE_VALUE) CloseHandle(own_buffer);
  own_buffer = INVALID_HANDLE_VALUE;
}

void device_line_char(const Console& console, uint8_t ch, uint8_t attr) {
  if (full_screen) return;
  (void)console;
  const HANDLE out = user_buffer;
  if (ch == '\r' || ch == '\n') {
    DWORD n;
    WriteConsoleW(out, ch == '\n' ? L"\n" : L"\r", 1, &n, nullptr);
    return;
  }
  CONSOLE_SCREEN_BUFFER_INFO info;
  GetConsoleScreenBufferInfo(out, &info);
  SetConsoleTextAttribute(out, console_attribute(attr));
  const WCHAR c = static_cast<WCHAR>(cp437_glyphs[ch]);
  DWORD n;
  WriteConsoleW(out, &c, 1, &n, nullptr);
  SetConsoleTextAttribute(out, info.wAttributes);
}

void device_whole_screen() {
  full_screen = true;
}

int64_t device_clock() {
  return monotonic_ns();
}

void device_take_input() {
  take_records(0);
}

bool device_look_due(const Console&) {
  const int64_t now = device_clock();
  if (now - blink_toggled_at < blink_half_period_ns) return false;
  blink_toggled_at = now;
  blink_off = !blink_off;
  return true;
}
