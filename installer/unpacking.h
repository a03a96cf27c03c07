// The unpacking phase of the interactive run: the extraction's walk shown on the
// screen, with its lamps, progress bar and log.
#pragma once

#include "common/text.h"
#include "installer/package/descriptor.h"

// Writes every entry of the package's table below `destination` from "TEMPINST.VAH",
// erases it, and waits for a key.
void extract_package(const PackageDescriptor& package, const Text& destination);
