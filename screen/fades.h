// Palette fades: to black and back up to the saved palette, one step per retrace.
#pragma once

#include "screen/console.h"

struct SavedPalette {
  PaletteEntry entries[256];
};

extern SavedPalette saved_palette;

void save_palette();
void fade_out();
void fade_in();
