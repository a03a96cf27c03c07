#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "files/file_io.h"
#include "files_support.h"
#include "installer/progress.h"
#include "installer/unpacking.h"
#include "package_support.h"
#include "screen/helpers.h"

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
  e.flags =
      static_cast<uint8_t>(layout::flag_has_mtime | (executable ? layout::flag_executable : 0));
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
  return {lamp_attr(lamp_path_creation), lamp_attr(lamp_unpacking), lamp_attr(lamp_erasing_temp),
          lamp_attr(lamp_done), true};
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

  void write_archive(const std::vector<uint8_t>& bytes) { write_own_archive(bytes); }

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
  EXPECT_EQ(lamp_char_at(lamp_done), 254);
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

// Sizes around the edges of the file services' blocks, one after another, so that
// each file starts where the one before it left the archive's block.
TEST_F(ExtractionTest, FilesOfEverySizeTakeTheirBytesOfTheArchive) {
  const int32_t sizes[] = {0,
                           1,
                           4095,
                           4096,
                           4097,
                           11780,
                           file_cache_bytes - 1,
                           file_cache_bytes,
                           0,
                           file_cache_bytes + 1,
                           3 * file_cache_bytes,
                           7};
  std::vector<PackageEntry> table;
  std::vector<std::string> names;
  size_t total = 0;
  for (const int32_t size : sizes) total += static_cast<size_t>(size);
  for (size_t i = 0; i < std::size(sizes); ++i) names.push_back("F" + std::to_string(i) + ".DAT");
  for (size_t i = 0; i < std::size(sizes); ++i) table.push_back(file(names[i].c_str(), sizes[i]));
  const std::vector<uint8_t> archive = pattern(total);
  write_archive(archive);
  extract(table);
  size_t at = 0;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    EXPECT_EQ(read_bytes_from(dest() / names[i]),
              std::vector<uint8_t>(archive.begin() + at, archive.begin() + at + sizes[i]))
        << names[i];
    at += static_cast<size_t>(sizes[i]);
  }
  EXPECT_FALSE(fs::exists(start_ / "TEMPINST.VAH"));
}

// Many new names in one folder, some of which are already there in another case:
// those are replaced, the rest created, each with its own bytes.
TEST_F(ExtractionTest, FiveThousandNamesInOneFolderAreInstalledExactly) {
  constexpr int count = 5000;
  fs::create_directory(dest() / "many");
  const int twins[] = {10, 4097, 4999};
  for (int k : twins) write_bytes_to(dest() / "many" / ("f" + std::to_string(k) + ".dat"), {'o'});
  std::vector<std::string> names;
  std::vector<PackageEntry> table{directory("MANY")};
  size_t total = 0;
  for (int k = 0; k < count; ++k) {
    names.push_back("F" + std::to_string(k) + ".DAT");
    total += static_cast<size_t>(k % 97);
  }
  for (int k = 0; k < count; ++k) table.push_back(file(names[k].c_str(), k % 97));
  const std::vector<uint8_t> archive = pattern(total);
  write_archive(archive);
  extract(table);
  std::set<std::string> expected(names.begin(), names.end());
  for (int k : twins) {
    expected.erase(names[k]);
    expected.insert("f" + std::to_string(k) + ".dat");
  }
  EXPECT_EQ(names_in(dest()), (std::set<std::string>{"many"}));
  EXPECT_EQ(names_in(dest() / "many"), expected);
  size_t at = 0;
  for (int k = 0; k < count; ++k) {
    const bool twin = std::find(std::begin(twins), std::end(twins), k) != std::end(twins);
    const std::string on_disk = twin ? "f" + std::to_string(k) + ".dat" : names[k];
    const size_t size = static_cast<size_t>(k % 97);
    ASSERT_EQ(read_bytes_from(dest() / "many" / on_disk),
              std::vector<uint8_t>(archive.begin() + at, archive.begin() + at + size))
        << on_disk;
    at += size;
  }
}

// A folder the walk makes holds only what the table puts there; a hand-made table
// that names a file there twice, or in two cases, replaces it as in any other folder,
// whatever the order of the names.
TEST_F(ExtractionTest, TwinsInAFolderTheWalkMakesReplaceTheFirst) {
  const std::vector<uint8_t> archive = pattern(8);
  write_archive(archive);
  extract({directory("NEW"), file("M", 1), file("m", 1), file("B", 1), file("T", 1), file("t", 1),
           file("b", 1), file("T", 1), file("C", 1)});
  EXPECT_EQ(names_in(dest() / "NEW"), (std::set<std::string>{"M", "B", "T", "C"}));
  const std::pair<const char*, size_t> last[] = {{"M", 1}, {"B", 5}, {"T", 6}, {"C", 7}};
  for (const auto& [name, at] : last)
    EXPECT_EQ(read_bytes_from(dest() / "NEW" / name), std::vector<uint8_t>{archive[at]}) << name;
}

// The screen follows the engine: with time passing as it works, frames come during the
// walk, each showing more of the bar and the newest entry in the log's last row.
TEST_F(ExtractionTest, FramesDuringTheWalkShowTheBarAndTheLogAsTheyGrow) {
  constexpr int count = 100;
  std::vector<PackageEntry> table;
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back("F" + std::to_string(i));
  for (int i = 0; i < count; ++i) table.push_back(file(names[i].c_str(), 5000));
  write_archive(pattern(5000 * count));
  set_progress_start(43, 8, 25.0 / count);
  struct Frame {
    int bar;
    std::string last_line;
  };
  static std::vector<Frame> frames;
  frames.clear();
  headless().clock_step_ns = 2000000;  // every clock read takes two milliseconds
  headless().on_present = [](void*, const Console&) {
    int bar = 0;
    while (bar < 25 && cell_char(43 + bar, 8) == 176) ++bar;
    std::string line(row_text(47, 18, 32).view());
    frames.push_back({bar, line.substr(0, line.find(' '))});
  };
  extract(table);
  // One clock read an entry (after its one block): about 200 ms, 14 frames.
  ASSERT_GE(frames.size(), 10u);
  int partial = 0;
  for (size_t k = 1; k + 1 < frames.size(); ++k) {
    EXPECT_GE(frames[k].bar, frames[k - 1].bar) << "frame " << k;
    EXPECT_NE(frames[k].last_line, frames[k - 1].last_line) << "frame " << k;
    if (frames[k].bar > 0 && frames[k].bar < 25) ++partial;
  }
  EXPECT_GE(partial, 8);
  EXPECT_EQ(frames.back().bar, 25);
  EXPECT_EQ(frames.back().last_line, "done!");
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
  extract({stamped("ReadMe.txt", 10, false, 1700000000, 123456789), directory("usr"),
           directory("usr\\Share"), directory("usr\\Share\\doc"),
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

// A folder's mode and time are set once nothing more is made in it: as the walk leaves
// it, after the links made in it or below it, and after a hand-made table's return into
// it. A folder without its owner's search bit is settled last, so that nothing on the
// way to what comes after it is closed.
TEST_F(ExtractionTest, FoldersAreSettledAfterTheirLastEntry) {
  const auto folder = [](const char* name, uint16_t mode, int64_t seconds) {
    PackageEntry e = directory(name);
    e.flags = layout::flag_has_mode | layout::flag_has_mtime;
    e.mode = mode;
    e.mtime_seconds = seconds;
    return e;
  };
  static const unsigned char target[] = {'F'};
  PackageEntry link{"L", 0, 0, EntryKind::SymbolicLink};
  link.target = target;
  link.target_length = 1;
  PackageEntry hard{"H", 0, 0, EntryKind::HardLink};
  static const unsigned char shut_file[] = {'S', '\\', 'F'};
  hard.target = shut_file;
  hard.target_length = 3;
  struct Expected {
    const char* path;
    mode_t mode;
    int64_t seconds;
  };
  struct Case {
    const char* what;
    std::vector<PackageEntry> table;
    std::vector<Expected> folders;
  } cases[] = {
      {"a link in a folder and below a folder",
       {folder("A", 0750, 1000), file("F", 2, 0), folder("A\\B", 0555, 2000), file("F", 2, 2), link,
        folder("C", 0700, 3000), file("F", 2, 4)},
       {{"A", 0750, 1000}, {"A/B", 0555, 2000}, {"C", 0700, 3000}}},
      {"a return into a folder left before",
       {folder("A", 0750, 1000), file("F", 2, 0), folder("B", 0755, 2000), file("F", 2, 2),
        directory("A"), file("G", 2, 4), folder("A\\D", 0555, 4000)},
       {{"A", 0750, 1000}, {"B", 0755, 2000}, {"A/D", 0555, 4000}}},
      {"a folder the owner cannot search, reached again by a hard link",
       {folder("S", 0600, 1000), file("F", 2), folder("T", 0755, 2000), hard},
       {{"S", 0600, 1000}, {"T", 0755, 2000}}},
  };
  const mode_t old_mask = umask(022);
  for (const Case& c : cases) {
    fs::remove_all(dest());
    fs::create_directory(dest());
    write_archive(pattern(8));
    extract(c.table);
    for (const Expected& e : c.folders) {
      const struct stat st = status_of(dest() / e.path);
      EXPECT_EQ(st.st_mode & 07777, e.mode) << c.what << ": " << e.path;
      EXPECT_EQ(st.st_mtim.tv_sec, e.seconds) << c.what << ": " << e.path;
    }
    if (fs::exists(dest() / "T")) {
      EXPECT_EQ(read_bytes_from(dest() / "T/H"), pattern(2));
    }
    for (const Expected& e : c.folders)
      fs::permissions(dest() / e.path, fs::perms::owner_all, fs::perm_options::add);
  }
  umask(old_mask);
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

// Replacing a file: the entry's execute bit decides, whatever the old file's mode; a
// converted file gets the entry's bit and time under its final name.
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
  EXPECT_EQ(status_of(dest() / "now-exec").st_mode & 07777, 0755u);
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
  EXPECT_EQ(lamp_attr(lamp_path_creation), 0x8C);
  EXPECT_EQ(lamp_attr(lamp_unpacking), 0x8C);
  EXPECT_EQ(lamp_attr(lamp_erasing_temp), 0x04);
  EXPECT_EQ(lamp_attr(lamp_done), 0x04);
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
  EXPECT_EQ(lamp_attr(lamp_path_creation), 0x8C);
  EXPECT_EQ(lamp_attr(lamp_unpacking), 0x8C);
  EXPECT_EQ(lamp_attr(lamp_erasing_temp), 0x04);
  EXPECT_EQ(row_text(69, 8, 3).view(), "..8");  // only the first entry advanced the bar
}

// The copy path's failures, each in a child process of its own: the report names the
// same operation and number as a copy through read_block and write_block did, and
// what was written before the failure stays.
TEST_F(ExtractionTest, CopyFailuresKeepTheirNumbersAndOperations) {
  const std::vector<uint8_t> archive = pattern(300000);
  struct Case {
    const char* what;
    int32_t second_size;  // of PARTIAL, after FIRST's 100 bytes
    rlim_t file_limit;    // RLIMIT_FSIZE, as a full disk: the host takes what fits
    bool locked;          // PARTIAL exists without write permission
    int status;
    const char* operation;
    uintmax_t partial_size;  // what PARTIAL holds afterwards
  } cases[] = {
      {"short archive", 300000, RLIM_INFINITY, false, 100, "read_block", 0},
      {"full disk, small file", 5000, 1000, false, 101, "write_block", 1000},
      {"full disk, large file", 250000, 70000, false, 101, "write_block", 70000},
      {"read-only file", 5000, RLIM_INFINITY, true, 5, "create_write", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_archive(archive);
    fs::remove_all(dest());
    fs::create_directory(dest());
    if (c.locked) {
      write_bytes_to(dest() / "PARTIAL", {'k'});
      fs::permissions(dest() / "PARTIAL", fs::perms::owner_read | fs::perms::group_read);
    }
    const FailFastEnd end = run_in_child([&] {
      ::signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limit = {c.file_limit, c.file_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      set_halt_handler([](int status) { _exit(status); });
      extract({file("FIRST", 100), file("PARTIAL", c.second_size), file("NEVER", 1)});
    });
    EXPECT_EQ(end.status, c.status);
    EXPECT_EQ(end.report.rfind(std::string("Runtime error ") + (c.status < 100 ? "00" : "") +
                                   std::to_string(c.status) + " at " + c.operation +
                                   " in extraction.cpp:",
                               0),
              0u)
        << end.report;
    EXPECT_EQ(read_bytes_from(dest() / "FIRST"),
              std::vector<uint8_t>(archive.begin(), archive.begin() + 100));
    EXPECT_EQ(fs::file_size(dest() / "PARTIAL"), c.partial_size);
    const std::vector<uint8_t> partial = read_bytes_from(dest() / "PARTIAL");
    if (!c.locked) {
      EXPECT_TRUE(std::equal(partial.begin(), partial.end(), archive.begin() + 100));
    }
    EXPECT_EQ(names_in(dest()), (std::set<std::string>{"FIRST", "PARTIAL"}));
    EXPECT_EQ(read_bytes_from(start_ / "TEMPINST.VAH"), archive);
  }
}

}  // namespace

// A directory entry that is not plain names (a pattern, an empty level, "." or "..", a
// drive), which the package's check refuses before any run, ends the walk where it
// stands with 3: nothing is made for it or after it.
TEST_F(ExtractionTest, DirectoryEntriesThatNameNoPlainEntry) {
  for (const char* name : {"..", "SUB\\..", ".", "C:", "SUB\\", "S*B", "SU?", "X:", "C:SUB"}) {
    fs::remove_all(dest());
    fs::create_directories(dest() / "SUB");
    write_archive(pattern(2));
    int ended = 0;
    try {
      extract({file("FIRST", 1), directory(name), file("IN", 1)});
    } catch (const ProgramHalted& halted) {
      ended = halted.status;
    }
    fs::current_path(start_);
    EXPECT_EQ(ended, DosPathNotFound) << name;
    EXPECT_EQ(names_in(dest()), (std::set<std::string>{"FIRST", "SUB"})) << name;
    EXPECT_TRUE(names_in(dest() / "SUB").empty()) << name;
  }
}
