// Just enough of 64-bit little-endian ELF to find a named section and a symbol's data
// in an installer file without running it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ElfImage {
  uint64_t file_size = 0;
  // The end of the executable proper: the furthest byte that the ELF headers, the
  // sections or the segments claim.
  uint64_t executable_end = 0;
  std::optional<std::vector<uint8_t>> record_section;  // contents of the package section
  // File offset of the package_descriptor object, when the symbol table names it.
  std::optional<uint64_t> descriptor_offset;
};

// Reads the headers of `path`; throws BuildError (without the path) when it cannot.
ElfImage read_elf_image(const std::string& path, const char* section_name,
                        const char* symbol_name);

// Reads `n` bytes at `offset` of `path`; false when the file is shorter.
bool read_file_bytes(const std::string& path, uint64_t offset, size_t n, std::vector<uint8_t>& out);
