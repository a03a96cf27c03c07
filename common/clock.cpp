/*
 * Joins CLOCK_MONOTONIC's seconds and nanoseconds into one 64-bit nanosecond count.
 */
#include "common/clock.h"

#include <time.h>

int64_t monotonic_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}
