// A one-line input field with insert and overwrite editing.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "common/text.h"

// A set of key codes 0..255: code c is in the set when bit (c mod 8) of byte (c div 8) is set.
struct KeySet {
  uint8_t bits[32];
};

constexpr KeySet make_key_set(std::initializer_list<uint8_t> codes) {
  KeySet set{};
  for (uint8_t c : codes) set.bits[c / 8] = static_cast<uint8_t>(set.bits[c / 8] | (1u << (c % 8)));
  return set;
}
constexpr bool in_key_set(const KeySet& set, uint8_t code) {
  return (set.bits[code / 8] >> (code % 8)) & 1u;
}

// Display modes.
inline constexpr uint8_t display_plain = 1;
inline constexpr uint8_t display_masked = 0;

// Where an input field stands and how it looks: its first cell, its width, the colour
// of the fill characters and of the text, and the background of both.
struct LineField {
  uint8_t column;
  uint8_t row;
  uint8_t width;
  uint8_t fill_colour;
  uint8_t text_colour;
  uint8_t background;
  uint8_t fill_char;
};

// Edits `text` in place until a terminator is pressed; returns that key (character
// code or extended scan code).
uint8_t edit_line(const LineField& line, KeySet terminators, uint8_t display_mode, Text& text);
