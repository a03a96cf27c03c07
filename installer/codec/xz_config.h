// What XZ Embedded asks of its surroundings (its xz_private.h includes this header
// outside the kernel): the multi-call decoder with a dictionary given once, the x86
// branch filter, the codec region for its few allocations, the program's own CRC-32,
// and the byte-order helpers. Every function of the decoder is static to its unit.
#pragma once

#include <stdbool.h>
#include <stdint.h>
#include <string.h>

#include "decoders.h"

#define XZ_DEC_PREALLOC
#define XZ_DEC_X86
#define XZ_EXTERN static

#include "xz.h"

#define kmalloc(size, flags) codec_memory_take(size)
#define kfree(ptr) ((void)(ptr))
#define vmalloc(size) codec_memory_take(size)
#define vfree(ptr) ((void)(ptr))

#define memeq(a, b, size) (memcmp(a, b, size) == 0)
#define memzero(buf, size) memset(buf, 0, size)

#ifndef min
#define min(x, y) ((x) < (y) ? (x) : (y))
#endif
#define min_t(type, x, y) min(x, y)

#ifndef __always_inline
#define __always_inline inline __attribute__((__always_inline__))
#endif

static inline uint32_t get_unaligned_le32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static inline uint32_t get_unaligned_be32(const uint8_t* p) {
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

static inline void put_unaligned_le32(uint32_t v, uint8_t* p) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

static inline void put_unaligned_be32(uint32_t v, uint8_t* p) {
  p[0] = (uint8_t)(v >> 24);
  p[1] = (uint8_t)(v >> 16);
  p[2] = (uint8_t)(v >> 8);
  p[3] = (uint8_t)v;
}

#define get_le32 get_unaligned_le32

#ifndef fallthrough
#define fallthrough __attribute__((__fallthrough__))
#endif

// The stream's CRC-32 checks use the program's own.
#define xz_crc32(buf, size, crc) codec_crc32((crc), (buf), (size))
#define xz_crc32_init() ((void)0)
