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

struct RecordEntry {
  std::string name;  // code page 437 bytes, as stored in the table
  EntryKind kind = EntryKind::File;
  int64_t offset = 0;
  int64_t size = 0;
  bool executable = false;
  bool has_mtime = false;
  int64_t mtime_seconds = 0;
  uint32_t mtime_nanoseconds = 0;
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
};

// The sum of the entries' sizes: the length the archive must have.
int64_t archive_length(const PackageRecord& record);
// The descriptor's length in the layout.
uint64_t descriptor_length(const PackageRecord& record);
// The releaser's name: the stored characters lowered by releaser_shift, trailing NULs dropped.
std::string releaser_name(const PackageRecord& record);
// A file entry holds word-stream data when its name ends in "_".
bool is_encoded(const RecordEntry& entry);

// The descriptor's bytes for a descriptor placed at file position `position`; its
// archive_position is set to where it ends, its own checksum computed.
std::vector<uint8_t> serialize_record(const PackageRecord& record, uint64_t position);
// Reads the descriptor bytes found at `position` into `descriptor` (the installer's own
// reading, which points into `bytes`) and returns the builder's view of them; throws
// BuildError saying what is wrong.
PackageRecord parse_record(const std::vector<uint8_t>& bytes, uint64_t position,
                           PackageDescriptor& descriptor);
