// The builder's two kinds of failure: a refused package or failed build (exit 1) and a
// bad command line (exit 2). Each carries the one line shown after "mkinstaller: ".
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/number.h"

struct BuildError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A count, size or position in a message: the figure the installer itself prints.
inline std::string decimal(uint64_t value) {
  char digits[max_decimal_digits];
  return std::string(digits, static_cast<size_t>(decimal_digits(value, digits)));
}
