// Decimal digits of a number without the C library, safe in a signal handler.
#pragma once

#include <cstdint>

// Writes the digits of `value` to `out` (at least `min_digits`, leading zeros before)
// and returns how many; `out` holds 10 or `min_digits` characters, whichever is more.
int decimal_digits(uint32_t value, char* out, int min_digits = 1);
