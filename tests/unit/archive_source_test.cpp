/*
 * Checks that what the builder's encoder writes comes back unchanged through the installer's
 * archive source, for stored, xz and LZ4 archives. encode() collects the coded bytes in memory;
 * decode_into_files() writes them to ARCHIVE and reads them back through one source, a file's size
 * at a time. The fault test takes the same path with altered bytes, sizes or window, and expects
 * the run to end with a report. The slow medium test works through the shared process_faults,
 * which it resets around each case.
 */
#include "installer/archive_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "builder/compress.h"
#include "files_support.h"
#include "installer/codec/decoders.h"
#include "tests/support/process_faults.h"

namespace {

using ArchiveSourceTest = FilesTest;

// Text, noise and runs: several of the decoder's output blocks, and code for the filter.
std::vector<uint8_t> sample_bytes(size_t n) {
  // The fixed seed makes the same bytes on every run. The kind changes every 50000 bytes, so
  // 200000 hold text, noise, runs and text again; 0xE8 is the x86 call opcode that a branch filter
  // looks for.
  std::vector<uint8_t> bytes(n);
  std::mt19937 random(7);
  for (size_t i = 0; i < n; ++i) {
    const size_t part = (i / 50000) % 3;
    bytes[i] = part == 0   ? static_cast<uint8_t>("the quick brown fox "[i % 20])
               : part == 1 ? static_cast<uint8_t>(random())
                           : static_cast<uint8_t>(i % 7 == 0 ? 0xE8 : 0);
  }
  return bytes;
}

// Keeps the choice beside the bytes, because decoding needs its coding and window.
struct Coded {
  CodingChoice choice;
  std::vector<uint8_t> bytes;
};

// The choice is made from the full decoded size before any byte is put. The encoder's callback
// appends to c.bytes, so the result is complete only after finish().
Coded encode(ArchiveCoding coding, const std::vector<uint8_t>& decoded, bool x86 = false,
             int level = 6) {
  CodingRequest request;
  request.coding = coding;
  request.level = level;
  request.filter = x86 ? BranchFilter::X86 : BranchFilter::None;
  Coded c{choose_coding(request, decoded.size()), {}};
  ArchiveEncoder encoder(c.choice, decoded.size(), [&](const unsigned char* data, size_t n) {
    c.bytes.insert(c.bytes.end(), data, data + n);
  });
  // In uneven pieces, as the builder appends files.
  for (size_t at = 0; at < decoded.size();) {
    // 200000 bytes go in as 70001, 70001 and 59998, so the pieces do not line up with round block
    // sizes.
    const size_t n = std::min<size_t>(decoded.size() - at, 70001);
    encoder.put(decoded.data() + at, n);
    at += n;
  }
  // The length the encoder reports must agree with what its callback received.
  const uint64_t coded_length = encoder.finish();
  EXPECT_EQ(coded_length, c.bytes.size());
  return c;
}

// Decodes `coded` into one file per size, as the extraction does, and returns the
// files' bytes back to back.
std::vector<uint8_t> decode_into_files(const Coded& coded, const std::vector<int64_t>& sizes,
                                       uint32_t window) {
  // The window is a parameter of its own, not read from coded.choice, so that the fault test can
  // pass a wrong one.
  write_bytes_to("ARCHIVE", coded.bytes);
  DosFile archive;
  open_read(archive, Text("ARCHIVE"), 1);
  ArchiveSource source;
  open_archive_source(source, archive, coded.choice.coding, window,
                      static_cast<int64_t>(coded.bytes.size()));
  std::vector<uint8_t> all;
  for (size_t k = 0; k < sizes.size(); ++k) {
    DosFile out;
    create_write(out, Text("PART"), 1);
    // Each copy goes on where the last one stopped in the stream, so the sizes must be taken in
    // order. PART is used again for every file and has to be read back before the next round.
    copy_from_archive(source, out, sizes[k], nullptr);
    close_file(out);
    const std::vector<uint8_t> part = read_bytes_from("PART");
    EXPECT_EQ(part.size(), static_cast<size_t>(sizes[k])) << k;
    all.insert(all.end(), part.begin(), part.end());
  }
  finish_archive_source(source, nullptr);
  close_file(archive);
  return all;
}

// Sizes that cut the decoder's blocks anywhere, an empty file among them.
std::vector<int64_t> sizes_for(size_t total) {
  // The first three sizes add up to exactly 1 MiB and the fourth ends at 2 MiB, where an empty
  // file follows; 12345 then ends off any such boundary. The last size takes what remains, so
  // total must be at least 2109497.
  std::vector<int64_t> sizes{0, 1, (1 << 20) - 1, 1 << 20, 0, 12345};
  int64_t used = 0;
  for (const int64_t s : sizes) used += s;
  sizes.push_back(static_cast<int64_t>(total) - used);
  return sizes;
}

TEST_F(ArchiveSourceTest, EachCodingGivesBackTheBytesAcrossFilesAndBlocks) {
  // The 777 bytes past 3 MiB leave a last piece that fills no round block.
  const std::vector<uint8_t> decoded = sample_bytes(3 * (1 << 20) + 777);
  const struct {
    ArchiveCoding coding;
    bool x86;
    int level;
  } cases[] = {{ArchiveCoding::Stored, false, 0}, {ArchiveCoding::Xz, false, 6},
               {ArchiveCoding::Xz, true, 9},      {ArchiveCoding::Xz, false, 0},
               {ArchiveCoding::Lz4, false, 9},    {ArchiveCoding::Lz4, false, 0}};
  for (const auto& c : cases) {
    const Coded coded = encode(c.coding, decoded, c.x86, c.level);
    // Stored bytes are not expected to shrink; the others must, in spite of the noise in the
    // sample.
    if (c.coding != ArchiveCoding::Stored) {
      EXPECT_LT(coded.bytes.size(), decoded.size());
    }
    EXPECT_EQ(decode_into_files(coded, sizes_for(decoded.size()), coded.choice.window), decoded)
        << static_cast<int>(c.coding) << " x86 " << c.x86 << " level " << c.level;
  }
}

// A stored archive on a slow medium: a walk that keeps a screen takes its turn between
// blocks while the slice's bytes are held back, and gets them whole; one without a
// screen (--extract) reads at once, never asking.
TEST_F(ArchiveSourceTest, AStoredCopyWaitsForTheMediumOnlyWithAScreenToKeep) {
  const std::vector<uint8_t> bytes = sample_bytes(200000);
  write_bytes_to("ARCHIVE", bytes);
  // Static because the callback is passed as a plain function pointer, made by the + before a
  // lambda that can capture nothing.
  static int turns;
  for (const bool screen : {true, false}) {
    SCOPED_TRACE(screen ? "with a screen" : "without");
    turns = 0;
    process_faults = ProcessFaults{};
    process_faults.medium_holds = 5;
    DosFile archive;
    open_read(archive, Text("ARCHIVE"), 1);
    ArchiveSource source;
    open_archive_source(source, archive, ArchiveCoding::Stored, 0,
                        static_cast<int64_t>(bytes.size()));
    DosFile out;
    create_write(out, Text("PART"), 1);
    copy_from_archive(source, out, static_cast<int64_t>(bytes.size()),
                      screen ? +[] { ++turns; } : nullptr);
    close_file(out);
    close_file(archive);
    // Copied and reset before the checks, so that reading PART back does not run under the faults.
    const ProcessFaults seen = process_faults;
    process_faults = ProcessFaults{};
    EXPECT_EQ(read_bytes_from("PART"), bytes);
    // With a screen all five holds are used up, and each must have given at least one turn.
    // Without one the count stays at 5, as nothing asked.
    EXPECT_EQ(seen.medium_holds, screen ? 0 : 5);
    EXPECT_GE(turns, screen ? 5 : 0);
  }
}

// Every fault of a coded archive ends the run with 23, the report's second line naming
// the archive's file and what is wrong with its stream.
TEST_F(ArchiveSourceTest, AFaultyStreamIsTheDataErrorNamedInTheReport) {
  const std::vector<uint8_t> decoded = sample_bytes(200000);
  for (const ArchiveCoding coding : {ArchiveCoding::Xz, ArchiveCoding::Lz4}) {
    const Coded good = encode(coding, decoded);
    const auto total = static_cast<int64_t>(decoded.size());
    const std::string name = coding == ArchiveCoding::Xz ? "xz stream" : "LZ4 frame";
    auto cut = good;
    cut.bytes.pop_back();
    auto flipped = good;
    // One bit in the middle changes, with the length kept, so only the content can give it away.
    flipped.bytes[flipped.bytes.size() / 2] ^= 0x10;
    auto trailing = good;
    trailing.bytes.push_back(0);
    auto not_coded = good;
    // Keeps the length of the good stream, so the case differs in content alone.
    not_coded.bytes.assign(good.bytes.size(), 'A');
    // A reason may list alternatives with a bar between them. The sizes are off by a single byte:
    // total / 2 and total / 2 + 1 make 200001 for a stream of 200000. The coded bytes are held by
    // reference, so the altered copies must outlive the table.
    const struct {
      const char* what;
      const Coded& coded;
      std::vector<int64_t> sizes;
      uint32_t window;
      std::string reason;
    } cases[] = {
        {"cut by a byte", cut, {total}, good.choice.window, "damaged|cut short"},
        {"a byte flipped", flipped, {total}, good.choice.window, "damaged"},
        {"table longer",
         good,
         {total / 2, total / 2 + 1},
         good.choice.window,
         "ends before the table's last byte"},
        {"table shorter",
         good,
         {total - 1},
         good.choice.window,
         "holds more than the table's sizes"},
        {"a byte behind the stream",
         trailing,
         {total},
         good.choice.window,
         "ends before the archive's last byte"},
        {"not a stream", not_coded, {total}, good.choice.window, "is not an"},
        {"window above the maximum",
         good,
         {total},
         codec_window_max + 1,
         "window is larger than this installer takes"},
        {"window below the stream's",
         good,
         {total},
         65536,
         coding == ArchiveCoding::Xz ? "needs a larger window" : "blocks larger than"},
    };
    for (const auto& c : cases) {
      const FailFastEnd end = fail_fast_end([&] { decode_into_files(c.coded, c.sizes, c.window); });
      EXPECT_EQ(end.status, 23) << name << ": " << c.what << "\n" << end.report;
      EXPECT_NE(end.report.find("ARCHIVE in "), std::string::npos) << name << ": " << c.what;
      bool named = false;
      // Tries each alternative, and one match is enough. For "damaged|cut short" the bar is at 7,
      // then the search finds none and the end, 17, stands in for it; at becomes 18 and the loop
      // stops.
      for (size_t at = 0; at <= c.reason.size();) {
        const size_t bar = std::min(c.reason.find('|', at), c.reason.size());
        named = named || end.report.find(c.reason.substr(at, bar - at)) != std::string::npos;
        at = bar + 1;
      }
      EXPECT_TRUE(named) << name << ": " << c.what << "\n" << end.report;
      // A run ended by a fault does not reach the closing calls in decode_into_files(), so this
      // comes before the next case.
      free_file_blocks();
    }
  }
}

}  // namespace
