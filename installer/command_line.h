// The installer's command line, for scripts and for checking a download:
//   --help, --version, --list [--json], --check, --extract DIR [--quiet].
// None of these needs a terminal or shows the screen; the interactive run is the
// program started without arguments.
#pragma once

#include <cstdint>

#include "installer/package/descriptor.h"
#include "installer/package_check.h"

// Does what the arguments ask and ends the program: 0 done, 1 the package is not whole
// (--check), 2 a bad command line, 101 what it printed could not be written (a line on
// standard error says so); --extract ends as a failed file operation does when it
// cannot write (the runtime-error report and its number).
[[noreturn]] void run_command_line(int argc, char** argv);

// What --list shows on standard output, and mkinstaller --list with it: the machine the
// program is for (program_machine), the release, the viewer, the archive and the table,
// with `problem` (what keeps the package, on a file of `file_bytes` bytes, from being
// whole, in --check's words; empty when it is whole) as its state, and `key_id`
// (recorded_key_id's, empty when none) for a signed package; as one JSON object when
// `json`.
void print_package_listing(const PackageDescriptor& package, int64_t file_bytes,
                           const Text& problem, const char* machine, const char* key_id, bool json);
// The host's error of the first write to standard output that failed since the
// listing began, 0 when everything arrived.
int standard_output_error();

// The program's name as it was started, without its folders ("installer" when it
// was given none): what the messages call it.
const char* short_program_name(const char* argv0);
