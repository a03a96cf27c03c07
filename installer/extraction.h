#pragma once

#include "common/text.h"
#include "installer/block_tally.h"
#include "installer/package/descriptor.h"

// Writes every entry of the package's table below `destination` from "TEMPINST.VAH",
// erases it, and waits for a key.
void extract_package(const PackageDescriptor& package, const Text& destination);

// The chunks of the most recent file entry.
extern BlockTally extraction_tally;
