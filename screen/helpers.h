// Small stateless screen operations shared by the installer's phases.
#pragma once

#include <cstdint>

#include "common/text.h"

enum class CursorShape : uint8_t { Block = 0, Underline = 1, Hidden = 2, Half = 3 };

void set_cursor_shape(CursorShape shape);
// Character 254 at (column, row) in colour on background; the cursor ends one cell right.
void draw_lamp(uint8_t column, uint8_t row, uint8_t colour, uint8_t background);
void set_colours(uint8_t foreground, uint8_t background);
// Writes the text at the cursor, each word's first character in colour + 8.
void write_highlighted(const Text& text, uint8_t colour);
// Writes the text cut or filled at its end with spaces to exactly `width` characters.
void write_field(const Text& text, int width);
Text number_text(int32_t value);
Text upper_text(const Text& text);
void save_cursor_position(uint8_t& column, uint8_t& row);
void move_cursor(uint8_t column, uint8_t row);
