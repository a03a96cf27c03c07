#include "installer/package_check.h"

#include "common/crc32.h"
#include "common/number.h"
#include "installer/package/layout.h"
#include "installer/separation.h"

namespace {

// A count or size; a negative one (never in a sound package) shows as 0.
void append_number(Text& t, int64_t value) {
  append_decimal(t, value < 0 ? 0 : static_cast<uint64_t>(value));
}

// Characters first to last (1-based, inclusive) are a plain name: not empty, not "."
// or "..", no control character and none of \ / : * ? " < > |.
bool plain_name(const Text& name, int first, int last) {
  const int n = last - first + 1;
  if (n <= 0 || (name.at(first) == '.' && (n == 1 || (n == 2 && name.at(first + 1) == '.'))))
    return false;
  for (int k = first; k <= last; ++k) {
    const unsigned char c = name.at(k);
    if (c < 32 || c == 127) return false;
    for (const char* bad = "\\/:*?\"<>|"; *bad != '\0'; ++bad)
      if (c == static_cast<unsigned char>(*bad)) return false;
  }
  return true;
}

// Plain names separated by "\".
bool sound_path(const Text& path) {
  int first = 1;
  for (int k = 1; k <= path.length + 1; ++k) {
    if (k <= path.length && path.at(k) != '\\') continue;
    if (!plain_name(path, first, k - 1)) return false;
    first = k + 1;
  }
  return true;
}

// The run keeps its copy of the archive under this name in the start directory, which
// the destination or a folder of the package may be: a file of the package at that name
// would replace the very copy it is read from.
bool reserved_name(const PackageEntry& e) {
  const char* reserved = temp_archive_name;
  int k = 1;
  for (; reserved[k - 1] != '\0'; ++k)
    if (k > e.name.length || upper(e.name.at(k)) != reserved[k - 1]) return false;
  return k == e.name.length + 1;
}

// The viewer's path (empty, or from "\" below the destination) holds no "." or ".."
// name and no empty one: what it starts is a file the package put there.
bool sound_viewer(const Text& path) {
  if (path.empty()) return true;
  if (path.at(1) != '\\') return false;
  int first = 2;
  for (int k = 2; k <= path.length + 1; ++k) {
    if (k <= path.length && path.at(k) != '\\' && path.at(k) != '/') continue;
    const int n = k - first;
    if (n == 0 || (path.at(first) == '.' && (n == 1 || (n == 2 && path.at(first + 1) == '.'))))
      return false;
    first = k + 1;
  }
  return true;
}

// A file's (and a link's) name is a plain name; a directory's is plain names separated
// by "\", as is a hard link's target.
bool sound_name(const PackageEntry& e) {
  if (e.kind != EntryKind::Directory) return plain_name(e.name, 1, e.name.length);
  return sound_path(e.name);
}

// Places below the destination as 64-bit hashes of their paths, letters folded to upper
// case as the installer tells names apart: the package's symbolic links, and the files
// a hard link may name. The used part of the slots follows the number of places, so that
// a package without links touches none of it. A false match (of two 64-bit hashes) could
// only refuse a package, never let one through.
struct PlaceSet {
  uint32_t mask;
  uint64_t slots[2u << 20];  // twice the most entries a table holds; 0 is an empty slot
};

PlaceSet link_places, file_places;

void start_places(PlaceSet& set, uint32_t places) {
  uint32_t size = 16;
  while (size < 2 * places) size *= 2;
  set.mask = size - 1;
  for (uint32_t i = 0; i < size; ++i) set.slots[i] = 0;
}

// True when `h` was not in the set (it is now).
bool add_place(PlaceSet& set, uint64_t h) {
  uint32_t at = static_cast<uint32_t>(h) & set.mask;
  for (; set.slots[at] != 0; at = (at + 1) & set.mask)
    if (set.slots[at] == h) return false;
  set.slots[at] = h;
  return true;
}

bool has_place(const PlaceSet& set, uint64_t h) {
  for (uint32_t at = static_cast<uint32_t>(h) & set.mask; set.slots[at] != 0;
       at = (at + 1) & set.mask)
    if (set.slots[at] == h) return true;
  return false;
}

constexpr uint64_t hash_start = 14695981039346656037ull;

uint64_t hash_on(uint64_t h, unsigned char c) {
  h ^= upper(c);
  h *= 1099511628211ull;
  return h;
}

uint64_t settled(uint64_t h) {
  return h == 0 ? 1 : h;
}

// The hash of the path `folder` "\" `name` (`name` alone in the destination itself).
uint64_t place_hash(const Text& folder, const Text& name) {
  uint64_t h = hash_start;
  for (int i = 0; i < folder.length; ++i) h = hash_on(h, folder.chars[i]);
  if (!folder.empty()) h = hash_on(h, '\\');
  for (int i = 0; i < name.length; ++i) h = hash_on(h, name.chars[i]);
  return settled(h);
}

// True when `path` ("\"-separated below the destination), or a folder on its way, is
// the place of a link of the package.
bool behind_link(const Text& path) {
  uint64_t h = hash_start;
  for (int i = 0; i < path.length; ++i) {
    if (path.chars[i] == '\\' && has_place(link_places, settled(h))) return true;
    h = hash_on(h, path.chars[i]);
  }
  return has_place(link_places, settled(h));
}

Text target_of(const PackageEntry& e) {
  Text t;
  t.assign_bytes(e.target, e.target_length);
  return t;
}

// Links and hard links: no entry lies at a link's place or behind it (nothing of the
// package is written through a link, whatever the order of the table), and each hard
// link names a file entry before it.
PackageVerdict check_links(const PackageDescriptor& package) {
  uint32_t links = 0, hard_links = 0;
  EntryCursor cursor = first_entry(package);
  PackageEntry e;
  while (next_entry(package, cursor, e)) {
    links += e.kind == EntryKind::SymbolicLink;
    hard_links += e.kind == EntryKind::HardLink;
  }
  if (links == 0 && hard_links == 0) return {};
  start_places(link_places, links);
  if (hard_links > 0) start_places(file_places, package.entry_count);
  Text folder;
  cursor = first_entry(package);
  while (next_entry(package, cursor, e)) {
    if (e.kind == EntryKind::Directory) folder = e.name;
    if (e.kind == EntryKind::SymbolicLink && !add_place(link_places, place_hash(folder, e.name)))
      return {PackageFault::ThroughLink, cursor.number, 0};
  }
  folder = Text();
  cursor = first_entry(package);
  while (next_entry(package, cursor, e)) {
    const uint32_t number = cursor.number;
    switch (e.kind) {
      case EntryKind::Directory:
        folder = e.name;
        if (behind_link(folder)) return {PackageFault::ThroughLink, number, 0};
        break;
      case EntryKind::SymbolicLink:
        // Its own place is its own; its folder was judged with its directory entry.
        break;
      case EntryKind::HardLink: {
        const Text target = target_of(e);
        if (!sound_path(target)) return {PackageFault::EntryName, number, 0};
        if (behind_link(target)) return {PackageFault::ThroughLink, number, 0};
        if (!has_place(file_places, place_hash(Text(), target)))
          return {PackageFault::LinkTarget, number, 0};
      }
        [[fallthrough]];
      case EntryKind::File: {
        const uint64_t h = place_hash(folder, e.name);
        if (has_place(link_places, h)) return {PackageFault::ThroughLink, number, 0};
        if (hard_links > 0) (void)add_place(file_places, h);
        break;
      }
    }
  }
  return {};
}

}  // namespace

PackageVerdict check_table(const PackageDescriptor& package) {
  if (!sound_viewer(package.viewer_path)) return {PackageFault::ViewerPath, 0, 0};
  // The viewer's path starts with the "\\" that follows the destination.
  int32_t deepest = package.viewer_path.empty() ? 0 : package.viewer_path.length - 1;
  int32_t folder = 0;  // the length of the last directory entry's path
  int64_t offset = 0;
  EntryCursor cursor = first_entry(package);
  PackageEntry e;
  while (next_entry(package, cursor, e)) {
    const uint32_t number = cursor.number;
    if (!sound_name(e)) return {PackageFault::EntryName, number, 0};
    if (e.kind != EntryKind::Directory && reserved_name(e))
      return {PackageFault::ReservedName, number, 0};
    // Every other entry lies in the folder of the last directory entry.
    if (e.kind == EntryKind::Directory) folder = e.name.length;
    const int32_t path = e.kind == EntryKind::Directory ? folder
                         : folder == 0                  ? e.name.length
                                                        : folder + 1 + e.name.length;
    if (path > deepest) deepest = path;
    // A link has no data (the reader saw to its size).
    if (e.kind == EntryKind::SymbolicLink || e.kind == EntryKind::HardLink) continue;
    if (e.kind == EntryKind::Directory) {
      if (e.size != 0 || e.offset != 0) return {PackageFault::DirectoryData, number, 0};
      continue;
    }
    if (e.offset != offset) return {PackageFault::Offset, number, offset};
    offset += e.size;
  }
  if (offset != package.decoded_length) return {PackageFault::SizeSum, 0, offset};
  PackageVerdict verdict = check_links(package);
  if (verdict.fault == PackageFault::None) verdict.deepest_path = deepest;
  return verdict;
}

bool table_fits_below(const Text& destination, int32_t deepest_path) {
  if (deepest_path == 0) return true;
  const bool separated = !destination.empty() && destination.last() == '\\';
  return destination.length + (separated ? 0 : 1) + deepest_path <= Text::capacity;
}

int64_t archive_bytes_present(const PackageDescriptor& package, int64_t file_bytes) {
  // Held at 0 so that a file cut before the archive counts as lacking the whole archive, never
  // more than that.
  return file_bytes < package.archive_position ? 0 : file_bytes - package.archive_position;
}

PackageVerdict check_archive_length(const PackageDescriptor& package, int64_t file_bytes) {
  // A trailer (a signature) stands behind the archive and counts in the file's length.
  const int64_t expected = package.archive_length + package.trailer_length;
  const int64_t present = archive_bytes_present(package, file_bytes);
  if (present < expected) return {PackageFault::Short, 0, expected - present};
  if (present > expected) return {PackageFault::Long, 0, present - expected};
  return {};
}

PackageVerdict verify_archive(DosFile& program, const PackageDescriptor& package,
                              unsigned char* buffer, uint16_t chunk_bytes) {
  uint32_t crc = 0;
  int64_t moved = 0;
  do {
    const int64_t rest = package.archive_length - moved;
    const auto chunk = static_cast<uint16_t>(rest < chunk_bytes ? rest : chunk_bytes);
    const uint16_t got = read_block_counted(program, buffer, chunk);
    crc = crc32_update(crc, buffer, got);
    moved += got;
    if (got < chunk) return {PackageFault::Short, 0, package.archive_length - moved};
  } while (moved < package.archive_length);
  if (crc != package.archive_checksum) return {PackageFault::Damaged, 0, 0};
  return {};
}

PackageVerdict verify_program(DosFile& program, const PackageDescriptor& package,
                              unsigned char* buffer, uint16_t chunk_bytes) {
  if (!package.has_program_checksum) return {};
  seek_file(program, 0);
  uint32_t crc = 0;
  int64_t moved = 0;
  const int64_t length = package.descriptor_position;
  while (moved < length) {
    const int64_t rest = length - moved;
    const auto chunk = static_cast<uint16_t>(rest < chunk_bytes ? rest : chunk_bytes);
    const uint16_t got = read_block_counted(program, buffer, chunk);
    crc = crc32_update(crc, buffer, got);
    moved += got;
    if (got < chunk) return {PackageFault::Short, 0, length - moved};
  }
  if (crc != package.program_checksum) return {PackageFault::ProgramDamaged, 0, 0};
  return {};
}

bool recorded_key_id(const PackageDescriptor& package, char (&id)[17]) {
  id[0] = '\0';
  if (package.trailer_kind != layout::trailer_signature || package.key_id == 0) return false;
  static const char digits[] = "0123456789ABCDEF";
  int n = 0;
  for (int shift = 60; shift >= 0; shift -= 4) {
    const int digit = static_cast<int>(package.key_id >> shift) & 15;
    if (digit != 0 || n > 0) id[n++] = digits[digit];
  }
  id[n] = '\0';
  return true;
}

Text verdict_text(const PackageVerdict& v) {
  Text t;
  switch (v.fault) {
    case PackageFault::None:
      append_text(t, "whole");
      break;
    case PackageFault::EntryName:
      append_text(t, "entry ");
      append_number(t, v.entry);
      append_text(t, " has a name that no DOS name can be");
      break;
    case PackageFault::ReservedName:
      append_text(t, "entry ");
      append_number(t, v.entry);
      append_text(t, " is named ");
      append_text(t, temp_archive_name);
      append_text(t, ", the name of the installer's own copy of the archive");
      break;
    case PackageFault::ViewerPath:
      append_text(t, "the viewer's path leaves the destination");
      break;
    case PackageFault::DirectoryData:
      append_text(t, "directory entry ");
      append_number(t, v.entry);
      append_text(t, " has a size or an offset");
      break;
    case PackageFault::Offset:
      append_text(t, "entry ");
      append_number(t, v.entry);
      append_text(t, " has an offset other than ");
      append_number(t, v.bytes);
      append_text(t, ", where its data begins");
      break;
    case PackageFault::SizeSum:
      append_text(t, "the sizes add up to ");
      append_number(t, v.bytes);
      append_text(t, " bytes, not to the archive's length");
      break;
    case PackageFault::Short:
      append_text(t, "archive is ");
      append_number(t, v.bytes);
      append_text(t, v.bytes == 1 ? " byte short" : " bytes short");
      break;
    case PackageFault::Long:
      append_text(t, "archive has ");
      append_number(t, v.bytes);
      append_text(t, v.bytes == 1 ? " byte too many" : " bytes too many");
      break;
    case PackageFault::Damaged:
      append_text(t, "archive is damaged (checksum mismatch)");
      break;
    case PackageFault::ProgramDamaged:
      append_text(t, "program is damaged (checksum mismatch)");
      break;
    case PackageFault::Unsupported:
      append_text(t, "entry ");
      append_number(t, v.entry);
      append_text(t, " is of a kind this installer cannot make");
      break;
    case PackageFault::ThroughLink:
      append_text(t, "entry ");
      append_number(t, v.entry);
      append_text(t, " lies at or behind a symbolic link of the package");
      break;
    case PackageFault::LinkTarget:
      append_text(t, "hard link entry ");
      append_number(t, v.entry);
      append_text(t, " names no earlier file of the package");
      break;
  }
  return t;
}

void refuse_package(const DosFile& program, const PackageVerdict& verdict, const char* operation) {
  const Text words = verdict_text(verdict);
  char reason[256];
  for (int i = 0; i < words.length; ++i) reason[i] = static_cast<char>(words.chars[i]);
  // The report takes a C string, so the copied words need a closing NUL; the longest verdict stays
  // well below 256 characters.
  reason[words.length] = '\0';
  report_file_problem(program, verdict.fault == PackageFault::Short ? DosReadPastEnd : DosDataError,
                      reason, operation);
}

int32_t refuse_unsound_table(const PackageDescriptor& package) {
  const PackageVerdict verdict = check_table(package);
  if (verdict.fault == PackageFault::None) return verdict.deepest_path;
  DosFile program;
  open_own_program(program);
  refuse_package(program, verdict, "check_table");
}
