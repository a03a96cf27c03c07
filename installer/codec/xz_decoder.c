// The .xz decoder: XZ Embedded's units, compiled here as one, behind decoders.h.
#include "decoders.h"
#include "xz_config.h"

#include "xz_dec_bcj.c"
#include "xz_dec_lzma2.c"
#include "xz_dec_stream.c"

static struct xz_dec* xz_state;

int xz_decoder_start(uint32_t window) {
  if (window > codec_window_max) return 0;
  codec_memory_reset();
  // The dictionary is the stream's, at most `window`: the region's pages beyond what
  // the stream writes are never touched.
  xz_state = xz_dec_init(XZ_PREALLOC, window < 4096 ? 4096 : window);
  return xz_state != NULL;
}

CodecStatus xz_decoder_run(CodecBuffers* b) {
  struct xz_buf buf = {b->in, b->in_pos, b->in_size, b->out, b->out_pos, b->out_size};
  const enum xz_ret ret = xz_state == NULL ? XZ_MEM_ERROR : xz_dec_run(xz_state, &buf);
  b->in_pos = buf.in_pos;
  b->out_pos = buf.out_pos;
  switch (ret) {
    case XZ_OK:
      return codec_going;
    case XZ_STREAM_END:
      return codec_end;
    case XZ_MEMLIMIT_ERROR:
      return codec_window;
    case XZ_FORMAT_ERROR:
    case XZ_OPTIONS_ERROR:
    case XZ_UNSUPPORTED_CHECK:
      return codec_unknown;
    case XZ_BUF_ERROR:
      return codec_cut;
    default:
      return codec_damaged;
  }
}
