// Files: opening, reading and writing through the blocks, closing, erasing, renaming.
// Names reach host files through host/posix_paths.h; host errors become DOS error
// numbers there. Every operation with a `where` argument ends the program through
// report_io_failure when it fails.
#include "files/file_io.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "common/clock.h"
#include "common/crc32.h"
#include "common/system_calls.h"
#include "common/write_all.h"
#include "files/failures.h"
#include "host/posix_paths.h"

namespace {

void set_file_flags(int fd, int flags) {
  (void)::fcntl(fd, F_SETFL, flags);
}

int duplicate_closing_on_exec(int fd) {
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

// The reason a short read gives in the report.
constexpr const char* ends_early = "the file ends before the bytes to be read";

// Closes the channel to the copy's checking process, ends the process and waits for it
// (below).
void end_copy_check();

void files_end_hook(EndCause) {
  flush_open_files();
  end_copy_check();
}

// The blocks that carry open files' data. A file being read has its block filled
// ahead of the reader; a file being written collects its writes in its block, which is
// written out when full, before a seek, at close and at every end of the program.
// `start` is the file offset of byte 0 of the block; `length` bytes are valid;
// `offset` is where the next read is served from (reading files only).
struct FileCache {
  bool in_use;
  bool writing;
  int fd;
  int64_t start;
  uint32_t length;
  uint32_t offset;
  unsigned char bytes[file_cache_bytes];
};

FileCache caches[file_cache_count];

int8_t claim_cache(int fd, bool writing) {
  // The blocks are taken into memory whole the first time, so that what the program
  // occupies never depends on the sizes of the files it moves.
  // The first claim is also where the file services join the end of the program.
  static bool touched = false;
  if (!touched) {
    for (FileCache& cache : caches)
      for (unsigned char& b : cache.bytes) b = 0;
    touched = true;
    add_end_hook(files_end_hook);
  }
  for (int i = 0; i < file_cache_count; ++i)
    if (!caches[i].in_use) {
      caches[i].in_use = true;
      caches[i].writing = writing;
      caches[i].fd = fd;
      caches[i].start = 0;
      caches[i].length = 0;
      caches[i].offset = 0;
      return static_cast<int8_t>(i);
    }
  return -1;
}

int write_error(int error) {
  return error == EBADF ? DosInvalidHandle : DosWriteFailed;
}

// Writes out what a writing file's block holds. On a full disk the host takes what
// fits, as it would have from the single writes.
bool flush_cache(FileCache& cache, int& error) {
  const uint32_t n = cache.length;
  cache.start += n;
  cache.length = 0;
  error = write_all(cache.fd, cache.bytes, n);
  return error == 0;
}

uint16_t record_bytes(const DosFile& file) {
  return file.record_size == 0 ? 1 : file.record_size;
}

void check_open(const DosFile& file, const char* operation, Where where) {
  if (file.fd < 0) report_io_failure(DosFileNotOpen, operation, where);
}

// True when the name ends in ".EXE", ".COM" or ".BAT" (any case).
bool program_name(const char* host_path) {
  int n = 0;
  while (host_path[n] != '\0') ++n;
  if (n < 4 || host_path[n - 4] != '.') return false;
  const char ext[3] = {static_cast<char>(upper(host_path[n - 3])),
                       static_cast<char>(upper(host_path[n - 2])),
                       static_cast<char>(upper(host_path[n - 1]))};
  auto is = [&](const char* e) { return ext[0] == e[0] && ext[1] == e[1] && ext[2] == e[2]; };
  return is("EXE") || is("COM") || is("BAT");
}

// Reads until `n` bytes have come or the file ends; retries interrupted calls.
// Returns the bytes read, or -1 with errno set when nothing more could be read.
ssize_t read_fully(int fd, unsigned char* data, size_t n, int& error) {
  size_t done = 0;
  error = 0;
  while (done < n) {
    const ssize_t k = ::read(fd, data + done, n - done);
    if (k < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (k == 0) break;
    done += static_cast<size_t>(k);
  }
  return static_cast<ssize_t>(done);
}

int read_error(int error) {
  if (error == EBADF) return DosInvalidHandle;
  if (error == EISDIR) return DosAccessDenied;
  return DosReadPastEnd;
}

}  // namespace

namespace {

void take_opened(DosFile& file, int fd, const struct stat& st, uint16_t record_size) {
  file.fd = fd;
  file.record_size = record_size == 0 ? 1 : record_size;
  file.position = 0;
  file.size = st.st_size;
  file.once = false;
  file.released = 0;
  file.dated = false;
  file.cache = claim_cache(fd, false);
}

}  // namespace

void take_descriptor(DosFile& file, int fd, uint16_t record_size, Where where) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
    const int error = errno;
    ::close(fd);
    report_io_failure(dos_error_from_errno(error, ""), "take_descriptor", where);
  }
  take_opened(file, fd, st, record_size);
}

void open_own_program(DosFile& file, Where where) {
  // The link is the kernel's own reference to the file it runs, not the text it shows
  // ("setup (deleted)" once the name is gone): a file put at that text is not this one.
  static int own_program = -1;
  if (own_program < 0) {
    own_program = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (own_program < 0) fail_errno(errno, "/proc/self/exe", "open_own_program", where);
  }
  const int fd = duplicate_closing_on_exec(own_program);
  if (fd < 0) report_io_failure(dos_error_from_errno(errno, ""), "open_own_program", where);
  take_descriptor(file, fd, 1, where);
}

void open_read(DosFile& file, const Text& name, uint16_t record_size, Where where) {
  HostPath path;
  host_path_or_fail(name, path, "open_read", where);
  const int fd = ::open(path.bytes, O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail_errno(errno, path.bytes, "open_read", where);
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    fail_path(DosAccessDenied, path.bytes, "is a directory", "open_read", where);
  }
  take_opened(file, fd, st, record_size);
}

void open_read_once(DosFile& file, const Text& name, uint16_t record_size, Where where) {
  // Cutting pages out of a file takes write access; a regular file that allows it is
  // opened so, anything else as open_read opens it, with the same errors.
  HostPath path;
  host_path_or_fail(name, path, "open_read", where);
  const int fd = ::open(path.bytes, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !read_only(st)) {
    set_file_flags(fd, 0);
    take_opened(file, fd, st, record_size);
    file.once = true;
    return;
  }
  if (fd >= 0) ::close(fd);
  open_read(file, name, record_size, where);
}

namespace {

// Takes a file newly made at `parent`'s name into `file`, served by a writing block.
void start_new_file(DosFile& file, int fd, uint16_t record_size) {
  file.fd = fd;
  file.record_size = record_size == 0 ? 1 : record_size;
  file.position = 0;
  file.size = 0;
  file.once = false;
  file.released = 0;
  file.dated = false;
  file.cache = claim_cache(fd, true);
}

// Removes whatever stands at the parent's name so that a new file can take its place:
// a file or a symbolic link (never followed). A directory, a read-only file and
// anything else (a FIFO, a device, a socket, which are never opened) are refused with 5.
void clear_name(const HostParent& parent, const HostPath& path, const char* operation,
                Where where) {
  // What the lookup of the name found, or else the host's word on it.
  struct stat st = path.last;
  if (path.last_known && !path.last_exists) return;
  if (!path.last_known && ::fstatat(parent.fd, parent.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) fail_errno(errno, path.bytes, operation, where);
    return;
  }
  const char* host_path = path.bytes;
  if (read_only(st) || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
    fail_path(DosAccessDenied, host_path,
              S_ISDIR(st.st_mode) ? "is a directory"
              : read_only(st)     ? "the file is read-only"
                                  : "not a plain file",
              operation, where);
  if (::unlinkat(parent.fd, parent.name, 0) != 0 && errno != ENOENT)
    fail_errno(errno, host_path, operation, where);
}

void open_parent_or_fail(const HostPath& path, HostParent& parent, const char* operation,
                         Where where) {
  const int error = open_host_parent(path, parent);
  if (error != 0) fail_errno(error, path.bytes, operation, where);
}

}  // namespace

void create_write(DosFile& file, const Text& name, uint16_t record_size,
                  const FileAttributes& attributes, Where where) {
  HostPath path;
  int fd;
  int error;
  for (int attempt = 0;; ++attempt) {
    host_path_or_fail(name, path, "create_write", where);
    HostParent parent;
    open_parent_or_fail(path, parent, "create_write", where);
    // An existing file is replaced by a new one, never emptied in place: a second name
    // of it elsewhere (a hard link) keeps its content, as does whatever a link points to.
    clear_name(parent, path, "create_write", where);
    const mode_t mode = attributes.has_mode                                 ? attributes.mode
                        : attributes.executable || program_name(path.bytes) ? 0755
                                                                            : 0644;
    fd = ::openat(parent.fd, parent.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  mode & 0777);
    error = errno;
    close_host_parent(parent);
    // A name known to be free was taken meanwhile by another program: looked up again
    // with its directory asked, once.
    if (fd >= 0 || error != EEXIST || attempt > 0 || !path.last_known || path.last_exists) break;
    directories_may_have_changed();
  }
  if (fd < 0) fail_errno(error, path.bytes, "create_write", where);
  note_host_entry_created(path.bytes);
  start_new_file(file, fd, record_size);
  file.dated = attributes.dated;
  file.mtime_seconds = attributes.mtime_seconds;
  file.mtime_nanoseconds = attributes.mtime_nanoseconds;
}

namespace {

// The run's own file: made by create_own_file and locked until it is erased or the
// program ends.
struct OwnFile {
  int fd;  // a second descriptor of the file, which holds the lock
  // The directory that holds it, locked as well where it can be read: another user's
  // run cannot open this run's file (mode 0600) to see its lock, but can see this one.
  int directory_fd;
  dev_t device;
  ino_t inode;
};

OwnFile own_file{-1, -1, 0, 0};

void release_own_file() {
  if (own_file.fd >= 0) ::close(own_file.fd);
  if (own_file.directory_fd >= 0) ::close(own_file.directory_fd);
  own_file.fd = -1;
  own_file.directory_fd = -1;
}

// "NAME" + `text` for a report's second line.
const char* own_file_detail(const Text& name, const char* text) {
  static char line[Text::capacity + 160];
  int n = 0;
  for (int i = 0; i < name.length; ++i)
    line[n++] = static_cast<char>(name.chars[i] < 32 ? '?' : name.chars[i]);
  for (int i = 0; text[i] != '\0' && n + 1 < static_cast<int>(sizeof line); ++i)
    line[n++] = text[i];
  line[n] = '\0';
  return line;
}

constexpr const char* in_use_text =
    " is in use by another installer started in this directory; let it finish, or start "
    "from another directory.";

// True when the file at the name is held by another run: it is locked.
bool held_elsewhere(const HostParent& parent) {
  struct stat st;
  if (::fstatat(parent.fd, parent.name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return false;
  const int fd =
      ::openat(parent.fd, parent.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat now;
  bool held = false;
  if (::fstat(fd, &now) == 0 && S_ISREG(now.st_mode))
    held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace

void create_own_file(DosFile& file, const Text& name, uint16_t record_size, Where where) {
  release_own_file();
  HostPath path;
  host_path_or_fail(name, path, "create_own_file", where);
  HostParent parent;
  open_parent_or_fail(path, parent, "create_own_file", where);
  // Where another user could remove this run's file (a shared directory without the
  // sticky bit), the directory is locked as well, for runs that cannot open the file to
  // see its lock. In a directory with the sticky bit (such as /tmp) nobody else can remove
  // it, and any program may lock a directory it can read: such a lock stops no run there.
  struct stat directory;
  const bool sticky =
      ::fstatat(parent.fd, ".", &directory, 0) == 0 && (directory.st_mode & S_ISVTX) != 0;
  if (!sticky) own_file.directory_fd = ::openat(parent.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool directory_held = own_file.directory_fd >= 0 &&
                              ::flock(own_file.directory_fd, LOCK_EX | LOCK_NB) != 0 &&
                              errno == EWOULDBLOCK;
  // A directory this user cannot read hides another user's lock: that user's file at the
  // name may belong to a run still going, and is never removed.
  struct stat found;
  const bool hidden = !sticky && own_file.directory_fd < 0 &&
                      ::fstatat(parent.fd, parent.name, &found, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISREG(found.st_mode) && found.st_uid != ::geteuid();
  if (directory_held || hidden || held_elsewhere(parent)) {
    release_own_file();
    close_host_parent(parent);
    report_io_failure(DosSharingViolation, "create_own_file", where,
                      own_file_detail(name, in_use_text));
  }
  // Whatever else bears the name goes, unopened: a file left by an earlier run, or one
  // that someone else put there.
  struct stat st;
  if (::fstatat(parent.fd, parent.name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode) || read_only(st)) {
      close_host_parent(parent);
      fail_path(DosAccessDenied, path.bytes,
                S_ISDIR(st.st_mode) ? "is a directory" : "the file is read-only", "create_own_file",
                where);
    }
    if (::unlinkat(parent.fd, parent.name, 0) != 0 && errno != ENOENT) {
      const int error = errno;
      close_host_parent(parent);
      if (error == EPERM || error == EACCES)
        report_io_failure(DosAccessDenied, "create_own_file", where,
                          own_file_detail(name, st.st_uid != ::geteuid()
                                                    ? " belongs to another user and cannot be "
                                                      "replaced here; start from another directory."
                                                    : " cannot be replaced here."));
      fail_errno(error, path.bytes, "create_own_file", where);
    }
  }
  const int fd =
      ::openat(parent.fd, parent.name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  int error = errno;
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = EWOULDBLOCK;
  } else if (fd >= 0) {
    // Still the file at the name (nobody took the name between the creation and the lock).
    struct stat made, named;
    if (::fstat(fd, &made) != 0 ||
        ::fstatat(parent.fd, parent.name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        made.st_dev != named.st_dev || made.st_ino != named.st_ino) {
      error = EWOULDBLOCK;
    } else {
      own_file.fd = duplicate_closing_on_exec(fd);
      own_file.device = made.st_dev;
      own_file.inode = made.st_ino;
      if (own_file.fd < 0) error = errno;
    }
  }
  close_host_parent(parent);
  if (fd < 0 || own_file.fd < 0) {
    if (fd >= 0) ::close(fd);
    release_own_file();
    // Another run made the name between the look and the creation.
    if (error == EEXIST || error == EWOULDBLOCK)
      report_io_failure(DosSharingViolation, "create_own_file", where,
                        own_file_detail(name, in_use_text));
    fail_errno(error, path.bytes, "create_own_file", where);
  }
  note_host_entry_created(path.bytes);
  start_new_file(file, fd, record_size);
}

void open_own_file(DosFile& file, const Text& name, uint16_t record_size, bool read_once,
                   Where where) {
  HostPath path;
  host_path_or_fail(name, path, "open_own_file", where);
  HostParent parent;
  open_parent_or_fail(path, parent, "open_own_file", where);
  const int fd =
      ::openat(parent.fd, parent.name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  const int error = errno;
  close_host_parent(parent);
  if (fd < 0 && error != ELOOP && error != EACCES)
    fail_errno(error, path.bytes, "open_own_file", where);
  // The very file this run made: the same file, still this user's, with no second name
  // through which anyone else could change it.
  struct stat st;
  if (fd < 0 || own_file.fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_dev != own_file.device || st.st_ino != own_file.inode || st.st_uid != ::geteuid() ||
      st.st_nlink != 1) {
    if (fd >= 0) ::close(fd);
    report_io_failure(DosAccessDenied, "open_own_file", where,
                      own_file_detail(name,
                                      " is no longer the file this installer made; it was "
                                      "replaced or linked during the run."));
  }
  set_file_flags(fd, 0);
  take_opened(file, fd, st, record_size);
  file.once = read_once;
}

namespace {

// Erases what bears the name of `path` when `erasable` allows it for what stands there
// (its status in `st`), through the directory that holds it. Returns 0 when it was
// erased, -1 when `erasable` refused it, else the host's error.
int erase_at(const HostPath& path, struct stat& st, bool (*erasable)(const struct stat&),
             const char* operation, Where where) {
  HostParent parent;
  open_parent_or_fail(path, parent, operation, where);
  int error = 0;
  if (::fstatat(parent.fd, parent.name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    error = errno;
  else if (!erasable(st))
    error = -1;
  else if (::unlinkat(parent.fd, parent.name, 0) != 0)
    error = errno;
  close_host_parent(parent);
  return error;
}

}  // namespace

bool own_file_held() {
  return own_file.fd >= 0;
}

void erase_own_file(const Text& name, Where where) {
  HostPath path;
  host_path_or_fail(name, path, "erase_own_file", where);
  // Only the file this run made is erased; another at its name stays.
  struct stat st;
  const int error = erase_at(
      path, st,
      [](const struct stat& at) {
        return own_file.fd >= 0 && at.st_dev == own_file.device && at.st_ino == own_file.inode;
      },
      "erase_own_file", where);
  release_own_file();
  if (error > 0) fail_errno(error, path.bytes, "erase_own_file", where);
  if (error < 0)
    report_io_failure(DosAccessDenied, "erase_own_file", where,
                      own_file_detail(name,
                                      " is no longer the file this installer made; it was "
                                      "replaced during the run."));
}

void seek_file(DosFile& file, int64_t position, Where where) {
  check_open(file, "seek_file", where);
  if (position < 0) report_io_failure(DosAccessDenied, "seek_file", where);
  const int64_t target = position * record_bytes(file);
  if (file.cache >= 0) {
    FileCache& cache = caches[file.cache];
    int error = 0;
    if (cache.writing) {
      if (!flush_cache(cache, error))
        fail_fd(write_error(error), file.fd, host_reason(error), "seek_file", where);
    } else if (target >= cache.start && target <= cache.start + cache.length) {
      // Within what the block holds: no need to ask the host.
      cache.offset = static_cast<uint32_t>(target - cache.start);
      file.position = target;
      return;
    }
    cache.start = target;
    cache.length = 0;
    cache.offset = 0;
  }
  if (::lseek(file.fd, static_cast<off_t>(target), SEEK_SET) < 0)
    report_io_failure(dos_error_from_errno(errno, ""), "seek_file", where);
  file.position = target;
}

int64_t file_size(DosFile& file, Where where) {
  check_open(file, "file_size", where);
  return file.size / record_bytes(file);
}

bool at_end(DosFile& file, Where where) {
  check_open(file, "at_end", where);
  const uint16_t r = record_bytes(file);
  return file.position / r >= file.size / r;
}

namespace {

// Gives the host back what a file read once has been read past, in steps of
// `release_step`, whole pages only. Cutting a range out of a file drops its pages from
// the cache without writing them; a host that cannot do it is not asked again. Nor is
// one where a cut takes longer than `release_slow_ns`: the file's blocks are on the disk
// already (a large file, written back while it was made), and freeing them a step at a
// time costs the reading more than the erase that frees them all at once (on ext4 some
// 3 ms a step, against a quarter of a millisecond for pages not yet written).
constexpr int64_t release_step = 4 << 20;
constexpr int64_t release_slow_ns = 1000000;
constexpr int64_t page_bytes = 4096;

void release_consumed(DosFile& file) {
  if (!file.once) return;
  const int64_t end = file.position / page_bytes * page_bytes;
  if (end - file.released < release_step) return;
  const int64_t started = monotonic_ns();
  if (::fallocate(file.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, file.released,
                  end - file.released) != 0 ||
      monotonic_ns() - started > release_slow_ns)
    file.once = false;
  else
    file.released = end;
}

// Moves up to `want` bytes of a file being read into `out`: from its block, refilled
// from the host as it runs empty, or straight from the host without a block (and for a
// request of a whole block or more once the block is spent). Returns the bytes moved;
// a host error ends the program.
size_t read_bytes(DosFile& file, unsigned char* out, size_t want, const char* operation,
                  Where where) {
  int error = 0;
  if (file.cache < 0) {
    const ssize_t got = read_fully(file.fd, out, want, error);
    if (error != 0) fail_fd(read_error(error), file.fd, host_reason(error), operation, where);
    file.position += got;
    release_consumed(file);
    return static_cast<size_t>(got);
  }
  FileCache& cache = caches[file.cache];
  size_t done = 0;
  while (done < want) {
    if (cache.offset == cache.length) {
      cache.start += cache.length;
      cache.offset = 0;
      cache.length = 0;
      if (want - done >= sizeof cache.bytes) {
        const ssize_t got = read_fully(file.fd, out + done, want - done, error);
        if (error != 0) fail_fd(read_error(error), file.fd, host_reason(error), operation, where);
        cache.start += got;
        done += static_cast<size_t>(got);
        break;
      }
      const ssize_t got = read_fully(file.fd, cache.bytes, sizeof cache.bytes, error);
      if (error != 0) fail_fd(read_error(error), file.fd, host_reason(error), operation, where);
      if (got == 0) break;
      cache.length = static_cast<uint32_t>(got);
    }
    size_t n = cache.length - cache.offset;
    if (n > want - done) n = want - done;
    std::memcpy(out + done, cache.bytes + cache.offset, n);
    cache.offset += static_cast<uint32_t>(n);
    done += n;
  }
  file.position += static_cast<int64_t>(done);
  release_consumed(file);
  return done;
}

}  // namespace

void read_block(DosFile& file, void* buffer, uint16_t count, Where where) {
  check_open(file, "read_block", where);
  const size_t want = static_cast<size_t>(count) * record_bytes(file);
  if (read_bytes(file, static_cast<unsigned char*>(buffer), want, "read_block", where) != want)
    fail_fd(DosReadPastEnd, file.fd, ends_early, "read_block", where);
}

uint16_t read_block_counted(DosFile& file, void* buffer, uint16_t count, Where where) {
  check_open(file, "read_block_counted", where);
  const size_t want = static_cast<size_t>(count) * record_bytes(file);
  const size_t got =
      read_bytes(file, static_cast<unsigned char*>(buffer), want, "read_block_counted", where);
  return static_cast<uint16_t>(got / record_bytes(file));
}

void write_block(DosFile& file, const void* buffer, uint16_t count, Where where) {
  check_open(file, "write_block", where);
  const auto* data = static_cast<const unsigned char*>(buffer);
  size_t left = static_cast<size_t>(count) * record_bytes(file);
  int error = 0;
  if (file.cache < 0) {
    error = write_all(file.fd, data, left);
    if (error != 0) fail_fd(write_error(error), file.fd, host_reason(error), "write_block", where);
  } else {
    FileCache& cache = caches[file.cache];
    while (left > 0) {
      if (cache.length == 0 && left >= sizeof cache.bytes) {
        // A whole block or more: straight to the host.
        error = write_all(file.fd, data, left);
        cache.start += static_cast<int64_t>(left);
        if (error != 0)
          fail_fd(write_error(error), file.fd, host_reason(error), "write_block", where);
        break;
      }
      size_t n = sizeof cache.bytes - cache.length;
      if (n > left) n = left;
      std::memcpy(cache.bytes + cache.length, data, n);
      cache.length += static_cast<uint32_t>(n);
      data += n;
      left -= n;
      if (cache.length == sizeof cache.bytes && !flush_cache(cache, error))
        fail_fd(write_error(error), file.fd, host_reason(error), "write_block", where);
    }
  }
  file.position += static_cast<int64_t>(count) * record_bytes(file);
  if (file.position > file.size) file.size = file.position;
}

namespace {

// How the host copies file to file; a way that fails for want of support is not tried
// again.
enum class HostCopy : uint8_t { Range, Send, None };
HostCopy host_copy = HostCopy::Range;

bool disk_refused(int error) {
  return error == ENOSPC || error == EFBIG || error == EDQUOT;
}

// Writes `n` bytes to the host file of `to`, whose block is empty.
void put_bytes(DosFile& to, const unsigned char* data, size_t n, Where where) {
  const int error = write_all(to.fd, data, n);
  if (error != 0) fail_fd(write_error(error), to.fd, host_reason(error), "write_block", where);
  to.position += static_cast<int64_t>(n);
}

// Passes `left` bytes of `from` through the program: through its block, or a buffer
// of this call's own when it has none. With `whole_blocks_by_host`, stops where the
// block is spent and at least a block is left, for the host to copy the rest.
int64_t pass_bytes(DosFile& from, DosFile& to, int64_t left, bool whole_blocks_by_host,
                   Where where) {
  unsigned char own[16384];
  unsigned char* bytes = own;
  uint32_t capacity = sizeof own;
  uint32_t offset = 0;
  uint32_t length = 0;
  FileCache* cache = from.cache >= 0 ? &caches[from.cache] : nullptr;
  if (cache != nullptr) {
    bytes = cache->bytes;
    capacity = sizeof cache->bytes;
    offset = cache->offset;
    length = cache->length;
  }
  int error = 0;
  while (left > 0) {
    if (offset == length) {
      if (whole_blocks_by_host && left >= static_cast<int64_t>(capacity)) break;
      if (cache != nullptr) cache->start += length;
      offset = 0;
      length = 0;
      // A block reads ahead; the buffer of this call takes no more than is wanted.
      const size_t ask =
          cache != nullptr || left >= capacity ? capacity : static_cast<size_t>(left);
      const ssize_t got = read_fully(from.fd, bytes, ask, error);
      if (error != 0) fail_fd(read_error(error), from.fd, host_reason(error), "read_block", where);
      if (got == 0) fail_fd(DosReadPastEnd, from.fd, ends_early, "read_block", where);
      length = static_cast<uint32_t>(got);
    }
    uint32_t n = length - offset;
    if (n > left) n = static_cast<uint32_t>(left);
    put_bytes(to, bytes + offset, n, where);
    offset += n;
    from.position += n;
    left -= n;
  }
  if (cache != nullptr) {
    cache->offset = offset;
    cache->length = length;
    if (offset == length) {
      // Spent: empty it, so that the host's offset is the file's position again.
      cache->start += length;
      cache->offset = 0;
      cache->length = 0;
    }
  }
  return left;
}

// A hole of a sparse source stays a hole: the reading and the writing skip it
// together. Asked only before long copies (one call each), and only at a host that
// answers; a hole at the end gets its length when the copy ends (end_hole).
constexpr int64_t hole_probe_bytes = 1 << 20;
bool holes_asked = true;

// Skips what of the next `left` bytes of `from` is a hole, when the copy appends to `to`
// (which then reads zeros there, as it would have from a write); returns the bytes
// skipped and sets `data_end` to where the data that follows ends.
int64_t skip_hole(DosFile& from, DosFile& to, int64_t left, int64_t& data_end) {
  data_end = from.position + left;
  if (!holes_asked || left < hole_probe_bytes || to.position < to.size) return 0;
  off_t data = ::lseek(from.fd, static_cast<off_t>(from.position), SEEK_DATA);
  if (data < 0 && errno == ENXIO) data = static_cast<off_t>(from.position + left);  // all hole
  if (data < 0) {
    holes_asked = false;
    return 0;
  }
  int64_t skip = static_cast<int64_t>(data) - from.position;
  if (skip > left) skip = left;
  // Whole pages only, so that the destination's blocks stay where a write would put them.
  if (skip < left) skip -= skip % 4096;
  if (skip < left) {
    const off_t hole = ::lseek(from.fd, static_cast<off_t>(from.position + skip), SEEK_HOLE);
    if (hole > 0 && hole < data_end) data_end = hole;
  }
  if (skip > 0 && ::lseek(to.fd, static_cast<off_t>(to.position + skip), SEEK_SET) < 0) skip = 0;
  // The source's offset back where the reading goes on (SEEK_DATA moved it).
  if (::lseek(from.fd, static_cast<off_t>(from.position + skip), SEEK_SET) < 0) {
    holes_asked = false;
    return 0;
  }
  from.position += skip;
  to.position += skip;
  return skip;
}

// After a copy that ended in a skipped hole: the destination is as long as its position.
void end_hole(DosFile& to, Where where) {
  struct stat st;
  if (::fstat(to.fd, &st) == 0 && st.st_size < to.position &&
      ::ftruncate(to.fd, static_cast<off_t>(to.position)) != 0)
    fail_fd(write_error(errno), to.fd, host_reason(errno), "write_block", where);
}

// Copies `left` bytes file to file inside the host. Returns what it could not move
// for want of support (the caller passes that through the program); a full disk and
// a source that ends early end the program.
int64_t host_bytes(DosFile& from, DosFile& to, int64_t left, Where where) {
  constexpr int64_t most = 1 << 30;
  bool hole_last = false;
  int64_t data_end = 0;
  while (left > 0 && host_copy != HostCopy::None) {
    const int64_t skipped = skip_hole(from, to, left, data_end);
    left -= skipped;
    hole_last = skipped > 0;
    if (left == 0) break;
    int64_t run = data_end - from.position;
    if (run <= 0 || run > left) run = left;
    const size_t n = static_cast<size_t>(run < most ? run : most);
    const ssize_t k = host_copy == HostCopy::Range
                          ? ::copy_file_range(from.fd, nullptr, to.fd, nullptr, n, 0)
                          : ::sendfile(to.fd, from.fd, nullptr, n);
    if (k > 0) {
      from.position += k;
      to.position += k;
      left -= k;
      hole_last = false;
      continue;
    }
    if (k == 0) fail_fd(DosReadPastEnd, from.fd, ends_early, "read_block", where);
    if (errno == EINTR) continue;
    if (disk_refused(errno))
      fail_fd(DosWriteFailed, to.fd, host_reason(errno), "write_block", where);
    // Not supported between these files (another file system, an old kernel), or an
    // error this call cannot tell to be the reading's or the writing's: the next way,
    // and at the end the program's own reads and writes, which tell them apart.
    host_copy = host_copy == HostCopy::Range ? HostCopy::Send : HostCopy::None;
  }
  if (hole_last && left == 0) end_hole(to, where);
  return left;
}

}  // namespace

namespace {

// True when the byte at `at` of `fd` is on its way from the medium; false when the host has
// it at hand, or cannot tell (an older kernel, a file system that does not say).
bool on_its_way(int fd, int64_t at) {
  unsigned char byte;
  return kernel_pread_nowait(fd, &byte, 1, at) < 0 && errno == EAGAIN;
}

// The host reads no more for one question than its read-ahead window (or the medium's
// largest transfer, where that is more): the questions go in pieces that no host cuts.
constexpr int64_t question_bytes = 64 << 10;
// How far ahead of the slice under way the host is asked: eight slices, some 32 ms of
// the medium's time as the slices are sized.
constexpr int64_t slices_ahead = 8;
// A medium that gives slices of this size or more within a few milliseconds is fast enough
// for the host's own read-ahead, which keeps it busier than questions can (in pages of its
// own size, where a question's pages are single).
constexpr int64_t large_slice = 1 << 20;
constexpr int64_t large_slice_wait_ns = 8000000;
constexpr uint8_t fast_slices_in_a_row = 2;

}  // namespace

bool bytes_at_hand(DosFile& from, int64_t count, int wait_ms) {
  if (from.fast >= fast_slices_in_a_row) {
    if (count >= large_slice) return true;
    // Slower again: asked as asked, from here on.
    from.fast = 0;
  }
  // An empty slice (an empty file's) is at hand; one is never past the file's end, where
  // a question asks for nothing and the last byte is never on its way.
  if (count <= 0) return true;
  const int64_t first = from.position;
  const int64_t end = first + count;
  if (!from.paced) {
    // Advice only, here and below: a host that does not take it reads as it would anyway.
    (void)::posix_fadvise(from.fd, 0, 0, POSIX_FADV_RANDOM);
    from.paced = true;
  }
  const int64_t asked_ns = monotonic_ns();
  // This slice and those ahead of it, each byte asked for once: the medium is kept busy
  // while the slices are copied, and no more than that is on its way. (After the host's
  // own read-ahead, what was asked before is asked again: the host holds it, and each
  // question about it costs little.)
  const int64_t ahead = end + slices_ahead * count;
  // What the host holds already (a file read before) is not asked for: going over it
  // costs more than the question.
  // In pages of 4 KiB: where the host's are larger, it never seems to hold all, and is
  // asked for what it holds.
  constexpr int64_t page = 4096;
  if (from.asked < ahead) {
    const int64_t pages = (ahead - 1) / page - from.asked / page + 1;
    if (kernel_cached_pages(from.fd, from.asked, ahead - from.asked) >= pages)
      from.asked = from.held = ahead;
  }
  for (; from.asked < ahead; from.asked += question_bytes)
    (void)::posix_fadvise(from.fd, static_cast<off_t>(from.asked), question_bytes,
                          POSIX_FADV_WILLNEED);
  // The host fills the slice in order: its last byte tells.
  for (int waited = 0; on_its_way(from.fd, end - 1); ++waited) {
    if (waited >= wait_ms) {
      from.fast = 0;
      return false;
    }
    const timespec millisecond{0, 1000000};
    (void)::ppoll(nullptr, 0, &millisecond, nullptr);
  }
  // A large slice that came from the medium itself (the host did not hold it before it was
  // asked for) within a few milliseconds tells a fast medium; one the host held tells
  // nothing of it.
  if (count < large_slice || monotonic_ns() - asked_ns > large_slice_wait_ns) {
    from.fast = 0;
  } else if (first >= from.held && ++from.fast >= fast_slices_in_a_row) {
    (void)::posix_fadvise(from.fd, 0, 0, POSIX_FADV_NORMAL);
    from.paced = false;
  }
  return true;
}

void copy_records(DosFile& from, DosFile& to, int64_t count, Where where) {
  check_open(from, "read_block", where);
  check_open(to, "write_block", where);
  const int64_t want = count * record_bytes(from);
  if (count < 0 || from.size - from.position < want)
    fail_fd(DosReadPastEnd, from.fd, ends_early, "read_block", where);
  if (to.cache >= 0) {
    // Whatever waits in the destination's block goes first, so that the host's offset
    // is where the copy continues.
    FileCache& cache = caches[to.cache];
    int error = 0;
    if (cache.writing && cache.length > 0 && !flush_cache(cache, error))
      fail_fd(write_error(error), to.fd, host_reason(error), "write_block", where);
  }
  int64_t left = pass_bytes(from, to, want, true, where);
  if (left > 0) left = host_bytes(from, to, left, where);
  if (left > 0) pass_bytes(from, to, left, false, where);
  // A spent block starts where the file's position is now; the destination's is empty.
  if (from.cache >= 0 && caches[from.cache].length == 0) caches[from.cache].start = from.position;
  if (to.cache >= 0) caches[to.cache].start = to.position;
  if (to.position > to.size) to.size = to.position;
  release_consumed(from);
}

namespace {

// The copy check: the program's end of the channel to the checking process (-1 when
// there is none) and that process.
struct CopyCheck {
  int channel;
  pid_t checker;
  // The last end reported that the channel did not take yet (-1: none): the program
  // never waits for the checking process while it copies, and a later end stands for
  // every one before it.
  int64_t unsent;
  bool reports_closed;
  uint32_t sum;
  uint32_t sum_bytes;  // of the answer, received so far
};

CopyCheck copy_check{-1, -1, -1, false, 0, 0};

// Nothing is sent with the signal a closed channel would raise.
long send_bytes(int to, const void* bytes, size_t n) {
  return ::send(to, bytes, n, MSG_NOSIGNAL);
}

long receive_bytes(int from, void* bytes, size_t n) {
  return ::recv(from, bytes, n, MSG_WAITALL);
}

// Adds bytes `done` to `end` of the file to `crc`, read through `buffer`; false when a
// read fails (errno says why; 0 when the file ended first).
bool sum_file(int fd, int64_t done, int64_t end, uint32_t& crc, unsigned char* buffer,
              int64_t size) {
  while (done < end) {
    errno = 0;
    const ssize_t got =
        ::pread(fd, buffer, static_cast<size_t>(end - done < size ? end - done : size), done);
    if (got <= 0) {
      if (errno == EINTR) continue;
      return false;
    }
    crc = crc32_update(crc, buffer, static_cast<size_t>(got));
    done += got;
  }
  return true;
}

// The checking process: every stretch the program reports is read back and summed;
// when the reports end, the sum goes back. It ends without the program's exit work
// (the terminal is not this process's to give back), and without an answer when a
// read failed. It starts with every signal blocked and keeps them so.
[[noreturn]] void check_copy(int fd, int reports) {
  unsigned char buffer[file_cache_bytes];
  uint32_t sum = 0;
  int64_t done = 0;
  int64_t end = 0;
  while (receive_bytes(reports, &end, sizeof end) == sizeof end) {
    if (!sum_file(fd, done, end, sum, buffer, sizeof buffer)) ::_exit(0);
    done = end;
  }
  (void)send_bytes(reports, &sum, sizeof sum);
  ::_exit(0);
}

// Ends the checking process (also a stopped one: the kill ends it all the same) and
// takes its exit.
void end_copy_check() {
  if (copy_check.channel < 0) return;
  ::close(copy_check.channel);
  copy_check.channel = -1;
  ::kill(copy_check.checker, SIGKILL);
  int status = 0;
  while (::waitpid(copy_check.checker, &status, 0) < 0 && errno == EINTR) {
  }
}

// Hands the end still due to the channel, if it takes it now. True when nothing is due.
bool send_unsent() {
  if (copy_check.unsent < 0) return true;
  const long sent = ::send(copy_check.channel, &copy_check.unsent, sizeof copy_check.unsent,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
  // Taken; or the process is gone, which the answer shows.
  copy_check.unsent = -1;
  return true;
}

// Waits up to `wait_ms` for the channel to be ready for `events`.
bool channel_ready(short events, int wait_ms) {
  pollfd p{copy_check.channel, events, 0};
  return ::poll(&p, 1, wait_ms) > 0;
}

}  // namespace

void start_copy_check(const DosFile& file) {
  end_copy_check();
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
  // The process is made with every signal blocked, so that none of the program's
  // handlers ever runs in it; the program's mask comes back at once.
  sigset_t all;
  sigset_t mask;
  sigfillset(&all);
  (void)::sigprocmask(SIG_SETMASK, &all, &mask);
  const pid_t process = ::_Fork();
  if (process == 0) {
    ::close(pair[0]);
    check_copy(file.fd, pair[1]);
  }
  (void)::sigprocmask(SIG_SETMASK, &mask, nullptr);
  ::close(pair[1]);
  if (process < 0) {
    ::close(pair[0]);
    return;
  }
  copy_check = CopyCheck{pair[0], process, -1, false, 0, 0};
}

void copy_check_reached(int64_t end) {
  // A checking process that is gone is found out at the finish.
  if (copy_check.channel < 0) return;
  copy_check.unsent = end;
  (void)send_unsent();
}

CopyCheckAnswer await_copy_check(uint32_t& checksum, int wait_ms) {
  if (copy_check.channel < 0) return CopyCheckAnswer::None;
  if (!send_unsent()) {
    if (!channel_ready(POLLOUT, wait_ms) || !send_unsent()) return CopyCheckAnswer::Waiting;
  }
  if (!copy_check.reports_closed) {
    if (::shutdown(copy_check.channel, SHUT_WR) != 0) {
      end_copy_check();
      return CopyCheckAnswer::None;
    }
    copy_check.reports_closed = true;
  }
  if (!channel_ready(POLLIN, wait_ms)) return CopyCheckAnswer::Waiting;
  auto* into = reinterpret_cast<unsigned char*>(&copy_check.sum);
  const long got = ::recv(copy_check.channel, into + copy_check.sum_bytes,
                          sizeof copy_check.sum - copy_check.sum_bytes, MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
    return CopyCheckAnswer::Waiting;
  if (got > 0) copy_check.sum_bytes += static_cast<uint32_t>(got);
  if (got > 0 && copy_check.sum_bytes < sizeof copy_check.sum) return CopyCheckAnswer::Waiting;
  // The whole answer, or none at all (the channel ended without it).
  const bool answered = copy_check.sum_bytes == sizeof copy_check.sum;
  checksum = copy_check.sum;
  end_copy_check();
  return answered ? CopyCheckAnswer::Sum : CopyCheckAnswer::None;
}

void sum_file_bytes(DosFile& file, int64_t from, int64_t end, uint32_t& checksum, Where where) {
  unsigned char buffer[16384];
  if (!sum_file(file.fd, from, end, checksum, buffer, sizeof buffer))
    fail_fd(DosReadPastEnd, file.fd, errno == 0 ? ends_early : host_reason(errno), "read_block",
            where);
}

void close_file(DosFile& file, Where where) {
  check_open(file, "close_file", where);
  const int fd = file.fd;
  int error = 0;
  bool flushed = true;
  if (file.cache >= 0) {
    FileCache& cache = caches[file.cache];
    if (cache.writing) flushed = flush_cache(cache, error);
    cache.in_use = false;
  }
  file.cache = -1;
  file.fd = -1;
  if (!flushed) {
    HostPath path;
    host_path_of_fd(fd, path);
    ::close(fd);
    fail_path(write_error(error), path.bytes, host_reason(error), "close_file", where);
  }
  // After the last write, so that nothing moves the time again. The access time is
  // left as it is.
  if (file.dated) {
    file.dated = false;
    const ModificationTime times = modification_time(file.mtime_seconds, file.mtime_nanoseconds);
    // The C library's form: on a 32-bit machine it passes a 64-bit time through the
    // kernel's newer call (utimensat_time64).
    if (::futimens(fd, times.times) != 0) {
      const int failed = errno;
      ::close(fd);
      report_io_failure(dos_error_from_errno(failed, ""), "close_file", where);
    }
  }
  // Linux releases the descriptor even when close reports EINTR: nothing to retry.
  if (::close(fd) != 0 && errno != EINTR)
    report_io_failure(errno == EBADF ? DosInvalidHandle : DosWriteFailed, "close_file", where);
}

void report_file_problem(const DosFile& file, int code, const char* reason, const char* operation,
                         Where where) {
  fail_fd(code, file.fd, reason, operation, where);
}

void flush_open_files() {
  // Only writing files hold data the host has not seen; a reading file's block is a
  // copy of what is on the disk. Uses write(2) alone, so a signal handler may call it.
  for (FileCache& cache : caches) {
    int error = 0;
    if (cache.in_use && cache.writing && cache.length > 0) (void)flush_cache(cache, error);
  }
}

void erase_file(const Text& name, Where where) {
  HostPath path;
  host_path_or_fail(name, path, "erase_file", where);
  // A directory and a read-only file stay.
  struct stat st;
  const int error = erase_at(
      path, st, [](const struct stat& at) { return !S_ISDIR(at.st_mode) && !read_only(at); },
      "erase_file", where);
  if (error < 0)
    fail_path(DosAccessDenied, path.bytes,
              S_ISDIR(st.st_mode) ? "is a directory" : "the file is read-only", "erase_file",
              where);
  if (error > 0) fail_errno(error, path.bytes, "erase_file", where);
}

void make_symbolic_link(const Text& name, const unsigned char* target, int length,
                        const FileAttributes& attributes, Where where) {
  char text[host_path_capacity];
  if (length <= 0 || length >= host_path_capacity)
    report_io_failure(DosBadFormat, "make_symbolic_link", where);
  for (int i = 0; i < length; ++i) text[i] = static_cast<char>(target[i]);
  text[length] = '\0';
  HostPath path;
  host_path_or_fail(name, path, "make_symbolic_link", where);
  HostParent parent;
  open_parent_or_fail(path, parent, "make_symbolic_link", where);
  clear_name(parent, path, "make_symbolic_link", where);
  int error = ::symlinkat(text, parent.fd, parent.name) == 0 ? 0 : errno;
  if (error == 0 && attributes.dated) {
    const ModificationTime times =
        modification_time(attributes.mtime_seconds, attributes.mtime_nanoseconds);
    if (::utimensat(parent.fd, parent.name, times.times, AT_SYMLINK_NOFOLLOW) != 0) error = errno;
  }
  close_host_parent(parent);
  if (error != 0) fail_errno(error, path.bytes, "make_symbolic_link", where);
  note_host_entry_created(path.bytes);
}

void make_hard_link(const Text& existing, const Text& name, Where where) {
  HostPath from;
  host_path_or_fail(existing, from, "make_hard_link", where);
  HostParent from_parent;
  open_parent_or_fail(from, from_parent, "make_hard_link", where);
  struct stat st;
  if (::fstatat(from_parent.fd, from_parent.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    close_host_parent(from_parent);
    fail_errno(error, from.bytes, "make_hard_link", where);
  }
  if (!S_ISREG(st.st_mode)) {
    close_host_parent(from_parent);
    fail_path(DosAccessDenied, from.bytes, "not a plain file", "make_hard_link", where);
  }
  HostPath path;
  HostParent parent;
  if (const int error = host_path_from_dos(name, path); error != 0) {
    close_host_parent(from_parent);
    report_io_failure(error, "make_hard_link", where);
  }
  if (const int error = open_host_parent(path, parent); error != 0) {
    close_host_parent(from_parent);
    fail_errno(error, path.bytes, "make_hard_link", where);
  }
  clear_name(parent, path, "make_hard_link", where);
  const int error =
      ::linkat(from_parent.fd, from_parent.name, parent.fd, parent.name, 0) == 0 ? 0 : errno;
  close_host_parent(parent);
  close_host_parent(from_parent);
  if (error != 0) fail_errno(error, path.bytes, "make_hard_link", where);
  note_host_entry_created(path.bytes);
}

void rename_file(const Text& old_name, const Text& new_name, Where where) {
  HostPath from;
  HostPath to;
  host_path_or_fail(old_name, from, "rename_file", where);
  host_path_or_fail(new_name, to, "rename_file", where);
  HostParent from_parent;
  HostParent to_parent;
  open_parent_or_fail(from, from_parent, "rename_file", where);
  if (const int error = open_host_parent(to, to_parent); error != 0) {
    close_host_parent(from_parent);
    fail_errno(error, to.bytes, "rename_file", where);
  }
  int error = 0;
  if (kernel_renameat2(from_parent.fd, from_parent.name, to_parent.fd, to_parent.name,
                       RENAME_NOREPLACE) != 0) {
    error = errno;
    if (error == EINVAL || error == ENOSYS) {
      // A file system without RENAME_NOREPLACE: link + unlink is just as atomic for
      // files (link never replaces).
      if (::linkat(from_parent.fd, from_parent.name, to_parent.fd, to_parent.name, 0) == 0) {
        error = ::unlinkat(from_parent.fd, from_parent.name, 0) == 0 ? 0 : errno;
        if (error != 0) ::unlinkat(to_parent.fd, to_parent.name, 0);
      } else {
        error = errno;
      }
    }
  }
  struct stat st;
  const bool from_exists =
      error == ENOENT && ::fstatat(from_parent.fd, from_parent.name, &st, AT_SYMLINK_NOFOLLOW) == 0;
  close_host_parent(from_parent);
  close_host_parent(to_parent);
  if (error == 0) {
    note_host_entry_created(to.bytes);
    return;
  }
  if (error == ENOENT) {
    // Either name may be the missing one.
    if (from_exists) fail_errno(ENOENT, to.bytes, "rename_file", where);
    fail_errno(ENOENT, from.bytes, "rename_file", where);
  }
  fail_errno(error, to.bytes, "rename_file", where);
}
