// The example package's source folder: the files the builder packs, their table,
// the picture on disk and the viewer that the installer starts at the end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace {

namespace fs = std::filesystem;

const fs::path example_dir = fs::path(SOURCE_DIR) / "installer" / "package" / "example";

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ExpectedEntry {
  const char* table_line;  // as table.txt holds it
  const char* host_path;   // below files/; empty for the directory entry
  uintmax_t size;
};

const ExpectedEntry expected_entries[] = {
    {"EXAMPLE.MNU", "EXAMPLE.MNU", 1392},
    {"MVCFG.EXE", "MVCFG.EXE", 11780},
    {"MIRVALEN.ANS", "MIRVALEN.ANS", 2794},
    {"MIRVALEN.EXE", "MIRVALEN.EXE", 26916},
    {"DOCS\\", "", 0},
    {"VAH-INFO.EXE", "DOCS/VAH-INFO.EXE", 21497},
    {"FILE_ID.ANS", "DOCS/FILE_ID.ANS", 662},
    {"FILE_ID.DIZ", "DOCS/FILE_ID.DIZ", 556},
    {"FILE_ID.PCB", "DOCS/FILE_ID.PCB", 716},
    {"VAH-DOC.EXE", "DOCS/VAH-DOC.EXE", 14282},
};

TEST(ExampleContent, TableListsTheTenEntriesInOrder) {
  std::istringstream table(read_all(example_dir / "table.txt"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(table, line);)
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  ASSERT_EQ(lines.size(), std::size(expected_entries));
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i], expected_entries[i].table_line) << "entry " << i + 1;
}

TEST(ExampleContent, FilesHaveTheirTableSizesAndNothingElseIsThere) {
  const fs::path files = example_dir / "files";
  uintmax_t total = 0;
  std::vector<std::string> expected_names;
  for (const ExpectedEntry& e : expected_entries) {
    if (e.host_path[0] == '\0') {
      EXPECT_TRUE(fs::is_directory(files / "DOCS"));
      expected_names.push_back("DOCS");
      continue;
    }
    const fs::path path = files / e.host_path;
    ASSERT_TRUE(fs::is_regular_file(path)) << path;
    EXPECT_EQ(fs::file_size(path), e.size) << e.host_path;
    total += fs::file_size(path);
    expected_names.push_back(e.host_path);
  }
  EXPECT_EQ(total, 80595u);
  // A stray file would end up in a derived table and change the archive.
  std::vector<std::string> found;
  for (const auto& item : fs::recursive_directory_iterator(files))
    found.push_back(fs::relative(item.path(), files).generic_string());
  std::sort(found.begin(), found.end());
  std::sort(expected_names.begin(), expected_names.end());
  EXPECT_EQ(found, expected_names);
}

TEST(ExampleContent, ProgramsAreExecutableShellScripts) {
  for (const ExpectedEntry& e : expected_entries) {
    const std::string name = e.host_path;
    if (name.size() < 4 || name.substr(name.size() - 4) != ".EXE") continue;
    const fs::path path = example_dir / "files" / name;
    const std::string data = read_all(path);
    EXPECT_EQ(data.substr(0, 10), "#!/bin/sh\n") << name;
    EXPECT_EQ(data.back(), '\n') << name;
    EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none) << name;
    // every script parses as plain POSIX sh
    const std::string command = "sh -n '" + path.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << name;
  }
}

// The description as file lists show it: the text before the end-of-file mark that
// leads into its SAUCE record, in CR LF lines.
std::vector<std::string> description_lines(const std::string& data) {
  const std::string text = data.substr(0, data.find('\x1a'));
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos)
    lines.pop_back();
  return lines;
}

TEST(ExampleContent, DescriptionFitsFortyFiveColumnsByTenLines) {
  const std::string data = read_all(example_dir / "files" / "DOCS" / "FILE_ID.DIZ");
  const std::vector<std::string> lines = description_lines(data);
  ASSERT_FALSE(lines.empty());
  EXPECT_LE(lines.size(), 10u);
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 45u) << line;
    for (unsigned char c : line) EXPECT_GE(c, 32) << line;  // no tabs, no stray control codes
  }
  // The SAUCE record closes the file: 128 bytes after the end-of-file mark and comments.
  ASSERT_GE(data.size(), 128u);
  EXPECT_EQ(data.substr(data.size() - 128, 7), "SAUCE00");
  EXPECT_NE(data.find("MIRVALEN"), std::string::npos);
}

TEST(ExampleContent, PictureOnDiskHoldsTheFixedLayout) {
  const std::string image = read_all(example_dir / "picture.bin");
  ASSERT_EQ(image.size(), 4000u);
  auto cell = [&](int x, int y) {
    const size_t at = ((y - 1) * 80 + (x - 1)) * 2;
    return std::pair<int, int>{static_cast<unsigned char>(image[at]),
                               static_cast<unsigned char>(image[at + 1])};
  };
  using Cell = std::pair<int, int>;
  for (const Lamp& l : lamps) {
    EXPECT_EQ(cell(l.column, l.row), Cell(254, 0x04)) << l.label;
    EXPECT_EQ(cell(l.column + 1, l.row), Cell(' ', 0x00))
        << l.label;  // black gap, lamp and label apart
    for (int i = 0; l.label[i] != '\0'; ++i)
      EXPECT_EQ(cell(l.column + 2 + i, l.row), Cell(static_cast<unsigned char>(l.label[i]), 0x05))
          << l.label << " " << i;
  }
  for (int y = 7; y <= 9; ++y)
    for (int x = 36; x <= 80; ++x) EXPECT_EQ(cell(x, y), Cell(' ', 0x0F)) << x << "," << y;
  for (int y = 14; y <= 18; ++y) {
    EXPECT_EQ(cell(45, y), Cell('>', 0x04)) << y;
    for (int x = 46; x <= 80; ++x) EXPECT_EQ(cell(x, y), Cell(' ', 0x0F)) << x << "," << y;
  }
  // No cell blinks: every background stays below 8.
  for (int i = 1; i < 4000; i += 2)
    EXPECT_EQ(static_cast<unsigned char>(image[i]) & 0x80, 0) << i / 2;
}

// Runs a command through the shell; returns its exit status and standard output.
std::pair<int, std::string> run(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The installer starts the viewer by its full path from the start directory. Here the
// package is installed below a path with spaces and the viewer runs under plain sh.
TEST(ExampleContent, ViewerShowsTheDescriptionFromItsOwnFolderAndEndsOnInput) {
  ScratchDir scratch;
  const fs::path destination = scratch.path() / "my games" / "MIRVALEN";
  fs::create_directories(destination);
  fs::copy(example_dir / "files", destination, fs::copy_options::recursive);
  fs::create_directories(scratch.path() / "elsewhere");
  const std::string viewer = (destination / "DOCS" / "VAH-INFO.EXE").string();
  const auto [status, out] = run("cd '" + (scratch.path() / "elsewhere").string() +
                                 "' && printf '\\n' | sh '" + viewer + "' 2>&1");
  EXPECT_EQ(status, 0) << out;
  // Not on a terminal: the plain description, every line of it, as UTF-8 or as it is.
  for (const char* line : {"The example package of the VAH installer:", "released 16-11-97 by VAH"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  EXPECT_NE(out.find("Installed in " + destination.string() + ":"), std::string::npos) << out;
  EXPECT_NE(out.find("DOCS/VAH-DOC.EXE"), std::string::npos) << out;
  EXPECT_NE(out.find("press any key to leave..."), std::string::npos) << out;
  EXPECT_EQ(out.find('\r'), std::string::npos);
  EXPECT_EQ(out.find("SAUCE"), std::string::npos) << out;
  // With no input at all the wait ends as well.
  EXPECT_EQ(run("sh '" + viewer + "' </dev/null >/dev/null 2>&1").first, 0);
}

}  // namespace
