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
  if (d.entry_records + uint64_t{layout::entry_size} * d.entry_count > data + size)
    __builtin_trap();
  for (uint32_t n = 1; n <= d.entry_count; ++n) {
    const PackageEntry e = package_entry(d, n);
    if (e.name.length > 79 || e.size < 0 || e.offset < 0) __builtin_trap();
  }
  return 0;
}
