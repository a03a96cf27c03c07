#pragma once

#include "common/text.h"
#include "files/file_io.h"
#include "installer/package/descriptor.h"

// Writes every entry of the package's table below `destination` from "TEMPINST.VAH",
// erases it, and waits for a key.
void extract_package(const PackageDescriptor& package, const Text& destination);

// Writes one entry of the table below `destination` (no trailing backslash), taking a
// file entry's bytes from `archive` at its current position:
// - a directory entry makes every missing level of its path below the destination
//   (a symbolic link at a level is replaced by a real directory, never followed) and
//   changes into it;
// - a file entry is created in the current directory with its execute bit (or the
//   .EXE/.COM/.BAT rule), filled, closed with its modification time, and converted
//   when its name ends in "_".
void write_entry(const Text& destination, const PackageEntry& entry, DosFile& archive);
