#include "tests/support/block_tally.h"

#include "files/file_io.h"

BlockTally write_tally;

void tally_reset() {
  write_tally = BlockTally{0, 0, 0};
}

// The linker's --wrap turns every call of write_block into a call of the wrapper, and the
// real function into __real_... (the names are those of
// write_block(DosFile&, const void*, uint16_t, Where)).
extern "C" void __real__Z11write_blockR7DosFilePKvt5Where(DosFile& file, const void* buffer,
                                                          uint16_t count, Where where);

extern "C" void __wrap__Z11write_blockR7DosFilePKvt5Where(DosFile& file, const void* buffer,
                                                          uint16_t count, Where where) {
  ++write_tally.blocks;
  if (count > write_tally.largest) write_tally.largest = count;
  write_tally.last = count;
  __real__Z11write_blockR7DosFilePKvt5Where(file, buffer, count, where);
}
