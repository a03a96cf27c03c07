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

// The levels of a directory entry's path ("SHARE\\DOC\\PKG", plain levels).
struct LevelChain {
  Text path;                 // empty: the destination
  int depth;                 // levels of `path` below the destination
  int ends[level_capacity];  // where each level ends in `path`; ends[0] is 0
};

// The levels `name` shares with the chain, names compared as the installer compares
// them (without regard to case).
int shared_levels(const LevelChain& c, const Text& name) {
  int shared = 0;
  for (int k = 1; k <= c.depth; ++k) {
    const int end = c.ends[k];
    if (end > name.length || (end < name.length && name.at(end + 1) != '\\')) break;
    bool same = true;
    for (int i = c.ends[k - 1] + 1; i <= end && same; ++i)
      same = upper(name.at(i)) == upper(c.path.at(i));
    if (!same) break;
    shared = k;
  }
  return shared;
}

// The chain made `name`'s, its first `shared` levels kept.
void follow_levels(LevelChain& c, const Text& name, int shared) {
  c.depth = shared;
  for (int start = c.ends[shared] + (shared > 0 ? 2 : 1); start <= name.length;) {
    int end = start;
    while (end < name.length && name.at(end + 1) != '\\') ++end;
    c.ends[++c.depth] = end;
    start = end + 2;
  }
  c.path = name;
}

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
  LevelChain chain;  // of the last directory entry
  int held;          // of its levels, held open: levels[1..held]
  bool away;         // the working directory is not levels[held]
  int deferred;      // levels the first walk left unsettled for the second
  DirectoryAttributes attributes[level_capacity];
  bool links_below[level_capacity];      // a symbolic link lies at or below the level
  HeldDirectory levels[level_capacity];  // [0] the destination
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
  for (int k = h.chain.depth; k >= 0; --k) leave_level(k);
  h.chain.depth = 0;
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
  h.chain.path = Text();
  h.chain.depth = 0;
  h.held = 0;
  h.away = false;
  h.deferred = 0;
}

// Opens the levels of the last directory entry's path not held yet, each from the one
// above it, and makes the deepest the working directory.
void open_levels() {
  EntryDirectories& h = held_levels;
  if (h.away) return_to_directory(h.levels[h.held]);
  h.away = false;
  for (int k = h.held + 1; k <= h.chain.depth; ++k) {
    const int start = h.chain.ends[k - 1] + (k > 1 ? 2 : 1);
    Text level;
    level.assign_bytes(h.chain.path.chars + start - 1,
                       static_cast<size_t>(h.chain.ends[k] - start + 1));
    enter_level(level, h.walk == Walk::Making, h.levels[k]);
    h.held = k;
  }
}

// A directory entry names a path below the destination ("SHARE\\DOC\\PKG"), its
// parents listed before it; each level is looked up, made when missing, and never
// entered through a symbolic link. The second walk of an ordered table only notes the
// levels; open_levels enters them when something is to be done there.
void make_entry_directory(const Text& name) {
  EntryDirectories& h = held_levels;
  // Never in a table that passed the package's check (which every run makes first).
  if (!plain_levels(name)) report_io_failure(DosPathNotFound, "make_directory", Where::current());
  const int shared = shared_levels(h.chain, name);
  for (int k = h.chain.depth; k > shared; --k) leave_level(k);
  if (h.held > shared) {
    h.held = shared;
    h.away = true;
  }
  follow_levels(h.chain, name, shared);
  if (h.walk == Walk::Making || !h.ordered) open_levels();
}

// A symbolic link is to be made in the last directory entry's folder: every level of
// its path waits for it.
void note_link_below() {
  EntryDirectories& h = held_levels;
  for (int k = 1; k <= h.chain.depth; ++k) h.links_below[k] = true;
}

// True when the name path[from, to] (1-based, inclusive) comes after other[ofrom, oto]
// with letters folded to upper case, as mkinstaller sorts a folder's names.
bool sorts_after(const Text& path, int from, int to, const Text& other, int ofrom, int oto) {
  for (; from <= to && ofrom <= oto; ++from, ++ofrom) {
    const int a = upper(path.at(from)), b = upper(other.at(ofrom));
    if (a != b) return a > b;
  }
  return from <= to;
}

// The first walk's moves over the table, made in memory: true when every directory
// entry enters a new folder below the levels it shares with the one
// before, after (in the folded order of names) the folder it leaves at that depth, as
// every table mkinstaller writes. Then no entry comes back into a folder once the walk
// has left it, and a folder can be settled as the walk leaves it.
bool walk_order_holds(const PackageDescriptor& package) {
  static LevelChain chain;
  chain.depth = 0;
  EntryCursor cursor = first_entry(package);
  PackageEntry entry;
  while (next_entry(package, cursor, entry)) {
    if (entry.kind != EntryKind::Directory) continue;
    const Text& name = entry.name;
    const int shared = shared_levels(chain, name);
    const int from = chain.ends[shared] + (shared > 0 ? 2 : 1);
    if (from > name.length) return false;  // no new folder
    int to = from;
    while (to < name.length && name.at(to + 1) != '\\') ++to;
    if (chain.depth > shared &&
        !sorts_after(name, from, to, chain.path, from, chain.ends[shared + 1]))
      return false;
    follow_levels(chain, name, shared);
  }
  return true;
}

// The entry's permission bits and time, in the file layer's record for a file or a
// directory (both name them alike).
template <typename Attributes>
Attributes mode_and_time_of(const PackageEntry& entry) {
  Attributes a;
  a.has_mode = (entry.flags & layout::flag_has_mode) != 0;
  a.mode = entry.mode;
  a.dated = (entry.flags & layout::flag_has_mtime) != 0;
  a.mtime_seconds = entry.mtime_seconds;
  a.mtime_nanoseconds = entry.mtime_nanoseconds;
  return a;
}

FileAttributes attributes_of(const PackageEntry& entry) {
  FileAttributes a = mode_and_time_of<FileAttributes>(entry);
  a.executable = (entry.flags & layout::flag_executable) != 0;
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
  return mode_and_time_of<DirectoryAttributes>(entry);
}

}  // namespace

void extract_entries(DosFile& archive, const PackageDescriptor& package, const Text& destination,
                     const ExtractionView& view) {
  ArchiveSource source;
  open_archive_source(source, archive, static_cast<ArchiveCoding>(package.coding), package.window,
                      package.archive_length);
  EntryDirectories& h = held_levels;
  start_entry_directories(destination, Walk::Making);
  h.ordered = walk_order_holds(package);
  EntryCursor cursor = first_entry(package);
  PackageEntry entry;
  uint32_t links = 0, attributed = 0;
  while (next_entry(package, cursor, entry)) {
    const uint32_t number = cursor.number;
    view.before_entry(destination, entry, number);
    switch (entry.kind) {
      case EntryKind::Directory:
        make_entry_directory(entry.name);
        h.attributes[h.chain.depth] = directory_attributes_of(entry);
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
      make_entry_directory(entry.name);
      h.attributes[h.chain.depth] = directory_attributes_of(entry);
      if (settled_late(h.chain.depth)) open_levels();
    } else if (entry.kind == EntryKind::SymbolicLink) {
      open_levels();
      note_link_below();
      make_symbolic_link(entry.name, entry.target, entry.target_length, attributes_of(entry));
      if (view.between_blocks != nullptr) view.between_blocks();
    }
  }
  end_entry_directories();
}
