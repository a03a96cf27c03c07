// Directories and searches: the current directory, new directories, wildcard
// searches, existence queries and the expansion of a path to its full form.
#include "files/directories.h"

#include <dirent.h>  // DT_* entry types only
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/environment.h"
#include "common/number.h"
#include "common/working_directory.h"
#include "files/failures.h"
#include "files/path_names.h"
#include "host/posix_paths.h"

namespace {

int deferred_result = 0;

// Directories the run has been in, by the text that named them: the start directory
// (current_directory) and each directory entered by an absolute path. Changing to the
// same text again returns to that very directory, however its path has changed since:
// no directory swapped for a link during the run can take the walk elsewhere.
struct EnteredDirectory {
  Text path;
  int fd;  // O_PATH
};

constexpr int entered_capacity = 8;
EnteredDirectory entered[entered_capacity]{};
int entered_count = 0;
int entered_next = 0;

void remember_directory(const Text& path, int fd) {
  int slot = -1;
  for (int i = 0; i < entered_count; ++i)
    if (entered[i].path == path) slot = i;
  if (slot < 0) {
    slot = entered_count < entered_capacity ? entered_count++ : entered_next;
    entered_next = (slot + 1) % entered_capacity;
  } else {
    ::close(entered[slot].fd);
  }
  entered[slot].path = path;
  entered[slot].fd = fd;
}

// True when `path` lies below a remembered directory other than the root: the
// directories the log names below the destination, which nobody changes to by text,
// take no place.
bool below_remembered(const Text& path) {
  for (int i = 0; i < entered_count; ++i) {
    const Text& p = entered[i].path;
    if (p.length > 3 && p.length < path.length && path.chars[p.length] == '\\' &&
        find_text(path, p) == 1)
      return true;
  }
  return false;
}

// The directory remembered for `path`, while it still exists (a removed one has no links).
int remembered_directory(const Text& path) {
  struct stat st;
  for (int i = 0; i < entered_count; ++i)
    if (entered[i].path == path && ::fstat(entered[i].fd, &st) == 0 && st.st_nlink > 0)
      return entered[i].fd;
  return -1;
}

}  // namespace

// The working directory's name as current_directory gave it last. The working directory
// changes only by this program's own calls, all of them in change_directory (the walks
// open directories, they never enter them; a program run changes only its own), so the
// name holds until change_directory drops it, and asking again in the same directory
// (the progress display does at every entry) costs no call at all.
namespace {

struct NamedDirectory {
  bool known;
  Text path;
};

NamedDirectory last_named{};

}  // namespace

void forget_current_directory() {
  last_named.known = false;
}

Text current_directory(Where where) {
  if (last_named.known) return last_named.path;
  Text out;
  const int error = host_current_directory(out);
  if (error == DosPathNotFound)
    report_io_failure(error, "current_directory", where,
                      "The current directory cannot be named in a DOS path of at most 255 "
                      "characters; start from a directory with a shorter path.");
  if (error != 0) report_io_failure(error, "current_directory", where);
  if (!below_remembered(out)) {
    const int fd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) remember_directory(out, fd);
  }
  last_named = NamedDirectory{true, out};
  return out;
}

void change_directory(const Text& path, Where where) {
  if (path.empty()) report_io_failure(DosPathNotFound, "change_directory", where);
  // A text changed to before leads to that directory by its descriptor: its names are
  // not looked up again (the walk returns to the destination at every folder).
  const int known = remembered_directory(path);
  if (known >= 0 && ::fchdir(known) == 0) {
    directories_may_have_changed();
    forget_current_directory();
    return;
  }
  HostPath host;
  host_path_or_fail(path, host, "change_directory", where);
  // A drive alone selects the drive (C:, the only one) and changes nothing else.
  if (path.length == 2 && path.chars[1] == ':') return;
  forget_current_directory();
  // A relative path is walked without following links; an absolute one is taken as the
  // host resolves it, once, and remembered.
  const int fd = open_host_directory(host);
  // The walk enters a folder: relative names start elsewhere, and what is remembered of
  // a directory is asked again once.
  directories_may_have_changed();
  if (fd < 0 || ::fchdir(fd) != 0) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    fail_path(error == EACCES || error == EPERM    ? DosAccessDenied
              : error == EMFILE || error == ENFILE ? DosTooManyOpenFiles
                                                   : DosPathNotFound,
              host.bytes, host_reason(error), "change_directory", where);
  }
  if (host.bytes[0] == '/')
    remember_directory(path, fd);
  else
    ::close(fd);
}

void hold_working_directory(HeldDirectory& held, Where where) {
  release_directory(held);
  // openat: the C library's open sets close-on-exec a second time, a call of its own.
  held.fd = ::openat(AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (held.fd < 0) fail_errno(errno, ".", "hold_working_directory", where);
}

void return_to_directory(const HeldDirectory& held, Where where) {
  if (held.fd < 0 || ::fchdir(held.fd) != 0)
    report_io_failure(held.fd < 0 ? DosInvalidHandle : dos_error_from_errno(errno, "."),
                      "return_to_directory", where);
  forget_current_directory();
  directories_may_have_changed();
}

void release_directory(HeldDirectory& held) {
  if (held.fd >= 0) ::close(held.fd);
  held.fd = -1;
}

namespace {

// The DOS error of a directory that cannot be entered.
int entering_error(int error) {
  return error == EACCES || error == EPERM    ? DosAccessDenied
         : error == EMFILE || error == ENFILE ? DosTooManyOpenFiles
                                              : DosPathNotFound;
}

}  // namespace

void enter_level(const Text& name, bool make, HeldDirectory& held, Where where) {
  release_directory(held);
  HostPath host;
  host_path_or_fail(name, host, "change_directory", where);
  // One name of the working directory, as a plain name always is.
  bool one_name = host.length > 0 && !(host.length == 1 && host.bytes[0] == '.');
  for (int i = 0; one_name && i < host.length; ++i) one_name = host.bytes[i] != '/';
  if (!one_name) report_io_failure(DosPathNotFound, "change_directory", where);
  const char* operation = "make_directory";
  int error = 0;
  bool made = false;
  for (int attempt = 0; make && attempt < 2; ++attempt) {
    // What the lookup found of the name, or else the host's word on it.
    const bool exists = host.last_known
                            ? host.last_exists
                            : ::fstatat(AT_FDCWD, host.bytes, &host.last, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISLNK(host.last.st_mode) && attempt == 0) {
      if (::unlinkat(AT_FDCWD, host.bytes, 0) != 0) {
        error = errno;
        operation = "drop_directory_link";
        break;
      }
      // The new directory takes the name as the package spells it, not the link's.
      directories_may_have_changed();
      host_path_or_fail(name, host, "make_directory", where);
      continue;
    }
    // A name made meanwhile by another program is taken as it is, and opened below
    // without following a link at it.
    if (!exists && ::mkdirat(AT_FDCWD, host.bytes, 0755) != 0 && errno != EEXIST) error = errno;
    made = !exists && error == 0;
    break;
  }
  int fd = -1;
  if (error == 0) {
    operation = "change_directory";
    fd = ::openat(AT_FDCWD, host.bytes, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) error = errno;
  }
  if (made && fd >= 0) note_host_directory_made(HostParent{AT_FDCWD, host.bytes}, host.bytes, fd);
  if (fd >= 0 && ::fchdir(fd) != 0) {
    error = errno;
    ::close(fd);
  }
  if (error != 0) {
    const bool entering = operation[0] == 'c';
    fail_path(entering ? entering_error(error) : dos_error_from_errno(error, host.bytes),
              host.bytes, host_reason(error), operation, where);
  }
  forget_current_directory();
  directories_may_have_changed();
  held.fd = fd;
}

void make_directory(const Text& path, IoCheck check, Where where) {
  HostPath host;
  Text last;
  HostPath parent;
  int result = host_directory_from_dos(path, parent, last);
  if (result == 0 && last.empty()) result = DosPathNotFound;  // "C:", "C:\", "DIR\"
  if (result == 0) result = host_path_from_dos(path, host);
  HostParent at{AT_FDCWD, nullptr};
  int host_error = 0;
  if (result == 0) {
    const int error = open_host_parent(host, at);
    if (error != 0)
      result = error == ENOENT ? DosPathNotFound : dos_error_from_errno(error, host.bytes);
    host_error = error;
  }
  if (result == 0 && ::mkdirat(at.fd, at.name, 0755) != 0) {
    host_error = errno;
    result = errno == ENOENT ? DosPathNotFound : dos_error_from_errno(errno, host.bytes);
  }
  if (result == 0) note_host_directory_made(at, host.bytes);
  close_host_parent(at);
  if (check == IoCheck::Deferred) {
    deferred_result = result;
    return;
  }
  if (result != 0 && host_error != 0)
    fail_path(result, host.bytes, host_reason(host_error), "make_directory", where);
  if (result != 0) report_io_failure(result, "make_directory", where);
}

namespace {

// The process's umask, asked once (it is set and given back at once).
mode_t process_umask() {
  static mode_t mask = 0;
  static bool known = false;
  if (!known) {
    mask = ::umask(022);
    (void)::umask(mask);
    known = true;
  }
  return mask;
}

}  // namespace

namespace {

// Sets a directory's mode and time through its descriptor (an O_PATH one takes
// neither fchmod nor futimens; its /proc name does, and leads to exactly that
// directory). Returns 0 or the host's error.
int set_attributes_of(int fd, const DirectoryAttributes& attributes);

}  // namespace

void set_directory_attributes(const Text& path, const DirectoryAttributes& attributes,
                              Where where) {
  if (!attributes.has_mode && !attributes.dated) return;
  HostPath host;
  host_path_or_fail(path, host, "set_directory_attributes", where);
  HostParent at{AT_FDCWD, nullptr};
  if (const int error = open_host_parent(host, at); error != 0)
    fail_errno(error, host.bytes, "set_directory_attributes", where);
  // The name's own directory, opened without following a link at it: the mode and the
  // time are set through that descriptor, on that very directory.
  const int fd = ::openat(at.fd, at.name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const int opened = errno;
  close_host_parent(at);
  if (fd < 0) fail_errno(opened, host.bytes, "set_directory_attributes", where);
  const int error = set_attributes_of(fd, attributes);
  ::close(fd);
  if (error != 0) fail_errno(error, host.bytes, "set_directory_attributes", where);
}

void set_held_directory_attributes(const HeldDirectory& held, const DirectoryAttributes& attributes,
                                   Where where) {
  if (!attributes.has_mode && !attributes.dated) return;
  if (const int error = set_attributes_of(held.fd, attributes); error != 0) {
    HostPath path;
    host_path_of_fd(held.fd, path);
    fail_errno(error, path.bytes, "set_directory_attributes", where);
  }
}

namespace {

int set_attributes_of(int fd, const DirectoryAttributes& attributes) {
  char self[32] = "/proc/self/fd/";
  self[14 + decimal_digits(static_cast<uint32_t>(fd), self + 14)] = '\0';
  int error = 0;
  if (attributes.has_mode &&
      ::fchmodat(AT_FDCWD, self, (attributes.mode & 0777) & ~process_umask(), 0) != 0)
    error = errno;
  if (error == 0 && attributes.dated) {
    const ModificationTime times =
        modification_time(attributes.mtime_seconds, attributes.mtime_nanoseconds);
    if (::utimensat(AT_FDCWD, self, times.times, 0) != 0) error = errno;
  }
  return error;
}

}  // namespace

void drop_directory_link(const Text& path, Where where) {
  HostPath host;
  host_path_or_fail(path, host, "drop_directory_link", where);
  HostParent at{AT_FDCWD, nullptr};
  const int error = open_host_parent(host, at);
  if (error != 0) fail_errno(error, host.bytes, "drop_directory_link", where);
  struct stat st;
  const bool link = ::fstatat(at.fd, at.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
  const int failed = link && ::unlinkat(at.fd, at.name, 0) != 0 ? errno : 0;
  close_host_parent(at);
  if (failed != 0) fail_errno(failed, host.bytes, "drop_directory_link", where);
}

namespace {

struct EntrySearch {
  const Text* pattern;
  int directory_fd;
  bool directories;
  bool found;
};

bool visit_entry(void* context, const char* name, unsigned char type) {
  auto& search = *static_cast<EntrySearch*>(context);
  if (!host_name_matches_pattern(search.pattern->chars, search.pattern->length, name)) return false;
  bool directory = type == DT_DIR;
  if (type == DT_LNK || type == DT_UNKNOWN) {
    struct stat st;
    directory = ::fstatat(search.directory_fd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
  }
  if (directory && !search.directories) return false;
  search.found = true;
  return true;
}

}  // namespace

int find_first(const Text& pattern, uint8_t attributes) {
  HostPath directory;
  Text last;
  const int error = host_directory_from_dos(pattern, directory, last);
  if (error != 0) return error;
  const int fd = ::open(directory.bytes, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == EACCES ? DosAccessDenied : DosPathNotFound;
  // An empty last name (a bare drive, a path ending in "\") names no entry.
  EntrySearch search{&last, fd, (attributes & directory_attribute) != 0, false};
  if (!last.empty()) list_directory(fd, visit_entry, &search);
  ::close(fd);
  return search.found ? DosOk : DosNoMoreFiles;
}

int last_io_result() {
  const int result = deferred_result;
  deferred_result = 0;
  return result;
}

bool directory_exists(const Text& path) {
  HostPath host;
  if (host_path_from_dos(path, host) != 0) return false;
  struct stat st;
  return ::stat(host.bytes, &st) == 0 && S_ISDIR(st.st_mode);
}

bool entry_exists(const Text& path) {
  HostPath host;
  if (host_path_from_dos(path, host) != 0) return false;
  // The lookup of the last name mostly knows already (without reading a directory the
  // program made).
  if (host.last_known) return host.last_exists;
  struct stat st;
  return ::fstatat(AT_FDCWD, host.bytes, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool home_directory(Text& out) {
  const char* home = environment_value("HOME");
  if (home == nullptr || home[0] != '/') return false;
  return dos_path_from_host(home, false, out);
}

void enter_host_directory(const char* path, Where where) {
  static char level[4096];
  size_t n = 0;
  while (path[n] != '\0') ++n;
  if (n == 0 || n >= sizeof level)
    fail_errno(n == 0 ? ENOENT : ENAMETOOLONG, path, "enter_host_directory", where);
  for (size_t i = 0; i <= n; ++i) level[i] = path[i];
  // Each level in turn, from the first below the root or the working directory.
  for (size_t end = 1; end <= n; ++end) {
    if (end < n && level[end] != '/') continue;
    if (level[end - 1] == '/') continue;  // "a//b", or a trailing "/"
    const char kept = level[end];
    level[end] = '\0';
    if (::mkdir(level, 0755) != 0 && errno != EEXIST)
      fail_errno(errno, level, "enter_host_directory", where);
    level[end] = kept;
  }
  if (::chdir(path) != 0) fail_errno(errno, path, "enter_host_directory", where);
  directories_may_have_changed();
  forget_current_directory();
}

int host_directory_text(const char* path, Text& out) {
  static char place[host_path_capacity];
  static char resolved[host_path_capacity];
  int n = 0;
  while (path[n] != '\0' && n + 1 < host_path_capacity) place[n] = path[n], ++n;
  if (path[n] != '\0') return DosPathNotFound;
  place[n] = '\0';
  // The nearest level that exists, named as the host names it once it is the working
  // directory (which is given back at once).
  int kept = n;
  int level;
  while ((level = ::open(kept == 0 ? "." : place, O_PATH | O_DIRECTORY | O_CLOEXEC)) < 0) {
    if ((errno != ENOENT && errno != ENOTDIR) || kept == 0)
      return dos_error_from_errno(errno, path);
    // The last name dropped, and the separators before it.
    do --kept;
    while (kept > 0 && place[kept - 1] != '/');
    while (kept > 1 && place[kept - 1] == '/') --kept;
    place[kept] = '\0';
  }
  const int here = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  const bool named =
      here >= 0 && ::fchdir(level) == 0 && working_directory(resolved, sizeof resolved) != nullptr;
  const bool back = here >= 0 && ::fchdir(here) == 0;
  if (here >= 0) ::close(here);
  ::close(level);
  if (!named || !back) return DosAccessDenied;
  // The levels that enter_host_directory would make, as the kernel will read them: a
  // level made new holds no link, so ".." after it is the level before.
  int length = 0;
  while (resolved[length] != '\0') ++length;
  const bool fits = append_resolved_names(reinterpret_cast<const unsigned char*>(path), kept, n,
                                          '/', reinterpret_cast<unsigned char*>(resolved), length,
                                          1, host_path_capacity);
  resolved[length] = '\0';
  if (!fits) return DosPathNotFound;
  return dos_path_from_host(resolved, false, out) ? DosOk : DosPathNotFound;
}

bool host_free_space(const char* path, int64_t& free_bytes, int64_t& block_bytes) {
  static char place[4096];
  size_t n = 0;
  while (path[n] != '\0' && n + 1 < sizeof place) place[n] = path[n], ++n;
  place[n] = '\0';
  struct statvfs fs;
  // The nearest level that exists: its file system is where the new ones go.
  while (::statvfs(n == 0 ? "." : place, &fs) != 0) {
    if (errno != ENOENT || n == 0) return false;
    while (n > 0 && place[n - 1] == '/') --n;
    while (n > 0 && place[n - 1] != '/') --n;
    while (n > 1 && place[n - 1] == '/') --n;
    place[n] = '\0';
  }
  // A file system without blocks (/proc, /sys) tells nothing of its room.
  if (fs.f_blocks == 0) return false;
  block_bytes =
      fs.f_frsize != 0 ? static_cast<int64_t>(fs.f_frsize) : static_cast<int64_t>(fs.f_bsize);
  free_bytes = static_cast<int64_t>(fs.f_bavail) * block_bytes;
  return true;
}
