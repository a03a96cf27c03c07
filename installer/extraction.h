// The extraction's walk over the package's table: the same for the interactive run
// (installer/unpacking.h, which shows it on the screen) and for --extract, in the
// installer and in mkinstaller, which show no screen.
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
  // Between blocks of work: after each slice of a file, each block of a conversion and
  // each directory entry. A view that shows a screen keeps it current here
  // (keep_screen_current), so that what it drew shows and a break ends the walk; null
  // when there is none.
  void (*between_blocks)();
};

// Writes every entry of the package's table below `destination`, which is the current
// directory, from `archive`, positioned at the archive's first byte. The one walk both
// the interactive run and --extract make:
// - a directory entry (plain names: any other ends the walk with 3) makes every missing
//   level of its path below the destination (a symbolic link at a level is replaced by
//   a real directory, never followed) and changes into it; the folder gets its mode and
//   time once nothing more is made in it;
// - a file entry is created in the current directory with its execute bit (or the
//   .EXE/.COM/.BAT rule), filled, closed with its modification time, and converted
//   when its name ends in "_";
// - a hard link is made to its file at once; the symbolic links are made by a second
//   walk once everything else is, which opens only the folders that hold one.
void extract_entries(DosFile& archive, const PackageDescriptor& package, const Text& destination,
                     const ExtractionView& view);
