#include "installer/extraction.h"

#include <gtest/gtest.h>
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
  headless().clock_step_ns = 1000000;  // every clock read takes a millisecond
  headless().on_present = [](void*, const Console&) {
    int bar = 0;
    while (bar < 25 && cell_char(43 + bar, 8) == 176) ++bar;
    std::string line(row_text(47, 18, 32).view());
    frames.push_back({bar, line.substr(0, line.find(' '))});
  };
  extract(table);
  // Two clock reads an entry (one block, one entry): about 200 ms, 14 frames.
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
  EXPECT_EQ(report.substr(report.find('\n') + 1),
            "TEMPINST.VAH in " + start_.string() + ": the file ends before the bytes to be read\n");
  // The first chunk of 4096 went in; the second could not be filled.
  EXPECT_EQ(read_bytes_from(dest() / "PARTIAL"),
            std::vector<uint8_t>(archive.begin() + 100, archive.begin() + 4196));
  EXPECT_EQ(names_in(dest()), (std::set<std::string>{"FIRST", "PARTIAL"}));
  EXPECT_EQ(read_bytes_from(start_ / "TEMPINST.VAH"), archive);
}

}  // namespace
