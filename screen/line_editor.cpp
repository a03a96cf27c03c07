/*
 * Edits a short text inside a fixed row of screen cells, one key at a time. Each pass places the
 * cursor from the current position, waits for a key, changes the text and redraws only from the
 * changed character on. The text and the one-based position are the whole editing state, and the
 * screen follows them. Colours and cursor shape stay as the editor left them when it returns.
 */
#include "screen/line_editor.h"

#include "screen/console.h"
#include "screen/helpers.h"

namespace {

constexpr uint8_t key_backspace = 8;
constexpr uint8_t mask_char = 254;

// As many characters 254 as `text` has, written in one piece at the cursor.
void write_masked(const Text& text) {
  Text mask;
  for (int i = 0; i < text.length; ++i) append_char(mask, mask_char);
  write_text(mask);
}

// The field's geometry and colours, fixed for one call. Positions are kept in int:
// a text of 255 characters puts the cursor at 256, which a byte cannot hold.
struct Field {
  int column;
  int row;
  int width;
  uint8_t fill_colour;
  uint8_t text_colour;
  uint8_t fill_char;
  bool plain;
};

void write_shown(const Field& field, const Text& text) {
  if (field.plain) {
    write_text(text);
  } else {
    write_masked(text);
  }
}

// The text from `position` to its end, written from the cursor's cell on.
void redraw_tail(const Field& field, const Text& text, int position) {
  // Position is one-based, so position 1 is the field's first cell. At text.length + 1 the tail is
  // empty and nothing is written.
  goto_xy(field.column + position - 1, field.row);
  Text tail;
  for (int k = position; k <= text.length; ++k) append_char(tail, text.at(k));
  write_shown(field, tail);
}

// The cell just after the text shows the fill again (it held the old last character).
void repaint_after_text(const Field& field, const Text& text) {
  goto_xy(field.column + text.length, field.row);
  set_text_colour(field.fill_colour);
  write_char(field.fill_char);
  // Later redraws set no colour of their own and rely on the text colour being current.
  set_text_colour(field.text_colour);
}

uint8_t wait_for_key() {
  while (!key_pressed()) {
  }
  return read_key();
}

}  // namespace

// The starting text is drawn without clipping, so it must not be longer than the field's width.
uint8_t edit_line(const LineField& line, KeySet terminators, uint8_t display_mode, Text& text) {
  const Field field{line.column,
                    line.row,
                    line.width,
                    line.fill_colour,
                    line.text_colour,
                    line.fill_char,
                    display_mode == display_plain};
  const int column = field.column;
  const int row = field.row;
  const int width = field.width;

  set_cursor_shape(CursorShape::Underline);
  bool insert_mode = true;
  uint8_t last_key = 0;
  int position = text.length + 1;

  set_text_background(line.background);
  set_text_colour(line.fill_colour);
  goto_xy(column, row);
  for (int i = 0; i < width; ++i) write_char(line.fill_char);

  set_text_colour(line.text_colour);
  goto_xy(column, row);
  write_shown(field, text);

  for (;;) {
    // Redraws leave the cursor after the last cell they wrote, so it is put back before every
    // wait.
    goto_xy(column + position - 1, row);
    last_key = wait_for_key();

    if (last_key == 0) {
      // A zero means an extended key; the second read returns the scan code that the console kept.
      last_key = read_key();
      // Tested before the editing keys, so a scan code in the set ends the edit even if it would
      // otherwise move the cursor. Characters from 32 up are typed instead: 72 in the set stops on
      // scan code 72, but not on the letter H.
      if (in_key_set(terminators, last_key)) return last_key;
      switch (last_key) {
        case scan_code::right:
          ++position;
          // The cursor may stand one past the last character and no further: with three
          // characters, 4 becomes 5 and is set back to 4.
          if (position == text.length + 2) position = text.length + 1;
          break;
        case scan_code::left:
          --position;
          if (position == 0) position = 1;
          break;
        case scan_code::home:
          position = 1;
          break;
        case scan_code::end:
          position = text.length + 1;
          break;
        case scan_code::insert:
          insert_mode = !insert_mode;
          set_cursor_shape(insert_mode ? CursorShape::Underline : CursorShape::Block);
          break;
        case scan_code::del:
          delete_chars(text, position, 1);
          redraw_tail(field, text, position);
          // At width + 1 the field is full and the cursor stands behind it, so the repaint would
          // write a fill character outside the field.
          if (position != width + 1) repaint_after_text(field, text);
          break;
        default:
          break;
      }
    } else if (last_key == key_backspace) {
      // No width test is needed here: the deletion shortens the text, so the cell after it lies
      // inside the field.
      if (position > 1) {
        --position;
        delete_chars(text, position, 1);
        redraw_tail(field, text, position);
        repaint_after_text(field, text);
      }
    } else if (last_key >= 32) {
      if (insert_mode) {
        // With width 5, a fifth character is accepted (4 + 1 <= 5) and a sixth is dropped without
        // moving the cursor.
        if (text.length + 1 <= width) {
          insert_char(text, position, last_key);
          redraw_tail(field, text, position);
          ++position;
        }
      } else if (position <= width) {
        // Overwriting at the end has no character to replace, so the text grows by one; elsewhere
        // its length stays the same.
        if (position == text.length + 1) {
          append_char(text, last_key);
        } else {
          text.chars[position - 1] = last_key;
        }
        redraw_tail(field, text, position);
        ++position;
      }
    } else if (in_key_set(terminators, last_key)) {
      return last_key;
    }
  }
}
