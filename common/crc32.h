// CRC-32 with the IEEE polynomial, reflected (the zlib and PNG checksum), computed in
// pieces: crc32_update(0, a) then crc32_update(that, b) equals the CRC of a then b.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t crc32_update(uint32_t crc, const void* data, size_t length);
