// The installer's command line, for scripts and for checking a download:
//   --help, --version, --list [--json], --check, --extract DIR [--quiet].
// None of these needs a terminal or shows the screen; the interactive run is the
// program started without arguments.
#pragma once

// Does what the arguments ask and ends the program: 0 done, 1 the package is not whole
// (--check), 2 a bad command line; --extract ends as a failed file operation does
// when it cannot write (the runtime-error report and its number).
[[noreturn]] void run_command_line(int argc, char** argv);
