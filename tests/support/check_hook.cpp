/*
 * Runs a test's one-shot hook just before the real check_table judges a package.
 */
#include "tests/support/check_hook.h"

#include "installer/package_check.h"

void (*before_table_check)() = nullptr;

// The names are those of check_table(const PackageDescriptor&).
extern "C" PackageVerdict __real__Z11check_tableRK17PackageDescriptor(
    const PackageDescriptor& package);

extern "C" PackageVerdict __wrap__Z11check_tableRK17PackageDescriptor(
    const PackageDescriptor& package) {
  if (void (*hook)() = before_table_check; hook != nullptr) {
    // Cleared before the call, so a hook that itself reaches check_table does not run again.
    before_table_check = nullptr;
    hook();
  }
  return __real__Z11check_tableRK17PackageDescriptor(package);
}
