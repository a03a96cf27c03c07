// The builder's two kinds of failure: a refused package or failed build (exit 1) and a
// bad command line (exit 2). Each carries the one line shown after "mkinstaller: ".
#pragma once

#include <stdexcept>
#include <string>

struct BuildError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
