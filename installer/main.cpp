// The installer program: built once, without a package; mkinstaller writes each
// package's descriptor into a copy of it and appends the archive.
#include <signal.h>

#include "files/programs.h"
#include "host/terminal.h"
#include "installer/driver.h"
#include "installer/package/descriptor.h"
#include "screen/console.h"

int main() {
  // The viewer gets the signal dispositions and mask this program was started with.
  remember_start_signals();
  // A file-size limit shows as a short write (reported as a full disk), not a kill.
  signal(SIGXFSZ, SIG_IGN);
  const PackageDescriptor& package = open_own_package();
  open_terminal();
  start_console();
  run_installer(package);
}
