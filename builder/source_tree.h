// From a source folder (and optionally a table file) to the checked table of a package.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "installer/package/descriptor.h"

struct SourceEntry {
  // As stored: code page 437, the source's case (or upper case). A directory entry's
  // name is its path below the destination, levels separated by "\".
  std::string name;
  EntryKind kind = EntryKind::File;
  std::string host_path;    // the source file or folder (a link's target with --follow)
  int64_t source_size = 0;  // bytes of the source file
  bool encoded = false;     // stored in word-stream form
  bool executable = false;  // any execute bit in the source
  bool has_mtime = false;
  int64_t mtime_seconds = 0;
  uint32_t mtime_nanoseconds = 0;
  // Bytes the entry takes in the archive: twice the source for an encoded file.
  int64_t stored_size() const {
    return kind == EntryKind::File ? (encoded ? 2 * source_size : source_size) : 0;
  }
};

// How a tree is taken.
struct TreeOptions {
  bool upper_case = false;    // names stored in upper case, the DOS look
  bool follow_links = false;  // a symbolic link stores what it points to
};

// The stored form of one host name (UTF-8), or a BuildError naming `where`.
std::string stored_entry_name(const std::string& host_name, const std::string& where,
                              bool upper_case = false);
// The same with the place made only when a refusal names it.
std::string stored_entry_name(const std::string& host_name,
                              const std::function<std::string()>& where, bool upper_case = false);

// The table: from `table_file` when given, else derived from the folder's whole tree.
// `encode` holds the --encode paths. Throws BuildError naming every refused entry.
std::vector<SourceEntry> collect_entries(const std::filesystem::path& source_dir,
                                         const std::optional<std::filesystem::path>& table_file,
                                         const std::vector<std::string>& encode,
                                         const TreeOptions& options = TreeOptions{});

// The entries as a --table file reads them: a comment naming `source_dir`, then each
// folder as its path and "\\", each file as its name, in UTF-8.
std::string table_text(const std::vector<SourceEntry>& entries, const std::string& source_dir);
