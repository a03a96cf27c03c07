// The descriptor reader on arbitrary bytes: whatever it accepts, every entry can be read
// within the bytes it was given.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "installer/package/descriptor.h"
#include "installer/package/layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint64_t position = 0;
  std::memcpy(&position, data, 8);
  PackageDescriptor d{};
  if (read_descriptor(data + 8, size - 8, position, d) != DescriptorProblem::None) return 0;
  if (d.entry_records + d.table_length > data + size) __builtin_trap();
  EntryCursor cursor = first_entry(d);
  PackageEntry e;
  uint32_t seen = 0;
  while (next_entry(d, cursor, e)) {
    ++seen;
    if (e.size < 0 || e.offset < 0) __builtin_trap();
    if (d.format_version < layout::format_version && e.name.length > 79) __builtin_trap();
    if (e.target_length != 0 && e.target + e.target_length > d.entry_records + d.table_length)
      __builtin_trap();
  }
  if (seen != d.entry_count || cursor.at != d.entry_records + d.table_length) __builtin_trap();
  return 0;
}
