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

// The two walks over the table. The first makes everything but the symbolic links and
// settles each folder (its mode and time) as it leaves it, its whole subtree made; a
// folder with a link below it, or whose mode would keep the walk from passing through
// it, is left to the second, which makes the links and settles those folders once
// their links are in place, opening only the folders on the way to them.
enum class Walk : uint8_t { Making, Linking };

constexpr int level_capacity = Text::capacity / 2 + 2;

// The directories of the last directory entry's path, from the destination down, held
// open: the next entry's path starts from the deepest one it shares, so that no level
// is looked up again from the destination (a tree of many folders costs each folder
// its own steps only). The first walk holds every level (its files are written there);
// the second opens a level only once something is to be done at or below it.
struct EntryDirectories {
  Walk walk;
  // The table leaves a folder for good: every directory entry is plain levels and none
  // comes back into a folder the walk has left (as every table mkinstaller writes).
  // Otherwise the second walk settles every folder, as it passes each one.
  bool ordered;
  Text path;     // of the last directory entry; empty: the destination
  int depth;     // levels of `path` below the destination
  int held;      // of those, held open: levels[1..held]
  bool away;     // the working directory is not levels[held]
  bool other;    // the last directory entry was not plain levels: its folder is the working one
  int deferred;  // levels the first walk left unsettled for the second
  DirectoryAttributes attributes[level_capacity];
  bool links_below[level_capacity];      // a symbolic link lies at or below the level
  HeldDirectory levels[level_capacity];  // [0] the destination
  int ends[level_capacity];              // where each level ends in `path`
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

// True when the level must wait for the second walk: a link is still to be made below
// it, or its mode takes away the owner's search permission, which the second walk (and
// a hard link's target below it) may need on the way.
bool settled_late(int k) {
  const EntryDirectories& h = held_levels;
  return h.links_below[k] || (h.attributes[k].has_mode && (h.attributes[k].mode & 0100) == 0);
}

// Gives up level `k`, settled first when this walk settles it.
void leave_level(int k) {
  EntryDirectories& h = held_levels;
  if (k <= h.held || k == 0) {
    const bool late = settled_late(k);
    const bool settle = h.walk == Walk::Making ? h.ordered && !late : !h.ordered || late;
    if (k > 0 && settle) set_held_directory_attributes(h.levels[k], h.attributes[k]);
    if (k > 0 && h.walk == Walk::Making && !settle &&
        (h.attributes[k].has_mode || h.attributes[k].dated))
      ++h.deferred;
    release_directory(h.levels[k]);
  }
  h.attributes[k] = DirectoryAttributes{};
  h.links_below[k] = false;
}

void end_entry_directories() {
  EntryDirectories& h = held_levels;
  for (int k = h.depth; k >= 0; --k) leave_level(k);
  h.depth = 0;
  h.held = 0;
}

void start_entry_directories(const Text& destination, Walk walk) {
  if (!held_made) {
    new (&held_storage.state) EntryDirectories{};
    held_made = true;
  }
  EntryDirectories& h = held_levels;
  // What a walk that ended early still holds is given up, unsettled.
  for (int k = 0; k < level_capacity; ++k) release_directory(h.levels[k]);
  change_directory(destination);
  hold_working_directory(h.levels[0]);
  h.walk = walk;
  h.path = Text();
  h.depth = 0;
  h.held = 0;
  h.ends[0] = 0;
  h.away = false;
  h.other = false;
  h.deferred = 0;
}

// Opens the levels of the last directory entry's path not held yet, each from the one
// above it, and makes the deepest the working directory.
void open_levels() {
  EntryDirectories& h = held_levels;
  if (h.away) return_to_directory(h.levels[h.held]);
  h.away = false;
  for (int k = h.held + 1; k <= h.depth; ++k) {
    const int start = h.ends[k - 1] + (k > 1 ? 2 : 1);
    Text level;
    level.assign_bytes(h.path.chars + start - 1, static_cast<size_t>(h.ends[k] - start + 1));
    enter_level(level, h.walk == Walk::Making, h.levels[k]);
    h.held = k;
  }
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

// A directory entry names a path below the destination ("SHARE\\DOC\\PKG"), its
// parents listed before it; each level is looked up, made when missing, and never
// entered through a symbolic link. The second walk of an ordered table only notes the
// levels; open_levels enters them when something is to be done there.
void make_entry_directory(const Text& destination, const Text& name) {
  EntryDirectories& h = held_levels;
  if (!plain_levels(name)) {
    for (int k = h.depth; k > 0; --k) leave_level(k);
    h.depth = 0;
    h.held = 0;
    h.path = Text();
    h.away = true;
    h.other = true;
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
  if (h.held > shared) {
    h.held = shared;
    h.away = true;
  }
  h.depth = shared;
  for (int start = h.ends[shared] + (shared > 0 ? 2 : 1); start <= name.length;) {
    int end = start;
    while (end < name.length && name.at(end + 1) != '\\') ++end;
    ++h.depth;
    h.ends[h.depth] = end;
    start = end + 2;
  }
  h.path = name;
  h.other = false;
  if (h.walk == Walk::Making || !h.ordered) open_levels();
}

// A symbolic link is to be made in the last directory entry's folder: every level of
// its path waits for it.
void note_link_below() {
  EntryDirectories& h = held_levels;
  for (int k = 1; k <= h.depth; ++k) h.links_below[k] = true;
}

// Paths the first walk's order check has seen the walk leave, as 64-bit hashes with
// letters folded to upper case; the used part follows the table's size.
struct LeftFolders {
  uint32_t mask;
  uint64_t slots[2 * layout::max_entries];  // 0 is an empty slot
};

LeftFolders left_folders;

uint64_t folded_path_hash(const Text& path, int end) {
  uint64_t h = 14695981039346656037ull;
  for (int i = 1; i <= end; ++i) {
    h ^= upper(path.at(i));
    h *= 1099511628211ull;
  }
  return h == 0 ? 1 : h;
}

// True when `h` was not in the set (it is now).
bool add_left(uint64_t h) {
  uint32_t at = static_cast<uint32_t>(h) & left_folders.mask;
  for (; left_folders.slots[at] != 0; at = (at + 1) & left_folders.mask)
    if (left_folders.slots[at] == h) return false;
  left_folders.slots[at] = h;
  return true;
}

bool was_left(uint64_t h) {
  for (uint32_t at = static_cast<uint32_t>(h) & left_folders.mask; left_folders.slots[at] != 0;
       at = (at + 1) & left_folders.mask)
    if (left_folders.slots[at] == h) return true;
  return false;
}

// The walk's moves over the table, made in memory: true when every directory entry is
// plain levels and no entry comes back into a folder once the walk has left it, so that
// a folder can be settled as the walk leaves it. A false match of two hashes can only
// make a table count as unordered, never the other way.
bool walk_order_holds(const PackageDescriptor& package) {
  uint32_t folders = 0;
  EntryCursor cursor = first_entry(package);
  PackageEntry entry;
  while (next_entry(package, cursor, entry)) {
    if (entry.kind != EntryKind::Directory) continue;
    if (!plain_levels(entry.name)) return false;
    ++folders;
  }
  uint32_t size = 16;
  while (size < 2 * folders) size *= 2;
  left_folders.mask = size - 1;
  for (uint32_t i = 0; i < size; ++i) left_folders.slots[i] = 0;
  Text path;
  int ends[level_capacity];
  int depth = 0;
  ends[0] = 0;
  cursor = first_entry(package);
  while (next_entry(package, cursor, entry)) {
    if (entry.kind != EntryKind::Directory) continue;
    const Text& name = entry.name;
    int shared = 0;
    for (int k = 1; k <= depth; ++k) {
      const int end = ends[k];
      if (end > name.length || (end < name.length && name.at(end + 1) != '\\')) break;
      bool same = true;
      for (int i = ends[k - 1] + 1; i <= end && same; ++i)
        same = upper(name.at(i)) == upper(path.at(i));
      if (!same) break;
      shared = k;
    }
    for (int k = depth; k > shared; --k) (void)add_left(folded_path_hash(path, ends[k]));
    depth = shared;
    for (int start = ends[shared] + (shared > 0 ? 2 : 1); start <= name.length;) {
      int end = start;
      while (end < name.length && name.at(end + 1) != '\\') ++end;
      if (was_left(folded_path_hash(name, end))) return false;
      ends[++depth] = end;
      start = end + 2;
    }
    path = name;
  }
  return true;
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
  EntryDirectories& h = held_levels;
  h.ordered = walk_order_holds(package);
  start_entry_directories(destination, Walk::Making);
  EntryCursor cursor = first_entry(package);
  PackageEntry entry;
  uint32_t links = 0, attributed = 0;
  while (next_entry(package, cursor, entry)) {
    const uint32_t number = cursor.number;
    view.before_entry(destination, entry, number);
    switch (entry.kind) {
      case EntryKind::Directory:
        make_entry_directory(destination, entry.name);
        if (h.depth > 0 && h.path == entry.name)
          h.attributes[h.depth] = directory_attributes_of(entry);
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
        note_link_below();
        ++links;
        break;
    }
    view.after_entry(number);
    // A file had its turn after its last slice.
    if (entry.kind != EntryKind::File && view.between_blocks != nullptr) view.between_blocks();
  }
  finish_archive_source(source, view.between_blocks);
  end_entry_directories();
  // The second walk makes the links, and settles the folders the first left to it.
  if (links == 0 && (h.ordered ? h.deferred == 0 : attributed == 0)) return;
  start_entry_directories(destination, Walk::Linking);
  cursor = first_entry(package);
  while (next_entry(package, cursor, entry)) {
    if (entry.kind == EntryKind::Directory) {
      make_entry_directory(destination, entry.name);
      if (h.depth > 0 && h.path == entry.name) {
        h.attributes[h.depth] = directory_attributes_of(entry);
        if (settled_late(h.depth)) open_levels();
      } else {
        // A hand-made name the walk does not hold: set by its path, at once.
        change_directory(destination);
        set_directory_attributes(entry.name, directory_attributes_of(entry));
        change_directory(entry.name);
      }
    } else if (entry.kind == EntryKind::SymbolicLink) {
      if (!h.other) open_levels();
      note_link_below();
      make_symbolic_link(entry.name, entry.target, entry.target_length, attributes_of(entry));
      if (view.between_blocks != nullptr) view.between_blocks();
    }
  }
  end_entry_directories();
}
