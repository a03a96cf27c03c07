#include "screen/fades.h"

SavedPalette saved_palette;

namespace {

constexpr int fade_steps = 64;

uint8_t lowered(uint8_t component) {
  return component > 0 ? component - 1 : 0;
}

uint8_t raised(uint8_t component, uint8_t target) {
  return component < target ? component + 1 : component;
}

}  // namespace

void save_palette() {
  for (int i = 0; i <= 255; ++i) saved_palette.entries[i] = read_palette_entry(i);
}

// Entry 0 (the border and usual background) is left as it is.
void fade_out() {
  for (int step = 0; step < fade_steps; ++step) {
    wait_vertical_retrace();
    for (int i = 1; i <= 255; ++i) {
      const PaletteEntry e = read_palette_entry(i);
      write_palette_entry(i, lowered(e.red), lowered(e.green), lowered(e.blue));
    }
  }
}

// Components rise towards the saved palette and are never lowered.
void fade_in() {
  for (int step = 0; step < fade_steps; ++step) {
    wait_vertical_retrace();
    for (int i = 0; i <= 255; ++i) {
      const PaletteEntry e = read_palette_entry(i);
      const PaletteEntry& target = saved_palette.entries[i];
      write_palette_entry(i, raised(e.red, target.red), raised(e.green, target.green),
                          raised(e.blue, target.blue));
    }
  }
}
