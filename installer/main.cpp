// The installer program: the package's descriptor is linked in beside this file.
#include <signal.h>

#include "host/terminal.h"
#include "installer/driver.h"
#include "screen/console.h"

int main() {
  // A file-size limit shows as a short write (reported as a full disk), not a kill.
  signal(SIGXFSZ, SIG_IGN);
  Presenter* presenter = open_terminal_presenter();
  start_console(presenter);
  run_installer(package_descriptor);
}
