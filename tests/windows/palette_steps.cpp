// The fades on the Windows console: the console device (host/windows/console_device.cpp)
// with the real console model and fades, cross-built with MinGW-w64 and run under Wine in
// a terminal. At every retrace wait of fade_out and fade_in the 16-colour table the
// device last gave the console (its SetConsoleScreenBufferInfoEx calls are recorded, and
// each must succeed) must be the palette after that many steps, each 6-bit component
// scaled to 8 bits; where the console keeps the table (Wine's reads back none), the
// active buffer's table read back must be the same. The user's buffer is never given a
// table, and after stop_console it is the active one again with the console's modes as
// they were.
//
// Usage: palette_steps REPORT_FILE. Every fault found is a line of the report; the exit
// status is 0 when there is none, 1 otherwise, 2 without a console.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/console_device.h"
#include "host/terminal.h"
#include "screen/console.h"
#include "screen/fades.h"

namespace {

FILE* report = nullptr;
int faults = 0;

void fault(const char* format, ...) {
  ++faults;
  if (faults > 40) return;  // the first ones tell the story
  va_list args;
  va_start(args, format);
  std::vfprintf(report, format, args);
  va_end(args);
  std::fputc('\n', report);
}

// The attribute colours 0..15 as the VGA's attribute controller maps them to palette entries.
constexpr int palette_index[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};

unsigned to_8_bits(int component) {
  return static_cast<unsigned>((component * 255 + 31) / 63);
}

COLORREF colour(const PaletteEntry& e) {
  return RGB(to_8_bits(e.red), to_8_bits(e.green), to_8_bits(e.blue));
}

// The table of the screen buffer the console shows now.
bool active_table(CONSOLE_SCREEN_BUFFER_INFOEX& info) {
  const HANDLE active =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (active == INVALID_HANDLE_VALUE) return false;
  info = CONSOLE_SCREEN_BUFFER_INFOEX{};
  info.cbSize = sizeof info;
  const bool ok = GetConsoleScreenBufferInfoEx(active, &info) != 0;
  CloseHandle(active);
  return ok;
}

// The first characters of the active buffer's top row.
bool active_top_row_starts(const wchar_t* text) {
  const HANDLE active =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (active == INVALID_HANDLE_VALUE) return false;
  wchar_t got[32] = {};
  const DWORD wanted = static_cast<DWORD>(std::wcslen(text));
  DWORD n = 0;
  const bool ok = ReadConsoleOutputCharacterW(active, got, wanted, COORD{0, 0}, &n) != 0;
  CloseHandle(active);
  return ok && n == wanted && std::wmemcmp(got, text, wanted) == 0;
}

HANDLE user_buffer = INVALID_HANDLE_VALUE;
CONSOLE_SCREEN_BUFFER_INFOEX user_before;
bool console_keeps_table = false;

// The last table the device gave the console.
bool table_given = false;
COLORREF given[16];
int refused_calls = 0;

void check_user_table(const char* when) {
  CONSOLE_SCREEN_BUFFER_INFOEX now{};
  now.cbSize = sizeof now;
  if (!GetConsoleScreenBufferInfoEx(user_buffer, &now)) {
    fault("the user's buffer cannot be read");
    return;
  }
  for (int i = 0; i < 16; ++i)
    if (now.ColorTable[i] != user_before.ColorTable[i]) {
      fault("%s: the user's table entry %d is %06lx, was %06lx", when, i,
            static_cast<unsigned long>(now.ColorTable[i]),
            static_cast<unsigned long>(user_before.ColorTable[i]));
    }
}

// What the palette must be after `step` steps of the fade running now.
enum class Phase { None, Out, In };
Phase phase = Phase::None;
int step = 0;
PaletteEntry start[256];  // the palette before the fades

uint8_t lowered(uint8_t c, int steps) {
  return static_cast<uint8_t>(c > steps ? c - steps : 0);
}
uint8_t raised(uint8_t target, int steps) {
  return static_cast<uint8_t>(target < steps ? target : steps);
}

PaletteEntry expected_entry(int index, Phase in, int steps) {
  const PaletteEntry s = start[index];
  if (in == Phase::None || index == 0) return s;  // the fades leave entry 0 alone
  if (in == Phase::Out)
    return PaletteEntry{lowered(s.red, steps), lowered(s.green, steps), lowered(s.blue, steps)};
  return PaletteEntry{raised(s.red, steps), raised(s.green, steps), raised(s.blue, steps)};
}

void compare(const char* what, const COLORREF (&table)[16], Phase in, int steps) {
  for (int i = 0; i < 16; ++i) {
    const COLORREF wanted = colour(expected_entry(palette_index[i], in, steps));
    if (table[i] != wanted)
      fault("phase %d step %d: %s entry %d is %06lx, not %06lx", static_cast<int>(in), steps, what,
            i, static_cast<unsigned long>(table[i]), static_cast<unsigned long>(wanted));
  }
}

void check_shown(Phase in, int steps) {
  if (!table_given) {
    fault("phase %d step %d: no table was given to the console", static_cast<int>(in), steps);
  } else {
    compare("the table given", given, in, steps);
  }
  if (console_keeps_table) {
    CONSOLE_SCREEN_BUFFER_INFOEX info;
    if (!active_table(info)) {
      fault("phase %d step %d: the active buffer cannot be read", static_cast<int>(in), steps);
    } else {
      compare("the active buffer's table", info.ColorTable, in, steps);
    }
  }
  check_user_table("during the fade");
}

}  // namespace

// Every retrace wait of the fades, after the device's own: the table shown must be the
// palette after the steps taken so far.
extern "C++" void __real__Z19device_wait_retraceRK7Console(const Console& c) __asm__(
    "__real__Z19device_wait_retraceRK7Console");
extern "C++" void __wrap__Z19device_wait_retraceRK7Console(const Console& c) __asm__(
    "__wrap__Z19device_wait_retraceRK7Console");
void __wrap__Z19device_wait_retraceRK7Console(const Console& c) {
  __real__Z19device_wait_retraceRK7Console(c);
  if (phase == Phase::None) return;
  check_shown(phase, step);
  ++step;
}

// The device's table calls, recorded on their way to the console.
extern "C" BOOL WINAPI record_table(HANDLE buffer, PCONSOLE_SCREEN_BUFFER_INFOEX info) {
  using Set = BOOL(WINAPI*)(HANDLE, PCONSOLE_SCREEN_BUFFER_INFOEX);
  static const Set set = reinterpret_cast<Set>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetConsoleScreenBufferInfoEx")));
  const BOOL done = set(buffer, info);
  if (buffer == user_buffer) fault("the user's buffer was given a table");
  if (!done) {
    // Once, to learn which form of the window the console takes; not again.
    if (++refused_calls == 2)
      fault("the console refused the table again (error %lu)",
            static_cast<unsigned long>(GetLastError()));
  } else if (buffer != user_buffer) {
    std::memcpy(given, info->ColorTable, sizeof given);
    table_given = true;
  }
  return done;
}
// The import the device calls through, linked to the recorder (-Wl,--wrap).
extern "C" {
extern void* __wrap___imp_SetConsoleScreenBufferInfoEx;
void* __wrap___imp_SetConsoleScreenBufferInfoEx = reinterpret_cast<void*>(&record_table);
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  report = std::fopen(argv[1], "w");
  if (report == nullptr) return 2;
  open_terminal();
  user_buffer = GetStdHandle(STD_OUTPUT_HANDLE);
  user_before = CONSOLE_SCREEN_BUFFER_INFOEX{};
  user_before.cbSize = sizeof user_before;
  DWORD input_mode = 0, output_mode = 0;
  if (!GetConsoleScreenBufferInfoEx(user_buffer, &user_before) ||
      !GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &input_mode) ||
      !GetConsoleMode(user_buffer, &output_mode))
    return 2;
  for (const COLORREF entry : user_before.ColorTable)
    if (entry != 0) console_keeps_table = true;
  DWORD n = 0;
  WriteConsoleOutputCharacterW(user_buffer, L"user's own", 10, COORD{0, 0}, &n);

  start_console();
  clear_screen();
  write_text("palette steps");
  write_palette_entry(0, 10, 20, 30);  // entry 0 is not black, and the fades keep it
  write_palette_entry(7, 33, 1, 62);   // odd components: the scaling rounds
  present_console();
  std::memcpy(start, console.palette, sizeof start);
  check_shown(Phase::None, 0);
  if (!active_top_row_starts(L"palette steps"))
    fault("the installer's buffer is not the one shown");

  save_palette();
  phase = Phase::Out;
  step = 0;
  fade_out();
  if (step != 64) fault("fade_out waited %d times, not 64", step);
  present_console();
  check_shown(Phase::Out, 64);

  phase = Phase::In;
  step = 0;
  fade_in();
  if (step != 64) fault("fade_in waited %d times, not 64", step);
  present_console();
  check_shown(Phase::In, 64);
  phase = Phase::None;

  stop_console();
  check_user_table("after the end");
  if (!active_top_row_starts(L"user's own"))
    fault("the user's buffer is not shown again after the end");
  DWORD input_after = 0, output_after = 0;
  GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &input_after);
  GetConsoleMode(user_buffer, &output_after);
  if (input_after != input_mode)
    fault("input mode %lu after the end, was %lu", static_cast<unsigned long>(input_after),
          static_cast<unsigned long>(input_mode));
  if (output_after != output_mode)
    fault("output mode %lu after the end, was %lu", static_cast<unsigned long>(output_after),
          static_cast<unsigned long>(output_mode));
  std::fprintf(report, "%d faults%s\n", faults,
               console_keeps_table ? "" : " (the console keeps no table: the calls were checked)");
  std::fclose(report);
  return faults == 0 ? 0 : 1;
}
