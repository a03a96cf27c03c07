// The slices of the copy loops, between which the screen keeps up (keep_screen_current):
// bounded by time as well as by size. Each slice is sized by how fast the one before it
// went, to take about `slice_time_ns`, between `smallest_slice` and `largest_slice`
// bytes: on a fast disk the slices are large and cost nothing, and on a slow medium (a
// network share, an old stick) the frames keep their time and a break is answered
// within a frame or two, where a slice of fixed size would take many seconds.
#pragma once

#include <cstdint>

inline constexpr int32_t smallest_slice = 16 << 10;
inline constexpr int32_t largest_slice = 8 << 20;
inline constexpr int64_t slice_time_ns = 4000000;

struct CopySlices {
  int32_t bytes = smallest_slice;  // the size of the next whole slice
  int32_t taken = 0;               // the size of the slice under way (the last may be less)
  int64_t started_ns = 0;          // when it began
};

// The size of the slice after one of `bytes` that took `elapsed_ns`: what the medium
// moves in `slice_time_ns` at that speed, at most twice `bytes` (one quick slice, out
// of a cache, is no promise), within the bounds.
int32_t next_slice_bytes(int32_t bytes, int64_t elapsed_ns);
// Begins a slice of at most `left` bytes and returns its size.
int32_t begin_slice(CopySlices& slices, int64_t left);
// Ends the slice begun last, which sizes the next.
void end_slice(CopySlices& slices);
