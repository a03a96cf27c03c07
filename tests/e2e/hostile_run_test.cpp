// The example installer on hostile ground, run as a user would in tmux: a temporary
// archive planted by another user, two runs in one directory, look-alike sibling
// folders, a terminal that goes away, output into a pipe, a terminal one row short.
#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/tree_listing.h"
#include "tmux_session.h"

namespace {

namespace fs = std::filesystem;
using e2e::Screen;
using e2e::TmuxSession;

constexpr int example_archive_size = 80595;
constexpr uid_t other_user = 1234;  // owns what is planted
constexpr uid_t nobody = 65534;     // runs the installer where a test needs a user

using test_files::read_file;

std::string quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

bool prompt_open(const Screen& s) {
  return s.text(38, 7, 11) == "destination" && s.cursor_visible;
}

class HostileRun : public testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::have_program("tmux")) GTEST_SKIP() << "tmux is not installed";
    char pattern[] = "/tmp/hostile-run-XXXXXX";
    root_ = mkdtemp(pattern);
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(root_ / "bin");
    installer_ = root_ / "bin" / "setup";
    fs::copy_file(EXAMPLE_INSTALLER, installer_);
    fs::permissions(installer_, fs::perms(0755));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::unique_ptr<TmuxSession> launch(const fs::path& start, const std::string& command,
                                      int rows = 25) {
    return std::make_unique<TmuxSession>(command, start.string(), 80, rows,
                                         std::vector<std::string>{"TERM=xterm-256color"});
  }
  std::unique_ptr<TmuxSession> launch(const fs::path& start) {
    return launch(start, quoted(installer_));
  }

  fs::path folder(const std::string& name, fs::perms perms = fs::perms(0755)) {
    fs::create_directories(root_ / name);
    fs::permissions(root_ / name, perms);
    return root_ / name;
  }

  fs::path root_;
  fs::path installer_;
};

// A TEMPINST.VAH that another user left in a shared directory is never written or read:
// where it can be removed it is replaced by the run's own file, else the run ends.
TEST_F(HostileRun, TempArchivePlantedByAnotherUser) {
  if (geteuid() != 0 || !e2e::have_program("setpriv")) GTEST_SKIP() << "needs root and setpriv";
  const struct {
    const char* what;
    fs::perms directory;
    int status;  // -1: the run goes on to the prompt
  } cases[] = {
      {"world-writable directory", fs::perms(0777), -1},
      {"world-writable directory with the sticky bit", fs::perms(01777), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path shared = folder(std::string("shared-") + std::to_string(c.status), c.directory);
    const fs::path planted = shared / "TEMPINST.VAH";
    { std::ofstream(planted) << "the other user's bytes"; }
    ASSERT_EQ(chown(planted.c_str(), other_user, other_user), 0);
    fs::permissions(planted, fs::perms(0666));
    // A second name of the planted file shows what became of its content.
    const fs::path keep = folder("keep-" + std::to_string(c.status)) / "planted";
    ASSERT_EQ(link(planted.c_str(), keep.c_str()), 0);

    auto s = launch(shared, "setpriv --reuid=" + std::to_string(nobody) + " --regid=" +
                                std::to_string(nobody) + " --clear-groups " + quoted(installer_));
    if (c.status >= 0) {
      EXPECT_EQ(s->wait_exit(), c.status);
      const std::string dump = s->capture().dump();
      EXPECT_NE(dump.find("Runtime error 005 at create_own_file"), std::string::npos) << dump;
      EXPECT_NE(dump.find("TEMPINST.VAH belongs to another user and cannot be replaced here"),
                std::string::npos)
          << dump;
      EXPECT_EQ(fs::status(planted).permissions(), fs::perms(0666));
    } else {
      Screen screen;
      ASSERT_TRUE(s->wait_until(prompt_open, screen)) << screen.dump();
      struct stat st;
      ASSERT_EQ(lstat(planted.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, nobody);
      EXPECT_EQ(st.st_mode, S_IFREG | 0600);
      EXPECT_EQ(st.st_size, example_archive_size);
      s->send_keys({"Escape"});
      EXPECT_EQ(s->wait_exit(), 0);
      EXPECT_FALSE(fs::exists(planted));
    }
    EXPECT_EQ(read_file(keep), "the other user's bytes");
    EXPECT_EQ(fs::hard_link_count(keep), c.status >= 0 ? 2u : 1u);
  }
}

// A second installer started in the directory of a running one stops at once, also
// when another user starts it (that user cannot open the first run's file, mode 0600,
// but finds its directory locked); the first goes on with its own archive.
TEST_F(HostileRun, TwoInstallersInOneDirectory) {
  const bool can_switch = geteuid() == 0 && e2e::have_program("setpriv");
  const auto as = [&](uid_t user) {
    return "setpriv --reuid=" + std::to_string(user) + " --regid=" + std::to_string(user) +
           " --clear-groups " + quoted(installer_);
  };
  const struct {
    const char* what;
    std::string first, second;
    fs::perms directory;
  } cases[] = {
      {"the same user", quoted(installer_), quoted(installer_), fs::perms(0777)},
      {"another user", can_switch ? as(nobody) : "", can_switch ? as(other_user) : "",
       fs::perms(0777)},
      // Neither can read the directory: the second cannot see the first's lock, and does
      // not take the other user's file for a stale one.
      {"another user, in a directory neither can read", can_switch ? as(nobody) : "",
       can_switch ? as(other_user) : "", fs::perms(0733)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.first.empty()) {
      std::printf("needs root and setpriv: case skipped\n");
      continue;
    }
    const fs::path start = folder(std::string("start-") + std::to_string(c.second.size()) +
                                      std::to_string(static_cast<int>(c.directory)),
                                  c.directory);
    auto first = launch(start, c.first);
    Screen screen;
    ASSERT_TRUE(first->wait_until(prompt_open, screen)) << screen.dump();
    const auto before = fs::last_write_time(start / "TEMPINST.VAH");
    auto second = launch(start, c.second);
    EXPECT_EQ(second->wait_exit(), 32);
    const std::string dump = second->capture().dump();
    EXPECT_NE(dump.find("Runtime error 032 at create_own_file"), std::string::npos) << dump;
    EXPECT_NE(dump.find("TEMPINST.VAH is in use by another installer started in this directory"),
              std::string::npos)
        << dump;
    EXPECT_EQ(fs::last_write_time(start / "TEMPINST.VAH"), before);
    first->send_text("target");
    first->send_keys({"Enter"});
    ASSERT_TRUE(first->wait_for_text("hit a key to start unpacking..."));
    first->send_keys({"Enter"});
    ASSERT_TRUE(first->wait_for_text("done!  press any key to exit!"));
    EXPECT_EQ(read_file(start / "TARGET" / "EXAMPLE.MNU"),
              read_file(fs::path(SOURCE_DIR) / "installer/package/example/files/EXAMPLE.MNU"));
    EXPECT_FALSE(fs::exists(start / "TEMPINST.VAH"));
  }
}

// Started from a folder whose name code page 437 cannot show, beside another such folder
// holding an installer of the same name: the run reads its own file and installs there.
TEST_F(HostileRun, SiblingFoldersWithNamesOutsideCodePage437) {
  const fs::path own = folder("c/\xe4\xb8\x8b\xe8\xbd\xbd");      // U+4E0B U+8F7D
  const fs::path sibling = folder("c/\xe6\x96\x87\xe6\xa1\xa3");  // U+6587 U+6863
  fs::copy_file(installer_, own / "setup");
  // The sibling's installer of the same name carries a damaged package.
  std::string other = read_file(installer_);
  other.resize(other.size() - 1000);
  { std::ofstream(sibling / "setup", std::ios::binary) << other; }
  fs::permissions(sibling / "setup", fs::perms(0755));
  auto s = launch(own, quoted(own / "setup"));
  Screen screen;
  ASSERT_TRUE(s->wait_until(prompt_open, screen)) << screen.dump();
  EXPECT_EQ(fs::file_size(own / "TEMPINST.VAH"), static_cast<uintmax_t>(example_archive_size));
  // A relative destination: below the start directory, whose text is "C:\...\C\??".
  s->send_text("target");
  s->send_keys({"Enter"});
  ASSERT_TRUE(s->wait_for_text("hit a key to start unpacking...")) << s->capture().dump();
  s->send_keys({"Enter"});
  ASSERT_TRUE(s->wait_for_text("done!  press any key to exit!")) << s->capture().dump();
  EXPECT_TRUE(read_file(own / "TARGET" / "DOCS" / "VAH-DOC.EXE") ==
              read_file(fs::path(SOURCE_DIR) / "installer/package/example/files/DOCS/VAH-DOC.EXE"));
  EXPECT_FALSE(fs::exists(sibling / "TARGET"));
  EXPECT_FALSE(fs::exists(own / "TEMPINST.VAH"));
  EXPECT_FALSE(fs::exists(sibling / "TEMPINST.VAH"));
}

// While the unpacking runs (slowed down: every open delayed by strace), the destination
// is renamed and a link to another folder put in its place before its folder entry: the
// run goes on in the very directory it entered, nothing reaches the link's target.
TEST_F(HostileRun, DestinationSwappedForALinkDuringTheUnpacking) {
  int traced = 0;
  if (!e2e::have_program("strace")) GTEST_SKIP() << "strace is not installed";
  e2e::run_capture({"strace", "-o", "/dev/null", "true"}, &traced);
  if (traced != 0) GTEST_SKIP() << "strace cannot trace here";
  const fs::path start = folder("start");
  const fs::path outside = folder("outside");
  auto s = launch(start,
                  "strace -f -o /dev/null -e trace=open,openat "
                  "-e inject=open,openat:delay_exit=150000 " +
                      quoted(installer_));
  Screen screen;
  ASSERT_TRUE(s->wait_until(prompt_open, screen, std::chrono::seconds(60))) << screen.dump();
  s->send_text("target");
  s->send_keys({"Enter"});
  ASSERT_TRUE(s->wait_for_text("hit a key to start unpacking...", std::chrono::seconds(60)));
  s->send_keys({"Enter"});
  // The last file before the folder entry DOCS is there: swap the destination.
  const fs::path target = start / "TARGET";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(target / "MIRVALEN.EXE") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(fs::exists(target / "MIRVALEN.EXE"));
  ASSERT_FALSE(fs::exists(target / "DOCS")) << "the unpacking went on too fast to swap in time";
  fs::rename(target, start / "REAL");
  fs::create_directory_symlink(outside, target);
  ASSERT_TRUE(s->wait_for_text("done!  press any key to exit!", std::chrono::seconds(60)))
      << s->capture().dump();
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(read_file(start / "REAL" / "DOCS" / "VAH-DOC.EXE") ==
              read_file(fs::path(SOURCE_DIR) / "installer/package/example/files/DOCS/VAH-DOC.EXE"));
  EXPECT_FALSE(fs::exists(start / "TEMPINST.VAH"));
}

// mkinstaller --extract writes through the installer's own walk: the folder it extracts
// into, renamed and replaced by a link between two entries (the run slowed down by
// strace), keeps receiving the entries; a FIFO at a file's name is refused unopened.
TEST_F(HostileRun, ExtractIntoAFolderSwappedForALinkAndOverAFifo) {
  int traced = 0;
  if (!e2e::have_program("strace")) GTEST_SKIP() << "strace is not installed";
  e2e::run_capture({"strace", "-o", "/dev/null", "true"}, &traced);
  if (traced != 0) GTEST_SKIP() << "strace cannot trace here";
  const fs::path into = root_ / "into";
  const fs::path outside = folder("outside");
  const fs::path status = root_ / "status";
  // The leak check of a sanitizer build cannot run under strace.
  const std::string command =
      "ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -e trace=open,openat "
      "-e inject=open,openat:delay_exit=100000 '" MKINSTALLER "' --extract " +
      quoted(installer_) + " " + quoted(into) + " > /dev/null 2>&1; echo $? > " + quoted(status);
  std::thread run([&] { e2e::run_capture({"sh", "-c", command}); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(into / "MIRVALEN.EXE") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const bool in_time = fs::exists(into / "MIRVALEN.EXE") && !fs::exists(into / "DOCS");
  if (in_time) {
    fs::rename(into, root_ / "real");
    fs::create_directory_symlink(outside, into);
  }
  run.join();
  ASSERT_TRUE(in_time) << "the extraction went on too fast to swap in time";
  EXPECT_EQ(read_file(status), "0\n");
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(read_file(root_ / "real" / "DOCS" / "VAH-DOC.EXE") ==
              read_file(fs::path(SOURCE_DIR) / "installer/package/example/files/DOCS/VAH-DOC.EXE"));

  const fs::path fifo_dir = folder("fifo");
  ASSERT_EQ(mkfifo((fifo_dir / "EXAMPLE.MNU").c_str(), 0666), 0);
  int exit_status = 0;
  const std::string out =
      e2e::run_capture({"sh", "-c",
                        "timeout 10 '" MKINSTALLER "' --extract " + quoted(installer_) + " " +
                            quoted(fifo_dir) + " 2>&1"},
                       &exit_status);
  EXPECT_EQ(exit_status, 1) << out;
  EXPECT_EQ(out, "mkinstaller: EXAMPLE.MNU in " + fifo_dir.string() + ": not a plain file\n");
  EXPECT_TRUE(fs::is_fifo(fifo_dir / "EXAMPLE.MNU"));
}

// A folder below `base` whose DOS path ("C:" and the host path) is `length` characters
// long, not made.
fs::path folder_of_dos_length(const fs::path& base, size_t length) {
  fs::path p = base;
  for (size_t now = 2 + base.string().size(); now < length;) {
    const size_t left = length - now - 1;
    const size_t name = left > 60 ? 50 : left;
    p /= std::string(name, 'd');
    now += 1 + name;
  }
  return p;
}

// A destination whose own path fits, but below which the package's deepest path
// (DOCS\VAH-INFO.EXE, 17 characters) would pass 255, is refused before anything is made:
// the prompt gives the field back expanded, both --extracts say so in one line. One that
// leaves exactly room for it takes the package.
TEST_F(HostileRun, DestinationWithoutRoomForThePackagesDeepestPath) {
  const std::string source =
      read_file(fs::path(SOURCE_DIR) / "installer/package/example/files/DOCS/VAH-INFO.EXE");
  constexpr size_t room = 255 - 1 - 17;  // the longest destination that takes the example
  for (const bool fits : {true, false}) {
    SCOPED_TRACE(fits ? "at the limit" : "one over");
    const size_t length = room + (fits ? 0 : 1);
    const std::string tag = fits ? "fits" : "over";

    // Interactive: "t" typed in a start directory two characters shorter.
    const fs::path start = folder_of_dos_length(root_ / ("run-" + tag), length - 2);
    fs::create_directories(start);
    auto s = launch(start);
    Screen screen;
    ASSERT_TRUE(s->wait_until(prompt_open, screen)) << screen.dump();
    s->send_text("t");
    s->send_keys({"Enter"});
    if (fits) {
      ASSERT_TRUE(s->wait_for_text("hit a key to start unpacking...")) << s->capture().dump();
      s->send_keys({"Enter"});
      ASSERT_TRUE(s->wait_for_text("done!  press any key to exit!")) << s->capture().dump();
      EXPECT_TRUE(read_file(start / "T" / "DOCS" / "VAH-INFO.EXE") == source);
    } else {
      // The field comes back with the expanded text, from column 37 of row 8 on.
      std::string expanded = "C:" + start.string() + "/T";
      for (char& c : expanded) c = c == '/' ? '\\' : static_cast<char>(std::toupper(c));
      const auto field_shows_it = [&](const Screen& sc) {
        std::string field = sc.text(37, 8, 44);
        for (int row = 9; field.size() < expanded.size(); ++row) field += sc.row_text(row);
        return prompt_open(sc) && field.substr(0, expanded.size()) == expanded;
      };
      ASSERT_TRUE(s->wait_until(field_shows_it, screen)) << screen.dump();
      s->send_keys({"Escape"});
      EXPECT_EQ(s->wait_exit(), 0);
      EXPECT_TRUE(fs::is_empty(start));
    }

    // --extract DIR, with DIR's last two levels not made yet.
    const fs::path into = folder_of_dos_length(root_ / ("into-" + tag), length);
    fs::create_directories(into.parent_path().parent_path());
    const struct {
      std::string command;
      int status;  // when it does not fit
      std::string refusal;
    } runs[] = {
        {quoted(installer_) + " --extract", 3,
         "setup: cannot install into " + into.string() +
             ": the package's paths below it pass 255 characters; nothing was written\n"},
        {"'" MKINSTALLER "' --extract " + quoted(installer_), 1,
         "mkinstaller: cannot extract into " + into.string() +
             ": its path and the package's deepest path below it (17 characters) do not fit in "
             "the 255 characters of a DOS path; nothing extracted\n"},
    };
    for (const auto& r : runs) {
      int status = -1;
      const std::string err = e2e::run_capture(
          {"sh", "-c", r.command + " " + quoted(into) + " 2>&1 >/dev/null"}, &status);
      if (fits) {
        EXPECT_EQ(status, 0) << err;
        EXPECT_TRUE(read_file(into / "DOCS" / "VAH-INFO.EXE") == source) << r.command;
        fs::remove_all(into.parent_path());
      } else {
        EXPECT_EQ(status, r.status) << err;
        EXPECT_EQ(err, r.refusal);
        EXPECT_TRUE(fs::is_empty(into.parent_path().parent_path())) << r.command;
      }
    }
  }
}

// What stands at a file's name in the destination: a FIFO or a device is refused
// unopened (the run ends at once instead of waiting on it or writing into it); a file
// with a second name elsewhere is replaced, the other name keeps its bytes.
TEST_F(HostileRun, WhatStandsAtAFilesNameInTheDestination) {
  const struct {
    const char* what;
    mode_t kind;
    int status;
  } cases[] = {
      {"FIFO", S_IFIFO, 5},
      {"device", S_IFCHR, 5},
      {"file with a second name", S_IFREG, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path start = folder(std::string("start-") + std::to_string(c.kind));
    const fs::path name = start / "TARGET" / "EXAMPLE.MNU";
    fs::create_directories(start / "TARGET");
    if (c.kind == S_IFREG) {
      { std::ofstream(start / "KEEP") << "kept"; }
      fs::create_hard_link(start / "KEEP", name);
    } else if (mknod(name.c_str(), c.kind | 0666, c.kind == S_IFCHR ? makedev(1, 3) : 0) != 0) {
      std::printf("cannot make a %s here; case skipped\n", c.what);
      continue;
    }
    auto s = launch(start);
    Screen screen;
    ASSERT_TRUE(s->wait_until(prompt_open, screen)) << screen.dump();
    s->send_text("target");
    s->send_keys({"Enter"});
    ASSERT_TRUE(s->wait_for_text("hit a key to start unpacking..."));
    s->send_keys({"Enter"});
    if (c.status != 0) {
      EXPECT_EQ(s->wait_exit(std::chrono::seconds(5)), c.status);
      const std::string dump = s->capture().dump();
      EXPECT_NE(dump.find("Runtime error 005 at create_write"), std::string::npos) << dump;
      struct stat st;
      ASSERT_EQ(lstat(name.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & S_IFMT, c.kind);
      EXPECT_TRUE(fs::exists(start / "TEMPINST.VAH"));
    } else {
      ASSERT_TRUE(s->wait_for_text("done!  press any key to exit!")) << s->capture().dump();
      EXPECT_EQ(read_file(start / "KEEP"), "kept");
      EXPECT_TRUE(read_file(name) ==
                  read_file(fs::path(SOURCE_DIR) / "installer/package/example/files/EXAMPLE.MNU"));
      EXPECT_EQ(fs::hard_link_count(name), 1u);
    }
  }
}

// The terminal closes while the run waits for a key, with the hang-up signal ignored by
// the shell around it (a nohup-style parent) or also blocked for the installer: the run
// ends, as a hang-up ends it, instead of waiting for keys that cannot come.
TEST_F(HostileRun, ClosedTerminalWithTheHangUpSignalKeptAway) {
  if (!e2e::have_program("perl")) GTEST_SKIP() << "perl blocks the signal for the test";
  const struct {
    const char* what;
    std::string wrapper;
  } cases[] = {
      {"ignored", ""},
      {"ignored and blocked",
       "perl -MPOSIX -e 'sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGHUP)); exec @ARGV' "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path start = folder(std::string("start-") + std::to_string(c.wrapper.size()));
    const fs::path status = start.parent_path() / (start.filename().string() + ".status");
    auto s = launch(
        start, "trap '' HUP; " + c.wrapper + quoted(installer_) + "; echo $? > " + quoted(status));
    Screen screen;
    ASSERT_TRUE(s->wait_until(prompt_open, screen)) << screen.dump();
    s->hang_up();
    // The shell writes the status once the installer has ended: a whole line.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string written;
    while ((written = read_file(status)).find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(written.find('\n'), std::string::npos)
        << "the installer still runs long after its terminal closed";
    EXPECT_EQ(written, "129\n");
    // As after a hang-up signal: the archive stays, nothing else was made.
    EXPECT_EQ(fs::file_size(start / "TEMPINST.VAH"), static_cast<uintmax_t>(example_archive_size));
  }
}

// The installer's file deleted as it starts and another installer put at the text
// /proc/self/exe then shows ("setup (deleted)"): the package read, checked and
// installed is the one that was started. The run is held at its start (stopped by the
// kernel at exec under ptrace) while the file is swapped.
TEST_F(HostileRun, OwnFileDeletedAndReplacedWhileItStarts) {
  const fs::path src = folder("planted-src");
  { std::ofstream(src / "PLANTED.TXT") << "planted"; }
  const fs::path planted = installer_.string() + " (deleted)";
  int built = 0;
  e2e::run_capture({MKINSTALLER, src.string(), planted.string()}, &built);
  ASSERT_EQ(built, 0);
  const fs::path start = folder("start");
  const std::string program = installer_.string();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close_range(3, ~0U, 0);
    if (chdir(start.c_str()) != 0 || ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
    execl(program.c_str(), "setup", "--extract", "DEST", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  if (!WIFSTOPPED(status)) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 126) GTEST_SKIP() << "ptrace is not allowed";
    FAIL() << "the run was not held at its start: " << status;
  }
  fs::remove(installer_);
  ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(start / "DEST" / "PLANTED.TXT"));
  EXPECT_TRUE(read_file(start / "DEST" / "EXAMPLE.MNU") ==
              read_file(fs::path(SOURCE_DIR) / "installer/package/example/files/EXAMPLE.MNU"));
}

// Standard output into a pipe (a log kept with tee): the screen is drawn on the terminal.
TEST_F(HostileRun, OutputIntoAPipeRunsOnTheTerminal) {
  const fs::path start = folder("start");
  auto s = launch(start, quoted(installer_) + " | cat > " + quoted(root_ / "log"));
  Screen screen;
  ASSERT_TRUE(s->wait_until(prompt_open, screen)) << screen.dump();
  s->send_keys({"Escape"});
  EXPECT_EQ(s->wait_exit(), 0);
  EXPECT_TRUE(fs::is_empty(start));
}

// One row short: the terminal is asked to grow (tmux does not), then asked by the user.
TEST_F(HostileRun, TerminalOneRowShortIsAskedToGrowFirst) {
  const fs::path start = folder("start");
  const fs::path bytes = root_ / "bytes";
  auto s = launch(start, "script -q -f -c " + quoted(installer_) + " " + quoted(bytes), 24);
  ASSERT_TRUE(
      s->wait_for_text("Please enlarge the terminal to at least 80 x 25 characters (it is "
                       "80 x 24 now)."))
      << s->capture().dump();
  const std::string sent = read_file(bytes);
  const size_t grow = sent.find("\x1b[8;25;80t");
  ASSERT_NE(grow, std::string::npos);
  EXPECT_LT(grow, sent.find("Please enlarge"));
  s->resize(80, 25);
  Screen screen;
  ASSERT_TRUE(s->wait_until(prompt_open, screen)) << screen.dump();
  s->send_keys({"Escape"});
  EXPECT_EQ(s->wait_exit(), 0);
}

// The request to enlarge the terminal says how to leave and how to install without the
// screen. Esc leaves at once (0, the temporary archive erased), Ctrl-C breaks off at once
// (255, "^C" on the normal screen), and nothing is drawn over the request on the way out.
TEST_F(HostileRun, RequestToEnlargeIsLeftByEscOrCtrlC) {
  const struct {
    const char* key;
    int status;
  } cases[] = {{"Escape", 0}, {"C-c", 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const fs::path start = folder(std::string("start-") + c.key);
    const fs::path bytes = root_ / (std::string("bytes-") + c.key);
    auto s = launch(
        start,
        "script -q -e -f -c " + quoted(installer_) + " " + quoted(bytes) + "; echo status=$?", 24);
    ASSERT_TRUE(s->wait_for_text(installer_.filename().string() + " --extract DIR"))
        << s->capture().dump();
    s->send_keys({c.key});
    ASSERT_TRUE(s->wait_for_text("status=" + std::to_string(c.status))) << s->capture().dump();
    const Screen screen = s->capture();
    EXPECT_EQ(screen.row_starting_with("Please enlarge"), 0) << screen.dump();
    EXPECT_EQ(c.status == 255, screen.row_starting_with("^C") > 0) << screen.dump();
    if (c.status == 0) {
      EXPECT_TRUE(fs::is_empty(start));
    }
    // From the request to the end: the screen cleared and given back, no frame between.
    const std::string sent = read_file(bytes);
    const size_t request = sent.rfind("Please enlarge");
    ASSERT_NE(request, std::string::npos);
    const std::string after = sent.substr(sent.find("\x1b[?2026l", request));
    EXPECT_EQ(after.find("\x1b[2J\x1b[?1049l"), after.find("\x1b[2J")) << after;
    EXPECT_EQ(after.find("allocation"), std::string::npos) << after;
  }
}

}  // namespace
