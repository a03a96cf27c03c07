// The one judgement of a package's table and the one formatter of its figures.
#include "installer/package_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/number.h"
#include "package_support.h"

namespace {

// Figures past 32 bits come out whole, in every place that shows one.
TEST(Decimal, SixtyFourBitFigures) {
  // The values sit on both sides of the 32-bit limit: 4294967303 cut to 32 bits would read 7. The
  // last is the largest unsigned 64-bit number, with 20 digits.
  const struct {
    uint64_t value;
    const char* digits;
  } cases[] = {{0, "0"},
               {(uint64_t{1} << 32) - 1, "4294967295"},
               {(uint64_t{1} << 32) + 7, "4294967303"},
               {uint64_t{1} << 51, "2251799813685248"},
               {~uint64_t{0}, "18446744073709551615"}};
  for (const auto& c : cases) {
    // The digits are not read as a terminated string: the returned count gives their length.
    char out[max_decimal_digits];
    EXPECT_EQ(std::string(out, static_cast<size_t>(decimal_digits(c.value, out))), c.digits);
    Text text("n=");
    append_decimal(text, c.value);
    EXPECT_EQ(text.view(), std::string("n=") + c.digits);
    // A verdict's figure is signed. The largest value turns into -1 here, so it is tested only
    // through the two unsigned formatters above.
    const auto bytes = static_cast<int64_t>(c.value);
    if (bytes < 0) continue;
    EXPECT_EQ(
        verdict_text({PackageFault::SizeSum, 0, bytes}).view(),
        std::string("the sizes add up to ") + c.digits + " bytes, not to the archive's length");
    EXPECT_EQ(verdict_text({PackageFault::Long, 0, bytes}).view(),
              std::string("archive has ") + c.digits + " bytes too many");
  }
  // The third argument is the least number of digits, filled up with zeros on the left: 5 with 3
  // gives "005".
  char padded[max_decimal_digits];
  EXPECT_EQ(std::string(padded, static_cast<size_t>(decimal_digits(5, padded, 3))), "005");
}

// The offset is where the file's data begins in the archive. In a sound table it equals the sum of
// the sizes before it.
PackageEntry file(const char* name, int64_t offset, int64_t size) {
  PackageEntry e{};
  e.name = name;
  e.kind = EntryKind::File;
  e.offset = offset;
  e.size = size;
  return e;
}

// Offset and size stay zero, so a directory adds nothing to the sum of sizes. Files listed after
// it lie in it, until the next directory.
PackageEntry directory(const char* name) {
  PackageEntry e{};
  e.name = name;
  e.kind = EntryKind::Directory;
  return e;
}

// Tables that would write outside the destination, or beyond the archive, are judged
// not whole by their first fault, in the words every tool shows.
TEST(CheckTable, NamesThatLeaveTheDestinationAndSizesPastTheArchive) {
  // Entries are counted from 1 in the words shown, so the bad one at index 1 is called entry 2.
  const std::string bad_name = "entry 2 has a name that no DOS name can be";
  const struct {
    // Each table has one fault to show, and where two are present the first found decides. In the
    // last case B.TXT should begin at 5 but says 4, and the sizes add up to 12 against an archive
    // of 11; the offset is what gets reported. The archive's own name is refused in lower case
    // too, and in a folder as well as at the top.
    const char* what;
    std::vector<PackageEntry> entries;
    int64_t archive_length;  // -1: the sizes' sum
    std::string words;
  } cases[] = {
      {"sound", {directory("SUB\\DEEP"), file("A.TXT", 0, 3), file("B.TXT", 3, 4)}, -1, "whole"},
      {"parents in a file's name",
       {file("A.TXT", 0, 1), file("..\\..\\X.TXT", 1, 1)},
       -1,
       bad_name},
      {"an absolute file name", {file("A.TXT", 0, 1), file("\\tmp\\x\\Y.TXT", 1, 1)}, -1, bad_name},
      {"an absolute directory",
       {file("A.TXT", 0, 1), directory("\\tmp\\x\\victim\\LNK")},
       -1,
       bad_name},
      {"a directory that climbs", {file("A.TXT", 0, 1), directory("SUB\\..\\..")}, -1, bad_name},
      {"an empty level", {file("A.TXT", 0, 1), directory("SUB\\\\X")}, -1, bad_name},
      {"wildcards ?", {file("A.TXT", 0, 1), file("??.txt", 1, 1)}, -1, bad_name},
      {"wildcards *", {file("A.TXT", 0, 1), file("*.*", 1, 1)}, -1, bad_name},
      {"a drive", {file("A.TXT", 0, 1), file("C:X", 1, 1)}, -1, bad_name},
      {"a control character", {file("A.TXT", 0, 1), file("A\x1b.TXT", 1, 1)}, -1, bad_name},
      {"the run's own archive",
       {file("A.TXT", 0, 1), file("tempinst.vah", 1, 1)},
       -1,
       "entry 2 is named TEMPINST.VAH, the name of the installer's own copy of the archive"},
      {"the run's own archive in a folder",
       {directory("SUB"), file("A.TXT", 0, 1), file("TEMPINST.VAH", 1, 1)},
       -1,
       "entry 3 is named TEMPINST.VAH, the name of the installer's own copy of the archive"},
      {"sizes past the archive",
       {file("A.TXT", 0, 5), file("B.TXT", 5, 7)},
       8,
       "the sizes add up to 12 bytes, not to the archive's length"},
      {"an offset out of step",
       {file("A.TXT", 0, 5), file("B.TXT", 4, 7)},
       11,
       "entry 2 has an offset other than 5, where its data begins"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto laid = lay_out(example_package(), c.entries);
    int64_t sum = 0;
    for (const PackageEntry& e : c.entries) sum += e.size;
    // A negative length asks for the true sum, so that only the fault in the names is left to
    // find.
    laid->descriptor.archive_length = c.archive_length < 0 ? sum : c.archive_length;
    // Both lengths are kept equal so that a difference between them can't be what the verdict
    // reports.
    laid->descriptor.decoded_length = laid->descriptor.archive_length;
    EXPECT_EQ(verdict_text(check_table(laid->descriptor)).view(), c.words);
  }
  // The viewer is started from the destination: its path stays below it.
  const struct {
    // An empty path means there is no viewer. Any other must begin with a backslash and have no
    // empty level and none that is "." or "..". Dots within a longer name are fine, as in
    // "...EXE", while a forward slash is refused.
    const char* path;
    bool sound;
  } viewers[] = {{"", true},
                 {"\\A.TXT", true},
                 {"\\SUB\\...EXE", true},
                 {"A.TXT", false},
                 {"\\..\\..\\BIN\\SH", false},
                 {"\\SUB\\..\\..\\X", false},
                 {"\\SUB/../../X", false},
                 {"\\.\\A.TXT", false},
                 {"\\SUB\\\\A", false}};
  for (const auto& v : viewers) {
    auto laid = lay_out(example_package(), {file("A.TXT", 0, 1)});
    // The lengths match the single one-byte file, which leaves the viewer's path as the only thing
    // that can fail.
    laid->descriptor.archive_length = laid->descriptor.decoded_length = 1;
    laid->descriptor.viewer_path = v.path;
    EXPECT_EQ(verdict_text(check_table(laid->descriptor)).view(),
              v.sound ? "whole" : "the viewer's path leaves the destination")
        << v.path;
  }
}

// The table check also finds the deepest path a sound table names below the destination
// (a directory's, a file's with its folder, the viewer's), and a destination is taken only
// when that path fits below it in 255 characters.
TEST(CheckTable, DeepestPathBelowTheDestination) {
  // Lengths count the separators between levels. "SUB\DEEP" is 8, a separator 1 and "A.TXT" 5,
  // which makes 14. "LONGFOLDERNAME\X" is 16 and beats the later "S\Y.TXT" at 7, so the maximum
  // must outlive a change of folder. The viewer's leading backslash is not counted: 15 characters
  // give 14.
  const struct {
    const char* what;
    std::vector<PackageEntry> entries;
    const char* viewer;
    int32_t deepest;
  } cases[] = {
      {"files of the destination", {file("A.TXT", 0, 1), file("LONGER.TXT", 1, 1)}, "", 10},
      {"a file in a folder", {directory("SUB\\DEEP"), file("A.TXT", 0, 1)}, "", 14},
      {"an empty folder deepest",
       {directory("A\\B\\CCCCCCCCCCCC"), directory("D"), file("X", 0, 1)},
       "",
       16},
      {"a long folder before a short one",
       {directory("LONGFOLDERNAME"), file("X", 0, 1), directory("S"), file("Y.TXT", 1, 1)},
       "",
       16},
      {"the viewer deepest", {file("A.TXT", 0, 1)}, "\\SUB\\VIEWER.EXE", 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto laid = lay_out(example_package(), c.entries);
    int64_t sum = 0;
    for (const PackageEntry& e : c.entries) sum += e.size;
    laid->descriptor.archive_length = laid->descriptor.decoded_length = sum;
    laid->descriptor.viewer_path = c.viewer;
    const PackageVerdict v = check_table(laid->descriptor);
    // The verdict must be sound first, as the depth is only meaningful for a table judged whole.
    ASSERT_EQ(v.fault, PackageFault::None) << verdict_text(v).view();
    EXPECT_EQ(v.deepest_path, c.deepest);
  }
  // The sum of destination, separator and deepest path may reach 255 but not pass it. "C:\"
  // already ends in its separator, so 3 + 252 fits; at 200 characters one more is needed, so 200 +
  // 1 + 54 fits and 55 does not. With nothing below it, a destination of 255 needs no separator
  // and still fits.
  const struct {
    int destination;  // characters, from "C:\\"
    int32_t deepest;
    bool fits;
  } limits[] = {
      {3, 252, true},  {3, 253, false},  // the root: no separator of its own
      {200, 54, true}, {200, 55, false}, {255, 0, true}, {255, 1, false},
  };
  for (const auto& l : limits) {
    // Starts as the root, and letters are added until the length asked for is reached. For 3 the
    // loop adds none, which leaves the root itself.
    Text destination("C:\\");
    while (destination.length < l.destination) append_char(destination, 'D');
    EXPECT_EQ(table_fits_below(destination, l.deepest), l.fits)
        << l.destination << " " << l.deepest;
  }
}

}  // namespace
