#include "installer/progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "installer/bar_step.h"
#include "package_support.h"
#include "screen/helpers.h"
#include "support.h"

namespace {

class ProgressTest : public HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    // The picture's free areas as extraction finds them: blank, white on black.
    set_colours(15, 0);
    clear_screen();
  }
};

constexpr uint8_t glyph = 176;

// Row 8 from column 43: `filled` bar cells, the rest of the 25 empty, then the frame
// holding `percentage` in its three middle cells.
void expect_bar(int filled, const char* percentage) {
  for (int x = 43; x <= 67; ++x) {
    EXPECT_EQ(cell_char(x, 8), x < 43 + filled ? glyph : ' ') << "column " << x;
    EXPECT_EQ(cell_attr(x, 8), 0x40) << "column " << x;
  }
  EXPECT_EQ(row_text(68, 8, 6).view(), "[" + std::string(percentage) + "%]");
  EXPECT_EQ(cell_attr(68, 8), 0x04);
  // The frame's own dots are red until the first entry writes the percentage.
  const int percentage_attr = std::string(percentage) == "..." ? 0x04 : 0x0C;
  for (int x = 69; x <= 71; ++x) EXPECT_EQ(cell_attr(x, 8), percentage_attr) << "column " << x;
  EXPECT_EQ(cell_attr(72, 8), 0x04);
  EXPECT_EQ(cell_attr(73, 8), 0x04);
  EXPECT_EQ(cell_char(74, 8), ' ');
  EXPECT_EQ(cell_char(42, 8), ' ');
  EXPECT_EQ(cell_attr(42, 8), 0x0F);
}

// Rows 14 to 18 from column 47: exactly 32 cells of white on black per line.
void expect_log(const std::string (&lines)[5]) {
  for (int k = 0; k < 5; ++k) {
    std::string expected = lines[k];
    expected.resize(32, ' ');
    EXPECT_EQ(row_text(47, 14 + k, 32).view(), expected) << "row " << 14 + k;
    for (int x = 47; x <= 78; ++x) EXPECT_EQ(cell_attr(x, 14 + k), 0x0F);
    EXPECT_EQ(cell_char(79, 14 + k), ' ');
    EXPECT_EQ(cell_char(46, 14 + k), ' ');
  }
}

PackageEntry directory_entry(const char* name) {
  return {name, 0, 0, EntryKind::Directory};
}
PackageEntry file_entry(const char* name) {
  return {name, 0, 1, EntryKind::File};
}

TEST_F(ProgressTest, BarAndPercentageThroughTheExampleTable) {
  set_progress_start(43, 8, example_package().bar_step);
  start_progress_bar();
  expect_bar(0, "...");
  EXPECT_EQ(progress_bar.next_column, 43);  // the start leaves the next cell alone
  const char* expected[] = {"..8", ".16", ".24", ".32", ".40", ".48", ".56", ".64", ".72", ".80"};
  for (int n = 1; n <= static_cast<int>(example_package().entry_count); ++n) {
    advance_progress_bar(n);
    expect_bar(2 * n, expected[n - 1]);
    EXPECT_EQ(progress_bar.cells_drawn, 2 * n);
    EXPECT_EQ(progress_bar.next_column, 43 + 2 * n);
    EXPECT_EQ(progress_bar.next_row, 8);
  }
  complete_progress_bar();
  expect_bar(25, "100");
  EXPECT_EQ(progress_bar.cells_drawn, 20);  // completion does not count its cells
  EXPECT_EQ(progress_bar.next_column, 63);
}

TEST_F(ProgressTest, CellsPerEntryFromTheStep) {
  struct Case {
    double step;
    int cells;            // drawn by the first entry
    const char* percent;  // after the first entry
  } cases[] = {
      {1.0, 1, "..4"},
      {2.9999999999, 2, "..8"},   // ten decimals show it below 3
      {2.99999999999, 3, ".12"},  // rounds up to 3 at ten decimals
      {0.5, 0, "..0"},
      {6.25, 6, ".24"},
      {30.0, 30, "120"},  // runs over the frame
      {-1.0, 0, ".-4"},   // no cells, but the product is still taken
      {-0.00000000001, 0, "..0"},
  };
  for (const Case& c : cases) {
    start_headless_console();
    set_colours(15, 0);
    clear_screen();
    set_progress_start(43, 8, c.step);
    start_progress_bar();
    advance_progress_bar(1);
    const int shown = c.cells < 25 ? c.cells : 25;
    for (int x = 43; x <= 67; ++x)
      EXPECT_EQ(cell_char(x, 8), x < 43 + shown ? glyph : ' ') << c.step << " column " << x;
    EXPECT_EQ(progress_bar.next_column, 43 + c.cells) << c.step;
    EXPECT_EQ(row_text(69, 8, 3).view(), c.percent) << c.step;
    EXPECT_EQ(progress_bar.cells_drawn, c.step == -1.0 ? -1 : c.cells) << c.step;
  }
}

// The percentage field as three characters: dots before a number of one or two digits.
std::string percentage_field(int value) {
  const std::string digits = std::to_string(value);
  return std::string(digits.size() < 3 ? 3 - digits.size() : 0, '.') + digits;
}

// A fractional step moves the bar through the run: after entry n it shows the whole
// part of n x step, and the percentage is 4 per cell. With the builder's default step
// of 25 / entries the last entry fills the bar.
TEST_F(ProgressTest, FractionalStepsAccumulate) {
  struct Case {
    int entries;
    int total;  // cells the whole table adds up to: the step is total / entries
  } cases[] = {{26, 25},
               {100, 25},
               {1800, 25},
               {3, 25},
               // More than the bar holds: it stops at 25 cells.
               {100, 50}};
  for (const Case& c : cases) {
    start_headless_console();
    set_colours(15, 0);
    clear_screen();
    set_progress_start(43, 8, static_cast<double>(c.total) / c.entries);
    start_progress_bar();
    for (int n = 1; n <= c.entries; ++n) {
      advance_progress_bar(n);
      const int expected = std::min(25, n * c.total / c.entries);
      ASSERT_EQ(progress_bar.cells_drawn, expected) << c.entries << " entries, entry " << n;
      ASSERT_EQ(progress_bar.next_column, 43 + expected) << c.entries << " entries, entry " << n;
      ASSERT_EQ(row_text(69, 8, 3).view(), percentage_field(4 * expected))
          << c.entries << " entries, entry " << n;
      ASSERT_EQ(cell_char(43 + expected - 1, 8), expected > 0 ? glyph : ' ') << n;
      ASSERT_EQ(cell_char(43 + expected, 8), expected < 25 ? ' ' : '[') << n;
    }
    EXPECT_EQ(row_text(69, 8, 3).view(), "100");
    complete_progress_bar();
    expect_bar(25, "100");
  }
  // 100 entries of a quarter cell: the first cell at entry 4, half the bar at entry 50.
  start_headless_console();
  set_progress_start(43, 8, 0.25);
  start_progress_bar();
  for (int n = 1; n <= 3; ++n) advance_progress_bar(n);
  EXPECT_EQ(row_text(69, 8, 3).view(), "..0");
  advance_progress_bar(4);
  EXPECT_EQ(row_text(69, 8, 3).view(), "..4");
  for (int n = 5; n <= 50; ++n) advance_progress_bar(n);
  EXPECT_EQ(progress_bar.cells_drawn, 12);
  EXPECT_EQ(row_text(69, 8, 3).view(), ".48");
}

// What the builder checks a step against: the cells the whole table adds up to.
TEST(BarCellsAfter, WholeAndFractionalSteps) {
  struct Case {
    double step;
    int entries;
    int64_t cells;
  } cases[] = {
      {2.0, 10, 20},           {2.0, 13, 26},     {1.0, 100, 100}, {25.0 / 26, 26, 25},
      {25.0 / 1800, 1800, 25}, {25.0 / 3, 3, 25}, {0.5, 100, 50},  {0.5, 51, 25},
      {2.99999999999, 9, 27},  // a whole 3 at ten decimals
      {0.0, 5000, 0},          {25.0, 1, 25},     {9.0, 3, 27},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bar_cells_after(c.step, c.entries), c.cells) << c.step << " x " << c.entries;
}

TEST_F(ProgressTest, StepsBeyondTheBarStayDefined) {
  // A negative count leaves more than 25 cells to complete.
  set_progress_start(43, 8, -1.0);
  start_progress_bar();
  advance_progress_bar(1);
  advance_progress_bar(2);
  EXPECT_EQ(progress_bar.cells_drawn, -2);
  complete_progress_bar();
  for (int x = 43; x <= 68; ++x) EXPECT_EQ(cell_char(x, 8), glyph) << x;  // 27 cells
  EXPECT_EQ(row_text(69, 8, 3).view(), "100");

  // A huge step saturates at 32767 cells: the screen wraps and scrolls, nothing breaks,
  // and 32767 * 4 wraps to -4 in 16 bits.
  start_headless_console();
  set_progress_start(43, 8, 1e30);
  start_progress_bar();
  advance_progress_bar(1);
  EXPECT_EQ(progress_bar.cells_drawn, 32767);
  EXPECT_EQ(row_text(69, 8, 3).view(), ".-4");

  // The percentage wraps in 16 bits: 2 * 5000 * 4 = 40000 reads -25536.
  start_headless_console();
  set_progress_start(43, 8, 2.0);
  start_progress_bar();
  advance_progress_bar(5000);
  EXPECT_EQ(row_text(69, 8, 6).view(), "-25536");
}

TEST_F(ProgressTest, LogWindowScrollsAndCloses) {
  // Leftovers of the release panel are wiped by the clearing.
  goto_xy(47, 18);
  set_colours(7, 0);
  write_text("hit a key to start unpacking...");
  clear_log_window();
  expect_log({"", "", "", "", ""});
  EXPECT_EQ(log_window.lines_used, 0);

  const char* names[] = {"A1", "B2", "C3", "D4", "E5", "F6", "G7"};
  show_log_entry("C:\\DEST", directory_entry(names[0]));
  expect_log({"A1\\", "", "", "", ""});
  for (int i = 1; i < 5; ++i) show_log_entry("C:\\DEST", directory_entry(names[i]));
  expect_log({"A1\\", "B2\\", "C3\\", "D4\\", "E5\\"});
  EXPECT_EQ(log_window.lines_used, 4);
  // The scroll after the fifth shows only with the sixth. It moves the window's rows,
  // not the cells beside them.
  for (int row = 14; row <= 18; ++row)
    for (int x : {46, 79}) {
      goto_xy(x, row);
      write_char(static_cast<uint8_t>('a' + row - 14));
    }
  show_log_entry("C:\\DEST", directory_entry(names[5]));
  for (int row = 14; row <= 18; ++row)
    for (int x : {46, 79}) {
      EXPECT_EQ(cell_char(x, row), 'a' + row - 14) << x << "," << row;
      goto_xy(x, row);
      write_char(' ');
    }
  expect_log({"B2\\", "C3\\", "D4\\", "E5\\", "F6\\"});
  show_log_entry("C:\\DEST", directory_entry(names[6]));
  expect_log({"C3\\", "D4\\", "E5\\", "F6\\", "G7\\"});
  show_log_done();
  expect_log({"E5\\", "F6\\", "G7\\", "", "done!  press any key to exit! "});
  EXPECT_EQ(log_window.lines_used, 4);
}

TEST_F(ProgressTest, LogOfFewerThanFiveEntriesAndLongLines) {
  clear_log_window();
  const std::string long_name(40, 'L');  // a directory line of 41 characters
  show_log_entry("C:\\DEST", directory_entry("ONE"));
  show_log_entry("C:\\DEST", directory_entry(long_name.c_str()));
  show_log_entry("C:\\DEST", directory_entry("THREE"));
  expect_log({"ONE\\", long_name.substr(0, 32), "THREE\\", "", ""});
  EXPECT_EQ(log_window.lines[1].view(), long_name + "\\");  // stored whole
  show_log_done();
  expect_log({long_name.substr(0, 32), "THREE\\", "", "", "done!  press any key to exit! "});

  // Stored lines are cut to 78 characters.
  clear_log_window();
  show_log_entry("C:\\DEST", directory_entry(std::string(79, 'N').c_str()));
  EXPECT_EQ(log_window.lines[0].view(), std::string(78, 'N'));
}

// The engine's walk, as far as the log sees it: entries logged in order, the current
// directory moved by the directory entries.
TEST_F(ProgressTest, LogOfTheExampleTableInRealDirectories) {
  ScratchDir scratch;
  const Text destination(scratch.dos_path());
  std::filesystem::create_directory(scratch.path() / "DOCS");
  clear_log_window();
  EntryCursor cursor = first_entry(example_package());
  PackageEntry entry;
  while (next_entry(example_package(), cursor, entry)) {
    const int n = static_cast<int>(cursor.number);
    show_log_entry(destination, entry);
    if (entry.kind == EntryKind::Directory) enter_directory(scratch.path() / entry.name.view());
    if (n == 5) expect_log({"EXAMPLE.MNU", "MVCFG.EXE", "MIRVALEN.ANS", "MIRVALEN.EXE", "DOCS\\"});
    if (n == 6)
      expect_log({"MVCFG.EXE", "MIRVALEN.ANS", "MIRVALEN.EXE", "DOCS\\", "DOCS\\VAH-INFO.EXE"});
  }
  show_log_done();
  expect_log({"DOCS\\FILE_ID.DIZ", "DOCS\\FILE_ID.PCB", "DOCS\\VAH-DOC.EXE", "",
              "done!  press any key to exit! "});
}

TEST_F(ProgressTest, RelativeDirectoryBySubstringSearch) {
  ScratchDir scratch;
  const std::string base = scratch.dos_path();
  std::string lower = base;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::filesystem::create_directories(scratch.path() / "DOCS");
  std::filesystem::create_directories(scratch.path() / "ABC");
  struct Case {
    std::filesystem::path current;
    std::string destination;
    std::string expected;
  } cases[] = {
      {scratch.path(), base, ""},
      {scratch.path() / "DOCS", base, "DOCS\\"},
      {scratch.path() / "DOCS", lower, "DOCS\\"},
      // Not contained at all: the whole current directory, drive included.
      {scratch.path() / "DOCS", "D:\\ELSEWHERE", base + "\\DOCS\\"},
      // The search matches any substring: a destination that is a prefix of a name
      // leaves the name's rest.
      {scratch.path() / "ABC", base + "\\AB", "C\\"},
      {"/", "C:", ""},
  };
  for (const Case& c : cases) {
    enter_directory(c.current);
    EXPECT_EQ(relative_directory(Text(c.destination)).view(), c.expected)
        << c.current << " " << c.destination;
  }
  // A file line carries the prefix; a directory line never does.
  enter_directory(scratch.path() / "DOCS");
  clear_log_window();
  show_log_entry(Text(base), file_entry("README.TX_"));
  show_log_entry(Text(base), directory_entry("MORE"));
  expect_log({"DOCS\\README.TX_", "MORE\\", "", "", ""});
}

}  // namespace
