/*
 * Settles how the archive is coded and then codes it. parse_size and xz_window turn option values
 * into byte counts, choose_coding combines them into a CodingChoice, and ArchiveEncoder is built
 * from that choice. Its constructor prepares one library's encoder, put feeds it, and finish
 * drains it and returns the coded length. Everything coded passes through State::emit, which hands
 * it to the caller's writer and counts it.
 */
#include "builder/compress.h"

#include <lz4frame.h>
#include <lzma.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "builder/errors.h"
#include "installer/codec/decoders.h"

// Takes the first size in the series 4096, 6144, 8192, 12288 and so on that holds the wanted
// window. An archive of 5,000,000 bytes without --window is too large for 4194304 but fits 4194304
// + 2097152, so it gets 6291456. An empty archive gets 4096.
uint32_t xz_window(std::optional<uint64_t> asked, uint64_t decoded) {
  if (asked && *asked > codec_window_max)
    throw BuildError("--window " + std::to_string(*asked) + " is larger than the installer's " +
                     std::to_string(codec_window_max) + " bytes");
  if (asked && *asked < 4096) throw BuildError("--window must be at least 4096 bytes");
  uint64_t want = asked ? *asked : std::min<uint64_t>(decoded, codec_window_max);
  // The sizes LZMA2's properties byte states: 2^n and 3 x 2^(n-1), from 4 KiB.
  for (uint64_t size = 4096;; size *= 2) {
    if (want <= size) return static_cast<uint32_t>(size);
    if (want <= size + size / 2) return static_cast<uint32_t>(size + size / 2);
  }
}

uint64_t parse_size(const std::string& text, const std::string& option) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  const std::string suffix = text.substr(digits);
  // shift stays -1 for an unknown suffix, which the test below refuses together with missing
  // digits. "64K" gives 64 << 10 = 65536.
  int shift = -1;
  if (suffix.empty()) shift = 0;
  if (suffix == "K" || suffix == "k" || suffix == "KiB") shift = 10;
  if (suffix == "M" || suffix == "m" || suffix == "MiB") shift = 20;
  if (suffix == "G" || suffix == "g" || suffix == "GiB") shift = 30;
  if (digits == 0 || digits > 12 || shift < 0)
    throw UsageError(option + " needs a size (bytes, or a number with K, M or G), not \"" + text +
                     "\"");
  return std::stoull(text.substr(0, digits)) << shift;
}

CodingChoice choose_coding(const CodingRequest& request, uint64_t decoded) {
  CodingChoice c;
  const int level = request.level.value_or(9);
  if (level < 0 || level > 9) throw UsageError("--level must be 0 to 9");
  // Called for its checks alone, before the early return, so that a bad --window is refused even
  // when the archive is empty.
  if (request.coding == ArchiveCoding::Xz) (void)xz_window(request.window, decoded);
  // The untouched CodingChoice already means stored: no level, window or filter.
  if (request.coding == ArchiveCoding::Stored || decoded == 0) return c;
  c.coding = request.coding;
  c.level = static_cast<uint8_t>(level);
  if (request.coding == ArchiveCoding::Lz4) {
    // Must agree with the LZ4F_max4MB block size set in the ArchiveEncoder constructor. A
    // requested window or filter has no effect on LZ4.
    c.window = 4u << 20;
    return c;
  }
  c.extreme = level == 9;
  c.window = xz_window(request.window, decoded);
  c.x86_filter = request.filter == BranchFilter::X86;
  return c;
}

struct ArchiveEncoder::State {
  CodingChoice choice;
  Writer write;
  uint64_t coded = 0;
  // Output buffer, sized by the constructor for the coding in use. Stored data bypasses it and it
  // stays empty.
  std::vector<unsigned char> out;
  // xz
  lzma_stream xz = LZMA_STREAM_INIT;
  // lz4
  LZ4F_cctx* lz4 = nullptr;
  LZ4F_preferences_t lz4_preferences{};

  void emit(const unsigned char* data, size_t n) {
    if (n == 0) return;
    write(data, n);
    coded += n;
  }
  // Feeds one piece to liblzma, emptying the output buffer after each call. With LZMA_RUN it
  // returns once the input is used up, though the encoder may still hold data back; with
  // LZMA_FINISH it goes on until the stream's end.
  void run_xz(const unsigned char* data, size_t n, lzma_action action) {
    xz.next_in = data;
    xz.avail_in = n;
    for (;;) {
      xz.next_out = out.data();
      xz.avail_out = out.size();
      const lzma_ret r = lzma_code(&xz, action);
      // Comes before the result is tested, because the call that reports LZMA_STREAM_END can also
      // deliver the last bytes.
      emit(out.data(), out.size() - xz.avail_out);
      if (r == LZMA_STREAM_END) return;
      if (r != LZMA_OK) throw BuildError("the xz encoder failed (error " + std::to_string(r) + ")");
      if (action == LZMA_RUN && xz.avail_in == 0) return;
    }
  }
};

// For LZ4 the frame header goes to the writer from here, so the writer must be ready before the
// encoder is built.
ArchiveEncoder::ArchiveEncoder(const CodingChoice& choice, uint64_t decoded, Writer write)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.choice = choice;
  s.write = std::move(write);
  if (choice.coding == ArchiveCoding::Xz) {
    s.out.resize(1 << 20);
    lzma_options_lzma lzma2;
    if (lzma_lzma_preset(&lzma2, choice.level | (choice.extreme ? LZMA_PRESET_EXTREME : 0)))
      throw BuildError("the xz encoder has no preset " + std::to_string(choice.level));
    lzma2.dict_size = choice.window;
    lzma_filter filters[3];
    int k = 0;
    if (choice.x86_filter) filters[k++] = {LZMA_FILTER_X86, nullptr};
    filters[k++] = {LZMA_FILTER_LZMA2, &lzma2};
    // liblzma finds the end of the filter chain by this entry; with the x86 filter in front, all
    // three places are used.
    filters[k] = {LZMA_VLI_UNKNOWN, nullptr};
    // Every core: liblzma cuts the stream into blocks of three windows each and codes
    // them side by side; a package of up to that size is one block, as one thread makes it.
    lzma_mt mt{};
    // hardware_concurrency may return 0 when it cannot tell, which becomes one thread; 96 cores
    // become 64.
    mt.threads = std::max(1u, std::min(std::thread::hardware_concurrency(), 64u));
    mt.filters = filters;
    mt.check = LZMA_CHECK_CRC32;
    if (lzma_stream_encoder_mt(&s.xz, &mt) != LZMA_OK)
      throw BuildError("the xz encoder cannot start (out of memory?)");
  } else if (choice.coding == ArchiveCoding::Lz4) {
    if (LZ4F_isError(LZ4F_createCompressionContext(&s.lz4, LZ4F_VERSION)))
      throw BuildError("the LZ4 encoder cannot start");
    LZ4F_preferences_t& p = s.lz4_preferences;
    p.frameInfo.blockSizeID = LZ4F_max4MB;
    p.frameInfo.blockMode = LZ4F_blockLinked;
    p.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
    // The frame header states this length, and LZ4F_compressEnd fails if the bytes put differ from
    // it.
    p.frameInfo.contentSize = decoded;
    // Level 0 is LZ4's fast coder; 1..9 its high-compression levels 4..12.
    p.compressionLevel = choice.level == 0 ? 0 : choice.level + 3;
    // Room for the worst case of one 1 MiB update, including what the encoder has buffered. put
    // must therefore never pass a larger piece.
    s.out.resize(LZ4F_compressBound(1 << 20, &p) + 64);
    const size_t n = LZ4F_compressBegin(s.lz4, s.out.data(), s.out.size(), &p);
    if (LZ4F_isError(n)) throw BuildError("the LZ4 encoder cannot start");
    s.emit(s.out.data(), n);
  }
}

ArchiveEncoder::~ArchiveEncoder() {
  if (state_->choice.coding == ArchiveCoding::Xz) lzma_end(&state_->xz);
  if (state_->lz4 != nullptr) LZ4F_freeCompressionContext(state_->lz4);
}

void ArchiveEncoder::put(const unsigned char* data, size_t length) {
  State& s = *state_;
  switch (s.choice.coding) {
    case ArchiveCoding::Stored:
      s.emit(data, length);
      break;
    case ArchiveCoding::Xz:
      s.run_xz(data, length, LZMA_RUN);
      break;
    case ArchiveCoding::Lz4:
      while (length > 0) {
        const size_t piece = std::min<size_t>(length, 1 << 20);
        const size_t n =
            LZ4F_compressUpdate(s.lz4, s.out.data(), s.out.size(), data, piece, nullptr);
        if (LZ4F_isError(n)) throw BuildError("the LZ4 encoder failed");
        s.emit(s.out.data(), n);
        data += piece;
        length -= piece;
      }
      break;
  }
}

// Call it once, after the last put: it ends the xz or LZ4 stream. The length returned includes the
// LZ4 header sent by the constructor.
uint64_t ArchiveEncoder::finish() {
  State& s = *state_;
  if (s.choice.coding == ArchiveCoding::Xz) s.run_xz(nullptr, 0, LZMA_FINISH);
  if (s.choice.coding == ArchiveCoding::Lz4) {
    const size_t n = LZ4F_compressEnd(s.lz4, s.out.data(), s.out.size(), nullptr);
    if (LZ4F_isError(n)) throw BuildError("the LZ4 encoder failed");
    s.emit(s.out.data(), n);
  }
  return s.coded;
}
