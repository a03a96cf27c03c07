// Path handling of the file services: expansion, the current directory, how DOS
// names reach host names (case, code page 437), and the directory search.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "files/dos_files.h"
#include "files_support.h"

namespace {

using ExpandPath = FilesTest;
using HostNames = FilesTest;
using FindFirst = FilesTest;

std::string str(const Text& t) {
  return std::string(t.view());
}

TEST_F(ExpandPath, TableOfCases) {
  const std::string cur = scratch.dos_path();                 // C:\TMP\INSTALLER-TEST-...
  const std::string parent = cur.substr(0, cur.rfind('\\'));  // C:\TMP
  const struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"", cur + "\\"},
      {"newdir", cur + "\\NEWDIR"},
      {"..\\tools", parent + "\\TOOLS"},
      {".\\a\\.\\b", cur + "\\A\\B"},
      {"a/b\\c", cur + "\\A\\B\\C"},
      {"sub\\", cur + "\\SUB\\"},
      {"C:", "C:\\"},
      {"c:", "C:\\"},
      {"C:\\", "C:\\"},
      {"c:\\games\\", "C:\\GAMES\\"},
      {"C:FOO", cur + "\\FOO"},
      {"\\x\\y", "C:\\X\\Y"},
      {"C:\\A\\\\B", "C:\\A\\B"},
      {"C:\\A\\.", "C:\\A"},
      {"C:\\A\\..", "C:\\"},
      {"C:\\A\\..\\..\\..\\B", "C:\\B"},
      {"\\..\\..\\x", "C:\\X"},
      {"..\\..\\..\\..\\..\\..\\..\\..\\up", "C:\\UP"},
      {"d:\\foo", "D:\\FOO"},
      {"D:bar", "D:\\BAR"},
      {"z:", "Z:\\"},
      {"\x82t\xe9", cur + "\\\x82T\xe9"},  // only a-z change case
  };
  for (const auto& c : cases) EXPECT_EQ(str(expand_path(Text(c.in))), c.out) << c.in;
}

TEST_F(ExpandPath, AtTheRootAndPastTheLengthLimit) {
  enter_directory("/");
  EXPECT_EQ(str(expand_path(Text(""))), "C:\\");
  EXPECT_EQ(str(expand_path(Text("x"))), "C:\\X");
  EXPECT_EQ(str(expand_path(Text(".."))), "C:\\");

  // The expansion is cut to 255 characters at the end, not while the names are
  // gathered, so that ".." meets the name it removes even past the limit.
  enter_directory(scratch.path());
  const std::string cur = scratch.dos_path();
  const std::string name(220, 'n');
  const std::string tail(30, 'b');
  EXPECT_EQ(str(expand_path(Text(name + "\\" + tail + "\\.."))),
            cur + "\\" + std::string(220, 'N'));
  const size_t fill = 255 - 2 - (cur.size() + 2);
  EXPECT_EQ(str(expand_path(Text(std::string(fill, 'n') + "\\...x"))),
            cur + "\\" + std::string(fill, 'N'));  // cut to "\\..", which goes too
  const Text cut = expand_path(Text(name + "\\" + tail));
  EXPECT_EQ(str(cut),
            (cur + "\\" + std::string(220, 'N') + "\\" + std::string(30, 'B')).substr(0, 255));
}

TEST_F(HostNames, CurrentDirectoryAndChangeDirectory) {
  EXPECT_EQ(str(current_directory()), scratch.host_dos_path());
  ASSERT_EQ(::mkdir("MiXed", 0755), 0);
  change_directory(Text("mixed"));
  // In the host's spelling: the text leads back to this directory and no other.
  EXPECT_EQ(str(current_directory()), scratch.host_dos_path() + "\\MiXed");
  EXPECT_EQ(std::filesystem::current_path(), scratch.path() / "MiXed");
  change_directory(Text("C:"));  // a drive alone changes nothing else
  EXPECT_EQ(std::filesystem::current_path(), scratch.path() / "MiXed");
  change_directory(Text("C:\\"));
  EXPECT_EQ(str(current_directory()), "C:\\");
  change_directory(Text(scratch.dos_path() + "\\MIXED"));
  EXPECT_EQ(std::filesystem::current_path(), scratch.path() / "MiXed");
  // Beside a directory whose name differs only in case, the text of the current
  // directory changes back to this one.
  ASSERT_EQ(::mkdir("../MIXED", 0755), 0);
  const Text here = current_directory();
  change_directory(Text(".."));
  change_directory(here);
  EXPECT_EQ(std::filesystem::current_path(), scratch.path() / "MiXed");
  change_directory(Text(".."));
  EXPECT_EQ(std::filesystem::current_path(), scratch.path());
}

// A host directory (--extract's DIR) is named before anything is made for it, in the
// very text current_directory gives once it is entered: links of the levels that exist
// resolved, "." and ".." of the new ones taken by their names.
TEST_F(HostNames, AHostDirectoryIsNamedAsItWillBeOnceEntered) {
  std::filesystem::create_directories(scratch.path() / "Real" / "Deep");
  std::filesystem::create_directory_symlink(scratch.path() / "Real" / "Deep", scratch.path() / "L");
  const std::string absolute = scratch.path().string() + "//abs/./x/";
  for (const char* path : {"new/deeper", "Real/Deep/../other/./x", "L/new", "L/../up", "one/../two",
                           absolute.c_str(), "Real", "."}) {
    Text named;
    ASSERT_EQ(host_directory_text(path, named), 0) << path;
    enter_host_directory(path);
    EXPECT_EQ(str(named), str(current_directory())) << path;
    enter_directory(scratch.path());
  }
  Text named;
  const std::string deep = std::string(120, 'a') + "/" + std::string(120, 'b') + "/c";
  EXPECT_EQ(host_directory_text(deep.c_str(), named), DosPathNotFound);
  EXPECT_FALSE(std::filesystem::exists(std::string(120, 'a')));
}

TEST_F(HostNames, CaseInsensitiveResolutionExactMatchWinsNewNamesAsSpelled) {
  ASSERT_EQ(::mkdir("Docs", 0755), 0);
  ASSERT_EQ(::mkdir("Docs/Sub Dir", 0755), 0);
  put_file("Docs/Sub Dir/ReadMe.txt", "mixed case");
  put_file("abc", "lower");
  put_file("ABC", "upper");

  for (const std::string& name :
       {std::string("DOCS\\SUB DIR\\README.TXT"), std::string("docs/sub dir/readme.txt"),
        scratch.dos_path() + "\\dOcS\\Sub Dir\\..\\SUB DIR\\.\\README.TXT"}) {
    DosFile f;
    open_read(f, Text(name), 1);
    char buf[10];
    read_block(f, buf, 10);
    EXPECT_EQ(std::string(buf, 10), "mixed case") << name;
    close_file(f);
  }
  // The exact spelling wins over the other case.
  for (const char* name : {"abc", "ABC"}) {
    DosFile f;
    open_read(f, Text(name), 1);
    char buf[5] = {};
    EXPECT_EQ(read_block_counted(f, buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), std::string(name) == "abc" ? "lower" : "upper");
    close_file(f);
  }
  // New names keep the program's spelling, in the existing directories' host spelling.
  DosFile f;
  create_write(f, Text("DOCS\\New File.Txt"), 1);
  write_block(f, "x", 1);
  close_file(f);
  EXPECT_EQ(file_text("Docs/New File.Txt"), "x");
  make_directory(Text("docs\\sub dir\\Fresh"));
  struct stat st;
  EXPECT_EQ(::stat("Docs/Sub Dir/Fresh", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Many new names in one directory are looked up without reading it for each, in a
// directory that was there and in one the program made; yet a name that another
// program puts there while the walk is elsewhere, in another case, is still found once
// the walk enters the folder again, as is each of ours.
TEST_F(HostNames, NewNamesInOneDirectoryStillMeetOtherCases) {
  ASSERT_EQ(::mkdir("Dir", 0755), 0);
  for (const char* folder : {"DIR", "MADE"}) {
    SCOPED_TRACE(folder);
    change_directory(Text(scratch.dos_path()));
    if (std::string(folder) == "MADE") make_directory(Text(folder));
    change_directory(Text(folder));
    DosFile f;
    for (const char* name : {"A.TXT", "B.TXT"}) {
      create_write(f, Text(name), 1);
      write_block(f, "x", 1);
      close_file(f);
    }
    make_directory(Text("SUB"));
    // Another program's name, made after ours and sorting after them, with the
    // directory's time moved on.
    put_file("Zebra.txt", "theirs");
    struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, ".", later, 0), 0);
    change_directory(Text(scratch.dos_path()));
    change_directory(Text(folder));
    create_write(f, Text("ZEBRA.TXT"), 1);
    write_block(f, "ours", 4);
    close_file(f);
    EXPECT_EQ(file_text("Zebra.txt"), "ours");
    EXPECT_FALSE(exists("ZEBRA.TXT"));
    // Our own new names are remembered: another spelling finds them.
    create_write(f, Text("ZOO.TXT"), 1);
    close_file(f);
    create_write(f, Text("zoo.txt"), 1);
    write_block(f, "again", 5);
    close_file(f);
    EXPECT_EQ(file_text("ZOO.TXT"), "again");
    EXPECT_FALSE(exists("zoo.txt"));
    // Another program's name in our spelling, made while the walk writes here: it is
    // replaced, not refused.
    put_file("YAK.TXT", "theirs");
    create_write(f, Text("YAK.TXT"), 1);
    write_block(f, "ours", 4);
    close_file(f);
    EXPECT_EQ(file_text("YAK.TXT"), "ours");
    EXPECT_EQ(find_first(Text("sub"), directory_attribute), 0);
  }
}

// What the name lookup remembers of a directory it made holds while the program works,
// and is asked again once the program has waited for the user: another program's name,
// made meanwhile in another case, is then the one replaced.
TEST_F(HostNames, AWaitForAKeyAsksRememberedDirectoriesAgain) {
  change_directory(Text(scratch.dos_path()));
  make_directory(Text("MADE"));
  change_directory(Text("MADE"));
  DosFile f;
  create_write(f, Text("A.TXT"), 1);
  close_file(f);
  put_file("Zebra.txt", "theirs");
  headless_type("x");
  EXPECT_EQ(read_key(), 'x');
  create_write(f, Text("ZEBRA.TXT"), 1);
  write_block(f, "ours", 4);
  close_file(f);
  EXPECT_EQ(file_text("Zebra.txt"), "ours");
  EXPECT_FALSE(exists("ZEBRA.TXT"));
}

// A name in another case than its entries in a directory that was there: the first
// entry equal to it but for case in the directory's order is the one replaced, each
// time, also once the memory of the directory answers and after the entry is made anew.
TEST_F(HostNames, AnotherCaseReachesTheFirstEntryInDirectoryOrder) {
  ASSERT_EQ(::mkdir("Many", 0755), 0);
  for (int k = 0; k < 600; ++k) put_file("Many/name" + std::to_string(k) + ".txt", "o");
  put_file("Many/twin.txt", "a");
  put_file("Many/TWIN.TXT", "b");
  auto first_twin = [] {
    DIR* d = ::opendir(".");
    std::string first;
    while (dirent* e = ::readdir(d))
      if (first.empty() &&
          (std::string(e->d_name) == "twin.txt" || std::string(e->d_name) == "TWIN.TXT"))
        first = e->d_name;
    ::closedir(d);
    return first;
  };
  change_directory(Text("MANY"));
  for (int round = 0; round < 3; ++round) {
    const std::string expected = first_twin();
    const std::string number = std::to_string(round * 7);
    const std::string content = "round " + std::to_string(round);
    for (const std::string& name : {"Name" + number + ".Txt", std::string("Twin.Txt")}) {
      DosFile f;
      create_write(f, Text(name), 1);
      write_block(f, content.data(), static_cast<uint16_t>(content.size()));
      close_file(f);
    }
    EXPECT_EQ(file_text(expected), content) << round;
    EXPECT_EQ(file_text("name" + number + ".txt"), content) << round;
    EXPECT_FALSE(exists("Twin.Txt"));
    EXPECT_FALSE(exists("Name" + number + ".Txt"));
  }
}

TEST_F(HostNames, CodePage437AndUtf8BothWays) {
  // 0x82 is e-acute, 0xEA Omega: both exist in code page 437 and in UTF-8.
  DosFile f;
  create_write(f, Text("caf\x82.txt"), 1);
  close_file(f);
  EXPECT_TRUE(exists("caf\xc3\xa9.txt"));
  EXPECT_EQ(find_first(Text("CAF\x82.TXT"), 0), 0);
  ASSERT_EQ(::mkdir("\xce\xa9mega", 0755), 0);
  ASSERT_EQ(::mkdir("\xe6\x97\xa5x", 0755), 0);  // U+65E5 then "x"
  change_directory(Text("\xeamega"));
  EXPECT_EQ(str(current_directory()), scratch.host_dos_path() + "\\\xeamega");

  // A character code page 437 lacks comes back as "?", and that path leads back.
  change_directory(Text("C:\\"));
  change_directory(Text(scratch.dos_path() + "\\\xeaMEGA\\..\\"));
  enter_directory("\xe6\x97\xa5x");
  const Text here = current_directory();
  EXPECT_EQ(str(here), scratch.host_dos_path() + "\\?x");
  change_directory(Text("C:\\"));
  change_directory(here);
  EXPECT_EQ(std::filesystem::current_path(), scratch.path() / "\xe6\x97\xa5x");
  EXPECT_EQ(find_first(Text("..\\*X"), directory_attribute), 0);
}

TEST_F(HostNames, OwnProgramOpensTheRunningExecutable) {
  DosFile f;
  open_own_program(f);
  char magic[4];
  read_block(f, magic, 4);
  EXPECT_EQ(std::string(magic, 4),
            "\x7f"
            "ELF");
  close_file(f);
}

TEST_F(FindFirst, WildcardsAttributesAndDrives) {
  put_file("Alpha.TXT", "a");
  put_file("beta.dat", "b");
  put_file("README", "r");
  ASSERT_EQ(::mkdir("Gamma", 0755), 0);
  ASSERT_EQ(::symlink("Gamma", "LinkDir"), 0);
  const std::string cur = scratch.dos_path();
  const struct {
    std::string pattern;
    uint8_t attributes;
    int result;
  } cases[] = {
      {"ALPHA.TXT", 0, 0},
      {"alpha.txt", 0, 0},
      {"*.TXT", 0, 0},
      {"A?PHA.*", 0, 0},
      {"?LPHA.TX", 0, 18},
      {"BETA", 0, 18},
      {"BETA.*", 0, 0},
      {"BETA.D?T", 0, 0},
      {"README.*", 0, 0},
      {"GAMMA", 0, 18},  // a directory needs the attribute
      {"GAMMA", directory_attribute, 0},
      {"G*", directory_attribute, 0},
      {"LINKDIR", 0, 18},  // a link to a directory is a directory
      {"LINKDIR", directory_attribute, 0},
      {"*.DAT", directory_attribute, 0},  // plain files match with the attribute too
      {cur + "\\GAMMA", directory_attribute, 0},
      {"GAMMA\\*", directory_attribute, 18},
      {"MISSING\\*", directory_attribute, 3},
      {"ALPHA.TXT\\X", 0, 3},
      {"C:", directory_attribute, 18},
      {"C:\\", directory_attribute, 18},
      {cur + "\\", directory_attribute, 18},
      {"D:\\*", directory_attribute, 15},
      {"..", directory_attribute, 18},
  };
  for (const auto& c : cases)
    EXPECT_EQ(find_first(Text(c.pattern), c.attributes), c.result) << c.pattern;
}

}  // namespace
