// ANSI art of any shape either renders onto the 80x25 screen or is refused with a
// reason; a SAUCE record is stripped without reading past the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "builder/errors.h"
#include "builder/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  const std::vector<uint8_t> art = strip_sauce(file);
  if (art.size() > file.size()) std::abort();
  (void)sauce_says_binary(file);
  PictureCells cells{};
  try {
    render_ansi(art, cells);
  } catch (const BuildError& e) {
    if (e.what()[0] == '\0') std::abort();
  }
  return 0;
}
