// Helpers for the builder's tests: running mkinstaller as a child process, and small
// package folders on disk.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace builder_test {

namespace fs = std::filesystem;

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// A path quoted for /bin/sh (the tests' paths hold no quote).
inline std::string sh_quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_text(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

// Runs `program` with `args`, standard output and error captured through files in
// `scratch`; with `environment` it gets exactly those variables, with `directory` it
// starts there.
inline RunResult run_program_capture(const std::string& program,
                                     const std::vector<std::string>& args, const fs::path& scratch,
                                     const std::vector<std::string>* environment = nullptr,
                                     const fs::path* directory = nullptr) {
  const fs::path out = scratch / ".run-stdout", err = scratch / ".run-stderr";
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (directory != nullptr) posix_spawn_file_actions_addchdir_np(&actions, directory->c_str());
  std::vector<std::string> env_texts = environment ? *environment : std::vector<std::string>{};
  std::vector<char*> envp;
  for (std::string& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  RunResult r;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(),
                  environment ? envp.data() : environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  r.out = read_text(out);
  r.err = read_text(err);
  fs::remove(out);
  fs::remove(err);
  return r;
}

inline RunResult mkinstaller(const std::vector<std::string>& args, const fs::path& scratch) {
  return run_program_capture(MKINSTALLER, args, scratch);
}

// The file's SHA-256 in hex, as coreutils' sha256sum computes it.
inline std::string sha256sum_of(const fs::path& file, const fs::path& scratch) {
  return run_program_capture("/usr/bin/sha256sum", {file.string()}, scratch).out.substr(0, 64);
}

// A file of `size` bytes whose content depends on `seed`, so that files differ.
inline std::string pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// A value of the JSON text of --list --json: the number after "key": .
inline long long json_number(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\": ");
  if (at == std::string::npos) return -1;
  return std::stoll(json.substr(at + key.size() + 4));
}

// The names of every file and folder below `root`, relative, with file contents.
inline std::vector<std::pair<std::string, std::string>> tree_of(const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> tree;
  if (!fs::is_directory(root)) return tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    tree.emplace_back(rel, e.is_directory() ? std::string("<dir>") : read_text(e.path()));
  }
  std::sort(tree.begin(), tree.end());
  return tree;
}

}  // namespace builder_test
