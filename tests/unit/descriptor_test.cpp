#include "installer/package/descriptor.h"

#include <gtest/gtest.h>

#include "installer/screen_layout.h"
#include "package_support.h"

namespace {

TEST(ExamplePackage, TableSizesAndOffsets) {
  const PackageDescriptor& p = example_package();
  ASSERT_EQ(p.entry_count, 10u);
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

TEST(ReleaserShift, StoredFormHasTenCharactersRaisedByTheShift) {
  const ShortText<10> stored = shift_releaser("AB");
  ASSERT_EQ(stored.length, 10);
  EXPECT_EQ(stored.at(1), static_cast<unsigned char>('A' + releaser_shift));
  EXPECT_EQ(stored.at(2), static_cast<unsigned char>('B' + releaser_shift));
  for (int k = 3; k <= 10; ++k) EXPECT_EQ(stored.at(k), releaser_shift);
}

}  // namespace
