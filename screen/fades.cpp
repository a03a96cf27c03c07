#include "screen/fades.h"

SavedPalette saved_palette;

// Filled in by the interactive phases.
void save_palette() {}
void fade_out() {}
void fade_in() {}
