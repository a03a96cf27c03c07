// mkinstaller as a packager uses it: tables, refusals, and the executable it writes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "builder/package_build.h"
#include "builder/stub.h"
#include "builder_helpers.h"
#include "installer/package/layout.h"
#include "package_support.h"
#include "installer/word_stream.h"
#include "support.h"

namespace {

using namespace builder_test;

struct BuilderTest : testing::Test {
  ScratchDir scratch;
  fs::path src = scratch.path() / "src";
  fs::path out_dir = scratch.path() / "out";
  fs::path output = out_dir / "setup";
  void SetUp() override {
    fs::create_directories(src);
    fs::create_directories(out_dir);
  }
  RunResult build(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--date", "01-02-03", "--time", "04:05"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {src.string(), output.string()});
    return mkinstaller(args, scratch.path());
  }
  std::string list_json() {
    const RunResult r = mkinstaller({"--list", "--json", output.string()}, scratch.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  // The archive: everything behind archive_position.
  std::string archive() {
    const long long position = json_number(list_json(), "archive_position");
    return read_text(output).substr(static_cast<size_t>(position));
  }
};

std::string entries_of(const std::string& json) {
  return json.substr(json.find("\"entries\""));
}

TEST_F(BuilderTest, DerivedTableListsTopFilesThenEachFolderSorted) {
  write_text(src / "zeta.txt", "zz");
  write_text(src / "Alpha.bin", "alpha");
  write_text(src / "sub2" / "y.dat", "yyy");
  write_text(src / "Sub1" / "x.dat", "x");
  write_text(src / "Sub1" / "empty", "");
  fs::create_directories(src / "none");
  const RunResult r = build();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(
      entries_of(list_json()),
      "\"entries\": ["
      "{\"kind\": \"file\", \"name\": \"ALPHA.BIN\", \"size\": 5, \"offset\": 0, \"encoded\": "
      "false}, "
      "{\"kind\": \"file\", \"name\": \"ZETA.TXT\", \"size\": 2, \"offset\": 5, \"encoded\": "
      "false}, "
      "{\"kind\": \"directory\", \"name\": \"NONE\", \"size\": 0, \"offset\": 0, \"encoded\": "
      "false}, "
      "{\"kind\": \"directory\", \"name\": \"SUB1\", \"size\": 0, \"offset\": 0, \"encoded\": "
      "false}, "
      "{\"kind\": \"file\", \"name\": \"EMPTY\", \"size\": 0, \"offset\": 7, \"encoded\": false}, "
      "{\"kind\": \"file\", \"name\": \"X.DAT\", \"size\": 1, \"offset\": 7, \"encoded\": false}, "
      "{\"kind\": \"directory\", \"name\": \"SUB2\", \"size\": 0, \"offset\": 0, \"encoded\": "
      "false}, "
      "{\"kind\": \"file\", \"name\": \"Y.DAT\", \"size\": 3, \"offset\": 8, \"encoded\": "
      "false}]}\n");
  EXPECT_EQ(archive(), "alphazzxyyy");
  EXPECT_EQ(r.out,
            output.string() +
                ": 8 entries (3 folders, 5 files, 0 encoded), archive 11 bytes, executable " +
                std::to_string(fs::file_size(output) - 11) + " bytes\n");
  // Eight entries: the default bar step is 25 / 8, so that the last entry fills the bar.
  EXPECT_NE(list_json().find("\"bar_step\": 3.125,"), std::string::npos) << list_json();
}

TEST_F(BuilderTest, ExplicitTableKeepsItsOrderAndMatchesNamesWithoutCase) {
  write_text(src / "one.txt", "1");
  write_text(src / "two.txt", "22");
  write_text(src / "left-out.txt", "not packed");
  write_text(src / "Docs" / "read.me", "docs");
  write_text(scratch.path() / "table.txt",
             "# comment\r\n\r\nTWO.TXT\r\n  one.txt  \ndocs\\\nREAD.ME\n");
  const RunResult r = build({"--table", (scratch.path() / "table.txt").string(), "--releaser",
                             "Crew", "--viewer", "\\docs\\read.me"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string json = list_json();
  EXPECT_EQ(entries_of(json),
            "\"entries\": ["
            "{\"kind\": \"file\", \"name\": \"TWO.TXT\", \"size\": 2, \"offset\": 0, \"encoded\": "
            "false}, "
            "{\"kind\": \"file\", \"name\": \"ONE.TXT\", \"size\": 1, \"offset\": 2, \"encoded\": "
            "false}, "
            "{\"kind\": \"directory\", \"name\": \"DOCS\", \"size\": 0, \"offset\": 0, "
            "\"encoded\": false}, "
            "{\"kind\": \"file\", \"name\": \"READ.ME\", \"size\": 4, \"offset\": 3, \"encoded\": "
            "false}]}\n");
  EXPECT_NE(json.find("\"releaser\": \"Crew\", \"date\": \"01-02-03\", \"time\": \"04:05\", "
                      "\"viewer_path\": \"\\\\DOCS\\\\READ.ME\""),
            std::string::npos)
      << json;
  EXPECT_EQ(archive(), "221docs");
}

struct Refusal {
  const char* label;
  std::function<void(const fs::path& src, const fs::path& scratch)> setup;
  std::vector<std::string> options;
  std::string message;  // part of the one error line
};

TEST_F(BuilderTest, RefusesBadPackagesWithOneLineAndNoOutput) {
  const auto table = [](const std::string& text) {
    return [text](const fs::path& src, const fs::path& scratch) {
      write_text(src / "a.txt", "a");
      write_text(scratch / "table.txt", text);
    };
  };
  const auto file = [](const std::string& name) {
    return [name](const fs::path& src, const fs::path&) { write_text(src / name, "x"); };
  };
  const std::string table_option = "--table=TABLE";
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
         write_text(src / "readme", "1");
         write_text(src / "README", "2");
       },
       {},
       "names \"README\" and \"readme\" in folder"},
      {"listed twice", table("a.txt\nA.TXT\n"), {table_option}, "\"A.TXT\" is listed twice"},
      {"nested too deep",
       [](const fs::path& src, const fs::path&) { write_text(src / "sub" / "deeper" / "f", "f"); },
       {},
       "deeper is nested deeper than one level"},
      {"2 GiB file",
       [](const fs::path& src, const fs::path&) {
         write_text(src / "big", "");
         fs::resize_file(src / "big", uint64_t{1} << 31);  // sparse
       },
       {},
       "is 2147483648 bytes; an entry must be smaller than 2 GiB"},
      {"missing file",
       table("a.txt\nghost.txt\n"),
       {table_option},
       "file \"GHOST.TXT\" is missing in"},
      {"missing folder", table("docs\\\n"), {table_option}, "folder \"DOCS\" is missing in"},
      {"picture of 3999 bytes",
       [](const fs::path& src, const fs::path& scratch) {
         write_text(src / "a", "a");
         write_text(scratch / "pic.bin", std::string(3999, ' '));
       },
       {"--picture=PICTURE.BIN"},
       "is 3999 bytes; a raw screen is 4000 bytes"},
      {"broken ANSI art",
       [](const fs::path& src, const fs::path& scratch) {
         write_text(src / "a", "a");
         write_text(scratch / "pic.ans", "hello \x1b(B");
       },
       {"--picture=PICTURE.ANS"},
       "escape without \"[\" at byte 6"},
      {"ANSI art past row 25",
       [](const fs::path& src, const fs::path& scratch) {
         write_text(src / "a", "a");
         write_text(scratch / "pic.ans", std::string(25, '\n') + "x");
       },
       {"--picture=PICTURE.ANS"},
       "runs past row 25"},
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
         for (const char* n : {"a", "b", "c"}) write_text(src / n, n);
       },
       {"--bar-step", "9"},
       "--bar-step 9.000000 with 3 entries draws 27 cells; the bar has 25"},
      {"fractional bar step overflow",
       [](const fs::path& src, const fs::path&) {
         for (int i = 0; i < 30; ++i) write_text(src / ("f" + std::to_string(i)), "f");
       },
       {"--bar-step", "0.9"},
       "--bar-step 0.900000 with 30 entries draws 27 cells; the bar has 25"},
      {"encode a name not ending in C",
       file("notes.txt"),
       {"--encode", "notes.txt"},
       "only a name ending in \"C\""},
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
    fs::remove_all(src);
    fs::create_directories(src);
    fs::remove_all(out_dir);
    fs::create_directories(out_dir);
    c.setup(src, scratch.path());
    std::vector<std::string> options;
    for (std::string o : c.options) {
      if (o == "--table=TABLE") o = "--table=" + (scratch.path() / "table.txt").string();
      if (o == "--picture=PICTURE.BIN") o = "--picture=" + (scratch.path() / "pic.bin").string();
      if (o == "--picture=PICTURE.ANS") o = "--picture=" + (scratch.path() / "pic.ans").string();
      options.push_back(o);
    }
    const RunResult r = build(options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("mkinstaller: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(out_dir)) << "something was left behind";
  }
}

TEST_F(BuilderTest, EveryRefusedEntryIsNamedInOneRun) {
  write_text(src / "good.txt", "g");
  write_text(src / "a*b", "1");
  write_text(src / "c?d", "2");
  write_text(src / "sub" / "deeper" / "f", "f");
  write_text(src / "sub" / "e|f", "3");
  write_text(src / "twin" / "x", "4");
  write_text(src / "twin" / "X", "5");
  const RunResult r = build();
  EXPECT_EQ(r.status, 1);
  const std::string folder = src.string();
  EXPECT_EQ(r.err,
            "mkinstaller: name \"a*b\" (" + folder + "/a*b) holds the character '*', which a DOS "
            "name cannot hold\n"
            "mkinstaller: name \"c?d\" (" + folder + "/c?d) holds the character '?', which a DOS "
            "name cannot hold\n"
            "mkinstaller: name \"e|f\" (" + folder + "/sub/e|f) holds the character '|', which a "
            "DOS name cannot hold\n"
            "mkinstaller: folder " + folder + "/sub/deeper is nested deeper than one level; an "
            "installer makes only one level of folders\n"
            "mkinstaller: names \"X\" and \"x\" in folder " + folder + "/twin differ only in case\n");
  EXPECT_TRUE(fs::is_empty(out_dir));
}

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
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_TRUE(fs::is_empty(out_dir));
}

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
  std::memcpy(&position, installer.data() + field, 8);
  EXPECT_EQ(position, stub.size());
}

TEST_F(BuilderTest, ArchivePositionIsTheExecutableSizeForPackagesOfDifferentSizes) {
  std::vector<uint64_t> executable_sizes;
  for (int files : {1, 40}) {
    SCOPED_TRACE(files);
    fs::remove_all(src);
    std::string expected_archive;
    for (int i = 0; i < files; ++i) {
      const std::string content =
          pattern(100 + 37 * static_cast<size_t>(i), static_cast<unsigned>(i));
      char name[80];
      std::snprintf(name, sizeof name, "file-with-a-rather-long-name-%03d.dat", i);
      write_text(src / name, content);
      expected_archive += content;
    }
    const RunResult r = build();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string installer = read_text(output);
    const long long position = json_number(list_json(), "archive_position");
    expect_stub_with_locator(installer);
    EXPECT_EQ(static_cast<uint64_t>(position),
              installer_stub().size() + layout::entries_start + layout::entry_size * files);
    EXPECT_EQ(installer.size(), static_cast<size_t>(position) + expected_archive.size());
    EXPECT_EQ(installer.substr(static_cast<size_t>(position)), expected_archive);
    executable_sizes.push_back(static_cast<uint64_t>(position));
    EXPECT_EQ(mkinstaller({"--check", output.string()}, scratch.path()).status, 0);
  }
  EXPECT_NE(executable_sizes[0], executable_sizes[1]);
}

TEST_F(BuilderTest, EncodedFileTravelsAsWordsUnderItsUnderscoreName) {
  std::string content;
  for (int i = 0; i < 1024; ++i) content += static_cast<char>(i * 7);
  write_text(src / "Docs" / "notes.txc", content);
  const RunResult r = build({"--encode", "docs/NOTES.TXC"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(list_json().find(
                "{\"kind\": \"file\", \"name\": \"NOTES.TX_\", \"size\": 2048, \"offset\": 0, "
                "\"encoded\": true}"),
            std::string::npos);
  const std::string words = archive();
  ASSERT_EQ(words.size(), 2 * content.size());
  int reduced = 0, negative = 0;
  for (size_t k = 0; k < content.size(); ++k) {
    const uint16_t w = static_cast<uint16_t>(static_cast<uint8_t>(words[2 * k]) |
                                             static_cast<uint8_t>(words[2 * k + 1]) << 8);
    EXPECT_EQ(word_value(w), static_cast<uint8_t>(content[k])) << k;
    reduced += w > 255 && w < 0x8000;
    negative += w >= 0x8000;
  }
  // The stream exercises both the reduction and the negative forms.
  EXPECT_GT(reduced, 100);
  EXPECT_GT(negative, 100);
}

TEST(WordEncoding, EveryByteAtEveryPhaseComesBack) {
  for (int b = 0; b < 256; ++b)
    for (uint64_t index = 0; index < 8; ++index)
      EXPECT_EQ(word_value(encode_word(static_cast<uint8_t>(b), index)), b) << b << " at " << index;
}

TEST(ExampleInstaller, ArchiveIsTheTenFilesInTableOrder) {
  const std::string installer = read_text(EXAMPLE_INSTALLER);
  const fs::path files = fs::path(SOURCE_DIR) / "installer/package/example/files";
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
  const size_t position = installer.size() - expected.size();
  expect_stub_with_locator(installer);
  EXPECT_EQ(position, installer_stub().size() + layout::entries_start + 10 * layout::entry_size);
  EXPECT_EQ(static_cast<int32_t>(position), example_package().archive_position);
  EXPECT_TRUE(installer.compare(position, std::string::npos, expected) == 0);
}

}  // namespace
