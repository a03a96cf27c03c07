#include "installer/command_line.h"

#include <unistd.h>

#include "common/cp437.h"
#include "common/escape.h"
#include "common/number.h"
#include "common/write_all.h"
#include "files/directories.h"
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
  // Applies to the whole block at the time it is flushed, not to each character as it is put.
  int fd;
  unsigned n;
  int error;  // the host's error of that write, 0 while every one went through
  char bytes[4096];
};

Output out;

// Empties the block even when the write failed: the bytes are lost, but `put` can go on without
// running past the end. Only the first error is stored, so a later write that succeeds does not
// hide it.
void flush(Output& o) {
  const int error = write_all(o.fd, o.bytes, o.n);
  if (o.error == 0) o.error = error;
  o.n = 0;
}

void put(Output& o, char c) {
  // Flushing before the store keeps the index below 4096. A block that has just become full
  // therefore waits until the next character or an explicit flush.
  if (o.n == sizeof o.bytes) flush(o);
  o.bytes[o.n++] = c;
}

void put(Output& o, const char* s) {
  while (*s != '\0') put(o, *s++);
}

// A text from outside (an argument, a host path), escaped: it can neither break the line
// nor act on the terminal.
void put_shown(Output& o, const char* s) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(s);
  size_t n = 0;
  while (bytes[n] != 0) ++n;
  char piece[escaped_piece_capacity];
  for (size_t at = 0; at < n;) {
    int shown = 0;
    at += escape_piece(bytes + at, n - at, piece, shown);
    for (int i = 0; i < shown; ++i) put(o, piece[i]);
  }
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
    // The backslash goes in front and the character itself follows below, since both of these are
    // printable ASCII.
    if (json && (c == '"' || c == '\\')) put(o, '\\');
    // Printable ASCII is the same in code page 437 and UTF-8. Everything else, codes below 32
    // included, goes through the glyph table, so no raw control byte of a name reaches the
    // terminal or a JSON string.
    if (c >= 32 && c < 127) {
      put(o, static_cast<char>(c));
      continue;
    }
    char utf8[4];
    // This `n` hides the parameter and counts UTF-8 bytes. The value returned at the end is the
    // parameter, the number of characters, which is what column widths need.
    const int n = utf8_encode(cp437_glyphs[c] == 0 ? ' ' : cp437_glyphs[c], utf8);
    for (int i = 0; i < n; ++i) put(o, utf8[i]);
  }
  return n;
}

template <int N>
int put_text(Output& o, const ShortText<N>& t, bool json = false) {
  return put_chars(o, t.chars, t.length, json);
}

// A symbolic link's text, host bytes as they are; a control character (and in JSON a
// quote or a backslash) escaped, so that the listing stays one line. Returns the
// characters shown (a UTF-8 sequence counts once).
int put_host_bytes(Output& o, const unsigned char* bytes, int n, bool json) {
  int shown = 0;
  for (int k = 0; k < n; ++k) {
    const unsigned char c = bytes[k];
    if (c < 32 || c == 127) {
      const char hex[] = "0123456789abcdef";
      put(o, json ? "\\u00" : "\\x");
      put(o, hex[c >> 4]);
      put(o, hex[c & 15]);
      shown += json ? 6 : 4;
      continue;
    }
    if (json && (c == '"' || c == '\\')) put(o, '\\');
    put(o, static_cast<char>(c));
    shown += (c & 0xC0) != 0x80;
  }
  return shown;
}

// What stands in the name column: the name, and a link's target after it.
int put_entry_name(Output& o, const PackageEntry& e) {
  int n = put_text(o, e.name);
  if (e.kind == EntryKind::SymbolicLink) {
    put(o, " -> ");
    n += 4 + put_host_bytes(o, e.target, e.target_length, false);
  } else if (e.kind == EntryKind::HardLink) {
    put(o, " link to ");
    n += 9 + put_chars(o, e.target, e.target_length, false);
  }
  return n;
}

// The name column's width for `e`, as put_entry_name fills it.
int entry_name_width(const PackageEntry& e) {
  int n = e.name.length;
  if (e.kind == EntryKind::SymbolicLink) {
    n += 4;
    for (int k = 0; k < e.target_length; ++k) {
      const unsigned char c = e.target[k];
      n += c < 32 || c == 127 ? 4 : (c & 0xC0) != 0x80;
    }
  } else if (e.kind == EntryKind::HardLink) {
    n += 9 + e.target_length;
  }
  return n;
}

void put_mode(Output& o, uint16_t mode) {
  put(o, static_cast<char>('0' + (mode >> 9 & 7)));
  put(o, static_cast<char>('0' + (mode >> 6 & 7)));
  put(o, static_cast<char>('0' + (mode >> 3 & 7)));
  put(o, static_cast<char>('0' + (mode & 7)));
}

// A zero or negative count puts nothing, so callers may pass a difference without checking it
// first.
void pad(Output& o, int n) {
  while (n-- > 0) put(o, ' ');
}

// A path below the destination as scripts spell it: "/" between the levels.
void put_path(Output& o, const Text& folder, const Text& name, bool json) {
  unsigned char chars[Text::capacity];
  int n = 0;
  auto add = [&](const Text& t) {
    for (int k = 0; k < t.length; ++k) chars[n++] = t.chars[k] == '\\' ? '/' : t.chars[k];
  };
  add(folder);
  if (!folder.empty() && !name.empty() && n < Text::capacity) chars[n++] = '/';
  if (n + name.length <= Text::capacity) add(name);
  put_chars(o, chars, n, json);
}

const char* kind_word(EntryKind kind) {
  switch (kind) {
    case EntryKind::File:
      return "file";
    case EntryKind::Directory:
      return "directory";
    case EntryKind::SymbolicLink:
      return "symlink";
    case EntryKind::HardLink:
      return "hardlink";
  }
  return "file";
}

const char* coding_word(uint8_t coding) {
  return coding == layout::coding_xz ? "xz" : coding == layout::coding_lz4 ? "lz4" : "stored";
}

bool is_encoded(const PackageEntry& e) {
  // The test for an empty name has to come before `last()`, which needs a character to look at.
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
  // Has to come before the descriptor changes, or text meant for standard output would go to
  // standard error. The descriptor stays at 2 afterwards, so whatever the caller puts next
  // continues the same line.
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
    // A run that already failed keeps its own status: a check that ends with 1 still ends with 1
    // when its output could not be written.
    if (status == 0) status = DosWriteFailed;
  }
  halt_program(status);
}

[[noreturn]] void bad_usage(const char* what, const char* argument = nullptr) {
  start_complaint(": ");
  put(out, what);
  if (argument != nullptr) put_shown(out, argument);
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
      "  --extract DIR  install into DIR (any host path; made with its parents when\n"
      "                 missing) without a terminal or questions; the viewer is not\n"
      "                 started; DIR may also follow \"=\" (--extract=DIR)\n"
      "  --quiet        no progress line on standard error\n"
      "  --check        exit 0 when the package is whole, 1 when not\n"
      "  --list         the title, the release, the viewer and the files; --json: as\n"
      "                 JSON, each entry with its path (\"/\" between the levels)\n"
      "\n"
      "exit status:\n"
      "  0    done; also Esc at the destination prompt\n"
      "  1    no interactive terminal (nothing touched), or --check: not whole\n"
      "  2    a bad command line\n"
      "  23   the package is damaged; 100: it is cut short (nothing written)\n"
      "  101  not enough space for --extract (nothing written), a full disk, or\n"
      "       standard output closed (a full disk, a closed pipe)\n"
      "  255  Ctrl-C\n"
      "  other  the DOS error number of a failed file operation: 2 file not found,\n"
      "       3 path not found, 4 too many open files, 5 access denied\n");
}

// Six decimals, trailing zeros dropped: "2", "2.083333".
void put_fraction(Output& o, double v) {
  // Adding 0.5 before the cut rounds to the nearest millionth. 2.0833333 becomes 2083333, which is
  // split into 2 and a rest of 83333.
  const uint64_t millionths = static_cast<uint64_t>(v * 1000000 + 0.5);
  put_number(o, millionths / 1000000);
  uint64_t rest = millionths % 1000000;
  if (rest == 0) return;
  put(o, '.');
  // Stops as soon as nothing is left, which drops trailing zeros, while leading ones are still
  // put: a rest of 83333 gives 0 at unit 100000, then 8, 3, 3, 3, 3. The unit cannot reach 0
  // inside the loop, because at unit 1 the rest becomes 0.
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

void print_package_listing(const PackageDescriptor& p, int64_t file_bytes, const Text& problem,
                           const char* machine, const char* key_id, bool json) {
  const bool is_signed = p.trailer_kind != layout::trailer_none;
  out.fd = 1;
  out.error = 0;
  Text releaser;
  for (int k = 1; k <= p.release_info.releaser.length; ++k)
    append_char(releaser,
                static_cast<unsigned char>(p.release_info.releaser.at(k) - releaser_shift));
  while (!releaser.empty() && releaser.last() == 0) drop_last(releaser);
  const bool whole = problem.empty();
  const int64_t present = archive_bytes_present(p, file_bytes);
  if (json) {
    put_after(out, "{\"format_version\": ", p.format_version);
    put(out, ", \"machine\": \"");
    put(out, machine);
    put(out, "\", \"title\": \"");
    put_text(out, p.title, true);
    put(out, "\", \"coding\": \"");
    put(out, coding_word(p.coding));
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
    put(out, p.filter == layout::filter_x86 ? ", \"filter\": \"x86\"" : ", \"filter\": \"none\"");
    put_after(out, ", \"level\": ", p.level);
    put_flag(out, ", \"extreme\": ", (p.coding_flags & layout::coding_flag_extreme) != 0);
    put_after(out, ", \"window\": ", p.window);
    put_after(out, ", \"decoded_length\": ", p.decoded_length);
    put_after(out, ", \"descriptor_position\": ", p.descriptor_position);
    put_flag(out, ", \"signed\": ", is_signed);
    put(out, ", \"key_id\": ");
    if (key_id[0] != '\0') {
      put(out, '"');
      put(out, key_id);
      put(out, '"');
    } else {
      put(out, "null");
    }
    put_flag(out, ", \"whole\": ", whole);
    put(out, ", \"problem\": ");
    if (whole) {
      put(out, "null");
    } else {
      put(out, "\"");
      put_text(out, problem, true);
      put(out, "\"");
    }
    put(out, ", \"entries\": [");
    EntryCursor cursor = first_entry(p);
    PackageEntry e;
    Text folder;  // the directory entry the files that follow it belong to
    while (next_entry(p, cursor, e)) {
      put(out, cursor.number > 1 ? ", {\"kind\": \"" : "{\"kind\": \"");
      put(out, kind_word(e.kind));
      put(out, "\", \"name\": \"");
      put_text(out, e.name, true);
      put(out, "\", \"path\": \"");
      if (e.kind == EntryKind::Directory) {
        folder = e.name;
        put_path(out, Text(), e.name, true);
      } else {
        put_path(out, folder, e.name, true);
      }
      if (e.kind == EntryKind::SymbolicLink) {
        // A link's text is host bytes, as they are.
        put(out, "\", \"target\": \"");
        put_host_bytes(out, e.target, e.target_length, true);
      } else if (e.kind == EntryKind::HardLink) {
        put(out, "\", \"target\": \"");
        put_chars(out, e.target, e.target_length, true);
      }
      put_after(out, "\", \"size\": ", e.size);
      put_after(out, ", \"offset\": ", e.offset);
      put_flag(out, ", \"encoded\": ", is_encoded(e));
      put_flag(out, ", \"executable\": ", (e.flags & layout::flag_executable) != 0);
      // What only some entries have is listed where they have it.
      if ((e.flags & layout::flag_has_mode) != 0) {
        put(out, ", \"mode\": \"");
        put_mode(out, e.mode);
        put(out, '"');
      }
      put(out, '}');
    }
    put(out, "]}\n");
    flush(out);
    return;
  }
  put(out, "machine      ");
  put(out, machine);
  // Formats before 4 record no title.
  if (!p.title.empty()) {
    put(out, "\ntitle        ");
    put_text(out, p.title);
  }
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
  if (p.coding != layout::coding_stored) {
    // A coded archive: what it decodes to, and how it was coded.
    put(out, "\ncoding       ");
    put(out, coding_word(p.coding));
    if (p.filter == layout::filter_x86) put(out, " behind the x86 filter");
    put_after(out, ", level ", p.level);
    if ((p.coding_flags & layout::coding_flag_extreme) != 0) put(out, " extreme");
    put_after(out, ", window ", p.window);
    put_after(out, ", decoded ", p.decoded_length);
    put(out, " bytes");
  }
  put(out, "\nstate        ");
  if (whole)
    put(out, "whole");
  else
    put_text(out, problem);
  put(out, "\nsignature    ");
  if (!is_signed) {
    put(out, "none");
  } else if (key_id[0] != '\0') {
    put(out, "key ");
    put(out, key_id);
    put(out, " (not verified here)");
  } else {
    put(out, "a trailer, no key id recorded");
  }
  put(out, "\n\n");
  int name_width = 4, size_width = 4, offset_width = 6;
  EntryCursor cursor = first_entry(p);
  PackageEntry e;
  while (next_entry(p, cursor, e)) {
    if (entry_name_width(e) > name_width) name_width = entry_name_width(e);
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
    put(out, kind_word(e.kind));
    pad(out, 11 - static_cast<int>(__builtin_strlen(kind_word(e.kind))));
    pad(out, name_width - put_entry_name(out, e) + 2 + size_width - digits_of(e.size));
    put_number(out, e.size);
    pad(out, 2 + offset_width - digits_of(e.offset));
    put_number(out, e.offset);
    const bool encoded = is_encoded(e), executable = (e.flags & layout::flag_executable) != 0;
    if (encoded) put(out, "  encoded");
    if (executable) put(out, encoded ? ", executable" : "  executable");
    if ((e.flags & layout::flag_has_mode) != 0) {
      put(out, encoded || executable ? ", mode " : "  mode ");
      put_mode(out, e.mode);
    }
    put(out, "\n");
  }
  flush(out);
}

// Lets a caller of `print_package_listing` learn whether the listing was written; 0 means that
// every write went through.
int standard_output_error() {
  return out.error;
}

namespace {

// The package's table, program and archive judged, reading them from the installer's own
// file (`file_bytes` long, left open in `program`), the machine its program is for and
// the key id its descriptor records for its signature (empty when none).
PackageVerdict judge_package(const PackageDescriptor& package, DosFile& program,
                             int64_t& file_bytes, const char*& machine, char (&key_id)[17],
                             int32_t* deepest_path = nullptr) {
  open_own_program(program);
  file_bytes = file_size(program);
  unsigned char header[program_header_bytes];
  read_block(program, header, sizeof header);
  machine = program_machine(header, sizeof header);
  PackageVerdict verdict = check_table(package);
  if (deepest_path != nullptr) *deepest_path = verdict.deepest_path;
  if (verdict.fault == PackageFault::None) verdict = check_archive_length(package, file_bytes);
  recorded_key_id(package, key_id);
  if (verdict.fault != PackageFault::None) return verdict;
  unsigned char buffer[8192];
  verdict = verify_program(program, package, buffer, sizeof buffer);
  if (verdict.fault != PackageFault::None) return verdict;
  seek_file(program, package.archive_position);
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
  char key_id[17];
  const PackageVerdict verdict = judge_package(*package, program, file_bytes, machine, key_id);
  if (verdict.fault != PackageFault::None) o.fd = 2;
  put(o, program_name);
  put(o, verdict.fault == PackageFault::None ? ": whole: " : ": not whole: ");
  if (verdict.fault == PackageFault::None) {
    put(o, machine);
    put_after(o, " installer, ", package->entry_count);
    put_after(o, " entries, archive ", package->archive_length);
    if (package->coding != layout::coding_stored) {
      put(o, " bytes (");
      put(o, coding_word(package->coding));
      put_after(o, ", ", package->decoded_length);
      put(o, " decoded)");
    } else {
      put(o, " bytes");
    }
    put(o, ", CRC-32 verified");
    if (key_id[0] != '\0') {
      put(o, "; signed by key ");
      put(o, key_id);
      put(o, " (not verified here)");
    } else if (package->trailer_kind != layout::trailer_none) {
      put(o, "; a signature trailer, no key id recorded");
    }
  } else {
    put_text(o, verdict_text(verdict));
  }
  put(o, "\n");
  finish(verdict.fault == PackageFault::None ? 0 : 1);
}

// The progress line on standard error: the entry being written, over the line before.
Output& progress = out;
// Set by `extract_to` before extraction starts, since the callback receives only the entry and its
// number.
uint32_t progress_total = 0;

// The last directory entry seen. File entries carry only their own name, so the line shows them
// under this folder; it stays empty until a directory comes.
Text progress_folder;

// The terminal's columns on standard error, 0 when it does not say.
int progress_columns() {
  return standard_error_columns();
}

// One line that fits the terminal's width: `head` (ASCII), then `chars` (code page
// 437) cut to what the width leaves, and the rest of the line erased, so that a long
// name never wraps onto a line of its own.
void put_progress_line(const char* head, const unsigned char* chars, int n, const char* tail) {
  int room = progress_columns() - 1;
  if (room <= 0) room = 79;
  put(progress, '\r');
  int head_length = 0;
  while (head[head_length] != '\0') ++head_length;
  if (head_length > room) head_length = room;
  for (int i = 0; i < head_length; ++i) put(progress, head[i]);
  room -= head_length;
  put_chars(progress, chars, n < room ? n : room, false);
  put(progress, "\x1b[K");
  put(progress, tail);
  flush(progress);
}

void show_progress(const Text&, const PackageEntry& entry, uint32_t number) {
  Text& folder = progress_folder;
  if (entry.kind == EntryKind::Directory) folder = entry.name;
  char head[40];
  int h = 0;
  for (const char* part : {"extracting "})
    while (*part != '\0') head[h++] = *part++;
  h += decimal_digits(number, head + h);
  head[h++] = '/';
  h += decimal_digits(progress_total, head + h);
  head[h++] = ' ';
  head[h] = '\0';
  unsigned char chars[2 * Text::capacity + 1];
  int n = 0;
  for (int k = 0; k < folder.length; ++k) chars[n++] = folder.chars[k];
  if (entry.kind != EntryKind::Directory) {
    if (n > 0) chars[n++] = '\\';
    for (int k = 0; k < entry.name.length; ++k) chars[n++] = entry.name.chars[k];
  }
  put_progress_line(head, chars, n, "");
}

void no_progress(const Text&, const PackageEntry&, uint32_t) {}
void entry_done(uint32_t) {}

// Words for a DOS error number, where a failure's report has no line of its own.
const char* dos_error_words(int code) {
  switch (code) {
    case DosFileNotFound:
      return "file not found";
    case DosPathNotFound:
      return "path not found";
    case DosTooManyOpenFiles:
      return "too many open files";
    case DosAccessDenied:
      return "access denied";
    case DosWriteFailed:
      return "the disk is full";
    case DosReadPastEnd:
      return "a file ended early";
    case DosDataError:
      return "data error";
    default:
      return "a file operation failed";
  }
}

const char* extract_directory = nullptr;
bool progress_shown = false;

// A failed file operation during --extract: standard output is the script's, so the
// report goes to standard error, in plain words first (what failed, where and why),
// then its first line as the log keeps it.
[[noreturn]] void report_extraction_failure(int code, const char* first_line,
                                            const char* second_line) {
  flush(out);
  out.fd = 2;
  if (progress_shown) put(out, '\n');
  put(out, program_name);
  put(out, ": cannot install into ");
  put_shown(out, extract_directory);
  put(out, ": ");
  put(out, second_line[0] != '\0' ? second_line : dos_error_words(code));
  put(out, '\n');
  put(out, program_name);
  put(out, ": ");
  put(out, first_line);
  put(out, '\n');
  flush(out);
  ::_exit(code);
}

// The bytes the package takes once written, each file rounded up to whole blocks of
// `block` bytes and each folder one block, with the largest word-stream file's
// encoded form beside its converted one, as the conversion needs.
int64_t bytes_needed(const PackageDescriptor& package, int64_t block) {
  if (block <= 0) block = 4096;
  auto blocks = [&](int64_t bytes) { return (bytes + block - 1) / block * block; };
  int64_t total = 0, largest_encoded = 0;
  EntryCursor cursor = first_entry(package);
  PackageEntry e;
  while (next_entry(package, cursor, e)) {
    if (e.kind == EntryKind::Directory) {
      total += block;
    } else if (is_encoded(e)) {
      total += blocks(e.size / 2);
      if (e.size > largest_encoded) largest_encoded = e.size;
    } else {
      total += blocks(e.size);
    }
  }
  return total + blocks(largest_encoded);
}

[[noreturn]] void extract_to(const char* directory, bool quiet) {
  if (directory[0] == '\0') bad_usage("--extract needs a directory");
  const PackageDescriptor& package = open_own_package();
  extract_directory = directory;
  set_report_handler(report_extraction_failure);
  // Nothing is written before the whole archive has been read and found sound, and
  // the destination's file system has room for it.
  DosFile program;
  int64_t file_bytes;
  const char* machine;
  char key_id[17];
  int32_t deepest_path = 0;
  const PackageVerdict verdict =
      judge_package(package, program, file_bytes, machine, key_id, &deepest_path);
  if (verdict.fault != PackageFault::None) refuse_package(program, verdict, "check_package");
  // Every path below DIR must fit in a DOS path, or the walk would end in its middle.
  Text named;
  if (host_directory_text(directory, named) == DosPathNotFound ||
      !table_fits_below(named, deepest_path)) {
    start_complaint(": cannot install into ");
    put_shown(out, directory);
    put(out, ": the package's paths below it pass 255 characters; nothing was written\n");
    finish(DosPathNotFound);
  }
  int64_t free_bytes = 0, block = 0;
  if (host_free_space(directory, free_bytes, block)) {
    const int64_t needed = bytes_needed(package, block);
    if (needed > free_bytes) {
      start_complaint(": not enough space in ");
      put_shown(out, directory);
      put_after(out, ": the package needs ", needed);
      put_after(out, " bytes, ", free_bytes);
      put(out, " are free; nothing was written\n");
      finish(DosWriteFailed);
    }
  }
  const Text start_directory = current_directory();
  enter_host_directory(directory);
  const Text destination = current_directory();
  seek_file(program, package.archive_position);
  const bool show = !quiet && isatty(2) == 1;
  progress.fd = 2;
  progress_total = package.entry_count;
  progress_shown = show;
  extract_entries(program, package, destination,
                  {show ? show_progress : no_progress, entry_done, nullptr});
  close_file(program);
  change_directory(start_directory);
  if (show) {
    char head[40] = "extracted ";
    int h = 10;
    h += decimal_digits(package.entry_count, head + h);
    for (const char* part = " entries into "; *part != '\0';) head[h++] = *part++;
    head[h] = '\0';
    // The directory as given: its bytes are the host's, shown escaped.
    put_progress_line(head, nullptr, 0, "");
    put_shown(progress, directory);
    put(progress, '\n');
    flush(progress);
  }
  finish(0);
}

bool same(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  // The loop stops at the first difference or at the end of `a`. The characters there are equal
  // only when both strings end together, so a mere prefix does not match.
  return *a == *b;
}

}  // namespace

// Keeps what follows the last slash: "/usr/bin/setup" gives "setup". The result points into
// `argv0`, or to a constant when that is null, so `argv0` must outlive its use.
const char* short_program_name(const char* argv0) {
  const char* name = argv0 != nullptr ? argv0 : "installer";
  for (const char* c = name; *c != '\0'; ++c)
    if (*c == '/') name = c + 1;
  return name;
}

void run_command_line(int argc, char** argv) {
  out.fd = 1;
  // The name the program was started by, as every line shows it: escaped.
  static char shown_name[4 * 255 + 1];
  const char* name = short_program_name(argc > 0 ? argv[0] : nullptr);
  size_t length = 0;
  while (name[length] != '\0') ++length;
  escape_text(name, length, shown_name, sizeof shown_name);
  program_name = shown_name;
  enum class Mode : uint8_t { None, Help, Version, List, Check, Extract } mode = Mode::None;
  bool json = false, quiet = false;
  const char* directory = nullptr;
  // A closed output (a pipe whose reader has gone) is a failed write, reported and
  // counted as one, never a silent end by the signal.
  ignore_closed_pipes();
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    Mode wanted = Mode::None;
    // "--extract=DIR": the value after "=".
    const char* value = nullptr;
    char option[16];
    if (a[0] == '-' && a[1] == '-') {
      int k = 0;
      while (a[k] != '\0' && a[k] != '=' && k < 15) option[k] = a[k], ++k;
      if (a[k] == '=') {
        option[k] = '\0';
        value = a + k + 1;
        a = option;
      }
    }
    if (value != nullptr && !same(a, "--extract"))
      bad_usage("this option takes no value: ", argv[i]);
    if (same(a, "-h") || same(a, "--help"))
      wanted = Mode::Help;
    else if (same(a, "--version"))
      wanted = Mode::Version;
    else if (same(a, "--list"))
      wanted = Mode::List;
    else if (same(a, "--check"))
      wanted = Mode::Check;
    else if (same(a, "--extract")) {
      if (value == nullptr && i + 1 >= argc) bad_usage("--extract needs a directory");
      wanted = Mode::Extract;
      directory = value != nullptr ? value : argv[++i];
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
      char key_id[17];
      const PackageVerdict verdict = judge_package(package, program, file_bytes, machine, key_id);
      print_package_listing(package, file_bytes,
                            verdict.fault == PackageFault::None ? Text() : verdict_text(verdict),
                            machine, key_id, json);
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
