#include "builder/package_build.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <vector>

#include "builder/errors.h"
#include "builder/host_files.h"
#include "builder/inspect.h"
#include "builder/picture.h"
#include "builder/stub.h"
#include "common/crc32.h"
#include "installer/bar_step.h"
#include "installer/package/layout.h"
#include "installer/word_stream.h"

namespace fs = std::filesystem;

namespace {

std::string checked_text(const std::string& value, const char* what, size_t limit) {
  const std::optional<std::string> cp437 = utf8_to_cp437(value);
  if (!cp437)
    throw BuildError(std::string(what) + " \"" + escaped(value) +
                     "\" has a character that code page 437 cannot show");
  if (cp437->size() > limit)
    throw BuildError(std::string(what) + " \"" + escaped(value) + "\" is " +
                     decimal(cp437->size()) + " characters long; at most " + decimal(limit) +
                     " fit");
  return *cp437;
}

// The build's time: SOURCE_DATE_EPOCH when set, else the clock. `from_epoch` tells which.
std::time_t build_seconds(bool& from_epoch) {
  from_epoch = false;
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch == nullptr || *epoch == '\0') return std::time(nullptr);
  char* end = nullptr;
  errno = 0;
  const long long seconds = std::strtoll(epoch, &end, 10);
  if (*end != '\0' || errno != 0 || seconds < 0)
    throw BuildError("SOURCE_DATE_EPOCH \"" + escaped(epoch) +
                     "\" is not a number of seconds since 1970");
  from_epoch = true;
  return static_cast<std::time_t>(seconds);
}

// The release date or time: from SOURCE_DATE_EPOCH in UTC, so that two builds of one
// tree agree wherever they run, else from the clock in local time.
std::string now_text(const char* format) {
  bool from_epoch = false;
  const std::time_t t = build_seconds(from_epoch);
  std::tm when{};
  if (from_epoch)
    gmtime_r(&t, &when);
  else
    localtime_r(&t, &when);
  char buf[16];
  std::strftime(buf, sizeof buf, format, &when);
  return buf;
}

// The source folder's own name, as far as code page 437 shows it.
std::string default_title(const std::string& source_dir) {
  std::error_code ec;
  fs::path folder = fs::weakly_canonical(fs::absolute(source_dir, ec), ec);
  if (!folder.has_filename()) folder = folder.parent_path();
  const std::string name = folder.filename().string();
  if (std::optional<std::string> cp437 = utf8_to_cp437(name))
    return cp437->substr(0, max_title_length);
  std::string shown;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if ((c & 0xC0) == 0x80) continue;  // the rest of a character already shown as "?"
    shown += c >= 32 && c < 127 ? static_cast<char>(c) : '?';
  }
  return shown.substr(0, max_title_length);
}

// The file entry the viewer path names, or nullptr (the installer finds names without
// regard to case); `folder_named` is set when it names a folder entry instead.
const RecordEntry* viewer_entry(const std::string& viewer, const std::vector<RecordEntry>& entries,
                                bool& folder_named) {
  const std::string whole = upper_ascii(viewer.substr(1));
  std::string folder, name = whole;
  if (const size_t cut = name.rfind('\\'); cut != std::string::npos)
    folder = name.substr(0, cut), name = name.substr(cut + 1);
  std::string in_folder;
  folder_named = false;
  for (const RecordEntry& e : entries) {
    if (e.kind == EntryKind::Directory) {
      in_folder = upper_ascii(e.name);
      folder_named = folder_named || in_folder == whole;
    } else if (in_folder == folder && upper_ascii(e.name) == name) {
      return &e;
    }
  }
  return nullptr;
}

// Whether the installer makes a file of this entry executable: an execute bit in the
// source, or a program's extension.
bool installed_executable(const RecordEntry& e) {
  // A mode is kept exactly; the rule of the names holds for entries without one.
  if (e.has_mode) return (e.mode & 0111) != 0;
  const std::string name = upper_ascii(e.name);
  return e.executable || name.ends_with(".EXE") || name.ends_with(".COM") || name.ends_with(".BAT");
}

// The file being built, for the signal handlers: a build stopped by a signal removes
// it, then ends as that signal ends a program.
char pending_name[PATH_MAX + 1];
volatile sig_atomic_t pending = 0;

void remove_pending_and_end(int signal_number) {
  if (pending) ::unlink(pending_name);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

constexpr int stopping_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// What a thing that is not a plain file is, for a refusal; empty for a plain file.
std::string kind_of(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return "";
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISCHR(st.st_mode)) return "a character device";
  if (S_ISBLK(st.st_mode)) return "a block device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "not a plain file";
}

// The finished installer is renamed over OUTPUT, which replaces whatever bears the name:
// only a plain file may (a device node, a FIFO, a socket or a link is left alone, also
// for root, who may rename over /dev/null). Asked before the build and again just
// before the rename.
void check_output_kind(const fs::path& output) {
  struct stat st;
  if (::lstat(output.c_str(), &st) != 0) return;  // a new name
  const std::string kind = kind_of(st);
  if (kind.empty()) return;
  throw BuildError("OUTPUT " + escaped(output.string()) + " is " + kind +
                   "; only a plain file is replaced");
}

// A file beside the output that becomes the output only when everything succeeded.
struct PendingFile {
  fs::path path;
  fs::path final_path;
  // Open for writing until the file is committed or removed. The file is written
  // through it: opened again with O_TRUNC, it would be written back to disk as it is
  // closed on some file systems (ext4 takes a truncation to nothing as a replacement).
  int fd = -1;
  bool done = false;
  explicit PendingFile(const fs::path& target) : final_path(target) {
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string pattern = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    if (pattern.size() > PATH_MAX)
      throw BuildError("cannot create a file beside " + escaped(target.string()) + ": " +
                       std::strerror(ENAMETOOLONG));
    // The name is known to the handlers from the moment the file exists.
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    std::memcpy(pending_name, pattern.c_str(), pattern.size() + 1);
    const int fd = mkstemp(pending_name);
    const int error = errno;
    if (fd >= 0) {
      pending = 1;
      for (const int s : stopping_signals) {
        struct sigaction old {};
        ::sigaction(s, nullptr, &old);
        if (old.sa_handler != SIG_IGN) ::signal(s, remove_pending_and_end);
      }
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (fd < 0)
      throw BuildError("cannot create a file beside " + escaped(target.string()) + ": " +
                       std::strerror(error));
    this->fd = fd;
    path = pending_name;
  }
  void close_file() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  void commit() {
    close_file();
    check_output_kind(final_path);
    std::error_code ec;
    fs::rename(path, final_path, ec);
    if (ec)
      throw BuildError("cannot put the installer at " + escaped(final_path.string()) + ": " +
                       ec.message());
    pending = 0;
    done = true;
  }
  ~PendingFile() {
    close_file();
    if (!done) {
      std::error_code ec;
      fs::remove(path, ec);
      pending = 0;
    }
  }
};

// The same file, when both exist.
bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// True when the folder `dir` is the folder `source` or lies below it. The folders on
// the way up from `dir` (by "..", as the kernel walks it, across mounts) are compared
// with `source` by device and inode, so that SOURCE_DIR reached by another name (a
// symbolic link, a bind mount) is seen through.
bool folder_within(const fs::path& dir, const struct stat& source) {
  int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat at;
  if (fd < 0 || ::fstat(fd, &at) != 0) {
    if (fd >= 0) ::close(fd);
    return false;  // no such folder: the build fails at its first file there
  }
  for (;;) {
    if (at.st_dev == source.st_dev && at.st_ino == source.st_ino) break;
    const int up = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat above;
    const bool moved = up >= 0 && ::fstat(up, &above) == 0 &&
                       (above.st_dev != at.st_dev || above.st_ino != at.st_ino);
    ::close(fd);
    if (!moved) {  // the root, or a folder that cannot be walked up from
      if (up >= 0) ::close(up);
      return false;
    }
    fd = up;
    at = above;
  }
  ::close(fd);
  return true;
}

// OUTPUT must not be anything the build reads: not inside SOURCE_DIR (the next build
// would pack this installer), not the table or the picture (they would be replaced).
void check_output_place(const BuildRequest& request) {
  std::error_code ec;
  const fs::path output = fs::weakly_canonical(fs::absolute(request.output), ec);
  const std::string shown_output = escaped(request.output);
  if (same_file(request.output, request.source_dir))
    throw BuildError("OUTPUT " + shown_output + " is SOURCE_DIR itself");
  if (fs::is_directory(request.output, ec))
    throw BuildError("OUTPUT " + shown_output + " is a folder; name the installer file to make");
  const fs::path folder = fs::absolute(request.output).parent_path();
  struct stat source;
  if (::stat(request.source_dir.c_str(), &source) == 0 && folder_within(folder, source))
    throw BuildError("OUTPUT " + shown_output + " lies inside SOURCE_DIR " +
                     escaped(request.source_dir) + "; the installer would pack itself next time");
  check_output_kind(request.output);
  const struct {
    const std::optional<std::string>& path;
    const char* what;
  } inputs[] = {{request.table_file, "the --table file"}, {request.picture, "the --picture file"}};
  for (const auto& input : inputs) {
    if (!input.path) continue;
    if (fs::weakly_canonical(fs::absolute(*input.path), ec) == output ||
        same_file(*input.path, request.output))
      throw BuildError("OUTPUT " + shown_output + " is " + input.what + "; it would be replaced");
  }
}

// Why the installer file could not be written, from the failed write's errno (0: the
// write took nothing).
std::string write_failure(const fs::path& path, int error) {
  const std::string at = "cannot write " + escaped(path.string()) + ": ";
  if (error == EFBIG) return at + "the file size limit was hit (ulimit -f)";
  if (error == 0 || error == ENOSPC) return at + "the disk is full";
  return at + std::strerror(error);
}

// The size of the blocks the installer file is written in, and of the largest read.
constexpr size_t block_size = size_t{1} << 20;

// The installer file as it is written: whole blocks from one buffer, so that a small
// file costs no write of its own. A whole block of zeros (of a sparse source file) is
// left a hole, so that the installer takes no more disk than its source tree. Any
// failed write is reported as the archive's.
struct OutputFile {
  int fd = -1;
  fs::path path;
  std::vector<char> block;
  size_t fill = 0;
  // When set, the blocks go here instead of to the file (to the archive's encoder).
  std::function<void(const char*, size_t)> sink;
  uint64_t written = 0;  // the file's length so far, holes included
  bool ends_in_hole = false;
  void put_all(const char* at, size_t n) {
    while (n > 0) {
      const ssize_t k = ::write(fd, at, n);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) throw BuildError(write_failure(path, k < 0 ? errno : 0));
      at += k;
      n -= static_cast<size_t>(k);
    }
  }
  static bool all_zeros(const char* at, size_t n) {
    return n > 0 && at[0] == 0 && std::memcmp(at, at + 1, n - 1) == 0;
  }
  void flush() {
    if (sink) {
      sink(block.data(), fill);
      written += fill;
      fill = 0;
      return;
    }
    if (fill == block.size() && all_zeros(block.data(), fill)) {
      if (::lseek(fd, static_cast<off_t>(fill), SEEK_CUR) < 0)
        throw BuildError("cannot write the archive (disk full?)");
      ends_in_hole = true;
    } else {
      put_all(block.data(), fill);
      ends_in_hole = ends_in_hole && fill == 0;
    }
    written += fill;
    fill = 0;
  }
  // Everything out, and a hole at the end given its length.
  void finish() {
    flush();
    if (ends_in_hole && ::ftruncate(fd, static_cast<off_t>(written)) != 0)
      throw BuildError("cannot write the archive (disk full?)");
  }
  // Room for at least one byte at block[fill].
  void make_room() {
    if (fill == block.size()) flush();
  }
  void append_zeros(size_t n) {
    while (n > 0) {
      make_room();
      const size_t part = std::min(n, block.size() - fill);
      std::memset(block.data() + fill, 0, part);
      fill += part;
      n -= part;
    }
  }
  void append(const char* at, size_t n) {
    while (n > 0) {
      make_room();
      const size_t part = std::min(n, block.size() - fill);
      std::memcpy(block.data() + fill, at, part);
      fill += part;
      at += part;
      n -= part;
    }
  }
};

// Reads up to `n` bytes of `fd` into `at`; 0 at the end of the file.
size_t read_some(int fd, char* at, size_t n, const std::string& path) {
  for (;;) {
    const ssize_t k = ::read(fd, at, n);
    if (k >= 0) return static_cast<size_t>(k);
    if (errno != EINTR) throw BuildError("cannot read " + path);
  }
}

// Appends the bytes of `e` to `out`, read straight into its block; the CRC-32 is taken
// from the bytes as they arrive. Each read asks for one byte more than the file still
// holds, so that the end of the file is seen without a read of its own.
void append_plain(OutputFile& out, int fd, const SourceEntry& e, uint32_t& crc) {
  uint64_t left = static_cast<uint64_t>(e.source_size);
  for (;;) {
    out.make_room();
    const size_t room = out.block.size() - out.fill;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left + 1, room));
    char* at = out.block.data() + out.fill;
    const size_t got = read_some(fd, at, want, e.host_path);
    if (got > left) throw BuildError("file " + e.host_path + " grew while it was read");
    crc = crc32_update(crc, at, got);
    out.fill += got;
    left -= got;
    if (got < want) {
      // A short read of a regular file is its end.
      if (left > 0) throw BuildError("file " + e.host_path + " became shorter while it was read");
      return;
    }
  }
}

// The same for a file stored in word-stream form: two bytes for each of the source.
void append_encoded(OutputFile& out, int fd, const SourceEntry& e, uint32_t& crc,
                    std::vector<char>& buffer, std::vector<char>& words) {
  uint64_t left = static_cast<uint64_t>(e.source_size);
  uint64_t index = 0;
  for (;;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left + 1, buffer.size()));
    const size_t got = read_some(fd, buffer.data(), want, e.host_path);
    if (got > left) throw BuildError("file " + e.host_path + " grew while it was read");
    for (size_t i = 0; i < got; ++i) {
      const uint16_t w = encode_word(static_cast<uint8_t>(buffer[i]), index++);
      words[2 * i] = static_cast<char>(w & 0xFF);
      words[2 * i + 1] = static_cast<char>(w >> 8);
    }
    crc = crc32_update(crc, words.data(), 2 * got);
    out.append(words.data(), 2 * got);
    left -= got;
    if (got < want) {
      if (left > 0) throw BuildError("file " + e.host_path + " became shorter while it was read");
      return;
    }
  }
}

// Appends every file entry's bytes, in table order, to `out`; returns the bytes written
// and their CRC-32 in `crc`.
int64_t append_archive(OutputFile& out, const std::vector<SourceEntry>& entries, uint32_t& crc) {
  int64_t total = 0;
  crc = 0;
  std::vector<char> buffer, words;
  for (const SourceEntry& e : entries) {
    if (e.kind != EntryKind::File) continue;
    const int fd = ::open(e.host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw BuildError("cannot read " + e.host_path);
    struct FdCloser {
      int fd;
      ~FdCloser() { ::close(fd); }
    } closer{fd};
    if (e.encoded) {
      if (buffer.empty()) buffer.resize(1 << 16), words.resize(2 * buffer.size());
      append_encoded(out, fd, e, crc, buffer, words);
    } else {
      append_plain(out, fd, e, crc);
    }
    total += e.stored_size();
  }
  out.finish();
  return total;
}

// A line on standard error that follows the coding of a large archive, when it is a
// terminal: the share of the archive read, a few times a second.
struct CodingProgress {
  bool shown = false;
  int64_t total = 0;
  int64_t done = 0;
  std::chrono::steady_clock::time_point next{};
  void start(int64_t bytes) {
    total = bytes;
    shown = bytes >= (int64_t{32} << 20) && ::isatty(2) == 1;
  }
  void add(size_t n) {
    done += static_cast<int64_t>(n);
    if (!shown) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next) return;
    next = now + std::chrono::milliseconds(250);
    std::fprintf(stderr, "\rmkinstaller: compressing the archive: %3d%% (%lld of %lld MB)",
                 static_cast<int>(100 * done / total), static_cast<long long>(done >> 20),
                 static_cast<long long>(total >> 20));
  }
  void end() {
    if (shown) std::fprintf(stderr, "\r\033[K");
  }
};

}  // namespace

uint16_t encode_word(uint8_t byte, uint64_t index) {
  // Bytes the reduction can reach travel in several forms, so that an installer has to
  // reduce them; the negative forms carry their byte in the low eight bits.
  const bool reducible = byte >= 256 - word_reduction_step;
  uint16_t word = byte;
  switch (index % 4) {
    case 1:
      word = reducible ? static_cast<uint16_t>(byte + 2 * word_reduction_step) : byte;
      break;
    case 2:
      word = static_cast<uint16_t>(0x8000 | byte);
      break;
    case 3:
      word = reducible ? static_cast<uint16_t>(byte + word_reduction_step) : byte;
      break;
    default:
      break;
  }
  return word_value(word) == byte ? word : byte;
}

PackageRecord make_record(const BuildRequest& request, const std::vector<SourceEntry>& entries) {
  PackageRecord r;
  const std::string releaser = checked_text(request.releaser.value_or(""), "releaser", 10);
  r.releaser_stored = shift_releaser(releaser.c_str()).view();
  r.date = checked_text(request.date.value_or(now_text("%d-%m-%y")), "date", 8);
  r.time = checked_text(request.time.value_or(now_text("%H:%M")), "time", 5);
  bool from_epoch = false;
  r.build_time = static_cast<int64_t>(build_seconds(from_epoch));
  // The title is recorded (--list shows it) whatever the picture; only the default
  // picture shows it.
  r.title = request.title ? checked_text(*request.title, "title", max_title_length)
                          : default_title(request.source_dir);
  if (request.picture) {
    r.screen_image = load_picture(*request.picture);
    for (const std::string& problem : layout_problems(r.screen_image))
      std::fprintf(stderr, "mkinstaller: warning: picture %s: %s\n",
                   escaped(*request.picture).c_str(), problem.c_str());
    if (request.title)
      std::fprintf(stderr,
                   "mkinstaller: warning: --title is recorded but not shown: the installer "
                   "shows %s as it is\n",
                   escaped(*request.picture).c_str());
  } else {
    r.screen_image = default_picture(r.title, "released " + r.date + " " + r.time);
  }
  int64_t offset = 0;
  for (const SourceEntry& e : entries) {
    RecordEntry re{e.name,
                   e.kind,
                   e.kind == EntryKind::File ? offset : 0,
                   e.stored_size(),
                   e.executable,
                   e.has_mtime,
                   e.mtime_seconds,
                   e.mtime_nanoseconds,
                   e.has_mode,
                   e.mode,
                   e.target};
    offset += re.size;
    r.entries.push_back(re);
  }
  const size_t count = entries.size();
  // By default the bar fills exactly with the last entry, however many there are.
  r.bar_step = request.bar_step.value_or(count == 0 ? 25.0 : 25.0 / static_cast<double>(count));
  if (!std::isfinite(r.bar_step) || r.bar_step < 0)
    throw BuildError("--bar-step must be a number from 0 to 25");
  const int64_t cells = bar_cells_after(r.bar_step, static_cast<int32_t>(count));
  if (cells > 25)
    throw BuildError("--bar-step " + std::to_string(r.bar_step) + " with " + decimal(count) +
                     " entries draws " + decimal(cells) + " cells; the bar has 25");
  if (request.viewer) {
    // "/" separates names as "\\" does; the installer's paths are spelled with "\\".
    std::string viewer = checked_text(*request.viewer, "viewer path", 255);
    std::replace(viewer.begin(), viewer.end(), '/', '\\');
    if (viewer.empty() || viewer[0] != '\\')
      throw BuildError("viewer path \"" + escaped(*request.viewer) +
                       "\" must start with \"\\\" or \"/\" (it is found below the destination)");
    // The installer starts it from the destination: no "." or ".." leads it elsewhere.
    for (size_t at = 1; at <= viewer.size();) {
      const size_t end = std::min(viewer.find('\\', at), viewer.size());
      const std::string name = viewer.substr(at, end - at);
      if (name == "." || name == ".." || (name.empty() && end < viewer.size()))
        throw BuildError(
            "viewer path \"" + escaped(*request.viewer) +
            "\" must name a file below the destination (no \".\", \"..\" or empty name)");
      at = end + 1;
    }
    r.viewer_path = upper_ascii(viewer);
    bool folder_named = false;
    const RecordEntry* entry = viewer_entry(r.viewer_path, r.entries, folder_named);
    if (folder_named)
      throw BuildError("viewer path " + shown_name(r.viewer_path) +
                       " names a folder of the table; the viewer must be a program");
    if (entry != nullptr && !installed_executable(*entry))
      throw BuildError("viewer path " + shown_name(r.viewer_path) +
                       " names a file the installer cannot start: a viewer must be named .EXE, "
                       ".COM or .BAT (a --table line) or have an execute bit in the source folder");
    if (entry == nullptr)
      std::fprintf(stderr,
                   "mkinstaller: warning: viewer path %s names no file entry of the table\n",
                   shown_name(r.viewer_path).c_str());
  }
  if (archive_length(r) == 0)
    std::fprintf(stderr,
                 "mkinstaller: warning: the archive is empty; the installer will end before it "
                 "asks for a destination\n");
  return r;
}

namespace {

// A text cut to at most `room` bytes without splitting a UTF-8 character.
std::string utf8_prefix(const std::string& text, size_t room) {
  if (text.size() <= room) return text;
  size_t n = room;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// The signature's trusted comment: the build time, the release and the title, as much of
// the title as the trailer holds.
std::string trusted_comment(const PackageRecord& record) {
  const int64_t built = record.build_time;
  const std::string& title = record.title;
  const std::string comment =
      "timestamp:" + std::to_string(built) + "\trelease:" + cp437_to_utf8(releaser_name(record)) +
      " " + cp437_to_utf8(record.date) + " " + cp437_to_utf8(record.time) + "\ttitle:";
  return comment + utf8_prefix(cp437_to_utf8(title), trusted_comment_room() - comment.size());
}

void write_all_at(int fd, const std::string& bytes, uint64_t at, const fs::path& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t k =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) throw BuildError(write_failure(path, k < 0 ? errno : 0));
    done += static_cast<size_t>(k);
  }
}

}  // namespace

// The secret key for --sign, read (and its password asked) once however many installers
// one run builds (--arch all).
const MinisignSecretKey& signing_key(const BuildRequest& request) {
  static std::optional<std::pair<std::string, MinisignSecretKey>> read;
  if (!read || read->first != *request.sign)
    read.emplace(*request.sign, load_secret_key(*request.sign, request.password));
  return read->second;
}

void build_installer(const BuildRequest& request) {
  check_output_place(request);
  // The key first: a wrong password ends the build before anything is read or written.
  std::optional<MinisignSecretKey> key;
  if (request.sign) key = signing_key(request);
  TreeSummary summary;
  const std::vector<SourceEntry> entries = collect_entries(
      request.source_dir,
      request.table_file ? std::optional<fs::path>(*request.table_file) : std::nullopt,
      request.encode, request.tree, &summary);
  PackageRecord record = make_record(request, entries);
  if (key) {
    // The descriptor names the key, so that the signature covers which key made it and
    // the installer can show it without reading the trailer.
    record.trailer_kind = layout::trailer_signature;
    record.trailer_length = layout::signature_trailer_length;
    record.key_id = layout::get64(key->key_id.data());
  }

  // The stub, with its locator pointing just behind it, where the descriptor goes.
  const std::string_view machine = request.machine ? *request.machine : own_machine();
  const std::optional<CarriedStub> stub = carried_stub(machine);
  if (!stub) throw BuildError("no installer for " + std::string(machine) + " inside mkinstaller");
  std::string program(stub->program);
  const std::optional<size_t> locator = find_locator(program);
  if (!locator) throw BuildError("the installer program inside mkinstaller has no package locator");
  const uint64_t position = program.size();
  layout::put64(reinterpret_cast<unsigned char*>(program.data()) + *locator +
                    layout::locator_descriptor_position,
                position);
  // The program as patched is covered by the descriptor's own checksum of it.
  record.program_checksum =
      crc32_update(0, reinterpret_cast<const unsigned char*>(program.data()), program.size());
  const uint64_t length = descriptor_length(record);
  const uint64_t archive_at = layout::archive_start(position + length);
  if (archive_at + static_cast<uint64_t>(archive_length(record)) > layout::max_stored_bytes)
    throw BuildError("the installer would be more than 64 TiB");

  PendingFile out(request.output);
  {
    OutputFile file;
    file.fd = out.fd;
    file.path = out.final_path;
    file.block.resize(block_size);
    file.append(program.data(), program.size());
    // The descriptor's place is held until the archive's checksum is known; zeros up to
    // the archive's page.
    file.append_zeros(archive_at - position);
    const int64_t decoded = archive_length(record);
    const CodingChoice choice = choose_coding(request.coding, static_cast<uint64_t>(decoded));
    if (choice.coding == ArchiveCoding::Stored) {
      append_archive(file, entries, record.archive_checksum);
    } else {
      // One stream over every file's bytes; its checksum is of the coded bytes, as they
      // stand in the file.
      uint32_t coded_checksum = 0;
      ArchiveEncoder encoder(choice, static_cast<uint64_t>(decoded),
                             [&](const unsigned char* data, size_t n) {
                               coded_checksum = crc32_update(coded_checksum, data, n);
                               file.append(reinterpret_cast<const char*>(data), n);
                             });
      CodingProgress progress;
      progress.start(decoded);
      OutputFile plain;
      plain.path = file.path;
      plain.block.resize(block_size);
      plain.sink = [&](const char* data, size_t n) {
        encoder.put(reinterpret_cast<const unsigned char*>(data), n);
        progress.add(n);
      };
      uint32_t decoded_checksum = 0;
      append_archive(plain, entries, decoded_checksum);
      record.coded_length = static_cast<int64_t>(encoder.finish());
      file.finish();
      progress.end();
      record.archive_checksum = coded_checksum;
      record.coding = static_cast<uint8_t>(choice.coding);
      record.filter = choice.x86_filter ? layout::filter_x86 : layout::filter_none;
      record.level = choice.level;
      record.coding_flags = choice.extreme ? layout::coding_flag_extreme : 0;
      record.window = choice.window;
    }
    const std::vector<uint8_t> descriptor = serialize_record(record, position);
    size_t done = 0;
    while (done < descriptor.size()) {
      const ssize_t k = ::pwrite(file.fd, descriptor.data() + done, descriptor.size() - done,
                                 static_cast<off_t>(position + done));
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) throw BuildError(write_failure(out.final_path, k < 0 ? errno : 0));
      done += static_cast<size_t>(k);
    }
  }
  const mode_t mask = umask(0);
  umask(mask);
  fs::permissions(out.path, static_cast<fs::perms>(0777 & ~mask), fs::perm_options::replace);

  // The whole file read back once: its SHA-256 and, for a signed installer, the hash the
  // trailer's signature covers (every byte before it) and the whole file's, which the
  // detached signature covers.
  const uint64_t body = fs::file_size(out.path);
  const std::string comment = key ? trusted_comment(record) : std::string();
  const FileHashes hashes =
      hash_file(out.path.string(), body, key.has_value(), true,
                key ? std::function<std::string(const MessageHash&)>([&](const MessageHash& hash) {
                  const std::string trailer = signature_trailer(*key, hash, comment);
                  write_all_at(out.fd, trailer, body, out.final_path);
                  return trailer;
                })
                    : nullptr);

  // Read the program and the descriptor back as any tool would before calling it done.
  // The archive is not read again: its checksum was taken from the very bytes written.
  const InstallerInfo info = read_installer(out.path.string(), false);
  if (const std::string problem = installer_problem(info); !problem.empty())
    throw BuildError("the built installer fails its check: " + problem);
  if (info.descriptor_position != position)
    throw BuildError("the built installer's descriptor could not be found again");

  // The files beside OUTPUT come first, so that none is missing once OUTPUT is there.
  const std::string minisig = request.output + ".minisig";
  const auto remove_beside = [&] {
    std::error_code ec;
    if (request.sha256_file) fs::remove(request.output + ".sha256", ec);
    if (key && request.detached) fs::remove(minisig, ec);
  };
  try {
    if (request.sha256_file) write_sha256_file(request.output, hashes.sha256);
    if (key && request.detached)
      replace_file(minisig, signature_file(*key, hashes.whole, signature_comment, comment));
    out.commit();
  } catch (...) {
    remove_beside();
    throw;
  }
  size_t folders = 0, encoded = 0, symbolic = 0, hard = 0;
  for (const SourceEntry& e : entries)
    folders += e.kind == EntryKind::Directory, encoded += e.encoded,
        symbolic += e.kind == EntryKind::SymbolicLink, hard += e.kind == EntryKind::HardLink;
  // Links are counted where there are some, as what was left out is.
  std::string links;
  if (symbolic > 0) links += ", " + decimal(symbolic) + " symbolic links";
  if (hard > 0) links += ", " + decimal(hard) + " hard links";
  // What was left out is counted only where there was some; a coded archive shows its
  // coding and its bytes in the file.
  const std::string left_out =
      summary.left_out == 0 ? "" : ", " + decimal(summary.left_out) + " left out";
  std::string coded;
  if (record.coding != layout::coding_stored)
    coded = std::string(" (") + (record.coding == layout::coding_xz ? "xz" : "lz4") + ", " +
            decimal(static_cast<uint64_t>(record.coded_length)) + " in the file)";
  std::printf(
      "%s: %s entries (%s folders, %s files, %s encoded%s)%s, archive %s bytes%s, executable %s "
      "bytes\n",
      escaped(request.output).c_str(), decimal(entries.size()).c_str(), decimal(folders).c_str(),
      decimal(entries.size() - folders - symbolic - hard).c_str(), decimal(encoded).c_str(),
      links.c_str(), left_out.c_str(),
      decimal(static_cast<uint64_t>(archive_length(record))).c_str(), coded.c_str(),
      decimal(static_cast<uint64_t>(archive_at)).c_str());
  if (key)
    std::printf("%s: signed by key %s (a trailer of %u bytes%s)\n", escaped(request.output).c_str(),
                key_id_text(key->key_id).c_str(), layout::signature_trailer_length,
                request.detached ? ("; detached: " + escaped(minisig)).c_str() : "");
  std::printf("%s: SHA-256 %s\n", escaped(request.output).c_str(),
              hex_text(hashes.sha256.data(), hashes.sha256.size()).c_str());
}

void print_default_picture(const BuildRequest& request, const std::string& file) {
  const std::string title =
      request.title ? checked_text(*request.title, "title", max_title_length) : "";
  const std::string date = checked_text(request.date.value_or(now_text("%d-%m-%y")), "date", 8);
  const std::string time = checked_text(request.time.value_or(now_text("%H:%M")), "time", 5);
  const PictureCells cells = default_picture(title, "released " + date + " " + time);
  const std::string bytes = lower_ascii(file).ends_with(".bin")
                                ? std::string(cells.begin(), cells.end())
                                : picture_as_ansi(cells);
  if (fs::is_directory(file))
    throw BuildError("cannot write " + escaped(file) + ": it is a folder");
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr)
    throw BuildError("cannot write " + escaped(file) + ": " + std::strerror(errno));
  const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  const int error = errno;
  if (std::fclose(out) != 0 || !wrote)
    throw BuildError("cannot write " + escaped(file) + ": " + std::strerror(wrote ? errno : error));
}
