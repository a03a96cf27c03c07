/*
 * Works out from an ELF file's own headers how far its executable part reaches, then pulls out the
 * contents of one named section and the file offset of one named symbol. Each piece is fetched by
 * offset through read_file_bytes, which opens the file afresh, so no read position is shared
 * between steps. The order matters: the section table's end is compared with the file size before
 * the table is loaded, and the furthest claimed byte before names and contents are read. A section
 * or symbol that is not found is no error; its optional stays empty.
 */
#include "builder/elf_file.h"

#include <elf.h>

#include <cstring>
#include <fstream>

#include "builder/errors.h"

bool read_file_bytes(const std::string& path, uint64_t offset, size_t n,
                     std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(static_cast<std::streamoff>(offset));
  // The buffer has n bytes even after a short read, with zeros where nothing arrived, so callers
  // must go by the result and not by the size.
  out.assign(n, 0);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n));
  return in.gcount() == static_cast<std::streamsize>(n);
}

namespace {

template <typename T>
bool read_struct(const std::string& path, uint64_t offset, T& value) {
  std::vector<uint8_t> bytes;
  if (!read_file_bytes(path, offset, sizeof(T), bytes)) return false;
  std::memcpy(&value, bytes.data(), sizeof(T));
  return true;
}

}  // namespace

ElfImage read_elf_image(const std::string& path, const char* section_name,
                        const char* symbol_name) {
  std::ifstream probe(path, std::ios::binary | std::ios::ate);
  if (!probe) {
    throw BuildError("cannot open the file");
  }
  ElfImage image;
  image.file_size = static_cast<uint64_t>(probe.tellg());
  Elf64_Ehdr eh;
  if (!read_struct(path, 0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) {
    throw BuildError("not an installer (no ELF header)");
  }
  if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB) {
    throw BuildError("not an installer for this host (not 64-bit little-endian ELF)");
  }
  // The table is read as an array of Elf64_Shdr, so the entry size must match exactly; the name
  // table's index is checked here because it is used below without another test.
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum) {
    throw BuildError("no package descriptor found (the file has no section table)");
  }
  // Keeps the furthest end seen. A 64-byte header followed by 13 program headers of 56 bytes gives
  // 64, then 64 + 728 = 792.
  auto claim = [&](uint64_t end) {
    if (end > image.executable_end) image.executable_end = end;
  };
  claim(sizeof eh);
  claim(eh.e_phoff + uint64_t{eh.e_phnum} * eh.e_phentsize);
  const uint64_t table_end = eh.e_shoff + uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr);
  claim(table_end);
  if (table_end > image.file_size) {
    throw BuildError("file ends inside the executable (it is " + std::to_string(image.file_size) +
            " bytes; its section table ends at " + std::to_string(table_end) + ")");
  }
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  for (int i = 0; i < eh.e_shnum; ++i)
    if (!read_struct(path, eh.e_shoff + uint64_t(i) * sizeof(Elf64_Shdr), sections[i])) {
      throw BuildError("cannot read the section table");
    }
  for (int i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    if (eh.e_phentsize == sizeof ph && read_struct(path, eh.e_phoff + uint64_t(i) * sizeof ph, ph))
      claim(ph.p_offset + ph.p_filesz);
  }
  // A SHT_NOBITS section, such as .bss, has a size in memory but no bytes in the file; counting it
  // could put the end past a complete file.
  for (const Elf64_Shdr& s : sections)
    if (s.sh_type != SHT_NOBITS) claim(s.sh_offset + s.sh_size);
  if (image.executable_end > image.file_size) {
    throw BuildError("file ends inside the executable (it is " + std::to_string(image.file_size) +
            " bytes of " + std::to_string(image.executable_end) + ")");
  }

  const Elf64_Shdr& names = sections[eh.e_shstrndx];
  std::vector<uint8_t> strtab;
  if (!read_file_bytes(path, names.sh_offset, names.sh_size, strtab)) {
    throw BuildError("cannot read the section names");
  }
  // An offset outside the table gives an empty name, and strnlen stops at the table's end when the
  // last name has no terminator.
  auto name_at = [](const std::vector<uint8_t>& table, uint64_t at) -> std::string {
    if (at >= table.size()) return {};
    const char* s = reinterpret_cast<const char*>(table.data() + at);
    return std::string(s, strnlen(s, table.size() - at));
  };
  for (const Elf64_Shdr& s : sections) {
    if (name_at(strtab, s.sh_name) == section_name && s.sh_type != SHT_NOBITS) {
      std::vector<uint8_t> bytes;
      if (!read_file_bytes(path, s.sh_offset, s.sh_size, bytes)) {
        throw BuildError("cannot read the package section");
      }
      image.record_section = std::move(bytes);
    }
    if (s.sh_type == SHT_SYMTAB && s.sh_entsize == sizeof(Elf64_Sym) &&
        s.sh_link < sections.size()) {
      const Elf64_Shdr& link = sections[s.sh_link];
      std::vector<uint8_t> symbols, symbol_names;
      if (!read_file_bytes(path, s.sh_offset, s.sh_size, symbols) ||
          !read_file_bytes(path, link.sh_offset, link.sh_size, symbol_names))
        continue;
      for (size_t at = 0; at + sizeof(Elf64_Sym) <= symbols.size(); at += sizeof(Elf64_Sym)) {
        Elf64_Sym sym;
        std::memcpy(&sym, symbols.data() + at, sizeof sym);
        if (sym.st_shndx == SHN_UNDEF || sym.st_shndx >= sections.size()) continue;
        if (name_at(symbol_names, sym.st_name) != symbol_name) continue;
        const Elf64_Shdr& home = sections[sym.st_shndx];
        if (home.sh_type == SHT_NOBITS || sym.st_value < home.sh_addr) continue;
        // Turns the symbol's address into a file offset: address 0x4050 in a section loaded at
        // 0x4000 and stored at 0x3000 gives 0x3050. A later match replaces an earlier one.
        image.descriptor_offset = sym.st_value - home.sh_addr + home.sh_offset;
      }
    }
  }
  return image;
}
