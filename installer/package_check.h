// Whether a package is whole: its table (plain names, none the run's own archive's,
// directories without data, offsets that follow the sizes, a viewer below the destination) and its
// archive (the length and the CRC-32 that the descriptor records). The installer's separation, its
// --check, --list and --extract and mkinstaller's inspection all judge a package here.
#pragma once

#include <cstdint>

#include "common/text.h"
#include "files/file_io.h"
#include "installer/package/descriptor.h"

enum class PackageFault : uint8_t {
  None,
  EntryName,       // `entry` has a name no DOS name can be, or one that leaves its directory
  ReservedName,    // file `entry` is named as the run's own copy of the archive
  ViewerPath,      // the viewer's path does not stay below the destination
  DirectoryData,   // directory `entry` has a size or an offset
  Offset,          // file `entry` has an offset other than where its data begins (`bytes`)
  SizeSum,         // the sizes add up to `bytes`, not to the archive's recorded length
  Short,           // the archive lacks `bytes` bytes
  Long,            // the file holds `bytes` bytes more than the archive
  Damaged,         // the archive's bytes do not match its checksum
  Unsupported,     // `entry`'s kind is not one this program makes
  ThroughLink,     // `entry` lies at the place of a symbolic link of the package, or behind one
  LinkTarget,      // hard link `entry` names no earlier file of the package
  ProgramDamaged,  // the program's bytes (before the descriptor) do not match their checksum
};

struct PackageVerdict {
  PackageFault fault = PackageFault::None;
  uint32_t entry = 0;  // 1-based
  int64_t bytes = 0;
  // A sound table's longest path below the destination, in characters ("DOCS\X.EXE"
  // is 10): a directory entry's, a file's or link's with its folder, the viewer's.
  int32_t deepest_path = 0;
};

// The table's faults, first one first; for a sound table, its deepest path as well.
PackageVerdict check_table(const PackageDescriptor& package);

// True when every path the table names below `destination` (an absolute DOS path,
// without a trailing "\" unless it is a root) fits in the 255 characters of a DOS path,
// `deepest_path` being check_table's. A destination that fails this would end a run in
// the middle of the unpacking, with files written: it is refused before anything is made.
bool table_fits_below(const Text& destination, int32_t deepest_path);

// The archive's bytes that a file of `file_bytes` holds: all behind the archive's
// position; none when the file is cut before it (in the zeros before the archive's page).
int64_t archive_bytes_present(const PackageDescriptor& package, int64_t file_bytes);

// The archive's length against the file that carries it (`file_bytes` long): Short,
// Long or None.
PackageVerdict check_archive_length(const PackageDescriptor& package, int64_t file_bytes);

// Reads the archive from `program`, which is at the archive's first byte and holds
// exactly its length, in chunks of at most `chunk_bytes` of `buffer`. Damaged when the
// CRC-32 of what was read is not the recorded one; Short when the file ended early (it
// never ends the program for that). For the checks without a screen (--check,
// --extract, mkinstaller): the interactive run checks while it copies (separation).
PackageVerdict verify_archive(DosFile& program, const PackageDescriptor& package,
                              unsigned char* buffer, uint16_t chunk_bytes);

// Reads the program part of the file (its bytes before the descriptor) from its start in
// chunks of at most `chunk_bytes` of `buffer` and compares their CRC-32 with the one the
// descriptor records (format 4; older formats record none, and pass). ProgramDamaged when
// they differ, so that a changed or damaged installer program is noticed.
PackageVerdict verify_program(DosFile& program, const PackageDescriptor& package,
                              unsigned char* buffer, uint16_t chunk_bytes);

// The key id that the descriptor records for its signature trailer, as minisign shows it
// (hex digits, no leading zeros, NUL-ended; empty when false). False when the package is
// unsigned or records no key id. The id is part of the signed bytes, but nothing here
// checks the signature (mkinstaller --verify and minisign -V do), so it proves nothing
// by itself; the installer never reads its trailer.
bool recorded_key_id(const PackageDescriptor& package, char (&id)[17]);

// The verdict in words, as every tool shows it: "archive is 1000 bytes short".
Text verdict_text(const PackageVerdict& verdict);

// Ends the program for a package that is not whole: the report of 100 when the archive
// is short, else of 23, with the verdict's words as its second line.
[[noreturn]] void refuse_package(const DosFile& program, const PackageVerdict& verdict,
                                 const char* operation);

// The interactive run's judgement of the table, before anything is shown or written:
// returns its deepest path when check_table finds it sound, else ends the program as
// refuse_package does (23, in --check's words), naming the installer's own file.
int32_t refuse_unsound_table(const PackageDescriptor& package);
