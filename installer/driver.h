// The program's entry and its two ways of ending in order.
#pragma once

#include "installer/package/descriptor.h"

// Runs the whole installation of `package`; never returns.
[[noreturn]] void run_installer(const PackageDescriptor& package);
// The abandon path taken on Esc at the destination prompt; never returns.
[[noreturn]] void abandon_installation();
