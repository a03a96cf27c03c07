#include "installer/copy_slices.h"

#include "common/clock.h"

int32_t next_slice_bytes(int32_t bytes, int64_t elapsed_ns) {
  int64_t next = 2 * static_cast<int64_t>(bytes);
  if (elapsed_ns > 0) {
    const int64_t fit = static_cast<int64_t>(bytes) * slice_time_ns / elapsed_ns;
    if (fit < next) next = fit;
  }
  if (next < smallest_slice) next = smallest_slice;
  if (next > largest_slice) next = largest_slice;
  return static_cast<int32_t>(next);
}

int32_t begin_slice(CopySlices& slices, int64_t left) {
  slices.taken = left < slices.bytes ? static_cast<int32_t>(left) : slices.bytes;
  slices.started_ns = monotonic_ns();
  return slices.taken;
}

void end_slice(CopySlices& slices) {
  const int64_t elapsed = monotonic_ns() - slices.started_ns;
  // A short slice (the last of a file) tells the speed as well as a whole one, unless
  // it was too small to tell anything.
  if (slices.taken >= smallest_slice || slices.taken == slices.bytes)
    slices.bytes = next_slice_bytes(slices.taken, elapsed);
}
