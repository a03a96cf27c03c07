/*
 * Lays a descriptor out as one zero-filled block of exactly the computed length and turns such a
 * block back into strings and vectors that own their data. The length functions carry the writing:
 * serialize_record allocates what descriptor_length says and then walks the table by the same
 * sums, so both must count an entry alike. The table has two shapes, records of varying length in
 * the current format version and fixed ones otherwise. No state is kept between calls.
 */
#include "builder/record.h"

#include <cstring>

#include "builder/errors.h"
#include "common/crc32.h"
#include "installer/package/layout.h"

using namespace layout;

namespace {

// The field takes capacity + 1 bytes: a length byte, then the text, cut when it is longer than
// `capacity`, which may be at most 255. Bytes behind a shorter text are left untouched. The time
// "12:30" with capacity 5 becomes the byte 5 and its five characters.
void put_text(unsigned char* field, const std::string& s, size_t capacity) {
  const size_t n = std::min(s.size(), capacity);
  field[0] = static_cast<unsigned char>(n);
  std::memcpy(field + 1, s.data(), n);
}

}  // namespace

int64_t archive_length(const PackageRecord& record) {
  int64_t sum = 0;
  for (const RecordEntry& e : record.entries) sum += e.size;
  return sum;
}

// A negative coded_length marks a stored archive. Entries of 100 and 250 bytes give 350 then, but
// 200 when coded_length is 200.
int64_t stored_archive_length(const PackageRecord& record) {
  return record.coded_length >= 0 ? record.coded_length : archive_length(record);
}

namespace {

// With varying records the entries have to be walked to measure the table; with fixed ones their
// count is enough.
uint64_t table_length(const PackageRecord& record) {
  if (record.format_version != format_version) return uint64_t{entry_size} * record.entries.size();
  uint64_t n = 0;
  for (const RecordEntry& e : record.entries) n += v4_fixed + e.name.size() + e.target.size();
  return n;
}

}  // namespace

uint64_t descriptor_length(const PackageRecord& record) {
  return (record.format_version == format_version ? uint64_t{records_start}
                                                  : uint64_t{entries_start}) +
         table_length(record);
}

std::string releaser_name(const PackageRecord& record) {
  std::string name;
  // The subtraction wraps within a byte, so a stored character below releaser_shift still gives a
  // value. Padding is stored as releaser_shift itself, comes out as NUL and is dropped at the end
  // of the name.
  for (char c : record.releaser_stored)
    name += static_cast<char>(static_cast<uint8_t>(static_cast<uint8_t>(c) - releaser_shift));
  while (!name.empty() && name.back() == '\0') name.pop_back();
  return name;
}

bool is_encoded(const RecordEntry& entry) {
  return entry.kind == EntryKind::File && !entry.name.empty() && entry.name.back() == '_';
}

std::vector<uint8_t> serialize_record(const PackageRecord& record, uint64_t position) {
  std::vector<uint8_t> out(descriptor_length(record), 0);
  unsigned char* d = out.data();
  std::memcpy(d + at_signature, signature, 8);
  const bool v4 = record.format_version == format_version;
  put16(d + at_format_version, record.format_version);
  put16(d + at_header_size, header_size);
  // Format 4 records share no fixed size, so the field holds 0.
  put16(d + at_entry_size, v4 ? 0 : entry_size);
  put16(d + at_screen_size, screen_size);
  put64(d + at_descriptor_length, out.size());
  // The archive's place follows from where this descriptor ends; record.archive_position is not
  // used, so a parsed record can be written at another position.
  put64(d + at_archive_position, archive_start(position + out.size()));
  put64(d + at_archive_length, static_cast<uint64_t>(stored_archive_length(record)));
  put32(d + at_entry_count, static_cast<uint32_t>(record.entries.size()));
  d[at_archive_checksum_kind] = checksum_crc32;
  d[at_descriptor_checksum_kind] = checksum_crc32;
  // The double's bit pattern goes through an integer so that put64 can store it like the other
  // 64-bit fields.
  uint64_t bits = 0;
  std::memcpy(&bits, &record.bar_step, sizeof bits);
  put64(d + at_bar_step, bits);
  put32(d + at_archive_checksum, record.archive_checksum);
  // Filling up with releaser_shift instead of NUL is what lets releaser_name drop the padding. A
  // longer string is cut to 10.
  std::string releaser = record.releaser_stored;
  releaser.resize(10, static_cast<char>(releaser_shift));
  std::memcpy(d + at_releaser, releaser.data(), 10);
  put_text(d + at_time, record.time, 5);
  put_text(d + at_date, record.date, 8);
  put_text(d + at_viewer_path, record.viewer_path, 255);
  std::memcpy(d + at_screen_image, record.screen_image.data(), screen_size);
  if (v4) {
    unsigned char* x = d + at_extension;
    x[ext_coding] = record.coding;
    x[ext_filter] = record.filter;
    x[ext_level] = record.level;
    x[ext_coding_flags] = record.coding_flags;
    put32(x + ext_window, record.window);
    // This is the length after decoding, while at_archive_length holds the bytes in the file; the
    // two agree when coded_length is -1.
    put64(x + ext_decoded_length, static_cast<uint64_t>(archive_length(record)));
    put32(x + ext_program_checksum, record.program_checksum);
    x[ext_program_checksum_kind] = checksum_crc32;
    x[ext_trailer_kind] = record.trailer_kind;
    put16(x + ext_trailer_length, record.trailer_length);
    put64(x + ext_table_length, table_length(record));
    put64(x + ext_build_time, static_cast<uint64_t>(record.build_time));
    put_text(x + ext_title, record.title, title_capacity);
    put64(x + ext_key_id, record.key_id);
    unsigned char* r = d + records_start;
    for (const RecordEntry& e : record.entries) {
      r[v4_kind] = static_cast<unsigned char>(e.kind);
      r[v4_flags] = static_cast<unsigned char>((e.executable ? flag_executable : 0) |
                                               (e.has_mtime ? flag_has_mtime : 0) |
                                               (e.has_mode ? flag_has_mode : 0));
      put16(r + v4_mode, e.has_mode ? e.mode : 0);
      put32(r + v4_mtime_nanoseconds, e.mtime_nanoseconds);
      put64(r + v4_mtime_seconds, static_cast<uint64_t>(e.mtime_seconds));
      put64(r + v4_size, static_cast<uint64_t>(e.size));
      // One byte holds the name's length and two the target's, so a name may have at most 255
      // bytes and a target 65535.
      r[v4_name_length] = static_cast<unsigned char>(e.name.size());
      put16(r + v4_target_length, static_cast<uint16_t>(e.target.size()));
      std::memcpy(r + v4_name, e.name.data(), e.name.size());
      std::memcpy(r + v4_name + e.name.size(), e.target.data(), e.target.size());
      // This step must equal what table_length adds for the entry, or the records no longer fill
      // the block exactly.
      r += v4_fixed + e.name.size() + e.target.size();
    }
  } else {
    // Fixed records store each entry's offset, which format 4 leaves out, but they have no place
    // for a mode or a target, so those are not written.
    for (size_t i = 0; i < record.entries.size(); ++i) {
      const RecordEntry& e = record.entries[i];
      unsigned char* r = d + entries_start + entry_size * i;
      r[entry_kind] = static_cast<unsigned char>(e.kind);
      r[entry_flags] = static_cast<unsigned char>((e.executable ? flag_executable : 0) |
                                                  (e.has_mtime ? flag_has_mtime : 0));
      put32(r + entry_mtime_nanoseconds, e.mtime_nanoseconds);
      put64(r + entry_mtime_seconds, static_cast<uint64_t>(e.mtime_seconds));
      put64(r + entry_offset, static_cast<uint64_t>(e.offset));
      put64(r + entry_size_field, static_cast<uint64_t>(e.size));
      put_text(r + entry_name, e.name, entry_name_capacity);
    }
  }
  // The checksum comes last because it covers the whole block, with its own field still zero. A
  // field written after it would make the sum wrong.
  put32(d + at_descriptor_checksum, crc32_update(0, d, out.size()));
  return out;
}

PackageRecord parse_record(const std::vector<uint8_t>& bytes, uint64_t position,
                           PackageDescriptor& descriptor) {
  // Reading into a local leaves the caller's `descriptor` unchanged when the bytes are refused.
  PackageDescriptor d{};
  if (const DescriptorProblem p = read_descriptor(bytes.data(), bytes.size(), position, d);
      p != DescriptorProblem::None)
    throw BuildError(descriptor_problem_text(p));
  // The caller must keep `bytes` alive as long as it uses `descriptor`; the returned record holds
  // copies and does not depend on them.
  descriptor = d;
  PackageRecord r;
  r.archive_position = d.archive_position;
  r.archive_checksum = d.archive_checksum;
  r.bar_step = d.bar_step;
  r.releaser_stored = std::string(d.release_info.releaser.view());
  r.time = std::string(d.release_info.time.view());
  r.date = std::string(d.release_info.date.view());
  r.viewer_path = std::string(d.viewer_path.view());
  std::memcpy(r.screen_image.data(), d.screen_image.bytes, screen_size);
  EntryCursor cursor = first_entry(d);
  PackageEntry e;
  while (next_entry(d, cursor, e)) {
    RecordEntry x{std::string(e.name.view()),
                  e.kind,
                  e.offset,
                  e.size,
                  (e.flags & flag_executable) != 0,
                  (e.flags & flag_has_mtime) != 0,
                  e.mtime_seconds,
                  e.mtime_nanoseconds,
                  false,
                  0,
                  {}};
    x.has_mode = (e.flags & flag_has_mode) != 0;
    x.mode = e.mode;
    x.target.assign(reinterpret_cast<const char*>(e.target), e.target_length);
    r.entries.push_back(std::move(x));
  }
  r.format_version = d.format_version;
  r.coding = d.coding;
  r.filter = d.filter;
  r.level = d.level;
  r.coding_flags = d.coding_flags;
  r.window = d.window;
  // Left at -1 for a stored archive, so that stored_archive_length falls back to the sum of the
  // sizes.
  if (d.coding != coding_stored) r.coded_length = d.archive_length;
  r.program_checksum = d.program_checksum;
  r.trailer_kind = d.trailer_kind;
  r.trailer_length = d.trailer_length;
  r.build_time = d.build_time;
  r.title = std::string(d.title.view());
  r.key_id = d.key_id;
  // Sizes that do not add up to the archive's length are the table check's to judge
  // (installer/package_check.h), in the words every reader gives.
  return r;
}
