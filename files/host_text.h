// Host text (UTF-8) as code page 437, for the file services of every host.
#pragma once

#include "common/text.h"

// Appends the `n` bytes of UTF-8 at `s` to `dos` as code page 437. False when a
// character has no code page 437 form, the bytes are not UTF-8, or `dos` overflows.
bool append_host_text(Text& dos, const unsigned char* s, int n);
