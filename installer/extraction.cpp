#include "installer/extraction.h"

#include <cstdint>
#include <new>

#include "files/directories.h"
#include "files/dos_files.h"
#include "installer/archive_source.h"
#include "installer/package/layout.h"
#include "installer/separation.h"
#include "installer/word_stream.h"

namespace {

// True when an entry matches the last name of `level`. A plain name is looked up,
// which need not read the directory; one with "*" or "?" is a pattern, and an empty
// name, "." and ".." name no entry: those are searched for.
bool level_found(const Text& level) {
  int k = level.length;
  bool plain = true;
  for (; k >= 1 && level.at(k) != '\\' && level.at(k) != ':'; --k)
    plain = plain && level.at(k) != '*' && level.at(k) != '?';
  const int n = level.length - k;
  const bool dots = n <= 2 && level.at(level.length) == '.' && level.at(k + 1) == '.';
  if (plain && n > 0 && !dots) return entry_exists(level);
  return search_found(find_first(level, directory_attribute));
}

// The directories of the last directory entry's path, from the destination down, held
// open: the next entry's path starts from the deepest one it shares, so that no level
// is looked up again from the destination (a tree of many folders costs each folder
// its own steps only).
struct EntryDirectories {
  Text path;  // of the last directory entry; empty: the destination
  int depth;  // levels held below the destination
  bool away;  // the working directory is not the deepest held one
  // Settling: each level's mode and time are set as the walk leaves it, its whole
  // subtree made (the table lists a folder's contents after it).
  bool settle;
  DirectoryAttributes attributes[Text::capacity / 2 + 2];
  HeldDirectory levels[Text::capacity / 2 + 2];  // [0] the destination
  int ends[Text::capacity / 2 + 2];              // where each level ends in `path`
};

// The walk's state lives in zero-filled storage, made on the first start: initialised
// as a variable, its released levels (-1) would put four kilobytes into the program's file.
union HeldLevelsStorage {
  constexpr HeldLevelsStorage() : none() {}
  char none;
  EntryDirectories state;
};
HeldLevelsStorage held_storage;
bool held_made = false;
EntryDirectories& held_levels = held_storage.state;

void end_entry_directories();

void start_entry_directories(const Text& destination, bool settle) {
  if (!held_made) {
    new (&held_storage.state) EntryDirectories{};
    held_made = true;
  }
  held_levels.settle = false;
  end_entry_directories();
  held_levels.settle = settle;
  change_directory(destination);
  hold_working_directory(held_levels.levels[0]);
  held_levels.path = Text();
  held_levels.depth = 0;
  held_levels.ends[0] = 0;
  held_levels.away = false;
}

// True when `name` is plain names separated by "\\" (no drive, no pattern, no empty
// level, no "." or ".."), as every sound table's directory entries are.
bool plain_levels(const Text& name) {
  int first = 1;
  for (int k = 1; k <= name.length + 1; ++k) {
    if (k <= name.length && name.at(k) != '\\') {
      const unsigned char c = name.at(k);
      if (c == ':' || c == '*' || c == '?') return false;
      continue;
    }
    const int n = k - first;
    if (n == 0 || (name.at(first) == '.' && (n == 1 || (n == 2 && name.at(first + 1) == '.'))))
      return false;
    first = k + 1;
  }
  return true;
}

// Any other name (a hand-made table's): the path as a whole below the destination,
// each level looked up from there, as the file services read it.
void make_other_directory(const Text& destination, const Text& name) {
  change_directory(destination);
  for (int end = 1; end <= name.length; ++end) {
    if (end < name.length && name.at(end + 1) != '\\') continue;
    Text level = name;
    level.length = static_cast<uint8_t>(end);
    drop_directory_link(level);
    if (!level_found(level)) make_directory(level);
  }
  change_directory(name);
}

// Gives up held level `k`, settled first when the walk settles.
void leave_level(int k) {
  EntryDirectories& h = held_levels;
  if (h.settle && k > 0) set_held_directory_attributes(h.levels[k], h.attributes[k]);
  release_directory(h.levels[k]);
  h.attributes[k] = DirectoryAttributes{};
}

void end_entry_directories() {
  for (int k = held_levels.depth; k >= 0; --k) leave_level(k);
  held_levels.depth = 0;
}

// A directory entry names a path below the destination ("SHARE\\DOC\\PKG"), its
// parents listed before it; each level is looked up, made when missing, and never
// entered through a symbolic link.
void make_entry_directory(const Text& destination, const Text& name) {
  EntryDirectories& h = held_levels;
  if (!plain_levels(name)) {
    for (int k = h.depth; k > 0; --k) leave_level(k);
    h.depth = 0;
    h.path = Text();
    h.away = true;
    make_other_directory(destination, name);
    return;
  }
  // The levels this path shares with the last one, names compared as the installer
  // compares them (without regard to case).
  int shared = 0;
  for (int k = 1; k <= h.depth; ++k) {
    const int end = h.ends[k];
    if (end > name.length || (end < name.length && name.at(end + 1) != '\\')) break;
    bool same = true;
    for (int i = h.ends[k - 1] + 1; i <= end && same; ++i)
      same = upper(name.at(i)) == upper(h.path.at(i));
    if (!same) break;
    shared = k;
  }
  for (int k = h.depth; k > shared; --k) leave_level(k);
  if (shared < h.depth || h.away) return_to_directory(h.levels[shared]);
  h.depth = shared;
  h.away = false;
  int start = h.ends[shared] + (shared > 0 ? 2 : 1);
  while (start <= name.length) {
    if (name.at(start) == '\\') {  // an empty level (never in a sound table)
      ++start;
      continue;
    }
    int end = start;
    while (end < name.length && name.at(end + 1) != '\\') ++end;
    Text level;
    level.assign_bytes(name.chars + start - 1, static_cast<size_t>(end - start + 1));
    drop_directory_link(level);
    if (!level_found(level)) make_directory(level);
    change_directory(level);
    ++h.depth;
    hold_working_directory(h.levels[h.depth]);
    h.ends[h.depth] = end;
    start = end + 2;
  }
  h.path = name;
}

FileAttributes attributes_of(const PackageEntry& entry) {
  FileAttributes a;
  a.executable = (entry.flags & layout::flag_executable) != 0;
  a.has_mode = (entry.flags & layout::flag_has_mode) != 0;
  a.mode = entry.mode;
  a.dated = (entry.flags & layout::flag_has_mtime) != 0;
  a.mtime_seconds = entry.mtime_seconds;
  a.mtime_nanoseconds = entry.mtime_nanoseconds;
  return a;
}

void write_entry_file(ArchiveSource& archive, const PackageEntry& entry,
                      const ExtractionView& view) {
  const Text name = entry.name;
  const bool encoded = !name.empty() && name.last() == '_';
  // An encoded file is only a step on the way: its final form gets the attributes.
  const FileAttributes attributes = attributes_of(entry);
  DosFile file;
  create_write(file, name, 1, encoded ? FileAttributes{} : attributes);
  // The next `size` bytes of the archive, the view's turn between blocks.
  copy_from_archive(archive, file, entry.size, view.between_blocks);
  close_file(file);
  if (encoded) {
    Text final_name = name;
    drop_last(final_name);
    append_char(final_name, 'C');
    convert_word_stream(name, final_name, attributes, view.between_blocks);
  }
}

// `destination`, "\" and a path below it.
Text below_destination(const Text& destination, const Text& path) {
  Text full = destination;
  if (full.empty() || full.last() != '\\') append_char(full, '\\');
  append_text(full, path);
  return full;
}

Text target_text(const PackageEntry& entry) {
  Text t;
  t.assign_bytes(entry.target, entry.target_length);
  return t;
}

DirectoryAttributes directory_attributes_of(const PackageEntry& entry) {
  DirectoryAttributes a;
  a.has_mode = (entry.flags & layout::flag_has_mode) != 0;
  a.mode = entry.mode;
  a.dated = (entry.flags & layout::flag_has_mtime) != 0;
  a.mtime_seconds = entry.mtime_seconds;
  a.mtime_nanoseconds = entry.mtime_nanoseconds;
  return a;
}

}  // namespace

void extract_entries(DosFile& archive, const PackageDescriptor& package, const Text& destination,
                     const ExtractionView& view) {
  ArchiveSource source;
  open_archive_source(source, archive, static_cast<ArchiveCoding>(package.coding), package.window,
                      package.archive_length);
  start_entry_directories(destination, false);
  EntryCursor cursor = first_entry(package);
  PackageEntry entry;
  uint32_t links = 0, attributed = 0;
  while (next_entry(package, cursor, entry)) {
    const uint32_t number = cursor.number;
    view.before_entry(destination, entry, number);
    switch (entry.kind) {
      case EntryKind::Directory:
        make_entry_directory(destination, entry.name);
        attributed += (entry.flags & (layout::flag_has_mode | layout::flag_has_mtime)) != 0;
        break;
      case EntryKind::File:
        write_entry_file(source, entry, view);
        break;
      case EntryKind::HardLink:
        make_hard_link(below_destination(destination, target_text(entry)), entry.name);
        break;
      case EntryKind::SymbolicLink:
        // Made once every other entry is: nothing of the package is written through one.
        ++links;
        break;
    }
    view.after_entry(number);
    // A file had its turn after its last slice.
    if (entry.kind != EntryKind::File && view.between_blocks != nullptr) view.between_blocks();
  }
  finish_archive_source(source, view.between_blocks);
  end_entry_directories();
  // A second walk makes the links, and gives each folder its mode and time as it leaves
  // it, once nothing more is made in it.
  if (links == 0 && attributed == 0) return;
  start_entry_directories(destination, true);
  cursor = first_entry(package);
  while (next_entry(package, cursor, entry)) {
    if (entry.kind == EntryKind::Directory) {
      make_entry_directory(destination, entry.name);
      if (held_levels.depth > 0 && held_levels.path == entry.name) {
        held_levels.attributes[held_levels.depth] = directory_attributes_of(entry);
      } else {
        // A hand-made name the walk does not hold: set by its path, at once.
        change_directory(destination);
        set_directory_attributes(entry.name, directory_attributes_of(entry));
        change_directory(entry.name);
      }
    } else if (entry.kind == EntryKind::SymbolicLink) {
      make_symbolic_link(entry.name, entry.target, entry.target_length, attributes_of(entry));
      if (view.between_blocks != nullptr) view.between_blocks();
    }
  }
  end_entry_directories();
}
