// The machine an installer program runs on, read from the program's own header (an
// ELF file's class, byte order and machine number; a Windows program's PE header), so
// that the installer's listing and mkinstaller's say the same of one file.
#pragma once

#include <cstddef>

// How many of the program's first bytes program_machine reads.
inline constexpr size_t program_header_bytes = 512;

// The machine's name as mkinstaller's --arch takes it ("x86_64", "aarch64", "armhf",
// "i386", "win64"), for the first `length` bytes of a program; "unknown" for a header of
// another machine or of none.
const char* program_machine(const unsigned char* header, size_t length);
