// The archive's coding in mkinstaller: the file entries' bytes, as they are appended,
// go through one encoder (liblzma's threaded .xz encoder or liblz4's frame encoder)
// and come out as one coded stream for the installer's decoders
// (installer/codec/decoders.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "installer/archive_source.h"

// The branch filter in front of LZMA2. It pays on a tree of distinct x86 programs (a
// twentieth smaller) and costs on one of near-duplicate programs, whose like code it
// makes unlike at different places of the stream (docs/benchmarks.md): never by default.
enum class BranchFilter : uint8_t { None, X86 };

struct CodingRequest {
  ArchiveCoding coding = ArchiveCoding::Xz;
  std::optional<int> level;        // 0..9; default 9 (xz: in its extreme variant)
  std::optional<uint64_t> window;  // xz's dictionary; default by the archive's size
  BranchFilter filter = BranchFilter::None;
};

// What the descriptor records of the coding chosen.
struct CodingChoice {
  ArchiveCoding coding = ArchiveCoding::Stored;
  bool x86_filter = false;
  uint8_t level = 0;
  bool extreme = false;
  uint32_t window = 0;  // as the stream states it: xz's dictionary, LZ4's largest block
};

// The window a stream of `decoded` bytes gets: `asked` (refused above the installer's
// maximum, or below 4 KiB) or the archive's size, and in either case rounded up to a
// dictionary size the .xz format states exactly (2^n or 3 x 2^(n-1)), at most the maximum.
uint32_t xz_window(std::optional<uint64_t> asked, uint64_t decoded);

// Parses "--window" values: a number of bytes with an optional K, M or G (KiB, MiB,
// GiB) suffix; throws UsageError.
uint64_t parse_size(const std::string& text, const std::string& option);

// The choice for an archive of `decoded` bytes. An empty archive is always stored.
CodingChoice choose_coding(const CodingRequest& request, uint64_t decoded);

// The encoder: takes the decoded bytes in pieces and hands the coded bytes to `write`.
class ArchiveEncoder {
 public:
  using Writer = std::function<void(const unsigned char* data, size_t length)>;
  ArchiveEncoder(const CodingChoice& choice, uint64_t decoded, Writer write);
  ~ArchiveEncoder();
  ArchiveEncoder(const ArchiveEncoder&) = delete;
  ArchiveEncoder& operator=(const ArchiveEncoder&) = delete;
  void put(const unsigned char* data, size_t length);
  // Ends the stream; returns the coded length.
  uint64_t finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
