// The Windows installer, made by this machine's mkinstaller (--arch win64) and run under
// Wine: its --list, --list --json and --check say exactly what mkinstaller says of the
// same file and show this machine's installer's table, --extract writes the same tree,
// and one interactive run in Wine's console goes through every screen to "done!".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "example_run.h"
#include "tests/unit/builder_helpers.h"
#include "tmux_session.h"

namespace {

using namespace builder_test;

// Every entry below `root`: relative name, and content for files.
std::vector<std::string> tree_of(const fs::path& root) {
  std::vector<std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string line = fs::relative(e.path(), root).string();
    // The mark keeps an empty directory apart from an empty file, so that directories without
    // content count in the comparison too.
    line += e.is_directory() ? " <dir>" : " " + read_text(e.path());
    tree.push_back(line);
  }
  // Directory iteration has no fixed order; sorted, two equal trees compare equal.
  std::sort(tree.begin(), tree.end());
  return tree;
}

// Builds two installers from the same example package before each test: setup.exe for win64 and
// `own` for this machine. The tests run the first under Wine and take their expectations from
// mkinstaller, which reads either file, so the two can differ only where the machine matters.
// Without the stub or Wine, the skip in SetUp keeps the test body from running.
class WindowsInstaller : public testing::Test {
 protected:
  void SetUp() override {
    if (!WINDOWS_STUB) GTEST_SKIP() << "no Windows stub was built";
    if (!fs::exists("/usr/lib/wine/wine64")) GTEST_SKIP() << "Wine is not installed";
    const fs::path example = fs::path(SOURCE_DIR) / "installer/package/example";
    for (const char* machine : {"win64", OWN_MACHINE}) {
      const RunResult built = mkinstaller({"--arch",
                                           machine,
                                           "--table",
                                           (example / "table.txt").string(),
                                           "--releaser",
                                           "VAH-CREW",
                                           "--date",
                                           "16-11-97",
                                           "--time",
                                           "00:25",
                                           "--picture",
                                           (example / "picture.bin").string(),
                                           "--viewer",
                                           "\\DOCS\\VAH-INFO.EXE",
                                           "--bar-step",
                                           "2",
                                           "--compress",
                                           "none",
                                           (example / "files").string(),
                                           (scratch / "setup").string()},
                                          scratch);
      ASSERT_EQ(built.status, 0) << built.err;
      // Both builds are given the same output name, so this machine's file is moved to a name of
      // its own.
      if (std::string(machine) == OWN_MACHINE) fs::rename(scratch / "setup", scratch / "own");
    }
  }

  RunResult wine(const std::vector<std::string>& args) {
    // The installer is started from scratch by its full path, so a test that rewrites setup.exe
    // there changes what the next call runs.
    std::vector<std::string> all{(scratch / "setup.exe").string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::string> env{"WINEPREFIX=" WINE_PREFIX, "HOME=" + scratch.string(),
                                 "PATH=/usr/bin:/bin"};
    return run_program_capture(WINE_RUN, all, scratch, &env, &scratch);
  }

  e2e::TempDir dir{"windows-installer"};
  // Members are initialised in the order they are declared, so `dir` must stay above this one.
  const fs::path scratch = dir.path();
};

TEST_F(WindowsInstaller, ListCheckAndExtractSayWhatThisMachinesInstallerSays) {
  const std::string exe = (scratch / "setup.exe").string(), own = (scratch / "own").string();
  const RunResult list = wine({"--list"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, mkinstaller({"--list", exe}, scratch).out);
  EXPECT_EQ(list.out.substr(0, list.out.find('\n')), "machine      win64");
  const std::string own_list = mkinstaller({"--list", own}, scratch).out;
  // The lines above the table, such as the machine, differ between the two files, so the
  // comparison starts at the first line that begins with "#". Were that mark missing, substr would
  // throw and the test would fail.
  EXPECT_EQ(list.out.substr(list.out.find("\n#")), own_list.substr(own_list.find("\n#")));

  const RunResult json = wine({"--list", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, mkinstaller({"--list", "--json", exe}, scratch).out);
  const std::string own_json = mkinstaller({"--list", "--json", own}, scratch).out;
  // As with the table, only the part from "whole" on is expected to be the same for both machines.
  EXPECT_EQ(json.out.substr(json.out.find(", \"whole\"")),
            own_json.substr(own_json.find(", \"whole\"")));

  const RunResult check = wine({"--check"});
  EXPECT_EQ(check.status, 0) << check.err;
  // The figures belong to the example package as SetUp builds it, uncompressed; a change to its
  // files or table has to be followed here.
  EXPECT_NE(check.out.find(": whole: win64 installer, 10 entries, archive 80595 bytes"),
            std::string::npos)
      << check.out;

  // Cut by a byte, it is not whole, in Wine's run as in mkinstaller's judgement.
  const std::string bytes = read_text(exe);
  // The missing byte is the last of the archive, at the end of the file, so the program in front
  // of it still starts and can report the loss.
  write_text(scratch / "setup.exe", bytes.substr(0, bytes.size() - 1));
  const RunResult cut = wine({"--check"});
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.err.find("not whole: archive is 1 byte short"), std::string::npos)
      << cut.out << "|" << cut.err;
  // The extractions below need the whole file again. The checks since the cut are EXPECTs, so a
  // failure among them does not skip this line.
  write_text(scratch / "setup.exe", bytes);

  // A relative and an absolute Windows path.
  const RunResult relative = wine({"--extract", "out"});
  ASSERT_EQ(relative.status, 0) << relative.out << relative.err;
  // Wine maps drive Z: to the root directory, which turns /tmp/x/abs into Z:/tmp/x/abs.
  const RunResult absolute = wine({"--extract", "Z:" + (scratch / "abs").string()});
  ASSERT_EQ(absolute.status, 0) << absolute.out << absolute.err;
  const fs::path here = scratch / "here";
  // The reference tree comes from this machine's installer, so the comparisons cover the Windows
  // archive as well as the Windows extraction.
  ASSERT_EQ(mkinstaller({"--extract", own, here.string()}, scratch).status, 0);
  EXPECT_EQ(tree_of(scratch / "out"), tree_of(here));
  EXPECT_EQ(tree_of(scratch / "abs"), tree_of(here));
}

TEST_F(WindowsInstaller, RunsInWinesConsoleToTheEnd) {
  if (!e2e::have_program("tmux")) GTEST_SKIP() << "tmux is not installed";
  const fs::path start = scratch / "start";
  fs::create_directories(start);
  // A directory of its own keeps what the run leaves, TARGET and TEMPINST.VAH, apart from the
  // files of the fixture.
  fs::copy_file(scratch / "setup.exe", start / "setup.exe");
  e2e::TmuxSession s("'" WINE_RUN "' setup.exe", start.string(), 80, 25,
                     std::vector<std::string>{"WINEPREFIX=" WINE_PREFIX, "TERM=xterm-256color"});
  const auto timeout = std::chrono::seconds(60);
  // A fatal failure inside the helper returns only from the helper; this wrapper ends the test as
  // well, before the trees are compared.
  ASSERT_NO_FATAL_FAILURE(e2e::run_example_to_done(s, timeout));
  const fs::path here = scratch / "here";
  ASSERT_EQ(mkinstaller({"--extract", (scratch / "own").string(), here.string()}, scratch).status,
            0);
  EXPECT_EQ(tree_of(start / "TARGET"), tree_of(here));
  EXPECT_FALSE(fs::exists(start / "TEMPINST.VAH"));
}

// Esc at the destination prompt leaves with 0 and erases the copy of the archive;
// Ctrl-C breaks off with 255 and leaves it, as on Linux. Either way the user's screen
// buffer is shown again, with the lines written before the installer's screen.
TEST_F(WindowsInstaller, EscAndCtrlCAtThePromptEndTheRun) {
  if (!e2e::have_program("tmux")) GTEST_SKIP() << "tmux is not installed";
  const struct {
    const char* key;
    int status;
    bool copy_kept;
  } cases[] = {{"Escape", 0, false}, {"C-c", 255, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Each key gets a fresh directory, start-Escape and start-C-c, so a copy kept by one run
    // cannot be taken for the other's.
    const fs::path start = scratch / (std::string("start-") + c.key);
    fs::create_directories(start);
    fs::copy_file(scratch / "setup.exe", start / "setup.exe");
    // The shell prints the status into the same terminal, where the test can read it together with
    // the restored lines. The sleep keeps the command from ending meanwhile; the session's
    // destructor does not wait for it.
    e2e::TmuxSession s("'" WINE_RUN "' setup.exe; echo status=$?; sleep 60", start.string(), 80, 25,
                       std::vector<std::string>{"WINEPREFIX=" WINE_PREFIX, "TERM=xterm-256color"});
    e2e::Screen screen;
    // The key is sent only once the prompt is drawn, since an earlier one could meet a different
    // screen. The 11 is the length of "destination".
    ASSERT_TRUE(
        s.wait_until([](const e2e::Screen& at) { return at.text(38, 7, 11) == "destination"; },
                     screen, std::chrono::seconds(60)))
        << screen.dump();
    s.send_keys({c.key});
    ASSERT_TRUE(s.wait_for_text("status=" + std::to_string(c.status))) << s.capture().dump();
    screen = s.capture();
    EXPECT_GT(screen.row_starting_with("file allocation index read..."), 0) << screen.dump();
    EXPECT_EQ(fs::exists(start / "TEMPINST.VAH"), c.copy_kept);
    // Neither key confirms a destination, so nothing may have been installed in either case.
    EXPECT_FALSE(fs::exists(start / "TARGET"));
  }
}

}  // namespace
