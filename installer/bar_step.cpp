#include "installer/bar_step.h"

#include <cmath>

namespace {

// std::trunc, without the math library: doubles of 2^52 and more hold no fraction.
double toward_zero(double value) {
  return std::fabs(value) < 4503599627370496.0 ? static_cast<double>(static_cast<int64_t>(value))
                                               : value;
}

}  // namespace

int16_t whole_cells(double value) {
  if (std::isnan(value)) return 0;
  double whole = toward_zero(value);
  const double fraction = std::fabs(value - whole);
  if (fraction >= 1.0 - 0.5e-10) whole += value < 0 ? -1.0 : 1.0;
  if (whole > 32767.0) return 32767;
  if (whole < -32768.0) return -32768;
  return static_cast<int16_t>(whole);
}

bool whole_step(double step) {
  // Within half of 1e-10 of the whole number below it or of the one above.
  const double fraction = std::fabs(step - toward_zero(step));
  return fraction < 0.5e-10 || 1.0 - fraction < 0.5e-10;
}

int64_t bar_cells_after(double step, int32_t entries) {
  if (whole_step(step)) return static_cast<int64_t>(whole_cells(step)) * entries;
  return whole_cells(step * static_cast<double>(entries));
}
