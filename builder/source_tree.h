// From a source folder (and optionally a table file) to the checked table of a package.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "installer/package/descriptor.h"

struct SourceEntry {
  std::string name;  // as stored: code page 437, upper case
  EntryKind kind = EntryKind::File;
  std::filesystem::path host_path;  // the source file or folder
  int64_t source_size = 0;          // bytes of the source file
  bool encoded = false;             // stored in word-stream form
  bool executable = false;          // any execute bit in the source
  bool has_mtime = false;
  int64_t mtime_seconds = 0;
  uint32_t mtime_nanoseconds = 0;
  // Bytes the entry takes in the archive: twice the source for an encoded file.
  int64_t stored_size() const {
    return kind == EntryKind::File ? (encoded ? 2 * source_size : source_size) : 0;
  }
};

// The stored form of a host name (UTF-8), or a BuildError naming `where`.
std::string stored_entry_name(const std::string& host_name, const std::string& where);

// The table: from `table_file` when given, else derived from the folder. `encode`
// holds the --encode paths. Throws BuildError for every refusal.
std::vector<SourceEntry> collect_entries(const std::filesystem::path& source_dir,
                                         const std::optional<std::filesystem::path>& table_file,
                                         const std::vector<std::string>& encode);
