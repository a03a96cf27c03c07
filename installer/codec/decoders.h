// The archive's decoders: one coded stream at a time, decoded from input buffers into
// output buffers. Both work in one fixed region of static memory (codec_memory_bytes):
// the LZMA2 dictionary, or LZ4's block buffers, and the small state each keeps. The
// region is storage without contents in the program's file, and the host gives it pages
// only as a stream touches them. Nothing is ever taken from the heap.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The largest window (LZMA2 dictionary, LZ4 block) the decoders take.
#define codec_window_max (64u << 20)

typedef enum CodecStatus {
  codec_going = 0,    // more to come: give more input or take the output
  codec_end = 1,      // the stream ended, its own check matched
  codec_damaged = 2,  // the stream is corrupt, or its check did not match
  codec_window = 3,   // the stream needs a larger window than it was started with
  codec_unknown = 4,  // not such a stream, or one with filters or checks not supported
  codec_cut = 5,      // no progress: the input ended inside the stream
} CodecStatus;

typedef struct CodecBuffers {
  const unsigned char* in;
  size_t in_size;
  size_t in_pos;
  unsigned char* out;
  size_t out_size;
  size_t out_pos;
} CodecBuffers;

// An .xz stream (LZMA2, optionally behind the x86 branch filter, CRC-32 check) whose
// dictionary is at most `window` bytes. False when `window` is above codec_window_max.
int xz_decoder_start(uint32_t window);
// Decodes what it can of b->in into b->out, moving in_pos and out_pos.
CodecStatus xz_decoder_run(CodecBuffers* b);

// One LZ4 frame, with its content checksum, of blocks of at most `window` bytes.
int lz4_decoder_start(uint32_t window);
CodecStatus lz4_decoder_run(CodecBuffers* b);

// The CRC-32 of common/crc32.h, for the C units (zlib's convention: continue from the
// previous result, 0 to start).
uint32_t codec_crc32(uint32_t crc, const void* data, size_t length);

// The region's allocator: `bytes` from the region, or NULL when it is spent. Given back
// all at once when a decoder starts.
void* codec_memory_take(size_t bytes);
void codec_memory_reset(void);

#ifdef __cplusplus
}
#endif
