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
  if (field[0] > capacity) return false;
  out.assign_bytes(field + 1, field[0]);
  return true;
}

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

}  // namespace

PackageEntry package_entry(const PackageDescriptor& package, uint32_t number) {
  const unsigned char* r = package.entry_records + uint64_t{entry_size} * (number - 1);
  PackageEntry e{};
  e.name.assign_bytes(r + entry_name + 1, r[entry_name]);
  e.kind = r[entry_kind] == 1 ? EntryKind::File : EntryKind::Directory;
  e.flags = r[entry_flags];
  e.offset = static_cast<int64_t>(get64(r + entry_offset));
  e.size = static_cast<int64_t>(get64(r + entry_size_field));
  e.mtime_seconds = static_cast<int64_t>(get64(r + entry_mtime_seconds));
  e.mtime_nanoseconds = get32(r + entry_mtime_nanoseconds);
  return e;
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

uint64_t stated_descriptor_length(const unsigned char* header) {
  const uint16_t version = get16(header + at_format_version);
  if (!same_bytes(header + at_signature, signature, 8) ||
      (version != format_version && version != unaligned_format_version))
    return 0;
  return get64(header + at_descriptor_length);
}

DescriptorProblem read_descriptor(const unsigned char* bytes, uint64_t length, uint64_t position,
                                  PackageDescriptor& out) {
  if (length < uint64_t{header_size} || !same_bytes(bytes + at_signature, signature, 8))
    return DescriptorProblem::Signature;
  const uint16_t version = get16(bytes + at_format_version);
  if (version != format_version && version != unaligned_format_version)
    return DescriptorProblem::Version;
  if (get16(bytes + at_header_size) != header_size || get16(bytes + at_entry_size) != entry_size ||
      get16(bytes + at_screen_size) != screen_size)
    return DescriptorProblem::Shape;
  const uint32_t count = get32(bytes + at_entry_count);
  if (count > max_entries || get64(bytes + at_descriptor_length) != length ||
      length != uint64_t{entries_start} + uint64_t{entry_size} * count)
    return DescriptorProblem::Length;
  if (bytes[at_descriptor_checksum_kind] != checksum_crc32 ||
      bytes[at_archive_checksum_kind] != checksum_crc32)
    return DescriptorProblem::Field;
  // The checksum covers every byte, its own four counted as zero.
  const unsigned char zero[4] = {};
  uint32_t crc = crc32_update(0, bytes, at_descriptor_checksum);
  crc = crc32_update(crc, zero, 4);
  crc = crc32_update(crc, bytes + at_descriptor_checksum + 4, length - at_descriptor_checksum - 4);
  if (crc != get32(bytes + at_descriptor_checksum)) return DescriptorProblem::Checksum;
  const uint64_t archive_position = get64(bytes + at_archive_position);
  const uint64_t end = position + length;
  if (archive_position != (version == format_version ? archive_start(end) : end) ||
      archive_position > max_stored_bytes)
    return DescriptorProblem::Position;
  const uint64_t archive_length = get64(bytes + at_archive_length);
  if (archive_length > max_stored_bytes) return DescriptorProblem::Field;

  uint64_t bar_bits = get64(bytes + at_bar_step);
  double bar_step = 0;
  __builtin_memcpy(&bar_step, &bar_bits, sizeof bar_step);
  if (!(bar_step >= 0 && bar_step < 26)) return DescriptorProblem::Field;
  PackageDescriptor d{};
  d.release_info.releaser.assign_bytes(bytes + at_releaser, 10);
  if (!read_text_field(bytes + at_time, 5, d.release_info.time) ||
      !read_text_field(bytes + at_date, 8, d.release_info.date) ||
      !read_text_field(bytes + at_viewer_path, 255, d.viewer_path))
    return DescriptorProblem::Field;
  for (uint32_t i = 0; i < count; ++i)
    if (!record_is_sound(bytes + entries_start + uint64_t{entry_size} * i))
      return DescriptorProblem::Field;
  for (int i = 0; i < screen_size; ++i) d.screen_image.bytes[i] = bytes[at_screen_image + i];
  d.entry_records = bytes + entries_start;
  d.entry_count = count;
  d.descriptor_position = static_cast<int64_t>(position);
  d.archive_position = static_cast<int64_t>(archive_position);
  d.archive_length = static_cast<int64_t>(archive_length);
  d.archive_checksum = get32(bytes + at_archive_checksum);
  d.format_version = version;
  d.bar_step = bar_step;
  out = d;
  return DescriptorProblem::None;
}
