// The builder's view of a package's descriptor, and its translation to and from the
// descriptor layout that installers carry (installer/package/layout.h). Reading goes
// through the installer's own read_descriptor, so that a tool accepts exactly what an
// installer accepts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "installer/package/descriptor.h"
#include "installer/package/layout.h"

struct RecordEntry {
  std::string name;  // code page 437 bytes, as stored in the table
  EntryKind kind = EntryKind::File;
  int64_t offset = 0;
  int64_t size = 0;
  bool executable = false;
  bool has_mtime = false;
  int64_t mtime_seconds = 0;
  uint32_t mtime_nanoseconds = 0;
  bool has_mode = false;  // format 4: `mode` holds the permission bits to make
  uint16_t mode = 0;
  std::string target;  // a symbolic link's text, or a hard link's path below the destination
};

struct PackageRecord {
  int64_t archive_position = 0;
  uint32_t archive_checksum = 0;  // CRC-32 of the archive
  double bar_step = 0;
  std::string releaser_stored;  // the 10 stored (shifted) characters
  std::string time;
  std::string date;
  std::string viewer_path;
  std::array<uint8_t, 4000> screen_image{};
  std::vector<RecordEntry> entries;
  // Format 4's extension (installer/package/layout.h); older formats have none of it.
  uint16_t format_version = layout::format_version;
  uint8_t coding = layout::coding_stored;
  uint8_t filter = layout::filter_none;
  uint8_t level = 0;
  uint8_t coding_flags = 0;
  uint32_t window = 0;
  // The archive's bytes in the file when it is coded (its coded length); when stored,
  // the archive is the sum of the sizes and this stays -1.
  int64_t coded_length = -1;
  uint32_t program_checksum = 0;  // CRC-32 of the program's bytes before the descriptor
  uint8_t trailer_kind = layout::trailer_none;
  uint16_t trailer_length = 0;
  int64_t build_time = 0;
  std::string title;    // code page 437, at most 79 bytes
  uint64_t key_id = 0;  // the signing key's id (its 8 bytes, little-endian); 0: none
};

// The sum of the entries' sizes: the length the archive must have once decoded.
int64_t archive_length(const PackageRecord& record);
// The archive's bytes in the installer file: the coded length, or the sizes' sum.
int64_t stored_archive_length(const PackageRecord& record);
// The descriptor's length in the layout.
uint64_t descriptor_length(const PackageRecord& record);
// The releaser's name: the stored characters lowered by releaser_shift, trailing NULs dropped.
std::string releaser_name(const PackageRecord& record);
// A file entry holds word-stream data when its name ends in "_".
bool is_encoded(const RecordEntry& entry);

// The descriptor's bytes for a descriptor placed at file position `position`; its
// archive_position is set to where it ends, its own checksum computed. Written in
// record.format_version: 4, or 3 (fixed records, no extension: for tests of old readers).
std::vector<uint8_t> serialize_record(const PackageRecord& record, uint64_t position);
// Reads the descriptor bytes found at `position` into `descriptor` (the installer's own
// reading, which points into `bytes`) and returns the builder's view of them; throws
// BuildError saying what is wrong.
PackageRecord parse_record(const std::vector<uint8_t>& bytes, uint64_t position,
                           PackageDescriptor& descriptor);
