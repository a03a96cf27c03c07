// Any --table file over a small source folder gives either a table the installer can
// use or a refusal; every accepted name is a stored name the installer accepts: plain
// names, a directory entry's levels separated by "\\", each one neither empty nor "."
// nor "..".
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "builder/errors.h"
#include "builder/source_tree.h"

namespace fs = std::filesystem;

namespace {
fs::path root;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/fuzz-table-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  root = pattern;
  fs::create_directories(root / "src" / "Docs");
  fs::create_directories(root / "src" / "more");
  for (const char* name : {"src/a.txt", "src/B.EXE", "src/Docs/read.me", "src/more/x.bin"})
    std::ofstream(root / name) << "data";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path table = root / "table.txt";
  std::ofstream(table, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  try {
    const auto entries = collect_entries(root / "src", table, {});
    for (const SourceEntry& e : entries) {
      if (e.name.empty() || e.name.size() > 79) std::abort();
      std::string level;
      for (size_t i = 0; i <= e.name.size(); ++i) {
        const unsigned char c = i < e.name.size() ? static_cast<unsigned char>(e.name[i]) : '\\';
        if (c == '\\') {
          if (e.kind != EntryKind::Directory && i < e.name.size()) std::abort();
          if (level.empty() || level == "." || level == "..") std::abort();
          level.clear();
          continue;
        }
        if (c < 32 || c == '/' || c == ':' || c == '*' || c == '?') std::abort();
        level += static_cast<char>(c);
      }
    }
  } catch (const BuildError&) {
  }
  return 0;
}
