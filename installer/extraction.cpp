#include "installer/extraction.h"

#include <cstdint>

#include "files/dos_files.h"
#include "installer/copy_slices.h"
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

// A directory entry names a path below the destination ("SHARE\\DOC\\PKG"), its
// parents listed before it; each level is looked up, made when missing, and never
// entered through a symbolic link.
void make_entry_directory(const Text& destination, const Text& name) {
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

FileAttributes attributes_of(const PackageEntry& entry) {
  FileAttributes a;
  a.executable = (entry.flags & layout::flag_executable) != 0;
  a.dated = (entry.flags & layout::flag_has_mtime) != 0;
  a.mtime_seconds = entry.mtime_seconds;
  a.mtime_nanoseconds = entry.mtime_nanoseconds;
  return a;
}

// The walk's slices, sized by the speed of the files before (one small file tells
// little, a run of them a lot).
CopySlices slices;

void write_entry_file(DosFile& archive, const PackageEntry& entry, const ExtractionView& view) {
  const Text name = entry.name;
  const bool encoded = !name.empty() && name.last() == '_';
  // An encoded file is only a step on the way: its final form gets the attributes.
  const FileAttributes attributes = attributes_of(entry);
  DosFile file;
  create_write(file, name, 1, encoded ? FileAttributes{} : attributes);
  // The next `size` bytes of the archive, in slices between which the screen keeps
  // up. A negative size (never in a sound table) moves nothing instead of running away.
  int64_t left = entry.size < 0 ? 0 : entry.size;
  // An archive that ends inside the file fails before any of it is written, as one
  // copy of the whole would: the slices would leave a part behind.
  if (archive.size - archive.position < left) copy_records(archive, file, left);
  do {
    const int32_t slice = begin_slice(slices, left);
    copy_records(archive, file, slice);
    end_slice(slices);
    left -= slice;
    if (view.between_blocks != nullptr) view.between_blocks();
  } while (left > 0);
  close_file(file);
  if (encoded) {
    Text final_name = name;
    drop_last(final_name);
    append_char(final_name, 'C');
    convert_word_stream(name, final_name, attributes, view.between_blocks);
  }
}

}  // namespace

void extract_entries(DosFile& archive, const PackageDescriptor& package, const Text& destination,
                     const ExtractionView& view) {
  EntryCursor cursor = first_entry(package);
  PackageEntry entry;
  while (next_entry(package, cursor, entry)) {
    const uint32_t number = cursor.number;
    view.before_entry(destination, entry, number);
    if (entry.kind == EntryKind::Directory)
      make_entry_directory(destination, entry.name);
    else
      write_entry_file(archive, entry, view);
    view.after_entry(number);
    // A file had its turn after its last slice.
    if (entry.kind == EntryKind::Directory && view.between_blocks != nullptr) view.between_blocks();
  }
}
