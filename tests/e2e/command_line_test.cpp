// The installer's command line as a script meets it: standard input from /dev/null,
// standard output and error to pipes, no terminal anywhere; the tree --extract writes
// compared byte for byte (and mode for mode) with the package's files and with what an
// interactive run makes of the same existing tree; the runtime-error report's second
// line for a refused permission, a missing directory and a full disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/example_listing.h"
#include "tests/support/tree_listing.h"
#include "tmux_session.h"

namespace {

namespace fs = std::filesystem;

using e2e::Ran;
using e2e::run_piped;

using test_files::read_file;
using test_files::tree_with_modes;

// The names and contents only, as the package's source folder holds them.
std::vector<std::string> contents_of(const fs::path& root) {
  // Leaves the permission bits out, so an extracted tree can be held against the source folder
  // even where the modes of the two differ. tree_of is the stricter comparison, for two trees that
  // were both installed.
  std::vector<std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(root))
    tree.push_back(fs::relative(e.path(), root).string() + " " +
                   (e.is_directory() ? "<dir>" : read_file(e.path())));
  std::sort(tree.begin(), tree.end());
  return tree;
}

// The expected result of extracting the example installer; SOURCE_DIR has to be defined by the
// build.
const fs::path example_files = fs::path(SOURCE_DIR) / "installer/package/example/files";

// Gives each test its own directory holding an empty working directory and, apart from it, a copy
// of the example installer. Because the program lies in bin and not in start, a test can assert
// that start is still empty after a run. Tests may overwrite the copy without touching the built
// installer.
class CommandLine : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(start);
    fs::create_directories(root / "bin");
    fs::copy_file(EXAMPLE_INSTALLER, installer);
  }
  // Runs before the fixture's members are destroyed, so the mounts are gone from the tree before
  // dir is. It also runs after a failed assertion or a skip in the test body. MNT_DETACH unhooks a
  // mount even while something still has it open.
  void TearDown() override {
    for (const fs::path& m : mounts) umount2(m.c_str(), MNT_DETACH);
  }
  // Puts the installer's full path in front as argv[0], so callers pass the options alone, and cwd
  // decides what a relative DIR means.
  Ran run(const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<std::string> argv{installer.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_piped(argv, cwd);
  }
  // Mounting needs privileges the test may lack, so failure is returned for the caller to skip on.
  // The path is recorded after a successful mount, which keeps TearDown from unmounting something
  // that was never mounted here.
  bool mount_small(const fs::path& where, const std::string& options) {
    fs::create_directories(where);
    if (mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    mounts.push_back(where);
    return true;
  }

  // The order of these members matters: they are initialised from top to bottom, root from dir,
  // then start and installer from root. Moving one above its source would read an object that is
  // not yet constructed.
  e2e::TempDir dir{"command-line"};
  fs::path root = dir.path();
  fs::path start = root / "start";
  fs::path installer = root / "bin" / "setup";
  std::vector<fs::path> mounts;
};

TEST_F(CommandLine, EveryOptionOnceWithoutATerminal) {
  const Ran help = run({"--help"}, start);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: setup [--extract DIR [--quiet] | --check | --list [--json] | "
                           "--help | --version]\n",
                           0),
            0u)
      << help.out;
  EXPECT_EQ(run({"-h"}, start).out, help.out);
  EXPECT_EQ(help.err, "");

  const Ran version = run({"--version"}, start);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("setup: installer ", 0), 0u) << version.out;
  EXPECT_NE(version.out.find(", package format 4\n"), std::string::npos) << version.out;

  const std::string archive_at = std::to_string(fs::file_size(installer) - 80595);
  const Ran list = run({"--list"}, start);
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, example_listing(archive_at));

  const Ran json = run({"--list", "--json"}, start);
  EXPECT_EQ(json.status, 0);
  const std::string head = json.out.substr(0, json.out.find("\"archive_checksum\""));
  EXPECT_EQ(head,
            "{\"format_version\": 4, \"machine\": \"x86_64\", \"title\": \"files\", "
            "\"coding\": \"stored\", \"releaser\": \"VAH-CREW\", \"date\": \"16-11-97\", "
            "\"time\": \"00:25\", \"viewer_path\": \"\\\\DOCS\\\\VAH-INFO.EXE\", \"bar_step\": 2, "
            "\"archive_position\": " +
                archive_at + ", \"archive_length\": 80595, \"archive_present\": 80595, ");
  const std::string entries = json.out.substr(json.out.find(", \"whole\""));
  EXPECT_EQ(entries,
            ", \"whole\": true, \"problem\": null, \"entries\": ["
            "{\"kind\": \"file\", \"name\": \"EXAMPLE.MNU\", \"path\": \"EXAMPLE.MNU\", \"size\": "
            "1392, \"offset\": 0, "
            "\"encoded\": false, \"executable\": false}, "
            "{\"kind\": \"file\", \"name\": \"MVCFG.EXE\", \"path\": \"MVCFG.EXE\", \"size\": "
            "11780, \"offset\": 1392, "
            "\"encoded\": false, \"executable\": true}, "
            "{\"kind\": \"file\", \"name\": \"MIRVALEN.ANS\", \"path\": \"MIRVALEN.ANS\", "
            "\"size\": 2794, \"offset\": 13172, "
            "\"encoded\": false, \"executable\": false}, "
            "{\"kind\": \"file\", \"name\": \"MIRVALEN.EXE\", \"path\": \"MIRVALEN.EXE\", "
            "\"size\": 26916, \"offset\": 15966, "
            "\"encoded\": false, \"executable\": true}, "
            "{\"kind\": \"directory\", \"name\": \"DOCS\", \"path\": \"DOCS\", \"size\": 0, "
            "\"offset\": 0, "
            "\"encoded\": false, \"executable\": false}, "
            "{\"kind\": \"file\", \"name\": \"VAH-INFO.EXE\", \"path\": \"DOCS/VAH-INFO.EXE\", "
            "\"size\": 21497, \"offset\": 42882, "
            "\"encoded\": false, \"executable\": true}, "
            "{\"kind\": \"file\", \"name\": \"FILE_ID.ANS\", \"path\": \"DOCS/FILE_ID.ANS\", "
            "\"size\": 662, \"offset\": 64379, "
            "\"encoded\": false, \"executable\": false}, "
            "{\"kind\": \"file\", \"name\": \"FILE_ID.DIZ\", \"path\": \"DOCS/FILE_ID.DIZ\", "
            "\"size\": 556, \"offset\": 65041, "
            "\"encoded\": false, \"executable\": false}, "
            "{\"kind\": \"file\", \"name\": \"FILE_ID.PCB\", \"path\": \"DOCS/FILE_ID.PCB\", "
            "\"size\": 716, \"offset\": 65597, "
            "\"encoded\": false, \"executable\": false}, "
            "{\"kind\": \"file\", \"name\": \"VAH-DOC.EXE\", \"path\": \"DOCS/VAH-DOC.EXE\", "
            "\"size\": 14282, \"offset\": 66313, "
            "\"encoded\": false, \"executable\": true}]}\n");

  const Ran check = run({"--check"}, start);
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out,
            "setup: whole: x86_64 installer, 10 entries, archive 80595 bytes, CRC-32 verified\n");

  // A bad command line: one line on standard error, status 2, nothing else done.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--target", "x"},
                                              {"--extract"},
                                              {"--json"},
                                              {"--check", "--list"},
                                              {"--quiet"},
                                              {"stray"}}) {
    const Ran r = run(bad, start);
    EXPECT_EQ(r.status, 2) << bad[0];
    EXPECT_EQ(r.out, "") << bad[0];
    EXPECT_EQ(r.err.rfind("setup: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(run({"--target"}, start).err, "setup: unknown option --target (try --help)\n");

  // No option and no terminal: how to install without one.
  const Ran none = run({}, start);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err,
            "setup: needs an interactive terminal\n"
            "to install without one: setup --extract DIR (setup --help tells more)\n");
  EXPECT_TRUE(fs::is_empty(start));
}

// --extract writes exactly the package's tree, fresh and over an existing one, and
// updates an existing tree exactly as the interactive run does; nothing is left in the
// current directory and nothing is printed on pipes.
// mkinstaller --list prints the installer's own listing: the same bytes, plain and as
// JSON, for a package of nested folders, an executable, an encoded file and no viewer,
// whole and cut short.
TEST_F(CommandLine, MkinstallerListsAPackageAsItsInstallerDoes) {
  const fs::path src = root / "src", package = root / "bin" / "pkg";
  fs::create_directories(src / "BIN" / "DEEP" / "LAST");
  std::ofstream(src / "READ.ME") << "read me";
  std::ofstream(src / "BIN" / "TOOL.EXE") << "tool";
  fs::permissions(src / "BIN" / "TOOL.EXE", fs::perms::owner_exec, fs::perm_options::add);
  std::ofstream(src / "BIN" / "NOTES.TXC") << "one two one two one\r\n";
  std::ofstream(src / "BIN" / "DEEP" / "LAST" / "W.DAT") << "w";
  // Each entry's mode is listed: set here, whatever the umask made them.
  for (const char* file : {"READ.ME", "BIN/NOTES.TXC", "BIN/DEEP/LAST/W.DAT"})
    fs::permissions(src / file, static_cast<fs::perms>(0644));
  fs::permissions(src / "BIN" / "TOOL.EXE", static_cast<fs::perms>(0744));
  for (const char* folder : {"BIN", "BIN/DEEP", "BIN/DEEP/LAST"})
    fs::permissions(src / folder, static_cast<fs::perms>(0755));
  const Ran built = run_piped({MKINSTALLER, "--encode", "BIN\\NOTES.TXC", "--releaser", "TESTER",
                               "--date", "01-02-03", "--time", "04:05", "--bar-step", "0.5",
                               "--compress", "none", src.string(), package.string()},
                              root);
  ASSERT_EQ(built.status, 0) << built.err;
  const std::string listing =
      "machine      x86_64\n"
      "title        src\n"
      "released by  TESTER\n"
      "date         01-02-03\n"
      "time         04:05\n"
      "viewer       (none)\n"
      "bar step     0.5\n"
      "archive      54 bytes at " +
      std::to_string(fs::file_size(package) - 54) +
      "\n"
      "state        STATE\n"
      "signature    none\n"
      "\n"
      "#  kind       name           size  offset  notes\n"
      "1  file       READ.ME           7       0  mode 0644\n"
      "2  directory  BIN               0       0  mode 0755\n"
      "3  file       NOTES.TX_        42       7  encoded, mode 0644\n"
      "4  file       TOOL.EXE          4      49  executable, mode 0744\n"
      "5  directory  BIN\\DEEP          0       0  mode 0755\n"
      "6  directory  BIN\\DEEP\\LAST     0       0  mode 0755\n"
      "7  file       W.DAT             1      53  mode 0644\n";
  const std::string whole = read_file(package);
  std::string flipped = whole;
  flipped.back() ^= 0x20;
  const struct {
    const char* label;
    std::string bytes, state;
    int present;
  } variants[] = {{"whole", whole, "whole", 54},
                  {"cut short", whole.substr(0, whole.size() - 5), "archive is 5 bytes short", 49},
                  {"a flipped byte", flipped, "archive is damaged (checksum mismatch)", 54}};
  for (const auto& v : variants) {
    SCOPED_TRACE(v.label);
    std::ofstream(package, std::ios::binary | std::ios::trunc) << v.bytes;
    fs::permissions(package, fs::perms::owner_all);
    for (const std::vector<std::string>& form :
         {std::vector<std::string>{"--list"}, {"--list", "--json"}}) {
      std::vector<std::string> own{package.string()}, builder{MKINSTALLER};
      own.insert(own.end(), form.begin(), form.end());
      builder.insert(builder.end(), form.begin(), form.end());
      builder.push_back(package.string());
      const Ran a = run_piped(own, start), b = run_piped(builder, start);
      EXPECT_EQ(a.status, 0) << a.err;
      EXPECT_EQ(b.status, 0) << b.err;
      EXPECT_EQ(a.out, b.out);
      if (form.size() == 1) {
        std::string expected = listing;
        expected.replace(expected.find("STATE"), 5, v.state);
        EXPECT_EQ(a.out, expected);
      } else {
        EXPECT_NE(a.out.find("{\"kind\": \"file\", \"name\": \"NOTES.TX_\", \"path\": "
                             "\"BIN/NOTES.TX_\", \"size\": 42, "
                             "\"offset\": 7, \"encoded\": true, \"executable\": false, \"mode\": "
                             "\"0644\"}, {\"kind\": \"file\", \"name\": \"TOOL.EXE\", \"path\": "
                             "\"BIN/TOOL.EXE\", \"size\": 4, "
                             "\"offset\": 49, \"encoded\": false, \"executable\": true, \"mode\": "
                             "\"0744\"}"),
                  std::string::npos)
            << a.out;
        EXPECT_NE(a.out.find(", \"archive_present\": " + std::to_string(v.present) +
                             ", \"archive_checksum\": "),
                  std::string::npos)
            << a.out;
        EXPECT_NE(
            a.out.find(v.state == "whole" ? ", \"whole\": true, \"problem\": null, \"entries\": ["
                                          : ", \"whole\": false, \"problem\": \"" + v.state +
                                                "\", \"entries\": ["),
            std::string::npos)
            << a.out;
      }
    }
  }
}

TEST_F(CommandLine, ExtractWritesTheTreeAsTheInteractiveRunDoes) {
  const Ran fresh = run({"--extract", "../fresh"}, start);
  EXPECT_EQ(fresh.status, 0) << fresh.err << fresh.out;
  EXPECT_EQ(fresh.out, "");
  EXPECT_EQ(fresh.err, "");
  EXPECT_EQ(contents_of(root / "fresh"), contents_of(example_files));
  EXPECT_TRUE(fs::is_empty(start));

  // The same existing tree twice: a changed file, a file of the user's own, a folder
  // spelled in lower case. One copy is updated interactively, the other by --extract.
  for (const char* name : {"interactive", "scripted"}) {
    const fs::path tree = root / name;
    fs::create_directories(tree / "docs");
    std::ofstream(tree / "EXAMPLE.MNU") << "changed by the user";
    std::ofstream(tree / "MINE.TXT") << "the user's own";
    std::ofstream(tree / "docs" / "file_id.diz") << "old";
  }
  const std::string dest = [&] {
    std::string d = "C:";
    for (char c : (root / "interactive").string()) d += c == '/' ? '\\' : c;
    return d;
  }();
  {
    e2e::TmuxSession s("'" + installer.string() + "'", start.string(), 80, 25,
                       {"TERM=xterm-256color"});
    ASSERT_TRUE(s.wait_for_text("destination")) << s.capture().dump();
    s.send_text(dest);
    s.send_keys({"Enter"});
    ASSERT_TRUE(s.wait_for_text("hit a key to start unpacking")) << s.capture().dump();
    s.send_keys({"Enter"});
    ASSERT_TRUE(s.wait_for_text("done!  press any key to exit!")) << s.capture().dump();
    s.send_keys({"Enter"});
    ASSERT_TRUE(s.wait_for_text("press any key to leave")) << s.capture().dump();  // the viewer
    s.send_keys({"Enter"});
    ASSERT_EQ(s.wait_exit(), 0) << s.capture().dump();
  }
  const Ran scripted = run({"--extract", (root / "scripted").string()}, start);
  EXPECT_EQ(scripted.status, 0) << scripted.err << scripted.out;
  EXPECT_EQ(scripted.out + scripted.err, "");
  EXPECT_EQ(tree_with_modes(root / "scripted"), tree_with_modes(root / "interactive"));
  EXPECT_EQ(read_file(root / "scripted" / "EXAMPLE.MNU"), read_file(example_files / "EXAMPLE.MNU"));
  // An existing name keeps its own spelling.
  EXPECT_EQ(read_file(root / "scripted" / "docs" / "file_id.diz"),
            read_file(example_files / "DOCS" / "FILE_ID.DIZ"));
  EXPECT_EQ(read_file(root / "scripted" / "MINE.TXT"), "the user's own");
  EXPECT_TRUE(fs::is_empty(start));
}

// A damaged package is refused before anything is written: DIR is not even made.
TEST_F(CommandLine, ExtractChecksThePackageBeforeItWrites) {
  std::string bytes = read_file(installer);
  bytes[bytes.size() - 40000] ^= 0x01;
  std::ofstream(installer, std::ios::binary | std::ios::trunc) << bytes;
  const Ran r = run({"--extract", "out"}, start);
  EXPECT_EQ(r.status, 23);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
            "setup: cannot install into out: setup in " + (root / "bin").string() +
                ": archive is damaged (checksum mismatch)\n");
  EXPECT_TRUE(fs::is_empty(start));
  const Ran check = run({"--check"}, start);
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.err, "setup: not whole: archive is damaged (checksum mismatch)\n");
}

// On a terminal a progress line stands on standard error, cut to the terminal's width
// so that it never wraps ("extracting 10/10 DOCS\VAH-DOC.EXE" is 33 columns); --quiet
// leaves it out.
TEST_F(CommandLine, ExtractShowsOneProgressLineOnATerminal) {
  for (const int width : {80, 30}) {
    SCOPED_TRACE(width);
    fs::remove_all(start);
    fs::create_directories(start);
    e2e::TmuxSession s("'" + installer.string() + "' --extract out; echo status=$?; '" +
                           installer.string() + "' --extract quiet --quiet; echo status=$?",
                       start.string(), width, 25, {"TERM=xterm-256color"});
    ASSERT_TRUE(s.wait_for_text("status=0")) << s.capture().dump();
    ASSERT_EQ(s.wait_exit(), 0) << s.capture().dump();
    const e2e::Screen screen = s.capture();
    EXPECT_EQ(screen.row_starting_with("extracted 10 entries into out"), 1) << screen.dump();
    EXPECT_EQ(screen.row_starting_with("status=0"), 2) << screen.dump();
    EXPECT_EQ(screen.text(1, 3, 8), "status=0") << screen.dump();
    EXPECT_EQ(contents_of(start / "quiet"), contents_of(example_files));
  }
}

// DIR is any host path: its missing levels are made as mkdir -p makes them, absolute
// or from the working directory, through names code page 437 lacks, after "=" too.
TEST_F(CommandLine, ExtractMakesEveryLevelOfAnyHostPath) {
  const struct {
    std::vector<std::string> args;
    fs::path made;
  } cases[] = {
      {{"--extract", "a/b/c/"}, start / "a" / "b" / "c"},
      {{"--extract=" + (root / "\xe6\x97\xa5\xe6\x9c\xac" / "X").string()},
       root / "\xe6\x97\xa5\xe6\x9c\xac" / "X"},
      {{"--extract", (root / "\xe6\x97\xa5\xe6\x9c\xac" / "new \xce\xbb" / "Y").string(),
        "--quiet"},
       root / "\xe6\x97\xa5\xe6\x9c\xac" / "new \xce\xbb" / "Y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Ran r = run(c.args, start);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(contents_of(c.made), contents_of(example_files));
  }
  const Ran empty = run({"--extract="}, start);
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.err, "setup: --extract needs a directory (try --help)\n");
}

// A file system too small for the package is found out before anything is written:
// status 101, one line saying how much is needed, and DIR not even made.
TEST_F(CommandLine, ExtractRefusesAFileSystemTooSmallBeforeWriting) {
  const fs::path tiny = root / "tiny";
  if (!mount_small(tiny, "size=40k")) GTEST_SKIP() << "cannot mount a tmpfs here";
  const Ran r = run({"--extract", (tiny / "deep" / "er").string()}, start);
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "setup: not enough space in " + (tiny / "deep" / "er").string() +
                       ": the package needs 106496 bytes, 40960 are free; nothing was written\n");
  EXPECT_TRUE(fs::is_empty(tiny));
}

// A failed file operation of --extract goes to standard error, standard output being
// the script's: what failed, where and why in plain words, then the report's first line.
TEST_F(CommandLine, TheReportSaysWhichFileAndWhy) {
  {
    SCOPED_TRACE("a file in the way");
    std::ofstream(root / "plain") << "a file";
    const Ran r = run({"--extract", (root / "plain" / "out").string()}, start);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              "setup: cannot install into " + (root / "plain" / "out").string() + ": out in " +
                  (root / "plain").string() + ": not a directory\n");
    EXPECT_EQ(r.err.substr(r.err.find('\n') + 1).rfind("setup: Runtime error 003 at ", 0), 0u)
        << r.err;
  }
  {
    SCOPED_TRACE("permission");
    const fs::path locked = root / "locked";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    // Root passes every permission check: it runs as nobody, where it can.
    std::vector<std::string> argv{installer.string(), "--extract", locked.string()};
    if (geteuid() == 0) {
      if (!e2e::have_program("setpriv")) GTEST_SKIP() << "setpriv is not installed";
      fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
      argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    const Ran r = run_piped(argv, "/");
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "setup: cannot install into " +
                                                         locked.string() + ": EXAMPLE.MNU in " +
                                                         locked.string() + ": permission denied\n");
    EXPECT_EQ(r.err.substr(r.err.find('\n') + 1).rfind("setup: Runtime error 005 at ", 0), 0u)
        << r.err;
  }
}

// Output that cannot be written is a failure, never a success: on a full disk every
// printing option of both programs says so on standard error and ends non-zero, and
// the runtime-error report, refused by standard output, goes to standard error.
TEST_F(CommandLine, OutputThatCannotBeWrittenEndsInFailure) {
  const std::string setup = installer.string();
  const struct {
    std::vector<std::string> argv;
    int status;
    std::string err;
  } cases[] = {
      {{setup, "--list"}, 101, "setup: cannot write standard output: no space left on device\n"},
      {{setup, "--list", "--json"},
       101,
       "setup: cannot write standard output: no space left on device\n"},
      {{setup, "--check"}, 101, "setup: cannot write standard output: no space left on device\n"},
      {{setup, "--help"}, 101, "setup: cannot write standard output: no space left on device\n"},
      {{setup, "--version"}, 101, "setup: cannot write standard output: no space left on device\n"},
      {{MKINSTALLER, "--list", setup},
       1,
       "mkinstaller: cannot write standard output: No space left on device\n"},
      {{MKINSTALLER, "--list", "--json", setup},
       1,
       "mkinstaller: cannot write standard output: No space left on device\n"},
      {{MKINSTALLER, "--check", setup},
       1,
       "mkinstaller: cannot write standard output: No space left on device\n"},
      {{MKINSTALLER, "--help"},
       1,
       "mkinstaller: cannot write standard output: No space left on device\n"},
      {{MKINSTALLER, "--version"},
       1,
       "mkinstaller: cannot write standard output: No space left on device\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv[0] + " " + c.argv[1]);
    const Ran r = run_piped(c.argv, start.string(), "/dev/full");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
  std::ofstream(root / "plain") << "a file";
  const Ran failed = run_piped({setup, "--extract", (root / "plain" / "out").string()},
                               start.string(), "/dev/full");
  EXPECT_EQ(failed.status, 3);
  EXPECT_NE(failed.err.find(": out in " + (root / "plain").string() + ": not a directory\n"),
            std::string::npos)
      << failed.err;

  // A pipe whose reader has gone is a closed output, not a kill by SIGPIPE.
  const Ran piped = run_piped(
      {"sh", "-c", "{ sleep 0.3; \"$0\" --list; echo status=$? >&2; } | :", setup}, start.string());
  EXPECT_EQ(piped.err,
            "setup: cannot write standard output: the reading end is closed\nstatus=101\n");
}

}  // namespace
