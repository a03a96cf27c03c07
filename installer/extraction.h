#pragma once

#include "common/text.h"
#include "files/file_io.h"
#include "installer/package/descriptor.h"

// What a walk over the table shows as it goes.
struct ExtractionView {
  // Before anything is done for entry `number` (1-based).
  void (*before_entry)(const Text& destination, const PackageEntry& entry, uint32_t number);
  // When entry `number` is done.
  void (*after_entry)(uint32_t number);
};

// Writes every entry of the package's table below `destination`, which is the current
// directory, from `archive`, positioned at the archive's first byte. The one walk both
// the interactive run and --extract make:
// - a directory entry makes every missing level of its path below the destination
//   (a symbolic link at a level is replaced by a real directory, never followed) and
//   changes into it;
// - a file entry is created in the current directory with its execute bit (or the
//   .EXE/.COM/.BAT rule), filled, closed with its modification time, and converted
//   when its name ends in "_".
void extract_entries(DosFile& archive, const PackageDescriptor& package, const Text& destination,
                     const ExtractionView& view);

// Writes every entry of the package's table below `destination` from "TEMPINST.VAH",
// erases it, and waits for a key.
void extract_package(const PackageDescriptor& package, const Text& destination);
