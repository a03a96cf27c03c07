// Installers whose table says what mkinstaller never writes (names that leave the
// destination, wildcards, sizes the archive does not hold), with every checksum right,
// so that only the table is wrong: every reader refuses them in the same words, and
// nothing is written anywhere, whichever way the installer is run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "installer/package/layout.h"
#include "tests/support/tree_listing.h"
#include "tmux_session.h"

namespace {

namespace fs = std::filesystem;
using e2e::Ran;
using e2e::run_piped;

using test_files::read_file;

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

unsigned char* at(std::string& b, uint64_t position) {
  return reinterpret_cast<unsigned char*>(b.data()) + position;
}

// Every entry below `root` (links not followed): its name, kind and content or target.
std::vector<std::string> tree_of(const fs::path& root) {
  std::vector<std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string line = fs::relative(e.path(), root).string();
    if (e.is_symlink())
      line += " -> " + fs::read_symlink(e.path()).string();
    else if (e.is_directory())
      line += " <dir>";
    else
      line += " " + read_file(e.path());
    tree.push_back(line);
  }
  std::sort(tree.begin(), tree.end());
  return tree;
}

// The screen's rows joined, so that a line the terminal wrapped reads as one.
std::string flat(const e2e::Screen& s) {
  std::string all;
  for (int row = 1; row <= static_cast<int>(s.rows.size()); ++row) all += s.row_text(row);
  return all;
}

enum class Place { File, Directory, Viewer };

struct Crafted {
  const char* what;
  std::string name;  // the second entry's name or the viewer's path; empty: the sizes are wrong
  Place where;
  std::string words;  // the verdict every reader gives
};

class CraftedTable : public testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::have_program("tmux")) GTEST_SKIP() << "tmux is not installed";
    char pattern[] = "/tmp/crafted-table-XXXXXX";
    root_ = mkdtemp(pattern);
    for (const char* d : {"bin", "start", "outside/x", "victim", "elsewhere"})
      fs::create_directories(root_ / d);
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "victim" / "LNK");
    write_file(root_ / "start" / "\xe6\x97\xa5\xe6\x9c\xac.txt", "the user's own");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // An installer of A.TXT and a stand-in of the crafted name's length, its name then
  // overwritten in the descriptor; or, without a name, of A.TXT and B.TXT with the
  // archive cut by 3 bytes and its length and checksum made to match the cut.
  std::string craft(const Crafted& c) {
    const fs::path src = root_ / "src";
    fs::remove_all(src);
    fs::create_directories(src);
    write_file(src / "A.TXT", "aaaaa");
    std::string stand_in(c.name.empty() ? 5 : c.name.size(), 'Q');
    if (c.where == Place::Viewer) stand_in[0] = '\\';
    if (c.name.empty())
      write_file(src / "B.TXT", "bbbbbbbb");
    else if (c.where == Place::Directory)
      fs::create_directories(src / stand_in);
    else if (c.where == Place::File)
      write_file(src / stand_in, "qqq");
    const fs::path built = root_ / "built";
    std::vector<std::string> build{MKINSTALLER, src.string(), built.string()};
    if (c.where == Place::Viewer) build.insert(build.begin() + 1, {"--viewer", stand_in});
    const Ran made = run_piped(build);
    EXPECT_EQ(made.status, 0) << made.err;
    std::string b = read_file(built);
    fs::remove(built);
    const size_t locator = b.find(std::string(layout::locator_signature, 16));
    EXPECT_NE(locator, std::string::npos);
    const uint64_t d = layout::get64(at(b, locator + layout::locator_descriptor_position));
    const uint64_t length = layout::get64(at(b, d + layout::at_descriptor_length));
    if (c.name.empty()) {
      const uint64_t archive = layout::get64(at(b, d + layout::at_archive_position));
      b.resize(b.size() - 3);
      layout::put64(at(b, d + layout::at_archive_length), b.size() - archive);
      // A stored archive's length is also the one it decodes to.
      if (layout::get16(at(b, d + layout::at_format_version)) >= 4)
        layout::put64(at(b, d + layout::at_extension + layout::ext_decoded_length),
                      b.size() - archive);
      layout::put32(at(b, d + layout::at_archive_checksum),
                    crc32_update(0, at(b, archive), b.size() - archive));
    } else {
      const size_t name = b.find(stand_in, d);
      EXPECT_LT(name, d + length);
      b.replace(name, c.name.size(), c.name);
    }
    layout::put32(at(b, d + layout::at_descriptor_checksum), 0);
    layout::put32(at(b, d + layout::at_descriptor_checksum),
                  crc32_update(0, at(b, d), static_cast<size_t>(length)));
    return b;
  }

  fs::path root_;
};

TEST_F(CraftedTable, EveryReaderRefusesItAlikeAndNothingIsWritten) {
  std::string root_dos = root_.string();
  std::replace(root_dos.begin(), root_dos.end(), '/', '\\');
  const std::string bad = "entry 2 has a name that no DOS name can be";
  const Crafted cases[] = {
      {"a file two levels up", "..\\..\\PWNED1.TXT", Place::File, bad},
      {"a file by an absolute path", root_dos + "\\outside\\x\\PWNED2.TXT", Place::File, bad},
      {"a directory through a link", root_dos + "\\victim\\LNK", Place::Directory, bad},
      {"question marks over a user's file", "??.txt", Place::File, bad},
      {"a name of wildcards", "*.*", Place::File, bad},
      {"sizes past the archive", "", Place::File,
       "the sizes add up to 13 bytes, not to the archive's length"},
      {"the run's own archive", "TEMPINST.VAH", Place::File,
       "entry 2 is named TEMPINST.VAH, the name of the installer's own copy of the archive"},
      {"a viewer above the destination", "\\..\\..\\BIN\\SH", Place::Viewer,
       "the viewer's path leaves the destination"},
  };
  const fs::path setup = root_ / "bin" / "setup";
  const fs::path start = root_ / "start";
  for (const Crafted& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(setup, craft(c));
    fs::permissions(setup, fs::perms(0755));
    const std::vector<std::string> before = tree_of(root_);

    const Ran check = run_piped({setup.string(), "--check"}, start.string());
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.err, "setup: not whole: " + c.words + "\n");
    const Ran list = run_piped({setup.string(), "--list"}, start.string());
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("\nstate        " + c.words + "\n"), std::string::npos) << list.out;
    const Ran extract = run_piped({setup.string(), "--extract", "DEST"}, start.string());
    EXPECT_EQ(extract.status, 23);
    EXPECT_NE(extract.err.find("setup in " + setup.parent_path().string() + ": " + c.words),
              std::string::npos)
        << extract.err;
    EXPECT_FALSE(fs::exists(start / "DEST"));
    const Ran builder = run_piped({MKINSTALLER, "--check", setup.string()}, start.string());
    EXPECT_EQ(builder.status, 1);
    EXPECT_EQ(builder.err, "mkinstaller: " + setup.string() + ": " + c.words + "\n");
    const Ran builder_extract =
        run_piped({MKINSTALLER, "--extract", setup.string(), "DEST"}, start.string());
    EXPECT_EQ(builder_extract.status, 1);
    EXPECT_EQ(builder_extract.err,
              "mkinstaller: " + setup.string() + ": " + c.words + "; nothing extracted\n");

    // The interactive run ends before its picture, in the same words.
    e2e::TmuxSession s("'" + setup.string() + "'", start.string(), 80, 25, {"TERM=xterm-256color"});
    EXPECT_EQ(s.wait_exit(), 23);
    const e2e::Screen screen = s.capture();
    EXPECT_NE(flat(screen).find("Runtime error 023 at check_table"), std::string::npos)
        << screen.dump();
    EXPECT_NE(flat(screen).find("setup in " + setup.parent_path().string() + ": " + c.words),
              std::string::npos)
        << screen.dump();
    EXPECT_EQ(tree_of(root_), before);
  }
}

}  // namespace
