// Code page 437: the character set of the text screen and of the installer's texts.
#pragma once

#include <cstdint>

// The Unicode character each of the 256 codes shows as on a PC text screen: the
// graphic glyphs for 1..31 and 127, and 0 as a blank.
extern const uint16_t cp437_glyphs[256];

// The code page 437 code of a Unicode character that can be typed or stored as text:
// 32..126 for themselves, 127 for U+2302, 128..255 from the table; -1 for any other
// character (control characters and what code page 437 cannot show).
int cp437_from_unicode(uint32_t code_point);

// UTF-8 helpers. utf8_encode writes 1..4 bytes and returns how many.
int utf8_encode(uint32_t code_point, char out[4]);
// Decodes one character from `s` (n bytes available); returns the bytes used, or 0
// when the sequence is incomplete, or -1 when it is malformed (one byte is to be skipped).
int utf8_decode(const unsigned char* s, int n, uint32_t& code_point);
