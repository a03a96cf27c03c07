#include "screen/line_editor.h"

// Filled in by the interactive phases.
uint8_t edit_line(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, KeySet, uint8_t,
                  Text&) {
  return 13;
}
