/*
 * Searches the null-terminated `environ` array entry by entry, also when it is null.
 */
#include "common/environment.h"

#include <unistd.h>

#include "common/text.h"

extern char** environ;

const char* environment_value(const char* name) {
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const char* rest = after_prefix(*e, name);
    // Requiring '=' keeps HOME from matching HOMEPATH=x; an empty value gives "", not null.
    if (rest != nullptr && *rest == '=') return rest + 1;
  }
  return nullptr;
}

bool environment_has_prefix(const char* prefix) {
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    if (after_prefix(*e, prefix) != nullptr) return true;
  return false;
}
