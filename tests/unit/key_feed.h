// Reads fed to a key decoder as the terminal device feeds them, the keys that come out
// written as text: "c65" for a character, "x72" for an extended key; a read of
// `key_feed_timeout` stands for the wait that ran out.
#pragma once

#include <string>
#include <vector>

#include "host/key_decoder.h"

inline constexpr const char* key_feed_timeout = "<timeout>";

inline std::string feed_keys(KeyDecoder& d, const std::vector<std::string>& reads) {
  std::string keys;
  auto emit = [&](const KeyEvent* out, int n) {
    for (int i = 0; i < n; ++i) {
      if (!keys.empty()) keys += ' ';
      keys +=
          out[i].ch == 0 ? "x" + std::to_string(out[i].scan_code) : "c" + std::to_string(out[i].ch);
    }
  };
  for (const std::string& chunk : reads) {
    KeyEvent out[max_keys_per_byte];
    if (chunk == key_feed_timeout) {
      emit(out, decode_timeout(d, out));
      continue;
    }
    for (unsigned char b : chunk) emit(out, decode_byte(d, b, out));
  }
  return keys;
}
