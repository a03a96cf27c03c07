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

// The picture of a package without one of its own: a neutral frame around the fixed
// layout (lamps, labels, field and log), the package's title in the frame's top edge and
// on the bottom row, its release line at the bottom right. Texts are code page 437;
// the title is cut to max_title_length characters.
inline constexpr size_t max_title_length = 40;
PictureCells default_picture(const std::string& title, const std::string& release_line);

// What the picture lacks of the fixed layout the installer draws over (a lamp, its
// label, the log's ">" marks, the blank field and log areas), one line each; empty
// when it keeps all of it.
std::vector<std::string> layout_problems(const PictureCells& cells);

// The picture as ANSI art that load_picture renders back to exactly these cells: each
// row placed by a cursor position, colours as SGR sequences, trailing light-grey blanks
// left out. Throws BuildError for a character that ANSI art cannot carry (NUL, tab,
// line ends, 26, escape).
std::string picture_as_ansi(const PictureCells& cells);
