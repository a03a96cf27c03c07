// The installer program: the package's descriptor is linked in beside this file.
#include "host/terminal.h"
#include "installer/driver.h"
#include "screen/console.h"

int main() {
  Presenter* presenter = open_terminal_presenter();
  start_console(presenter);
  run_installer(package_descriptor);
}
