// The terminal console device: the console model shown on the user's terminal.
#pragma once

#include "host/console_device.h"

// Opens /dev/tty for the console device. Without a terminal it writes a one-line
// message to standard error, then the text `advice` makes as a second line when given
// (it is called only then), and ends the program with a non-zero status.
void open_terminal(const char* (*advice)() = nullptr);
