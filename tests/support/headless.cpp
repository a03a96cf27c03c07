/*
 * Implements the console's device functions on one static HeadlessConsole. Tests append keys to
 * its script and set hooks, the program consumes the keys through the device calls, and counters
 * record what it asked for. start_headless_console wipes all of this state, so keys and hooks must
 * be set after it.
 */
#include "tests/support/headless.h"

namespace {

HeadlessConsole state;

void push(KeyEvent key) {
  // Once the key array is full, further keys are dropped.
  if (state.key_count < sizeof state.keys / sizeof state.keys[0])
    state.keys[state.key_count++] = key;
}

}  // namespace

void device_start(Console&) {}
bool device_present(const Console& c) {
  // A held frame is neither counted nor shown to on_present.
  if (state.hold_frames) return false;
  ++state.presents;
  if (state.on_present != nullptr) state.on_present(state.context, c);
  return true;
}

// Never answers false: an empty script throws, so a polling loop ends too.
bool device_key_waiting(const Console&) {
  if (state.key_next < state.key_count) return true;
  throw HeadlessScriptDry(static_cast<int>(state.key_next));
}

KeyEvent device_take_key() {
  if (state.key_next >= state.key_count) throw HeadlessScriptDry(static_cast<int>(state.key_next));
  if (state.on_key != nullptr)
    state.on_key(state.context, console, static_cast<int>(state.key_next));
  return state.keys[state.key_next++];
}

void device_flush_keys() {
  // Skips the unread keys; keys pushed later are still delivered.
  state.key_next = state.key_count;
}

void device_wait_retrace(const Console& c) {
  ++state.retrace_waits;
  if (state.on_retrace != nullptr) state.on_retrace(state.context, c);
}

void device_beep() {
  ++state.beeps;
}
bool device_break_requested() {
  return state.break_pending;
}
void device_suspend(const Console&) {
  ++state.suspends;
}
void device_resume(Console&) {
  ++state.resumes;
}
void device_stop(const Console&) {
  state.stopped = true;
}
void device_line_char(const Console&, uint8_t, uint8_t) {}
void device_whole_screen() {}

int64_t device_clock() {
  ++state.clock_reads;
  // With clock_ns 100 and a step of 5, successive reads give 100, 105, 110.
  const int64_t t = state.clock_ns;
  state.clock_ns += state.clock_step_ns;
  return t;
}

void device_take_input() {
  ++state.input_takes;
  // With break_at_take 3, the third call sets the flag, and later calls set it again.
  if (state.break_at_take != 0 && state.input_takes >= state.break_at_take)
    state.break_pending = true;
}

bool device_look_due(const Console&) {
  return false;
}

void start_headless_console() {
  state = HeadlessConsole{};
  start_console();
}

HeadlessConsole& headless() {
  return state;
}

void headless_type(const char* keys) {
  for (const char* p = keys; *p != '\0'; ++p) push(KeyEvent{static_cast<uint8_t>(*p), 0});
}

void headless_key(uint8_t ch) {
  push(KeyEvent{ch, 0});
}
void headless_extended(uint8_t scan_code) {
  push(KeyEvent{0, scan_code});
}
void headless_break() {
  state.break_pending = true;
}

uint8_t cell_char(int column, int row) {
  return console.cells[row - 1][column - 1].ch;
}
uint8_t cell_attr(int column, int row) {
  return console.cells[row - 1][column - 1].attr;
}

Text row_text(int column, int row, int count) {
  Text t;
  // Stops at the right edge, so the text can be shorter than `count`.
  for (int i = 0; i < count && column + i <= screen_columns; ++i)
    append_char(t, cell_char(column + i, row));
  return t;
}
