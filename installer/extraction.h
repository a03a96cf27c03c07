#pragma once

#include "common/text.h"
#include "installer/package/descriptor.h"

// Writes every entry of the package's table below `destination` from "TEMPINST.VAH",
// erases it, and waits for a key.
void extract_package(const PackageDescriptor& package, const Text& destination);

