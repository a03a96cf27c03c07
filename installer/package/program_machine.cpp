#include "installer/package/program_machine.h"

#include <cstdint>

namespace {

// ELF's identification: the magic number, then the class (1: 32-bit, 2: 64-bit) and the
// byte order (1: little-endian); e_machine follows at byte 18, e_flags at 36 in a 32-bit
// header.
constexpr unsigned char elf_magic[4] = {0x7f, 'E', 'L', 'F'};
constexpr size_t class_at = 4;
constexpr size_t order_at = 5;
constexpr size_t machine_at = 18;
constexpr size_t flags32_at = 36;
constexpr unsigned little_endian = 1;
constexpr uint32_t arm_hard_float = 0x400;  // EF_ARM_ABI_FLOAT_HARD

struct Machine {
  uint16_t number;  // e_machine
  unsigned bits;    // the class: 32 or 64
  const char* name;
};

// Each machine the stubs are built for. A 32-bit ARM program without the hard-float
// mark is another machine (its floating point calls differ) and is not named armhf.
constexpr Machine machines[] = {
    {62, 64, "x86_64"},
    {183, 64, "aarch64"},
    {40, 32, "armhf"},
    {3, 32, "i386"},
};

// A Windows program: the MZ header's e_lfanew (at 0x3C) leads to "PE\0\0" and the
// COFF header's machine (0x8664: x86-64).
const char* windows_machine(const unsigned char* header, size_t length) {
  if (length < 0x40 || header[0] != 'M' || header[1] != 'Z') return nullptr;
  const uint32_t pe =
      static_cast<uint32_t>(header[0x3C]) | static_cast<uint32_t>(header[0x3D]) << 8 |
      static_cast<uint32_t>(header[0x3E]) << 16 | static_cast<uint32_t>(header[0x3F]) << 24;
  if (pe > length - 6 || header[pe] != 'P' || header[pe + 1] != 'E' || header[pe + 2] != 0 ||
      header[pe + 3] != 0)
    return "unknown";
  const unsigned machine = header[pe + 4] | header[pe + 5] << 8;
  return machine == 0x8664 ? "win64" : "unknown";
}

}  // namespace

const char* program_machine(const unsigned char* header, size_t length) {
  if (length < program_header_bytes) return "unknown";
  if (const char* windows = windows_machine(header, length)) return windows;
  for (size_t k = 0; k < sizeof elf_magic; ++k)
    if (header[k] != elf_magic[k]) return "unknown";
  if (header[order_at] != little_endian) return "unknown";
  const unsigned bits = header[class_at] == 1 ? 32 : header[class_at] == 2 ? 64 : 0;
  const uint16_t number = static_cast<uint16_t>(header[machine_at] | header[machine_at + 1] << 8);
  const uint32_t flags = static_cast<uint32_t>(header[flags32_at]) |
                         static_cast<uint32_t>(header[flags32_at + 1]) << 8 |
                         static_cast<uint32_t>(header[flags32_at + 2]) << 16 |
                         static_cast<uint32_t>(header[flags32_at + 3]) << 24;
  for (const Machine& m : machines) {
    if (m.number != number || m.bits != bits) continue;
    if (number == 40 && (flags & arm_hard_float) == 0) return "unknown";
    return m.name;
  }
  return "unknown";
}
