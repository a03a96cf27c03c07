// What makes one package differ from another: the read-only descriptor that mkinstaller
// writes into its installer, between the program and the archive (layout.h). The
// installer reads it from its own file once at start-up (open_own_package) and reads
// nothing else to learn about its package.
#pragma once

#include <cstdint>

#include "common/screen_image.h"
#include "common/text.h"

enum class EntryKind : uint8_t { Directory = 0, File = 1, SymbolicLink = 2, HardLink = 3 };

struct PackageEntry {
  Text name;       // 79 characters at most before format 4
  int64_t offset;  // byte position of the data in the (decoded) archive
  int64_t size;    // 0 for every entry but a file
  EntryKind kind;
  uint8_t flags = 0;          // layout::flag_executable, flag_has_mtime, flag_has_mode
  uint16_t mode = 0;          // with flag_has_mode: the permission bits (0 to 0777)
  int64_t mtime_seconds = 0;  // when flag_has_mtime: seconds since 1970 (UTC)
  uint32_t mtime_nanoseconds = 0;
  // A symbolic link's text, or a hard link's path below the destination (of an earlier
  // file entry); in the descriptor's own bytes, not zero-ended.
  const unsigned char* target = nullptr;
  uint16_t target_length = 0;
};

// Where a walk over the table stands: next_entry reads the entry behind it.
struct EntryCursor {
  const unsigned char* at = nullptr;  // the next record
  uint32_t number = 0;                // the entry last read (1-based); 0 before the first
  int64_t offset = 0;                 // where the next file's data begins in the archive
};

struct ReleaseInfo {
  ShortText<10> releaser;  // always 10 stored characters, each raised by releaser_shift
  ShortText<5> time;
  ShortText<8> date;
};

struct PackageDescriptor {
  ScreenImage screen_image;
  ReleaseInfo release_info;
  // The table's records as the layout holds them (formats 2 and 3: entry_count of
  // layout::entry_size bytes; format 4: table_length bytes of variable records); read
  // through first_entry and next_entry.
  const unsigned char* entry_records;
  uint32_t entry_count;
  uint64_t table_length;
  int64_t descriptor_position;  // where the program ends and the descriptor begins
  int64_t archive_position;  // behind the descriptor: at its end (format 2), on the next page (3)
  int64_t archive_length;
  uint32_t archive_checksum;  // CRC-32 of the archive
  double bar_step;
  uint16_t format_version;
  Text viewer_path;  // relative to the destination, starting with "\"; empty: no viewer
  // Format 4's extension; before it: stored, no trailer, no program checksum, no title.
  uint8_t coding;          // layout::coding_stored, coding_xz, coding_lz4
  uint8_t filter;          // layout::filter_none, filter_x86
  uint8_t level;           // 0-9, as the builder was asked
  uint8_t coding_flags;    // layout::coding_flag_extreme
  uint32_t window;         // the dictionary or largest block; 0 when stored
  int64_t decoded_length;  // the sum of the file entries' sizes
  bool has_program_checksum;
  uint32_t program_checksum;  // CRC-32 of the file's bytes before the descriptor
  uint8_t trailer_kind;       // layout::trailer_none, trailer_signature
  uint16_t trailer_length;    // bytes behind the archive
  int64_t build_time;         // seconds since 1970 (UTC); 0 when not recorded
  ShortText<79> title;
  uint64_t key_id;  // the signing key's id; 0 when none is recorded
};

// The table's walk: `entry` becomes the next entry and true comes back, or false after
// the last. The descriptor was checked whole by read_descriptor, so every record fits.
EntryCursor first_entry(const PackageDescriptor& package);
bool next_entry(const PackageDescriptor& package, EntryCursor& cursor, PackageEntry& entry);

// Why a byte range is not a descriptor this installer can use.
enum class DescriptorProblem : uint8_t {
  None,
  Signature,  // not a descriptor
  Version,    // a format version this program does not know
  Shape,      // header, screen or entry sizes of another layout
  Length,     // the stated length disagrees with the bytes or the entry count
  Checksum,   // the descriptor's own checksum does not match
  Position,   // archive_position is not where the descriptor ends, or too far
  Field,      // a field holds a value no package has
};

// What is wrong, in words ("package descriptor is damaged (checksum mismatch)").
const char* descriptor_problem_text(DescriptorProblem problem);

// The descriptor's length as its header states it, or 0 when `header` (at least
// layout::header_size bytes) is no descriptor header of this version.
uint64_t stated_descriptor_length(const unsigned char* header);

// Checks `length` bytes found at file position `position` and fills `out` (its
// entry_records point into `bytes`, which must outlive it).
DescriptorProblem read_descriptor(const unsigned char* bytes, uint64_t length, uint64_t position,
                                  PackageDescriptor& out);

// The installer's own package, read from its own file at the first call; a file
// without a usable descriptor ends the program with the report of error 11.
const PackageDescriptor& open_own_package();
// The same without the report: the package, or null with `problem` saying why not.
const PackageDescriptor* read_own_package(DescriptorProblem& problem);

// How far each character of a stored releaser name is raised (modulo 256).
inline constexpr uint8_t releaser_shift = 0x5A;

// The stored form of a releaser name of at most 10 characters.
constexpr ShortText<10> shift_releaser(const char* name) {
  ShortText<10> stored;
  int n = 0;
  while (n < 10 && name[n] != '\0') {
    append_char(stored,
                static_cast<unsigned char>(static_cast<unsigned char>(name[n]) + releaser_shift));
    ++n;
  }
  while (stored.length < 10) append_char(stored, releaser_shift);
  return stored;
}
