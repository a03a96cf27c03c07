// Programs started by the installer.
#pragma once

#include <cstdint>

#include "common/dos_errors.h"
#include "common/end.h"
#include "common/text.h"

// Records the signal dispositions and the signal mask as the program was started with
// them, before it changes any: a started program gets them back. Then takes the
// program's own: a file-size limit shows as a short write, not as the end of the program.
void remember_start_signals();
// Starts the program directly (no shell) with `command_line` as its only arguments
// (none when empty), the current directory and environment, the console handed back
// to the user's terminal meanwhile, and waits for it. Returns 0 when it ran (whatever
// its exit status), else 2 missing, 3 missing directory, 5 not executable, 11 bad format.
int run_program(const Text& path, const Text& command_line);

// A write to a closed output (a pipe whose reader has gone) fails with its error
// instead of ending the program.
void ignore_closed_pipes();

// The columns of the terminal on standard error; 0 when it is none or does not say.
int standard_error_columns();
