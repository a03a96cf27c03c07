#include "builder/source_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <unordered_map>

#include "builder/errors.h"
#include "builder/host_files.h"
#include "installer/package/layout.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t most_bytes = static_cast<int64_t>(layout::max_stored_bytes);
constexpr size_t name_limit = layout::entry_name_capacity;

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

// One entry of a source folder. `content` is what is read for it: the entry itself,
// or with --follow the file or folder a link points to.
struct HostEntry {
  std::string host_name;
  std::string stored;
  bool is_directory = false;
  bool followed = false;  // reached through a symbolic link
  std::string content;
  // Of `content`: what a file entry records.
  int64_t size = 0;
  mode_t mode = 0;
  struct timespec mtime {};
  size_t listed = 0;  // its place among the folder's names in order
  dev_t device = 0;
  ino_t inode = 0;
  nlink_t links = 1;
  bool is_link = false;  // stored as a symbolic link, `target` its text
  std::string target;
};

// The folder's entries sorted by name folded to upper case, which is how the installer
// tells names apart.
struct Listing {
  using Item = std::pair<std::string, HostEntry>;
  std::vector<Item> items;
  std::vector<Item>::const_iterator begin() const { return items.begin(); }
  std::vector<Item>::const_iterator end() const { return items.end(); }
  std::vector<Item>::const_iterator find(const std::string& key) const {
    const auto at =
        std::lower_bound(items.begin(), items.end(), key,
                         [](const Item& i, const std::string& k) { return i.first < k; });
    return at != items.end() && at->first == key ? at : items.end();
  }
};

std::string shown(const fs::path& p) {
  return escaped(p.string());
}

std::string shown(const std::string& p) {
  return escaped(p);
}

// `name` inside `folder`, spelled as the path library joins them.
std::string inside_folder(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p)
    if (p == path.end() || *p != *r) return false;
  return true;
}

// Where a walk of the tree stands: the source folder and the folders being walked
// (real paths), so that a followed link can be kept inside the one and out of a loop.
struct Walk {
  TreeOptions options;
  fs::path root;
  std::vector<fs::path> open_folders;
  std::string relative;  // of the folder being listed: its "/"-separated path below the root
  size_t left_out = 0;
  // With --follow: each folder stored so far (device, inode) and the "/"-separated path
  // below the root where it was stored, so that a folder reached again becomes a link.
  std::map<std::pair<dev_t, ino_t>, std::string> stored_folders;
};

// The text of a symbolic link from the folder at `from` to the one at `to`, both
// "/"-separated paths below the root.
std::string relative_link(const std::string& from, const std::string& to) {
  const auto names = [](const std::string& p) {
    std::vector<std::string> v;
    size_t at = 0;
    while (at < p.size()) {
      size_t slash = p.find('/', at);
      if (slash == std::string::npos) slash = p.size();
      if (slash > at) v.push_back(p.substr(at, slash - at));
      at = slash + 1;
    }
    return v;
  };
  const std::vector<std::string> a = names(from), b = names(to);
  size_t k = 0;
  while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
  std::string text;
  for (size_t i = k; i < a.size(); ++i) text += text.empty() ? ".." : "/..";
  for (size_t i = k; i < b.size(); ++i) text += (text.empty() ? "" : "/") + b[i];
  return text.empty() ? "." : text;
}

// Whether a link's text, read from a folder `depth` levels below the tree's top, climbs
// above that top on the way.
bool climbs_out(const std::string& target, size_t depth) {
  long level = static_cast<long>(depth);
  size_t at = 0;
  while (at <= target.size()) {
    size_t slash = target.find('/', at);
    if (slash == std::string::npos) slash = target.size();
    const std::string name = target.substr(at, slash - at);
    if (name == "..") {
      if (--level < 0) return true;
    } else if (!name.empty() && name != ".") {
      ++level;
    }
    at = slash + 1;
  }
  return false;
}

size_t depth_of(const std::string& relative) {
  return relative.empty()
             ? 0
             : 1 + static_cast<size_t>(std::count(relative.begin(), relative.end(), '/'));
}

// The text of the symbolic link `name` of the open folder `folder_fd`, exactly as it is.
std::string link_text(int folder_fd, const std::string& name, const std::string& path) {
  std::string text(4096, '\0');
  const ssize_t n = ::readlinkat(folder_fd, name.c_str(), text.data(), text.size());
  if (n < 0) {
    const std::error_code ec(errno, std::generic_category());
    throw BuildError("cannot read symbolic link " + shown(path) + ": " + ec.message());
  }
  if (static_cast<size_t>(n) >= text.size())
    throw BuildError("symbolic link " + shown(path) + " holds more than 4095 bytes");
  text.resize(static_cast<size_t>(n));
  return text;
}

// What a stored link may lead to, and what is said of it.
struct LinkFacts {
  bool absolute = false;
  bool climbing = false;  // above the tree's top
  bool dangling = false;  // nothing there, from the link's place in the source
};

LinkFacts link_facts(int folder_fd, const std::string& name, const std::string& target,
                     const Walk& walk) {
  LinkFacts f;
  f.absolute = !target.empty() && target[0] == '/';
  f.climbing = !f.absolute && climbs_out(target, depth_of(walk.relative));
  struct stat st;
  f.dangling = ::fstatat(folder_fd, name.c_str(), &st, 0) != 0;
  return f;
}

// A link kept as a link: one warning line when it is absolute, climbs out or dangles;
// with --refuse-external-links the first two are refused.
void check_link(const std::string& path, const std::string& target, const LinkFacts& f,
                const Walk& walk) {
  if (target.empty()) throw BuildError("symbolic link " + shown(path) + " is empty");
  const std::string external = f.absolute   ? "is absolute"
                               : f.climbing ? "climbs above the tree's top"
                                            : "";
  if (!external.empty() && walk.options.refuse_external_links)
    throw BuildError("symbolic link " + shown(path) + " -> " + escaped(target) + " " + external +
                     " (--refuse-external-links)");
  std::string said = external;
  if (f.dangling) said += std::string(said.empty() ? "" : " and ") + "points to nothing";
  if (!said.empty())
    std::fprintf(stderr, "mkinstaller: warning: symbolic link %s -> %s %s\n", shown(path).c_str(),
                 escaped(target).c_str(), said.c_str());
}

// The folder's entries; refuses bad names, case-only duplicates, links (unless
// followed) and anything that is neither a file nor a folder. Each entry is looked at
// once, relative to the open folder; what a file entry needs of it is kept.
Listing list_folder(const fs::path& folder, Walk& walk, Refusals& refusals) {
  Listing found;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    const std::error_code ec(errno, std::generic_category());
    throw BuildError("cannot read folder " + shown(folder) + ": " + ec.message());
  }
  struct DirCloser {
    DIR* dir;
    ~DirCloser() { ::closedir(dir); }
  } closer{dir};
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* d = ::readdir(dir)) {
    if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0)
      names.emplace_back(d->d_name);
    errno = 0;
  }
  if (errno != 0) {
    const std::error_code ec(errno, std::generic_category());
    throw BuildError("cannot read folder " + shown(folder) + ": " + ec.message());
  }
  std::sort(names.begin(), names.end());
  // The folder's refusals, by the place of the name they concern.
  std::vector<std::pair<size_t, std::string>> refused;
  found.items.reserve(names.size());
  const std::string folder_text = folder.string();
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& host_name = names[i];
    // Left out before anything is asked of it: not even its name is judged.
    if (!walk.options.exclude.empty() &&
        excluded_path(walk.relative.empty() ? host_name : walk.relative + "/" + host_name,
                      walk.options.exclude)) {
      ++walk.left_out;
      continue;
    }
    try {
      const std::string path = inside_folder(folder_text, host_name);
      std::string content = path;
      struct stat st;
      bool known = ::fstatat(::dirfd(dir), host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
      bool link = false;
      std::string target;
      bool keep_link = false;
      if (known && S_ISLNK(st.st_mode)) {
        target = link_text(::dirfd(dir), host_name, path);
        const LinkFacts facts = link_facts(::dirfd(dir), host_name, target, walk);
        if (facts.dangling && walk.options.skip_dangling) {
          std::fprintf(stderr,
                       "mkinstaller: leaving out symbolic link %s -> %s: it points to nothing\n",
                       shown(path).c_str(), escaped(target).c_str());
          ++walk.left_out;
          continue;
        }
        keep_link = true;
        if (walk.options.follow_links && !facts.dangling) {
          std::error_code ec;
          const fs::path real = fs::canonical(path, ec);
          struct stat real_st;
          if (!ec && inside(real, walk.root) && ::stat(real.c_str(), &real_st) == 0 &&
              (S_ISREG(real_st.st_mode) || S_ISDIR(real_st.st_mode))) {
            // Stored as what it points to; a folder stored already (or being stored)
            // becomes a link to that place when the walk reaches it.
            content = real.string();
            st = real_st;
            link = true;
            keep_link = false;
          }
        }
        if (keep_link) {
          check_link(path, target, facts, walk);
          st.st_size = 0;
        }
      }
      if (!known || (!keep_link && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)))
        throw BuildError("entry " + shown(path) + " is neither a file nor a folder");
      std::string stored = stored_entry_name(
          host_name, [&] { return shown(path); }, walk.options.upper_case);
      std::string key = upper_ascii(stored);
      HostEntry entry;
      entry.host_name = host_name;
      entry.stored = std::move(stored);
      entry.is_directory = !keep_link && S_ISDIR(st.st_mode);
      entry.followed = link;
      entry.content = std::move(content);
      entry.size = st.st_size;
      entry.mode = st.st_mode;
      entry.mtime = st.st_mtim;
      entry.listed = i;
      entry.device = st.st_dev;
      entry.inode = st.st_ino;
      entry.links = st.st_nlink;
      entry.is_link = keep_link;
      entry.target = std::move(target);
      found.items.emplace_back(std::move(key), std::move(entry));
    } catch (const BuildError& e) {
      refused.emplace_back(i, e.what());
    }
  }
  // Names of one case are in order already; a stable order keeps names that differ only
  // in case in the order of the names.
  const auto by_key = [](const Listing::Item& a, const Listing::Item& b) {
    return a.first < b.first;
  };
  if (!std::is_sorted(found.items.begin(), found.items.end(), by_key))
    std::stable_sort(found.items.begin(), found.items.end(), by_key);
  // Of names that differ only in case the first is kept, each other one refused.
  size_t kept = 0;
  bool twins = false;
  for (size_t j = 1; j < found.items.size(); ++j) {
    if (found.items[j].first != found.items[kept].first) {
      kept = j;
      continue;
    }
    twins = true;
    std::string a = found.items[kept].second.host_name, b = found.items[j].second.host_name;
    if (b < a) std::swap(a, b);
    refused.emplace_back(found.items[j].second.listed, "names \"" + escaped(a) + "\" and \"" +
                                                           escaped(b) + "\" in folder " +
                                                           shown(folder) + " differ only in case");
  }
  if (twins)
    found.items.erase(std::unique(found.items.begin(), found.items.end(),
                                  [](const Listing::Item& a, const Listing::Item& b) {
                                    return a.first == b.first;
                                  }),
                      found.items.end());
  std::stable_sort(refused.begin(), refused.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& r : refused) refusals.lines.push_back(std::move(r.second));
  return found;
}

SourceEntry source_entry(const std::string& name, EntryKind kind, const std::string& host_path,
                         int64_t size) {
  SourceEntry e;
  e.name = name;
  e.kind = kind;
  e.host_path = host_path;
  e.source_size = size;
  return e;
}

// A symbolic link entry, its text as the link holds it.
SourceEntry link_entry(const std::string& stored, const std::string& target) {
  SourceEntry e = source_entry(stored, EntryKind::SymbolicLink, {}, 0);
  e.target = target;
  return e;
}

// A file entry with the source's size, execute bit and modification time.
SourceEntry file_entry(const std::string& stored, const HostEntry& host) {
  if (host.size > most_bytes)
    throw BuildError("file " + shown(host.content) + " is " + decimal(host.size) +
                     " bytes; an entry holds at most 64 TiB");
  SourceEntry e = source_entry(stored, EntryKind::File, host.content, host.size);
  e.executable = (host.mode & 0111) != 0;
  e.has_mtime = true;
  e.mtime_seconds = host.mtime.tv_sec;
  e.mtime_nanoseconds = static_cast<uint32_t>(host.mtime.tv_nsec);
  e.device = host.device;
  e.inode = host.inode;
  e.links = host.links;
  return e;
}

// The permission bits of a derived entry; the set-user-ID, set-group-ID and sticky bits
// are not kept, with a line saying so.
void keep_mode(SourceEntry& e, mode_t mode, const std::string& shown_path) {
  e.has_mode = true;
  e.mode = static_cast<uint16_t>(mode & 0777);
  std::string dropped;
  const std::pair<mode_t, const char*> bits[] = {
      {S_ISUID, "set-user-ID"}, {S_ISGID, "set-group-ID"}, {S_ISVTX, "sticky"}};
  for (const auto& [bit, name] : bits)
    if ((mode & bit) != 0) dropped += std::string(dropped.empty() ? "" : ", ") + name;
  if (!dropped.empty())
    std::fprintf(stderr, "mkinstaller: warning: %s: the %s bit%s not kept\n", shown_path.c_str(),
                 dropped.c_str(), dropped.find(',') == std::string::npos ? " is" : "s are");
}

// A directory entry for the folder at `path` below the destination.
SourceEntry directory_entry(const std::string& path, const fs::path& shown_path,
                            const std::string& content) {
  if (path.size() > name_limit)
    throw BuildError("folder " + shown(shown_path) + ": its path " + shown_name(path) + " is " +
                     decimal(path.size()) + " characters long; at most " + decimal(name_limit) +
                     " fit");
  return source_entry(path, EntryKind::Directory, content, 0);
}

std::string joined(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : prefix + "\\" + name;
}

// The folder's files and links sorted by name, then each subfolder, sorted, as a
// directory entry followed by its own files and then its subfolders: parents before
// children. Files and folders keep their modes and times. With --follow a folder
// reached a second time (through a link, or back into one being walked) becomes a link
// to the place where it was stored, so that the walk ends and stores nothing twice.
void walk_folder(const fs::path& folder, const fs::path& real, const std::string& prefix,
                 Walk& walk, Refusals& refusals, std::vector<SourceEntry>& result) {
  walk.open_folders.push_back(real);
  const Listing listing = list_folder(folder, walk, refusals);
  const auto shown_here = [&](const HostEntry& e) { return shown(folder / e.host_name); };
  const auto place_of = [&](const HostEntry& e) {
    return walk.relative.empty() ? e.host_name : walk.relative + "/" + e.host_name;
  };
  // (No structured bindings: the lambdas below capture the entry.)
  for (const auto& item : listing) {
    const HostEntry& e = item.second;
    if (e.is_directory) continue;
    refusals.attempt([&] {
      if (e.is_link) {
        SourceEntry l = link_entry(e.stored, e.target);
        l.has_mtime = true;
        l.mtime_seconds = e.mtime.tv_sec;
        l.mtime_nanoseconds = static_cast<uint32_t>(e.mtime.tv_nsec);
        result.push_back(std::move(l));
        return;
      }
      SourceEntry f = file_entry(e.stored, e);
      keep_mode(f, e.mode, shown_here(e));
      result.push_back(std::move(f));
    });
  }
  for (const auto& item : listing) {
    const HostEntry& e = item.second;
    if (!e.is_directory) continue;
    if (walk.options.follow_links) {
      const auto stored =
          walk.stored_folders.emplace(std::make_pair(e.device, e.inode), place_of(e));
      if (!stored.second) {
        const std::string place = stored.first->second;
        refusals.attempt(
            [&] { result.push_back(link_entry(e.stored, relative_link(walk.relative, place))); });
        continue;
      }
    }
    const std::string path = joined(prefix, e.stored);
    bool made = false;
    refusals.attempt([&] {
      SourceEntry d = directory_entry(path, folder / e.host_name, e.content);
      keep_mode(d, e.mode, shown_here(e));
      d.has_mtime = true;
      d.mtime_seconds = e.mtime.tv_sec;
      d.mtime_nanoseconds = static_cast<uint32_t>(e.mtime.tv_nsec);
      result.push_back(std::move(d));
      made = true;
    });
    // A folder reached without a link lies where its parent really is.
    if (made) {
      const std::string parent = walk.relative;
      walk.relative = place_of(e);
      walk_folder(folder / e.host_name, e.followed ? fs::path(e.content) : real / e.host_name, path,
                  walk, refusals, result);
      walk.relative = parent;
    }
  }
  walk.open_folders.pop_back();
}

// A second name of a file already stored becomes a hard link to the first: its bytes
// are in the archive once. An encoded file keeps its names apart (its installed name is
// another than its stored one).
void link_second_names(std::vector<SourceEntry>& entries) {
  std::map<std::pair<dev_t, ino_t>, std::string> first;
  std::string folder;
  for (SourceEntry& e : entries) {
    if (e.kind == EntryKind::Directory) folder = e.name;
    // (Every file counts: with --follow a name with one link can be reached twice.)
    if (e.kind != EntryKind::File || e.encoded) continue;
    const std::string path = joined(folder, e.name);
    const auto [at, fresh] = first.emplace(std::make_pair(e.device, e.inode), path);
    if (fresh) continue;
    e.kind = EntryKind::HardLink;
    e.target = at->second;
    e.source_size = 0;
    e.has_mode = false;
    e.has_mtime = false;
    e.executable = false;
  }
}

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  const size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

std::vector<std::string> split_levels(const std::string& path) {
  std::vector<std::string> levels;
  std::string level;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      levels.push_back(level);
      level.clear();
    } else {
      level += c;
    }
  }
  levels.push_back(level);
  return levels;
}

// A table names files of the folder of the directory line before them (of the top
// folder before any); a directory line is a path below SOURCE_DIR, its parents listed
// on earlier lines.
std::vector<SourceEntry> read_table(const fs::path& source_dir, const fs::path& table_file,
                                    Walk& walk, Refusals& refusals) {
  require_not_folder(table_file.string(), "table");
  std::ifstream in(table_file);
  if (!in) throw BuildError("cannot read table " + shown(table_file));
  std::vector<SourceEntry> result;
  std::map<fs::path, Listing> listings;
  auto listing_of = [&](const fs::path& folder) -> const Listing& {
    auto at = listings.find(folder);
    if (at == listings.end())
      at = listings.emplace(folder, list_folder(folder, walk, refusals)).first;
    return at->second;
  };
  // Folders listed so far, by their folded path, with their host folder and stored path.
  std::map<std::string, std::pair<fs::path, std::string>> folders{{"", {source_dir, ""}}};
  std::set<std::string> files_listed;  // folded folder path + "\" + folded name
  std::string current = "";
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // A byte order mark that some editors put in front of UTF-8 text is no part of a name.
    if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    refusals.attempt([&] {
      const std::string where = shown(table_file) + ":" + decimal(number);
      // "/" separates levels as "\" does, at the end of a folder line too.
      const bool is_folder = line.back() == '\\' || line.back() == '/';
      if (is_folder) line.pop_back();
      if (!is_folder) {
        const std::string stored = stored_entry_name(line, where, walk.options.upper_case);
        const auto& [folder, folder_path] = folders.at(current);
        const Listing& here = listing_of(folder);
        const auto found = here.find(upper_ascii(stored));
        if (found == here.end())
          throw BuildError(where + ": file " + shown_name(stored) + " is missing in " +
                           shown(folder));
        const fs::path p = folder / found->second.host_name;
        if (found->second.is_directory)
          throw BuildError(where + ": " + shown(p) + " is a folder, not a file");
        if (!files_listed.insert(current + "\\" + upper_ascii(found->second.stored)).second)
          throw BuildError(where + ": " + shown_name(found->second.stored) + " is listed twice");
        if (found->second.is_link)
          result.push_back(link_entry(found->second.stored, found->second.target));
        else
          result.push_back(file_entry(found->second.stored, found->second));
        return;
      }
      // A directory line: each level looked up in the one before.
      const std::vector<std::string> levels = split_levels(line);
      fs::path folder = source_dir;
      std::string key, path;
      for (size_t i = 0; i < levels.size(); ++i) {
        const std::string stored = stored_entry_name(levels[i], where, walk.options.upper_case);
        const Listing& here = listing_of(folder);
        const auto found = here.find(upper_ascii(stored));
        if (found == here.end())
          throw BuildError(where + ": folder " + shown_name(stored) + " is missing in " +
                           shown(folder));
        folder = folder / found->second.host_name;
        if (!found->second.is_directory)
          throw BuildError(where + ": " + shown(folder) + " is not a folder");
        key = joined(key, upper_ascii(found->second.stored));
        path = joined(path, found->second.stored);
        if (i + 1 < levels.size() && folders.count(key) == 0)
          throw BuildError(where + ": folder " + shown_name(path) +
                           " must be listed before the folders inside it");
      }
      if (!folders.emplace(key, std::make_pair(folder, path)).second)
        throw BuildError(where + ": " + shown_name(path) + " is listed twice");
      result.push_back(directory_entry(path, folder, folder.string()));
      current = key;
    });
  }
  return result;
}

void mark_encoded(std::vector<SourceEntry>& entries, const std::string& path) {
  std::string relative = path;
  std::replace(relative.begin(), relative.end(), '/', '\\');
  while (!relative.empty() && relative.front() == '\\') relative.erase(relative.begin());
  std::string folder, name = relative;
  if (const size_t cut = relative.rfind('\\'); cut != std::string::npos)
    folder = relative.substr(0, cut), name = relative.substr(cut + 1);
  const std::optional<std::string> want_folder = utf8_to_cp437(folder),
                                   want_name = utf8_to_cp437(name);
  if (!want_folder || !want_name)
    throw BuildError("--encode " + escaped(path) + " names no file of the table");
  std::string in_folder;
  SourceEntry* target = nullptr;
  for (SourceEntry& e : entries) {
    if (e.kind == EntryKind::Directory) {
      in_folder = upper_ascii(e.name);
      continue;
    }
    if (e.kind == EntryKind::File && in_folder == upper_ascii(*want_folder) &&
        upper_ascii(e.name) == upper_ascii(*want_name))
      target = &e;
  }
  if (target == nullptr)
    throw BuildError("--encode " + escaped(path) + " names no file of the table");
  if (target->encoded) return;
  if (target->name.back() != 'C')
    throw BuildError("--encode " + escaped(path) +
                     ": only a name ending in an upper-case \"C\" can be stored encoded (as "
                     "\"_\"); the installer makes its final name end in \"C\"");
  target->name.back() = '_';
  target->encoded = true;
  if (2 * target->source_size > most_bytes)
    throw BuildError("--encode " + escaped(path) + ": the encoded form would be more than 64 TiB");
}

// A file whose name ends in "_" is converted by the installer: its last character
// becomes "C".
bool converted(const SourceEntry& e) {
  return e.kind == EntryKind::File && !e.name.empty() && e.name.back() == '_';
}

// The name an entry has once installed, in the folder that holds it.
std::string final_name(const SourceEntry& e) {
  if (e.kind == EntryKind::Directory) {
    const size_t cut = e.name.rfind('\\');
    return cut == std::string::npos ? e.name : e.name.substr(cut + 1);
  }
  return converted(e) ? e.name.substr(0, e.name.size() - 1) + "C" : e.name;
}

// A plain file of a name ending in "_" would come out of the installer as another.
void refuse_raw_word_stream_names(const std::vector<SourceEntry>& entries, Refusals& refusals) {
  for (const SourceEntry& e : entries)
    if (converted(e) && !e.encoded)
      refusals.lines.push_back("file " + shown(e.host_path) +
                               ": a name ending in \"_\" marks word-stream data; the installer "
                               "would convert this file into another");
}

// Two entries of one folder must not end up under one name (the installer's names are
// told apart without regard to case), and a folder with an encoded file must not
// also get a file the conversion writes through.
void refuse_clashes(const std::vector<SourceEntry>& entries, Refusals& refusals) {
  std::unordered_map<std::string, std::string>
      taken;  // folded folder "\" folded final name -> entry
  taken.reserve(entries.size());
  std::map<std::string, std::string> with_encoded, with_temporary;  // folded -> spelled folder
  std::string folder;                                               // as spelled
  for (const SourceEntry& e : entries) {
    std::string in = folder;
    if (e.kind == EntryKind::Directory) {
      folder = e.name;
      const size_t cut = e.name.rfind('\\');
      in = cut == std::string::npos ? "" : e.name.substr(0, cut);
    }
    const std::string shown_entry = joined(e.kind == EntryKind::Directory ? "" : in, e.name);
    const std::string final_key = upper_ascii(final_name(e));
    const auto [at, fresh] = taken.emplace(upper_ascii(in) + "\\" + final_key, shown_entry);
    if (!fresh)
      refusals.lines.push_back("entries " + shown_name(at->second) + " and " +
                               shown_name(shown_entry) + " would both be installed as " +
                               shown_name(joined(in, final_name(e))));
    if (converted(e)) with_encoded.emplace(upper_ascii(in), in);
    if (e.kind == EntryKind::File && final_key == "TEMPUNP.TMP")
      with_temporary.emplace(upper_ascii(in), joined(in, e.name));
  }
  for (const auto& [key, file] : with_temporary)
    if (with_encoded.count(key) != 0)
      refusals.lines.push_back("file " + shown_name(file) +
                               " would be overwritten by the conversion of an encoded file "
                               "beside it");
}

}  // namespace

bool excluded_path(const std::string& relative, const std::vector<std::string>& patterns) {
  for (const std::string& pattern : patterns) {
    for (size_t at = 0;;) {
      if (::fnmatch(pattern.c_str(), relative.c_str() + at, 0) == 0) return true;
      const size_t slash = relative.find('/', at);
      if (slash == std::string::npos) break;
      at = slash + 1;
    }
  }
  return false;
}

std::string stored_entry_name(const std::string& host_name,
                              const std::function<std::string()>& where, bool upper_case) {
  // The place is spelled out only for a refusal.
  const auto label = [&] { return "name \"" + host_name + "\" (" + where() + ")"; };
  if (host_name.empty()) throw BuildError("empty name (" + where() + ")");
  if (host_name == "." || host_name == "..")
    throw BuildError(label() + " is not allowed as an entry");
  for (unsigned char c : host_name)
    if (c < 32 || c == 127) throw BuildError("name (" + where() + ") holds a control character");
  const std::optional<std::string> cp437 = utf8_to_cp437(host_name);
  if (!cp437) throw BuildError(label() + " has a character that code page 437 cannot show");
  for (char c : *cp437)
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos)
      throw BuildError(label() + " holds the character '" + std::string(1, c) +
                       "', which a DOS name cannot hold");
  if (cp437->size() > name_limit)
    throw BuildError(label() + " is " + decimal(cp437->size()) + " characters long; at most " +
                     decimal(name_limit) + " fit");
  return upper_case ? upper_ascii(*cp437) : *cp437;
}

std::string stored_entry_name(const std::string& host_name, const std::string& where,
                              bool upper_case) {
  return stored_entry_name(
      host_name, [&] { return where; }, upper_case);
}

std::vector<SourceEntry> collect_entries(const fs::path& source_dir,
                                         const std::optional<fs::path>& table_file,
                                         const std::vector<std::string>& encode,
                                         const TreeOptions& options, TreeSummary* summary) {
  std::error_code ec;
  const fs::file_status status = fs::status(source_dir, ec);
  if (status.type() == fs::file_type::not_found)
    throw BuildError("source folder " + shown(source_dir) + " does not exist");
  if (ec) throw BuildError("cannot read source folder " + shown(source_dir) + ": " + ec.message());
  if (!fs::is_directory(status))
    throw BuildError("source folder " + shown(source_dir) + " is not a folder");
  Walk walk;
  walk.options = options;
  walk.root = fs::canonical(source_dir);
  // A pattern is a path below SOURCE_DIR: "./" before it and "/" after it say nothing more.
  for (std::string& pattern : walk.options.exclude) {
    while (pattern.starts_with("./")) pattern.erase(0, 2);
    while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
  }
  Refusals refusals;
  std::vector<SourceEntry> entries;
  if (table_file) {
    entries = read_table(source_dir, *table_file, walk, refusals);
  } else {
    struct stat top;
    if (options.follow_links && ::stat(walk.root.c_str(), &top) == 0)
      walk.stored_folders.emplace(std::make_pair(top.st_dev, top.st_ino), "");
    walk_folder(source_dir, walk.root, "", walk, refusals, entries);
  }
  for (const std::string& path : encode) refusals.attempt([&] { mark_encoded(entries, path); });
  if (!table_file) link_second_names(entries);
  refuse_raw_word_stream_names(entries, refusals);
  refuse_clashes(entries, refusals);
  if (summary != nullptr) summary->left_out = walk.left_out;
  if (!refusals.lines.empty()) {
    std::string all;
    for (const std::string& line : refusals.lines) all += (all.empty() ? "" : "\n") + line;
    // The last line counts what the build did: nothing is written when anything is refused.
    all += "\n" + decimal(refusals.lines.size()) +
           (refusals.lines.size() == 1 ? " refusal" : " refusals") + ", " +
           decimal(entries.size()) + " entries accepted, " + decimal(walk.left_out) +
           " left out; no installer was written";
    throw BuildError(all);
  }
  int64_t total = 0;
  for (const SourceEntry& e : entries) total += e.stored_size();
  if (total > most_bytes)
    throw BuildError("the archive would be " + decimal(total) + " bytes; it holds at most 64 TiB");
  if (entries.size() > layout::max_entries)
    throw BuildError("the table has " + decimal(entries.size()) + " entries; at most " +
                     decimal(layout::max_entries) + " fit");
  return entries;
}

std::string table_text(const std::vector<SourceEntry>& entries, const std::string& source_dir) {
  std::string text = "# The table of " + escaped(source_dir) +
                     ": its files, then each folder (a line ending in \"\\\") with its files.\n";
  for (const SourceEntry& e : entries)
    text += cp437_to_utf8(e.name) + (e.kind == EntryKind::Directory ? "\\\n" : "\n");
  return text;
}
