// How the copy loops move their data, seen from the tests: every write_block call in a
// test program is counted (the unit tests link with write_block wrapped, see
// tests/CMakeLists.txt): the number of blocks since the last reset and the size, in
// records, of the largest and of the last one.
#pragma once

#include <cstdint>

struct BlockTally {
  int32_t blocks;
  int32_t largest;
  int32_t last;
};

// The writes since the last tally_reset().
extern BlockTally write_tally;
void tally_reset();
