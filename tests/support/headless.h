// The console device without a display, for tests: keys come from a script, and everything
// the program shows stays in the console model for inspection. When the program waits
// for a key after the script has run dry, the run ends at once (HeadlessScriptDry is
// thrown) instead of hanging.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "screen/console.h"

// Thrown when the program waits for a key that the script does not have; a test that
// does not expect it fails with this message.
struct HeadlessScriptDry : std::runtime_error {
  explicit HeadlessScriptDry(int taken)
      : std::runtime_error("the key script ran dry after " + std::to_string(taken) +
                           " keys while the program waits for a key"),
        keys_taken(taken) {}
  int keys_taken;  // how many keys the script had delivered
};

struct HeadlessConsole {
  KeyEvent keys[4096];
  size_t key_count;
  size_t key_next;
  int beeps;
  int retrace_waits;
  int presents;
  int suspends;
  int resumes;
  bool stopped;
  bool break_pending;
  // A fake clock: device_clock returns `clock_ns`, then moves it on by `clock_step_ns`
  // (0: it stands still until the test moves it).
  int64_t clock_ns;
  int64_t clock_step_ns;
  int clock_reads;
  int input_takes;    // device_take_input calls
  int break_at_take;  // when nonzero: Ctrl-Break arrives with that device_take_input call
  bool hold_frames;   // device_present holds every frame back, as a slow display would
  // Called at every present, with the model as it is shown.
  void (*on_present)(void* context, const Console& console);
  // Called at every retrace wait, after the wait (the palette as the step before left it).
  void (*on_retrace)(void* context, const Console& console);
  // Called whenever the program takes a key, before it is handed over.
  void (*on_key)(void* context, const Console& console, int key_index);
  void* context;
};

// Resets the headless device and starts the console on it.
void start_headless_console();
HeadlessConsole& headless();

// Appends ordinary keys: each byte of `keys` is one key.
void headless_type(const char* keys);
void headless_key(uint8_t ch);
// Appends an extended key (0, then the scan code).
void headless_extended(uint8_t scan_code);
// Makes the next read_key or write see Ctrl-Break.
void headless_break();

// Inspection helpers.
uint8_t cell_char(int column, int row);
uint8_t cell_attr(int column, int row);
// `count` characters of row `row` from `column`, as text.
Text row_text(int column, int row, int count);
