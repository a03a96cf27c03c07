// Packages for the installer's tests, in the layout installers carry: the example
// package read from the example installer's file, and tables laid out in memory by the
// builder's writer, both read back with the installer's own reader.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "builder/record.h"
#include "builder/stub.h"
#include "installer/package/descriptor.h"
#include "installer/package/layout.h"
#include "installer/screen_layout.h"
#include "support.h"

// Turns an installer file, or a list of entries, into package bytes plus the descriptor parsed
// from them, and checks the picture such a package carries. Both routes end in read_descriptor on
// the bytes held beside the result, so a test sees what the reader makes of them. A test can take
// the example package, list its entries, change them and pass both to lay_out for a variant. Parse
// problems are reported as non-fatal failures, and a package object is returned even then.
struct LaidOutPackage {
  std::vector<uint8_t> bytes;
  PackageDescriptor descriptor{};
};

// The descriptor of the installer file `path`, read through its locator.
inline std::unique_ptr<LaidOutPackage> package_of_installer(const char* path) {
  const std::vector<uint8_t> file = read_bytes_from(path);
  const std::string_view view(reinterpret_cast<const char*>(file.data()), file.size());
  auto p = std::make_unique<LaidOutPackage>();
  const std::optional<size_t> locator = find_locator(view);
  // Without a locator the caller still gets a non-null package, with no bytes and a
  // value-initialised descriptor.
  if (!locator) {
    ADD_FAILURE() << path << " has no locator";
    return p;
  }
  // The locator gives the descriptor's position from the start of the file; the length is then
  // read from the descriptor itself, so the position has to be known first.
  const uint64_t position =
      layout::get64(file.data() + *locator + layout::locator_descriptor_position);
  const uint64_t length = stated_descriptor_length(file.data() + position);
  p->bytes.assign(file.begin() + static_cast<long>(position),
                  file.begin() + static_cast<long>(position + length));
  EXPECT_EQ(read_descriptor(p->bytes.data(), length, position, p->descriptor),
            DescriptorProblem::None);
  return p;
}

inline const PackageDescriptor& example_package() {
  // Read once, on the first call, and kept until the program ends, so the returned reference stays
  // valid across tests.
  static const std::unique_ptr<LaidOutPackage> example = package_of_installer(EXAMPLE_INSTALLER);
  return example->descriptor;
}

inline std::vector<PackageEntry> entries_of(const PackageDescriptor& p) {
  std::vector<PackageEntry> entries;
  EntryCursor cursor = first_entry(p);
  PackageEntry e;
  while (next_entry(p, cursor, e)) entries.push_back(e);
  return entries;
}

// A package like `base` with `entries` as its table (offsets and sizes as given).
inline std::unique_ptr<LaidOutPackage> lay_out(const PackageDescriptor& base,
                                               const std::vector<PackageEntry>& entries) {
  PackageRecord r;
  r.bar_step = base.bar_step;
  r.releaser_stored = std::string(base.release_info.releaser.view());
  r.time = std::string(base.release_info.time.view());
  r.date = std::string(base.release_info.date.view());
  r.viewer_path = std::string(base.viewer_path.view());
  std::memcpy(r.screen_image.data(), base.screen_image.bytes, 4000);
  for (const PackageEntry& e : entries) {
    RecordEntry x{std::string(e.name.view()),
                  e.kind,
                  e.offset,
                  e.size,
                  (e.flags & layout::flag_executable) != 0,
                  (e.flags & layout::flag_has_mtime) != 0,
                  e.mtime_seconds,
                  e.mtime_nanoseconds,
                  false,
                  0,
                  {}};
    x.has_mode = (e.flags & layout::flag_has_mode) != 0;
    x.mode = e.mode;
    if (e.target != nullptr)
      x.target.assign(reinterpret_cast<const char*>(e.target), e.target_length);
    r.entries.push_back(std::move(x));
  }
  // Offsets other than the sizes' sums (a crafted table) only the fixed records can hold.
  int64_t offset = 0;
  for (const PackageEntry& e : entries) {
    if (e.offset != (e.kind == EntryKind::File ? offset : 0)) r.format_version = 3;
    if (e.kind == EntryKind::File) offset += e.size;
  }
  constexpr uint64_t position = 1000;
  auto p = std::make_unique<LaidOutPackage>();
  p->bytes = serialize_record(r, position);
  EXPECT_EQ(read_descriptor(p->bytes.data(), p->bytes.size(), position, p->descriptor),
            DescriptorProblem::None);
  return p;
}

// The fixed cells of a picture that the installer draws into (lamps, labels, field, log).
inline void expect_fixed_layout(const ScreenImage& image) {
  // Columns and rows count from 1, with two bytes per cell, character then attribute: column 36,
  // row 7 is (6 * 80 + 35) * 2 = byte 1030, its attribute byte 1031.
  auto ch = [&](int x, int y) { return image.bytes[((y - 1) * 80 + x - 1) * 2]; };
  auto attr = [&](int x, int y) { return image.bytes[((y - 1) * 80 + x - 1) * 2 + 1]; };
  auto text = [&](int x, int y, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(ch(x + i, y));
    return s;
  };
  for (const Lamp& l : lamps) {
    EXPECT_EQ(ch(l.column, l.row), 254) << l.label;
    EXPECT_EQ(attr(l.column, l.row), 0x04) << l.label;
    const std::string label = l.label;
    // The label starts two columns right of its lamp; the cell between them is not checked.
    EXPECT_EQ(text(l.column + 2, l.row, static_cast<int>(label.size())), label);
    for (size_t i = 0; i < label.size(); ++i)
      EXPECT_EQ(attr(l.column + 2 + int(i), l.row), 0x05) << l.label;
  }
  for (int y = 7; y <= 9; ++y)
    for (int x = 36; x <= 80; ++x) {
      EXPECT_EQ(ch(x, y), ' ') << x << "," << y;
      EXPECT_EQ(attr(x, y), 0x0F) << x << "," << y;
    }
  for (int y = 14; y <= 18; ++y) {
    EXPECT_EQ(ch(45, y), '>');
    EXPECT_EQ(attr(45, y), 0x04);
    for (int x = 46; x <= 80; ++x) {
      EXPECT_EQ(ch(x, y), ' ') << x << "," << y;
      EXPECT_EQ(attr(x, y), 0x0F) << x << "," << y;
    }
  }
}
