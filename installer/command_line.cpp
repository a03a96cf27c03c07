#include "installer/command_line.h"

#include <unistd.h>

#include "common/cp437.h"
#include "common/number.h"
#include "common/write_all.h"
#include "files/dos_files.h"
#include "installer/extraction.h"
#include "installer/package/layout.h"
#include "installer/package/program_machine.h"
#include "installer/package_check.h"

#ifndef INSTALLER_VERSION
#define INSTALLER_VERSION "unknown"
#endif

namespace {

// Output goes through one fixed block, written out when full and at the end; what it
// writes to is set when the run begins (standard output, or standard error for
// messages and the progress line). The first write the host refuses is kept, so that
// the run cannot end as a success when what it printed did not arrive.
struct Output {
  int fd;
  unsigned n;
  int error;  // the host's error of that write, 0 while every one went through
  char bytes[4096];
};

Output out;

void flush(Output& o) {
  const int error = write_all(o.fd, o.bytes, o.n);
  if (o.error == 0) o.error = error;
  o.n = 0;
}

void put(Output& o, char c) {
  if (o.n == sizeof o.bytes) flush(o);
  o.bytes[o.n++] = c;
}

void put(Output& o, const char* s) {
  while (*s != '\0') put(o, *s++);
}

// A count or size; a negative one shows as 0.
void put_number(Output& o, int64_t v) {
  char digits[max_decimal_digits];
  const int n = decimal_digits(v < 0 ? 0 : static_cast<uint64_t>(v), digits);
  for (int i = 0; i < n; ++i) put(o, digits[i]);
}

// `n` code page 437 characters as UTF-8, escaped for a JSON string when `json`.
// Returns the characters written.
__attribute__((noinline)) int put_chars(Output& o, const unsigned char* chars, int n, bool json) {
  for (int k = 0; k < n; ++k) {
    const unsigned char c = chars[k];
    if (json && (c == '"' || c == '\\')) put(o, '\\');
    if (c >= 32 && c < 127) {
      put(o, static_cast<char>(c));
      continue;
    }
    char utf8[4];
    const int n = utf8_encode(cp437_glyphs[c] == 0 ? ' ' : cp437_glyphs[c], utf8);
    for (int i = 0; i < n; ++i) put(o, utf8[i]);
  }
  return n;
}

template <int N>
int put_text(Output& o, const ShortText<N>& t, bool json = false) {
  return put_chars(o, t.chars, t.length, json);
}

void pad(Output& o, int n) {
  while (n-- > 0) put(o, ' ');
}

bool is_encoded(const PackageEntry& e) {
  return e.kind == EntryKind::File && !e.name.empty() && e.name.last() == '_';
}

// The width of put_number's figure.
int digits_of(int64_t v) {
  char digits[max_decimal_digits];
  return decimal_digits(v < 0 ? 0 : static_cast<uint64_t>(v), digits);
}

const char* program_name = "installer";

// Starts a line on standard error, after what waits for standard output: the
// program's name and `what`.
void start_complaint(const char* what) {
  flush(out);
  out.fd = 2;
  put(out, program_name);
  put(out, what);
}

// Ends the run with `status`, or with 101 (a refused write) when what it printed could
// not be written, saying so on standard error (which can only tell of standard output:
// a standard error that refuses writes takes no line either).
[[noreturn]] void finish(int status) {
  flush(out);
  if (out.error != 0) {
    start_complaint(": cannot write standard output: ");
    put(out, host_reason(out.error));
    put(out, '\n');
    flush(out);
    if (status == 0) status = DosWriteFailed;
  }
  halt_program(status);
}

[[noreturn]] void bad_usage(const char* what, const char* argument = nullptr) {
  start_complaint(": ");
  put(out, what);
  if (argument != nullptr) put(out, argument);
  put(out, " (try --help)\n");
  finish(2);
}

void show_help() {
  put(out, "usage: ");
  put(out, program_name);
  put(out,
      " [--extract DIR [--quiet] | --check | --list [--json] | --help | --version]\n"
      "\n"
      "Without an option: the interactive installation on this terminal.\n"
      "  --extract DIR  install into DIR (made when missing) without a terminal or\n"
      "                 questions; the viewer is not started\n"
      "  --quiet        no progress line on standard error\n"
      "  --check        exit 0 when the package is whole, 1 when not\n"
      "  --list         the release, the viewer and the files; --json: as JSON\n"
      "Exit status 2: a bad command line; 100 or 23: a cut or damaged package.\n");
}

// Six decimals, trailing zeros dropped: "2", "2.083333".
void put_fraction(Output& o, double v) {
  const uint64_t millionths = static_cast<uint64_t>(v * 1000000 + 0.5);
  put_number(o, millionths / 1000000);
  uint64_t rest = millionths % 1000000;
  if (rest == 0) return;
  put(o, '.');
  for (uint64_t unit = 100000; rest != 0; unit /= 10) {
    put(o, static_cast<char>('0' + rest / unit));
    rest %= unit;
  }
}

// `text`, then the number `v`: a JSON member (`text` holding its separator, name and
// colon), a figure after its words.
void put_after(Output& o, const char* text, int64_t v) {
  put(o, text);
  put_number(o, v);
}

void put_flag(Output& o, const char* key, bool on) {
  put(o, key);
  put(o, on ? "true" : "false");
}

}  // namespace

void print_package_listing(const PackageDescriptor& p, int64_t file_bytes,
                           const PackageVerdict& verdict, const char* machine, bool json) {
  out.fd = 1;
  out.error = 0;
  Text releaser;
  for (int k = 1; k <= p.release_info.releaser.length; ++k)
    append_char(releaser,
                static_cast<unsigned char>(p.release_info.releaser.at(k) - releaser_shift));
  while (!releaser.empty() && releaser.last() == 0) drop_last(releaser);
  const bool whole = verdict.fault == PackageFault::None;
  const int64_t present = archive_bytes_present(p, file_bytes);
  if (json) {
    put_after(out, "{\"format_version\": ", p.format_version);
    put(out, ", \"machine\": \"");
    put(out, machine);
    put(out, "\", \"releaser\": \"");
    put_text(out, releaser, true);
    put(out, "\", \"date\": \"");
    put_text(out, p.release_info.date, true);
    put(out, "\", \"time\": \"");
    put_text(out, p.release_info.time, true);
    put(out, "\", \"viewer_path\": \"");
    put_text(out, p.viewer_path, true);
    put(out, "\", \"bar_step\": ");
    put_fraction(out, p.bar_step);
    put_after(out, ", \"archive_position\": ", p.archive_position);
    put_after(out, ", \"archive_length\": ", p.archive_length);
    put_after(out, ", \"archive_present\": ", present);
    put_after(out, ", \"archive_checksum\": ", p.archive_checksum);
    put_after(out, ", \"descriptor_position\": ", p.descriptor_position);
    put_flag(out, ", \"whole\": ", whole);
    put(out, ", \"problem\": ");
    if (whole) {
      put(out, "null");
    } else {
      put(out, "\"");
      put_text(out, verdict_text(verdict), true);
      put(out, "\"");
    }
    put(out, ", \"entries\": [");
    EntryCursor cursor = first_entry(p);
    PackageEntry e;
    while (next_entry(p, cursor, e)) {
      put(out, cursor.number > 1 ? ", {\"kind\": \"" : "{\"kind\": \"");
      put(out, e.kind == EntryKind::File ? "file" : "directory");
      put(out, "\", \"name\": \"");
      put_text(out, e.name, true);
      put_after(out, "\", \"size\": ", e.size);
      put_after(out, ", \"offset\": ", e.offset);
      put_flag(out, ", \"encoded\": ", is_encoded(e));
      put_flag(out, ", \"executable\": ", (e.flags & layout::flag_executable) != 0);
      put(out, '}');
    }
    put(out, "]}\n");
    flush(out);
    return;
  }
  put(out, "machine      ");
  put(out, machine);
  put(out, "\nreleased by  ");
  put_text(out, releaser);
  put(out, "\ndate         ");
  put_text(out, p.release_info.date);
  put(out, "\ntime         ");
  put_text(out, p.release_info.time);
  put(out, "\nviewer       ");
  if (p.viewer_path.empty())
    put(out, "(none)");
  else
    put_text(out, p.viewer_path);
  put(out, "\nbar step     ");
  put_fraction(out, p.bar_step);
  put_after(out, "\narchive      ", p.archive_length);
  put_after(out, " bytes at ", p.archive_position);
  put(out, "\nstate        ");
  if (whole)
    put(out, "whole");
  else
    put_text(out, verdict_text(verdict));
  put(out, "\n\n");
  int name_width = 4, size_width = 4, offset_width = 6;
  EntryCursor cursor = first_entry(p);
  PackageEntry e;
  while (next_entry(p, cursor, e)) {
    if (e.name.length > name_width) name_width = e.name.length;
    if (digits_of(e.size) > size_width) size_width = digits_of(e.size);
    if (digits_of(e.offset) > offset_width) offset_width = digits_of(e.offset);
  }
  const int number_width = digits_of(p.entry_count);
  put(out, "#");
  pad(out, number_width - 1 + 2);
  put(out, "kind       name");
  pad(out, name_width - 4 + 2 + size_width - 4);
  put(out, "size");
  pad(out, 2 + offset_width - 6);
  put(out, "offset  notes\n");
  cursor = first_entry(p);
  while (next_entry(p, cursor, e)) {
    const uint32_t n = cursor.number;
    put_number(out, n);
    pad(out, number_width - digits_of(n) + 2);
    put(out, e.kind == EntryKind::File ? "file       " : "directory  ");
    pad(out, name_width - put_text(out, e.name) + 2 + size_width - digits_of(e.size));
    put_number(out, e.size);
    pad(out, 2 + offset_width - digits_of(e.offset));
    put_number(out, e.offset);
    const bool encoded = is_encoded(e), executable = (e.flags & layout::flag_executable) != 0;
    if (encoded) put(out, "  encoded");
    if (executable) put(out, encoded ? ", executable" : "  executable");
    put(out, "\n");
  }
  flush(out);
}

int standard_output_error() {
  return out.error;
}

namespace {

// The package's table and archive judged, reading the archive from the installer's own
// file (`file_bytes` long, left open at its end in `program`), and the machine its
// program is for.
PackageVerdict judge_package(const PackageDescriptor& package, DosFile& program,
                             int64_t& file_bytes, const char*& machine) {
  open_own_program(program);
  file_bytes = file_size(program);
  unsigned char header[program_header_bytes];
  read_block(program, header, sizeof header);
  machine = program_machine(header, sizeof header);
  PackageVerdict verdict = check_table(package);
  if (verdict.fault == PackageFault::None) verdict = check_archive_length(package, file_bytes);
  if (verdict.fault != PackageFault::None) return verdict;
  seek_file(program, package.archive_position);
  unsigned char buffer[8192];
  return verify_archive(program, package, buffer, sizeof buffer);
}

[[noreturn]] void check_package() {
  DescriptorProblem problem;
  const PackageDescriptor* package = read_own_package(problem);
  Output& o = out;
  if (package == nullptr) {
    start_complaint(": not whole: ");
    put(o, descriptor_problem_text(problem));
    put(o, '\n');
    finish(1);
  }
  DosFile program;
  int64_t file_bytes;
  const char* machine;
  const PackageVerdict verdict = judge_package(*package, program, file_bytes, machine);
  if (verdict.fault != PackageFault::None) o.fd = 2;
  put(o, program_name);
  put(o, verdict.fault == PackageFault::None ? ": whole: " : ": not whole: ");
  if (verdict.fault == PackageFault::None) {
    put(o, machine);
    put_after(o, " installer, ", package->entry_count);
    put_after(o, " entries, archive ", package->archive_length);
    put(o, " bytes, CRC-32 verified");
  } else {
    put_text(o, verdict_text(verdict));
  }
  put(o, "\n");
  finish(verdict.fault == PackageFault::None ? 0 : 1);
}

// The progress line on standard error: the entry being written, over the line before.
Output& progress = out;
uint32_t progress_total = 0;

Text progress_folder;

void show_progress(const Text&, const PackageEntry& entry, uint32_t number) {
  Text& folder = progress_folder;
  if (entry.kind == EntryKind::Directory) folder = entry.name;
  put_after(progress, "\rextracting ", number);
  put_after(progress, "/", progress_total);
  put(progress, ' ');
  int shown = 0;
  if (!folder.empty()) {
    shown += put_text(progress, folder) + 1;
    put(progress, "\\");
  }
  if (entry.kind == EntryKind::File) shown += put_text(progress, entry.name);
  pad(progress, 60 - shown);
  put(progress, "\x1b[K");
  flush(progress);
}

void no_progress(const Text&, const PackageEntry&, uint32_t) {}
void entry_done(uint32_t) {}

// A host path from the command line as a DOS path in the host's spelling: absolute from
// the current directory, "/" kept as a separator. False when a character has no code
// page 437 form or the path is too long.
bool dos_path_of_argument(const char* argument, Text& dos) {
  if (argument[0] == '/') {
    dos = "C:";
  } else {
    dos = current_directory();
    if (dos.last() != '\\') append_char(dos, '\\');
  }
  const auto* s = reinterpret_cast<const unsigned char*>(argument);
  int n = 0;
  while (s[n] != 0) ++n;
  while (n > 1 && s[n - 1] == '/') --n;  // "out/" is "out"
  for (int i = 0; i < n;) {
    uint32_t code = 0;
    const int used = utf8_decode(s + i, n - i, code);
    if (used <= 0) return false;
    const int c = cp437_from_unicode(code);
    if (c < 0 || dos.length == Text::capacity) return false;
    append_char(dos, static_cast<unsigned char>(c));
    i += used;
  }
  return true;
}

[[noreturn]] void extract_to(const char* directory, bool quiet) {
  Text destination;
  if (!dos_path_of_argument(directory, destination))
    bad_usage("cannot name the directory ", directory);
  const PackageDescriptor& package = open_own_package();
  // Nothing is written before the whole archive has been read and found sound.
  DosFile program;
  int64_t file_bytes;
  const char* machine;
  const PackageVerdict verdict = judge_package(package, program, file_bytes, machine);
  if (verdict.fault != PackageFault::None) refuse_package(program, verdict, "check_package");
  if (!directory_exists(destination)) make_directory(destination);
  seek_file(program, package.archive_position);
  const Text start_directory = current_directory();
  change_directory(destination);
  const bool show = !quiet && isatty(2) == 1;
  progress.fd = 2;
  progress_total = package.entry_count;
  extract_entries(program, package, destination,
                  {show ? show_progress : no_progress, entry_done, nullptr});
  close_file(program);
  change_directory(start_directory);
  if (show) {
    put_after(progress, "\rextracted ", package.entry_count);
    put(progress, " entries into ");
    put(progress, directory);
    put(progress, "\x1b[K\n");
    flush(progress);
  }
  finish(0);
}

bool same(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

}  // namespace

const char* short_program_name(const char* argv0) {
  const char* name = argv0 != nullptr ? argv0 : "installer";
  for (const char* c = name; *c != '\0'; ++c)
    if (*c == '/') name = c + 1;
  return name;
}

void run_command_line(int argc, char** argv) {
  out.fd = 1;
  program_name = short_program_name(argc > 0 ? argv[0] : nullptr);
  enum class Mode : uint8_t { None, Help, Version, List, Check, Extract } mode = Mode::None;
  bool json = false, quiet = false;
  const char* directory = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    Mode wanted = Mode::None;
    if (same(a, "-h") || same(a, "--help"))
      wanted = Mode::Help;
    else if (same(a, "--version"))
      wanted = Mode::Version;
    else if (same(a, "--list"))
      wanted = Mode::List;
    else if (same(a, "--check"))
      wanted = Mode::Check;
    else if (same(a, "--extract")) {
      if (i + 1 >= argc) bad_usage("--extract needs a directory");
      wanted = Mode::Extract;
      directory = argv[++i];
    } else if (same(a, "--json"))
      json = true;
    else if (same(a, "--quiet"))
      quiet = true;
    else if (a[0] == '-')
      bad_usage("unknown option ", a);
    else
      bad_usage("unexpected argument ", a);
    if (wanted != Mode::None) {
      if (mode != Mode::None)
        bad_usage("one of --extract, --check, --list, --help, --version at a time");
      mode = wanted;
    }
  }
  if (json && mode != Mode::List) bad_usage("--json goes with --list");
  if (quiet && mode != Mode::Extract) bad_usage("--quiet goes with --extract");
  switch (mode) {
    case Mode::Help:
      show_help();
      finish(0);
    case Mode::Version:
      put(out, program_name);
      put_after(out, ": installer " INSTALLER_VERSION ", package format ", layout::format_version);
      put(out, '\n');
      finish(0);
    case Mode::List: {
      const PackageDescriptor& package = open_own_package();
      DosFile program;
      int64_t file_bytes;
      const char* machine;
      const PackageVerdict verdict = judge_package(package, program, file_bytes, machine);
      print_package_listing(package, file_bytes, verdict, machine, json);
      finish(0);
    }
    case Mode::Check:
      check_package();
    case Mode::Extract:
      extract_to(directory, quiet);
    case Mode::None:
      break;
  }
  bad_usage("no request");
}
