// The byte layout of a package's descriptor as it sits in an installer file, between
// the installer program and the archive (docs/installer-format.md). Written by
// mkinstaller, read by the installer and by mkinstaller's --list, --check and
// --extract. All numbers little-endian; no pointers; fixed-size records.
#pragma once

#include <cstdint>

namespace layout {

// The locator: a 32-byte record inside the installer program that mkinstaller fills in
// with the descriptor's position in the file. Its signature occurs once in the program.
inline constexpr char locator_signature[17] =
    "\x7F"
    "PKG-LOCATOR-V1\x1A";
inline constexpr int locator_size = 32;
inline constexpr int locator_descriptor_position = 16;  // u64; 0 in a program without a package

// The descriptor's header.
inline constexpr unsigned char signature[8] = {'I', 'N', 'S', 'T', 'P', 'K', 'G', 0x1A};
// Format 4: an extension block behind the picture (the archive's coding, the trailer, the
// program's checksum, the title) and entry records of variable length (longer names,
// links, modes). Format 3 had fixed 128-byte records and no extension; format 2 was
// format 3 with the archive right where the descriptor ends. Readers take all three.
inline constexpr uint16_t format_version = 4;
inline constexpr uint16_t fixed_records_format_version = 3;
// Format 2 had the archive begin right where the descriptor ends; formats 3 and 4 begin
// it at the next multiple of archive_alignment (zeros between), so that the host can
// copy it in whole pages.
inline constexpr uint16_t unaligned_format_version = 2;
inline constexpr uint64_t archive_alignment = 4096;
// Where the archive begins, behind a descriptor that ends at `descriptor_end`.
inline constexpr uint64_t archive_start(uint64_t descriptor_end) {
  return (descriptor_end + archive_alignment - 1) / archive_alignment * archive_alignment;
}
inline constexpr int header_size = 384;
inline constexpr int screen_size = 4000;
inline constexpr int entry_size = 128;
// Formats 2 and 3: the fixed records begin right behind the picture.
inline constexpr int entries_start = header_size + screen_size;
// Format 4: the extension behind the picture, then the records.
inline constexpr int extension_size = 256;
inline constexpr int at_extension = header_size + screen_size;
inline constexpr int records_start = at_extension + extension_size;

inline constexpr int at_signature = 0;                  // 8 bytes
inline constexpr int at_format_version = 8;             // u16
inline constexpr int at_header_size = 10;               // u16
inline constexpr int at_entry_size = 12;                // u16
inline constexpr int at_screen_size = 14;               // u16
inline constexpr int at_descriptor_length = 16;         // u64
inline constexpr int at_archive_position = 24;          // u64
inline constexpr int at_archive_length = 32;            // u64
inline constexpr int at_entry_count = 40;               // u32
inline constexpr int at_archive_checksum_kind = 44;     // u8
inline constexpr int at_descriptor_checksum_kind = 45;  // u8
inline constexpr int at_descriptor_checksum = 48;       // u32, computed with this field as zero
inline constexpr int at_bar_step = 56;                  // IEEE 754 binary64
inline constexpr int at_archive_checksum = 64;          // 32 bytes; CRC-32 in the first 4
inline constexpr int at_releaser = 96;                  // 10 stored (shifted) bytes
inline constexpr int at_time = 106;                     // length byte + 5
inline constexpr int at_date = 112;                     // length byte + 8
inline constexpr int at_viewer_path = 128;              // length byte + 255
inline constexpr int at_screen_image = header_size;

inline constexpr uint8_t checksum_crc32 = 1;  // CRC-32, IEEE polynomial, reflected (zlib's)

// The extension (format 4), offsets from at_extension.
inline constexpr int ext_coding = 0;                  // u8: coding_*
inline constexpr int ext_filter = 1;                  // u8: filter_*
inline constexpr int ext_level = 2;                   // u8: 0-9, informational
inline constexpr int ext_coding_flags = 3;            // u8: coding_flag_*
inline constexpr int ext_window = 4;                  // u32: dictionary or largest block
inline constexpr int ext_decoded_length = 8;          // u64: the sum of the file entries' sizes
inline constexpr int ext_program_checksum = 16;       // u32: CRC-32 of the program's bytes
inline constexpr int ext_program_checksum_kind = 20;  // u8: checksum_crc32
inline constexpr int ext_trailer_kind = 21;           // u8: trailer_*
inline constexpr int ext_trailer_length = 22;         // u16
inline constexpr int ext_table_length = 24;           // u64: bytes of the entry records
inline constexpr int ext_build_time = 32;             // i64: seconds since 1970 UTC
inline constexpr int ext_title = 40;                  // length byte + 79
inline constexpr int title_capacity = 79;
// u64: the signing key's id, its 8 bytes as the key files hold them (a little-endian
// number); 0 when none is recorded (unsigned, or made before the id was recorded).
inline constexpr int ext_key_id = 120;
inline constexpr int ext_reserved = 128;  // to the extension's end, zero

inline constexpr uint8_t coding_stored = 0;
inline constexpr uint8_t coding_xz = 1;
inline constexpr uint8_t coding_lz4 = 2;
inline constexpr uint8_t filter_none = 0;
inline constexpr uint8_t filter_x86 = 1;
inline constexpr uint8_t coding_flag_extreme = 0x01;
// The largest window (LZMA2 dictionary, LZ4 block) any installer decodes with.
inline constexpr uint32_t max_window = 64u << 20;

inline constexpr uint8_t trailer_none = 0;
inline constexpr uint8_t trailer_signature = 1;  // a signature file, Ed25519
inline constexpr uint16_t signature_trailer_length = 512;

// A variable entry record (format 4), offsets from its first byte.
inline constexpr int v4_kind = 0;   // u8: 0 directory, 1 file, 2 symbolic link, 3 hard link
inline constexpr int v4_flags = 1;  // u8
inline constexpr int v4_mode = 2;   // u16: permission bits, with flag_has_mode
inline constexpr int v4_mtime_nanoseconds = 4;  // u32
inline constexpr int v4_mtime_seconds = 8;      // i64
inline constexpr int v4_size = 16;              // u64: a file's bytes; 0 otherwise
inline constexpr int v4_name_length = 24;       // u8: 1..255
inline constexpr int v4_target_length = 25;     // u16
inline constexpr int v4_name = 27;              // name bytes, then target bytes
inline constexpr int v4_fixed = 27;
inline constexpr int max_link_target = 4095;
inline constexpr uint8_t kind_directory = 0;
inline constexpr uint8_t kind_file = 1;
inline constexpr uint8_t kind_symbolic_link = 2;
inline constexpr uint8_t kind_hard_link = 3;

// One entry record of formats 2 and 3, at entries_start + entry_size * index.
inline constexpr int entry_kind = 0;               // u8: 0 directory, 1 file
inline constexpr int entry_flags = 1;              // u8
inline constexpr int entry_mtime_nanoseconds = 4;  // u32
inline constexpr int entry_mtime_seconds = 8;      // i64, seconds since 1970-01-01 UTC
inline constexpr int entry_offset = 16;            // u64
inline constexpr int entry_size_field = 24;        // u64
inline constexpr int entry_name = 32;              // length byte + 79
inline constexpr int entry_name_capacity = 79;

inline constexpr uint8_t flag_executable = 0x01;
inline constexpr uint8_t flag_has_mtime = 0x02;
inline constexpr uint8_t flag_has_mode = 0x04;  // format 4

// The most entries a descriptor may hold.
inline constexpr uint32_t max_entries = 1u << 20;
// The most bytes an archive, one file of it or a position in the installer may be: 64 TiB,
// more than any one file system here holds, and little enough that sums over a whole
// table stay far inside 64 bits.
inline constexpr uint64_t max_stored_bytes = uint64_t{1} << 46;

inline uint16_t get16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t get32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint64_t get64(const unsigned char* p) {
  return get32(p) | uint64_t{get32(p + 4)} << 32;
}
inline void put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void put64(unsigned char* p, uint64_t v) {
  put32(p, static_cast<uint32_t>(v));
  put32(p + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace layout
