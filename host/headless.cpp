/*
 * Plays display and keyboard from memory: scripted keys queue up in one static state, the
 * presenter's callbacks consume them and count what the program asks for, and the cell readers
 * look at the global console. headless_presenter wipes that state, so it has to run before keys
 * are queued or hooks set.
 */
#include "host/headless.h"

namespace {

HeadlessConsole state;

void start(void*, Console&) {}
void present(void*, const Console&) {
  ++state.presents;
}

// An empty script throws instead of sleeping; the exception carries the index reached.
bool key_waiting(void*, const Console&) {
  if (state.key_next < state.key_count) return true;
  throw HeadlessScriptDry(static_cast<int>(state.key_next));
}

KeyEvent take_key(void*) {
  if (state.key_next >= state.key_count) throw HeadlessScriptDry(static_cast<int>(state.key_next));
  // The hook runs before the index advances, so it sees the number of the key about to be
  // delivered, from 0.
  if (state.on_key != nullptr)
    state.on_key(state.context, console, static_cast<int>(state.key_next));
  return state.keys[state.key_next++];
}

void flush_keys(void*) {
  state.key_next = state.key_count;
}

void wait_retrace(void*, const Console& c) {
  ++state.retrace_waits;
  if (state.on_retrace != nullptr) state.on_retrace(state.context, c);
}

void beep(void*) {
  ++state.beeps;
}
bool break_requested(void*) {
  return state.break_pending;
}
void suspend(void*, const Console&) {
  ++state.suspends;
}
void resume(void*, Console&) {
  ++state.resumes;
}
void stop(void*, const Console&) {
  state.stopped = true;
}

void push(KeyEvent key) {
  // Taken and flushed keys keep their slots, so the array bounds all keys queued since the last
  // reset; further ones are dropped.
  if (state.key_count < sizeof state.keys / sizeof state.keys[0])
    state.keys[state.key_count++] = key;
}

}  // namespace

Presenter* headless_presenter() {
  state = HeadlessConsole{};
  state.presenter =
      Presenter{&state, start,           present, key_waiting, take_key, flush_keys, wait_retrace,
                beep,   break_requested, suspend, resume,      stop,     nullptr,    nullptr};
  return &state.presenter;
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
  // Stops at the right edge: column 78 with count 10 reads only columns 78 to 80.
  for (int i = 0; i < count && column + i <= screen_columns; ++i)
    append_char(t, cell_char(column + i, row));
  return t;
}
