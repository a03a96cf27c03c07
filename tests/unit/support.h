// Shared test fixtures: a headless console, halts that come back as exceptions, scratch
// directories and small file helpers.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "files/dos_files.h"
#include "host/posix_paths.h"
#include "installer/screen_layout.h"
#include "screen/console.h"
#include "tests/support/headless.h"

struct ProgramHalted {
  int status;
};

[[noreturn]] inline void halt_by_throwing(int status) {
  throw ProgramHalted{status};
}

// Every file block free again. A halt that a test caught unwinds the code that had
// files open, whose blocks stay taken as they would until the end of a real program;
// the next test would find fewer blocks than a program starts with. Closing a record
// that names block i frees it (the halt wrote out what it held).
inline void free_file_blocks() {
  for (int i = 0; i < file_cache_count; ++i) {
    DosFile block;
    block.fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    block.cache = static_cast<int8_t>(i);
    close_file(block);
  }
}

// Every test starts with a fresh headless console whose halts throw ProgramHalted, and
// with every file block free.
class HeadlessTest : public testing::Test {
 protected:
  void SetUp() override {
    start_headless_console();
    set_halt_handler(halt_by_throwing);
    free_file_blocks();
  }
  void TearDown() override { set_halt_handler(nullptr); }
};

// Changes the working directory behind the file services' back, the way a new start
// of the program finds it: the name they keep for it is dropped.
inline void enter_directory(const std::filesystem::path& path) {
  std::filesystem::current_path(path);
  forget_current_directory();
  directories_may_have_changed();
}

// A scratch directory that becomes the current directory for the test's lifetime.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/installer-test-XXXXXX";
    path_ = mkdtemp(pattern);
    old_ = std::filesystem::current_path();
    enter_directory(path_);
  }
  ~ScratchDir() {
    enter_directory(old_);
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  // The scratch directory as a DOS path in the host's spelling ("C:\TMP\installer-test-aB12").
  std::string host_dos_path() const {
    std::string s = "C:";
    for (char c : path_.string()) s += c == '/' ? '\\' : c;
    return s;
  }
  // The scratch directory as a DOS path ("C:\TMP\INSTALLER-TEST-ABC123").
  std::string dos_path() const {
    std::string s = "C:";
    for (char c : path_.string()) s += c == '/' ? '\\' : static_cast<char>(std::toupper(c));
    return s;
  }

 private:
  std::filesystem::path path_;
  std::filesystem::path old_;
};

// A file's bytes, and a file written with exactly `bytes` (replacing what was there).
inline std::vector<uint8_t> read_bytes_from(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes_to(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The temporary archive with exactly `bytes`, made as separation makes it: the run's
// own file in the current directory.
inline void write_own_archive(const std::vector<uint8_t>& bytes) {
  DosFile file;
  create_own_file(file, Text("TEMPINST.VAH"), 1);
  for (size_t at = 0; at < bytes.size(); at += 4096) {
    const size_t n = std::min<size_t>(4096, bytes.size() - at);
    write_block(file, bytes.data() + at, static_cast<uint16_t>(n));
  }
  close_file(file);
}

// The names in a directory, without its subdirectories' contents.
inline std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

// The text cut or filled at its end with `fill` to exactly `length` (0..255) characters:
// what a field of that width shows of it.
inline Text fit_text(const Text& text, uint8_t fill, int16_t length) {
  Text copy = text;
  while (static_cast<int16_t>(copy.length) < length && copy.length < Text::capacity)
    append_char(copy, fill);
  while (static_cast<int16_t>(copy.length) > length && copy.length > 0) drop_last(copy);
  return copy;
}

// The cell of lamp `id` of the installer's layout: its attribute and its character.
inline uint8_t lamp_attr(int id) {
  return cell_attr(lamps[id].column, lamps[id].row);
}
inline uint8_t lamp_char_at(int id) {
  return cell_char(lamps[id].column, lamps[id].row);
}
