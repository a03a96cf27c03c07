// mkinstaller as a packager uses it: tables, refusals, and the executable it writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>

#include "builder/package_build.h"
#include "builder/picture.h"
#include "builder/stub.h"
#include "builder_helpers.h"
#include "installer/package/layout.h"
#include "installer/word_stream.h"
#include "package_support.h"
#include "support.h"

namespace {

using namespace builder_test;

// Each test gets its own scratch folder with the tree to pack in src and the installer to write in
// out. The members initialise from top to bottom, so scratch has to stay first and out_dir ahead
// of output. Keeping out apart from src lets a test ask whether a refused build left anything
// behind by checking that one folder for emptiness.
struct BuilderTest : testing::Test {
  ScratchDir scratch;
  fs::path src = scratch.path() / "src";
  fs::path out_dir = scratch.path() / "out";
  fs::path output = out_dir / "setup";
  void SetUp() override {
    fs::create_directories(src);
    fs::create_directories(out_dir);
  }
  // The fixed date and time keep the clock out of the listings. The extra options go after them
  // and ahead of the two positional arguments, so a test can give --date or --time again: the
  // refusal of "2001-02-03" relies on the later value being the one judged.
  RunResult build(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--date", "01-02-03", "--time", "04:05"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {src.string(), output.string()});
    return mkinstaller(args, scratch.path());
  }
  // A failing status is recorded with EXPECT, since a gtest ASSERT cannot stand in a function that
  // returns a value. The caller then goes on with whatever was printed, so a broken installer
  // shows up as a second failure in the caller's own comparison.
  std::string list_json() {
    const RunResult r = mkinstaller({"--list", "--json", output.string()}, scratch.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  // The archive: everything behind archive_position.
  std::string archive() {
    // The position comes from the program's own listing, so a test that compares the archive also
    // checks that position. One beyond the end of the file makes substr throw, which gtest reports
    // as a failure of the test.
    const long long position = json_number(list_json(), "archive_position");
    return read_text(output).substr(static_cast<size_t>(position));
  }
};

// Drops the header fields in front of the entries, so that a test can compare the rest as one
// string to the very end. Without an "entries" key, find returns npos and substr throws instead of
// handing back an empty match.
std::string entries_of(const std::string& json) {
  return json.substr(json.find("\"entries\""));
}

// Every folder of the tree becomes a directory entry naming its path, after its
// parent's files and before its own; names keep the source's case.
TEST_F(BuilderTest, DerivedTableWalksTheWholeTreeParentsFirst) {
  // The names are chosen to tell orderings apart: "none" must come before "Sub1" and "Sub1" before
  // "sub2", which holds when case is ignored, while a plain byte order would put the capital
  // "Sub1" ahead of "none".
  write_text(src / "zeta.txt", "zz");
  write_text(src / "Alpha.bin", "alpha");
  write_text(src / "sub2" / "y.dat", "yyy");
  write_text(src / "Sub1" / "x.dat", "x");
  write_text(src / "Sub1" / "empty", "");
  write_text(src / "Sub1" / "Deeper" / "Last" / "w", "w");
  // Two empty folders, one deep and one at the top: neither has a file that would bring it into
  // the table, so their entries show that folders are recorded in their own right.
  fs::create_directories(src / "Sub1" / "Deeper" / "Last" / "void");
  fs::create_directories(src / "none");
  const RunResult r = build();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // A file's path is its folder's and its name, "/" between the levels; each file and
  // folder with its mode (as the test's umask made them).
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // With a umask of 022 these become "0644" and "0755". The mask can be read only by setting it,
  // hence the call with 0 and the second call that puts it back before anything else is created.
  char file_mode[8], folder_mode[8];
  std::snprintf(file_mode, sizeof file_mode, "%04o", 0666 & ~mask);
  std::snprintf(folder_mode, sizeof folder_mode, "%04o", 0777 & ~mask);
  std::string in_folder;
  // Reads in_folder at the time of the call, so the path it gives depends on the last call of
  // folder. At the top level in_folder is still empty and the path is the bare name.
  const auto file = [&](const char* name, int size, int offset) {
    return "{\"kind\": \"file\", \"name\": \"" + std::string(name) + "\", \"path\": \"" +
           in_folder + name + "\", \"size\": " + std::to_string(size) +
           ", \"offset\": " + std::to_string(offset) +
           ", \"encoded\": false, \"executable\": false, \"mode\": \"" + file_mode + "\"}";
  };
  // Takes the name and the path separately because they differ in form: the entry's name joins its
  // levels with a backslash, doubled once for JSON and once more for C++, while the path uses "/".
  // It also moves in_folder on for later calls of file.
  const auto folder = [&](const char* name, const char* path) {
    in_folder = std::string(path) + "/";
    return "{\"kind\": \"directory\", \"name\": \"" + std::string(name) + "\", \"path\": \"" +
           path +
           "\", \"size\": 0, \"offset\": 0, \"encoded\": false, \"executable\": false, "
           "\"mode\": \"" +
           folder_mode + "\"}";
  };
  // One entry after the other: a folder sets the path of the files after it.
  std::string expected = "\"entries\": [" + file("Alpha.bin", 5, 0);
  // Each entry is a statement of its own because the operands of one long + chain may be evaluated
  // in any order, which could let a folder change in_folder before an earlier file has read it.
  expected += ", " + file("zeta.txt", 2, 5);
  expected += ", " + folder("none", "none");
  expected += ", " + folder("Sub1", "Sub1");
  // An empty file takes no room: "empty" sits at 5 + 2 = 7 and so does "x.dat" after it. The
  // following offsets are 7 + 1 = 8 for "w" and 8 + 1 = 9 for "y.dat", whose 3 bytes bring the
  // archive to 12.
  expected += ", " + file("empty", 0, 7);
  expected += ", " + file("x.dat", 1, 7);
  expected += ", " + folder("Sub1\\\\Deeper", "Sub1/Deeper");
  expected += ", " + folder("Sub1\\\\Deeper\\\\Last", "Sub1/Deeper/Last");
  expected += ", " + file("w", 1, 8);
  expected += ", " + folder("Sub1\\\\Deeper\\\\Last\\\\void", "Sub1/Deeper/Last/void");
  expected += ", " + folder("sub2", "sub2");
  expected += ", " + file("y.dat", 3, 9) + "]}\n";
  EXPECT_EQ(entries_of(list_json()), expected);
  EXPECT_EQ(archive(), "alphazzxwyyy");
  // The summary's executable size is what remains of the file without the 12 archive bytes. The
  // checksum is computed from the finished output by a separate helper, so it covers stub,
  // descriptor and archive together.
  EXPECT_EQ(r.out,
            output.string() +
                ": 12 entries (6 folders, 6 files, 0 encoded), archive 12 bytes, executable " +
                std::to_string(fs::file_size(output) - 12) + " bytes\n" + output.string() +
                ": SHA-256 " + sha256sum_of(output, scratch.path()) + "\n");
  // Twelve entries: the default bar step is 25 / 12, so that the last entry fills the bar
  // (listed to six decimals).
  EXPECT_NE(list_json().find("\"bar_step\": 2.083333,"), std::string::npos) << list_json();

  // --upper-case gives the DOS look; the order stays.
  ASSERT_EQ(build({"--upper-case"}).status, 0);
  // The second build writes over the first installer, so this listing shows the new names. Looking
  // for "x.dat" in small letters and not finding it proves that files inside folders were
  // converted as well as those at the top.
  const std::string upper = entries_of(list_json());
  EXPECT_NE(upper.find("\"ALPHA.BIN\""), std::string::npos) << upper;
  EXPECT_NE(upper.find("\"SUB1\\\\DEEPER\\\\LAST\\\\VOID\""), std::string::npos) << upper;
  EXPECT_EQ(upper.find("\"x.dat\""), std::string::npos) << upper;
}

// What a file entry records of its source: the execute bit (any of the three) and the
// modification time to the nanosecond.
TEST_F(BuilderTest, FileEntriesRecordExecuteBitsAndTimes) {
  // The array is in alphabetical order because the builder sorts a derived table; only so does
  // entry i belong to cases[i] below. A new case has to be put in at its sorted place.
  struct Case {
    const char* name;
    fs::perms mode;
    bool executable;
  } cases[] = {{"group-only", static_cast<fs::perms>(0610), true},
               {"others-only", static_cast<fs::perms>(0641), true},
               {"plain", static_cast<fs::perms>(0644), false},
               {"readonly-tool", static_cast<fs::perms>(0555), true}};
  // Each file gets the next second, so an entry that carried its neighbour's time would be
  // noticed.
  int64_t seconds = 1000000000;
  for (const Case& c : cases) {
    write_text(src / c.name, c.name);
    fs::permissions(src / c.name, c.mode);
    // The time is set after the content is written, since writing would replace it. UTIME_OMIT
    // leaves the access time alone. The last digit of 250000001 would be lost if the time were
    // kept in microseconds or anything coarser.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds++, 250000001}};
    ASSERT_EQ(utimensat(AT_FDCWD, (src / c.name).c_str(), times, 0), 0);
  }
  ASSERT_EQ(build().status, 0);
  const std::unique_ptr<LaidOutPackage> package = package_of_installer(output.c_str());
  // The leading :: picks the global function that takes a descriptor, not the JSON helper of the
  // same name in this namespace.
  const std::vector<PackageEntry> entries = ::entries_of(package->descriptor);
  ASSERT_EQ(entries.size(), 4u);
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(entries[i].name.view(), cases[i].name);
    EXPECT_EQ((entries[i].flags & layout::flag_executable) != 0, cases[i].executable);
    EXPECT_NE(entries[i].flags & layout::flag_has_mtime, 0);
    EXPECT_EQ(entries[i].mtime_seconds, 1000000000 + static_cast<int64_t>(i));
    EXPECT_EQ(entries[i].mtime_nanoseconds, 250000001u);
  }
}

// The listing shows the names as they are on disk, "two.txt" for the table's "TWO.TXT", and in the
// table's order rather than sorted. Entries packed through a table have no "mode" field, unlike
// those of a derived one.
TEST_F(BuilderTest, ExplicitTableKeepsItsOrderAndMatchesNamesWithoutCase) {
  write_text(src / "one.txt", "1");
  write_text(src / "two.txt", "22");
  // Present in the folder but absent from the table, so it must not show up in the entries or in
  // the archive.
  write_text(src / "left-out.txt", "not packed");
  write_text(src / "Docs" / "read.me", "docs");
  write_text(src / "Docs" / "Api" / "Index.html", "api");
  // A viewer the installer can start: its execute bit travels with it.
  fs::permissions(src / "Docs" / "Api" / "Index.html", fs::perms::owner_exec,
                  fs::perm_options::add);
  // The lines mix what a hand-written table may hold: a comment, an empty line, CR LF and LF ends,
  // blanks around a name, and both "/" and a backslash between levels. A line ending in a
  // backslash opens a folder, and the file names after it belong to that folder until the next
  // such line.
  write_text(scratch.path() / "table.txt",
             "# comment\r\n\r\nTWO.TXT\r\n  one.txt  \ndocs\\\nREAD.ME\nDOCS/api\\\nindex.html\n");
  const RunResult r = build({"--table", (scratch.path() / "table.txt").string(), "--releaser",
                             "Crew", "--viewer", "\\docs\\api\\index.html"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string json = list_json();
  EXPECT_EQ(entries_of(json),
            "\"entries\": ["
            "{\"kind\": \"file\", \"name\": \"two.txt\", \"path\": \"two.txt\", \"size\": 2, "
            "\"offset\": 0, \"encoded\": "
            "false, \"executable\": false}, "
            "{\"kind\": \"file\", \"name\": \"one.txt\", \"path\": \"one.txt\", \"size\": 1, "
            "\"offset\": 2, \"encoded\": "
            "false, \"executable\": false}, "
            "{\"kind\": \"directory\", \"name\": \"Docs\", \"path\": \"Docs\", \"size\": 0, "
            "\"offset\": 0, "
            "\"encoded\": false, \"executable\": false}, "
            "{\"kind\": \"file\", \"name\": \"read.me\", \"path\": \"Docs/read.me\", \"size\": 4, "
            "\"offset\": 3, \"encoded\": "
            "false, \"executable\": false}, "
            "{\"kind\": \"directory\", \"name\": \"Docs\\\\Api\", \"path\": \"Docs/Api\", "
            "\"size\": 0, \"offset\": 0, "
            "\"encoded\": false, \"executable\": false}, "
            "{\"kind\": \"file\", \"name\": \"Index.html\", \"path\": \"Docs/Api/Index.html\", "
            "\"size\": 3, \"offset\": 7, "
            "\"encoded\": false, \"executable\": true}]}\n");
  // The viewer path was given in small letters and is recorded in capitals. The four backslashes
  // in this literal are two in the JSON text and one in the path itself.
  EXPECT_NE(json.find("\"releaser\": \"Crew\", \"date\": \"01-02-03\", \"time\": \"04:05\", "
                      "\"viewer_path\": \"\\\\DOCS\\\\API\\\\INDEX.HTML\""),
            std::string::npos)
      << json;
  // The bytes follow the table: "22", "1", "docs", "api", which gives the offsets 0, 2, 3 and 7 of
  // the listing.
  EXPECT_EQ(archive(), "221docsapi");
}

// One refused build: setup fills the source folder, and where needed a table or picture beside it.
// The options may use the placeholders --table=TABLE, --picture=PICTURE.BIN and
// --picture=PICTURE.ANS, which the loop of the test replaces by real paths in the scratch folder.
struct Refusal {
  const char* label;
  std::function<void(const fs::path& src, const fs::path& scratch)> setup;
  std::vector<std::string> options;
  std::string message;  // part of the one error line
};

TEST_F(BuilderTest, RefusesBadPackagesWithOneLineAndNoOutput) {
  // Returns a setup that packs one good file, "a.txt", beside the given table, so that the refusal
  // can come from the table alone. The text is captured by value because the returned function
  // outlives this call.
  const auto table = [](const std::string& text) {
    return [text](const fs::path& src, const fs::path& scratch) {
      write_text(src / "a.txt", "a");
      write_text(scratch / "table.txt", text);
    };
  };
  // Returns a setup with a single source file of the given name. A path in the name would also
  // make its folders, but the cases here use plain names so that the name itself is what gets
  // judged.
  const auto file = [](const std::string& name) {
    return [name](const fs::path& src, const fs::path&) { write_text(src / name, "x"); };
  };
  const std::string table_option = "--table=TABLE";
  // Lengths sit one step past their limit, such as 80 characters where 79 fit, to pin the limit
  // itself. In "a\x01z" the letter after the escape has to be one that is no hexadecimal digit, or
  // it would become part of the escape.
  const std::vector<Refusal> cases = {
      {"name too long", file(std::string(80, 'n')), {}, "is 80 characters long; at most 79 fit"},
      {"colon", file("a:b"), {}, "holds the character ':'"},
      {"star", file("a*b"), {}, "holds the character '*'"},
      {"question mark", file("a?b"), {}, "holds the character '?'"},
      {"quote", file("a\"b"), {}, "holds the character '\"'"},
      {"less", file("a<b"), {}, "holds the character '<'"},
      {"greater", file("a>b"), {}, "holds the character '>'"},
      {"bar", file("a|b"), {}, "holds the character '|'"},
      {"backslash", file("a\\b"), {}, "holds the character '\\'"},
      {"control character", file("a\x01z"), {}, "holds a control character"},
      {"dot", table(".\n"), {table_option}, "name \".\""},
      {"dot dot", table("..\\\n"), {table_option}, "name \"..\""},
      {"slash in the table", table("sub/a.txt\n"), {table_option}, "holds the character '/'"},
      {"not code page 437",
       file("\xe5\x90\x8d.txt"),
       {},
       "has a character that code page 437 cannot show"},
      {"case-only duplicates",
       [](const fs::path& src, const fs::path&) {
         // The two files can exist side by side only on a file system that tells case apart, so
         // this case needs one. The message names the capital spelling first, although it is
         // written second.
         write_text(src / "readme", "1");
         write_text(src / "README", "2");
       },
       {},
       "names \"README\" and \"readme\" in folder"},
      {"listed twice", table("a.txt\nA.TXT\n"), {table_option}, "\"a.txt\" is listed twice"},
      {"folder path too long",
       [](const fs::path& src, const fs::path&) {
         // Both folder names fit on their own; it is the joined path that is one too long: 40 + 1
         // separator + 39 = 80.
         write_text(src / std::string(40, 'a') / std::string(39, 'b') / "f", "f");
       },
       {},
       "is 80 characters long; at most 79 fit"},
      {"folder before its parent",
       [](const fs::path& src, const fs::path& scratch) {
         // The table names the inner folder and leaves out a line for its parent. The message
         // spells the parent "Share" as on disk, not "share" as in the table.
         write_text(src / "Share" / "doc" / "f", "f");
         write_text(scratch / "table.txt", "share\\doc\\\n");
       },
       {table_option},
       "folder \"Share\" must be listed before the folders inside it"},
      {"missing file",
       table("a.txt\nghost.txt\n"),
       {table_option},
       "file \"ghost.txt\" is missing in"},
      {"missing folder", table("docs\\\n"), {table_option}, "folder \"docs\" is missing in"},
      {"picture of 3999 bytes",
       [](const fs::path& src, const fs::path& scratch) {
         write_text(src / "a", "a");
         // One byte short of a full screen of 80 columns, 25 rows and two bytes a cell: 80 * 25 *
         // 2 = 4000.
         write_text(scratch / "pic.bin", std::string(3999, ' '));
       },
       {"--picture=PICTURE.BIN"},
       "is 3999 bytes; a raw screen is 4000 bytes"},
      {"broken ANSI art",
       [](const fs::path& src, const fs::path& scratch) {
         write_text(src / "a", "a");
         // Positions in the message count from zero: "hello " fills bytes 0 to 5, so the escape
         // character is byte 6.
         write_text(scratch / "pic.ans", "hello \x1b(B");
       },
       {"--picture=PICTURE.ANS"},
       "escape without \"[\" at byte 6"},
      {"ANSI art past row 25",
       [](const fs::path& src, const fs::path& scratch) {
         write_text(src / "a", "a");
         // The first 25 line feeds move the cursor from row 1 to row 26, and the "x" is then the
         // first character drawn below the screen.
         write_text(scratch / "pic.ans", std::string(25, '\n') + "x");
       },
       {"--picture=PICTURE.ANS"},
       "runs past row 25"},
      // Images are not pictures: a PNG's eighth byte would end ANSI art after "\x89PNG".
      {"PNG picture",
       [](const fs::path& src, const fs::path& scratch) {
         write_text(src / "a", "a");
         // The length is given because the literal holds NUL bytes, at which a plain conversion to
         // a string would stop: 8 bytes of signature, 4 of chunk length and 4 of "IHDR" make 16.
         write_text(scratch / "pic.ans", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
       },
       {"--picture=PICTURE.ANS"},
       "is a PNG image"},
      {"JPEG picture",
       [](const fs::path& src, const fs::path& scratch) {
         write_text(src / "a", "a");
         write_text(scratch / "pic.ans", "\xff\xd8\xff\xe0 JFIF");
       },
       {"--picture=PICTURE.ANS"},
       "is a JPEG image"},
      {"GIF picture named .BIN, 4000 bytes",
       [](const fs::path& src, const fs::path& scratch) {
         write_text(src / "a", "a");
         // Padded to exactly 6 + 3994 = 4000 bytes so that the size check has nothing to object to
         // and the refusal must come from looking at the content.
         write_text(scratch / "pic.bin", "GIF89a" + std::string(3994, ' '));
       },
       {"--picture=PICTURE.BIN"},
       "is a GIF image"},
      {"BMP picture",
       [](const fs::path& src, const fs::path& scratch) {
         write_text(src / "a", "a");
         // A BMP file starts with "BM" and then its own size, low byte first. The string is 2 + 60
         // = 62 bytes long, so byte 2 is set to 62 to make that size field agree with the file.
         std::string bmp = "BM" + std::string(60, '\0');
         bmp[2] = 62;
         write_text(scratch / "pic.ans", bmp);
       },
       {"--picture=PICTURE.ANS"},
       "is a BMP image"},
      {"binary picture",
       [](const fs::path& src, const fs::path& scratch) {
         write_text(src / "a", "a");
         // The literal is split after \x7f because "E" is a hexadecimal digit and would be taken
         // into the escape. The given length of 8 keeps the final NUL, which is byte 7 of the
         // message.
         write_text(scratch / "pic.ans", std::string("\x7f"
                                                     "ELF\x02\x01\x01\0",
                                                     8));
       },
       {"--picture=PICTURE.ANS"},
       "is not text (a NUL byte at byte 7)"},
      {"viewer that cannot run",
       file("README.TXT"),
       {"--viewer", "/readme.txt"},
       "names a file the installer cannot start"},
      {"viewer naming a folder",
       [](const fs::path& src, const fs::path&) { write_text(src / "DOCS" / "A.EXE", "a"); },
       {"--viewer", "\\DOCS"},
       "names a folder of the table"},
      {"releaser not in code page 437",
       file("a"),
       {"--releaser", "\xe6\x97\xa5"},
       "releaser \"\xe6\x97\xa5\" has a character"},
      {"releaser too long",
       file("a"),
       {"--releaser", "ELEVENCHARS"},
       "is 11 characters long; at most 10 fit"},
      {"date too long",
       file("a"),
       {"--date", "2001-02-03"},
       "date \"2001-02-03\" is 10 characters long"},
      {"time with a control character",
       file("a"),
       {"--time", "1\t2"},
       "time \"1\\t2\" has a character"},
      {"bar step overflow",
       [](const fs::path& src, const fs::path&) {
         // Three entries at 9 cells each would draw 27 cells, two more than the bar has.
         for (const char* n : {"a", "b", "c"}) write_text(src / n, n);
       },
       {"--bar-step", "9"},
       "--bar-step 9.000000 with 3 entries draws 27 cells; the bar has 25"},
      {"fractional bar step overflow",
       [](const fs::path& src, const fs::path&) {
         // Thirty entries at 0.9 also come to 27. No single step reaches a whole cell, so the
         // check has to be made on the product and not on the step.
         for (int i = 0; i < 30; ++i) write_text(src / ("f" + std::to_string(i)), "f");
       },
       {"--bar-step", "0.9"},
       "--bar-step 0.900000 with 30 entries draws 27 cells; the bar has 25"},
      {"encode a name not ending in C",
       file("notes.txt"),
       {"--encode", "notes.txt"},
       "only a name ending in an upper-case \"C\""},
      {"encode a name ending in a small c",
       file("notes.txc"),
       {"--encode", "NOTES.TXC"},
       "only a name ending in an upper-case \"C\""},
      {"encode a file not in the table",
       file("notes.txc"),
       {"--encode", "other.txc"},
       "names no file of the table"},
      {"viewer without a backslash", file("a"), {"--viewer", "A"}, "must start with \"\\\""},
      {"title too long",
       file("a"),
       {"--title", std::string(41, 't')},
       "is 41 characters long; at most 40 fit"},
      {"title not in code page 437",
       file("a"),
       {"--title", "\xe6\x97\xa5"},
       "title \"\xe6\x97\xa5\" has a character"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.label);
    // Both folders are emptied for each case: a file left from the case before could cause a
    // refusal of its own, and anything left in out_dir would spoil the emptiness check at the end.
    // Tables and pictures in the scratch folder stay, and are written anew by the cases that use
    // them.
    fs::remove_all(src);
    fs::create_directories(src);
    fs::remove_all(out_dir);
    fs::create_directories(out_dir);
    c.setup(src, scratch.path());
    std::vector<std::string> options;
    // Taken by value because the placeholders are replaced in place while the table of cases is
    // const. The paths are not known before the test runs, so they cannot be written into the
    // options directly.
    for (std::string o : c.options) {
      if (o == "--table=TABLE") o = "--table=" + (scratch.path() / "table.txt").string();
      if (o == "--picture=PICTURE.BIN") o = "--picture=" + (scratch.path() / "pic.bin").string();
      if (o == "--picture=PICTURE.ANS") o = "--picture=" + (scratch.path() / "pic.ans").string();
      options.push_back(o);
    }
    const RunResult r = build(options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Searching backwards from position 0 can match at the start alone, which makes this a test
    // for the prefix.
    EXPECT_EQ(r.err.rfind("mkinstaller: ", 0), 0u) << r.err;
    // One line, and after a refused entry the count of the build's refusals.
    std::string lines = r.err;
    // Some refusals, such as those about a name, are followed by a count line; others, such as a
    // bad option value, may stop the build without one. Both forms pass: a count line is checked
    // for its ending and cut off, and what remains must be exactly one line.
    const std::string counted = "mkinstaller: 1 refusal, ";
    if (const size_t at = lines.find(counted); at != std::string::npos) {
      EXPECT_TRUE(lines.ends_with("; no installer was written\n")) << r.err;
      lines.erase(at);
    }
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Looks at the whole folder and not just at the output's name, so a temporary file left beside
    // it would fail the test too.
    EXPECT_TRUE(fs::is_empty(out_dir)) << "something was left behind";
  }
}

// What a tree may not hold: each refused entry named on a line of its own, all in one
// run, and nothing written.
TEST_F(BuilderTest, RefusesWhatATreeCannotKeep) {
  // Unlike the single-message cases above, one setup here may cause several refusals. The lines
  // hold the start of each message after the "mkinstaller: " prefix, with SRC in place of the
  // folder, whose path differs from run to run.
  struct Case {
    const char* label;
    std::function<void(const fs::path& src, const fs::path& scratch)> setup;
    std::vector<std::string> options;
    std::vector<std::string> lines;  // each part of one line, in order; SRC is the source folder
  } cases[] = {
      {"raw word-stream name",
       [](const fs::path& src, const fs::path&) { write_text(src / "doc" / "README_", "r"); },
       {},
       {"file SRC/doc/README_: a name ending in \"_\" marks word-stream data"}},
      {"clash after conversion",
       [](const fs::path& src, const fs::path&) {
         // This pair breaks two rules at once: "NOTES.TX_" is refused for its own name, and it
         // also clashes with "NOTES.TXC", since a name ending in "_" is installed with a final
         // "C". Both lines are expected, in that order.
         write_text(src / "NOTES.TXC", "c");
         write_text(src / "NOTES.TX_", "_");
       },
       {},
       {"file SRC/NOTES.TX_: a name ending in \"_\"",
        "entries \"NOTES.TXC\" and \"NOTES.TX_\" would both be installed as \"NOTES.TXC\""}},
      {"conversion beside its temporary file",
       [](const fs::path& src, const fs::path&) {
         // Converting an encoded file uses a temporary file TEMPUNP.TMP in the same folder, so a
         // packed file of that name would be lost. The case puts both in "d" and encodes the other
         // one to bring the conversion about.
         write_text(src / "d" / "TEMPUNP.TMP", "t");
         write_text(src / "d" / "X.TXC", "x");
       },
       {"--encode", "d/X.TXC"},
       {"file \"d\\TEMPUNP.TMP\" would be overwritten by the conversion"}},
      {"a FIFO",
       [](const fs::path& src, const fs::path&) {
         write_text(src / "a", "a");
         // An ASSERT inside a lambda leaves just the lambda. If the pipe cannot be made, the
         // failure is recorded and the loop still runs the build.
         ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0644), 0);
       },
       {},
       {"entry SRC/pipe is neither a file nor a folder"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(src);
    fs::create_directories(src);
    fs::remove(scratch.path() / "outside.txt");
    c.setup(src, scratch.path());
    const RunResult r = build(c.options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Each refusal on a line, then the count.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), static_cast<long>(c.lines.size()) + 1)
        << r.err;
    EXPECT_NE(r.err.find("mkinstaller: " + std::to_string(c.lines.size()) +
                         (c.lines.size() == 1 ? " refusal, " : " refusals, ")),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.err.ends_with("; no installer was written\n")) << r.err;
    // Each search starts where the line before was found, which checks the order as well as the
    // presence. After a miss the position stays put, so the remaining lines are still looked for.
    size_t at = 0;
    for (std::string line : c.lines) {
      // Replaces every SRC in the line. The path put in must not contain SRC in capitals itself,
      // or the loop would find it again and not end.
      for (size_t k; (k = line.find("SRC")) != std::string::npos;) line.replace(k, 3, src.string());
      const size_t found = r.err.find("mkinstaller: " + line, at);
      EXPECT_NE(found, std::string::npos) << line << "\n" << r.err;
      if (found != std::string::npos) at = found;
    }
    EXPECT_TRUE(fs::is_empty(out_dir)) << "something was left behind";
  }
}

// Symbolic links are stored as links, their text exactly. One that is absolute, climbs
// above the tree's top or points to nothing is stored with a warning line naming it;
// --skip-dangling leaves the dangling one out, --refuse-external-links refuses the other
// two. A link that climbs but stays inside the tree is said nothing of.
TEST_F(BuilderTest, LinksAreStoredAsLinksWithWarningsSkipsAndRefusals) {
  // The target lies in the parent of the source folder and does exist. The links "abs" and "up"
  // that lead to it are therefore reported for where they point and not as dangling.
  write_text(scratch.path() / "outside.txt", "o");
  write_text(src / "inside.txt", "i");
  fs::create_symlink(scratch.path() / "outside.txt", src / "abs");
  fs::create_symlink("nowhere", src / "dangling");
  fs::create_symlink("inside.txt", src / "rel");
  fs::create_symlink("../outside.txt", src / "up");
  fs::create_directories(src / "sub");
  // Climbs one level from src/sub, which ends in src itself and so stays within the tree. It is
  // stored in each accepted build without a warning.
  fs::create_symlink("../inside.txt", src / "sub" / "deep");
  const std::string s = src.string(), outside = (scratch.path() / "outside.txt").string();
  const std::string abs_warning =
      "mkinstaller: warning: symbolic link " + s + "/abs -> " + outside + " is absolute\n";
  const std::string dangling_warning =
      "mkinstaller: warning: symbolic link " + s + "/dangling -> nowhere points to nothing\n";
  const std::string up_warning = "mkinstaller: warning: symbolic link " + s +
                                 "/up -> ../outside.txt climbs above the tree's top\n";
  // The whole error output is compared, so the cases also fix its order. With
  // --refuse-external-links the warning about the dangling link comes ahead of the refusals,
  // although "abs" sorts before it. The tree has 7 entries, counting inside.txt, sub and deep; 2
  // refused leaves the 5 accepted of the last line.
  struct Case {
    std::vector<std::string> options;
    int status;
    std::string err;
    std::string links;  // the link entries, name -> target
  } cases[] = {
      {{},
       0,
       abs_warning + dangling_warning + up_warning,
       "abs -> " + outside +
           ", dangling -> nowhere, rel -> inside.txt, up -> ../outside.txt, "
           "deep -> ../inside.txt"},
      {{"--skip-dangling"},
       0,
       abs_warning + "mkinstaller: leaving out symbolic link " + s +
           "/dangling -> nowhere: it points to nothing\n" + up_warning,
       "abs -> " + outside + ", rel -> inside.txt, up -> ../outside.txt, deep -> ../inside.txt"},
      {{"--refuse-external-links"},
       1,
       dangling_warning + "mkinstaller: symbolic link " + s + "/abs -> " + outside +
           " is absolute (--refuse-external-links)\nmkinstaller: symbolic link " + s +
           "/up -> ../outside.txt climbs above the tree's top (--refuse-external-links)\n"
           "mkinstaller: 2 refusals, 5 entries accepted, 0 left out; no installer was written\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "no option" : c.options[0]);
    // The installer of the case before has to go, or the refused build would find out_dir occupied
    // and the emptiness check would fail for the wrong reason.
    fs::remove(output);
    const RunResult r = build(c.options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.status != 0) {
      EXPECT_TRUE(fs::is_empty(out_dir));
      continue;
    }
    const std::unique_ptr<LaidOutPackage> package = package_of_installer(output.c_str());
    std::string links;
    // Collects the link entries in table order, which puts "deep" last because the files and links
    // of the top level come before the folder "sub". The target is read with its stored length and
    // not up to a NUL.
    for (const PackageEntry& e : ::entries_of(package->descriptor))
      if (e.kind == EntryKind::SymbolicLink)
        links += (links.empty() ? "" : ", ") + std::string(e.name.view()) + " -> " +
                 std::string(reinterpret_cast<const char*>(e.target), e.target_length);
    EXPECT_EQ(links, c.links);
    // Links add nothing to the archive; the single byte belongs to inside.txt, the one regular
    // file in the tree.
    EXPECT_EQ(archive(), "i");
  }
}

// A second name of a file is a hard link to the first, its bytes stored once; with
// --follow a link stores what it points to, and a folder reached a second time (here
// the real folder after the link that reached it first) becomes a link to the place
// where it was stored, so that nothing is stored twice and a loop ends.
TEST_F(BuilderTest, SecondNamesAndFollowedLinksStoreEachFileOnce) {
  write_text(src / "real" / "f", "ff");
  fs::create_hard_link(src / "real" / "f", src / "second");
  ASSERT_EQ(build().status, 0);
  // Writes the package as one line of names in table order, with " => " before the target of a
  // hard link and " -> " before that of a symbolic one. It opens the installer anew on each call,
  // so it shows the latest build.
  const auto kinds = [&] {
    const std::unique_ptr<LaidOutPackage> package = package_of_installer(output.c_str());
    std::string all;
    for (const PackageEntry& e : ::entries_of(package->descriptor)) {
      all += (all.empty() ? "" : ", ") + std::string(e.name.view());
      if (e.kind == EntryKind::HardLink || e.kind == EntryKind::SymbolicLink)
        all += (e.kind == EntryKind::HardLink ? " => " : " -> ") +
               std::string(reinterpret_cast<const char*>(e.target), e.target_length);
    }
    return all;
  };
  // Entries of the top level come before the contents of folders, so "second" is met first and
  // holds the bytes, while real/f becomes the link to it, whichever of the two was created first
  // on disk.
  EXPECT_EQ(kinds(), "second, real, f => second");
  EXPECT_EQ(archive(), "ff");
  // The second tree is reached through links alone: "current" and "real" are one folder, "g" leads
  // to the file in it, and "up" leads from inside the folder back to the top, which would go round
  // for ever if it were simply followed.
  fs::remove(src / "second");
  fs::create_directory_symlink("real", src / "current");
  fs::create_symlink("real/f", src / "g");
  fs::create_directory_symlink("..", src / "real" / "up");
  fs::remove(output);
  const RunResult r = build({"--follow"});
  ASSERT_EQ(r.status, 0) << r.err;
  // "g" comes first and stores the two bytes. "current" is walked as a folder: its "f" is the file
  // already stored as "g", and "up" leads to the top, already being walked, so it stays a link.
  // "real" comes after "current" and becomes a link to it.
  EXPECT_EQ(kinds(), "g, current, f => g, up -> .., real -> current");
  EXPECT_EQ(archive(), "ff");
}

TEST_F(BuilderTest, EveryRefusedEntryIsNamedInOneRun) {
  write_text(src / "good.txt", "g");
  write_text(src / "a*b", "1");
  write_text(src / "c?d", "2");
  // A good file in a deeper folder beside a bad name: the walk has to go on past a refusal, into
  // folders as well, for the later lines and the count to come out right.
  write_text(src / "sub" / "deeper" / "f", "f");
  write_text(src / "sub" / "e|f", "3");
  write_text(src / "twin" / "x", "4");
  write_text(src / "twin" / "X", "5");
  const RunResult r = build();
  EXPECT_EQ(r.status, 1);
  const std::string folder = src.string();
  // The tree has 10 entries: 7 files and 3 folders. The clash of "X" and "x" is one refusal for
  // two files, so one of them still counts as accepted, and 10 - 4 = 6.
  EXPECT_EQ(r.err, "mkinstaller: name \"a*b\" (" + folder +
                       "/a*b) holds the character '*', which a DOS "
                       "name cannot hold\n"
                       "mkinstaller: name \"c?d\" (" +
                       folder +
                       "/c?d) holds the character '?', which a DOS "
                       "name cannot hold\n"
                       "mkinstaller: name \"e|f\" (" +
                       folder +
                       "/sub/e|f) holds the character '|', which a "
                       "DOS name cannot hold\n"
                       "mkinstaller: names \"X\" and \"x\" in folder " +
                       folder +
                       "/twin differ only in case\n"
                       "mkinstaller: 4 refusals, 6 entries accepted, 0 left out; no installer "
                       "was written\n");
  EXPECT_TRUE(fs::is_empty(out_dir));
}

// --exclude and --exclude-from leave out what a pattern matches on the path below
// SOURCE_DIR, tar's way: the whole path or any end of it from a name on, "*" across
// "/" too; a folder left out takes its contents along (a bad name inside it is never
// judged); the summary counts what was left out.
TEST_F(BuilderTest, ExcludeLeavesOutWhatAPatternMatches) {
  write_text(src / "a.o", "1");
  write_text(src / "keep.c", "2");
  write_text(src / "doc" / "x", "3");
  write_text(src / "lib" / "b.o", "4");
  write_text(src / "lib" / "doc" / "y", "5");
  write_text(src / "lib" / "sub" / "c.txt", "6");
  // A name that a build refuses, placed in the folder the patterns leave out. Each case below
  // leaves out "build", so a successful status shows that the walk did not look inside.
  write_text(src / "build" / "bad*name", "7");
  // The pattern file has a line ending in CR LF, an empty line and a plain one. The carriage
  // return must not become part of the pattern, and the empty line must not match anything.
  write_text(scratch.path() / "patterns", "build\r\n\n*.o\n");
  // The count is of entries matched, not of what lies below them: leaving out "build" counts 1,
  // although it holds a file. With "doc" added, the folders doc and lib/doc make it 3, and their
  // files x and y are not counted. "lib/doc" as a pattern leaves the top-level doc alone, and
  // "./build/" means the same as "build".
  struct Case {
    std::vector<std::string> options;
    std::string names;
    int left_out;
  } cases[] = {
      {{"--exclude", "build"}, "a.o keep.c doc x lib b.o lib\\doc y lib\\sub c.txt", 1},
      {{"--exclude", "build", "--exclude=*.o"}, "keep.c doc x lib lib\\doc y lib\\sub c.txt", 3},
      {{"--exclude", "build", "--exclude", "doc"}, "a.o keep.c lib b.o lib\\sub c.txt", 3},
      {{"--exclude", "./build/", "--exclude", "lib/doc"},
       "a.o keep.c doc x lib b.o lib\\sub c.txt",
       2},
      {{"--exclude", "build", "--exclude", "lib*.txt"},
       "a.o keep.c doc x lib b.o lib\\doc y lib\\sub",
       2},
      {{"--exclude", "build", "--exclude", "?"},
       "a.o keep.c doc lib b.o lib\\doc lib\\sub c.txt",
       3},
      {{"--exclude-from", (scratch.path() / "patterns").string()},
       "keep.c doc x lib lib\\doc y lib\\sub c.txt",
       3},
  };
  for (const Case& c : cases) {
    // Names a case by its first pattern or pattern file. Each case has at least two options, which
    // this index needs.
    SCOPED_TRACE(c.options[1]);
    const RunResult r = build(c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::unique_ptr<LaidOutPackage> package = package_of_installer(output.c_str());
    std::string names;
    for (const PackageEntry& e : ::entries_of(package->descriptor))
      names += (names.empty() ? "" : " ") + std::string(e.name.view());
    EXPECT_EQ(names, c.names);
    EXPECT_NE(r.out.find(" encoded), " + std::to_string(c.left_out) + " left out, archive "),
              std::string::npos)
        << r.out;
  }
  // Without a match nothing is left out, and the summary says nothing of it.
  write_text(src / "build" / "bad*name", "");
  // With "build" no longer left out, the bad name in it would be reached and refused, so it is
  // removed and the folder stays as an empty entry.
  fs::remove(src / "build" / "bad*name");
  const RunResult plain = build({"--exclude", "nothing-like-it"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out.find("left out"), std::string::npos) << plain.out;
  // A --table lists what it names: leaving out does not go with it; an unreadable
  // --exclude-from file is an error of its own.
  write_text(scratch.path() / "table.txt", "keep.c\n");
  // Combining the two options is a mistake in the command line and exits with 2, whereas the
  // unreadable pattern file below is found while working and exits with 1.
  const RunResult with_table =
      build({"--table", (scratch.path() / "table.txt").string(), "--exclude", "x"});
  EXPECT_EQ(with_table.status, 2) << with_table.err;
  const RunResult missing = build({"--exclude-from", (scratch.path() / "none").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot read the --exclude-from file"), std::string::npos)
      << missing.err;
}

// Help goes to standard output with status 0, and its first line is checked from position 0, so
// nothing may be printed ahead of the usage.
TEST_F(BuilderTest, DashHIsHelp) {
  const RunResult help = mkinstaller({"--help"}, scratch.path());
  const RunResult h = mkinstaller({"-h"}, scratch.path());
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.out, help.out);
  EXPECT_EQ(h.out.rfind("usage: mkinstaller [options] SOURCE_DIR OUTPUT\n", 0), 0u);
  EXPECT_NE(h.out.find("--title TEXT"), std::string::npos);
}

TEST_F(BuilderTest, UsageErrorsExitWithTwo) {
  write_text(src / "a", "a");
  // The lists are passed to mkinstaller directly, since build would add valid options and both
  // paths. The first names its type so that the ones after it can be bare braces. They cover an
  // unknown option, a missing OUTPUT, a value that is no number, options that do not go together,
  // and an option without its value.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--frobnicate", src.string(), output.string()},
        {src.string()},
        {"--bar-step", "two", src.string(), output.string()},
        {"--json", "--check", output.string()},
        {"--list", "--check", output.string()},
        {"--emit-source", "x.cpp", src.string(), output.string()},
        {"--releaser"}}) {
    const RunResult r = mkinstaller(args, scratch.path());
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.err.rfind("mkinstaller: ", 0), 0u) << r.err;
    // Exactly one line, so a usage error must not print the whole help text after its message.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_TRUE(fs::is_empty(out_dir));
}

// Warnings leave a package that builds: one line each, and the installer is made.
TEST_F(BuilderTest, WarningsOfOneLineEachAndTheBuildSucceeds) {
  // The default picture as a package author starts from it, then spoils it.
  const fs::path picture = scratch.path() / "pic.bin";
  ASSERT_EQ(mkinstaller({"--print-picture", picture.string()}, scratch.path()).status, 0);
  std::string cells = read_text(picture);
  ASSERT_EQ(cells.size(), 4000u);
  // Gives the index of a cell's character byte for a column and row counted from 1, with two bytes
  // a cell and 80 cells a row. For column 60, row 11 that is (10 * 80 + 59) * 2 = 1718. The byte
  // after it is the cell's colour, which the cases leave alone.
  const auto at = [](int x, int y) { return static_cast<size_t>(((y - 1) * 80 + x - 1) * 2); };
  // The spoil function changes the bytes of a good picture, and the warnings list a part of each
  // expected line. An empty list means that the build must print nothing on standard error.
  struct Case {
    const char* label;
    std::function<void(std::string&)> spoil;
    std::vector<std::string> options;
    std::vector<std::string> warnings;  // each a part of its own line, in order
  };
  const std::vector<Case> cases = {
      {"the picture as printed", [](std::string&) {}, {}, {}},
      {"a lamp gone",
       [&](std::string& c) { c[at(60, 11)] = ' '; },
       {},
       {"no lamp (character 254) \"unpacking files\" at column 60, row 11"}},
      {"a label and a lamp gone",
       [&](std::string& c) { c[at(40, 12)] = ' ', c[at(45, 12)] = 'X'; },
       {},
       {"no lamp and no label \"erasing temp\" at column 40, row 12"}},
      {"two marks gone, art in the log",
       [&](std::string& c) { c[at(45, 15)] = ' ', c[at(45, 18)] = ' ', c[at(70, 16)] = '*'; },
       {},
       {"no \">\" mark in column 45 of rows 15, 18", "the log area (columns 46 to 80"}},
      {"art in the field", [&](std::string& c) { c[at(80, 9)] = 219; }, {}, {"the field area"}},
      {"a title beside a picture",
       [](std::string&) {},
       {"--title", "Ignored"},
       {"--title is recorded but not shown"}},
  };
  write_text(src / "a", "a");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case spoils a fresh copy, so the damage of one does not reach the next and its warnings
    // stay its own.
    std::string spoilt = cells;
    c.spoil(spoilt);
    write_text(picture, spoilt);
    std::vector<std::string> options = c.options;
    options.push_back("--picture=" + picture.string());
    const RunResult r = build(options);
    EXPECT_EQ(r.status, 0) << r.err;
    // The number of lines must equal the number of warnings, so an extra warning fails the test
    // even if the expected ones are there. std::ssize gives a signed number to match what
    // std::count returns.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), std::ssize(c.warnings)) << r.err;
    size_t from = 0;
    for (const std::string& w : c.warnings) {
      const size_t found = r.err.find(w, from);
      ASSERT_NE(found, std::string::npos) << w << " in\n" << r.err;
      // Checks that the line holding the text starts with the warning prefix: the last prefix at
      // or before the match must begin right after the last line feed before it. On the first line
      // there is no line feed, and npos + 1 wraps round to 0, the start of the text.
      EXPECT_EQ(r.err.rfind("mkinstaller: warning: ", found), r.err.rfind('\n', found) + 1);
      from = found;
    }
    EXPECT_TRUE(fs::is_regular_file(output));
  }
  // The last build's title, not shown on its picture, is recorded all the same.
  EXPECT_NE(list_json().find("\"title\": \"Ignored\", "), std::string::npos) << list_json();
}

// Both forms --print-picture writes read back as the very cells of the default picture,
// which a build without --picture shows.
TEST_F(BuilderTest, PrintedPictureIsTheDefaultPictureInBothForms) {
  // The expected cells are made by calling the library function directly, with the title and the
  // release line that the options below should lead to, so the program's writing and the reading
  // back are tested against something neither of them produced.
  const PictureCells expected = default_picture("My Tool 2.1", "released 01-02-03 04:05");
  // The ending of the name picks the form, and "START.BIN" checks that its case does not matter.
  for (const char* name : {"start.bin", "start.ans", "START.BIN"}) {
    SCOPED_TRACE(name);
    const fs::path file = scratch.path() / name;
    const RunResult r = mkinstaller({"--title=My Tool 2.1", "--date", "01-02-03", "--time", "04:05",
                                     "--print-picture", file.string()},
                                    scratch.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    const PictureCells got = load_picture(file.string());
    EXPECT_TRUE(got == expected);
    // The comparison ties the two facts together: a raw file must be 4000 bytes, and the ANSI form
    // must be of some other size, which shows that the two names did not lead to the same format.
    EXPECT_EQ(read_text(file).size() == 4000,
              std::string(name).ends_with(".bin") || std::string(name).ends_with(".BIN"));
  }
  // The default picture has to meet the layout rules that the warnings of the builder come from,
  // or each author starting from it would begin with a warning.
  EXPECT_TRUE(layout_problems(expected).empty());
}

// --print-table writes the table a build derives; given back as --table it packs the
// same entries (without their modes, which a table line does not carry); folder lines
// may end in "/" as well.
TEST_F(BuilderTest, PrintedTableBuildsTheSamePackage) {
  write_text(src / "b.txt", "b");
  write_text(src / "A.TXT", "a");
  write_text(src / "usr" / "share" / "doc" / "copyright", "c");
  write_text(src / "usr" / "bin" / "tool", "t");
  const RunResult table = mkinstaller({"--print-table", src.string()}, scratch.path());
  ASSERT_EQ(table.status, 0) << table.err;
  // The first line of the table is skipped and not compared here. The rest shows the table's form:
  // a folder line carries the full path and a closing backslash, while a file line is a bare name
  // that belongs to the folder line above it.
  EXPECT_EQ(table.out.substr(table.out.find('\n') + 1),
            "A.TXT\nb.txt\nusr\\\nusr\\bin\\\ntool\nusr\\share\\\nusr\\share\\doc\\\ncopyright\n");
  ASSERT_EQ(build().status, 0);
  std::string derived = entries_of(list_json());
  // Removes each mode from its leading comma up to, but not including, the closing brace, which
  // leaves the form that a listing of a table build has. The loop ends when no mode is left.
  for (size_t at; (at = derived.find(", \"mode\": \"")) != std::string::npos;)
    derived.erase(at, derived.find('}', at) - at);
  std::string slashed = table.out;
  // The second form differs in the separators alone, both between the levels and at the end of a
  // folder line.
  for (size_t at; (at = slashed.find('\\')) != std::string::npos;) slashed[at] = '/';
  for (const std::string& text : {table.out, slashed}) {
    write_text(scratch.path() / "table.txt", text);
    fs::remove(output);
    const RunResult r = build({"--table", (scratch.path() / "table.txt").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entries_of(list_json()), derived);
  }
}

// With SOURCE_DATE_EPOCH the release date and time are its own (UTC), and two builds of
// one tree are the same bytes, whenever and wherever they run.
TEST_F(BuilderTest, SourceDateEpochMakesBuildsReproducible) {
  write_text(src / "a.txt", "a");
  write_text(src / "DOCS" / "b.txt", "b");
  std::vector<std::string> outputs;
  // The program is started directly, because build would pass --date and --time and the epoch
  // would have no part in it. A builder that used local time would differ between the zones, since
  // Tokyo is nine hours ahead of UTC.
  for (const char* zone : {"TZ=UTC", "TZ=Asia/Tokyo"}) {
    const std::vector<std::string> env{"SOURCE_DATE_EPOCH=1000000000", zone};
    fs::remove(output);
    const RunResult r =
        run_program_capture(MKINSTALLER, {src.string(), output.string()}, scratch.path(), &env);
    ASSERT_EQ(r.status, 0) << r.err;
    outputs.push_back(read_text(output));
  }
  // Compared inside EXPECT_TRUE, so that a difference does not print two whole executables into
  // the test log.
  EXPECT_TRUE(outputs[0] == outputs[1]);
  const std::string json = list_json();
  // Second 1000000000 is 9 September 2001, 01:46:40 in UTC. The seconds are dropped from the
  // recorded time.
  EXPECT_NE(json.find("\"date\": \"09-09-01\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"time\": \"01:46\""), std::string::npos) << json;
  const std::vector<std::string> bad{"SOURCE_DATE_EPOCH=yesterday"};
  // A value that is no number is an error with status 1, not quietly replaced by the clock. The
  // output gets another name because the installer of the last good build is still in place.
  const RunResult r =
      run_program_capture(MKINSTALLER, {src.string(), output.string() + "2"}, scratch.path(), &bad);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("SOURCE_DATE_EPOCH \"yesterday\""), std::string::npos) << r.err;
}

// A viewer path that matches nothing is let through with a warning and recorded as given. This
// differs from a path that matches a folder or a file that cannot be started, which the refusal
// cases above cover.
TEST_F(BuilderTest, ViewerThatNamesNoEntryIsOnlyAWarning) {
  write_text(src / "a.exe", "a");
  const RunResult r = build({"--viewer", "\\DOCS\\A.EXE"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.err,
      "mkinstaller: warning: viewer path \"\\DOCS\\A.EXE\" names no file entry of the table\n");
  EXPECT_NE(list_json().find("\"viewer_path\": \"\\\\DOCS\\\\A.EXE\""), std::string::npos);
}

// What an installer holds in front of its descriptor: the stub, its locator filled in.
void expect_stub_with_locator(const std::string& installer) {
  const std::string_view stub = installer_stub();
  ASSERT_GT(installer.size(), stub.size());
  const size_t locator = find_locator(stub).value();
  const size_t field = locator + layout::locator_descriptor_position;
  EXPECT_EQ(installer.compare(0, field, stub.substr(0, field)), 0);
  EXPECT_EQ(installer.compare(field + 8, stub.size() - field - 8, stub.substr(field + 8)), 0);
  uint64_t position = 0;
  // Copied byte by byte into an integer, because the field may lie at an address that is not
  // aligned for a direct 64-bit read.
  std::memcpy(&position, installer.data() + field, 8);
  EXPECT_EQ(position, stub.size());
}

TEST_F(BuilderTest, ArchivePositionIsTheExecutableSizeForPackagesOfDifferentSizes) {
  std::vector<uint64_t> executable_sizes;
  for (int files : {1, 120}) {
    SCOPED_TRACE(files);
    // Removes the files of the round before; write_text makes the folder again when it writes the
    // first file.
    fs::remove_all(src);
    std::string expected_archive;
    for (int i = 0; i < files; ++i) {
      const std::string content =
          pattern(100 + 37 * static_cast<size_t>(i), static_cast<unsigned>(i));
      char name[80];
      // The three padded digits keep every name at 36 characters, on which the size formula below
      // relies, and make the sorted order the same as the counting order, in which
      // expected_archive is built.
      std::snprintf(name, sizeof name, "file-with-a-rather-long-name-%03d.dat", i);
      write_text(src / name, content);
      expected_archive += content;
    }
    const RunResult r = build();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string installer = read_text(output);
    const long long position = json_number(list_json(), "archive_position");
    expect_stub_with_locator(installer);
    // The archive begins on the page after the descriptor, zeros between.
    const size_t descriptor_end =
        installer_stub().size() + layout::records_start +
        (layout::v4_fixed + std::strlen("file-with-a-rather-long-name-000.dat")) * files;
    EXPECT_EQ(static_cast<uint64_t>(position), layout::archive_start(descriptor_end));
    EXPECT_EQ(position % 4096, 0);
    EXPECT_EQ(installer.substr(descriptor_end, static_cast<size_t>(position) - descriptor_end),
              std::string(static_cast<size_t>(position) - descriptor_end, '\0'));
    EXPECT_EQ(installer.size(), static_cast<size_t>(position) + expected_archive.size());
    EXPECT_EQ(installer.substr(static_cast<size_t>(position)), expected_archive);
    executable_sizes.push_back(static_cast<uint64_t>(position));
    EXPECT_EQ(mkinstaller({"--check", output.string()}, scratch.path()).status, 0);
  }
  // Each file adds at least the 36 bytes of its name, so 119 more files lengthen the descriptor by
  // at least 4284 bytes. That is more than a page of 4096, so the two positions must differ even
  // after rounding.
  EXPECT_NE(executable_sizes[0], executable_sizes[1]);
}

// The archive is written in large blocks, files read straight into them: files that end
// just before, on and just past a block's end, empty ones, and an encoded one that
// crosses blocks all land whole, in table order, under a checksum that holds.
TEST_F(BuilderTest, ArchiveIsExactAcrossWriteBlocks) {
  const size_t mib = size_t{1} << 20;
  const struct {
    // The names are in sorted order, so the array order is the table order. B.BIN's single byte
    // shifts what follows: C.BIN ends at 1 + 978576 = 978577, which is 69999 short of 1 MiB, and
    // D.BIN ends just as far short of 2 MiB. E.TXC takes 1400000 bytes once encoded, two for each
    // of its own.
    const char* name;
    size_t size;
  } files[] = {{"A.BIN", 0},   {"B.BIN", 1},           {"C.BIN", mib - 70000},
               {"D.BIN", mib}, {"E.TXC", 700000},      {"F.BIN", mib + 1},
               {"G.BIN", 0},   {"H.BIN", 3 * mib + 17}};
  std::string expected;
  for (size_t i = 0; i < std::size(files); ++i) {
    // The seed differs for each file, so content that lands at the wrong place does not match by
    // chance.
    const std::string content = pattern(files[i].size, static_cast<unsigned>(i + 1));
    write_text(src / files[i].name, content);
    if (std::strcmp(files[i].name, "E.TXC") != 0) {
      expected += content;
      continue;
    }
    // Builds the encoded form with the library's own function: the index counts from the start of
    // this file and not of the archive, and each word is stored low byte first.
    for (size_t k = 0; k < content.size(); ++k) {
      const uint16_t w = encode_word(static_cast<uint8_t>(content[k]), k);
      expected += static_cast<char>(w & 0xFF);
      expected += static_cast<char>(w >> 8);
    }
  }
  const RunResult r = build({"--encode", "E.TXC"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string got = archive();
  // The size is compared first, as a stop: a wrong length is reported as two numbers, and the
  // comparison of more than seven million bytes after it gives a plain yes or no.
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  const RunResult check = mkinstaller({"--check", output.string()}, scratch.path());
  EXPECT_EQ(check.status, 0) << check.err;
}

TEST_F(BuilderTest, EncodedFileTravelsAsWordsUnderItsUnderscoreName) {
  std::string content;
  // Since 7 has no factor in common with 256, the values i * 7 run through all 256 bytes before
  // repeating, and 1024 steps give each byte four times.
  for (int i = 0; i < 1024; ++i) content += static_cast<char>(i * 7);
  write_text(src / "Docs" / "NOTES.TXC", content);
  // The file is named with other case and "/" and still found. Its entry gets the name that marks
  // word-stream data, with "_" in place of the final "C", and twice the size: 2 * 1024 = 2048.
  const RunResult r = build({"--encode", "docs/notes.txc"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(list_json().find("{\"kind\": \"file\", \"name\": \"NOTES.TX_\", \"path\": "
                             "\"Docs/NOTES.TX_\", \"size\": 2048, \"offset\": 0, "
                             "\"encoded\": true, \"executable\": false"),
            std::string::npos);
  const std::string words = archive();
  ASSERT_EQ(words.size(), 2 * content.size());
  int reduced = 0, negative = 0;
  for (size_t k = 0; k < content.size(); ++k) {
    // Each char is made unsigned before it is widened; otherwise a byte above 127 would carry its
    // sign into the high half of the word.
    const uint16_t w = static_cast<uint16_t>(static_cast<uint8_t>(words[2 * k]) |
                                             static_cast<uint8_t>(words[2 * k + 1]) << 8);
    EXPECT_EQ(word_value(w), static_cast<uint8_t>(content[k])) << k;
    // Sorts the words that are more than the byte itself into two kinds: above 255 with the top
    // bit clear, or with the top bit set, which makes them negative as signed 16-bit numbers.
    reduced += w > 255 && w < 0x8000;
    negative += w >= 0x8000;
  }
  // The stream exercises both the reduction and the negative forms.
  EXPECT_GT(reduced, 100);
  EXPECT_GT(negative, 100);
}

// Goes through 256 * 8 = 2048 pairs of byte and index, so a failure here points to the coding
// itself and not to the builder that uses it.
TEST(WordEncoding, EveryByteAtEveryPhaseComesBack) {
  for (int b = 0; b < 256; ++b)
    for (uint64_t index = 0; index < 8; ++index)
      EXPECT_EQ(word_value(encode_word(static_cast<uint8_t>(b), index)), b) << b << " at " << index;
}

TEST(ExampleInstaller, ArchiveIsTheTenFilesInTableOrder) {
  const std::string installer = read_text(EXAMPLE_INSTALLER);
  const fs::path files = fs::path(SOURCE_DIR) / "installer/package/example/files";
  // Names the files in the order in which they are packed, with their sizes. A source file that
  // has changed its length is then reported by name, before the total is compared.
  const std::pair<const char*, size_t> table[] = {
      {"EXAMPLE.MNU", 1392},     {"MVCFG.EXE", 11780},         {"MIRVALEN.ANS", 2794},
      {"MIRVALEN.EXE", 26916},   {"DOCS/VAH-INFO.EXE", 21497}, {"DOCS/FILE_ID.ANS", 662},
      {"DOCS/FILE_ID.DIZ", 556}, {"DOCS/FILE_ID.PCB", 716},    {"DOCS/VAH-DOC.EXE", 14282}};
  std::string expected;
  for (const auto& [name, size] : table) {
    const std::string content = read_text(files / name);
    EXPECT_EQ(content.size(), size) << name;
    expected += content;
  }
  ASSERT_EQ(expected.size(), 80595u);
  ASSERT_GT(installer.size(), expected.size());
  // Found by counting back from the end of the file, since the archive is the last part of an
  // installer. The two checks below compare this with the position worked out from the layout and
  // with the one the package records.
  const size_t position = installer.size() - expected.size();
  expect_stub_with_locator(installer);
  EXPECT_EQ(position, layout::archive_start(installer_stub().size() + layout::records_start +
                                            example_package().table_length));
  EXPECT_EQ(static_cast<int32_t>(position), example_package().archive_position);
  EXPECT_TRUE(installer.compare(position, std::string::npos, expected) == 0);
}

}  // namespace
