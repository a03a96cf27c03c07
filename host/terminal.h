// The real terminal presenter: the console model shown on the user's terminal.
#pragma once

#include "screen/console.h"

// Opens /dev/tty and returns the presenter. Without a terminal it writes a one-line
// message to standard error and ends the program with a non-zero status.
Presenter* open_terminal_presenter();
