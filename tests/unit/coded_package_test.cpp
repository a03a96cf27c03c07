// Coded packages as mkinstaller builds them and as their installer reads them: sound
// ones extract to the source tree; damaged ones, and ones whose descriptor disagrees
// with their stream, end with the numbers and words the user sees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "builder/inspect.h"
#include "builder/record.h"
#include "builder_helpers.h"
#include "installer/package/layout.h"

namespace {

using namespace builder_test;

class CodedPackage : public testing::Test {
 protected:
  void SetUp() override {
    char pattern_name[] = "/tmp/coded-package-XXXXXX";
    scratch = mkdtemp(pattern_name);
    src = scratch / "src";
    // Several decoder blocks: noise, then text that codes small.
    write_text(src / "NOISE.BIN", pattern(1500000, 3));
    std::string text;
    while (text.size() < 700000) text += "a line of text that repeats itself\n";
    write_text(src / "DOCS" / "TEXT.TXT", text);
    write_text(src / "DOCS" / "EMPTY.DAT", "");
    write_text(src / "LAST.DAT", "z");
  }
  void TearDown() override { fs::remove_all(scratch); }

  fs::path build(const std::string& coding) {
    const fs::path out = scratch / ("setup-" + coding);
    const RunResult r = mkinstaller({"--compress", coding, src.string(), out.string()}, scratch);
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
  }
  RunResult extract(const fs::path& installer, const std::string& into) {
    return run_program_capture(installer.string(), {"--extract", (scratch / into).string()},
                               scratch);
  }
  // Rewrites the descriptor of `installer` after `change` has changed its record, with
  // its own checksum made right again: a package that is whole by every check of the
  // file, made wrong.
  template <typename Change>
  static void rewrite_descriptor(const fs::path& installer, Change change) {
    InstallerInfo info = read_installer(installer.string(), false);
    change(info.record);
    const std::vector<uint8_t> bytes = serialize_record(info.record, info.descriptor_position);
    const int fd = ::open(installer.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(
        ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(info.descriptor_position)),
        static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }

  fs::path scratch, src;
};

TEST_F(CodedPackage, EachCodingExtractsTheSourceTree) {
  for (const char* coding : {"xz", "lz4", "none"}) {
    const fs::path installer = build(coding);
    const RunResult r = extract(installer, std::string("out-") + coding);
    EXPECT_EQ(r.status, 0) << coding << ": " << r.out << r.err;
    EXPECT_EQ(tree_of(scratch / (std::string("out-") + coding)), tree_of(src)) << coding;
  }
  // Coded, the archive is smaller than the tree's bytes; stored, it is exactly them.
  EXPECT_LT(fs::file_size(scratch / "setup-xz"), fs::file_size(scratch / "setup-lz4"));
  EXPECT_LT(fs::file_size(scratch / "setup-lz4"), fs::file_size(scratch / "setup-none"));
}

// What the user sees of a coded package that is not what it should be. A cut or damaged
// download ends before anything is written (100 and 23, as a stored one does); a stream
// that disagrees with the table ends the extraction with 23, the report's second line
// naming the installer file and the fault.
TEST_F(CodedPackage, AFaultyPackageEndsWithItsNumberAndWords) {
  const fs::path xz = build("xz"), lz4 = build("lz4");
  const auto last_size = [](int64_t delta) {
    return [delta](PackageRecord& r) { r.entries.back().size += delta; };
  };
  struct Case {
    const char* what;
    fs::path installer;
    std::function<void(const fs::path&)> damage;
    int status;
    std::string words;
    bool wrote_nothing;
  };
  const std::vector<Case> cases = {
      {"xz cut by a byte", xz, [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - 1); },
       100, "archive is 1 byte short", true},
      {"lz4 a byte flipped", lz4,
       [](const fs::path& p) {
         std::string bytes = read_text(p);
         bytes[bytes.size() - 5000] ^= 0x01;
         write_text(p, bytes);
       },
       23, "archive is damaged (checksum mismatch)", true},
      {"xz table a byte longer", xz,
       [&](const fs::path& p) { rewrite_descriptor(p, last_size(1)); }, 23,
       "the archive's xz stream ends before the table's last byte", false},
      {"lz4 table a byte shorter", lz4,
       [&](const fs::path& p) { rewrite_descriptor(p, last_size(-1)); }, 23,
       "the archive's LZ4 frame holds more than the table's sizes", false},
      {"xz window below the stream's", xz,
       [&](const fs::path& p) { rewrite_descriptor(p, [](PackageRecord& r) { r.window = 4096; }); },
       23, "the archive's xz stream needs a larger window than the package records", false},
      {"xz window above the installer's", xz,
       [&](const fs::path& p) {
         rewrite_descriptor(p, [](PackageRecord& r) { r.window = layout::max_window + 1; });
       },
       11, "", true},
  };
  int k = 0;
  for (const Case& c : cases) {
    const fs::path copy = scratch / ("case-" + std::to_string(k));
    fs::copy_file(c.installer, copy, fs::copy_options::overwrite_existing);
    c.damage(copy);
    const std::string into = "into-" + std::to_string(k++);
    const RunResult r = extract(copy, into);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.words), std::string::npos) << c.what << "\n" << r.out << r.err;
    if (c.status == 23 && !c.wrote_nothing) {
      EXPECT_NE((r.out + r.err).find(copy.filename().string() + " in "), std::string::npos)
          << c.what << "\n"
          << r.out;
    }
    // Nothing is written before the package is found whole (the folder is made, empty).
    if (c.wrote_nothing) {
      EXPECT_TRUE(!fs::exists(scratch / into) || fs::is_empty(scratch / into)) << c.what;
    }
  }
}

}  // namespace
