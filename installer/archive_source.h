// The archive as the extraction reads it: the file entries' bytes back to back, read
// from a stored archive or decoded from its one coded stream (xz or LZ4) as the
// entries are written. Decoding goes through fixed static buffers and the codecs'
// static region (installer/codec/decoders.h); nothing is taken from the heap and no
// second copy of the archive is made.
#pragma once

#include <cstdint>

#include "files/file_io.h"

// How the archive is stored (the descriptor's coding field).
enum class ArchiveCoding : uint8_t { Stored = 0, Xz = 1, Lz4 = 2 };

struct ArchiveSource {
  DosFile* file = nullptr;  // the archive as stored, at its first byte
  ArchiveCoding coding = ArchiveCoding::Stored;
  int64_t coded_left = 0;   // bytes of the file's archive not yet read
  uint32_t taken = 0;       // decoded bytes of the output buffer already handed out
  uint32_t decoded = 0;     // decoded bytes in the output buffer
  uint32_t input_used = 0;  // bytes of the input buffer the decoder has taken
  uint32_t input_length = 0;
  bool ended = false;  // the stream has ended, its own check matched
};

// Starts reading `coded_length` bytes of `archive` (at the archive's first byte), coded
// as `coding` with a window of `window` bytes. A window above the decoders' maximum ends
// the program with 23 before anything is read.
// A failure is reported at the caller's place (`where`), as the file services report.
void open_archive_source(ArchiveSource& source, DosFile& archive, ArchiveCoding coding,
                         uint32_t window, int64_t coded_length, Where where = Where::current());

// Between blocks of work: the caller's view keeps its screen current (null: none).
using BetweenBlocks = void (*)();

// Writes the next `count` bytes of the archive into `to`, calling `between_blocks`
// after each block. A stream that is damaged, cut, or ends before `count` bytes ends the
// program with 23, the second line of the report naming the archive's file and what is
// wrong.
void copy_from_archive(ArchiveSource& source, DosFile& to, int64_t count,
                       BetweenBlocks between_blocks, Where where = Where::current());

// The archive has given every byte the table counts: a coded stream must end here,
// with its own check, exactly at the archive's last byte (else 23, as above).
void finish_archive_source(ArchiveSource& source, BetweenBlocks between_blocks,
                           Where where = Where::current());
