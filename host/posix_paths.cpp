#include "host/posix_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>

#include "common/cp437.h"
#include "common/dos_errors.h"
#include "common/end.h"
#include "common/system_calls.h"
#include "common/working_directory.h"

namespace {

constexpr int name_capacity = NAME_MAX;  // bytes of one host name
constexpr int foreign = -1;              // a host character code page 437 lacks

bool is_separator(unsigned char c) {
  return c == '\\' || c == '/';
}

int c_length(const char* s) {
  int n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

// The code page 437 codes of a host name, `foreign` for what has none. Returns the
// count, or -1 when the name has more than `capacity` characters.
int host_codes(const char* name, int* codes, int capacity) {
  const auto* s = reinterpret_cast<const unsigned char*>(name);
  int left = c_length(name);
  int count = 0;
  while (left > 0) {
    if (count == capacity) return -1;
    uint32_t code_point = 0;
    int used = utf8_decode(s, left, code_point);
    int code = foreign;
    if (used > 0) {
      code = cp437_from_unicode(code_point);
      if (code < 0) code = foreign;
    } else {
      used = 1;
    }
    codes[count++] = code;
    s += used;
    left -= used;
  }
  return count;
}

// A DOS name as UTF-8 into `out` (NUL-terminated). Returns its length, or -1 when it
// holds a code below 32 or does not fit a host name.
int utf8_name(const unsigned char* name, int n, char* out, int capacity) {
  int length = 0;
  for (int i = 0; i < n; ++i) {
    const unsigned char c = name[i];
    if (c < 32) return -1;
    char bytes[4];
    int k = 1;
    if (c < 127) {
      bytes[0] = static_cast<char>(c);
    } else {
      k = utf8_encode(cp437_glyphs[c], bytes);
    }
    if (length + k > capacity) return -1;
    for (int j = 0; j < k; ++j) out[length++] = bytes[j];
  }
  out[length] = '\0';
  return length;
}

void set_length(HostPath& path, int length) {
  path.length = length;
  path.bytes[length] = '\0';
}

// Drops the last name of an absolute host path; the root stays.
void drop_last_name(HostPath& path) {
  int k = path.length - 1;
  while (k > 0 && path.bytes[k] != '/') --k;
  set_length(path, k == 0 ? 1 : k);
}

// Checks the drive of a DOS path and finds where the rest starts.
int parse_drive(const Text& path, int& rest) {
  rest = 0;
  if (path.length >= 2 && path.chars[1] == ':') {
    const int letter = upper(path.chars[0]);
    if (letter >= 'A' && letter <= 'Z') {
      rest = 2;
      if (letter != 'C') return DosInvalidDrive;
    }
  }
  return 0;
}

// True when a name of path[from, to) is "..".
bool climbs(const Text& path, int from, int to) {
  for (int i = from; i + 1 < to; ++i)
    if (path.chars[i] == '.' && path.chars[i + 1] == '.' &&
        (i == from || is_separator(path.chars[i - 1])) &&
        (i + 2 == to || is_separator(path.chars[i + 2])))
      return true;
  return false;
}

// Where the host path starts: the root for an absolute path; for a relative one the
// host's working directory, as a path relative to it when no ".." could climb out
// of it (which spares asking the host for it), else spelled out in full.
int start_path(const Text& path, int rest, int to, HostPath& out) {
  out.last_known = false;
  if (rest < path.length && is_separator(path.chars[rest])) {
    set_length(out, 1);
    out.bytes[0] = '/';
    return 0;
  }
  if (!climbs(path, rest, to)) {
    set_length(out, 0);
    return 0;
  }
  if (working_directory(out.bytes, sizeof out.bytes) == nullptr)
    return errno == EACCES ? DosAccessDenied : DosPathNotFound;
  out.length = c_length(out.bytes);
  return 0;
}

// An empty relative path is the working directory itself.
void name_working_directory(HostPath& path) {
  if (path.length == 0) {
    set_length(path, 1);
    path.bytes[0] = '.';
  }
}

// Paths that the program's own texts came from (dos_path_from_host): a text given back
// leads to exactly the host path it was made from, even where "?" stands for characters
// code page 437 lacks, which the name lookup could not tell apart.
// A text of at most 255 characters names a host path of at most four bytes a character,
// so that a place holds every path a text can come from, and the eight places together
// take three pages rather than eight.
constexpr int produced_host_capacity = 4 * 255 + 4;
struct ProducedPath {
  Text dos;
  int host_length;
  char host[produced_host_capacity];
};

// A text that continues a remembered one with names free of "?" is not kept: it leads
// back exactly from that one (the directories the log names below the destination), so
// that the few places hold the texts that need them.
constexpr int produced_capacity = 8;
ProducedPath produced[produced_capacity]{};
int produced_count = 0;
int produced_next = 0;

bool has_unknown_character(const Text& t) {
  for (int i = 0; i < t.length; ++i)
    if (t.chars[i] == '?') return true;
  return false;
}

// The produced path whose text `path` begins with (a whole name at least), or null. A
// text with "?" also matches in another case of a-z, as expand_path upper-cases it.
const ProducedPath* produced_prefix(const Text& path, int& used) {
  const ProducedPath* best = nullptr;
  for (int i = 0; i < produced_count; ++i) {
    const ProducedPath& p = produced[i];
    const int n = p.dos.length;
    if (n > path.length || (best != nullptr && n <= best->dos.length)) continue;
    if (n < path.length && !is_separator(path.chars[n])) continue;
    const bool fold = has_unknown_character(p.dos);
    bool same = true;
    for (int k = 0; k < n && same; ++k)
      same = fold ? upper(path.chars[k]) == upper(p.dos.chars[k]) : path.chars[k] == p.dos.chars[k];
    if (same) best = &p;
  }
  if (best != nullptr) used = best->dos.length;
  return best;
}

void remember_produced(const Text& dos, const char* host) {
  const int n = c_length(host);
  if (n >= produced_host_capacity) return;
  int slot = -1;
  for (int i = 0; i < produced_count; ++i)
    if (produced[i].dos == dos) slot = i;
  if (slot < 0) {
    int used = 0;
    if (produced_prefix(dos, used) != nullptr) {
      bool plain = true;
      for (int i = used; i < dos.length; ++i) plain = plain && dos.chars[i] != '?';
      if (plain) return;
    }
    slot = produced_count < produced_capacity ? produced_count++ : produced_next;
    produced_next = (slot + 1) % produced_capacity;
  }
  produced[slot].dos = dos;
  for (int i = 0; i <= n; ++i) produced[slot].host[i] = host[i];
  produced[slot].host_length = n;
}

// What the last directory read in full held, as hashes of its names folded to upper
// case, so that creating many new names in one directory does not read it once for
// each. It holds while the directory's modification time is the one remembered; the
// program's own creations there are added as they happen (note_host_entry_created).
// The hashes are kept in order and in an open-addressed table whose used part
// doubles as the names grow, so that a lookup costs the same in a directory of ten
// names and of a million, and the memory touched follows the largest directory read.
// With each hash goes where the directory listed its first entry, so that a name
// there in another case is read from that place on, not with the whole directory.
struct DirectoryMemory {
  bool valid;
  dev_t device;
  ino_t inode;
  struct timespec modified;
  uint32_t path_hash;  // of the path text the directory was read by
  // Known to hold without asking: since the directory was last looked at, only the
  // program's own creations have changed it, and no time has passed in which another
  // program could (directories_may_have_changed). Its time is then not known.
  bool trusted;
  uint32_t count;
  uint32_t mask;  // the used part of `slots`, less one
  uint32_t hashes[directory_memory_names];
  int64_t positions[directory_memory_names];   // -1: not known (the program's own)
  uint32_t slots[2 * directory_memory_names];  // index + 1 of a hash; 0 is an empty slot
};

DirectoryMemory memory;

// The directory the memory was read from, held open while the memory stands for it:
// a directory removed meanwhile keeps its inode, so that a new one made in the same
// instant cannot pass for it (same device, inode and time) and be answered for by
// names it never held.
int remembered_directory_fd = -1;

void hold_remembered_directory(int fd) {
  if (remembered_directory_fd >= 0 && remembered_directory_fd != fd)
    ::close(remembered_directory_fd);
  remembered_directory_fd = fd;
}

constexpr uint32_t first_slots = 4096;

uint32_t folded_hash(const int* codes, int n) {
  uint32_t h = 2166136261u;
  for (int i = 0; i < n; ++i) {
    h ^= static_cast<uint32_t>(upper(codes[i]) & 0xFFFF);
    h *= 16777619u;
  }
  return h == 0 ? 1 : h;
}

uint32_t text_hash(const char* text, int n) {
  uint32_t h = 2166136261u;
  for (int i = 0; i < n; ++i) {
    h ^= static_cast<unsigned char>(text[i]);
    h *= 16777619u;
  }
  return h;
}

// The time of a directory changed by the program's own creation and not asked since:
// no status of a directory has it.
constexpr struct timespec unknown_time { 0, -1 };

bool remembered(const struct stat& directory) {
  return memory.valid && memory.device == directory.st_dev && memory.inode == directory.st_ino &&
         memory.modified.tv_sec == directory.st_mtim.tv_sec &&
         memory.modified.tv_nsec == directory.st_mtim.tv_nsec;
}

// The index of hash `h` in the memory, or -1.
int hash_index(uint32_t h) {
  for (uint32_t at = h & memory.mask; memory.slots[at] != 0; at = (at + 1) & memory.mask)
    if (memory.hashes[memory.slots[at] - 1] == h) return static_cast<int>(memory.slots[at] - 1);
  return -1;
}

bool hash_known(uint32_t h) {
  return hash_index(h) >= 0;
}

void place_hash(uint32_t i) {
  uint32_t at = memory.hashes[i] & memory.mask;
  while (memory.slots[at] != 0) at = (at + 1) & memory.mask;
  memory.slots[at] = i + 1;
}

void clear_slots(uint32_t size) {
  memory.mask = size - 1;
  for (uint32_t i = 0; i < size; ++i) memory.slots[i] = 0;
}

// A name's hash, with where the directory listed it (-1 for one of the program's own,
// which also makes the place of an earlier entry of that hash unknown: the new entry
// may come before it).
void remember_hash(uint32_t h, int64_t position) {
  if (!memory.valid) return;
  if (const int i = hash_index(h); i >= 0) {
    if (position < 0) memory.positions[i] = -1;
    return;
  }
  if (memory.count == directory_memory_names) {
    // Larger than any folder a package holds: such a directory is read each time.
    memory.valid = false;
    return;
  }
  memory.hashes[memory.count] = h;
  memory.positions[memory.count++] = position;
  if (memory.count * 4 > (memory.mask + 1) * 3) {
    // Three quarters full: twice the slots, every hash placed again.
    clear_slots(2 * (memory.mask + 1));
    for (uint32_t i = 0; i < memory.count; ++i) place_hash(i);
  } else {
    place_hash(memory.count - 1);
  }
}

void start_memory(const struct stat& directory) {
  // What is remembered holds until the program waits for the user.
  set_wait_hook(directories_may_have_changed);
  memory.valid = true;
  memory.device = directory.st_dev;
  memory.inode = directory.st_ino;
  memory.modified = directory.st_mtim;
  memory.trusted = false;
  memory.count = 0;
  clear_slots(first_slots);
}

// Directories the program has made itself (note_host_directory_made). Only the
// program puts names into one, and each name it puts there, a-z folded to upper case,
// sorts at or below `greatest` (UTF-8 bytes): a name without "?" that sorts above it is
// in the directory in no case, which one status of the directory tells. The table
// lists each folder's names in that order, so that a folder the walk makes is never
// read and none of its names are kept. A record holds while the directory's
// modification time is that of the program's last creation there, and the directory
// is held open meanwhile, so that no new one can take its inode; any other name takes
// the ordinary lookup.
struct MadeDirectory {
  uint32_t used;  // when a lookup last found it; 0 for a free place
  int fd;         // O_PATH
  bool reached;   // `path_hash` is of the text a lookup found it by
  bool trusted;   // as DirectoryMemory::trusted
  uint32_t path_hash;
  dev_t device;
  ino_t inode;
  struct timespec modified;
  int greatest_length;
  char greatest[name_capacity];
};

constexpr int made_capacity = 8;
MadeDirectory made[made_capacity]{};
uint32_t made_clock = 0;  // 0 while the program has made no directory

MadeDirectory* made_reached_by(uint32_t path_hash) {
  for (MadeDirectory& m : made)
    if (m.used != 0 && m.reached && m.path_hash == path_hash) return &m;
  return nullptr;
}

MadeDirectory* made_directory(const struct stat& directory, bool same_time) {
  for (MadeDirectory& m : made)
    if (m.used != 0 && m.device == directory.st_dev && m.inode == directory.st_ino &&
        (!same_time || (m.modified.tv_sec == directory.st_mtim.tv_sec &&
                        m.modified.tv_nsec == directory.st_mtim.tv_nsec)))
      return &m;
  return nullptr;
}

// True when the name a[0, n), folded, sorts above `m.greatest`.
bool above_greatest(const MadeDirectory& m, const char* a, int n) {
  for (int i = 0; i < n && i < m.greatest_length; ++i) {
    const int c = upper(static_cast<unsigned char>(a[i]));
    const int g = static_cast<unsigned char>(m.greatest[i]);
    if (c != g) return c > g;
  }
  return n > m.greatest_length;
}

// True when `directory`, found by the text of `path_hash`, is one the program made and
// `name` sorts above every name in it.
bool above_made_names(const struct stat& directory, uint32_t path_hash, const char* name, int n) {
  MadeDirectory* m = made_directory(directory, true);
  if (m == nullptr) return false;
  // The text leads here now, not to another record's directory.
  for (MadeDirectory& other : made)
    if (&other != m && other.path_hash == path_hash) other.reached = other.trusted = false;
  m->used = ++made_clock;
  m->reached = true;
  m->trusted = true;
  m->path_hash = path_hash;
  return above_greatest(*m, name, n);
}

struct NameSearch {
  const unsigned char* dos;
  int n;
  bool unique;  // a name with "?": a second match makes it ambiguous
  char found[name_capacity + 1];
  bool matched;
  bool ambiguous;
  uint32_t expected;  // reading from a remembered place: the hash of the entry there
};

// Where reading the directory must start to meet the entry being visited
// (list_directory).
int64_t listed_position = 0;

bool take_match(NameSearch& search, const char* name) {
  if (search.matched) {
    search.ambiguous = true;
    return true;
  }
  int k = 0;
  while (name[k] != '\0' && k < name_capacity) {
    search.found[k] = name[k];
    ++k;
  }
  search.found[k] = '\0';
  search.matched = true;
  return !search.unique;
}

uint32_t host_name_hash(const char* name, int& count) {
  int codes[name_capacity];
  count = host_codes(name, codes, name_capacity);
  return count < 0 ? 0 : folded_hash(codes, count);
}

bool visit_name(void* context, const char* name, unsigned char) {
  auto& search = *static_cast<NameSearch*>(context);
  if (memory.valid) {
    int count = 0;
    const uint32_t h = host_name_hash(name, count);
    if (count < 0) {
      memory.valid = false;
    } else {
      remember_hash(h, listed_position);
    }
  }
  if (!host_name_matches(search.dos, search.n, name)) return false;
  // The first match stands; while the memory is being filled the reading goes on to
  // the end, so that it is complete. A stop leaves it incomplete.
  if (search.matched && !search.unique) return false;
  const bool stop = take_match(search, name) && (search.unique || !memory.valid);
  if (stop) memory.valid = false;
  return stop;
}

// Reading from a remembered place: the entry there must be the one remembered (by its
// hash), else the place no longer holds and the reading stops without a match.
bool visit_from_position(void* context, const char* name, unsigned char) {
  auto& search = *static_cast<NameSearch*>(context);
  if (search.expected != 0) {
    int count = 0;
    const bool same = host_name_hash(name, count) == search.expected && count >= 0;
    search.expected = 0;
    if (!same) return true;
  }
  return host_name_matches(search.dos, search.n, name) && take_match(search, name);
}

// Appends one DOS name to `out`: "." and ".." as DOS reads them, else the host entry
// spelled exactly so, else the first one equal but for case, else the name as given.
// Notes in `out` what the host knows of the entry when it can tell without asking
// again.
int append_name(HostPath& out, const unsigned char* name, int n) {
  out.last_known = false;
  if (n == 1 && name[0] == '.') return 0;
  if (n == 2 && name[0] == '.' && name[1] == '.') {
    drop_last_name(out);
    return 0;
  }
  char spelled[name_capacity + 1];
  const int spelled_length = utf8_name(name, n, spelled, name_capacity);
  if (spelled_length < 0) return DosPathNotFound;
  const int directory_length = out.length;
  // The name goes after a separator, unless the directory is the root or the working
  // directory itself (an empty relative path).
  const int start = directory_length <= 1 && (directory_length == 0 || out.bytes[0] == '/')
                        ? directory_length
                        : directory_length + 1;
  if (start + spelled_length >= host_path_capacity) return DosPathNotFound;
  if (start > directory_length) out.bytes[directory_length] = '/';
  for (int i = 0; i < spelled_length; ++i) out.bytes[start + i] = spelled[i];
  set_length(out, start + spelled_length);

  char directory[host_path_capacity];
  int k = 0;
  if (directory_length == 0) {
    directory[k++] = '.';
  } else {
    for (; k < directory_length; ++k) directory[k] = out.bytes[k];
  }
  directory[k] = '\0';
  const uint32_t directory_hash = text_hash(directory, k);
  // A name with "?" can match characters the memory does not keep apart: read it.
  bool plain = true;
  int codes[name_capacity];
  for (int i = 0; i < n && i < name_capacity; ++i) {
    plain = plain && name[i] != '?';
    codes[i] = name[i];
  }
  // In a directory the program made, a name above all of its names is absent; in the
  // directory whose names are remembered, a name the memory lacks is absent in every
  // case: one status of the directory answers for it.
  // While only the program has changed the directory since it last looked, not even
  // that status is needed.
  struct stat st;
  bool directory_known = false;
  if (MadeDirectory* m = plain ? made_reached_by(directory_hash) : nullptr) {
    if (m->trusted && above_greatest(*m, spelled, spelled_length)) {
      m->used = ++made_clock;
      out.last_known = true;
      out.last_exists = false;
      return 0;
    }
    directory_known = !m->trusted && ::stat(directory, &st) == 0;
    if (directory_known && above_made_names(st, directory_hash, spelled, spelled_length)) {
      out.last_known = true;
      out.last_exists = false;
      return 0;
    }
  }
  if (plain && memory.valid && memory.path_hash == directory_hash) {
    if (!memory.trusted && !directory_known) directory_known = ::stat(directory, &st) == 0;
    if (memory.trusted || (directory_known && remembered(st))) {
      memory.trusted = true;
      if (!hash_known(folded_hash(codes, n))) {
        out.last_known = true;
        out.last_exists = false;
        return 0;
      }
    }
  }

  if (::fstatat(AT_FDCWD, out.bytes, &out.last, AT_SYMLINK_NOFOLLOW) == 0) {
    out.last_known = true;
    out.last_exists = true;
    return 0;
  }
  if (errno != ENOENT) return 0;

  // Look for the name case-insensitively in the directory: the remembered names tell
  // when it holds none, else its entries are read.
  if (!directory_known && ::stat(directory, &st) != 0) return 0;
  const uint32_t h = folded_hash(codes, n);
  const bool current =
      plain &&
      ((memory.valid && memory.trusted && memory.path_hash == directory_hash) || remembered(st));
  const int remembered_at = current ? hash_index(h) : -1;
  if (plain && (above_made_names(st, directory_hash, spelled, spelled_length) ||
                (current && remembered_at < 0))) {
    out.last_known = true;
    out.last_exists = false;
    return 0;
  }
  const int fd = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // An unreadable directory keeps the name as spelled; one that cannot be opened for want
  // of descriptors is no reason to guess a spelling.
  if (fd < 0) return errno == EMFILE || errno == ENFILE ? DosTooManyOpenFiles : 0;
  NameSearch search{name, n, !plain, {}, false, false, h};
  // A remembered name in another case: read from where its first entry was listed.
  if (remembered_at >= 0 && memory.positions[remembered_at] >= 0 &&
      ::lseek(fd, memory.positions[remembered_at], SEEK_SET) >= 0)
    list_directory(fd, visit_from_position, &search);
  if (search.matched) {
    ::close(fd);
  } else {
    if (::lseek(fd, 0, SEEK_SET) != 0) {
      ::close(fd);
      return 0;
    }
    struct stat opened;
    if (::fstat(fd, &opened) == 0) {
      start_memory(opened);
      memory.path_hash = directory_hash;
    }
    if (list_directory(fd, visit_name, &search) != 0) memory.valid = false;
    memory.trusted = memory.valid;
    if (memory.valid)
      hold_remembered_directory(fd);
    else
      ::close(fd);
  }
  // Two names that look alike on the DOS side: guessing could reach the wrong one.
  if (search.ambiguous) return DosPathNotFound;
  if (search.matched) {
    const int found_length = c_length(search.found);
    if (start + found_length >= host_path_capacity) return DosPathNotFound;
    for (int i = 0; i < found_length; ++i) out.bytes[start + i] = search.found[i];
    set_length(out, start + found_length);
  } else {
    out.last_known = true;
    out.last_exists = false;
  }
  return 0;
}

// Appends the names of path[from, to) to `out`.
int append_names(HostPath& out, const Text& path, int from, int to) {
  int i = from;
  while (i < to) {
    while (i < to && is_separator(path.chars[i])) ++i;
    int j = i;
    while (j < to && !is_separator(path.chars[j])) ++j;
    if (j > i) {
      const int error = append_name(out, path.chars + i, j - i);
      if (error != 0) return error;
    }
    i = j;
  }
  return 0;
}

bool match_codes(const int* pattern, int pn, const int* text, int tn) {
  int p = 0, t = 0, star = -1, mark = 0;
  while (t < tn) {
    if (p < pn && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pn &&
               (pattern[p] == '?' || (text[t] != foreign && upper(text[t]) == pattern[p]))) {
      ++p;
      ++t;
    } else if (star >= 0) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pn && pattern[p] == '*') ++p;
  return p == pn;
}

}  // namespace

namespace {

// Where the names of `path` up to `to` lead: from a produced path its text begins with,
// else from the root or the working directory.
int resolve(const Text& path, int to, HostPath& out) {
  int rest = 0;
  int error = parse_drive(path, rest);
  if (error != 0) return error;
  out.last_known = false;
  int used = 0;
  const ProducedPath* p = produced_prefix(path, used);
  if (p != nullptr) {
    for (int i = 0; i < p->host_length; ++i) out.bytes[i] = p->host[i];
    set_length(out, p->host_length);
    if (used > to) {
      // The text names a produced path itself (its last name included): the directory
      // asked for is that path's.
      drop_last_name(out);
      return 0;
    }
    rest = used;
  } else {
    error = start_path(path, rest, to, out);
  }
  if (error == 0) error = append_names(out, path, rest, to);
  if (error == 0 && out.length == 0) {
    name_working_directory(out);
    out.last_known = false;
  }
  return error;
}

}  // namespace

int host_path_from_dos(const Text& dos_path, HostPath& out) {
  return resolve(dos_path, dos_path.length, out);
}

int host_directory_from_dos(const Text& dos_path, HostPath& directory, Text& last_name) {
  last_name = Text();
  int rest = 0;
  const int error = parse_drive(dos_path, rest);
  if (error != 0) return error;
  int last = dos_path.length;
  while (last > rest && !is_separator(dos_path.chars[last - 1])) --last;
  last_name.assign_bytes(dos_path.chars + last, static_cast<size_t>(dos_path.length - last));
  return resolve(dos_path, last, directory);
}

bool dos_path_from_host(const char* host_path, bool upper_case, Text& out) {
  out = Text("C:");
  const auto* s = reinterpret_cast<const unsigned char*>(host_path);
  int left = c_length(host_path);
  bool fits = true;
  auto put = [&](int c) {
    if (out.length == Text::capacity) fits = false;
    append_char(out, static_cast<unsigned char>(upper_case ? upper(c) : c));
  };
  if (left == 0 || s[0] != '/') put('\\');
  bool after_separator = false;
  while (left > 0) {
    if (s[0] == '/') {
      if (!after_separator) put('\\');
      after_separator = true;
      ++s;
      --left;
      continue;
    }
    after_separator = false;
    uint32_t code_point = 0;
    int used = utf8_decode(s, left, code_point);
    int code = '?';
    if (used > 0) {
      const int c = cp437_from_unicode(code_point);
      if (c >= 0) code = c;
    } else {
      used = 1;
    }
    put(code);
    s += used;
    left -= used;
  }
  // No trailing backslash but at the root.
  if (out.length > 3 && out.last() == '\\') drop_last(out);
  if (fits) remember_produced(out, host_path);
  return fits;
}

int host_current_directory(Text& out) {
  char cwd[host_path_capacity];
  if (working_directory(cwd, sizeof cwd) == nullptr) {
    out = Text("C:\\");
    return errno == EACCES ? DosAccessDenied : DosPathNotFound;
  }
  // The host's own spelling, so that changing back to this text reaches this very
  // directory even beside one whose name differs only in case.
  return dos_path_from_host(cwd, false, out) ? DosOk : DosPathNotFound;
}

int dos_error_from_errno(int error, const char* path) {
  switch (error) {
    case ENOENT: {
      char parent[host_path_capacity];
      int k = c_length(path);
      if (k >= host_path_capacity) return DosPathNotFound;
      while (k > 0 && path[k - 1] == '/') --k;
      while (k > 0 && path[k - 1] != '/') --k;
      if (k == 0) {
        parent[0] = '.';
        parent[1] = '\0';
      } else {
        const int end = k == 1 ? 1 : k - 1;
        for (int i = 0; i < end; ++i) parent[i] = path[i];
        parent[end] = '\0';
      }
      // A directory removed meanwhile (no link left to it) is a path not found too.
      struct stat st;
      return ::stat(parent, &st) == 0 && S_ISDIR(st.st_mode) && st.st_nlink > 0 ? DosFileNotFound
                                                                                : DosPathNotFound;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return DosPathNotFound;
    case EMFILE:
    case ENFILE:
      return DosTooManyOpenFiles;
    case EBADF:
      return DosInvalidHandle;
    case EXDEV:
      return DosNotSameDevice;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return DosWriteFailed;
    default:  // EACCES, EPERM, EISDIR, EROFS, EBUSY, ETXTBSY, EEXIST, ENOTEMPTY, ...
      return DosAccessDenied;
  }
}

bool host_name_matches(const unsigned char* dos, int n, const char* host) {
  int codes[name_capacity];
  const int count = host_codes(host, codes, name_capacity);
  if (count != n) return false;
  for (int i = 0; i < n; ++i) {
    const int d = upper(dos[i]);
    if (codes[i] == foreign ? d != '?' : upper(codes[i]) != d) return false;
  }
  return true;
}

bool host_name_matches_pattern(const unsigned char* pattern, int n, const char* host) {
  int text[name_capacity];
  const int tn = host_codes(host, text, name_capacity);
  if (tn < 0) return false;
  int codes[Text::capacity];
  for (int i = 0; i < n && i < Text::capacity; ++i) codes[i] = upper(pattern[i]);
  if (n > Text::capacity) n = Text::capacity;
  if (match_codes(codes, n, text, tn)) return true;
  return n >= 2 && codes[n - 2] == '.' && codes[n - 1] == '*' &&
         match_codes(codes, n - 2, text, tn);
}

void directories_may_have_changed() {
  memory.trusted = false;
  for (MadeDirectory& m : made) m.trusted = false;
}

void note_host_entry_created(const char* host_path) {
  if (!memory.valid && made_clock == 0) return;
  const int n = c_length(host_path);
  int slash = n - 1;
  while (slash >= 0 && host_path[slash] != '/') --slash;
  char parent[host_path_capacity];
  int parent_length = slash < 0 ? 0 : slash == 0 ? 1 : slash;
  if (parent_length >= host_path_capacity) return;
  for (int i = 0; i < parent_length; ++i) parent[i] = host_path[i];
  if (parent_length == 0) parent[parent_length++] = '.';
  parent[parent_length] = '\0';
  const char* name = host_path + (slash + 1);
  const int length = n - slash - 1;
  // The creation was exclusive: the name was free, and now it is there. A directory
  // that only the program has changed since it looked stays known without asking; its
  // time is then unknown until it is asked again.
  const uint32_t path_hash = text_hash(parent, parent_length);
  MadeDirectory* m = made_reached_by(path_hash);
  if (m != nullptr && !m->trusted) m = nullptr;
  const bool in_memory = memory.valid && memory.trusted && memory.path_hash == path_hash;
  struct stat directory;
  const bool asked = m == nullptr && !in_memory;
  if (asked) {
    if (::stat(parent, &directory) != 0) return;
    m = made_directory(directory, false);
    if (m != nullptr) m->modified = directory.st_mtim;
  } else if (m != nullptr) {
    m->modified = unknown_time;
  }
  if (m != nullptr && length <= name_capacity && above_greatest(*m, name, length)) {
    // The new name raises the greatest.
    for (int i = 0; i < length; ++i)
      m->greatest[i] = static_cast<char>(upper(static_cast<unsigned char>(name[i])));
    m->greatest_length = length;
  }
  if (!in_memory && (!asked || !memory.valid || directory.st_dev != memory.device ||
                     directory.st_ino != memory.inode))
    return;
  int codes[name_capacity];
  const int count = host_codes(name, codes, name_capacity);
  if (count < 0) {
    memory.valid = false;
    return;
  }
  remember_hash(folded_hash(codes, count), -1);
  memory.modified = in_memory ? unknown_time : directory.st_mtim;
}

void note_host_directory_made(const HostParent& at, const char* host_path, int made_fd) {
  note_host_entry_created(host_path);
  // The directory that holds the new one has a new time, which is asked now: what is
  // remembered of it then holds again without a look inside once the walk comes back
  // to it after a change of directory (many sibling folders, each made in turn).
  struct stat parent;
  if ((at.fd == AT_FDCWD ? ::stat(".", &parent) : ::fstat(at.fd, &parent)) == 0) {
    if (MadeDirectory* holder = made_directory(parent, false)) holder->modified = parent.st_mtim;
    if (memory.valid && memory.device == parent.st_dev && memory.inode == parent.st_ino)
      memory.modified = parent.st_mtim;
  }
  // The held one's own "." is that very directory (and openat sets close-on-exec in the
  // one call, where the C library's dup takes two).
  const int fd = made_fd >= 0
                     ? ::openat(made_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                     : ::openat(at.fd, at.name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0) return;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return;
  }
  // In the place of the record found longest ago (a free one first).
  MadeDirectory* m = &made[0];
  for (MadeDirectory& other : made)
    if (other.used < m->used) m = &other;
  if (m->used != 0) ::close(m->fd);
  set_wait_hook(directories_may_have_changed);
  m->used = ++made_clock;
  m->fd = fd;
  m->reached = false;
  m->trusted = false;
  m->device = st.st_dev;
  m->inode = st.st_ino;
  m->modified = st.st_mtim;
  m->greatest_length = 0;
}

int list_directory(int directory_fd, EntryVisitor visit, void* context) {
  // The kernel's struct linux_dirent64.
  struct Entry {
    uint64_t inode;
    int64_t offset;
    unsigned short record_length;
    unsigned char type;
    char name[1];
  };
  alignas(8) char buffer[8192];
  int64_t position = 0;
  for (;;) {
    const long got = kernel_getdents64(directory_fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return 0;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const Entry*>(buffer + at);
      at += entry->record_length;
      const char* name = buffer + (at - entry->record_length) + offsetof(Entry, name);
      listed_position = position;
      position = entry->offset;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      if (visit(context, name, entry->type)) return 0;
    }
  }
}

namespace {

// Opens the directories of path[0, end) one name at a time from `from`, never following
// a symbolic link. Returns the last one (or `from` itself when there is no name), or
// -1 with errno set.
int walk_names(int from, const char* path, int end) {
  int fd = from;
  int i = 0;
  char name[name_capacity + 1];
  while (i < end) {
    while (i < end && path[i] == '/') ++i;
    int k = 0;
    while (i < end && path[i] != '/') {
      if (k == name_capacity) {
        if (fd != from) ::close(fd);
        errno = ENAMETOOLONG;
        return -1;
      }
      name[k++] = path[i++];
    }
    if (k == 0) break;
    name[k] = '\0';
    const int next = ::openat(fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    if (fd != from) ::close(fd);
    if (next < 0) {
      errno = error;
      return -1;
    }
    fd = next;
  }
  return fd;
}

}  // namespace

int open_host_parent(const HostPath& path, HostParent& out) {
  int slash = path.length - 1;
  while (slash >= 0 && path.bytes[slash] != '/') --slash;
  out.name = path.bytes + (slash + 1);
  out.fd = AT_FDCWD;
  if (path.bytes[0] == '/') {
    // An absolute path: its directory as the host resolves it, once.
    char parent[host_path_capacity];
    const int n = slash == 0 ? 1 : slash;
    for (int i = 0; i < n; ++i) parent[i] = path.bytes[i];
    parent[n] = '\0';
    out.fd = ::open(parent, O_PATH | O_DIRECTORY | O_CLOEXEC);
  } else if (slash > 0) {
    out.fd = walk_names(AT_FDCWD, path.bytes, slash);
  }
  return out.fd == -1 ? errno : 0;
}

void close_host_parent(HostParent& parent) {
  if (parent.fd >= 0) ::close(parent.fd);
  parent.fd = AT_FDCWD;
}

int open_host_directory(const HostPath& path) {
  if (path.bytes[0] == '/') return ::open(path.bytes, O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int fd = walk_names(AT_FDCWD, path.bytes, path.length);
  // "." alone (the working directory itself) walks nothing.
  return fd == AT_FDCWD ? ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC) : fd;
}
