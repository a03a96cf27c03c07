// Text that comes from outside the program (host paths, arguments, names read from a
// folder) as it may be shown on a terminal: it can neither break the line nor act on
// the terminal. Both programs show every such text through this one routine.
#pragma once

#include <cstddef>

// The longest form one piece of text takes: a two-byte C1 control as "\xc2\x9b".
inline constexpr int escaped_piece_capacity = 8;

// Takes the next piece of `text` (`n` > 0 bytes): one UTF-8 character, or one byte that
// begins none. Writes what shows for it into `out` (at most escaped_piece_capacity
// bytes), sets `shown` to the bytes written and returns the bytes of `text` taken.
// Printable ASCII and every UTF-8 character from U+00A0 on show as they are; newline,
// carriage return and tab as \n, \r and \t; every other control character (C0, DEL,
// and the C1 controls U+0080 to U+009F, which an 8-bit terminal takes as CSI and the
// like) and every byte of malformed UTF-8 (a lone 0x9B among them) as \xHH, byte by byte.
size_t escape_piece(const unsigned char* text, size_t n, char* out, int& shown);

// `text` (`n` bytes) escaped into `out`, which holds `capacity` bytes (at least 1)
// and is ended with a NUL; what does not fit is cut before the piece that would not.
// Returns the length written.
size_t escape_text(const char* text, size_t n, char* out, size_t capacity);
