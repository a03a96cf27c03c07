#include "builder/package_build.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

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
    throw BuildError(std::string(what) + " \"" + escaped(value) + "\" is " + std::to_string(cp437->size()) +
                     " characters long; at most " + std::to_string(limit) + " fit");
  return *cp437;
}

std::string now_text(const char* format) {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, format, &local);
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

// Whether the viewer path names a file that the table creates (the installer finds
// names without regard to case).
bool viewer_names_entry(const std::string& viewer, const std::vector<RecordEntry>& entries) {
  std::string folder, name = upper_ascii(viewer.substr(1));
  if (const size_t cut = name.rfind('\\'); cut != std::string::npos)
    folder = name.substr(0, cut), name = name.substr(cut + 1);
  std::string in_folder;
  for (const RecordEntry& e : entries) {
    if (e.kind == EntryKind::Directory)
      in_folder = upper_ascii(e.name);
    else if (in_folder == folder && upper_ascii(e.name) == name)
      return true;
  }
  return false;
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

constexpr int stopping_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};

// A file beside the output that becomes the output only when everything succeeded.
struct PendingFile {
  fs::path path;
  fs::path final_path;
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
    close(fd);
    path = pending_name;
  }
  void commit() {
    std::error_code ec;
    fs::rename(path, final_path, ec);
    if (ec)
      throw BuildError("cannot rename " + escaped(path.string()) + " to " +
                       escaped(final_path.string()) + ": " + ec.message());
    pending = 0;
    done = true;
  }
  ~PendingFile() {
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

// OUTPUT must not be anything the build reads: not inside SOURCE_DIR (the next build
// would pack this installer), not the table or the picture (they would be replaced).
void check_output_place(const BuildRequest& request) {
  std::error_code ec;
  const fs::path output = fs::weakly_canonical(fs::absolute(request.output), ec);
  const fs::path source = fs::weakly_canonical(fs::absolute(request.source_dir), ec);
  const std::string shown_output = escaped(request.output);
  if (output == source || same_file(request.output, request.source_dir))
    throw BuildError("OUTPUT " + shown_output + " is SOURCE_DIR itself");
  const auto [end, at] = std::mismatch(source.begin(), source.end(), output.begin(), output.end());
  if (end == source.end())
    throw BuildError("OUTPUT " + shown_output + " lies inside SOURCE_DIR " +
                     escaped(request.source_dir) + "; the installer would pack itself next time");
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

// Appends every file entry's bytes, in table order, to `out`; returns the bytes written
// and their CRC-32 in `crc`.
int64_t append_archive(std::ofstream& out, const std::vector<SourceEntry>& entries,
                       uint32_t& crc) {
  int64_t total = 0;
  crc = 0;
  std::vector<char> buffer(1 << 16);
  std::vector<char> words(2 * buffer.size());
  for (const SourceEntry& e : entries) {
    if (e.kind != EntryKind::File) continue;
    std::ifstream in(e.host_path, std::ios::binary);
    if (!in) throw BuildError("cannot read " + e.host_path.string());
    int64_t left = e.source_size;
    uint64_t index = 0;
    while (left > 0) {
      const std::streamsize want = static_cast<std::streamsize>(
          std::min<int64_t>(left, static_cast<int64_t>(buffer.size())));
      in.read(buffer.data(), want);
      if (in.gcount() != want)
        throw BuildError("file " + e.host_path.string() + " became shorter while it was read");
      if (e.encoded) {
        for (std::streamsize i = 0; i < want; ++i) {
          const uint16_t w =
              encode_word(static_cast<uint8_t>(buffer[static_cast<size_t>(i)]), index++);
          words[static_cast<size_t>(2 * i)] = static_cast<char>(w & 0xFF);
          words[static_cast<size_t>(2 * i + 1)] = static_cast<char>(w >> 8);
        }
        out.write(words.data(), 2 * want);
        crc = crc32_update(crc, words.data(), static_cast<size_t>(2 * want));
      } else {
        out.write(buffer.data(), want);
        crc = crc32_update(crc, buffer.data(), static_cast<size_t>(want));
      }
      left -= want;
    }
    if (in.peek() != std::ifstream::traits_type::eof())
      throw BuildError("file " + e.host_path.string() + " grew while it was read");
    total += e.stored_size();
  }
  if (!out.flush()) throw BuildError("cannot write the archive (disk full?)");
  return total;
}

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
  if (request.picture) {
    r.screen_image = load_picture(*request.picture);
  } else {
    const std::string title = request.title
                                  ? checked_text(*request.title, "title", max_title_length)
                                  : default_title(request.source_dir);
    r.screen_image = default_picture(title, "released " + r.date + " " + r.time);
  }
  int64_t offset = 0;
  for (const SourceEntry& e : entries) {
    RecordEntry re{e.name,         e.kind,         e.kind == EntryKind::File ? offset : 0,
                   e.stored_size(), e.executable,   e.has_mtime,
                   e.mtime_seconds, e.mtime_nanoseconds};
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
    throw BuildError("--bar-step " + std::to_string(r.bar_step) + " with " + std::to_string(count) +
                     " entries draws " + std::to_string(cells) + " cells; the bar has 25");
  if (request.viewer) {
    const std::string viewer = checked_text(*request.viewer, "viewer path", 255);
    if (viewer.empty() || viewer[0] != '\\')
      throw BuildError("viewer path \"" + *request.viewer + "\" must start with \"\\\"");
    r.viewer_path = upper_ascii(viewer);
    if (!viewer_names_entry(r.viewer_path, r.entries))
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

void build_installer(const BuildRequest& request) {
  check_output_place(request);
  const std::vector<SourceEntry> entries = collect_entries(
      request.source_dir,
      request.table_file ? std::optional<fs::path>(*request.table_file) : std::nullopt,
      request.encode, request.tree);
  PackageRecord record = make_record(request, entries);

  // The stub, with its locator pointing just behind it, where the descriptor goes.
  std::string program(installer_stub());
  const std::optional<size_t> locator = find_locator(program);
  if (!locator) throw BuildError("the installer program inside mkinstaller has no package locator");
  const uint64_t position = program.size();
  layout::put64(reinterpret_cast<unsigned char*>(program.data()) + *locator +
                    layout::locator_descriptor_position,
                position);
  const uint64_t length = descriptor_length(record);
  if (position + length + static_cast<uint64_t>(archive_length(record)) >= (uint64_t{1} << 31))
    throw BuildError("the installer would be 2 GiB or more");

  PendingFile out(request.output);
  {
    std::ofstream stream(out.path, std::ios::binary | std::ios::trunc);
    if (!stream) throw BuildError("cannot write " + out.path.string());
    stream.write(program.data(), static_cast<std::streamsize>(program.size()));
    // The descriptor's place is held until the archive's checksum is known.
    stream.write(std::string(length, '\0').data(), static_cast<std::streamsize>(length));
    append_archive(stream, entries, record.archive_checksum);
    const std::vector<uint8_t> descriptor = serialize_record(record, position);
    stream.seekp(static_cast<std::streamoff>(position));
    stream.write(reinterpret_cast<const char*>(descriptor.data()),
                 static_cast<std::streamsize>(descriptor.size()));
    if (!stream.flush()) throw BuildError("cannot write " + out.path.string() + " (disk full?)");
  }
  const mode_t mask = umask(0);
  umask(mask);
  fs::permissions(out.path, static_cast<fs::perms>(0777 & ~mask), fs::perm_options::replace);

  // Read the result back as any tool would before calling it done.
  const InstallerInfo info = read_installer(out.path.string());
  if (const std::string problem = installer_problem(info); !problem.empty())
    throw BuildError("the built installer fails its check: " + problem);
  if (info.descriptor_position != position)
    throw BuildError("the built installer's descriptor could not be found again");

  out.commit();
  size_t folders = 0, encoded = 0;
  for (const SourceEntry& e : entries)
    folders += e.kind == EntryKind::Directory, encoded += e.encoded;
  std::printf(
      "%s: %zu entries (%zu folders, %zu files, %zu encoded), archive %lld bytes, executable %llu "
      "bytes\n",
      request.output.c_str(), entries.size(), folders, entries.size() - folders, encoded,
      static_cast<long long>(archive_length(record)),
      static_cast<unsigned long long>(position + length));
}
