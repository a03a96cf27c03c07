// Copies between files: exact bytes and checksums wherever a copy starts, with or
// without the services' blocks, and a file read once giving its pages back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "common/crc32.h"
#include "files/dos_files.h"
#include "files_support.h"

namespace {

using FileCopy = FilesTest;

std::string pattern(size_t n) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 131 + i / 4099);
  return bytes;
}

// The CRC-32 one bit at a time, as the polynomial defines it.
uint32_t crc32_by_bits(const std::string& data) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    c ^= byte;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c;
}

// Short and long data at every alignment, whole and in pieces: the same as the
// definition, whichever way the processor computes it.
TEST(Checksum, Crc32OfKnownDataAndOfPieces) {
  EXPECT_EQ(crc32_update(0, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32_update(0, "", 0), 0u);
  const std::string data = pattern(5000);
  for (size_t length : {1u, 15u, 16u, 63u, 64u, 65u, 127u, 128u, 200u, 1000u, 4093u}) {
    for (size_t offset : {0u, 1u, 7u}) {
      const std::string piece = data.substr(offset, length);
      const uint32_t whole = crc32_by_bits(piece);
      ASSERT_EQ(crc32_update(0, piece.data(), piece.size()), whole) << length << "+" << offset;
      for (size_t cut : {size_t{1}, length / 3, length - 1}) {
        const uint32_t first = crc32_update(0, piece.data(), cut);
        ASSERT_EQ(crc32_update(first, piece.data() + cut, length - cut), whole)
            << length << "+" << offset << " cut " << cut;
      }
    }
  }
}

// Pieces of a source read partly through its block already, copied into files that
// already hold a few written bytes, and once more with every block taken (the host's
// calls directly).
TEST_F(FileCopy, CopiesTakeExactlyTheirBytesWhereverTheyStart) {
  const std::string data = pattern(5 * file_cache_bytes + 321);
  put_file("SOURCE.BIN", data);
  const int32_t pieces[] = {
      0, 1, 100, file_cache_bytes - 101, file_cache_bytes, 2 * file_cache_bytes + 5, 3000};
  for (const bool blocks_taken : {false, true}) {
    SCOPED_TRACE(blocks_taken ? "without blocks" : "with blocks");
    DosFile holders[file_cache_count];
    if (blocks_taken)
      for (DosFile& h : holders) open_read(h, Text("SOURCE.BIN"), 1);
    DosFile from;
    open_read(from, Text("SOURCE.BIN"), 1);
    char head[10];
    read_block(from, head, sizeof head);
    size_t at = sizeof head;
    for (size_t k = 0; k < std::size(pieces); ++k) {
      const std::string name = "OUT" + std::to_string(k) + ".BIN";
      DosFile to;
      create_write(to, Text(name.c_str()), 1);
      write_block(to, "ab", 2);
      copy_records(from, to, pieces[k]);
      EXPECT_EQ(file_size(to), pieces[k] + 2);
      close_file(to);
      const std::string expect = data.substr(at, pieces[k]);
      const std::string got = file_text(name);
      EXPECT_EQ(got.size(), expect.size() + 2) << name;
      EXPECT_TRUE(got == "ab" + expect)
          << name << ": first difference at byte "
          << std::mismatch(got.begin(), got.end(), ("ab" + expect).begin()).first - got.begin();
      at += pieces[k];
    }
    // The reading goes on where the copies left it.
    char tail[64];
    read_block(from, tail, sizeof tail);
    EXPECT_EQ(std::string(tail, sizeof tail), data.substr(at, sizeof tail));
    close_file(from);
    if (blocks_taken)
      for (DosFile& h : holders) close_file(h);
  }
}

TEST_F(FileCopy, AFileReadOnceGivesBackWhatWasRead) {
  const size_t size = 12u << 20;
  const std::string data = pattern(size);
  put_file("TEMP.BIN", data);
  DosFile from;
  open_read_once(from, Text("TEMP.BIN"), 1);
  DosFile to;
  create_write(to, Text("FIRST.BIN"), 1);
  copy_records(from, to, 10 << 20);
  close_file(to);
  create_write(to, Text("REST.BIN"), 1);
  copy_records(from, to, static_cast<int32_t>(size - (10u << 20)));
  close_file(to);
  close_file(from);
  EXPECT_EQ(file_text("FIRST.BIN"), data.substr(0, 10u << 20));
  EXPECT_EQ(file_text("REST.BIN"), data.substr(10u << 20));
  // At least the first 8 MiB were cut out; the size is kept.
  struct stat st;
  ASSERT_EQ(::stat("TEMP.BIN", &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), size);
  EXPECT_LE(static_cast<size_t>(st.st_blocks) * 512, size - (8u << 20));
  // A read-only file is only read.
  put_file("KEEP.BIN", data);
  ASSERT_EQ(::chmod("KEEP.BIN", 0444), 0);
  open_read_once(from, Text("KEEP.BIN"), 1);
  create_write(to, Text("COPY.BIN"), 1);
  copy_records(from, to, static_cast<int32_t>(size));
  close_file(to);
  close_file(from);
  EXPECT_EQ(file_text("KEEP.BIN"), data);
}

// Past 4 GiB: a sparse file whose bytes lie beyond every 32-bit position. Its size,
// a seek and a read there, and a copy of the whole of it (pieces before, across and
// after the hole) keep every position; the hole stays a hole in the copy, and a copy
// that ends in a hole still has the source's length.
TEST_F(FileCopy, PositionsAndCopiesPastFourGibibytes) {
  const int64_t far = (int64_t{4} << 30) + 12345;
  const std::string head = pattern(3 * file_cache_bytes + 7), tail = pattern(70000);
  put_file("SPARSE.BIN", head);
  ASSERT_EQ(::truncate("SPARSE.BIN", far), 0);
  {
    std::fstream f("SPARSE.BIN", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(far);
    f << tail;
  }
  const int64_t size = far + static_cast<int64_t>(tail.size());
  DosFile from;
  open_read(from, Text("SPARSE.BIN"), 1);
  EXPECT_EQ(file_size(from), size);
  seek_file(from, far + 5);
  char got[100];
  read_block(from, got, sizeof got);
  EXPECT_EQ(std::string(got, sizeof got), tail.substr(5, sizeof got));
  seek_file(from, 0);
  const int64_t pieces[] = {1000, far - 1000 - 20, 40, static_cast<int64_t>(tail.size()) - 20};
  DosFile to;
  create_write(to, Text("COPY.BIN"), 1);
  for (const int64_t piece : pieces) copy_records(from, to, piece);
  EXPECT_EQ(file_size(to), size);
  close_file(to);
  close_file(from);
  std::ifstream copy("COPY.BIN", std::ios::binary);
  std::string front(head.size(), '\0'), back(tail.size() + 10, '\0');
  copy.read(front.data(), static_cast<std::streamsize>(front.size()));
  EXPECT_TRUE(front == head);
  copy.seekg(far - 10);
  copy.read(back.data(), static_cast<std::streamsize>(back.size()));
  EXPECT_EQ(copy.gcount(), static_cast<std::streamsize>(back.size()));
  EXPECT_TRUE(back == std::string(10, '\0') + tail);
  struct stat st;
  ASSERT_EQ(::stat("COPY.BIN", &st), 0);
  EXPECT_EQ(st.st_size, size);
  EXPECT_LT(st.st_blocks * 512, 64 << 20) << "the hole was written out";
  // Ending in a hole.
  ASSERT_EQ(::truncate("SPARSE.BIN", far), 0);
  open_read(from, Text("SPARSE.BIN"), 1);
  create_write(to, Text("CUT.BIN"), 1);
  copy_records(from, to, far);
  close_file(to);
  close_file(from);
  ASSERT_EQ(::stat("CUT.BIN", &st), 0);
  EXPECT_EQ(st.st_size, far);
}

}  // namespace
