#include "common/environment.h"

#include <unistd.h>

extern char** environ;

namespace {

// What follows `prefix` in `entry`, or null when `entry` does not begin with it.
const char* after_prefix(const char* entry, const char* prefix) {
  while (*prefix != '\0')
    if (*entry++ != *prefix++) return nullptr;
  return entry;
}

}  // namespace

const char* environment_value(const char* name) {
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const char* rest = after_prefix(*e, name);
    if (rest != nullptr && *rest == '=') return rest + 1;
  }
  return nullptr;
}

bool environment_has_prefix(const char* prefix) {
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    if (after_prefix(*e, prefix) != nullptr) return true;
  return false;
}
