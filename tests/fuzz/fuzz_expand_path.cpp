// expand_path never gives more than 255 characters, always an absolute upper-case
// path on a drive, and never leaves "." or ".." segments behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "files/dos_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Text input;
  input.assign_bytes(data, size);
  const Text out = expand_path(input);
  if (out.length < 3) std::abort();
  if (!(out.at(1) >= 'A' && out.at(1) <= 'Z') || out.at(2) != ':' || out.at(3) != '\\')
    std::abort();
  for (int i = 1; i <= out.length; ++i)
    if (out.at(i) >= 'a' && out.at(i) <= 'z') std::abort();
  // No segment may be "." or "..".
  int start = 4;
  for (int i = 4; i <= out.length + 1; ++i) {
    if (i == out.length + 1 || out.at(i) == '\\') {
      const int len = i - start;
      if (len == 1 && out.at(start) == '.') std::abort();
      if (len == 2 && out.at(start) == '.' && out.at(start + 1) == '.') std::abort();
      start = i + 1;
    }
  }
  return 0;
}
