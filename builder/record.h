// The package record: a versioned serialization of a package's descriptor that the
// generated source places in the installer's ".installer_package" section, so that
// tools can read what an installer holds without running it. The installer itself
// never reads it; it uses the compiled-in `package_descriptor`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "installer/package/descriptor.h"

inline constexpr char record_section_name[] = ".installer_package";
inline constexpr uint8_t record_magic[8] = {'I', 'N', 'S', 'T', 'P', 'K', 'G', 0x1A};
inline constexpr uint16_t record_version = 1;

struct RecordEntry {
  std::string name;  // code page 437 bytes, as stored in the table
  EntryKind kind = EntryKind::File;
  int32_t offset = 0;
  int32_t size = 0;
};

struct PackageRecord {
  int32_t archive_position = 0;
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
// The releaser's name: the stored characters lowered by releaser_shift, trailing NULs dropped.
std::string releaser_name(const PackageRecord& record);
// A file entry holds word-stream data when its name ends in "_".
bool is_encoded(const RecordEntry& entry);

std::vector<uint8_t> serialize_record(const PackageRecord& record);
// Parses a record; throws BuildError saying what is wrong.
PackageRecord parse_record(const std::vector<uint8_t>& bytes);

uint32_t crc32(const uint8_t* data, size_t n);
