// The C library's string functions that the installer stub uses, in their smallest
// forms: a byte at a time, in place of musl's word-at-a-time strlen. The stub's strings
// are short (names, terminal words, messages); no copy or checksum goes through these.
// Linked into the stub only. Built so that the compiler does not turn a loop back into
// a call of the function it is in.
#include <cstddef>

extern "C" {

[[gnu::optimize("no-tree-loop-distribute-patterns")]] size_t strlen(const char* text) {
  const char* end = text;
  while (*end != '\0') ++end;
  return static_cast<size_t>(end - text);
}

[[gnu::optimize("no-tree-loop-distribute-patterns")]] int strcmp(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

// A byte at a time, as musl's own.
[[gnu::optimize("no-tree-loop-distribute-patterns")]] int memcmp(const void* a, const void* b,
                                                                 size_t n) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (; n != 0; --n, ++x, ++y)
    if (*x != *y) return *x - *y;
  return 0;
}
}
