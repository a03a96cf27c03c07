#include "builder/record.h"

#include <cstring>

#include "builder/errors.h"

namespace {

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_text(std::vector<uint8_t>& out, const std::string& s) {
  out.push_back(static_cast<uint8_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

// Reads little-endian fields from a byte range, remembering the first shortfall.
struct Reader {
  const std::vector<uint8_t>& bytes;
  size_t at = 0;
  size_t end = 0;
  bool short_read = false;

  bool take(size_t n) {
    if (short_read || end - at < n) {
      short_read = true;
      return false;
    }
    return true;
  }
  uint8_t u8() {
    if (!take(1)) return 0;
    return bytes[at++];
  }
  uint32_t u32() {
    if (!take(4)) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{bytes[at++]} << (8 * i);
    return v;
  }
  uint16_t u16() {
    if (!take(2)) return 0;
    uint16_t v = static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
    at += 2;
    return v;
  }
  std::string raw(size_t n) {
    if (!take(n)) return {};
    std::string s(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n));
    at += n;
    return s;
  }
  std::string text() { return raw(u8()); }
};

}  // namespace

uint32_t crc32(const uint8_t* data, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

int64_t archive_length(const PackageRecord& record) {
  int64_t sum = 0;
  for (const RecordEntry& e : record.entries) sum += e.size;
  return sum;
}

std::string releaser_name(const PackageRecord& record) {
  std::string name;
  for (char c : record.releaser_stored)
    name += static_cast<char>(static_cast<uint8_t>(static_cast<uint8_t>(c) - releaser_shift));
  while (!name.empty() && name.back() == '\0') name.pop_back();
  return name;
}

bool is_encoded(const RecordEntry& entry) {
  return entry.kind == EntryKind::File && !entry.name.empty() && entry.name.back() == '_';
}

// Layout (little-endian): magic[8], version u16, record length u32, archive_position i32,
// archive length u32, bar_step IEEE double (8), entry count u16, releaser (10 stored
// bytes), time, date, viewer_path (each a length byte and its bytes), the screen image
// (4000), the entries (kind u8, offset i32, size i32, name as length byte and bytes),
// and a CRC-32 of everything before it.
std::vector<uint8_t> serialize_record(const PackageRecord& record) {
  std::vector<uint8_t> out(record_magic, record_magic + 8);
  put16(out, record_version);
  put32(out, 0);  // record length, filled in below
  put32(out, static_cast<uint32_t>(record.archive_position));
  put32(out, static_cast<uint32_t>(archive_length(record)));
  uint64_t bits = 0;
  std::memcpy(&bits, &record.bar_step, sizeof bits);
  put32(out, static_cast<uint32_t>(bits));
  put32(out, static_cast<uint32_t>(bits >> 32));
  put16(out, static_cast<uint16_t>(record.entries.size()));
  std::string releaser = record.releaser_stored;
  releaser.resize(10, static_cast<char>(releaser_shift));
  out.insert(out.end(), releaser.begin(), releaser.end());
  put_text(out, record.time);
  put_text(out, record.date);
  put_text(out, record.viewer_path);
  out.insert(out.end(), record.screen_image.begin(), record.screen_image.end());
  for (const RecordEntry& e : record.entries) {
    out.push_back(static_cast<uint8_t>(e.kind));
    put32(out, static_cast<uint32_t>(e.offset));
    put32(out, static_cast<uint32_t>(e.size));
    put_text(out, e.name);
  }
  const uint32_t length = static_cast<uint32_t>(out.size() + 4);
  for (int i = 0; i < 4; ++i) out[10 + i] = static_cast<uint8_t>(length >> (8 * i));
  put32(out, crc32(out.data(), out.size()));
  return out;
}

PackageRecord parse_record(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 14 || std::memcmp(bytes.data(), record_magic, 8) != 0) {
    throw BuildError("package record has no valid signature");
  }
  Reader in{bytes, 8, bytes.size()};
  const uint16_t version = in.u16();
  if (version != record_version) {
    throw BuildError("package record version " + std::to_string(version) +
            " is not supported (this is version " + std::to_string(record_version) + ")");
  }
  const uint32_t length = in.u32();
  if (length < 18 || length > bytes.size()) {
    throw BuildError("package record is damaged (its length " + std::to_string(length) +
            " does not fit its section of " + std::to_string(bytes.size()) + " bytes)");
  }
  uint32_t stored_crc = 0;
  for (int i = 0; i < 4; ++i) stored_crc |= uint32_t{bytes[length - 4 + i]} << (8 * i);
  if (crc32(bytes.data(), length - 4) != stored_crc) {
    throw BuildError("package record is damaged (checksum mismatch)");
  }
  in.end = length - 4;
  PackageRecord r;
  r.archive_position = static_cast<int32_t>(in.u32());
  const uint32_t declared_length = in.u32();
  const uint64_t lo = in.u32();
  const uint64_t hi = in.u32();
  const uint64_t bits = lo | hi << 32;
  std::memcpy(&r.bar_step, &bits, sizeof bits);
  const uint16_t count = in.u16();
  r.releaser_stored = in.raw(10);
  r.time = in.text();
  r.date = in.text();
  r.viewer_path = in.text();
  const std::string image = in.raw(4000);
  if (!in.short_read) std::memcpy(r.screen_image.data(), image.data(), 4000);
  for (int i = 0; i < count && !in.short_read; ++i) {
    RecordEntry e;
    const uint8_t kind = in.u8();
    e.offset = static_cast<int32_t>(in.u32());
    e.size = static_cast<int32_t>(in.u32());
    e.name = in.text();
    if (!in.short_read && kind > 1) {
      throw BuildError("package record is damaged (entry " + std::to_string(i + 1) + " has kind " +
              std::to_string(kind) + ")");
    }
    e.kind = static_cast<EntryKind>(kind);
    r.entries.push_back(e);
  }
  if (in.short_read || in.at != in.end) {
    throw BuildError("package record is damaged (its fields do not fill its length)");
  }
  for (const RecordEntry& e : r.entries)
    if (e.size < 0) {
      throw BuildError("package record is damaged (negative size)");
    }
  if (archive_length(r) != declared_length) {
    throw BuildError("package record is damaged (archive length disagrees with the sizes)");
  }
  return r;
}
