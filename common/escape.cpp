/*
 * Turns text of unknown content into a form whose control characters a terminal shows instead of
 * obeying. escape_text walks the input, and escape_piece takes one character at a time, reporting
 * the bytes used and the characters written.
 */
#include "common/escape.h"

#include "common/cp437.h"

namespace {

int hex_byte(unsigned char c, char* out) {
  static constexpr char digits[] = "0123456789abcdef";
  out[0] = '\\';
  out[1] = 'x';
  out[2] = digits[c >> 4];
  out[3] = digits[c & 15];
  return 4;
}

}  // namespace

size_t escape_piece(const unsigned char* text, size_t n, char* out, int& shown) {
  const unsigned char c = text[0];
  if (c >= 32 && c < 127) {
    out[0] = static_cast<char>(c);
    shown = 1;
    return 1;
  }
  if (c == '\n' || c == '\r' || c == '\t') {
    out[0] = '\\';
    out[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
    shown = 2;
    return 1;
  }
  uint32_t code = 0;
  // Below 0x80 just controls and DEL are left here, so the decoder is skipped.
  const int used = c < 0x80 ? 0 : utf8_decode(text, n > 4 ? 4 : static_cast<int>(n), code);
  if (used <= 0) {
    // A C0 control, DEL, or a byte that begins no whole UTF-8 character.
    shown = hex_byte(c, out);
    return 1;
  }
  shown = 0;
  // U+0080 to U+009F are controls too: U+0085, bytes C2 85, becomes \xc2\x85, 8 characters.
  if (code < 0xA0) {
    for (int i = 0; i < used; ++i) shown += hex_byte(text[i], out + shown);
  } else {
    for (int i = 0; i < used; ++i) out[shown++] = static_cast<char>(text[i]);
  }
  return static_cast<size_t>(used);
}

size_t escape_text(const char* text, size_t n, char* out, size_t capacity) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t length = 0;
  char piece[escaped_piece_capacity];
  for (size_t at = 0; at < n;) {
    int shown = 0;
    const size_t used = escape_piece(bytes + at, n - at, piece, shown);
    // A piece goes in whole or not at all; >= keeps a place for the closing zero.
    if (length + static_cast<size_t>(shown) >= capacity) break;
    for (int i = 0; i < shown; ++i) out[length++] = piece[i];
    at += used;
  }
  out[length] = '\0';
  return length;
}
