// The arithmetic of the progress bar's step, shared by the progress display and the
// builder (which checks a step against the bar before it writes a package).
#pragma once

#include <cstdint>

// The whole part of `value`: its digits before the decimal point when it is written with
// ten decimals, so that a value within half of 1e-10 below a whole number counts as that
// number. Held in 16 bits; larger magnitudes saturate, NaN counts 0.
int16_t whole_cells(double value);

// True for a step without a fraction at ten decimals: it moves the bar by the same
// cells for every entry.
bool whole_step(double step);

// The bar cells that `entries` entries add up to with `step`: for a whole step the
// step's cells times the entries, otherwise the whole part of entries x step.
int64_t bar_cells_after(double step, int32_t entries);
