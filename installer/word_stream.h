// Word-stream form: every byte of a file held as one 16-bit little-endian word.
#pragma once

#include <cstdint>

#include "common/text.h"
#include "files/file_io.h"

inline constexpr const char* temp_unpack_name = "TEMPUNP.TMP";
// Subtracted from a word above 255 while the result stays above 255.
inline constexpr uint16_t word_reduction_step = 0x9B;
static_assert(word_reduction_step >= 1 && word_reduction_step <= 255);

// The byte a word stands for.
constexpr uint8_t word_value(uint16_t word) {
  int16_t w = static_cast<int16_t>(word);
  if (w <= 255) return static_cast<uint8_t>(w & 0xFF);
  while (w > 255) w = static_cast<int16_t>(w - word_reduction_step);
  return static_cast<uint8_t>(w);
}

// Turns the word-stream file `encoded_name` into `final_name` through "TEMPUNP.TMP",
// all in the current directory, and erases `encoded_name`. A plain file of the final
// name that may be replaced is replaced; anything else there ends the run. The final
// file gets `attributes` (execute bit, modification time). `between_blocks`, when
// given, is called after each block (the extraction's view keeps its screen current).
void convert_word_stream(const Text& encoded_name, const Text& final_name,
                         const FileAttributes& attributes = FileAttributes{},
                         void (*between_blocks)() = nullptr);
