#include "builder/inspect.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "builder/errors.h"
#include "builder/host_files.h"
#include "builder/stub.h"
#include "common/crc32.h"
#include "common/write_all.h"
#include "installer/package/layout.h"
#include "installer/word_stream.h"

namespace fs = std::filesystem;

namespace {

// The program in front of a descriptor is far smaller than this.
constexpr uint64_t max_program_size = 4 << 20;

std::string number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// The same refusals as the builder's, so that a crafted installer cannot reach outside
// the folder it is extracted into. A directory entry's name is a path: plain names
// separated by "\".
std::string unsafe_name(const std::string& name, EntryKind kind) {
  if (name.empty()) return "an empty name";
  if (name.size() > 79) return "a name of " + std::to_string(name.size()) + " characters";
  size_t start = 0;
  for (;;) {
    const size_t end = kind == EntryKind::Directory ? std::min(name.find('\\', start), name.size())
                                                    : name.size();
    const std::string level = name.substr(start, end - start);
    if (level.empty()) return "an empty name in the path " + shown_name(name);
    if (level == "." || level == "..") return "the name " + shown_name(name);
    for (unsigned char c : level)
      if (c < 32 || c == 127 ||
          std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos)
        return "a name with a character no DOS name holds";
    if (end == name.size()) return {};
    start = end + 1;
  }
}

std::string json_string(const std::string& cp437) {
  std::string out = "\"";
  for (char c : cp437_to_utf8(cp437)) {
    if (c == '"' || c == '\\')
      out += '\\', out += c;
    else if (static_cast<unsigned char>(c) < 32) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else
      out += c;
  }
  return out + "\"";
}

std::string pad(const std::string& s, size_t width) {
  return s + std::string(width > s.size() ? width - s.size() : 0, ' ');
}

[[noreturn]] void fail_io(const std::string& what) {
  throw BuildError(what + ": " + std::strerror(errno));
}

// The host name of `name` in `folder`: an existing entry whose name matches without
// regard to case, else the name as stored.
std::string host_name_in(const fs::path& folder, const std::string& name) {
  std::string exact_match;
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) fail_io("cannot read folder " + folder.string());
  std::string found;
  const std::string wanted = cp437_to_utf8(name);
  while (dirent* e = readdir(d)) {
    const std::string host = e->d_name;
    if (host == wanted) {
      found = host;
      break;
    }
    const std::optional<std::string> cp437 = utf8_to_cp437(host);
    if (cp437 && upper_ascii(*cp437) == upper_ascii(name) && found.empty()) found = host;
  }
  closedir(d);
  return found.empty() ? wanted : found;
}

bool is_program_name(const std::string& name) {
  const std::string upper = upper_ascii(name);
  return upper.ends_with(".EXE") || upper.ends_with(".COM") || upper.ends_with(".BAT");
}

// Opens a file for writing the way the installer's file layer does: a symbolic link at
// the name is removed, never followed; a folder is refused. Mode 0755 for an
// executable, else 0644, before the umask; an existing file gets the same execute bits.
int open_for_writing(const fs::path& path, bool executable) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      if (unlink(path.c_str()) != 0) fail_io("cannot remove the link " + path.string());
    } else if (S_ISDIR(st.st_mode)) {
      throw BuildError("cannot write " + path.string() + ": it is a folder");
    }
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                executable ? 0755 : 0644);
  if (fd < 0 && errno == EEXIST) {
    fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    struct stat now;
    if (fd >= 0 && fstat(fd, &now) == 0) {
      const mode_t kept = now.st_mode & 07777;
      const mode_t wanted = executable ? kept | ((kept & 0444) >> 2) : kept & ~mode_t{0111};
      if (wanted != kept) fchmod(fd, wanted);
    }
  }
  if (fd < 0) fail_io("cannot create " + path.string());
  return fd;
}

// The folder of a directory entry below `destination`, each level made when missing;
// a symbolic link at a level is replaced by a real folder, never followed.
fs::path entry_folder(const fs::path& destination, const std::string& name) {
  fs::path folder = destination;
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(name.find('\\', start), name.size());
    folder = folder / host_name_in(folder, name.substr(start, end - start));
    struct stat st;
    const bool exists = lstat(folder.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode) && unlink(folder.c_str()) != 0)
      fail_io("cannot remove the link " + folder.string());
    if (exists && !S_ISLNK(st.st_mode)) {
      if (!S_ISDIR(st.st_mode)) throw BuildError(folder.string() + " exists and is not a folder");
    } else if (mkdir(folder.c_str(), 0755) != 0) {
      fail_io("cannot make the folder " + folder.string());
    }
    if (end == name.size()) return folder;
    start = end + 1;
  }
}

void write_all(int fd, const uint8_t* data, size_t n, const fs::path& path) {
  const int error = ::write_all(fd, data, n);
  if (error != 0) {
    errno = error;
    fail_io("cannot write " + path.string());
  }
}

}  // namespace

InstallerInfo read_installer(const std::string& path, bool checksum_archive) {
  InstallerInfo info;
  info.path = path;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail_io("cannot read " + path);
  struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
  } closer{fd};
  struct stat st;
  if (fstat(fd, &st) != 0) fail_io("cannot read " + path);
  if (!S_ISREG(st.st_mode)) throw BuildError(path + ": not a file");
  info.file_size = static_cast<uint64_t>(st.st_size);
  auto read_at = [&](uint64_t at, uint64_t n) {
    std::vector<uint8_t> bytes(n);
    size_t done = 0;
    while (done < n) {
      const ssize_t k = pread(fd, bytes.data() + done, n - done, static_cast<off_t>(at + done));
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) fail_io("cannot read " + path);
      done += static_cast<size_t>(k);
    }
    return bytes;
  };
  // The locator lies in the program, which comes first; the first occurrence is its own.
  const uint64_t scanned = std::min<uint64_t>(info.file_size, max_program_size);
  const std::vector<uint8_t> head = read_at(0, scanned);
  const std::optional<size_t> locator =
      find_locator(std::string_view(reinterpret_cast<const char*>(head.data()), head.size()));
  if (!locator)
    throw BuildError(path + ": no package locator found (not an installer made by mkinstaller)");
  const uint64_t position =
      layout::get64(head.data() + *locator + layout::locator_descriptor_position);
  if (position == 0)
    throw BuildError(path + ": an installer program without a package (its locator is empty)");
  if (position < *locator + layout::locator_size || position > info.file_size ||
      info.file_size - position < layout::header_size)
    throw BuildError(path + ": the locator points to " + std::to_string(position) +
                     ", outside the file of " + std::to_string(info.file_size) + " bytes");
  info.descriptor_position = position;
  const std::vector<uint8_t> header = read_at(position, layout::header_size);
  const uint64_t length = stated_descriptor_length(header.data());
  if (length == 0)
    throw BuildError(path + ": no package descriptor at " + std::to_string(position) +
                     " (wrong signature or an unknown format version)");
  if (length > info.file_size - position || length < layout::entries_start)
    throw BuildError(path + ": the package descriptor's length " + std::to_string(length) +
                     " does not fit the file of " + std::to_string(info.file_size) + " bytes");
  try {
    info.record = parse_record(read_at(position, length), position);
  } catch (const BuildError& e) {
    throw BuildError(path + ": " + e.what());
  }
  const uint64_t archive_at = static_cast<uint64_t>(info.record.archive_position);
  info.archive_present = info.file_size - archive_at;
  if (checksum_archive &&
      info.archive_present == static_cast<uint64_t>(archive_length(info.record))) {
    std::vector<uint8_t> block(1 << 16);
    uint32_t crc = 0;
    for (uint64_t at = archive_at; at < info.file_size;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), info.file_size - at));
      const ssize_t k = pread(fd, block.data(), n, static_cast<off_t>(at));
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) fail_io("cannot read " + path);
      crc = crc32_update(crc, block.data(), static_cast<size_t>(k));
      at += static_cast<uint64_t>(k);
    }
    info.archive_checksum = crc;
    info.archive_checksum_known = true;
  }
  return info;
}

std::string installer_problem(const InstallerInfo& info) {
  const PackageRecord& r = info.record;
  for (size_t i = 0; i < r.entries.size(); ++i) {
    const RecordEntry& e = r.entries[i];
    if (const std::string bad = unsafe_name(e.name, e.kind); !bad.empty())
      return "entry " + std::to_string(i + 1) + " has " + bad;
    if (e.kind == EntryKind::Directory && (e.size != 0 || e.offset != 0))
      return "directory entry " + shown_name(e.name) + " has a size or an offset";
  }
  int64_t offset = 0;
  for (size_t i = 0; i < r.entries.size(); ++i) {
    const RecordEntry& e = r.entries[i];
    if (e.kind != EntryKind::File) continue;
    if (e.offset != offset)
      return "entry " + std::to_string(i + 1) + " has offset " + std::to_string(e.offset) +
             " where its data begins at " + std::to_string(offset);
    offset += e.size;
  }
  const int64_t expected = archive_length(r);
  const int64_t present = static_cast<int64_t>(info.archive_present);
  if (present < expected)
    return "archive is " + std::to_string(expected - present) + " bytes short";
  if (present > expected)
    return "archive has " + std::to_string(present - expected) + " bytes too many";
  if (info.archive_checksum_known && info.archive_checksum != r.archive_checksum)
    return "archive is damaged (checksum mismatch)";
  return {};
}

int list_installer(const std::string& path, bool json) {
  const InstallerInfo info = read_installer(path);
  const PackageRecord& r = info.record;
  const std::string problem = installer_problem(info);
  if (json) {
    std::string out =
        "{\"format_version\": " + std::to_string(layout::format_version) +
        ", \"releaser\": " + json_string(releaser_name(r)) + ", \"date\": " + json_string(r.date) +
        ", \"time\": " + json_string(r.time) + ", \"viewer_path\": " + json_string(r.viewer_path) +
        ", \"bar_step\": " + number(r.bar_step) +
        ", \"archive_position\": " + std::to_string(r.archive_position) +
        ", \"archive_length\": " + std::to_string(archive_length(r)) +
        ", \"archive_present\": " + std::to_string(info.archive_present) +
        ", \"archive_checksum\": " + std::to_string(r.archive_checksum) +
        ", \"descriptor_position\": " + std::to_string(info.descriptor_position) +
        ", \"whole\": " + (problem.empty() ? "true" : "false") +
        ", \"problem\": " + (problem.empty() ? "null" : json_string(problem)) + ", \"entries\": [";
    for (size_t i = 0; i < r.entries.size(); ++i) {
      const RecordEntry& e = r.entries[i];
      out += std::string(i ? ", " : "") + "{\"kind\": \"" +
             (e.kind == EntryKind::File ? "file" : "directory") +
             "\", \"name\": " + json_string(e.name) + ", \"size\": " + std::to_string(e.size) +
             ", \"offset\": " + std::to_string(e.offset) +
             ", \"encoded\": " + (is_encoded(e) ? "true" : "false") + "}";
    }
    std::printf("%s]}\n", out.c_str());
    return 0;
  }
  std::printf("released by  %s\n", cp437_to_utf8(releaser_name(r)).c_str());
  std::printf("date         %s\n", cp437_to_utf8(r.date).c_str());
  std::printf("time         %s\n", cp437_to_utf8(r.time).c_str());
  std::printf("viewer       %s\n",
              r.viewer_path.empty() ? "(none)" : cp437_to_utf8(r.viewer_path).c_str());
  std::printf("bar step     %s\n", number(r.bar_step).c_str());
  std::printf("archive      %lld bytes at %lld\n", static_cast<long long>(archive_length(r)),
              static_cast<long long>(r.archive_position));
  std::printf("state        %s\n", problem.empty() ? "whole" : problem.c_str());
  size_t name_width = 4, size_width = 4, offset_width = 6;
  for (const RecordEntry& e : r.entries) {
    name_width = std::max(name_width, cp437_to_utf8(e.name).size());
    size_width = std::max(size_width, std::to_string(e.size).size());
    offset_width = std::max(offset_width, std::to_string(e.offset).size());
  }
  const size_t number_width = std::max<size_t>(1, std::to_string(r.entries.size()).size());
  std::printf("\n%s  kind       %s  %s  %s  encoded\n", pad("#", number_width).c_str(),
              pad("name", name_width).c_str(), pad("size", size_width).c_str(),
              pad("offset", offset_width).c_str());
  for (size_t i = 0; i < r.entries.size(); ++i) {
    const RecordEntry& e = r.entries[i];
    std::string size = std::to_string(e.size), offset = std::to_string(e.offset);
    std::string line = pad(std::to_string(i + 1), number_width) + "  " +
                       (e.kind == EntryKind::File ? "file     " : "directory") + "  " +
                       pad(cp437_to_utf8(e.name), name_width) + "  " +
                       std::string(size_width - size.size(), ' ') + size + "  " +
                       std::string(offset_width - offset.size(), ' ') + offset + "  " +
                       (is_encoded(e) ? "yes" : "");
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

int check_installer(const std::string& path) {
  const InstallerInfo info = read_installer(path);
  if (const std::string problem = installer_problem(info); !problem.empty())
    throw BuildError(path + ": " + problem);
  std::printf("%s: whole: %zu entries, archive %lld bytes at %lld\n", path.c_str(),
              info.record.entries.size(), static_cast<long long>(archive_length(info.record)),
              static_cast<long long>(info.record.archive_position));
  return 0;
}

int extract_installer(const std::string& path, const std::string& dir) {
  const InstallerInfo info = read_installer(path);
  if (const std::string problem = installer_problem(info); !problem.empty())
    throw BuildError(path + ": " + problem + "; nothing extracted");
  const PackageRecord& r = info.record;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir)) throw BuildError("cannot make the folder " + dir);
  std::ifstream archive(path, std::ios::binary);
  archive.seekg(r.archive_position);
  if (!archive) throw BuildError("cannot read " + path);

  const bool progress = isatty(STDOUT_FILENO) != 0;
  const fs::path destination = dir;
  fs::path folder = destination;
  std::string prefix;
  std::vector<uint8_t> buffer(1 << 16), bytes(buffer.size() / 2);
  for (size_t i = 0; i < r.entries.size(); ++i) {
    const RecordEntry& e = r.entries[i];
    if (progress) {
      const std::string shown =
          cp437_to_utf8(e.kind == EntryKind::Directory ? e.name + "\\" : prefix + e.name);
      std::printf("\rextracting %zu/%zu %-50.50s", i + 1, r.entries.size(), shown.c_str());
      std::fflush(stdout);
    }
    if (e.kind == EntryKind::Directory) {
      folder = entry_folder(destination, e.name);
      prefix = e.name + "\\";
      continue;
    }
    std::string final_name = e.name;
    if (is_encoded(e)) final_name.back() = 'C';
    const fs::path target = folder / host_name_in(folder, final_name);
    const int fd = open_for_writing(target, e.executable || is_program_name(final_name));
    int64_t left = e.size;
    while (left > 0) {
      const std::streamsize chunk = static_cast<std::streamsize>(
          std::min<int64_t>(left, static_cast<int64_t>(buffer.size())));
      archive.read(reinterpret_cast<char*>(buffer.data()), chunk);
      if (archive.gcount() != chunk) {
        close(fd);
        throw BuildError("cannot read the archive of " + path);
      }
      if (is_encoded(e)) {
        // Word-stream data: one byte per little-endian word; an odd last byte carries nothing.
        const size_t words = static_cast<size_t>(chunk) / 2;
        for (size_t k = 0; k < words; ++k)
          bytes[k] = word_value(static_cast<uint16_t>(buffer[2 * k] | buffer[2 * k + 1] << 8));
        write_all(fd, bytes.data(), words, target);
      } else {
        write_all(fd, buffer.data(), static_cast<size_t>(chunk), target);
      }
      left -= chunk;
    }
    if (e.has_mtime) {
      const struct timespec times[2] = {
          {0, UTIME_OMIT},
          {static_cast<time_t>(e.mtime_seconds), static_cast<long>(e.mtime_nanoseconds)}};
      if (futimens(fd, times) != 0) fail_io("cannot set the time of " + target.string());
    }
    if (close(fd) != 0) fail_io("cannot write " + target.string());
  }
  if (progress)
    std::printf("\rextracted %zu entries into %-50.50s\n", r.entries.size(), dir.c_str());
  return 0;
}
