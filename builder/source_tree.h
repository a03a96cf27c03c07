// From a source folder (and optionally a table file) to the checked table of a package.
#pragma once

#include <sys/types.h>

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
  // The permission bits (0 to 0777) of a file or folder of a derived table; a --table
  // line has none (the installer's .EXE/.COM/.BAT rule then holds).
  bool has_mode = false;
  uint16_t mode = 0;
  // A symbolic link's text, exactly as the link holds it; a hard link's path below the
  // destination ("DIR\SUB\NAME") of the file entry that holds its bytes.
  std::string target;
  // Of a file's source: which file it is, and how many names it has.
  dev_t device = 0;
  ino_t inode = 0;
  nlink_t links = 1;
  // Bytes the entry takes in the archive: twice the source for an encoded file.
  int64_t stored_size() const {
    return kind == EntryKind::File ? (encoded ? 2 * source_size : source_size) : 0;
  }
};

// How a tree is taken.
struct TreeOptions {
  bool upper_case = false;             // names stored in upper case, the DOS look
  bool follow_links = false;           // a symbolic link stores what it points to
  bool skip_dangling = false;          // a symbolic link that points to nothing is left out
  bool refuse_external_links = false;  // an absolute link, or one that climbs out, is refused
  // Left out of the derived table: shell patterns on the "/"-separated host path below
  // SOURCE_DIR, as tar's --exclude takes them (below).
  std::vector<std::string> exclude;
};

// What a walk of the tree did besides the entries it gives.
struct TreeSummary {
  size_t left_out = 0;  // entries an --exclude pattern left out (a folder counts once), and
                        // dangling links with --skip-dangling
};

// True when the "/"-separated host path `relative` below SOURCE_DIR is left out by one
// of `patterns`: a pattern matches the whole path or any end of it that starts at a
// name ("*.o" leaves out every such file, "doc" every entry named doc, "usr/share/doc"
// that folder), and "*" and "?" match "/" as well, as with tar's --exclude. A folder
// left out takes everything inside it along.
bool excluded_path(const std::string& relative, const std::vector<std::string>& patterns);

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
                                         const TreeOptions& options = TreeOptions{},
                                         TreeSummary* summary = nullptr);

// The entries as a --table file reads them: a comment naming `source_dir`, then each
// folder as its path and "\\", each file as its name, in UTF-8.
std::string table_text(const std::vector<SourceEntry>& entries, const std::string& source_dir);
