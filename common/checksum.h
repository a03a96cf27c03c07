// CRC-32C (the Castagnoli polynomial, reflected, 0x82F63B78): the archive's checksum.
// A running value starts at 0 and is carried from one piece of data to the next, so
// that a copy can check its bytes as they pass:
//   uint32_t crc = 0;
//   crc = crc32c_update(crc, first, n1);
//   crc = crc32c_update(crc, second, n2);   // the same as one call over both
// The check value of "123456789" is 0xE3069283.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t crc32c_update(uint32_t crc, const void* data, size_t n);
