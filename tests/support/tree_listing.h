// What the end-to-end tests compare installed trees by: a file's bytes, and a tree listed
// as sorted lines of name, permission bits and content.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace test_files {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every entry below `root`: relative name, permission bits, and content for files.
inline std::vector<std::string> tree_with_modes(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st;
    lstat(e.path().c_str(), &st);
    std::string line =
        fs::relative(e.path(), root).string() + " " + std::to_string(st.st_mode & 0777);
    line += S_ISDIR(st.st_mode) ? " <dir>" : " " + read_file(e.path());
    tree.push_back(line);
  }
  std::sort(tree.begin(), tree.end());
  return tree;
}

}  // namespace test_files
