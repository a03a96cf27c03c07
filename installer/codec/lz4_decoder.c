// The LZ4 frame decoder: LZ4's library units, compiled here as one with every
// function static, behind decoders.h. Its allocations go to the codec region; its
// default allocators are never reached (the context is made with the region's).
#include "decoders.h"

#include <stddef.h>

// Where the program is built for size (the installer stub), the library's forced
// inlining is left to the compiler: the decoder is a third of the size. Without that
// inlining its second, "fast" block loop is no faster than the safe one (measured on a
// compiler's tree: 1.4 GB/s either way), so it is left out (900 bytes), and so are the
// checksum's aligned-input and other-byte-order copies.
#if defined(__OPTIMIZE_SIZE__)
#define LZ4_FORCE_INLINE static inline
#define LZ4_FAST_DEC_LOOP 0
#define XXH_FORCE_NATIVE_FORMAT 1
#define XXH_FORCE_ALIGN_CHECK 0
#endif
#define LZ4_USER_MEMORY_FUNCTIONS
#define LZ4LIB_VISIBILITY static
#define LZ4FLIB_VISIBILITY static
#define XXH_PRIVATE_API
#define LZ4F_STATIC_LINKING_ONLY
#define LZ4_STATIC_LINKING_ONLY
#define LZ4_HC_STATIC_LINKING_ONLY
#define LZ4_PUBLISH_STATIC_FUNCTIONS
#define LZ4F_PUBLISH_STATIC_FUNCTIONS
// The library's few functions that no header declares, renamed, so that they cannot
// meet the same functions of a linked liblz4 (mkinstaller's encoder).
#define LZ4_compress_forceExtDict installer_LZ4_compress_forceExtDict
#define LZ4_decompress_safe_forceExtDict installer_LZ4_decompress_safe_forceExtDict
#define LZ4_decompress_safe_partial_forceExtDict installer_LZ4_decompress_safe_partial_forceExtDict
#define read_long_length_no_check installer_LZ4_read_long_length_no_check

static void* LZ4_malloc(size_t s);
static void* LZ4_calloc(size_t n, size_t s);
static void LZ4_free(void* p);

#include "lz4.c"
#include "lz4hc.c"
#include "lz4frame.c"

static void* LZ4_malloc(size_t s) {
  (void)s;
  return NULL;
}
static void* LZ4_calloc(size_t n, size_t s) {
  (void)n;
  (void)s;
  return NULL;
}
static void LZ4_free(void* p) { (void)p; }

static void* region_alloc(void* state, size_t bytes) {
  (void)state;
  return codec_memory_take(bytes);
}

static void* region_calloc(void* state, size_t bytes) {
  (void)state;
  void* p = codec_memory_take(bytes);
  if (p != NULL) memset(p, 0, bytes);
  return p;
}

static void region_free(void* state, void* p) {
  (void)state;
  (void)p;
}

static LZ4F_dctx* lz4_state;
static uint32_t lz4_window;
static int lz4_header_checked;

int lz4_decoder_start(uint32_t window) {
  if (window > codec_window_max) return 0;
  codec_memory_reset();
  const LZ4F_CustomMem memory = {region_alloc, region_calloc, region_free, NULL};
  lz4_state = LZ4F_createDecompressionContext_advanced(memory, LZ4F_VERSION);
  lz4_window = window;
  lz4_header_checked = 0;
  return lz4_state != NULL;
}

static size_t block_bytes(LZ4F_blockSizeID_t id) {
  switch (id) {
    case LZ4F_max64KB:
      return 64u << 10;
    case LZ4F_max256KB:
      return 256u << 10;
    case LZ4F_max1MB:
      return 1u << 20;
    default:
      return 4u << 20;
  }
}

CodecStatus lz4_decoder_run(CodecBuffers* b) {
  if (lz4_state == NULL) return codec_damaged;
  const size_t in_before = b->in_pos, out_before = b->out_pos;
  if (!lz4_header_checked) {
    // The frame's header first: its block size against the window, and its content
    // checksum, without which the end of the stream would prove nothing.
    LZ4F_frameInfo_t info;
    size_t used = b->in_size - b->in_pos;
    const size_t r = LZ4F_getFrameInfo(lz4_state, &info, b->in + b->in_pos, &used);
    if (LZ4F_isError(r)) {
      if (LZ4F_getErrorCode(r) == LZ4F_ERROR_frameHeader_incomplete) {
        b->in_pos += used;
        return used == 0 && b->in_pos == in_before ? codec_cut : codec_going;
      }
      return LZ4F_getErrorCode(r) == LZ4F_ERROR_frameType_unknown ? codec_unknown : codec_damaged;
    }
    b->in_pos += used;
    if (info.contentChecksumFlag != LZ4F_contentChecksumEnabled) return codec_unknown;
    if (block_bytes(info.blockSizeID) > lz4_window) return codec_window;
    lz4_header_checked = 1;
  }
  size_t in_size = b->in_size - b->in_pos;
  size_t out_size = b->out_size - b->out_pos;
  const size_t r =
      LZ4F_decompress(lz4_state, b->out + b->out_pos, &out_size, b->in + b->in_pos, &in_size, NULL);
  b->in_pos += in_size;
  b->out_pos += out_size;
  if (LZ4F_isError(r)) {
    // The region refusing a block buffer means a block larger than the window.
    return LZ4F_getErrorCode(r) == LZ4F_ERROR_allocation_failed ? codec_window : codec_damaged;
  }
  if (r == 0) return codec_end;
  if (b->in_pos == in_before && b->out_pos == out_before) return codec_cut;
  return codec_going;
}
