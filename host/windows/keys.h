// The Windows console's key records as the PC keyboard's characters and scan codes.
#pragma once

#include <cstdint>

#include "host/console_device.h"

// What one key-down record holds: the virtual key, the character it typed (0 for none)
// and the state of the shift keys (the console's dwControlKeyState bits).
struct ConsoleKey {
  uint16_t virtual_key;
  uint16_t character;
  uint32_t control_state;
};

// The key as the keyboard delivers it: an ordinary character of code page 437, or an
// extended key (ch 0) with its scan code. False for a record that is no key of its own
// (a shift key alone, a character code page 437 lacks).
bool key_from_console(const ConsoleKey& key, KeyEvent& out);
