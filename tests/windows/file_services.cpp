// The file services on Windows (files/windows/file_services.cpp), exercised as the POSIX
// ones are by tests/unit/files_*_test.cpp: files written, read and sought in records, a
// position and a size past 4 GiB, names replaced, small reads served ahead, renames, erasures, new
// directories, searches, the current directory, expanded paths with drive letters, and the DOS
// numbers of the operations that fail. Cross-built with MinGW-w64 and run under Wine in an empty
// directory of its own; every finding is a line on standard output, and the exit
// status is 0 when there is none.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/crc32.h"
#include "common/end.h"
#include "common/text.h"
#include "files/directories.h"
#include "files/file_io.h"

namespace {

int faults = 0;

void expect(bool good, const char* what, long long got = 0, long long wanted = 0) {
  if (good) return;
  ++faults;
  std::printf("%s: %lld, not %lld\n", what, got, wanted);
}

// Windows keeps the spelling a name was given in, and matches any: `blind` compares
// without regard to case.
void expect_text(const Text& got, std::string_view wanted, const char* what, bool blind = false) {
  bool same = got.length == wanted.size();
  for (size_t i = 0; same && i < wanted.size(); ++i)
    same = blind ? upper(got.chars[i]) == upper(static_cast<unsigned char>(wanted[i]))
                 : got.chars[i] == static_cast<unsigned char>(wanted[i]);
  if (same) return;
  ++faults;
  std::printf("%s: \"%.*s\", not \"%.*s\"\n", what, static_cast<int>(got.length),
              reinterpret_cast<const char*>(got.chars), static_cast<int>(wanted.size()),
              wanted.data());
}

// A failed operation ends the program with its report; here the report comes back to
// the case that made it, with its number.
void* resume_point[5];
int reported = 0;

[[noreturn]] void catch_report(int code, const char*, const char*) {
  reported = code;
  __builtin_longjmp(resume_point, 1);
}

// The DOS number the operation ended with, 0 when it did not fail.
template <typename Operation>
__attribute__((noinline)) int failure_of(const Operation& operation) {
  reported = 0;
  if (__builtin_setjmp(resume_point) == 0) {
    operation();
    return 0;
  }
  return reported;
}

void put_file(const char* name, const char* content) {
  DosFile f;
  create_write(f, Text(name), 1);
  write_block(f, content, static_cast<uint16_t>(std::strlen(content)));
  close_file(f);
}

void check_records() {
  DosFile f;
  create_write(f, Text("RECORDS.DAT"), 4);
  write_block(f, "aaaabbbbcccc", 3);
  close_file(f);
  open_read(f, Text("records.dat"), 4);  // names match without regard to case
  expect(file_size(f) == 3, "records in RECORDS.DAT", file_size(f), 3);
  seek_file(f, 1);
  char two[8] = {};
  read_block(f, two, 2);
  expect(std::memcmp(two, "bbbbcccc", 8) == 0, "records 1 and 2 read back");
  expect(at_end(f), "at the end after the last record");
  seek_file(f, 0);
  expect(!at_end(f), "not at the end after a seek to 0");
  char all[16] = {};
  expect(read_block_counted(f, all, 4) == 3, "records counted at the end");
  expect(failure_of([&] { read_block(f, all, 1); }) == 100, "reading past the end", reported, 100);
  close_file(f);
  expect(failure_of([&] { read_block(f, all, 1); }) == 103, "reading a closed file", reported, 103);
}

// A record past 4 GiB, reached by a seek in records (the file is sparse where the host
// makes it so, but need not be).
void check_past_four_gibibytes() {
  constexpr int64_t five_gib = int64_t{5} << 30;
  constexpr uint16_t record = 16;
  DosFile f;
  create_write(f, Text("BIG.DAT"), record);
  seek_file(f, five_gib / record);
  write_block(f, "mark at 5 GiB...", 1);
  close_file(f);
  open_read(f, Text("BIG.DAT"), record);
  expect(file_size(f) == five_gib / record + 1, "records in BIG.DAT", file_size(f),
         five_gib / record + 1);
  seek_file(f, five_gib / record);
  char back[record] = {};
  read_block(f, back, 1);
  expect(std::memcmp(back, "mark at 5 GiB...", record) == 0, "the record at 5 GiB read back");
  expect(at_end(f), "at the end after the record at 5 GiB");
  close_file(f);
  DosFile bytes;
  open_read(bytes, Text("BIG.DAT"), 1);
  expect(file_size(bytes) == five_gib + record, "bytes in BIG.DAT", file_size(bytes),
         five_gib + record);
  close_file(bytes);
  erase_file(Text("BIG.DAT"));
  expect(!entry_exists(Text("BIG.DAT")), "BIG.DAT erased");
}

// A name that is taken is replaced, never written through: another name for the old
// file (a hard link) keeps the old bytes, and a spelling in other capitals is the same
// name, not a second file.
void check_replacing() {
  put_file("KEPT.TXT", "old");
  expect(failure_of([] { make_hard_link(Text("KEPT.TXT"), Text("LINK.TXT")); }) == 0,
         "a hard link made", reported, 0);
  expect(failure_of([] { put_file("link.txt", "new!"); }) == 0, "LINK.TXT replaced", reported, 0);
  const struct {
    const char* name;
    const char* content;
  } files[] = {{"KEPT.TXT", "old"}, {"LINK.TXT", "new!"}};
  for (const auto& c : files) {
    DosFile f;
    open_read(f, Text(c.name), 1);
    char back[8] = {};
    const uint16_t n = read_block_counted(f, back, sizeof back);
    close_file(f);
    if (n != std::strlen(c.content) || std::memcmp(back, c.content, n) != 0) {
      ++faults;
      std::printf("%s holds \"%.*s\", not \"%s\"\n", c.name, n, back, c.content);
    }
  }
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(L"LINK.TXT", &found);
  int spellings = 0;
  if (search != INVALID_HANDLE_VALUE) {
    do ++spellings;
    while (FindNextFileW(search, &found));
    FindClose(search);
  }
  expect(spellings == 1, "names spelt LINK.TXT", spellings, 1);
  erase_file(Text("KEPT.TXT"));
  erase_file(Text("LINK.TXT"));
}

unsigned char pattern_byte(int64_t i) {
  return static_cast<unsigned char>(i * 7 + i / 251);
}

// A file of `length` pattern bytes from `first` on.
void put_pattern(const char* name, int64_t length, int64_t first) {
  static unsigned char piece[60000];
  DosFile f;
  create_write(f, Text(name), 1);
  for (int64_t at = 0; at < length;) {
    const int64_t n = length - at < 60000 ? length - at : 60000;
    for (int64_t i = 0; i < n; ++i) piece[i] = pattern_byte(first + at + i);
    write_block(f, piece, static_cast<uint16_t>(n));
    at += n;
  }
  close_file(f);
}

// Bytes read back against the pattern (from `first` at the file's start).
void expect_pattern(const unsigned char* bytes, int64_t n, int64_t at, int64_t first,
                    const char* what) {
  for (int64_t i = 0; i < n; ++i)
    if (bytes[i] != pattern_byte(first + at + i)) {
      ++faults;
      std::printf("%s: byte %lld is %d, not %d\n", what, static_cast<long long>(at + i), bytes[i],
                  pattern_byte(first + at + i));
      return;
    }
}

// Small reads are served ahead of the reader: what they give must be the file's bytes
// at its position whatever came before (seeks back and forth, a stretch across the
// served part's end, the file's end, another file read in between, a large copy, a
// file closed and another opened in its place).
void check_reads_in_pieces() {
  constexpr int64_t length = 600000;
  put_pattern("PIECES.DAT", length, 0);
  put_pattern("OTHER.DAT", length, 1000);
  DosFile a, b;
  open_read(a, Text("PIECES.DAT"), 1);
  open_read(b, Text("OTHER.DAT"), 1);
  unsigned char piece[100];
  const struct {
    int64_t at;
    uint16_t wanted, got;
    bool other;  // from OTHER.DAT
  } reads[] = {
      {0, 100, 100, false},      {262100, 100, 100, false}, {262100, 100, 100, true},
      {10, 100, 100, false},     {599950, 100, 50, false},  {599950, 100, 50, true},
      {300000, 100, 100, false}, {0, 100, 100, true},
  };
  for (const auto& r : reads) {
    DosFile& f = r.other ? b : a;
    seek_file(f, r.at);
    const uint16_t got = read_block_counted(f, piece, r.wanted);
    expect(got == r.got, r.other ? "bytes read of OTHER.DAT" : "bytes read of PIECES.DAT", got,
           r.got);
    expect_pattern(piece, got, r.at, r.other ? 1000 : 0, r.other ? "OTHER.DAT" : "PIECES.DAT");
    expect(f.position == r.at + got, "position after a small read", f.position, r.at + got);
  }
  // In order: a run of small reads across the whole file.
  seek_file(a, 0);
  for (int64_t at = 0; at < length; at += sizeof piece) {
    read_block(a, piece, sizeof piece);
    expect_pattern(piece, sizeof piece, at, 0, "PIECES.DAT in order");
  }
  // A copy after a small read starts where the reader stands.
  seek_file(a, 10);
  read_block(a, piece, 10);
  DosFile copy;
  create_write(copy, Text("COPY.DAT"), 1);
  copy_records(a, copy, 300000);
  close_file(copy);
  static unsigned char copied[300000];
  open_read(copy, Text("COPY.DAT"), 1);
  expect(file_size(copy) == 300000, "bytes copied", file_size(copy), 300000);
  for (int64_t at = 0; at < 300000; at += 60000) read_block(copy, copied + at, 60000);
  close_file(copy);
  expect_pattern(copied, 300000, 20, 0, "COPY.DAT");
  expect(a.position == 300020, "position after the copy", a.position, 300020);
  close_file(a);
  close_file(b);
  // Another file in the closed one's place is read as itself.
  erase_file(Text("PIECES.DAT"));
  put_pattern("PIECES.DAT", 1000, 5000);
  open_read(a, Text("PIECES.DAT"), 1);
  expect(read_block_counted(a, piece, sizeof piece) == sizeof piece, "the new PIECES.DAT read");
  expect_pattern(piece, sizeof piece, 0, 5000, "the new PIECES.DAT");
  close_file(a);
  for (const char* name : {"PIECES.DAT", "OTHER.DAT", "COPY.DAT"}) erase_file(Text(name));
}

// The copy's check: a thread reads back what the copier reports written and answers
// with its checksum; where it cannot read what was reported it gives no answer, and
// without a check there is none to give. The copy can be erased once it is answered or
// the program ends, with the checker's handle gone.
void check_copy_check() {
  static unsigned char bytes[700000];
  for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = pattern_byte(static_cast<int64_t>(i));
  uint32_t sum = 1;
  expect(await_copy_check(sum, 0) == CopyCheckAnswer::None, "an answer without a check");
  const struct {
    const char* what;
    int64_t written, reported;  // the last report may go past what was written
    CopyCheckAnswer answer;
  } cases[] = {
      {"nothing reported", 0, 0, CopyCheckAnswer::Sum},
      {"every stretch reported", sizeof bytes, sizeof bytes, CopyCheckAnswer::Sum},
      {"reported past the end", 300000, 300001, CopyCheckAnswer::None},
  };
  for (const auto& c : cases) {
    DosFile copy;
    create_own_file(copy, Text("TEMPINST.VAH"), 1);
    start_copy_check(copy);
    for (int64_t at = 0; at < c.written;) {
      const int64_t n = c.written - at < 60000 ? c.written - at : 60000;
      write_block(copy, bytes + at, static_cast<uint16_t>(n));
      at += n;
      copy_check_reached(at == c.written ? c.reported : at);
    }
    CopyCheckAnswer answer;
    sum = 0;
    int waits = 0;
    while ((answer = await_copy_check(sum, 5)) == CopyCheckAnswer::Waiting && waits < 2000) ++waits;
    if (answer != c.answer) {
      ++faults;
      std::printf("%s: answer %d, not %d\n", c.what, static_cast<int>(answer),
                  static_cast<int>(c.answer));
    }
    const uint32_t wanted = crc32_update(0, bytes, static_cast<size_t>(c.written));
    if (answer == CopyCheckAnswer::Sum) expect(sum == wanted, c.what, sum, wanted);
    close_file(copy);
    expect(failure_of([] { erase_own_file(Text("TEMPINST.VAH")); }) == 0, "the copy erased",
           reported, 0);
  }
  // A check still reading when the program ends is ended by the end's work.
  DosFile copy;
  create_own_file(copy, Text("TEMPINST.VAH"), 1);
  start_copy_check(copy);
  write_block(copy, bytes, 60000);
  copy_check_reached(60000);
  run_end_hooks(EndCause::Orderly);
  expect(await_copy_check(sum, 0) == CopyCheckAnswer::None, "an answer after the end");
  close_file(copy);
  expect(failure_of([] { erase_own_file(Text("TEMPINST.VAH")); }) == 0,
         "the copy erased after the end", reported, 0);
}

void check_names_and_directories() {
  put_file("THERE.TXT", "there");
  put_file("OTHER.TXT", "other");
  make_directory(Text("DIR"));
  expect(failure_of([] { make_directory(Text("dir")); }) == 5, "making DIR again", reported, 5);

  // Renames: onto an existing name never replaces it.
  expect(failure_of([] { rename_file(Text("THERE.TXT"), Text("other.txt")); }) == 5,
         "renaming onto an existing name", reported, 5);
  rename_file(Text("THERE.TXT"), Text("DIR\\MOVED.TXT"));
  expect(!entry_exists(Text("THERE.TXT")) && entry_exists(Text("DIR\\MOVED.TXT")),
         "THERE.TXT moved into DIR");
  DosFile f;
  open_read(f, Text("DIR\\MOVED.TXT"), 1);
  char moved[5] = {};
  read_block(f, moved, 5);
  close_file(f);
  expect(std::memcmp(moved, "there", 5) == 0, "the moved file's content");
  open_read(f, Text("OTHER.TXT"), 1);
  expect(file_size(f) == 5, "OTHER.TXT kept its size", file_size(f), 5);
  close_file(f);

  erase_file(Text("DIR\\moved.txt"));
  expect(!entry_exists(Text("DIR\\MOVED.TXT")), "MOVED.TXT erased");

  // Existence: directories and entries, without wildcards.
  const struct {
    const char* path;
    bool directory, entry;
  } exists[] = {
      {"DIR", true, true},
      {"dir", true, true},
      {"OTHER.TXT", false, true},
      {"other.TXT", false, true},
      {"NONE", false, false},
      {"NONE\\X", false, false},
      {"OTHER.TXT\\X", false, false},
      {"OTHER.*", false, false},
      {"D?R", false, false},
  };
  for (const auto& c : exists) {
    if (directory_exists(Text(c.path)) != c.directory) {
      ++faults;
      std::printf("directory_exists(%s) is not %d\n", c.path, c.directory);
    }
    if (entry_exists(Text(c.path)) != c.entry) {
      ++faults;
      std::printf("entry_exists(%s) is not %d\n", c.path, c.entry);
    }
  }
}

void check_searches() {
  put_file("ALPHA.TXT", "a");
  put_file("beta.txt", "b");
  put_file("GAMMA.DAT", "g");
  make_directory(Text("SUB"));
  const struct {
    const char* pattern;
    uint8_t attributes;
    int result;
  } searches[] = {
      {"*.TXT", 0, 0},
      {"*.txt", 0, 0},
      {"?ETA.TXT", 0, 0},
      {"GAMMA.*", 0, 0},
      {"*.XYZ", 0, 18},
      {"G?.DAT", 0, 18},
      {"SUB", 0, 18},
      {"SUB", directory_attribute, 0},
      {"S*", directory_attribute, 0},
      {"NODIR\\*.*", 0, 3},
      {"ALPHA.TXT\\*.*", 0, 3},
      {"SUB\\*.TXT", 0, 18},
  };
  for (const auto& c : searches) {
    const int result = find_first(Text(c.pattern), c.attributes);
    if (result != c.result) {
      ++faults;
      std::printf("find_first(%s, %d): %d, not %d\n", c.pattern, c.attributes, result, c.result);
    }
  }
}

void check_current_directory_and_expansion() {
  const Text start = current_directory();
  expect(start.length >= 3 && start.chars[1] == ':' && start.chars[2] == '\\',
         "the current directory is a DOS path with a drive");
  const char d = static_cast<char>(upper(start.chars[0]));

  change_directory(Text("sub"));
  Text sub = start;
  append_text(sub, "\\SUB");
  expect_text(current_directory(), sub.view(), "current directory in SUB", true);
  // Expanded paths are in capitals.
  Text wanted;
  for (int i = 0; i < sub.length; ++i) append_char(wanted, upper(sub.chars[i]));
  append_text(wanted, "\\Y");
  expect_text(expand_path(Text("x\\..\\y")), wanted.view(), "relative path expanded in SUB");
  change_directory(Text(".."));
  expect_text(current_directory(), start.view(), "current directory back from SUB");

  // Drive letters: a drive of its own, or the current directory's.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%c:\\A\\B", d);
  expect_text(expand_path(Text("\\a\\.\\b")), buffer, "rooted path on the current drive");
  std::snprintf(buffer, sizeof buffer, "%c:\\", d);
  expect_text(expand_path(Text("\\..\\..")), buffer, "dots above the root");
  expect_text(expand_path(Text("q:\\one\\..\\two")), "Q:\\TWO", "path on another drive");
  expect_text(expand_path(Text("q:")), "Q:\\", "a drive alone");
  expect_text(expand_path(Text("q:rel")), "Q:\\REL", "relative on another drive");

  expect(failure_of([] { change_directory(Text("NODIR")); }) == 3, "changing to a missing one",
         reported, 3);
  expect(failure_of([] { change_directory(Text("ALPHA.TXT")); }) == 3, "changing into a file",
         reported, 3);
  expect_text(current_directory(), start.view(), "current directory after refused changes");
}

void check_failure_numbers() {
  put_file("LOCKED.DAT", "keep");
  {
    WCHAR name[] = L"LOCKED.DAT";
    SetFileAttributesW(name, FILE_ATTRIBUTE_READONLY);
  }
  DosFile f;
  const struct {
    const char* what;
    void (*operation)(DosFile&);
    int status;
  } cases[] = {
      {"open a missing file", [](DosFile& g) { open_read(g, Text("MISSING.TXT"), 1); }, 2},
      {"open in a missing directory", [](DosFile& g) { open_read(g, Text("NODIR\\X.TXT"), 1); }, 3},
      {"open a directory", [](DosFile& g) { open_read(g, Text("DIR"), 1); }, 5},
      {"create in a missing directory",
       [](DosFile& g) { create_write(g, Text("NODIR\\X.TXT"), 1); }, 3},
      {"create over a directory", [](DosFile& g) { create_write(g, Text("dir"), 1); }, 5},
      {"create over a read-only file", [](DosFile& g) { create_write(g, Text("locked.dat"), 1); },
       5},
      {"erase a missing file", [](DosFile&) { erase_file(Text("MISSING.TXT")); }, 2},
      {"erase in a missing directory", [](DosFile&) { erase_file(Text("NODIR\\X.TXT")); }, 3},
      {"erase a directory", [](DosFile&) { erase_file(Text("DIR")); }, 5},
      {"rename a missing file", [](DosFile&) { rename_file(Text("MISSING.TXT"), Text("N.TXT")); },
       2},
      {"rename into a missing directory",
       [](DosFile&) { rename_file(Text("OTHER.TXT"), Text("NODIR\\N.TXT")); }, 3},
      {"make over a file", [](DosFile&) { make_directory(Text("OTHER.TXT")); }, 5},
      {"make below a missing directory", [](DosFile&) { make_directory(Text("NODIR\\SUB")); }, 3},
  };
  for (const auto& c : cases) {
    f = DosFile{};
    const int status = failure_of([&] { c.operation(f); });
    if (status != c.status) {
      ++faults;
      std::printf("%s: ended with %d, not %d\n", c.what, status, c.status);
    }
  }
  // The deferred check reports instead of ending.
  make_directory(Text("DIR"), IoCheck::Deferred);
  const int again = last_io_result();
  expect(again == 5, "deferred make of DIR", again, 5);
  expect(last_io_result() == 0, "the deferred result once taken");
  make_directory(Text("NEW"), IoCheck::Deferred);
  const int made = last_io_result();
  expect(made == 0 && directory_exists(Text("NEW")), "deferred make of NEW", made, 0);
  // Nothing was replaced by the refused operations.
  DosFile kept;
  open_read(kept, Text("LOCKED.DAT"), 1);
  expect(file_size(kept) == 4, "LOCKED.DAT kept", file_size(kept), 4);
  close_file(kept);
  expect(!entry_exists(Text("N.TXT")), "no N.TXT made");
}

}  // namespace

int main() {
  set_report_handler(catch_report);
  check_records();
  check_past_four_gibibytes();
  check_replacing();
  check_reads_in_pieces();
  check_copy_check();
  check_names_and_directories();
  check_searches();
  check_current_directory_and_expansion();
  check_failure_numbers();
  std::printf("%d faults\n", faults);
  return faults == 0 ? 0 : 1;
}
