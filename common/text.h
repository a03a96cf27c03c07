// The one text type of the installer: a length-prefixed string of single-byte
// characters (code page 437 on the screen), at most 255 of them, never on the heap.
// A field declared shorter (ShortText<79>, <10>, ...) cuts whatever is assigned to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

template <int Capacity>
struct ShortText {
  static_assert(Capacity >= 1 && Capacity <= 255, "a text holds 1 to 255 characters");
  static constexpr int capacity = Capacity;

  uint8_t length = 0;
  unsigned char chars[Capacity] = {};

  constexpr ShortText() = default;
  // From a literal or any byte range; the excess is cut.
  constexpr ShortText(const char* s) { assign_bytes(s, literal_length(s)); }
  constexpr ShortText(std::string_view s) { assign_bytes(s.data(), s.size()); }
  template <int Other>
  constexpr ShortText(const ShortText<Other>& other) {
    assign_bytes(other.chars, other.length);
  }
  template <int Other>
  constexpr ShortText& operator=(const ShortText<Other>& other) {
    assign_bytes(other.chars, other.length);
    return *this;
  }

  constexpr void assign_bytes(const void* data, size_t n) {
    if (n > Capacity) n = Capacity;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) chars[i] = bytes[i];
    length = static_cast<uint8_t>(n);
  }
  constexpr void assign_bytes(const char* data, size_t n) {
    if (n > Capacity) n = Capacity;
    for (size_t i = 0; i < n; ++i) chars[i] = static_cast<unsigned char>(data[i]);
    length = static_cast<uint8_t>(n);
  }

  // 1-based access, as the installer's algorithms count characters.
  constexpr unsigned char at(int k) const { return chars[k - 1]; }
  constexpr bool empty() const { return length == 0; }
  constexpr unsigned char last() const { return chars[length - 1]; }

  std::string_view view() const {
    return std::string_view(reinterpret_cast<const char*>(chars), length);
  }

 private:
  static constexpr size_t literal_length(const char* s) {
    size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
  }
};

using Text = ShortText<255>;

// a..z as A..Z; every other code (also a negative one) unchanged.
constexpr int upper(int c) {
  return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
}

// For C strings: what follows `prefix` in `text`, or null when `text` does not begin
// with it.
constexpr const char* after_prefix(const char* text, const char* prefix) {
  while (*prefix != '\0')
    if (*text++ != *prefix++) return nullptr;
  return text;
}

// Appends one character; nothing happens when the text is full.
template <int N>
constexpr void append_char(ShortText<N>& t, unsigned char c) {
  if (t.length < N) t.chars[t.length++] = c;
}

// Appends a text, cutting what does not fit.
template <int N, int M>
constexpr void append_text(ShortText<N>& t, const ShortText<M>& s) {
  for (int i = 0; i < s.length; ++i) append_char(t, s.chars[i]);
}

template <int N>
constexpr void append_text(ShortText<N>& t, const char* s) {
  while (*s != '\0') append_char(t, static_cast<unsigned char>(*s++));
}

// Removes the last character of a non-empty text.
template <int N>
constexpr void drop_last(ShortText<N>& t) {
  if (t.length > 0) --t.length;
}

// Removes `count` characters starting at the 1-based position `k`.
template <int N>
constexpr void delete_chars(ShortText<N>& t, int k, int count) {
  if (k < 1 || k > t.length || count <= 0) return;
  if (count > t.length - k + 1) count = t.length - k + 1;
  for (int i = k - 1; i + count < t.length; ++i) t.chars[i] = t.chars[i + count];
  t.length = static_cast<uint8_t>(t.length - count);
}

// Inserts one character before the 1-based position `k`; nothing happens when full.
template <int N>
constexpr void insert_char(ShortText<N>& t, int k, unsigned char c) {
  if (t.length >= N || k < 1 || k > t.length + 1) return;
  for (int i = t.length; i > k - 1; --i) t.chars[i] = t.chars[i - 1];
  t.chars[k - 1] = c;
  ++t.length;
}

// 1-based position of the first occurrence of `needle` in `hay`, 0 when absent.
template <int N, int M>
constexpr int find_text(const ShortText<N>& hay, const ShortText<M>& needle) {
  if (needle.length == 0) return 1;
  for (int i = 0; i + needle.length <= hay.length; ++i) {
    int j = 0;
    while (j < needle.length && hay.chars[i + j] == needle.chars[j]) ++j;
    if (j == needle.length) return i + 1;
  }
  return 0;
}

template <int N, int M>
constexpr bool operator==(const ShortText<N>& a, const ShortText<M>& b) {
  if (a.length != b.length) return false;
  for (int i = 0; i < a.length; ++i)
    if (a.chars[i] != b.chars[i]) return false;
  return true;
}

template <int N>
constexpr bool operator==(const ShortText<N>& a, const char* b) {
  return a == ShortText<255>(b);
}
