// The host's monotonic clock, for work that paces itself (the copies' slices).
#pragma once

#include <cstdint>

// Nanoseconds since some fixed moment; never goes back.
int64_t monotonic_ns();
