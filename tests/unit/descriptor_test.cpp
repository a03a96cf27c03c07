/*
 * Tests the package descriptor along the path its data takes: a record is built in memory,
 * serialized to bytes, read back by read_descriptor and then judged by check_table. The two judges
 * divide the work. The reader refuses a field that is impossible for its own entry or for the
 * archive's settings, while the table check looks at how entries relate to each other and to the
 * total size. One shared record with every kind of entry is the sound starting point, and the
 * refusal tests alter copies of it or replace its entries. The example package and the stored
 * releaser name are checked on their own.
 */
#include "installer/package/descriptor.h"

#include <gtest/gtest.h>

#include <functional>

#include "builder/record.h"
#include "installer/package/layout.h"
#include "installer/package_check.h"
#include "installer/screen_layout.h"
#include "package_support.h"

namespace {

TEST(ExamplePackage, TableSizesAndOffsets) {
  const PackageDescriptor& p = example_package();
  // Stops the test here on a mismatch, since entries 4 and 5 are indexed further down.
  ASSERT_EQ(p.entry_count, 10u);
  // Running total of the sizes so far, which is where the next file has to start. It is compared
  // before the entry's own size is added, so a gap or an overlap between two files shows up at the
  // first file it moves.
  int64_t sum = 0;
  const std::vector<PackageEntry> table = entries_of(p);
  for (const PackageEntry& e : table) {
    if (e.kind == EntryKind::File) {
      EXPECT_EQ(e.offset, sum) << e.name.view();
    } else {
      EXPECT_EQ(e.offset, 0);
      EXPECT_EQ(e.size, 0);
    }
    sum += e.size;
  }
  EXPECT_EQ(sum, 80595);
  EXPECT_EQ(p.archive_length, 80595);
  EXPECT_EQ(table[4].name, "DOCS");
  EXPECT_EQ(table[4].kind, EntryKind::Directory);
  // A file entry carries only its bare name; its folder is the directory entry before it. Entry 4,
  // DOCS, and entry 5 together give the viewer path checked below, \DOCS\VAH-INFO.EXE.
  EXPECT_EQ(table[5].name, "VAH-INFO.EXE");
  EXPECT_EQ(p.release_info.time, "00:25");
  EXPECT_EQ(p.release_info.date, "16-11-97");
  EXPECT_EQ(p.release_info.releaser, shift_releaser("VAH-CREW"));
  EXPECT_EQ(p.bar_step, 2.0);
  EXPECT_EQ(p.viewer_path, "\\DOCS\\VAH-INFO.EXE");
}

TEST(ExamplePackage, PictureHoldsTheFixedLayout) {
  expect_fixed_layout(example_package().screen_image);
}

// A short name is filled up to ten characters before the shift. For "AB", positions 3 to 10 hold
// the shift value itself, so the filler is character 0 and not a space.
TEST(ReleaserShift, StoredFormHasTenCharactersRaisedByTheShift) {
  const ShortText<10> stored = shift_releaser("AB");
  ASSERT_EQ(stored.length, 10);
  EXPECT_EQ(stored.at(1), static_cast<unsigned char>('A' + releaser_shift));
  EXPECT_EQ(stored.at(2), static_cast<unsigned char>('B' + releaser_shift));
  for (int k = 3; k <= 10; ++k) EXPECT_EQ(stored.at(k), releaser_shift);
}

}  // namespace

namespace {

// A format 4 record with every kind of entry, long names and the extension's fields.
PackageRecord every_kind_of_entry() {
  PackageRecord r;
  // The record keeps the name in its shifted form, so the shift is applied here and not by the
  // serializer.
  r.releaser_stored = std::string(shift_releaser("ME").view());
  r.time = "12:00";
  r.date = "31-12-26";
  r.viewer_path = "\\BIN\\TOOL";
  r.title = "A Title";
  r.build_time = 1798675200;
  r.program_checksum = 0xDEADBEEF;
  const std::string long_folder = "SHARE\\" + std::string(200, 'D');
  // No offset is set, because a record entry gets only a name, a kind and a size here; the offsets
  // checked after reading follow from the sizes and the order of the entries.
  auto entry = [](std::string name, EntryKind kind, int64_t size) {
    RecordEntry e;
    e.name = std::move(name);
    e.kind = kind;
    e.size = size;
    return e;
  };
  r.entries.push_back(entry("README", EntryKind::File, 7));
  r.entries.push_back(entry("BIN", EntryKind::Directory, 0));
  // TOOL lies in BIN because the BIN entry comes just before it, which is why the hard link below
  // names it as BIN\TOOL. Moving entries around changes the paths they stand for, and the tests
  // below also pick entries by index.
  RecordEntry tool = entry("TOOL", EntryKind::File, 5);
  tool.has_mode = true;
  tool.mode = 0750;
  r.entries.push_back(tool);
  RecordEntry link = entry("T", EntryKind::SymbolicLink, 0);
  // 9 + 300 = 309 characters, more than one byte can count, so a target length cut to 8 bits would
  // fail the comparison after reading.
  link.target = "../share/" + std::string(300, 'x');
  r.entries.push_back(link);
  RecordEntry hard = entry("TOOL2", EntryKind::HardLink, 0);
  hard.target = "BIN\\TOOL";
  r.entries.push_back(hard);
  r.entries.push_back(entry("SHARE", EntryKind::Directory, 0));
  r.entries.push_back(entry(long_folder, EntryKind::Directory, 0));
  r.entries.push_back(entry(std::string(255, 'N'), EntryKind::File, 3));
  return r;
}

}  // namespace

TEST(FormatFour, EveryFieldComesBackThroughTheCursor) {
  const PackageRecord r = every_kind_of_entry();
  const std::vector<uint8_t> bytes = serialize_record(r, 4096);
  PackageDescriptor d{};
  ASSERT_EQ(read_descriptor(bytes.data(), bytes.size(), 4096, d), DescriptorProblem::None);
  EXPECT_EQ(d.format_version, 4);
  EXPECT_EQ(d.title, "A Title");
  EXPECT_EQ(d.build_time, 1798675200);
  EXPECT_EQ(d.program_checksum, 0xDEADBEEFu);
  // Only the three files have content: 7 + 5 + 3 = 15. With coding 0 the archive is stored as it
  // is, so its length equals the decoded length.
  EXPECT_EQ(d.decoded_length, 15);
  EXPECT_EQ(d.archive_length, 15);
  EXPECT_EQ(d.coding, 0);
  EXPECT_EQ(d.trailer_length, 0);
  const std::vector<PackageEntry> got = entries_of(d);
  ASSERT_EQ(got.size(), r.entries.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].name.view(), r.entries[i].name);
    EXPECT_EQ(got[i].kind, r.entries[i].kind);
    EXPECT_EQ(got[i].size, r.entries[i].size);
    // The target is a pointer with a length, so the string is built from both and does not rely on
    // a terminating NUL. Entries that are not links must come back with length 0.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got[i].target), got[i].target_length),
              r.entries[i].target);
  }
  EXPECT_EQ(got[2].mode, 0750);
  EXPECT_EQ(got[2].flags & layout::flag_has_mode, layout::flag_has_mode);
  // README's 7 bytes come first, so TOOL starts at 7 and the last file at 7 + 5 = 12. The link in
  // between has no content and keeps offset 0, not the running 12.
  EXPECT_EQ(got[2].offset, 7);
  EXPECT_EQ(got[7].offset, 12);
  EXPECT_EQ(got[3].offset, 0);

  // Read back by the builder, written again: the same bytes.
  PackageDescriptor again{};
  // Comparing the whole byte vectors also catches a field lost by the builder's parser that no
  // check above names.
  EXPECT_EQ(serialize_record(parse_record(bytes, 4096, again), 4096), bytes);
}

TEST(FormatFour, ImpossibleRecordsAndExtensionsAreRefused) {
  const PackageRecord base = every_kind_of_entry();
  // Each case breaks one rule of the sound record and expects the problem Field. The indexes refer
  // to the shared record: 1 is the folder BIN, 2 the file TOOL with its mode, 3 the symbolic link.
  const struct {
    const char* what;
    std::function<void(PackageRecord&)> change;
    DescriptorProblem problem;
  } cases[] = {
      {"a mode past 0777", [](PackageRecord& r) { r.entries[2].mode = 01000; },
       DescriptorProblem::Field},
      {"a link without a target", [](PackageRecord& r) { r.entries[3].target.clear(); },
       DescriptorProblem::Field},
      {"a link target with a NUL", [](PackageRecord& r) { r.entries[3].target[4] = '\0'; },
       DescriptorProblem::Field},
      {"a target on a folder", [](PackageRecord& r) { r.entries[1].target = "x"; },
       DescriptorProblem::Field},
      {"a size on a link", [](PackageRecord& r) { r.entries[3].size = 1; },
       DescriptorProblem::Field},
      {"a window on a stored archive", [](PackageRecord& r) { r.window = 1 << 20; },
       DescriptorProblem::Field},
      {"a window past the most",
       [](PackageRecord& r) {
         r.coding = layout::coding_xz;
         // A coded archive needs a coded length, so one is given and the window, one past the
         // largest allowed, is left as the only thing to refuse.
         r.coded_length = 10;
         r.window = layout::max_window + 1;
       },
       DescriptorProblem::Field},
      {"an unknown coding",
       [](PackageRecord& r) {
         r.coding = 3;
         r.coded_length = 10;
       },
       DescriptorProblem::Field},
      {"a trailer of another length",
       [](PackageRecord& r) {
         r.trailer_kind = layout::trailer_signature;
         r.trailer_length = 100;
       },
       DescriptorProblem::Field},
      {"a signing key's id without a trailer", [](PackageRecord& r) { r.key_id = 0x39F84142; },
       DescriptorProblem::Field},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so that one change can't carry over and hide the effect of the
    // next.
    PackageRecord r = base;
    c.change(r);
    const std::vector<uint8_t> bytes = serialize_record(r, 4096);
    PackageDescriptor d{};
    EXPECT_EQ(read_descriptor(bytes.data(), bytes.size(), 4096, d), c.problem);
  }
}

// Every kind of entry passes the table check; until the installer can decode it, a
// coded archive is refused by it, which every reader applies, with words that say so.
TEST(FormatFour, WhatTheInstallerCannotMakeIsRefusedByTheTableCheck) {
  PackageRecord r = every_kind_of_entry();
  std::vector<uint8_t> bytes = serialize_record(r, 4096);
  PackageDescriptor d{};
  ASSERT_EQ(read_descriptor(bytes.data(), bytes.size(), 4096, d), DescriptorProblem::None);
  PackageVerdict v = check_table(d);
  EXPECT_EQ(v.fault, PackageFault::None) << verdict_text(v).view();

  // The end of the range is not included, so this removes entries 3 and 4, the symbolic link and
  // the hard link. The files stay, and their sizes still add up to 15.
  r.entries.erase(r.entries.begin() + 3, r.entries.begin() + 5);
  r.coding = layout::coding_xz;
  r.coded_length = 12;
  r.window = 1 << 20;
  bytes = serialize_record(r, 4096);
  ASSERT_EQ(read_descriptor(bytes.data(), bytes.size(), 4096, d), DescriptorProblem::None);
  // For a coded archive the two lengths part: 12 is the coded length set above, 15 is still the
  // sum of the file sizes.
  EXPECT_EQ(d.archive_length, 12);
  EXPECT_EQ(d.decoded_length, 15);
  // A coded archive's table is judged against the decoded length.
  EXPECT_EQ(check_table(d).fault, PackageFault::None);
  // Changed in the descriptor after reading, so that only the table check sees the mismatch: the
  // sizes give 15, the descriptor now claims 16.
  d.decoded_length = 16;
  EXPECT_EQ(verdict_text(check_table(d)),
            "the sizes add up to 15 bytes, not to the archive's length");
}

// Crafted tables the installer must not act on, each refused by the table check that
// --check, --list, --extract and the interactive run all apply: nothing is written
// through a link of the package, whatever the order of the table, and a hard link names
// a file before it.
TEST(FormatFour, TablesThatWouldWriteThroughALinkAreRefused) {
  auto entry = [](std::string name, EntryKind kind, std::string target = {}) {
    RecordEntry e;
    e.name = std::move(name);
    e.kind = kind;
    e.target = std::move(target);
    return e;
  };
  const RecordEntry file = entry("F", EntryKind::File);
  struct Case {
    const char* what;
    std::vector<RecordEntry> entries;
    PackageFault fault;
    // Counted from 1, unlike the vector's indexes. It names the entry the check objects to, which
    // for a path through a link is the later entry and not the link itself.
    uint32_t entry;
    const char* words;
  } cases[] = {
      {"a folder behind a link",
       {entry("L", EntryKind::SymbolicLink, "/etc"), entry("L", EntryKind::Directory), file},
       PackageFault::ThroughLink,
       2,
       "entry 2 lies at or behind a symbolic link of the package"},
      {"a deeper folder behind a link of another case",
       {entry("A", EntryKind::Directory), entry("l", EntryKind::SymbolicLink, "/tmp"),
        entry("a\\L\\DEEP", EntryKind::Directory), file},
       PackageFault::ThroughLink,
       3,
       "entry 3 lies at or behind a symbolic link of the package"},
      {"a link made before the folder it would stand for",
       {entry("A", EntryKind::Directory), entry("L", EntryKind::Directory),
        entry("X", EntryKind::SymbolicLink, ".."), entry("L\\X", EntryKind::Directory)},
       PackageFault::ThroughLink,
       4,
       "entry 4 lies at or behind a symbolic link of the package"},
      {"a file at a link's place",
       {entry("F", EntryKind::SymbolicLink, "x"), file},
       PackageFault::ThroughLink,
       2,
       "entry 2 lies at or behind a symbolic link of the package"},
      {"two links at one place",
       {entry("L", EntryKind::SymbolicLink, "x"), entry("l", EntryKind::SymbolicLink, "y")},
       PackageFault::ThroughLink,
       2,
       "entry 2 lies at or behind a symbolic link of the package"},
      {"a hard link through a link",
       {entry("L", EntryKind::SymbolicLink, "/etc"), entry("H", EntryKind::HardLink, "L\\passwd")},
       PackageFault::ThroughLink,
       2,
       "entry 2 lies at or behind a symbolic link of the package"},
      {"a hard link to a later file",
       {entry("H", EntryKind::HardLink, "F"), file},
       PackageFault::LinkTarget,
       1,
       "hard link entry 1 names no earlier file of the package"},
      {"a hard link to a folder",
       {entry("D", EntryKind::Directory), entry("H", EntryKind::HardLink, "D")},
       PackageFault::LinkTarget,
       2,
       "hard link entry 2 names no earlier file of the package"},
      {"a hard link leaving the destination",
       {file, entry("H", EntryKind::HardLink, "..\\F")},
       PackageFault::EntryName,
       2,
       "entry 2 has a name that no DOS name can be"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PackageRecord r = every_kind_of_entry();
    // Only the entries are replaced. The viewer path still says \BIN\TOOL, which none of these
    // tables contains, and the sound table at the end is accepted all the same.
    r.entries = c.entries;
    const std::vector<uint8_t> bytes = serialize_record(r, 4096);
    PackageDescriptor d{};
    // The reader accepts these tables, since each entry is well formed alone; the fault appears
    // only when the entries are compared.
    ASSERT_EQ(read_descriptor(bytes.data(), bytes.size(), 4096, d), DescriptorProblem::None);
    const PackageVerdict v = check_table(d);
    EXPECT_EQ(v.fault, c.fault) << verdict_text(v).view();
    EXPECT_EQ(v.entry, c.entry);
    EXPECT_EQ(verdict_text(v), c.words);
  }
  // The sound forms of the same: links and hard links in their places.
  PackageRecord r = every_kind_of_entry();
  // F, L and H lie in folder A, so H's target A\F names an earlier file. A\LL only begins like the
  // link A\L and is not behind it, so names must be compared part by part. H2 points to A\H, which
  // shows that an earlier hard link counts as a file.
  r.entries = {entry("A", EntryKind::Directory),         file,
               entry("L", EntryKind::SymbolicLink, "F"), entry("H", EntryKind::HardLink, "A\\F"),
               entry("A\\LL", EntryKind::Directory),     entry("H2", EntryKind::HardLink, "A\\H")};
  const std::vector<uint8_t> bytes = serialize_record(r, 4096);
  PackageDescriptor d{};
  ASSERT_EQ(read_descriptor(bytes.data(), bytes.size(), 4096, d), DescriptorProblem::None);
  EXPECT_EQ(check_table(d).fault, PackageFault::None) << verdict_text(check_table(d)).view();
}
