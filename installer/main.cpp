// The installer program: built once, without a package; mkinstaller writes each
// package's descriptor into a copy of it and appends the archive.
#include <signal.h>

#include "files/programs.h"
#include "host/terminal.h"
#include "installer/command_line.h"
#include "installer/driver.h"
#include "installer/package/descriptor.h"
#include "screen/console.h"

int main(int argc, char** argv) {
  // The viewer gets the signal dispositions and mask this program was started with.
  remember_start_signals();
  // A file-size limit shows as a short write (reported as a full disk), not a kill.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, nullptr);
  if (argc > 1) run_command_line(argc, argv);
  const PackageDescriptor& package = open_own_package();
  // Without a terminal, the message says how to install without one.
  char advice[200] = "to install without one: ";
  int n = 24;
  const char* name = short_program_name(argv[0]);
  for (const char* s : {name, " --extract DIR (", name, " --help tells more)"})
    while (*s != '\0' && n < static_cast<int>(sizeof advice) - 1) advice[n++] = *s++;
  advice[n] = '\0';
  open_terminal(advice);
  start_console();
  run_installer(package);
}
