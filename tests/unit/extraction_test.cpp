#include "installer/extraction.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "installer/progress.h"
#include "screen/helpers.h"
#include "package_support.h"
#include "support.h"
#include "tests/support/block_tally.h"

namespace {

namespace fs = std::filesystem;

// Bytes that differ from position to position, so a shifted slice shows.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + i / 251);
  return bytes;
}

PackageEntry file(const char* name, int32_t size, int32_t offset = 0) {
  return {name, offset, size, EntryKind::File};
}
PackageEntry directory(const char* name) {
  return {name, 0, 0, EntryKind::Directory};
}
// A file entry with its execute bit and modification time.
PackageEntry stamped(const char* name, int32_t size, bool executable, int64_t seconds,
                     uint32_t nanoseconds) {
  PackageEntry e = file(name, size);
  e.flags = static_cast<uint8_t>(layout::flag_has_mtime | (executable ? layout::flag_executable : 0));
  e.mtime_seconds = seconds;
  e.mtime_nanoseconds = nanoseconds;
  return e;
}

struct stat status_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st;
}

struct LampSnapshot {
  int path_creation, unpacking, erasing, done;
  bool taken;
};

LampSnapshot lamps_now() {
  return {cell_attr(40, 11), cell_attr(60, 11), cell_attr(40, 12), cell_attr(60, 12), true};
}

// The start directory holds "TEMPINST.VAH"; the destination is its subdirectory DEST.
class ExtractionTest : public HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    start_ = fs::current_path();
    put_screen_image(example_package().screen_image);
    set_progress_start(43, 8, 2.0);
    fs::create_directory(start_ / "DEST");
    destination_ = Text(scratch_.dos_path() + "\\DEST");
  }

  void write_archive(const std::vector<uint8_t>& bytes) {
    write_bytes_to(start_ / "TEMPINST.VAH", bytes);
  }

  // Runs the engine on `entries` with one key scripted for the final wait, and takes
  // the lamps as they stand when that key is taken.
  void extract(const std::vector<PackageEntry>& entries) {
    package_ = lay_out(example_package(), entries);
    headless_key('x');
    headless_key('y');
    headless().context = &at_key_;
    headless().on_key = [](void* context, const Console&, int) {
      *static_cast<LampSnapshot*>(context) = lamps_now();
    };
    extract_package(package_->descriptor, destination_);
  }

  fs::path dest() const { return start_ / "DEST"; }

  ScratchDir scratch_;
  fs::path start_;
  Text destination_;
  std::unique_ptr<LaidOutPackage> package_;
  LampSnapshot at_key_{};
};

TEST_F(ExtractionTest, InstallsTheExampleTable) {
  const std::vector<uint8_t> archive = pattern(80595);
  write_archive(archive);
  const std::vector<PackageEntry> table = entries_of(example_package());
  extract(table);

  size_t at = 0;
  fs::path where = dest();
  for (const PackageEntry& e : table) {
    if (e.kind == EntryKind::Directory) {
      where = dest() / e.name.view();
      EXPECT_TRUE(fs::is_directory(where));
      continue;
    }
    const auto size = static_cast<size_t>(e.size);
    EXPECT_EQ(read_bytes_from(where / e.name.view()),
              std::vector<uint8_t>(archive.begin() + at, archive.begin() + at + size))
        << e.name.view();
    at += size;
  }
  EXPECT_EQ(names_in(dest()), (std::set<std::string>{"EXAMPLE.MNU", "MVCFG.EXE", "MIRVALEN.ANS",
                                                     "MIRVALEN.EXE", "DOCS"}));
  EXPECT_EQ(names_in(dest() / "DOCS"),
            (std::set<std::string>{"VAH-INFO.EXE", "FILE_ID.ANS", "FILE_ID.DIZ", "FILE_ID.PCB",
                                   "VAH-DOC.EXE"}));
  // Back in the start directory, which no longer holds the archive.
  EXPECT_EQ(fs::current_path(), start_);
  EXPECT_EQ(names_in(start_), std::set<std::string>{"DEST"});

  // The lamps while the final key was awaited, and the colours left for the driver.
  ASSERT_TRUE(at_key_.taken);
  EXPECT_EQ(at_key_.path_creation, 0x0C);
  EXPECT_EQ(at_key_.unpacking, 0x0C);
  EXPECT_EQ(at_key_.erasing, 0x0C);
  EXPECT_EQ(at_key_.done, 0x8C);
  EXPECT_EQ(cell_char(60, 12), 254);
  EXPECT_EQ(console.attr, 0x8C);
  EXPECT_EQ(headless().key_next, 1u);  // one key only

  // The bar full, "100", and the closing log.
  for (int x = 43; x <= 67; ++x) EXPECT_EQ(cell_char(x, 8), 176) << x;
  EXPECT_EQ(row_text(68, 8, 6).view(), "[100%]");
  EXPECT_EQ(row_text(47, 14, 32).view(), fit_text("DOCS\\FILE_ID.DIZ", ' ', 32).view());
  EXPECT_EQ(row_text(47, 16, 32).view(), fit_text("DOCS\\VAH-DOC.EXE", ' ', 32).view());
  EXPECT_EQ(row_text(47, 17, 32).view(), std::string(32, ' '));
  EXPECT_EQ(row_text(47, 18, 32).view(),
            fit_text("done!  press any key to exit! ", ' ', 32).view());
}

TEST_F(ExtractionTest, ChunksOfAFileEntry) {
  struct Case {
    int32_t size;
    int32_t blocks, largest, last;
  } cases[] = {
      {11780, 3, 4096, 3588},
      {4096, 1, 4096, 4096},
      {4097, 2, 4096, 1},
      {0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    write_archive(pattern(20000));
    tally_reset();
    extract({file("ONE.DAT", c.size)});
    EXPECT_EQ(write_tally.blocks, c.blocks) << c.size;
    EXPECT_EQ(write_tally.largest, c.largest) << c.size;
    EXPECT_EQ(write_tally.last, c.last) << c.size;
    const std::vector<uint8_t> all = pattern(20000);
    EXPECT_EQ(read_bytes_from(dest() / "ONE.DAT"),
              std::vector<uint8_t>(all.begin(), all.begin() + c.size));
  }
}

TEST_F(ExtractionTest, DataIsTakenInTableOrderWhateverTheOffsets) {
  const std::vector<uint8_t> archive = pattern(300);
  const std::vector<PackageEntry> tables[] = {
      {file("EMPTY", 0, 0), file("A", 100, 0), file("B", 200, 100)},
      {file("EMPTY", 0, 999), file("A", 100, 12345), file("B", 200, 7)},
  };
  for (const auto& table : tables) {
    write_archive(archive);
    extract(table);
    EXPECT_EQ(fs::file_size(dest() / "EMPTY"), 0u);
    EXPECT_EQ(read_bytes_from(dest() / "A"),
              std::vector<uint8_t>(archive.begin(), archive.begin() + 100));
    EXPECT_EQ(read_bytes_from(dest() / "B"),
              std::vector<uint8_t>(archive.begin() + 100, archive.end()));
  }
}

TEST_F(ExtractionTest, DirectoriesLieDirectlyBelowTheDestinationAndAreReused) {
  fs::create_directory(dest() / "OLD");
  write_bytes_to(dest() / "OLD" / "KEPT.TXT", {'k'});
  write_bytes_to(dest() / "OLD" / "SAME.TXT", std::vector<uint8_t>(50, 'o'));
  const std::vector<uint8_t> archive = pattern(30);
  write_archive(archive);
  extract({file("TOP", 10), directory("FIRST"), directory("SECOND"), file("IN2", 10),
           directory("OLD"), file("SAME.TXT", 10)});
  EXPECT_EQ(names_in(dest()), (std::set<std::string>{"TOP", "FIRST", "SECOND", "OLD"}));
  EXPECT_TRUE(names_in(dest() / "FIRST").empty());
  EXPECT_EQ(read_bytes_from(dest() / "SECOND" / "IN2"),
            std::vector<uint8_t>(archive.begin() + 10, archive.begin() + 20));
  EXPECT_EQ(names_in(dest() / "OLD"), (std::set<std::string>{"KEPT.TXT", "SAME.TXT"}));
  EXPECT_EQ(read_bytes_from(dest() / "OLD" / "SAME.TXT"),
            std::vector<uint8_t>(archive.begin() + 20, archive.end()));
  EXPECT_EQ(read_bytes_from(dest() / "OLD" / "KEPT.TXT"), std::vector<uint8_t>{'k'});
}

TEST_F(ExtractionTest, MarkedFilesAreConvertedAndLoggedUnderTheirTableName) {
  // "hi" as words, the first in a reduced form: 259 = 104 + 155.
  write_archive({0x03, 0x01, 'i', 0, 'z'});
  extract({directory("DOCS"), file("NOTE.TX_", 4), file("Z", 1)});
  EXPECT_EQ(names_in(dest() / "DOCS"), (std::set<std::string>{"NOTE.TXC", "Z"}));
  EXPECT_EQ(read_bytes_from(dest() / "DOCS" / "NOTE.TXC"), (std::vector<uint8_t>{'h', 'i'}));
  EXPECT_EQ(read_bytes_from(dest() / "DOCS" / "Z"), std::vector<uint8_t>{'z'});
  // Three entries: the closing window has dropped the first line.
  EXPECT_EQ(row_text(47, 14, 32).view(), fit_text("DOCS\\NOTE.TX_", ' ', 32).view());
  EXPECT_EQ(row_text(47, 15, 32).view(), fit_text("DOCS\\Z", ' ', 32).view());
}

// Folders four levels deep, names in their own case, execute bits and times: each
// directory entry is reached from the destination, whatever the entry before it.
TEST_F(ExtractionTest, NestedFoldersKeepNamesModesAndTimes) {
  const mode_t old_mask = umask(022);
  const std::vector<uint8_t> archive = pattern(60);
  write_archive(archive);
  extract({stamped("ReadMe.txt", 10, false, 1700000000, 123456789),
           directory("usr"), directory("usr\\Share"), directory("usr\\Share\\doc"),
           directory("usr\\Share\\doc\\pkg-1.0"), stamped("copyright", 10, false, 86400, 0),
           directory("usr\\bin"), stamped("run-tool", 10, true, 1234567890, 5),
           stamped("SETUP.EXE", 10, false, 1, 0), directory("usr\\Share\\doc"),
           stamped("index.html", 10, false, 2000000000, 999999999), directory("opt"),
           file("plain", 10)});
  umask(old_mask);
  EXPECT_EQ(names_in(dest()), (std::set<std::string>{"ReadMe.txt", "usr", "opt"}));
  EXPECT_EQ(names_in(dest() / "usr"), (std::set<std::string>{"Share", "bin"}));
  EXPECT_EQ(names_in(dest() / "usr/Share/doc"), (std::set<std::string>{"pkg-1.0", "index.html"}));
  struct Expected {
    const char* path;
    size_t at;
    mode_t mode;
    int64_t seconds;
    long nanoseconds;
  } expected[] = {
      {"ReadMe.txt", 0, 0644, 1700000000, 123456789},
      {"usr/Share/doc/pkg-1.0/copyright", 10, 0644, 86400, 0},
      {"usr/bin/run-tool", 20, 0755, 1234567890, 5},
      {"usr/bin/SETUP.EXE", 30, 0755, 1, 0},  // the name alone makes it a program
      {"usr/Share/doc/index.html", 40, 0644, 2000000000, 999999999},
      {"opt/plain", 50, 0644, -1, 0},  // no time recorded: the time of writing
  };
  for (const Expected& e : expected) {
    const struct stat st = status_of(dest() / e.path);
    EXPECT_EQ(read_bytes_from(dest() / e.path),
              std::vector<uint8_t>(archive.begin() + e.at, archive.begin() + e.at + 10))
        << e.path;
    EXPECT_EQ(st.st_mode & 07777, e.mode) << e.path;
    if (e.seconds >= 0) {
      EXPECT_EQ(st.st_mtim.tv_sec, e.seconds) << e.path;
      EXPECT_EQ(st.st_mtim.tv_nsec, e.nanoseconds) << e.path;
    } else {
      EXPECT_GT(st.st_mtim.tv_sec, 1700000000) << e.path;
    }
  }
  for (const char* d : {"usr", "usr/Share", "usr/Share/doc", "usr/Share/doc/pkg-1.0", "opt"})
    EXPECT_EQ(status_of(dest() / d).st_mode & 07777, 0755u) << d;
}

// A level the table does not list is made too; existing levels are reused under their
// own spelling.
TEST_F(ExtractionTest, EveryMissingLevelOfADirectoryEntryIsMade) {
  fs::create_directories(dest() / "Lib" / "old");
  write_archive(pattern(4));
  extract({directory("LIB\\X\\Y"), file("f", 4)});
  EXPECT_EQ(names_in(dest()), std::set<std::string>{"Lib"});
  EXPECT_EQ(names_in(dest() / "Lib"), (std::set<std::string>{"old", "X"}));
  EXPECT_EQ(read_bytes_from(dest() / "Lib/X/Y/f"), pattern(4));
}

// A symbolic link where a directory entry's level should be is never followed: the
// link goes, a real directory takes its place, the link's target stays untouched.
TEST_F(ExtractionTest, APlantedDirectoryLinkIsReplacedByARealDirectory) {
  struct Case {
    const char* link;  // below the destination
    std::vector<PackageEntry> table;
    const char* lands_in;  // where X.TXT is written
  } cases[] = {
      {"DOCS", {directory("DOCS"), file("X.TXT", 8)}, "DOCS"},
      {"docs", {directory("DOCS"), file("X.TXT", 8)}, "DOCS"},
      {"A/B", {directory("A"), directory("A\\B"), file("X.TXT", 8)}, "A/B"},
      {"A", {directory("A"), directory("A\\B"), file("X.TXT", 8)}, "A/B"},
      {"A", {directory("A\\B"), file("X.TXT", 8)}, "A/B"},  // a level the table leaves out
  };
  for (const Case& c : cases) {
    fs::remove_all(dest());
    fs::create_directories(dest() / "A");
    if (std::string(c.link) == "A") fs::remove(dest() / "A");
    const fs::path outside = start_ / "OUTSIDE";
    fs::remove_all(outside);
    fs::create_directories(outside / "B");
    fs::create_directory_symlink(outside, dest() / c.link);
    write_archive(pattern(8));
    extract(c.table);
    EXPECT_EQ(names_in(outside), std::set<std::string>{"B"}) << c.link;
    EXPECT_TRUE(names_in(outside / "B").empty()) << c.link;
    EXPECT_FALSE(fs::is_symlink(dest() / c.link)) << c.link;
    EXPECT_FALSE(fs::is_symlink(dest() / c.lands_in)) << c.link;
    EXPECT_EQ(read_bytes_from(dest() / c.lands_in / "X.TXT"), pattern(8)) << c.link;
  }
}

// Replacing a file: the entry's execute bit decides, as for a new file; a converted
// file gets the entry's bit and time under its final name.
TEST_F(ExtractionTest, ReplacedAndConvertedFilesTakeTheEntrysAttributes) {
  const mode_t old_mask = umask(022);
  write_bytes_to(dest() / "WAS-EXEC", {'o'});
  fs::permissions(dest() / "WAS-EXEC", static_cast<fs::perms>(0755));
  write_bytes_to(dest() / "now-exec", {'o'});
  fs::permissions(dest() / "now-exec", static_cast<fs::perms>(0640));
  write_archive({'a', 'b', 'h', 0, 'i', 0});
  extract({stamped("WAS-EXEC", 1, false, 10, 0), stamped("now-exec", 1, true, 20, 0),
           stamped("TOOL.BI_", 4, true, 30, 7)});
  umask(old_mask);
  EXPECT_EQ(status_of(dest() / "WAS-EXEC").st_mode & 07777, 0644u);
  EXPECT_EQ(status_of(dest() / "now-exec").st_mode & 07777, 0750u);
  EXPECT_EQ(names_in(dest()), (std::set<std::string>{"WAS-EXEC", "now-exec", "TOOL.BIC"}));
  const struct stat converted = status_of(dest() / "TOOL.BIC");
  EXPECT_EQ(read_bytes_from(dest() / "TOOL.BIC"), (std::vector<uint8_t>{'h', 'i'}));
  EXPECT_EQ(converted.st_mode & 07777, 0755u);
  EXPECT_EQ(converted.st_mtim.tv_sec, 30);
  EXPECT_EQ(converted.st_mtim.tv_nsec, 7);
  EXPECT_EQ(status_of(dest() / "now-exec").st_mtim.tv_sec, 20);
}

TEST_F(ExtractionTest, AMissingArchiveEndsTheRunAfterTheFirstLamps) {
  try {
    extract({file("A", 1)});
    ADD_FAILURE() << "no failure";
  } catch (const ProgramHalted& halted) {
    EXPECT_EQ(halted.status, DosFileNotFound);
  }
  EXPECT_EQ(cell_attr(40, 11), 0x8C);
  EXPECT_EQ(cell_attr(60, 11), 0x8C);
  EXPECT_EQ(cell_attr(40, 12), 0x04);
  EXPECT_EQ(cell_attr(60, 12), 0x04);
  EXPECT_EQ(row_text(43, 8, 31).view(), std::string(25, ' ') + "[...%]");
  EXPECT_TRUE(names_in(dest()).empty());
}

TEST_F(ExtractionTest, APlainFileInPlaceOfADirectoryEndsTheRun) {
  write_bytes_to(dest() / "DOCS", {'f'});
  write_archive(pattern(10));
  try {
    extract({file("FIRST", 4), directory("DOCS"), file("LATER", 6)});
    ADD_FAILURE() << "no failure";
  } catch (const ProgramHalted& halted) {
    EXPECT_EQ(halted.status, DosPathNotFound);
  }
  EXPECT_EQ(read_bytes_from(dest() / "DOCS"), std::vector<uint8_t>{'f'});
  EXPECT_EQ(names_in(dest()), (std::set<std::string>{"FIRST", "DOCS"}));
  EXPECT_TRUE(fs::exists(start_ / "TEMPINST.VAH"));
  // Mid-walk: the first lamps blink, the erasing lamp is still pending.
  EXPECT_EQ(cell_attr(40, 11), 0x8C);
  EXPECT_EQ(cell_attr(60, 11), 0x8C);
  EXPECT_EQ(cell_attr(40, 12), 0x04);
  EXPECT_EQ(row_text(69, 8, 3).view(), "..8");  // only the first entry advanced the bar
}

// Sizes beyond the archive: the run ends with the read failure's report on standard
// output and its number as exit status, in a child process of its own.
TEST_F(ExtractionTest, SizesBeyondTheArchiveEndTheRunWithReport100) {
  const std::vector<uint8_t> archive = pattern(5000);
  write_archive(archive);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], 1);
    close(out[0]);
    set_halt_handler([](int status) { _exit(status); });
    extract({file("FIRST", 100), file("PARTIAL", 9000), file("NEVER", 1)});
    _exit(222);
  }
  close(out[1]);
  std::string report;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 100);
  EXPECT_EQ(report.rfind("Runtime error 100 at ", 0), 0u) << report;
  EXPECT_EQ(report.substr(report.size() - 2), ".\n") << report;
  // The first chunk of 4096 went in; the second could not be filled.
  EXPECT_EQ(read_bytes_from(dest() / "PARTIAL"),
            std::vector<uint8_t>(archive.begin() + 100, archive.begin() + 4196));
  EXPECT_EQ(names_in(dest()), (std::set<std::string>{"FIRST", "PARTIAL"}));
  EXPECT_EQ(read_bytes_from(start_ / "TEMPINST.VAH"), archive);
}

}  // namespace
