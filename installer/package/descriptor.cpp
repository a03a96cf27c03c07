/*
 * Turns the raw bytes of a package descriptor into a PackageDescriptor and steps through the entry
 * table they hold. stated_descriptor_length takes the claimed length from a header;
 * read_descriptor then judges the descriptor at its full length and fills its output only when no
 * check fails. The result points into the caller's bytes for the table instead of copying it, so
 * those bytes must outlive it. first_entry and next_entry decode one record at a time and check no
 * field themselves: they rely on read_descriptor having accepted the table.
 */
#include "installer/package/descriptor.h"

#include "common/crc32.h"
#include "installer/package/layout.h"

namespace {

using namespace layout;

bool same_bytes(const unsigned char* a, const unsigned char* b, int n) {
  for (int i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// A length-prefixed text field of `capacity` bytes after its length byte.
template <int N>
bool read_text_field(const unsigned char* field, int capacity, ShortText<N>& out) {
  // The length byte is judged before any text is read: with a capacity of 5, a length byte of 6 is
  // refused and 0 gives an empty text.
  if (field[0] > capacity) return false;
  out.assign_bytes(field + 1, field[0]);
  return true;
}

// Judges one fixed-size record. flag_has_mode is refused here because this layout has no mode for
// next_entry to read.
bool record_is_sound(const unsigned char* r) {
  if (r[entry_kind] > 1 || (r[entry_flags] & ~(flag_executable | flag_has_mtime)) != 0)
    return false;
  if (r[entry_name] > entry_name_capacity) return false;
  if (get32(r + entry_mtime_nanoseconds) >= 1000000000u) return false;
  // Sizes and offsets stay below a bound that no sum of a whole table can carry past
  // 64 bits.
  return get64(r + entry_offset) <= max_stored_bytes &&
         get64(r + entry_size_field) <= max_stored_bytes;
}

// A format 4 record at `r`, with `left` bytes of the table from it: its length, or 0
// when it is not sound.
uint64_t sound_v4_record(const unsigned char* r, uint64_t left) {
  // The fixed part must lie within the table before any of its fields is read; name and target are
  // measured further down.
  if (left < uint64_t{v4_fixed}) return 0;
  const uint8_t kind = r[v4_kind];
  if (kind > kind_hard_link) return 0;
  if ((r[v4_flags] & ~(flag_executable | flag_has_mtime | flag_has_mode)) != 0) return 0;
  const uint16_t mode = get16(r + v4_mode);
  // Only the nine permission bits may be set: 0755 passes with its flag, 04755 never does, and
  // without the flag the mode must be 0.
  if (mode > 0777 || ((r[v4_flags] & flag_has_mode) == 0 && mode != 0)) return 0;
  if (get32(r + v4_mtime_nanoseconds) >= 1000000000u) return 0;
  // Only a file takes bytes from the archive. next_entry adds every entry's size to the running
  // offset, so a size on another kind would shift the files after it.
  if (kind != kind_file && get64(r + v4_size) != 0) return 0;
  if (get64(r + v4_size) > max_stored_bytes) return 0;
  const uint8_t n = r[v4_name_length];
  const uint16_t t = get16(r + v4_target_length);
  if (n == 0) return 0;
  // A symbolic link needs a target of 1 to max_link_target bytes and a hard link one of 1 to 255;
  // files and directories must have none.
  if (kind == kind_symbolic_link ? (t == 0 || t > max_link_target)
      : kind == kind_hard_link   ? (t == 0 || t > 255)
                                 : t != 0)
    return 0;
  const uint64_t length = uint64_t{v4_fixed} + n + t;
  // Compared before the target's bytes are looked at, so the scan below stays inside the table.
  if (length > left) return 0;
  for (const unsigned char* c = r + v4_name + n; c < r + length; ++c)
    if (*c == 0) return 0;
  return length;
}

}  // namespace

// The walk's whole position is in the cursor and the package is left unchanged, so a table can be
// walked again from a fresh cursor.
EntryCursor first_entry(const PackageDescriptor& package) {
  EntryCursor c;
  c.at = package.entry_records;
  return c;
}

// Returns false past the last entry, leaving cursor and `e` as they were. `e.target` points into
// the descriptor's bytes with no zero after it, so it must be used with target_length.
bool next_entry(const PackageDescriptor& package, EntryCursor& cursor, PackageEntry& e) {
  if (cursor.number >= package.entry_count) return false;
  const unsigned char* r = cursor.at;
  // Clears what the last entry left: the fixed-size branch sets neither mode nor target.
  e = PackageEntry{};
  if (package.format_version == format_version) {
    e.kind = static_cast<EntryKind>(r[v4_kind]);
    e.flags = r[v4_flags];
    e.mode = get16(r + v4_mode);
    e.mtime_nanoseconds = get32(r + v4_mtime_nanoseconds);
    e.mtime_seconds = static_cast<int64_t>(get64(r + v4_mtime_seconds));
    e.size = static_cast<int64_t>(get64(r + v4_size));
    e.name.assign_bytes(r + v4_name, r[v4_name_length]);
    e.target_length = get16(r + v4_target_length);
    e.target = r + v4_name + r[v4_name_length];
    // These records store no offset; it is the sum of the sizes before. A file that follows one of
    // 100 bytes, with a directory between them, starts 100 bytes after it.
    e.offset = e.kind == EntryKind::File ? cursor.offset : 0;
    // The next record starts right where the target ends, the same length sound_v4_record counted.
    cursor.at = e.target + e.target_length;
  } else {
    e.name.assign_bytes(r + entry_name + 1, r[entry_name]);
    e.kind = r[entry_kind] == 1 ? EntryKind::File : EntryKind::Directory;
    e.flags = r[entry_flags];
    e.offset = static_cast<int64_t>(get64(r + entry_offset));
    e.size = static_cast<int64_t>(get64(r + entry_size_field));
    e.mtime_seconds = static_cast<int64_t>(get64(r + entry_mtime_seconds));
    e.mtime_nanoseconds = get32(r + entry_mtime_nanoseconds);
    cursor.at = r + entry_size;
  }
  // Each size is at most max_stored_bytes; a sum that has passed every archive's length
  // (a table no check accepts) stops growing rather than run past 64 bits.
  if (cursor.offset <= static_cast<int64_t>(max_stored_bytes)) cursor.offset += e.size;
  // Counted after decoding, so the caller finds the 1-based number of the entry just returned in
  // cursor.number.
  ++cursor.number;
  return true;
}

const char* descriptor_problem_text(DescriptorProblem p) {
  switch (p) {
    case DescriptorProblem::None:
      return "";
    case DescriptorProblem::Signature:
      return "package descriptor has no valid signature";
    case DescriptorProblem::Version:
      return "package descriptor is of a format version this program does not know";
    case DescriptorProblem::Shape:
      return "package descriptor is damaged (its record sizes are not this version's)";
    case DescriptorProblem::Length:
      return "package descriptor is damaged (its length disagrees with its entries)";
    case DescriptorProblem::Checksum:
      return "package descriptor is damaged (checksum mismatch)";
    case DescriptorProblem::Position:
      return "package descriptor is damaged (archive_position is not where it ends)";
    case DescriptorProblem::Field:
      return "package descriptor is damaged (a field holds an impossible value)";
  }
  return "package descriptor is damaged";
}

// Only format_version has records of varying length. The other two share the fixed-size records
// and differ in where the archive must start.
static bool known_version(uint16_t version) {
  return version == format_version || version == fixed_records_format_version ||
         version == unaligned_format_version;
}

// Gives 0 for a foreign signature or an unknown version. The length is only a claim at this point,
// as no checksum has been compared; read_descriptor holds it against the real one.
uint64_t stated_descriptor_length(const unsigned char* header) {
  if (!same_bytes(header + at_signature, signature, 8) ||
      !known_version(get16(header + at_format_version)))
    return 0;
  return get64(header + at_descriptor_length);
}

// `position` is where the descriptor starts, counted on the same scale as archive_position. On any
// problem `out` keeps its old value.
DescriptorProblem read_descriptor(const unsigned char* bytes, uint64_t length, uint64_t position,
                                  PackageDescriptor& out) {
  if (length < uint64_t{header_size} || !same_bytes(bytes + at_signature, signature, 8))
    return DescriptorProblem::Signature;
  const uint16_t version = get16(bytes + at_format_version);
  if (!known_version(version)) return DescriptorProblem::Version;
  const bool variable = version == format_version;
  if (get16(bytes + at_header_size) != header_size ||
      get16(bytes + at_entry_size) != (variable ? 0 : entry_size) ||
      get16(bytes + at_screen_size) != screen_size)
    return DescriptorProblem::Shape;
  const uint32_t count = get32(bytes + at_entry_count);
  // The count is bounded before it sizes the table or drives a loop.
  if (count > max_entries || get64(bytes + at_descriptor_length) != length)
    return DescriptorProblem::Length;
  const unsigned char* ext = bytes + at_extension;
  uint64_t table_length = uint64_t{entry_size} * count;
  if (variable) {
    // Makes sure the extension is there before it is read, and keeps the subtraction below from
    // wrapping around.
    if (length < uint64_t{records_start}) return DescriptorProblem::Length;
    table_length = get64(ext + ext_table_length);
    if (table_length != length - records_start) return DescriptorProblem::Length;
  } else if (length != uint64_t{entries_start} + table_length) {
    return DescriptorProblem::Length;
  }
  if (bytes[at_descriptor_checksum_kind] != checksum_crc32 ||
      bytes[at_archive_checksum_kind] != checksum_crc32)
    return DescriptorProblem::Field;
  // The checksum covers every byte, its own four counted as zero.
  const unsigned char zero[4] = {};
  // Fed in three pieces, so the four checksum bytes count as zero without changing the caller's
  // buffer.
  uint32_t crc = crc32_update(0, bytes, at_descriptor_checksum);
  crc = crc32_update(crc, zero, 4);
  crc = crc32_update(crc, bytes + at_descriptor_checksum + 4, length - at_descriptor_checksum - 4);
  if (crc != get32(bytes + at_descriptor_checksum)) return DescriptorProblem::Checksum;
  const uint64_t archive_position = get64(bytes + at_archive_position);
  const uint64_t end = position + length;
  // With position 1000 and length 500 the descriptor ends at 1500: the unaligned version must
  // state exactly 1500, the others archive_start(1500).
  if (archive_position != (version == unaligned_format_version ? end : archive_start(end)) ||
      archive_position > max_stored_bytes)
    return DescriptorProblem::Position;
  const uint64_t archive_length = get64(bytes + at_archive_length);
  if (archive_length > max_stored_bytes) return DescriptorProblem::Field;

  uint64_t bar_bits = get64(bytes + at_bar_step);
  double bar_step = 0;
  __builtin_memcpy(&bar_step, &bar_bits, sizeof bar_step);
  // Written as a negation so that a NaN, for which both comparisons are false, is refused too.
  if (!(bar_step >= 0 && bar_step < 26)) return DescriptorProblem::Field;
  PackageDescriptor d{};
  d.release_info.releaser.assign_bytes(bytes + at_releaser, 10);
  if (!read_text_field(bytes + at_time, 5, d.release_info.time) ||
      !read_text_field(bytes + at_date, 8, d.release_info.date) ||
      !read_text_field(bytes + at_viewer_path, 255, d.viewer_path))
    return DescriptorProblem::Field;
  // Stands for the fixed-record versions, which state no decoded length; the extension's value
  // replaces it below.
  d.decoded_length = static_cast<int64_t>(archive_length);
  if (variable) {
    d.coding = ext[ext_coding];
    d.filter = ext[ext_filter];
    d.level = ext[ext_level];
    d.coding_flags = ext[ext_coding_flags];
    d.window = get32(ext + ext_window);
    const uint64_t decoded = get64(ext + ext_decoded_length);
    d.program_checksum = get32(ext + ext_program_checksum);
    d.has_program_checksum = true;
    d.trailer_kind = ext[ext_trailer_kind];
    d.trailer_length = get16(ext + ext_trailer_length);
    d.build_time = static_cast<int64_t>(get64(ext + ext_build_time));
    d.key_id = get64(ext + ext_key_id);
    // The trailer's length must be the one its kind calls for, and a key id is accepted only along
    // with a signature trailer.
    if (d.coding > coding_lz4 || d.filter > filter_x86 || d.level > 9 ||
        (d.coding_flags & ~coding_flag_extreme) != 0 || d.window > max_window ||
        decoded > max_stored_bytes || ext[ext_program_checksum_kind] != checksum_crc32 ||
        d.trailer_kind > trailer_signature ||
        d.trailer_length != (d.trailer_kind == trailer_none ? 0 : signature_trailer_length) ||
        (d.key_id != 0 && d.trailer_kind != trailer_signature) ||
        !read_text_field(ext + ext_title, title_capacity, d.title))
      return DescriptorProblem::Field;
    // A stored archive is the data itself: no window, nothing filtered, no other length.
    if (d.coding == coding_stored &&
        (decoded != archive_length || d.window != 0 || d.filter != filter_none))
      return DescriptorProblem::Field;
    // A nonzero reserved byte refuses the descriptor, so data this code does not read is not
    // passed over silently.
    for (int i = ext_reserved; i < extension_size; ++i)
      if (ext[i] != 0) return DescriptorProblem::Field;
    d.decoded_length = static_cast<int64_t>(decoded);
    const unsigned char* r = bytes + records_start;
    uint64_t left = table_length;
    for (uint32_t i = 0; i < count; ++i) {
      // Running out of table before `count` records is a Length problem; a record that is there
      // but unsound is a Field problem.
      if (left == 0) return DescriptorProblem::Length;
      const uint64_t n = sound_v4_record(r, left);
      if (n == 0) return DescriptorProblem::Field;
      r += n;
      left -= n;
    }
    // Bytes beyond the last counted record are refused, since next_entry stops by count and would
    // never reach them.
    if (left != 0) return DescriptorProblem::Length;
  } else {
    for (uint32_t i = 0; i < count; ++i)
      if (!record_is_sound(bytes + entries_start + uint64_t{entry_size} * i))
        return DescriptorProblem::Field;
  }
  for (int i = 0; i < screen_size; ++i) d.screen_image.bytes[i] = bytes[at_screen_image + i];
  // Points into the caller's bytes; cursors and entry targets taken from the package do as well.
  d.entry_records = bytes + (variable ? records_start : entries_start);
  d.entry_count = count;
  d.table_length = table_length;
  d.descriptor_position = static_cast<int64_t>(position);
  d.archive_position = static_cast<int64_t>(archive_position);
  d.archive_length = static_cast<int64_t>(archive_length);
  d.archive_checksum = get32(bytes + at_archive_checksum);
  d.format_version = version;
  d.bar_step = bar_step;
  out = d;
  return DescriptorProblem::None;
}
