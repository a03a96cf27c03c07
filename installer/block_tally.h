// How a copy loop moved its data: the number of blocks and the size of the largest and
// the last one. Each loop keeps one for its most recent run; tests read it.
#pragma once

#include <cstdint>

struct BlockTally {
  int32_t blocks;
  int32_t largest;
  int32_t last;
};

inline void tally_reset(BlockTally& tally) {
  tally = BlockTally{0, 0, 0};
}

inline void tally_block(BlockTally& tally, int32_t size) {
  ++tally.blocks;
  if (size > tally.largest) tally.largest = size;
  tally.last = size;
}
