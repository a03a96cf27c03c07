// The installer's background picture from a file: a raw screen (.BIN, 4000 bytes of
// character and attribute per cell) or ANSI art (.ANS), either with a SAUCE record.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using PictureCells = std::array<uint8_t, 4000>;

// The file's data without a trailing SAUCE record (and its comment block and the
// end-of-file mark before them).
std::vector<uint8_t> strip_sauce(const std::vector<uint8_t>& file);
// True when the SAUCE record, if any, says the data is binary text.
bool sauce_says_binary(const std::vector<uint8_t>& file);

// Renders ANSI art onto an 80x25 screen that starts blank in light grey on black.
// Throws BuildError for a broken escape sequence or a character written below row 25.
void render_ansi(const std::vector<uint8_t>& data, PictureCells& cells);

// Loads a picture: raw when the name ends in ".bin" (any case) or SAUCE says binary
// text, ANSI art otherwise. Throws BuildError when it is neither.
PictureCells load_picture(const std::string& path);
