// The installer stub that mkinstaller carries, and the descriptors it writes into copies
// of it, read back with the installer's own reader.
#include "builder/stub.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>

#include "builder_helpers.h"
#include "common/crc32.h"
#include "installer/package/layout.h"
#include "package_support.h"
#include "support.h"

namespace {

using namespace builder_test;

// Reads the stub as raw ELF bytes instead of running it: the program headers must ask for no
// loader and no shared library, and the locator must occur once with its descriptor position still
// zero.
TEST(InstallerStub, IsASmallStaticProgramWithOneEmptyLocator) {
  if (!STUB_IS_SHIPPED) GTEST_SKIP() << "a sanitizer build carries an instrumented installer";
  const std::string_view stub = installer_stub();
  // Both archive decoders included, the program stays within 96 KiB.
  EXPECT_LE(stub.size(), 96u * 1024);
  ASSERT_GT(stub.size(), sizeof(Elf64_Ehdr));
  // Headers are copied out with memcpy because a string_view's bytes carry no alignment promise
  // for these structs.
  Elf64_Ehdr eh;
  std::memcpy(&eh, stub.data(), sizeof eh);
  ASSERT_EQ(std::memcmp(eh.e_ident, ELFMAG, SELFMAG), 0);
  EXPECT_EQ(eh.e_type, ET_EXEC);
  // Entry i stands at e_phoff + e_phentsize * i; the stride comes from the file, and the product
  // is widened to 64 bits first.
  for (int i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    std::memcpy(&ph, stub.data() + eh.e_phoff + uint64_t{eh.e_phentsize} * i, sizeof ph);
    EXPECT_NE(ph.p_type, PT_INTERP) << "the stub asks for a dynamic loader";
    EXPECT_NE(ph.p_type, PT_DYNAMIC) << "the stub links shared libraries";
  }
  // A symbol table's section name is stored as plain text in an ELF file, so searching the whole
  // stub for it is enough.
  EXPECT_EQ(stub.find(".symtab"), std::string_view::npos) << "the stub is not stripped";
  const std::optional<size_t> locator = find_locator(stub);
  ASSERT_TRUE(locator.has_value());
  // The second search starts one byte after the first match, so even an overlapping second locator
  // would be found.
  EXPECT_FALSE(find_locator(stub.substr(*locator + 1)).has_value());
  EXPECT_EQ(layout::get64(reinterpret_cast<const unsigned char*>(stub.data()) + *locator +
                          layout::locator_descriptor_position),
            0u);
}

struct ReadBackCase {
  const char* label;
  // Fills the source folder, which already exists and is empty when this is called.
  std::function<void(const fs::path&)> make;
  // Folders count as well as files; the source folder itself does not.
  size_t entries;
};

// Packs each tree uncompressed, then walks the descriptor's entries and holds each one against the
// host file it came from, checking name, size, bytes, mode bits and time.
TEST(InstallerStub, DescriptorsReadBackAsTheSourceTreeWithTheStubUnchanged) {
  const std::string long_name(79, 'L');
  const ReadBackCase cases[] = {
      {"empty", [](const fs::path&) {}, 0},
      {"the example",
       [](const fs::path& src) {
         fs::copy(fs::path(SOURCE_DIR) / "installer/package/example/files", src,
                  fs::copy_options::recursive);
       },
       10},
      {"2,000 entries",
       [](const fs::path& src) {
         // 40 folders of 49 files each: 40 * 49 + 40 = 2000 entries.
         for (int d = 0; d < 40; ++d)
           for (int f = 0; f < 49; ++f) {
             char name[32];
             std::snprintf(name, sizeof name, "D%02d/F%02d.DAT", d, f);
             // Sizes run from 0 to 6 bytes, so empty files are among them (d = 0, f = 7 gives 0).
             // The seed differs for each file because f stays below 100.
             write_text(src / name, pattern(static_cast<size_t>(d + f) % 7, d * 100u + f));
           }
       },
       2000},
      {"names of 79 characters",
       [&](const fs::path& src) {
         write_text(src / long_name, "top");
         // The folder's name is cut to 70 characters because the file above already holds the full
         // name in the same place. File, folder and inner file make the 3 entries.
         write_text(src / long_name.substr(0, 70) / long_name, "inside");
         // Gives one file an execute bit, so the flag_executable check below also meets a file
         // that was deliberately made executable.
         fs::permissions(src / long_name, fs::perms::owner_exec, fs::perm_options::add);
       },
       3},
  };
  const std::string_view stub = installer_stub();
  for (const ReadBackCase& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir scratch;
    const fs::path src = scratch.path() / "src", installer = scratch.path() / "setup";
    fs::create_directories(src);
    c.make(src);
    // Stored, so that each entry's bytes stand in the file.
    const RunResult r =
        mkinstaller({"--compress", "none", src.string(), installer.string()}, scratch.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string file = read_text(installer);
    const auto package = package_of_installer(installer.c_str());
    // A reference into the package, which therefore has to live until the end of this pass.
    const PackageDescriptor& d = package->descriptor;
    ASSERT_EQ(d.entry_count, c.entries);

    // The stub is the same whatever the package; only its locator's position differs.
    const size_t field = find_locator(stub).value() + layout::locator_descriptor_position;
    // The two comparisons leave out just the 8 bytes of the locator's position field; everything
    // before and after it must equal the stub.
    EXPECT_EQ(file.compare(0, field, stub.substr(0, field)), 0);
    EXPECT_EQ(file.compare(field + 8, stub.size() - field - 8, stub.substr(field + 8)), 0);
    EXPECT_EQ(static_cast<size_t>(d.archive_position),
              layout::archive_start(stub.size() + layout::records_start + d.table_length));

    // Taken through to the end of the file, so the length check also shows that nothing follows
    // the archive.
    const std::string archive = file.substr(static_cast<size_t>(d.archive_position));
    EXPECT_EQ(static_cast<int64_t>(archive.size()), d.archive_length);
    EXPECT_EQ(d.archive_checksum, crc32_update(0, archive.data(), archive.size()));
    // A file entry carries only its own name and belongs to the last folder entry read: after D03,
    // F07.DAT means src/D03/F07.DAT. Files directly in the source must therefore come before the
    // first folder entry.
    fs::path folder = src;
    size_t files = 0;
    EntryCursor cursor = first_entry(d);
    PackageEntry e;
    while (next_entry(d, cursor, e)) {
      const std::string name(e.name.view());
      if (e.kind == EntryKind::Directory) {
        folder = src / name;
        EXPECT_TRUE(fs::is_directory(folder)) << name;
        EXPECT_EQ(e.size, 0);
        // A derived folder keeps its mode and time.
        struct stat st {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(e.flags, layout::flag_has_mode | layout::flag_has_mtime) << name;
        EXPECT_EQ(e.mode, st.st_mode & 0777) << name;
        EXPECT_EQ(e.mtime_seconds, st.st_mtim.tv_sec) << name;
        continue;
      }
      ++files;
      const fs::path host = folder / name;
      struct stat st {};
      ASSERT_EQ(stat(host.c_str(), &st), 0) << host;
      EXPECT_EQ(e.size, st.st_size) << name;
      // Offsets count from the start of the archive, not of the installer.
      EXPECT_EQ(archive.substr(static_cast<size_t>(e.offset), static_cast<size_t>(e.size)),
                read_text(host))
          << name;
      // An execute bit for owner, group or others is enough to set the flag.
      EXPECT_EQ((e.flags & layout::flag_executable) != 0, (st.st_mode & 0111) != 0) << name;
      EXPECT_NE(e.flags & layout::flag_has_mtime, 0) << name;
      EXPECT_EQ(e.mtime_seconds, st.st_mtim.tv_sec) << name;
      EXPECT_EQ(e.mtime_nanoseconds, static_cast<uint32_t>(st.st_mtim.tv_nsec)) << name;
    }
    // Counted separately from the disk, so a walk that ends early cannot pass unnoticed.
    size_t on_disk = 0;
    for (const auto& f : fs::recursive_directory_iterator(src)) on_disk += f.is_regular_file();
    EXPECT_EQ(files, on_disk);
  }
}

// The installer checks its own descriptor before it touches the terminal: a damaged or
// missing one ends the run with the report of error 11 (invalid format).
TEST(InstallerStub, RefusesADamagedOrMissingDescriptorOfItsOwn) {
  const std::string example = read_text(EXAMPLE_INSTALLER);
  const size_t locator = find_locator(example).value();
  uint64_t at = 0;
  // Here `at` becomes the descriptor's position in the example installer; the cases below place
  // their damage relative to it.
  std::memcpy(&at, example.data() + locator + layout::locator_descriptor_position, 8);
  const struct {
    const char* label;
    std::function<std::string()> make;
  } cases[] = {
      {"the stub alone", [] { return std::string(installer_stub()); }},
      {"a flipped picture byte",
       [&] {
         std::string b = example;
         // One bit changes in the picture, while the locator and the file's length stay as they
         // were.
         b[at + layout::at_screen_image + 7] ^= 1;
         return b;
       }},
      {"a cut descriptor", [&] { return example.substr(0, at + 1000); }},
      {"a locator pointing past the end",
       [&] {
         std::string b = example;
         // Byte 4 of a little-endian number weighs 2^32, so the position becomes at least 4 GiB.
         b[locator + layout::locator_descriptor_position + 4] = 1;
         return b;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir scratch;
    const fs::path program = scratch.path() / "setup";
    write_text(program, c.make());
    fs::permissions(program, fs::perms::owner_all);
    const RunResult r = run_program_capture(program.string(), {}, scratch.path());
    EXPECT_EQ(r.status, 11);
    EXPECT_EQ(r.out.rfind("Runtime error 011 at open_own_package in own_package.cpp:", 0), 0u)
        << r.out;
    // A single line break means the report is the whole output, with no screen drawn before it.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    // The program ran in this folder, so anything it had created there would show up beside it.
    EXPECT_EQ(names_in(scratch.path()), std::set<std::string>{"setup"});
  }
}

// Builds an installer without supplying a picture and reads the text back from the cells of its
// 80-column screen image.
TEST(DefaultPicture, ShowsTheTitleAndReleaseLineAroundTheFixedLayout) {
  const struct {
    const char* label;
    std::vector<std::string> options;
    // Expected bytes on screen: the two UTF-8 bytes C3 A9 become the single byte 82. The literals
    // are split because the d of "dition" would otherwise be read as another hex digit of the
    // escape.
    std::string title;
  } cases[] = {
      {"the folder's name", {}, "My-Tool 2.1"},
      {"--title",
       {"--title",
        "Tool \xc3\xa9"
        "dition"},
       "Tool \x82"
       "dition"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir scratch;
    const fs::path src = scratch.path() / "My-Tool 2.1", installer = scratch.path() / "setup";
    write_text(src / "A.TXT", "a");
    std::vector<std::string> args = c.options;
    args.insert(args.end(),
                {"--date", "02-03-24", "--time", "10:30", src.string(), installer.string()});
    const RunResult r = mkinstaller(args, scratch.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto package = package_of_installer(installer.c_str());
    const ScreenImage& image = package->descriptor.screen_image;
    expect_fixed_layout(image);
    // Columns and rows count from 1, and each cell is a character byte followed by its attribute
    // byte: (38, 5) is cell 4 * 80 + 37 = 357, byte 714.
    auto row_text = [&](int x, int y, size_t n) {
      std::string s;
      for (size_t i = 0; i < n; ++i)
        s += static_cast<char>(image.bytes[((y - 1) * 80 + x - 1 + i) * 2]);
      return s;
    };
    auto attr = [&](int x, int y) { return image.bytes[((y - 1) * 80 + x - 1) * 2 + 1]; };
    // The title starts in column 39 with one blank on either side.
    EXPECT_EQ(row_text(38, 5, c.title.size() + 2), " " + c.title + " ");
    EXPECT_EQ(attr(39, 5), 0x0F);
    EXPECT_EQ(row_text(2, 25, c.title.size()), c.title);
    const std::string release = "released 02-03-24 10:30";
    // The line is 23 characters long, so it starts in column 80 - 23 = 57 and ends in column 79,
    // leaving column 80 blank.
    EXPECT_EQ(row_text(80 - static_cast<int>(release.size()), 25, release.size() + 1),
              release + " ");
  }
}

}  // namespace
