#include "installer/bar_step.h"

#include <cmath>

int16_t whole_cells(double value) {
  if (std::isnan(value)) return 0;
  double whole = std::trunc(value);
  const double fraction = std::fabs(value - whole);
  if (fraction >= 1.0 - 0.5e-10) whole += value < 0 ? -1.0 : 1.0;
  if (whole > 32767.0) return 32767;
  if (whole < -32768.0) return -32768;
  return static_cast<int16_t>(whole);
}

bool whole_step(double step) {
  return std::fabs(step - std::round(step)) < 0.5e-10;
}

int64_t bar_cells_after(double step, int32_t entries) {
  if (whole_step(step)) return static_cast<int64_t>(whole_cells(step)) * entries;
  return whole_cells(step * static_cast<double>(entries));
}
