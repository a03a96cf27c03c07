/*
 * Builds small drawing and text operations on the console's cursor and current colours. The
 * drawing calls leave the cursor and colours where their last write put them, so a caller that
 * needs the old position saves it first and moves back afterwards.
 */
#include "screen/helpers.h"

#include "common/number.h"
#include "screen/console.h"

void set_cursor_shape(CursorShape shape) {
  switch (shape) {
    case CursorShape::Block:
      set_cursor_lines(0, 7);
      break;
    case CursorShape::Underline:
      set_cursor_lines(6, 7);
      break;
    case CursorShape::Hidden:
      set_cursor_lines(32, 0);
      break;
    case CursorShape::Half:
      set_cursor_lines(4, 7);
      break;
  }
}

void draw_lamp(uint8_t column, uint8_t row, uint8_t colour, uint8_t background) {
  // goto_xy ignores a position outside the screen, so the lamp would then land at the current
  // cursor.
  goto_xy(column, row);
  set_text_colour(colour);
  set_text_background(background);
  write_char(254);
}

void set_colours(uint8_t foreground, uint8_t background) {
  set_text_colour(foreground);
  set_text_background(background);
}

void write_highlighted(const Text& text, uint8_t colour) {
  // Colour has to stay within 0..7: 8 would give 16, which set_text_colour turns into foreground 0
  // with the attribute's top bit set.
  const uint8_t bright = static_cast<uint8_t>(colour + 8);
  set_text_colour(colour);
  bool word_start = true;
  for (int i = 1; i <= text.length; ++i) {
    const uint8_t ch = text.at(i);
    if (word_start) {
      set_text_colour(bright);
      word_start = false;
    }
    // Only a space begins a new word. With colour 7, "ab cd" is written in 15, 7, 7, 15, 7.
    if (ch == ' ') word_start = true;
    write_char(ch);
    if (!word_start) set_text_colour(colour);
  }
}

void write_field(const Text& text, int width) {
  for (int i = 1; i <= width; ++i) write_char(i <= text.length ? text.at(i) : ' ');
}

Text number_text(int32_t value) {
  // Work in 64 bits so that the most negative value has a magnitude too.
  const int64_t v = value;
  char digits[max_decimal_digits];
  const int n = decimal_digits(static_cast<uint32_t>(v < 0 ? -v : v), digits);
  Text out;
  if (v < 0) append_char(out, '-');
  // The digits are taken by the returned count, not up to a terminator.
  for (int i = 0; i < n; ++i) append_char(out, static_cast<unsigned char>(digits[i]));
  return out;
}

Text upper_text(const Text& text) {
  Text out = text;
  for (int i = 0; i < out.length; ++i)
    out.chars[i] = static_cast<unsigned char>(upper(out.chars[i]));
  return out;
}

void save_cursor_position(uint8_t& column, uint8_t& row) {
  column = where_x();
  row = where_y();
}

void move_cursor(uint8_t column, uint8_t row) {
  goto_xy(column, row);
}
