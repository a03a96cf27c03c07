// Decimal digits of a number without the C library, safe in a signal handler: the one
// formatter of figures for the installer, its checks and listings, and mkinstaller.
#pragma once

#include <cstdint>

#include "common/text.h"

// The most digits a value has (2^64 - 1 has 20).
inline constexpr int max_decimal_digits = 20;

// Writes the digits of `value` to `out` (at least `min_digits`, leading zeros before)
// and returns how many; `out` holds max_decimal_digits or `min_digits` characters,
// whichever is more.
int decimal_digits(uint64_t value, char* out, int min_digits = 1);

// Appends the digits of `value` (what fits).
void append_decimal(Text& text, uint64_t value);
