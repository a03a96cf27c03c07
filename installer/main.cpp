// The installer program: the package's descriptor is linked in beside this file.
#include <signal.h>

#include "files/programs.h"
#include "host/terminal.h"
#include "installer/driver.h"
#include "screen/console.h"

int main() {
  // The viewer gets the signal dispositions and mask this program was started with.
  remember_start_signals();
  // A file-size limit shows as a short write (reported as a full disk), not a kill.
  signal(SIGXFSZ, SIG_IGN);
  open_terminal();
  start_console();
  run_installer(package_descriptor);
}
