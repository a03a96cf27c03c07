// Placeholder until the terminal presenter lands: reads keys from standard input and
// shows nothing.
#include "host/terminal.h"

#include <unistd.h>

namespace {

void start(void*, Console&) {}
void present(void*, const Console&) {}
bool key_waiting(void*, const Console&) { return true; }
KeyEvent take_key(void*) {
  unsigned char c = 27;
  if (::read(0, &c, 1) != 1) c = 27;
  return KeyEvent{c, 0};
}
void flush_keys(void*) {}
void wait_retrace(void*, const Console&) {}
void beep(void*) {}
bool break_requested(void*) { return false; }
void suspend(void*, const Console&) {}
void resume(void*, Console&) {}
void stop(void*, const Console&) {}

Presenter placeholder{nullptr, start, present, key_waiting, take_key, flush_keys, wait_retrace,
                      beep,    break_requested, suspend, resume, stop};

}  // namespace

Presenter* open_terminal_presenter() { return &placeholder; }
