/*
 * Reads a finished installer without running it, and lists, checks or extracts its package.
 * read_open_installer searches the program for the locator, follows it to the descriptor, parses
 * that and fills an InstallerInfo. A file whose structure cannot be followed throws there, while
 * damage and key mismatches are only noted. installer_problem later turns those notes into one
 * message, which the listing shows and which makes checking and extracting stop.
 */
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
#include "builder/minisign.h"
#include "builder/stub.h"
#include "files/dos_files.h"
#include "host/posix_paths.h"
#include "installer/command_line.h"
#include "installer/extraction.h"
#include "installer/package/layout.h"
#include "installer/package/program_machine.h"
#include "installer/package_check.h"

namespace fs = std::filesystem;

namespace {

// The program in front of a descriptor is far smaller than this.
constexpr uint64_t max_program_size = 4 << 20;

// Takes the reason from errno, so it has to follow the failed call directly.
[[noreturn]] void fail_io(const std::string& what) {
  throw BuildError(what + ": " + std::strerror(errno));
}

// A host path as the installer's file services name it: a DOS path in the host's
// spelling, absolute.
Text dos_path_of(const std::string& host_path) {
  // The path is made absolute and its "." and ".." parts are resolved in the text first:
  // "out/../x" seen from /tmp becomes /tmp/x.
  Text dos;
  if (!dos_path_from_host(fs::absolute(host_path).lexically_normal().c_str(), false, dos))
    throw BuildError(host_path + ": a path too long for the installer's file services");
  return dos;
}

}  // namespace

namespace {

// The installer file opened once: what is checked is what is read afterwards, whatever
// is put at its name meanwhile.
struct OpenInstaller {
  // Valid for the object's whole life, since the constructor throws when the open fails. Copying
  // is forbidden because two owners would close the same descriptor twice.
  int fd;
  explicit OpenInstaller(const std::string& path) : fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd < 0) fail_io("cannot read " + path);
  }
  ~OpenInstaller() { close(fd); }
  OpenInstaller(const OpenInstaller&) = delete;
  OpenInstaller& operator=(const OpenInstaller&) = delete;

  // A descriptor of this very file for the installer's file services, at its start.
  void take_as(DosFile& file) const {
    // The duplicate can be closed without closing fd, but the two share one file offset. Users of
    // the DosFile therefore seek to the archive first, while the pread calls in
    // read_open_installer neither use nor move that offset.
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
      throw BuildError(std::string("cannot read the installer: ") + std::strerror(errno));
    take_descriptor(file, copy, 1);
  }
};

// Each step relies on the bounds the one before has proved: locator, descriptor position, header,
// stated length, and only then the whole descriptor. With checksum_archive the archive's own bytes
// are read through as well, which takes time in proportion to its size.
InstallerInfo read_open_installer(const OpenInstaller& installer, const std::string& path,
                                  bool checksum_archive) {
  InstallerInfo info;
  info.path = path;
  const int fd = installer.fd;
  struct stat st;
  if (fstat(fd, &st) != 0) fail_io("cannot read " + path);
  if (!S_ISREG(st.st_mode)) throw BuildError(path + ": not a file");
  info.file_size = static_cast<uint64_t>(st.st_size);
  // `n` bytes from file position `at` into `into`.
  auto read_into = [&](uint8_t* into, uint64_t at, uint64_t n) {
    // pread may deliver less than asked, so the loop carries on from what has arrived and repeats
    // a call interrupted by a signal. Reaching the end of the file early counts as a failure.
    size_t done = 0;
    while (done < n) {
      const ssize_t k = pread(fd, into + done, n - done, static_cast<off_t>(at + done));
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) fail_io("cannot read " + path);
      done += static_cast<size_t>(k);
    }
  };
  auto read_at = [&](uint64_t at, uint64_t n) {
    std::vector<uint8_t> bytes(n);
    read_into(bytes.data(), at, n);
    return bytes;
  };
  // The locator lies in the program, which comes first; the first occurrence is its own.
  // It is read in growing pieces, each adding to what was read before: a program is far
  // smaller than the most it may be.
  const uint64_t scanned = std::min<uint64_t>(info.file_size, max_program_size);
  std::vector<uint8_t> head;
  std::optional<size_t> locator;
  // The pieces end at 128 KiB, 512 KiB, 2 MiB and at last 4 MiB, or at the file's size if that
  // comes first.
  for (uint64_t piece = std::min<uint64_t>(scanned, 128 << 10);;
       piece = std::min(scanned, 4 * piece)) {
    const uint64_t had = head.size();
    head.resize(piece);
    read_into(head.data() + had, had, piece - had);
    // Searches from the start again, not just the new piece, so that a locator lying across the
    // border of two pieces is found.
    locator =
        find_locator(std::string_view(reinterpret_cast<const char*>(head.data()), head.size()));
    if (locator || piece == scanned) break;
  }
  if (!locator)
    throw BuildError(path + ": no package locator found (not an installer made by mkinstaller)");
  info.machine = program_machine(head.data(), head.size());
  const uint64_t position =
      layout::get64(head.data() + *locator + layout::locator_descriptor_position);
  if (position == 0)
    throw BuildError(path + ": an installer program without a package (its locator is empty)");
  // Has to come before the header test below, whose unsigned subtraction would wrap round for a
  // position beyond the end of the file.
  if (position > info.file_size)
    throw BuildError(path + ": the locator points to " + decimal(position) +
                     ", outside the file of " + decimal(info.file_size) + " bytes");
  // The descriptor follows the program, so a position before the end of the locator itself cannot
  // be right.
  if (position < *locator + layout::locator_size)
    throw BuildError(path + ": the locator points to " + decimal(position) +
                     ", into the installer program, which runs to " +
                     decimal(*locator + layout::locator_size) + " at least");
  if (info.file_size - position < layout::header_size)
    throw BuildError(path + ": the locator points to " + decimal(position) + ", " +
                     decimal(info.file_size - position) + " bytes before the end of the file, " +
                     "too near it for a descriptor's header of " + decimal(layout::header_size));
  info.descriptor_position = position;
  // The header is read alone first, because it states how long the whole descriptor is.
  const std::vector<uint8_t> header = read_at(position, layout::header_size);
  const uint64_t length = stated_descriptor_length(header.data());
  if (length == 0)
    throw BuildError(path + ": no package descriptor at " + decimal(position) +
                     " (wrong signature or an unknown format version)");
  // Tested before read_at makes a buffer of this length, so a damaged length cannot ask for more
  // memory than the file has bytes left.
  if (length > info.file_size - position || length < layout::entries_start)
    throw BuildError(path + ": the package descriptor's length " + decimal(length) +
                     " does not fit the file of " + decimal(info.file_size) + " bytes");
  try {
    info.descriptor_bytes = read_at(position, length);
    info.record = parse_record(info.descriptor_bytes, position, info.descriptor);
  } catch (const BuildError& e) {
    throw BuildError(path + ": " + e.what());
  }
  const uint64_t archive_at = static_cast<uint64_t>(info.record.archive_position);
  info.archive_present = static_cast<uint64_t>(
      archive_bytes_present(info.descriptor, static_cast<int64_t>(info.file_size)));
  // The key id the descriptor records, and the one the trailer names, which must agree.
  // (The installer shows the first alone: it reads no trailer.)
  char recorded[17];
  // A descriptor without a key id is accepted: the id named by the trailer, if it can be read,
  // then stands in for it.
  const bool has_record = recorded_key_id(info.descriptor, recorded);
  // The trailer is taken from the very end of the file, which is right only when the archive and
  // trailer are there in full. In a file cut short, those last bytes would be something else.
  if (info.descriptor.trailer_kind == layout::trailer_signature &&
      info.archive_present ==
          static_cast<uint64_t>(info.descriptor.archive_length + info.descriptor.trailer_length)) {
    std::string text(info.descriptor.trailer_length, '\0');
    read_into(reinterpret_cast<uint8_t*>(text.data()), info.file_size - text.size(), text.size());
    const std::optional<KeyId> named = signature_key_id(text);
    const std::string named_text = named ? key_id_text(*named) : std::string();
    if (!has_record)
      info.key_id = named_text;  // made before the descriptor recorded it
    else if (!named)
      info.key_problem =
          std::string("the signature trailer names no key; the descriptor records key ") + recorded;
    else if (named_text != recorded)
      info.key_problem = "the signature trailer names key " + named_text + ", not key " + recorded +
                         " that the descriptor records";
  }
  // The recorded id is the one shown even when the trailer disagrees; the disagreement itself is
  // kept in key_problem.
  if (has_record) info.key_id = recorded;
  // The program's checksum, as the installer reads it.
  {
    DosFile file;
    open_read(file, dos_path_of(path), 1);
    std::vector<unsigned char> block(1 << 15);
    info.program_damaged =
        verify_program(file, info.descriptor, block.data(), static_cast<uint16_t>(block.size()))
            .fault != PackageFault::None;
    close_file(file);
  }
  // An archive that is cut short is not checksummed; installer_verdict judges its length
  // separately.
  if (checksum_archive &&
      info.archive_present ==
          static_cast<uint64_t>(info.descriptor.archive_length + info.descriptor.trailer_length)) {
    DosFile file;
    installer.take_as(file);
    seek_file(file, static_cast<int64_t>(archive_at));
    // 32 KiB, because the size is passed as a uint16_t: 32768 fits, whereas 65536 would turn into
    // 0.
    std::vector<unsigned char> block(1 << 15);
    const PackageVerdict verdict =
        verify_archive(file, info.descriptor, block.data(), static_cast<uint16_t>(block.size()));
    close_file(file);
    info.archive_checked = true;
    info.archive_damaged = verdict.fault != PackageFault::None;
  }
  return info;
}

}  // namespace

InstallerInfo read_installer(const std::string& path, bool checksum_archive) {
  const OpenInstaller installer(path);
  return read_open_installer(installer, path, checksum_archive);
}

// Reports the first fault in a fixed order: the entry table, the archive's length, the program's
// checksum, the archive's checksum. Later tests are skipped once one has failed, so a file with
// several faults shows just the earliest.
PackageVerdict installer_verdict(const InstallerInfo& info) {
  PackageVerdict verdict = check_table(info.descriptor);
  if (verdict.fault == PackageFault::None)
    verdict = check_archive_length(info.descriptor, static_cast<int64_t>(info.file_size));
  if (verdict.fault == PackageFault::None && info.program_damaged)
    verdict.fault = PackageFault::ProgramDamaged;
  if (verdict.fault == PackageFault::None && info.archive_damaged)
    verdict.fault = PackageFault::Damaged;
  return verdict;
}

// An empty string means no problem. A key mismatch is reported only when the package has no fault
// of its own.
std::string installer_problem(const InstallerInfo& info) {
  const PackageVerdict verdict = installer_verdict(info);
  if (verdict.fault == PackageFault::None) return info.key_problem;
  return std::string(verdict_text(verdict).view());
}

// The installer's own listing: what `INSTALLER --list` prints, byte for byte.
int list_installer(const std::string& path, bool json) {
  const InstallerInfo info = read_installer(path);
  // Puts out whatever is already buffered, so that it appears ahead of the listing.
  std::fflush(stdout);
  // A problem found here does not throw as it does in check_installer: it is handed to the
  // listing, and the result is still 0.
  const std::string problem = installer_problem(info);
  Text problem_text;
  append_text(problem_text, problem.c_str());
  print_package_listing(info.descriptor, static_cast<int64_t>(info.file_size), problem_text,
                        info.machine, info.key_id.c_str(), json);
  return 0;
}

std::string whole_line(const InstallerInfo& info) {
  // A coded archive: the coding and what it decodes to.
  std::string coded;
  // An xz archive of 4000 stored bytes that decodes to 9000 reads "archive 4000 bytes at 70000
  // (xz, 9000 decoded)"; a stored one ends after the position.
  if (info.record.coding != layout::coding_stored)
    coded = std::string(" (") + (info.record.coding == layout::coding_xz ? "xz" : "lz4") + ", " +
            std::to_string(archive_length(info.record)) + " decoded)";
  return escaped(info.path) + ": whole: " + info.machine + " installer, " +
         decimal(info.record.entries.size()) + " entries, archive " +
         decimal(static_cast<uint64_t>(stored_archive_length(info.record))) + " bytes at " +
         decimal(static_cast<uint64_t>(info.record.archive_position)) + coded;
}

// Only says which key is named, from the descriptor or else from the trailer; no signature is
// checked. Without a trailer or a key id the note is empty.
std::string signature_note(const InstallerInfo& info) {
  if (!info.key_id.empty()) return "; signed by key " + info.key_id + " (not verified here)";
  if (info.descriptor.trailer_kind != layout::trailer_none)
    return "; a signature trailer, no key id recorded";
  return {};
}

// Either prints one line and returns 0, or throws with the problem and prints nothing to standard
// output.
int check_installer(const std::string& path) {
  const InstallerInfo info = read_installer(path);
  if (const std::string problem = installer_problem(info); !problem.empty())
    throw BuildError(path + ": " + problem);
  std::printf("%s%s\n", whole_line(info).c_str(), signature_note(info).c_str());
  return 0;
}

int extract_installer(const std::string& path, const std::string& dir) {
  // Checked and extracted through one open file.
  const OpenInstaller installer(path);
  // Asks for the archive's checksum too, so damage is found before the first file is written.
  const InstallerInfo info = read_open_installer(installer, path, true);
  if (const std::string problem = installer_problem(info); !problem.empty())
    throw BuildError(path + ": " + problem + "; nothing extracted");
  // The installer's own walk, file services and word-stream conversion write the tree,
  // below the folder's text: every path there must fit in a DOS path, or the walk would
  // end in its middle.
  const Text destination = dos_path_of(dir);
  // Settled before the folder is created, so a refusal leaves nothing behind on the disk.
  const int32_t deepest = check_table(info.descriptor).deepest_path;
  if (!table_fits_below(destination, deepest))
    throw BuildError("cannot extract into " + escaped(dir) +
                     ": its path and the package's deepest path below it (" +
                     decimal(static_cast<uint64_t>(deepest)) +
                     " characters) do not fit in the 255 characters of a DOS path; nothing "
                     "extracted");
  std::error_code ec;
  // The result is judged by whether the folder exists afterwards, since create_directories also
  // returns false for one that was there already. When something else holds the name and ec is
  // empty, the message falls back to saying so.
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir))
    throw BuildError("cannot make the folder " + escaped(dir) + ": " +
                     (ec ? ec.message() : std::string("a file of that name is in the way")));
  DosFile archive;
  installer.take_as(archive);
  // Needed although the archive was just checked: that check moved the offset which this
  // descriptor shares.
  seek_file(archive, info.record.archive_position);
  // Extraction runs with the destination as current directory, and the old one is put back
  // afterwards. destination is absolute, so the change does not alter its meaning.
  const Text start_directory = current_directory();
  change_directory(destination);
  // Static so that the callbacks below can use them without capturing anything. They are assigned
  // separately because an initialiser would run only on the first call.
  static bool progress;
  static uint32_t total;
  progress = isatty(STDOUT_FILENO) != 0;
  total = info.descriptor.entry_count;
  extract_entries(archive, info.descriptor, destination,
                  {[](const Text&, const PackageEntry& e, uint32_t number) {
                     if (!progress) return;
                     // The carriage return rewrites the same line for each entry, and the name is
                     // padded or cut to 50 bytes so that a short one covers a longer one before
                     // it. Without a newline, the text needs the fflush to appear at once.
                     std::printf("\rextracting %u/%u %-50.50s", number, total,
                                 cp437_to_utf8(std::string(e.name.view())).c_str());
                     std::fflush(stdout);
                   },
                   [](uint32_t) {}, nullptr});
  close_file(archive);
  change_directory(start_directory);
  // Overwrites the last progress line, and is left out when standard output is not a terminal.
  if (progress) std::printf("\rextracted %u entries into %-50.50s\n", total, escaped(dir).c_str());
  return 0;
}
