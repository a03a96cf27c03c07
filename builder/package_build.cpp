#include "builder/package_build.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "builder/toolchain.h"
#include "installer/bar_step.h"
#include "installer/word_stream.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string checked_text(const std::string& value, const char* what, size_t limit) {
  const std::optional<std::string> cp437 = utf8_to_cp437(value);
  if (!cp437)
    throw BuildError(std::string(what) + " \"" + value +
                     "\" has a character that code page 437 cannot show");
  if (cp437->size() > limit)
    throw BuildError(std::string(what) + " \"" + value + "\" is " + std::to_string(cp437->size()) +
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

// Whether the viewer path names a file that the table creates.
bool viewer_names_entry(const std::string& viewer, const std::vector<RecordEntry>& entries) {
  std::string folder, name = viewer.substr(1);
  if (const size_t cut = name.find('\\'); cut != std::string::npos)
    folder = name.substr(0, cut), name = name.substr(cut + 1);
  std::string in_folder;
  for (const RecordEntry& e : entries) {
    if (e.kind == EntryKind::Directory)
      in_folder = e.name;
    else if (in_folder == folder && e.name == name)
      return true;
  }
  return false;
}

// A temporary working folder, removed with everything in it.
struct WorkDir {
  fs::path path;
  WorkDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/mkinstaller-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
      throw BuildError("cannot create a working folder in " + pattern);
    path = pattern;
  }
  ~WorkDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A file beside the output that becomes the output only when everything succeeded.
struct PendingFile {
  fs::path path;
  fs::path final_path;
  bool done = false;
  explicit PendingFile(const fs::path& target) : final_path(target) {
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string pattern = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
      throw BuildError("cannot create a file beside " + target.string() + ": " +
                       std::strerror(errno));
    close(fd);
    path = pattern;
  }
  void commit() {
    std::error_code ec;
    fs::rename(path, final_path, ec);
    if (ec)
      throw BuildError("cannot rename " + path.string() + " to " + final_path.string() + ": " +
                       ec.message());
    done = true;
  }
  ~PendingFile() {
    if (!done) {
      std::error_code ec;
      fs::remove(path, ec);
    }
  }
};

// Runs the compiler directly (no shell), its output kept in `log`.
void run_tool(const std::vector<std::string>& args, const fs::path& log, const char* step) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    throw BuildError(std::string("cannot start the compiler ") + argv[0] + ": " +
                     std::strerror(rc));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) throw BuildError("lost the compiler process");
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  std::string first;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);)
    if (first.empty() || line.find("error") != std::string::npos) {
      first = line;
      if (line.find("error") != std::string::npos) break;
    }
  throw BuildError(std::string(step) + " failed" + (first.empty() ? std::string() : ": " + first));
}

std::vector<std::string> compile_command(const fs::path& source, const fs::path& object) {
  std::vector<std::string> args{toolchain_compiler};
  for (const char* flag : toolchain_compile_flags) args.emplace_back(flag);
  args.insert(args.end(),
              {"-I", toolchain_include_dir, "-c", source.string(), "-o", object.string()});
  return args;
}

std::vector<std::string> link_command(const std::vector<fs::path>& objects,
                                      const fs::path& output) {
  std::vector<std::string> args{toolchain_compiler};
  for (const char* flag : toolchain_link_flags) args.emplace_back(flag);
  for (const fs::path& o : objects) args.push_back(o.string());
  args.insert(args.end(), {toolchain_core_library, "-o", output.string()});
  return args;
}

void write_text_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw BuildError("cannot write " + path.string());
}

uint64_t size_of(const fs::path& p) {
  std::error_code ec;
  const uintmax_t n = fs::file_size(p, ec);
  if (ec) throw BuildError("cannot read the size of " + p.string());
  return n;
}

// Appends every file entry's bytes, in table order, to `out`; returns the bytes written.
int64_t append_archive(std::ofstream& out, const std::vector<SourceEntry>& entries) {
  int64_t total = 0;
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
      } else {
        out.write(buffer.data(), want);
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
  r.screen_image = load_picture(request.picture.value_or(toolchain_default_picture));
  int32_t offset = 0;
  for (const SourceEntry& e : entries) {
    RecordEntry re{e.name, e.kind, e.kind == EntryKind::File ? offset : 0,
                   static_cast<int32_t>(e.stored_size())};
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
  const std::vector<SourceEntry> entries = collect_entries(
      request.source_dir,
      request.table_file ? std::optional<fs::path>(*request.table_file) : std::nullopt,
      request.encode);
  PackageRecord record = make_record(request, entries);

  WorkDir work;
  const fs::path main_object = work.path / "main.o", package_source = work.path / "package.cpp",
                 package_object = work.path / "package.o", executable = work.path / "installer",
                 log = work.path / "compiler.log";
  run_tool(compile_command(toolchain_main_source, main_object), log,
           "compiling the installer's main program");
  auto build_once = [&](int32_t position) {
    record.archive_position = position;
    write_text_file(package_source, generate_source(record));
    run_tool(compile_command(package_source, package_object), log,
             "compiling the package descriptor");
    run_tool(link_command({package_object, main_object}, executable), log, "linking the installer");
    return size_of(executable);
  };
  // The position is a fixed-width constant, so the second build has the size the first measured.
  const uint64_t measured = build_once(0);
  if (measured >= (uint64_t{1} << 31) - static_cast<uint64_t>(archive_length(record)))
    throw BuildError("the installer would be 2 GiB or more");
  const uint64_t size = build_once(static_cast<int32_t>(measured));
  if (size != measured)
    throw BuildError("the executable changed size between builds (" + std::to_string(measured) +
                     ", then " + std::to_string(size) + ")");

  std::optional<PendingFile> source_out;
  if (request.emit_source) {
    source_out.emplace(*request.emit_source);
    fs::copy_file(package_source, source_out->path, fs::copy_options::overwrite_existing);
  }
  PendingFile out(request.output);
  fs::copy_file(executable, out.path, fs::copy_options::overwrite_existing);
  {
    std::ofstream stream(out.path, std::ios::binary | std::ios::app);
    if (!stream) throw BuildError("cannot write " + out.path.string());
    append_archive(stream, entries);
  }
  const mode_t mask = umask(0);
  umask(mask);
  fs::permissions(out.path, static_cast<fs::perms>(0777 & ~mask), fs::perm_options::replace);

  // Read the result back as any tool would before calling it done.
  const InstallerInfo info = read_installer(out.path.string());
  if (const std::string problem = installer_problem(info); !problem.empty())
    throw BuildError("the built installer fails its check: " + problem);
  if (info.record.archive_position != static_cast<int32_t>(size) ||
      !info.compiled_descriptor_checked)
    throw BuildError("the built installer's archive_position could not be confirmed");

  if (source_out) source_out->commit();
  out.commit();
  size_t folders = 0, encoded = 0;
  for (const SourceEntry& e : entries)
    folders += e.kind == EntryKind::Directory, encoded += e.encoded;
  std::printf(
      "%s: %zu entries (%zu folders, %zu files, %zu encoded), archive %lld bytes, executable %llu "
      "bytes\n",
      request.output.c_str(), entries.size(), folders, entries.size() - folders, encoded,
      static_cast<long long>(archive_length(record)), static_cast<unsigned long long>(size));
}
