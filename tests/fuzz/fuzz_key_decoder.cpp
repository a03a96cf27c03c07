// The key decoder under any byte stream, with time-outs at any point: it never hands
// out more keys than it may per byte, every extended key carries a PC scan code it
// knows, and after a time-out nothing is left pending.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "host/key_decoder.h"

namespace {

bool known_scan_code(uint8_t s) {
  return (s >= 59 && s <= 68) || s == 71 || s == 72 || s == 73 || s == 75 || s == 77 || s == 79 ||
         s == 80 || s == 81 || s == 82 || s == 83 || s == 133 || s == 134 || s == 15;
}

void check(const KeyEvent* keys, int n) {
  if (n < 0 || n > max_keys_per_byte) std::abort();
  for (int i = 0; i < n; ++i)
    if (keys[i].ch == 0 && !known_scan_code(keys[i].scan_code)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte says after which bytes the terminal fell silent long enough.
  const uint8_t silence = data[0];
  KeyDecoder decoder;
  reset_decoder(decoder);
  KeyEvent keys[max_keys_per_byte];
  for (size_t i = 1; i < size; ++i) {
    check(keys, decode_byte(decoder, data[i], keys));
    if (silence != 0 && i % silence == 0) {
      check(keys, decode_timeout(decoder, keys));
      if (decoder_pending(decoder)) std::abort();
    }
  }
  check(keys, decode_timeout(decoder, keys));
  if (decoder_pending(decoder)) std::abort();
  return 0;
}
