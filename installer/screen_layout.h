// The installer's fixed screen layout over the package's picture: the six phase lamps,
// the panel's labels and fields, the progress bar, the log window and their colours.
// The picture draws the lamps (in their pending colours) and their labels; the phases
// light them and write into the panel.
#pragma once

#include <cstdint>

#include "screen/helpers.h"
#include "screen/line_editor.h"

// One lamp: its cell, and its label as the picture shows it two cells to the right.
struct Lamp {
  uint8_t column;
  uint8_t row;
  const char* label;
};

enum LampId : int {
  lamp_user_input,
  lamp_validation,
  lamp_path_creation,
  lamp_unpacking,
  lamp_erasing_temp,
  lamp_done,
  lamp_count
};

inline constexpr Lamp lamps[lamp_count] = {{40, 10, "user input"},    {60, 10, "validation"},
                                           {40, 11, "path creation"}, {60, 11, "unpacking files"},
                                           {40, 12, "erasing temp"},  {60, 12, "done!"}};

constexpr uint8_t lamp_char = 254;
// The cell attribute of a lamp: pending (as the picture has it), while its phase runs
// (blinking light red) and once it has finished (light red), all on black.
constexpr uint8_t lamp_pending_attr = 0x04;
constexpr uint8_t lamp_running_attr = 0x8C;
constexpr uint8_t lamp_finished_attr = 0x0C;
// The attribute of a lamp's label.
constexpr uint8_t lamp_label_attr = 0x05;

// Lights lamp `id` with the cell attribute `attr`.
inline void light_lamp(LampId id, uint8_t attr) {
  const uint8_t colour = static_cast<uint8_t>((attr & 0x0F) | ((attr & 0x80) != 0 ? 16 : 0));
  draw_lamp(lamps[id].column, lamps[id].row, colour, static_cast<uint8_t>((attr >> 4) & 0x07));
}

// The panel's heading above the field row: "destination", later "progress".
constexpr uint8_t heading_column = 38;
constexpr uint8_t heading_row = 7;
constexpr uint8_t heading_colour = 15;  // white on black

// The destination field on row 8: 43 cells of light grey 176 on red, the typed text in white.
inline constexpr LineField destination_field{37, 8, 43, 7, 15, 4, 176};

// The progress bar starts where the destination field's text did; its percentage
// stands to the right of it.
constexpr uint8_t bar_column = 43;
constexpr uint8_t bar_row = 8;
constexpr int bar_cells = 25;
constexpr uint8_t bar_glyph = 176;
constexpr uint8_t percentage_column = 69;

// The release panel and the log window share rows 14 to 18 from column 47.
constexpr uint8_t panel_column = 47;
constexpr uint8_t panel_first_row = 14;
constexpr uint8_t release_colour = 7;  // light grey on black
constexpr uint8_t release_prompt_row = 18;
constexpr int log_lines = 5;
constexpr int16_t log_width = 32;
