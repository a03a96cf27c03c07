/*
 * Computes CRC-32C with the processor's instruction where CPUID reports it, and with lookup tables
 * otherwise. Both ways take and return the register in inverted form and agree on the result, so
 * crc32c_update inverts on entry and exit, and a returned value can be passed back in to continue.
 */
#include "common/checksum.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

constexpr uint32_t polynomial = 0x82F63B78u;

// Eight tables of 256: byte k of a word at once (slicing by eight), built on first use.
uint32_t tables[8][256];
bool tables_ready = false;

void build_tables() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ polynomial : c >> 1;
    tables[0][i] = c;
  }
  // Each table carries the one before it over one more zero byte, so tables[0] must be complete
  // first.
  for (uint32_t i = 0; i < 256; ++i)
    for (int t = 1; t < 8; ++t) tables[t][i] = (tables[t - 1][i] >> 8) ^ tables[0][tables[t - 1][i] & 0xFF];
  tables_ready = true;
}

uint32_t crc_tables(uint32_t c, const unsigned char* p, size_t n) {
  if (!tables_ready) build_tables();
  while (n >= 8) {
    // The register affects only the first four bytes, joined low byte first whatever the host's
    // order. p[0] has seven bytes after it in the step, hence tables[7].
    const uint32_t lo = c ^ (static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                             static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
    c = tables[7][lo & 0xFF] ^ tables[6][(lo >> 8) & 0xFF] ^ tables[5][(lo >> 16) & 0xFF] ^
        tables[4][lo >> 24] ^ tables[3][p[4]] ^ tables[2][p[5]] ^ tables[1][p[6]] ^
        tables[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) c = (c >> 8) ^ tables[0][(c ^ *p++) & 0xFF];
  return c;
}

#if defined(__x86_64__)
// The processor's own CRC-32C instruction (SSE 4.2): eight bytes a step.
__attribute__((target("sse4.2"))) uint32_t crc_instruction(uint32_t c, const unsigned char* p,
                                                           size_t n) {
  uint64_t c64 = c;
  while (n >= 8) {
    uint64_t word;
    // Copying allows p to be unaligned.
    __builtin_memcpy(&word, p, 8);
    c64 = __builtin_ia32_crc32di(c64, word);
    p += 8;
    n -= 8;
  }
  c = static_cast<uint32_t>(c64);
  while (n-- > 0) c = __builtin_ia32_crc32qi(c, *p++);
  return c;
}

bool has_instruction() {
  // -1 means not asked yet; later calls reuse the answer.
  static int known = -1;
  if (known < 0) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    known = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSE4_2) != 0 ? 1 : 0;
  }
  return known == 1;
}
#endif

}  // namespace

uint32_t crc32c_update(uint32_t crc, const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint32_t c = ~crc;
#if defined(__x86_64__)
  if (has_instruction()) return ~crc_instruction(c, p, n);
#endif
  return ~crc_tables(c, p, n);
}
