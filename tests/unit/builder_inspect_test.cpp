// mkinstaller --list, --check and --extract on the example installer and damaged copies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "builder/inspect.h"
#include "builder/record.h"
#include "builder/stub.h"
#include "builder_helpers.h"
#include "common/crc32.h"
#include "installer/package/layout.h"
#include "package_support.h"
#include "support.h"
#include "tests/support/check_hook.h"
#include "tests/support/example_listing.h"

namespace {

using namespace builder_test;

// Runs mkinstaller's read-only commands on the example installer and on altered copies, and
// compares exit status, output and written files with exact expectations. The fixture holds the
// example's bytes in memory and finds its way through them as a reader does: the locator gives the
// descriptor's offset, the descriptor gives its own length, and the archive is the last 80595
// bytes. Tests change a string, write it to `copy` and run the commands on that file. A change
// meant to get past the descriptor's checksum has to be followed by `reseal`, after the last edit.
// The final test instead calls the extraction inside this process, so that it can swap files
// through a hook.
struct InspectTest : testing::Test {
  // The order of these fields matters, because members are initialised as declared: `copy` needs
  // the scratch folder, and `position` needs the example's bytes.
  ScratchDir scratch;
  fs::path copy = scratch.path() / "copy-installer";
  std::string example = read_text(EXAMPLE_INSTALLER);
  // Offset of the archive's first byte, counted back from the end of the file. It holds only while
  // the example's archive is 80595 bytes long and nothing follows it.
  size_t position = example.size() - 80595;

  RunResult run(const std::vector<std::string>& args) { return mkinstaller(args, scratch.path()); }
  // Offset of the locator in the unchanged example. A missing locator is recorded as a test
  // failure and 0 is returned, since a fatal assertion cannot be used in a function that returns a
  // value.
  size_t locator_at() const {
    const std::optional<size_t> at = find_locator(example);
    EXPECT_TRUE(at.has_value());
    return at.value_or(0);
  }
  // Follows the locator to the descriptor. The stored position counts from the start of the file,
  // so bytes put in front of the installer make it stale. The local variable hides the member
  // `position`, which is the archive's offset.
  size_t descriptor_at() const {
    uint64_t position = 0;
    std::memcpy(&position, example.data() + locator_at() + layout::locator_descriptor_position, 8);
    return position;
  }
  // Reads the length the descriptor records for itself, so descriptor_at() + descriptor_length()
  // is the first byte after it.
  uint64_t descriptor_length() const {
    uint64_t length = 0;
    std::memcpy(&length, example.data() + descriptor_at() + layout::at_descriptor_length, 8);
    return length;
  }
  // The example installer laid out as an older installer was: format 3 (fixed records,
  // no extension), the archive on its page.
  std::string as_format_three() const {
    // Everything before the descriptor is kept and the new descriptor starts at the same offset,
    // so the locator in that part still points to it.
    const size_t at = descriptor_at();
    PackageDescriptor d{};
    const std::vector<uint8_t> bytes(example.begin() + static_cast<long>(at),
                                     example.begin() + static_cast<long>(at + descriptor_length()));
    PackageRecord r = parse_record(bytes, at, d);
    r.format_version = layout::fixed_records_format_version;
    const std::vector<uint8_t> old = serialize_record(r, at);
    std::string file = example.substr(0, at);
    file.append(reinterpret_cast<const char*>(old.data()), old.size());
    // Pads with zeros up to the place the layout gives the archive. The descriptor's
    // archive_position has to name this same offset, or the reader refuses the file.
    file.resize(layout::archive_start(file.size()), '\0');
    return file + example.substr(position);
  }
  // Rewrites the descriptor's checksum after a deliberate change, so only the change shows.
  static void reseal(std::string& bytes, size_t at) {
    uint64_t length = 0;
    std::memcpy(&length, bytes.data() + at + layout::at_descriptor_length, 8);
    // The checksum covers the descriptor with its own four bytes taken as zero, so they are
    // cleared before the sum is computed.
    std::memset(bytes.data() + at + layout::at_descriptor_checksum, 0, 4);
    // The range comes from the descriptor's length field, so that field must be right before this
    // runs. Bytes changed after this line make the checksum wrong again.
    const uint32_t crc = crc32_update(0, bytes.data() + at, length);
    std::memcpy(bytes.data() + at + layout::at_descriptor_checksum, &crc, 4);
  }
};

TEST_F(InspectTest, ListShowsTheExampleTableAndBanner) {
  const RunResult r = run({"--list", EXAMPLE_INSTALLER});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, example_listing(std::to_string(position)));
  const RunResult json = run({"--list", "--json", EXAMPLE_INSTALLER});
  ASSERT_EQ(json.status, 0);
  // Compares only the part before the entries. If that key were missing, find would give npos, the
  // whole output would be compared and the test would fail. The four backslashes in the source are
  // two in the output, which is one backslash escaped for JSON.
  EXPECT_EQ(
      json.out.substr(0, json.out.find("\"entries\"")),
      "{\"format_version\": 4, \"machine\": \"x86_64\", \"title\": \"files\", \"coding\": "
      "\"stored\", \"releaser\": \"VAH-CREW\", \"date\": \"16-11-97\", \"time\": "
      "\"00:25\", "
      "\"viewer_path\": \"\\\\DOCS\\\\VAH-INFO.EXE\", \"bar_step\": 2, \"archive_position\": " +
          std::to_string(position) +
          ", \"archive_length\": 80595, \"archive_present\": 80595, \"archive_checksum\": " +
          std::to_string(example_package().archive_checksum) +
          ", \"filter\": \"none\", \"level\": 0, \"extreme\": false, "
          "\"window\": 0, \"decoded_length\": 80595, \"descriptor_position\": " +
          std::to_string(descriptor_at()) +
          ", \"signed\": false, \"key_id\": null, \"whole\": true, \"problem\": null, ");
}

TEST_F(InspectTest, CheckPassesTheExampleAndNamesWhatATruncatedCopyLacks) {
  const RunResult whole = run({"--check", EXAMPLE_INSTALLER});
  EXPECT_EQ(whole.status, 0);
  EXPECT_EQ(whole.out, std::string(EXAMPLE_INSTALLER) +
                           ": whole: x86_64 installer, 10 entries, archive 80595 bytes at " +
                           std::to_string(position) + "\n");

  // The cut falls inside the archive and leaves the descriptor whole: 80595 - 1000 = 79595 bytes
  // are present. So --check and --extract fail, while --list still shows the table with status 0
  // and reports the fault in it.
  write_text(copy, example.substr(0, example.size() - 1000));
  const RunResult short_copy = run({"--check", copy.string()});
  EXPECT_EQ(short_copy.status, 1);
  EXPECT_EQ(short_copy.out, "");
  EXPECT_EQ(short_copy.err, "mkinstaller: " + copy.string() + ": archive is 1000 bytes short\n");
  const RunResult listed = run({"--list", copy.string()});
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.out.find("\nstate        archive is 1000 bytes short\n"), std::string::npos)
      << listed.out;
  const RunResult json = run({"--list", "--json", copy.string()});
  EXPECT_NE(json.out.find("\"archive_present\": 79595, "), std::string::npos);
  EXPECT_NE(json.out.find("\"whole\": false, \"problem\": \"archive is 1000 bytes short\""),
            std::string::npos);
  const fs::path dir = scratch.path() / "unpacked";
  const RunResult extracted = run({"--extract", copy.string(), dir.string()});
  EXPECT_EQ(extracted.status, 1);
  EXPECT_EQ(extracted.err,
            "mkinstaller: " + copy.string() + ": archive is 1000 bytes short; nothing extracted\n");
  // The refusal comes before the target folder is made, so not even an empty one is left.
  EXPECT_FALSE(fs::exists(dir));

  write_text(copy, example + "extra");
  EXPECT_EQ(run({"--check", copy.string()}).err,
            "mkinstaller: " + copy.string() + ": archive has 5 bytes too many\n");
  // `this->` is needed: the new variable is already in scope in its own initialiser and would
  // otherwise hide the method.
  const size_t descriptor_length = this->descriptor_length();
  const size_t descriptor_end = descriptor_at() + descriptor_length;
  // Here the descriptor itself loses its last 100 bytes. Its start is still readable, so the
  // message can quote the recorded length beside the file's real size.
  write_text(copy, example.substr(0, descriptor_end - 100));
  const RunResult cut = run({"--check", copy.string()});
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.err, "mkinstaller: " + copy.string() + ": the package descriptor's length " +
                         std::to_string(descriptor_length) + " does not fit the file of " +
                         std::to_string(descriptor_end - 100) + " bytes\n");
  // Cut in the zeros before the archive: the whole archive is missing.
  write_text(copy, example.substr(0, descriptor_end + 1));
  // The shortage counts archive bytes only. The padding zeros that were cut off too are not added
  // to the 80595.
  EXPECT_EQ(run({"--check", copy.string()}).err,
            "mkinstaller: " + copy.string() + ": archive is 80595 bytes short\n");
}

TEST_F(InspectTest, DamagedDescriptorAreaIsRefusedWithAClearMessage) {
  const size_t at = descriptor_at();
  // The last entry's name closes the descriptor, and it is 12 characters long, so it starts 12
  // bytes before the end.
  const size_t last_entry_name = at + descriptor_length() - 12;  // "VAH-INFO.EXE"
  const std::string file = ": ";
  // Each case edits a fresh copy of the example and gives the text expected after the file's path.
  // Cases without `reseal` either expect the checksum message or fail on another check. In the
  // locator case, byte 3 of the little-endian position is zero in the example, so setting it to
  // 0x7F adds 0x7F << 24 = 2130706432 to the offset.
  const struct {
    const char* label;
    std::function<void(std::string&)> damage;
    std::string message;
  } cases[] = {
      {"a flipped picture byte",
       [&](std::string& b) { b[at + layout::at_screen_image + 100] ^= 0x40; },
       "package descriptor is damaged (checksum mismatch)"},
      {"a flipped byte of the last entry's name",
       [&](std::string& b) { b[last_entry_name + 1] ^= 1; },
       "package descriptor is damaged (checksum mismatch)"},
      {"a newer format",
       [&](std::string& b) {
         b[at + layout::at_format_version] = layout::format_version + 1;
         // With the checksum right again, the version is the only thing left to refuse. The same
         // holds for the other resealed cases, each of which aims at one later check.
         reseal(b, at);
       },
       "no package descriptor at " + std::to_string(at) +
           " (wrong signature or an unknown format version)"},
      {"no descriptor signature", [&](std::string& b) { b[at] = 'X'; },
       "no package descriptor at " + std::to_string(at) +
           " (wrong signature or an unknown format version)"},
      {"an archive_position that is not the descriptor's end",
       [&](std::string& b) {
         // Flipping the lowest bit moves the recorded position by one byte, which is enough to be
         // refused.
         b[at + layout::at_archive_position] ^= 1;
         reseal(b, at);
       },
       "package descriptor is damaged (archive_position is not where it ends)"},
      {"a length that does not match the entry count",
       [&](std::string& b) {
         // The example has 10 entries. Claiming 11 while the length stays the same makes the two
         // fields contradict each other.
         b[at + layout::at_entry_count] = 11;
         reseal(b, at);
       },
       "package descriptor is damaged (its length disagrees with its entries)"},
      {"a link target on a file",
       [&](std::string& b) {
         b[at + layout::records_start + layout::v4_target_length] = 1;
         reseal(b, at);
       },
       "package descriptor is damaged (a field holds an impossible value)"},
      {"an entry kind no package has",
       [&](std::string& b) {
         b[at + layout::records_start + layout::v4_kind] = 4;
         reseal(b, at);
       },
       "package descriptor is damaged (a field holds an impossible value)"},
      {"a locator pointing past the end",
       [&](std::string& b) { b[locator_at() + layout::locator_descriptor_position + 3] = 0x7F; },
       "the locator points to " + std::to_string(at + (uint64_t{0x7F} << 24)) +
           ", outside the file of " + std::to_string(example.size()) + " bytes"},
      {"the whole installer moved far into the file, past the first bytes read",
       [&](std::string& b) {
         // 300 << 10 is 307200 zero bytes in front. The descriptor's own bytes do not change, so
         // its checksum still holds, but its archive_position now names a place 307200 bytes too
         // early.
         const size_t moved = 300 << 10;
         b.insert(0, std::string(moved, '\0'));
         const uint64_t now_at = at + moved;
         // The locator is corrected so that the descriptor is found and the later check is
         // reached. locator_at() searches the unshifted example, hence the added `moved`.
         std::memcpy(b.data() + moved + locator_at() + layout::locator_descriptor_position, &now_at,
                     8);
       },
       "package descriptor is damaged (archive_position is not where it ends)"},
      {"no locator", [&](std::string& b) { b[locator_at() + 3] ^= 1; },
       "no package locator found (not an installer made by mkinstaller)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string bytes = example;
    c.damage(bytes);
    write_text(copy, bytes);
    // The three commands must refuse with the same words. Unlike a short archive, a bad descriptor
    // stops --list as well, as there is no table to rely on. The first list spells out its type so
    // that the type of the others can be deduced.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--check", copy.string()},
          {"--list", copy.string()},
          {"--extract", copy.string(), (scratch.path() / "x").string()}}) {
      const RunResult r = run(args);
      EXPECT_EQ(r.status, 1) << args[0];
      EXPECT_EQ(r.err, "mkinstaller: " + copy.string() + file + c.message + "\n") << args[0];
    }
    EXPECT_FALSE(fs::exists(scratch.path() / "x"));
  }
}

TEST_F(InspectTest, FlippedArchiveBytesAreFoundByTheChecksum) {
  // The first byte, one in the middle and the very last, so a checksum that left out either end of
  // the archive would be noticed.
  for (const size_t at : {position, position + 40000, example.size() - 1}) {
    SCOPED_TRACE(at);
    std::string bytes = example;
    // A flip keeps the file's size, so the length check passes and only the checksum can find the
    // change.
    bytes[at] ^= 0x10;
    write_text(copy, bytes);
    const RunResult r = run({"--check", copy.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "mkinstaller: " + copy.string() + ": archive is damaged (checksum mismatch)\n");
    const RunResult x = run({"--extract", copy.string(), (scratch.path() / "x").string()});
    EXPECT_EQ(x.status, 1);
    EXPECT_FALSE(fs::exists(scratch.path() / "x"));
  }
}

// Installers of format 3 (fixed records) and 2 (the same, the archive right behind the
// descriptor, no zeros between) are still listed, checked and extracted.
TEST_F(InspectTest, InstallersOfFormatsThreeAndTwoAreStillRead) {
  const size_t at = descriptor_at();
  const std::string three = as_format_three();
  write_text(copy, three);
  EXPECT_EQ(run({"--check", copy.string()}).status, 0);
  // The fixed records may push the archive one page further than in the example; the
  // listing is the same but for the title, which format 3 does not record.
  const size_t three_position = three.size() - (example.size() - position);
  EXPECT_EQ(run({"--list", copy.string()}).out,
            example_listing(std::to_string(three_position), "x86_64", ""));
  const std::string listing3 = run({"--list", "--json", copy.string()}).out;
  EXPECT_NE(listing3.find("{\"format_version\": 3, "), std::string::npos) << listing3;
  const fs::path dir3 = scratch.path() / "unpacked3";
  ASSERT_EQ(run({"--extract", copy.string(), dir3.string()}).status, 0);
  EXPECT_EQ(tree_of(dir3), tree_of(fs::path(SOURCE_DIR) / "installer/package/example/files"));

  // End of the ten fixed-size records, where a format 3 descriptor stops. Cutting here drops the
  // padding zeros, and the archive is joined on directly.
  const size_t end = at + layout::entries_start + 10 * layout::entry_size;
  std::string old = three.substr(0, end) + example.substr(position);
  old[at + layout::at_format_version] = 2;
  const uint64_t archive_position = end;
  // The recorded position must follow the archive to its new place. The descriptor's length stays
  // as it was, because the records are the same.
  std::memcpy(old.data() + at + layout::at_archive_position, &archive_position, 8);
  reseal(old, at);
  write_text(copy, old);
  EXPECT_EQ(run({"--check", copy.string()}).status, 0);
  const std::string listing = run({"--list", "--json", copy.string()}).out;
  EXPECT_NE(listing.find("{\"format_version\": 2, "), std::string::npos) << listing;
  EXPECT_NE(listing.find("\"archive_position\": " + std::to_string(end) + ", "), std::string::npos)
      << listing;
  const fs::path dir = scratch.path() / "unpacked";
  ASSERT_EQ(run({"--extract", copy.string(), dir.string()}).status, 0);
  EXPECT_EQ(tree_of(dir), tree_of(fs::path(SOURCE_DIR) / "installer/package/example/files"));
  // Format 3 with the archive where format 2 put it is damaged.
  old[at + layout::at_format_version] = 3;
  // Only the version differs from the copy that was just accepted, so this shows that the rule for
  // the archive's place depends on the format.
  reseal(old, at);
  write_text(copy, old);
  EXPECT_EQ(run({"--check", copy.string()}).err,
            "mkinstaller: " + copy.string() +
                ": package descriptor is damaged (archive_position is not where it ends)\n");
}

TEST_F(InspectTest, ExtractWritesTheExampleTree) {
  const fs::path dir = scratch.path() / "unpacked";
  const RunResult r = run({"--extract", EXAMPLE_INSTALLER, dir.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");  // no progress line on a pipe
  EXPECT_EQ(tree_of(dir), tree_of(fs::path(SOURCE_DIR) / "installer/package/example/files"));
  // The program comes out executable for its owner and the text file does not, which comparing
  // names and contents alone might not show.
  EXPECT_NE(fs::status(dir / "DOCS" / "VAH-INFO.EXE").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  EXPECT_EQ(fs::status(dir / "DOCS" / "FILE_ID.DIZ").permissions() & fs::perms::owner_exec,
            fs::perms::none);
}

TEST_F(InspectTest, ExtractReusesNamesWithoutCaseAndNeverFollowsLinks) {
  const fs::path dir = scratch.path() / "unpacked";
  const fs::path outside = scratch.path() / "outside.txt";
  write_text(outside, "keep me");
  // Puts a folder and a file in the target whose names differ from the package's only in case.
  // This comes before the link, which needs the target folder to exist.
  write_text(dir / "docs" / "file_id.diz", "old");
  fs::create_symlink(outside, dir / "EXAMPLE.MNU");
  const RunResult r = run({"--extract", EXAMPLE_INSTALLER, dir.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path files = fs::path(SOURCE_DIR) / "installer/package/example/files";
  // Had the link been followed, the package's EXAMPLE.MNU would have overwritten this text.
  EXPECT_EQ(read_text(outside), "keep me");
  EXPECT_FALSE(fs::is_symlink(dir / "EXAMPLE.MNU"));
  EXPECT_EQ(read_text(dir / "EXAMPLE.MNU"), read_text(files / "EXAMPLE.MNU"));
  // The existing folder and file are reused under their own spelling.
  EXPECT_FALSE(fs::exists(dir / "DOCS"));
  EXPECT_EQ(read_text(dir / "docs" / "file_id.diz"), read_text(files / "DOCS" / "FILE_ID.DIZ"));
  // A file that was not there before takes the package's spelling, though it lands in the reused
  // lower-case folder.
  EXPECT_EQ(read_text(dir / "docs" / "FILE_ID.PCB"), read_text(files / "DOCS" / "FILE_ID.PCB"));

  const fs::path linked = scratch.path() / "linked";
  fs::create_directories(linked);
  fs::create_directories(scratch.path() / "elsewhere");
  fs::create_directory_symlink(scratch.path() / "elsewhere", linked / "DOCS");
  // A link at a folder's name is replaced by a real folder, never followed.
  const RunResult replaced = run({"--extract", EXAMPLE_INSTALLER, linked.string()});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  // An empty folder proves that no file under DOCS was written through the link.
  EXPECT_TRUE(fs::is_empty(scratch.path() / "elsewhere"));
  EXPECT_FALSE(fs::is_symlink(linked / "DOCS"));
  EXPECT_EQ(read_text(linked / "DOCS" / "FILE_ID.PCB"), read_text(files / "DOCS" / "FILE_ID.PCB"));
}

// The installer swapped for another at its name once it has been read and its archive
// checked: the extraction reads the very file that was checked.
TEST_F(InspectTest, ExtractReadsTheFileItChecked) {
  // Static, so that the hook's lambda can use the paths without capturing them.
  static fs::path installer, planted;
  installer = scratch.path() / "setup";
  planted = scratch.path() / "planted";
  write_text(installer, example);
  // The same layout, other bytes in every file of the archive.
  std::string other = example;
  // XOR with 0x20 changes every archive byte but keeps the length, so the table still fits and any
  // file with content taken from this copy would differ from the source tree.
  for (size_t i = position; i < other.size(); ++i) other[i] = static_cast<char>(other[i] ^ 0x20);
  write_text(planted, other);
  const fs::path dir = scratch.path() / "unpacked";
  // The rename gives the installer's name to the other file. A handle opened earlier still reads
  // the old one, while opening the name again would reach the planted bytes.
  before_table_check = [] { fs::rename(planted, installer); };
  // Called directly and not through `run`, so that the extraction happens in the process where the
  // hook was set.
  extract_installer(installer.string(), dir.string());
  EXPECT_FALSE(fs::exists(planted));  // the swap was made
  EXPECT_TRUE(tree_of(dir) == tree_of(fs::path(SOURCE_DIR) / "installer/package/example/files"))
      << "the bytes extracted are not those checked";
}

}  // namespace
