#include "builder/source_tree.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "builder/errors.h"
#include "builder/host_files.h"
#include "installer/package/layout.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t two_gib = int64_t{1} << 31;

// The refusals of one build, gathered so that every refused entry is named in one run.
struct Refusals {
  std::vector<std::string> lines;
  template <typename Check>
  void attempt(Check check) {
    try {
      check();
    } catch (const BuildError& e) {
      lines.emplace_back(e.what());
    }
  }
};

struct HostEntry {
  std::string host_name;
  std::string stored;
  bool is_directory = false;
};

std::string shown(const fs::path& p) {
  return escaped(p.string());
}

// The folder's entries by stored name; refuses bad names, case-only duplicates and
// anything that is neither a file nor a folder.
std::map<std::string, HostEntry> list_folder(const fs::path& folder, Refusals& refusals) {
  std::map<std::string, HostEntry> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) throw BuildError("cannot read folder " + shown(folder) + ": " + ec.message());
  std::vector<fs::directory_entry> listed(it, fs::directory_iterator());
  std::sort(listed.begin(), listed.end());
  for (const fs::directory_entry& d : listed)
    refusals.attempt([&] {
      const std::string host_name = d.path().filename().string();
      const fs::file_status st = fs::status(d.path(), ec);
      if (ec || (!fs::is_regular_file(st) && !fs::is_directory(st)))
        throw BuildError("entry " + shown(d.path()) + " is neither a file nor a folder");
      HostEntry e{host_name, stored_entry_name(host_name, shown(d.path())), fs::is_directory(st)};
      auto [at, fresh] = found.emplace(e.stored, e);
      if (!fresh) {
        std::string a = at->second.host_name, b = host_name;
        if (b < a) std::swap(a, b);
        throw BuildError("names \"" + escaped(a) + "\" and \"" + escaped(b) + "\" in folder " + shown(folder) +
                         " differ only in case");
      }
    });
  return found;
}

int64_t checked_file_size(const fs::path& p) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(p, ec);
  if (ec) throw BuildError("cannot read the size of " + shown(p) + ": " + ec.message());
  if (size >= static_cast<uintmax_t>(two_gib))
    throw BuildError("file " + shown(p) + " is " + std::to_string(size) +
                     " bytes; an entry must be smaller than 2 GiB");
  return static_cast<int64_t>(size);
}

// A file entry with the source's size, execute bit and modification time.
SourceEntry file_entry(const std::string& stored, const fs::path& p) {
  SourceEntry e{stored, EntryKind::File, p, checked_file_size(p), false};
  struct stat st;
  if (::stat(p.c_str(), &st) == 0) {
    e.executable = (st.st_mode & 0111) != 0;
    e.has_mtime = true;
    e.mtime_seconds = st.st_mtim.tv_sec;
    e.mtime_nanoseconds = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  }
  return e;
}

std::vector<SourceEntry> derive_table(const fs::path& source_dir, Refusals& refusals) {
  std::vector<SourceEntry> files, result;
  std::vector<std::pair<std::string, fs::path>> folders;
  for (const auto& [stored, e] : list_folder(source_dir, refusals)) {
    const fs::path p = source_dir / e.host_name;
    const std::string& name = stored;
    if (e.is_directory)
      folders.emplace_back(stored, p);
    else
      refusals.attempt([&] { files.push_back(file_entry(name, p)); });
  }
  result = files;
  for (const auto& [stored, folder] : folders) {
    result.push_back({stored, EntryKind::Directory, folder, 0, false});
    for (const auto& [name, e] : list_folder(folder, refusals)) {
      const fs::path p = folder / e.host_name;
      const std::string& stored_name = name;
      const bool is_directory = e.is_directory;
      refusals.attempt([&] {
        if (is_directory)
          throw BuildError(
              "folder " + shown(p) +
              " is nested deeper than one level; an installer makes only one level of folders");
        result.push_back(file_entry(stored_name, p));
      });
    }
  }
  return result;
}

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  const size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

std::vector<SourceEntry> read_table(const fs::path& source_dir, const fs::path& table_file,
                                    Refusals& refusals) {
  require_not_folder(table_file.string(), "table");
  std::ifstream in(table_file);
  if (!in) throw BuildError("cannot read table " + shown(table_file));
  std::vector<SourceEntry> result;
  const std::map<std::string, HostEntry> top = list_folder(source_dir, refusals);
  std::map<std::string, HostEntry> current = top;
  fs::path current_folder = source_dir;
  std::set<std::string> top_names, names_here;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // A byte order mark that some editors put in front of UTF-8 text is no part of a name.
    if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    refusals.attempt([&] {
      const std::string where = shown(table_file) + ":" + std::to_string(number);
      const bool is_folder = line.back() == '\\';
      if (is_folder) line.pop_back();
      const std::string stored = stored_entry_name(line, where);
      const auto found = (is_folder ? top : current).find(stored);
      const fs::path folder = is_folder ? source_dir : current_folder;
      if (found == (is_folder ? top : current).end())
        throw BuildError(where + ": " + (is_folder ? "folder " : "file ") + shown_name(stored) +
                         " is missing in " + shown(folder));
      const fs::path p = folder / found->second.host_name;
      if (is_folder) {
        if (!found->second.is_directory)
          throw BuildError(where + ": " + shown(p) + " is not a folder");
        if (!top_names.insert(stored).second)
          throw BuildError(where + ": " + shown_name(stored) + " is listed twice");
        result.push_back({stored, EntryKind::Directory, p, 0, false});
        current = list_folder(p, refusals);
        current_folder = p;
        names_here.clear();
      } else {
        if (found->second.is_directory)
          throw BuildError(where + ": " + shown(p) + " is a folder, not a file");
        std::set<std::string>& names =
            result.empty() || current_folder == source_dir ? top_names : names_here;
        if (!names.insert(stored).second)
          throw BuildError(where + ": " + shown_name(stored) + " is listed twice");
        result.push_back(file_entry(stored, p));
      }
    });
  }
  return result;
}

void mark_encoded(std::vector<SourceEntry>& entries, const std::string& path) {
  std::string relative = path;
  std::replace(relative.begin(), relative.end(), '/', '\\');
  while (!relative.empty() && relative.front() == '\\') relative.erase(relative.begin());
  std::string folder, name = relative;
  if (const size_t cut = relative.find('\\'); cut != std::string::npos)
    folder = relative.substr(0, cut), name = relative.substr(cut + 1);
  const std::optional<std::string> want_folder = utf8_to_cp437(folder),
                                   want_name = utf8_to_cp437(name);
  if (!want_folder || !want_name)
    throw BuildError("--encode " + escaped(path) + " names no file of the table");
  std::string in_folder;
  SourceEntry* target = nullptr;
  for (SourceEntry& e : entries) {
    if (e.kind == EntryKind::Directory) {
      in_folder = e.name;
      continue;
    }
    if (in_folder == upper_ascii(*want_folder) && e.name == upper_ascii(*want_name)) target = &e;
  }
  if (target == nullptr) throw BuildError("--encode " + escaped(path) + " names no file of the table");
  if (target->encoded) return;
  if (target->name.back() != 'C')
    throw BuildError("--encode " + escaped(path) +
                     ": only a name ending in \"C\" can be stored encoded (as \"_\")");
  target->name.back() = '_';
  target->encoded = true;
  if (2 * target->source_size >= two_gib)
    throw BuildError("--encode " + escaped(path) + ": the encoded form would be 2 GiB or more");
}

}  // namespace

std::string stored_entry_name(const std::string& host_name, const std::string& where) {
  const std::string label = "name \"" + host_name + "\" (" + where + ")";
  if (host_name.empty()) throw BuildError("empty name (" + where + ")");
  if (host_name == "." || host_name == "..")
    throw BuildError(label + " is not allowed as an entry");
  for (unsigned char c : host_name)
    if (c < 32 || c == 127) throw BuildError("name (" + where + ") holds a control character");
  const std::optional<std::string> cp437 = utf8_to_cp437(host_name);
  if (!cp437) throw BuildError(label + " has a character that code page 437 cannot show");
  for (char c : *cp437)
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos)
      throw BuildError(label + " holds the character '" + std::string(1, c) +
                       "', which a DOS name cannot hold");
  if (cp437->size() > 79)
    throw BuildError(label + " is " + std::to_string(cp437->size()) +
                     " characters long; at most 79 fit");
  return upper_ascii(*cp437);
}

std::vector<SourceEntry> collect_entries(const fs::path& source_dir,
                                         const std::optional<fs::path>& table_file,
                                         const std::vector<std::string>& encode) {
  std::error_code ec;
  if (!fs::is_directory(source_dir, ec))
    throw BuildError("source folder " + shown(source_dir) + " is not a folder");
  Refusals refusals;
  std::vector<SourceEntry> entries = table_file ? read_table(source_dir, *table_file, refusals)
                                                : derive_table(source_dir, refusals);
  for (const std::string& path : encode) refusals.attempt([&] { mark_encoded(entries, path); });
  // An encoded name must not meet another name of its folder.
  std::set<std::string> seen;
  std::string folder;
  for (const SourceEntry& e : entries) {
    if (e.kind == EntryKind::Directory) folder = e.name;
    const std::string key =
        (e.kind == EntryKind::Directory ? std::string() : folder) + "\\" + e.name;
    if (!seen.insert(key).second)
      refusals.lines.push_back("name " + shown_name(e.name) + " occurs twice in one folder");
  }
  if (!refusals.lines.empty()) {
    std::string all;
    for (const std::string& line : refusals.lines) all += (all.empty() ? "" : "\n") + line;
    throw BuildError(all);
  }
  int64_t total = 0;
  for (const SourceEntry& e : entries) total += e.stored_size();
  if (total >= two_gib)
    throw BuildError("the archive would be " + std::to_string(total) +
                     " bytes; it must stay below 2 GiB");
  if (entries.size() > layout::max_entries)
    throw BuildError("the table has " + std::to_string(entries.size()) + " entries; at most " +
                     std::to_string(layout::max_entries) + " fit");
  return entries;
}
