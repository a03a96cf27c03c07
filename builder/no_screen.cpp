// mkinstaller's console device: none. It runs the installer's extraction walk for
// --extract, which keeps a screen current only once a console has been started, and
// mkinstaller never starts one; these stand in so that the walk links.
#include "host/console_device.h"

void device_start(Console&) {}
bool device_present(const Console&) {
  return true;
}
bool device_key_waiting(const Console&) {
  return false;
}
KeyEvent device_take_key() {
  return KeyEvent{};
}
void device_flush_keys() {}
void device_wait_retrace(const Console&) {}
void device_beep() {}
bool device_break_requested() {
  return false;
}
void device_suspend(const Console&) {}
void device_resume(Console&) {}
void device_stop(const Console&) {}
void device_line_char(const Console&, uint8_t, uint8_t) {}
void device_whole_screen() {}
int64_t device_clock() {
  return 0;
}
void device_take_input() {}
bool device_look_due(const Console&) {
  return false;
}
