// The installer program: built once, without a package; mkinstaller writes each
// package's descriptor into a copy of it and appends the archive.
#include "files/programs.h"
#include "host/terminal.h"
#include "installer/command_line.h"
#include "installer/driver.h"
#include "installer/package/descriptor.h"
#include "screen/console.h"

namespace {

const char* started_as;  // argv[0]

// What the message of a run without a terminal adds: how to install without one.
const char* install_advice() {
  static char advice[200];
  char* at = advice;
  const char* name = short_program_name(started_as);
  for (const char* s :
       {"to install without one: ", name, " --extract DIR (", name, " --help tells more)"})
    while (*s != '\0' && at < advice + sizeof advice - 1) *at++ = *s++;
  return advice;
}

}  // namespace

int main(int argc, char** argv) {
  // The viewer gets the signal dispositions and mask this program was started with.
  remember_start_signals();
  if (argc > 1) run_command_line(argc, argv);
  const PackageDescriptor& package = open_own_package();
  started_as = argv[0];
  open_terminal(install_advice);
  start_console();
  run_installer(package);
}
