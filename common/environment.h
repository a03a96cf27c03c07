// The process's environment, read from `environ` directly: the C library's getenv
// brings its word-at-a-time string search along for the few lookups made at start-up.
#pragma once

// The value of the variable `name`, or null when it is not set.
const char* environment_value(const char* name);

// True when some variable's name begins with `prefix`.
bool environment_has_prefix(const char* prefix);
