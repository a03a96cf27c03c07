#include "installer/archive_source.h"

#include "common/crc32.h"
#include "installer/codec/decoders.h"
#include "installer/copy_slices.h"
#include "installer/separation.h"

// The codecs' region: the LZMA2 dictionary (up to the largest window) or LZ4's block
// buffers, and the decoders' own state, taken in order and given back all at once.
namespace {

constexpr size_t region_bytes = size_t{codec_window_max} + (256u << 10);
alignas(64) unsigned char region[region_bytes];
size_t region_used = 0;

// What the decoder reads from and writes to: the coded bytes as they come from the
// file, and a block of decoded bytes that the entries' files take in turn.
constexpr uint32_t input_bytes = 65535;
constexpr uint32_t output_bytes = 256u << 10;
unsigned char input[input_bytes];
unsigned char output[output_bytes];

// The stored copy's slices, sized by the speed of the files before (one small file
// tells little, a run of them a lot).
CopySlices stored_slices;
// How long one wait for a slice's bytes from the medium lasts: well within a frame.
constexpr int slice_wait_ms = 5;

}  // namespace

extern "C" {

uint32_t codec_crc32(uint32_t crc, const void* data, size_t length) {
  return crc32_update(crc, data, length);
}

void* codec_memory_take(size_t bytes) {
  const size_t at = (region_used + 63) & ~size_t{63};
  if (at > region_bytes || bytes > region_bytes - at) return nullptr;
  region_used = at + bytes;
  return region + at;
}

void codec_memory_reset(void) {
  region_used = 0;
}

}  // extern "C"

namespace {

// The report's reason: `start`, the stream's name and `end` ("the archive's", "xz
// stream", "is damaged"), in one static line (the run ends with it).
[[noreturn]] void refuse_stream(const ArchiveSource& source, const char* start, const char* end,
                                Where where) {
  static char reason[128];
  size_t n = 0;
  const char* const parts[] = {
      start, " ", source.coding == ArchiveCoding::Xz ? "xz stream" : "LZ4 frame", " ", end};
  for (const char* part : parts)
    for (; *part != '\0' && n + 1 < sizeof reason; ++part) reason[n++] = *part;
  reason[n] = '\0';
  report_file_problem(*source.file, DosDataError, reason, "decode_archive", where);
}

constexpr const char* the_archives = "the archive's";

[[noreturn]] void refuse_status(const ArchiveSource& source, CodecStatus status, Where where) {
  const bool xz = source.coding == ArchiveCoding::Xz;
  switch (status) {
    case codec_window:
      refuse_stream(source, the_archives,
                    xz ? "needs a larger window than the package records"
                       : "has blocks larger than the package records",
                    where);
    case codec_unknown:
      refuse_stream(source, "the archive is not an", "this installer decodes", where);
    case codec_cut:
      refuse_stream(source, the_archives, "is cut short", where);
    default:
      refuse_stream(source, the_archives, "is damaged", where);
  }
}

CodecStatus run_decoder(ArchiveSource& source, CodecBuffers& b) {
  return source.coding == ArchiveCoding::Xz ? xz_decoder_run(&b) : lz4_decoder_run(&b);
}

// Refills the output block from its start: decodes until the block is full or the
// stream ends, reading the file as the decoder wants more.
void decode_block(ArchiveSource& source, Where where) {
  source.taken = 0;
  source.decoded = 0;
  CodecBuffers b{input, source.input_length, source.input_used, output, output_bytes, 0};
  while (!source.ended && b.out_pos < b.out_size) {
    if (b.in_pos == b.in_size && source.coded_left > 0) {
      const auto want =
          static_cast<uint16_t>(source.coded_left < input_bytes ? source.coded_left : input_bytes);
      b.in_size = read_block_counted(*source.file, input, want, where);
      b.in_pos = 0;
      source.coded_left -= b.in_size;
      // A file shorter than its table says (it was checked before, so it changed).
      if (b.in_size < want) source.coded_left = 0;
    }
    const CodecStatus status = run_decoder(source, b);
    if (status == codec_end) {
      source.ended = true;
    } else if (status != codec_going) {
      refuse_status(source, status, where);
    }
  }
  source.input_length = static_cast<uint32_t>(b.in_size);
  source.input_used = static_cast<uint32_t>(b.in_pos);
  source.decoded = static_cast<uint32_t>(b.out_pos);
}

}  // namespace

void open_archive_source(ArchiveSource& source, DosFile& archive, ArchiveCoding coding,
                         uint32_t window, int64_t coded_length, Where where) {
  source = ArchiveSource{};
  source.file = &archive;
  source.coding = coding;
  source.coded_left = coded_length;
  if (coding == ArchiveCoding::Stored) return;
  const int started =
      coding == ArchiveCoding::Xz ? xz_decoder_start(window) : lz4_decoder_start(window);
  if (!started)
    report_file_problem(archive, DosDataError,
                        "the archive's window is larger than this installer takes",
                        "decode_archive", where);
}

void copy_from_archive(ArchiveSource& source, DosFile& to, int64_t count,
                       BetweenBlocks between_blocks, Where where) {
  if (source.coding == ArchiveCoding::Stored) {
    // The stored bytes go file to file, in slices between which the screen keeps up,
    // each sized by the speed of the ones before. A negative count (never in a sound
    // table) moves nothing instead of running away.
    int64_t left = count < 0 ? 0 : count;
    // An archive that ends inside the file fails before any of it is written, as one
    // copy of the whole would: the slices would leave a part behind.
    if (source.file->size - source.file->position < left)
      copy_records(*source.file, to, left, where);
    do {
      const int32_t slice = begin_slice(stored_slices, left);
      // A walk that keeps a screen waits for the slice's bytes a few milliseconds at a
      // time, its turn between blocks taken meanwhile; one without a screen just reads.
      if (between_blocks != nullptr)
        while (!bytes_at_hand(*source.file, slice, slice_wait_ms)) between_blocks();
      copy_records(*source.file, to, slice, where);
      end_slice(stored_slices);
      source.coded_left -= slice;
      left -= slice;
      if (between_blocks != nullptr) between_blocks();
    } while (left > 0);
    return;
  }
  while (count > 0) {
    if (source.taken == source.decoded) {
      decode_block(source, where);
      if (between_blocks != nullptr) between_blocks();
      if (source.decoded == 0) {
        refuse_stream(source, the_archives, "ends before the table's last byte", where);
      }
    }
    uint32_t n = source.decoded - source.taken;
    if (n > count) n = static_cast<uint32_t>(count);
    // In pieces the file services take at once.
    for (uint32_t done = 0; done < n;) {
      const uint32_t piece = n - done < 65535 ? n - done : 65535;
      write_block(to, output + source.taken + done, static_cast<uint16_t>(piece), where);
      done += piece;
    }
    source.taken += n;
    count -= n;
  }
  // Each file has its turn when it is written, as a stored one has after its last slice.
  if (between_blocks != nullptr) between_blocks();
}

void finish_archive_source(ArchiveSource& source, BetweenBlocks between_blocks, Where where) {
  if (source.coding == ArchiveCoding::Stored) return;
  if (source.taken == source.decoded && !source.ended) {
    decode_block(source, where);
    if (between_blocks != nullptr) between_blocks();
  }
  if (source.taken != source.decoded)
    refuse_stream(source, the_archives, "holds more than the table's sizes", where);
  if (source.coded_left > 0 || source.input_used != source.input_length)
    refuse_stream(source, the_archives, "ends before the archive's last byte", where);
}
