// The monotonic clock on Windows: the performance counter.
#include "common/clock.h"

#include <windows.h>

int64_t monotonic_ns() {
  static LARGE_INTEGER frequency{};
  // The frequency is fixed from boot, so one query serves every later call.
  if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  // Seconds and remainder are scaled apart, since count * 1000000000 would overflow 64 bits after
  // about 15 minutes at 10 MHz.
  return static_cast<int64_t>(now.QuadPart / frequency.QuadPart * 1000000000LL +
                              now.QuadPart % frequency.QuadPart * 1000000000LL /
                                  frequency.QuadPart);
}
