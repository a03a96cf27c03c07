// A package built by a lone copy of mkinstaller (nothing beside it, an empty PATH, a
// fresh directory) from a folder with two subfolders, an empty file and a word-stream
// encoded file, installed by its own installer in an 80x25 terminal: the tree it
// writes, the encoded file converted back, the viewer started in the start directory,
// and --extract writing the same tree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/unit/builder_helpers.h"
#include "tmux_session.h"

namespace {

using namespace builder_test;

class BuiltPackage : public testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::have_program("tmux")) GTEST_SKIP() << "tmux is not installed";
  }
  // Installs into `destination` through every screen: the release panel shows `panel_text`.
  static void install_through_screens(e2e::TmuxSession& s, const std::string& destination,
                                      const std::string& panel_text) {
    ASSERT_TRUE(s.wait_for_text("destination")) << s.capture().dump();
    s.send_text(destination);
    s.send_keys({"Enter"});
    ASSERT_TRUE(s.wait_for_text(panel_text)) << s.capture().dump();
    s.send_keys({"Enter"});
    ASSERT_TRUE(s.wait_for_text("done!  press any key to exit!")) << s.capture().dump();
    s.send_keys({"Enter"});
    ASSERT_EQ(s.wait_exit(), 0) << s.capture().dump();
  }
  static void install_into_dest(e2e::TmuxSession& s, const std::string& panel_text) {
    install_through_screens(s, "..\\dest", panel_text);
  }
  e2e::TempDir dir_{"built-package"};
  const fs::path scratch = dir_.path();
};

TEST_F(BuiltPackage, InstallsExactlyTheTreeAndStartsItsViewerInTheStartDirectory) {
  const fs::path src = scratch / "src";
  std::string every_byte;
  for (int i = 0; i < 3001; ++i) every_byte += static_cast<char>((i * 131 + i / 256) & 0xFF);
  const std::string viewer =
      "#!/bin/sh\npwd > \"${0%/*}/../VIEWER-CWD\"\nprintf 'viewer-first-line\\n'\n";
  write_text(src / "readme.txt", "read me first\r\n");
  write_text(src / "empty.dat", "");
  write_text(src / "Bin" / "tool.exe", pattern(5000, 1));
  write_text(src / "Bin" / "notes.txc", every_byte);
  write_text(src / "Bin" / "show.exe", viewer);
  fs::permissions(src / "Bin" / "show.exe", static_cast<fs::perms>(0755));
  write_text(src / "data" / "a.bin", pattern(9000, 2));
  const fs::path installer = scratch / "setup";
  const fs::path lone = scratch / "lone", fresh = scratch / "fresh";
  fs::create_directories(lone);
  fs::create_directories(fresh);
  fs::copy_file(MKINSTALLER, lone / "mkinstaller");
  const std::vector<std::string> empty_path = {"PATH="};
  const RunResult built =
      run_program_capture((lone / "mkinstaller").string(),
                          {"--upper-case", "--encode", "bin\\NOTES.TXC", "--releaser", "TESTER",
                           "--viewer", "\\BIN\\SHOW.EXE", src.string(), installer.string()},
                          scratch, &empty_path, &fresh);
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_TRUE(fs::is_empty(fresh));

  const fs::path start = scratch / "start";
  fs::create_directories(start);
  e2e::TmuxSession s("'" + installer.string() + "'", start.string(), 80, 25,
                     {"COLORTERM=truecolor"});
  install_into_dest(s, "releaser: TESTER");
  if (HasFatalFailure()) return;
  // The viewer starts at the start of a line, in the terminal's own colours.
  const e2e::Screen after = s.capture();
  const int viewer_row = after.row_starting_with("viewer-first-line");
  ASSERT_NE(viewer_row, 0) << after.dump();
  EXPECT_TRUE(after.plain_row(viewer_row)) << after.dump();

  // With --upper-case names are stored, and so created, in upper case.
  const fs::path destination = scratch / "DEST";
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"BIN", "<dir>"},
      {"BIN/NOTES.TXC", every_byte},
      {"BIN/SHOW.EXE", viewer},
      {"BIN/TOOL.EXE", pattern(5000, 1)},
      {"DATA", "<dir>"},
      {"DATA/A.BIN", pattern(9000, 2)},
      {"EMPTY.DAT", ""},
      {"README.TXT", "read me first\r\n"},
      {"VIEWER-CWD", start.string() + "\n"},
  };
  EXPECT_EQ(tree_of(destination), expected);
  EXPECT_TRUE(fs::is_empty(start)) << "TEMPINST.VAH was left behind";

  fs::remove(destination / "VIEWER-CWD");
  const fs::path extracted = scratch / "extracted";
  const RunResult r = mkinstaller({"--extract", installer.string(), extracted.string()}, scratch);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tree_of(extracted), tree_of(destination));
}

// Everything below `root` that a package keeps: kind, bytes, permission bits and, for
// files, the modification time in nanoseconds.
std::map<std::string, std::string> kept_tree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    lstat(e.path().c_str(), &st);
    std::string what = S_ISDIR(st.st_mode)   ? "dir"
                       : S_ISREG(st.st_mode) ? "file " + read_text(e.path()) + " " +
                                                   std::to_string(st.st_mtim.tv_sec) + "." +
                                                   std::to_string(st.st_mtim.tv_nsec)
                                             : "other";
    char mode[8];
    std::snprintf(mode, sizeof mode, " %04o", static_cast<unsigned>(st.st_mode & 07777));
    tree[fs::relative(e.path(), root).string()] = what + mode;
  }
  return tree;
}

// A tree four levels deep with lower- and mixed-case names, an executable without an
// extension, plain files and set times installs the same through the installer's
// screens and through --extract. The installer is started in a directory whose name
// holds a character code page 437 lacks, and installs into a relative destination there.
TEST_F(BuiltPackage, AFourLevelTreeInstallsIdenticallyThroughTheScreensAndExtract) {
  const fs::path src = scratch / "src";
  struct File {
    const char* path;
    unsigned mode;
    int64_t seconds;
    long nanoseconds;
  } files[] = {
      {"ReadMe", 0644, 946684800, 0},
      {"usr/bin/run-tool", 0700, 1234567890, 123456789},
      {"usr/Share/Doc/pkg-1.0/copyright", 0600, 1600000000, 5},
      {"usr/Share/Doc/pkg-1.0/Examples/demo.SH", 0711, 1700000000, 999999999},
      {"usr/Share/man/man1/tool.1", 0444, 1000000000, 0},
  };
  for (const File& f : files) {
    write_text(src / f.path, std::string(f.path) + "\n" + pattern(300, f.mode));
    const struct timespec times[2] = {{0, UTIME_OMIT}, {f.seconds, f.nanoseconds}};
    fs::permissions(src / f.path, static_cast<fs::perms>(f.mode));
    ASSERT_EQ(utimensat(AT_FDCWD, (src / f.path).c_str(), times, 0), 0) << f.path;
  }
  fs::create_directories(src / "var" / "empty");
  const fs::path installer = scratch / "setup";
  const RunResult built = mkinstaller({src.string(), installer.string()}, scratch);
  ASSERT_EQ(built.status, 0) << built.err;

  const fs::path start = scratch / "run\u20ac";
  fs::create_directories(start);
  e2e::TmuxSession s("umask 022; exec '" + installer.string() + "'", start.string(), 80, 25,
                     {"COLORTERM=truecolor"});
  install_through_screens(s, "tree", "hit a key to start unpacking");

  std::map<std::string, std::string> expected;
  for (const char* dir : {"usr", "usr/bin", "usr/Share", "usr/Share/Doc", "usr/Share/Doc/pkg-1.0",
                          "usr/Share/Doc/pkg-1.0/Examples", "usr/Share/man", "usr/Share/man/man1",
                          "var", "var/empty"})
    expected[dir] = "dir 0755";
  for (const File& f : files)
    expected[f.path] = "file " + std::string(f.path) + "\n" + pattern(300, f.mode) + " " +
                       std::to_string(f.seconds) + "." + std::to_string(f.nanoseconds) + [&] {
                         // The source's mode exactly, less the umask.
                         char mode[16];
                         std::snprintf(mode, sizeof mode, " %04o", f.mode & 0755u);
                         return std::string(mode);
                       }();
  EXPECT_EQ(kept_tree(start / "TREE"), expected);
  EXPECT_EQ(std::vector<std::string>{"TREE"}, [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(start))
      names.push_back(e.path().filename().string());
    return names;
  }()) << "TEMPINST.VAH was left behind";

  const fs::path extracted = scratch / "extracted";
  const mode_t old_mask = umask(022);
  const RunResult r = mkinstaller({"--extract", installer.string(), extracted.string()}, scratch);
  umask(old_mask);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(kept_tree(extracted), kept_tree(start / "TREE"));
  // The installer's own --extract, without a terminal.
  const fs::path own = scratch / "own";
  umask(022);
  const RunResult o =
      run_program_capture(installer.string(), {"--extract", own.string(), "--quiet"}, scratch);
  umask(old_mask);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(kept_tree(own), kept_tree(start / "TREE"));
}

// The viewer starts with the signal dispositions and mask the installer was started
// with, whatever the installer changed for itself: an ignored SIGUSR1 stays ignored,
// SIGXFSZ (which the installer ignores) is back at its default.
TEST_F(BuiltPackage, ViewerStartsWithTheSignalsTheInstallerWasStartedWith) {
  const fs::path src = scratch / "src";
  write_text(src / "show.exe",
             "#!/bin/sh\ngrep -E '^Sig(Blk|Ign)' /proc/self/status > \"${0%/*}/VIEWER\"\n");
  fs::permissions(src / "show.exe", static_cast<fs::perms>(0755));
  const fs::path installer = scratch / "setup";
  const RunResult built =
      mkinstaller({"--viewer", "\\SHOW.EXE", src.string(), installer.string()}, scratch);
  ASSERT_EQ(built.status, 0) << built.err;

  const fs::path start = scratch / "start";
  fs::create_directories(start);
  const std::string command =
      "sh -c \"trap '' USR1; grep -E '^Sig(Blk|Ign)' /proc/self/status "
      "> ../STARTED; exec '" +
      installer.string() + "'\"";
  e2e::TmuxSession s(command, start.string(), 80, 25, {});
  install_into_dest(s, "hit a key");
  if (HasFatalFailure()) return;

  const std::string started = read_text(scratch / "STARTED");
  const std::string viewer = read_text(scratch / "DEST" / "VIEWER");
  EXPECT_EQ(viewer, started);
  const size_t at = viewer.find("SigIgn:\t");
  ASSERT_NE(at, std::string::npos) << viewer;
  const unsigned long long ignored = std::stoull(viewer.substr(at + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored >> (SIGUSR1 - 1) & 1, 1u) << viewer;
  EXPECT_EQ(ignored >> (SIGXFSZ - 1) & 1, 0u) << viewer;
}

// Started from another directory than its own, the installer finds its archive through
// its own path and copies it into the directory it was started from, before its prompt.
TEST_F(BuiltPackage, CopiesItsArchiveIntoTheStartDirectory) {
  const fs::path source = scratch / "src";
  const std::string first = pattern(3000, 7), second = pattern(2500, 8);
  write_text(source / "ONE.DAT", first);
  write_text(source / "TWO.DAT", second);
  const fs::path programs = scratch / "programs";
  fs::create_directories(programs);
  const fs::path installer = programs / "setup";
  const RunResult built = mkinstaller({source.string(), installer.string()}, scratch);
  ASSERT_EQ(built.status, 0) << built.err;
  const std::string program = read_text(installer);
  const size_t archive_length = first.size() + second.size();
  ASSERT_GT(program.size(), archive_length);

  const fs::path start = scratch / "start";
  fs::create_directories(start);
  e2e::TmuxSession s("'" + installer.string() + "'", start.string(), 80, 25,
                     {"TERM=xterm-256color"});
  ASSERT_TRUE(s.wait_for_text("destination")) << s.capture().dump();
  EXPECT_EQ(read_text(start / "TEMPINST.VAH"), program.substr(program.size() - archive_length));
  EXPECT_FALSE(fs::exists(programs / "TEMPINST.VAH"));
}

// Without a viewer the run ends right after the final screen; what the shell writes next
// is in the terminal's own colours.
TEST_F(BuiltPackage, AFinishWithoutViewerLeavesTheTerminalsOwnColours) {
  const fs::path source = scratch / "src";
  write_text(source / "ONE.DAT", pattern(3000, 7));
  const fs::path installer = scratch / "setup";
  const RunResult built = mkinstaller({source.string(), installer.string()}, scratch);
  ASSERT_EQ(built.status, 0) << built.err;
  const fs::path start = scratch / "start";
  fs::create_directories(start);
  e2e::TmuxSession s("'" + installer.string() + "'\ns=$?\nprintf 'shell-after-the-run'\nexit $s",
                     start.string(), 80, 25, {"COLORTERM=truecolor", "TERM=xterm-256color"});
  install_through_screens(s, "dest", "hit a key to start unpacking");
  const e2e::Screen after = s.capture();
  const int row = after.row_starting_with("shell-after-the-run");
  ASSERT_NE(row, 0) << after.dump();
  EXPECT_TRUE(after.plain_row(row)) << after.dump();
}

// A file past 4 GiB (sparse, with bytes at both ends) between two small ones: built,
// listed with its size, installed through the screens and by both --extracts, every
// byte in its place. The hole stays a hole all the way (the installer file, its
// temporary copy and the installed file), so none of it costs gigabytes of disk.
TEST_F(BuiltPackage, AFilePastFourGibibytesInstallsWhole) {
  const fs::path src = scratch / "src";
  const int64_t far = (int64_t{4} << 30) + 4096 * 3 + 17;
  const std::string head = pattern(5000, 3), tail = pattern(9000, 4);
  write_text(src / "a.txt", "first");
  write_text(src / "big.img", head);
  fs::resize_file(src / "big.img", static_cast<uintmax_t>(far));
  {
    std::fstream f(src / "big.img", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(far);
    f << tail;
  }
  write_text(src / "z.txt", "last");
  const uint64_t size = static_cast<uint64_t>(far) + tail.size();
  const fs::path installer = scratch / "setup";
  const RunResult built = mkinstaller({src.string(), installer.string()}, scratch);
  ASSERT_EQ(built.status, 0) << built.err;
  struct stat made {};
  ASSERT_EQ(::stat(installer.c_str(), &made), 0);
  EXPECT_LT(made.st_blocks * 512, 64 << 20) << "the installer holds the hole";
  const RunResult listed = mkinstaller({"--list", installer.string()}, scratch);
  EXPECT_NE(listed.out.find(std::to_string(size)), std::string::npos) << listed.out;

  const auto expect_whole = [&](const fs::path& root) {
    SCOPED_TRACE(root.string());
    EXPECT_EQ(read_text(root / "a.txt"), "first");
    EXPECT_EQ(read_text(root / "z.txt"), "last");
    ASSERT_EQ(fs::file_size(root / "big.img"), size);
    std::ifstream in(root / "big.img", std::ios::binary);
    std::string front(head.size(), '\0'), back(tail.size() + 1, '\0');
    in.read(front.data(), static_cast<std::streamsize>(front.size()));
    in.seekg(far - 1);
    in.read(back.data(), static_cast<std::streamsize>(back.size()));
    EXPECT_TRUE(front == head);
    EXPECT_TRUE(back == std::string(1, '\0') + tail);
    struct stat st {};
    ASSERT_EQ(::stat((root / "big.img").c_str(), &st), 0);
    EXPECT_LT(st.st_blocks * 512, 64 << 20);
  };
  const RunResult r = mkinstaller(
      {"--extract", installer.string(), (scratch / "by-mkinstaller").string()}, scratch);
  ASSERT_EQ(r.status, 0) << r.err;
  expect_whole(scratch / "by-mkinstaller");
  const RunResult o = run_program_capture(
      installer.string(), {"--extract", (scratch / "by-itself").string(), "--quiet"}, scratch);
  ASSERT_EQ(o.status, 0) << o.err;
  expect_whole(scratch / "by-itself");
  const fs::path start = scratch / "start";
  fs::create_directories(start);
  e2e::TmuxSession s("'" + installer.string() + "'", start.string(), 80, 25, {});
  install_through_screens(s, "dest", "hit a key to start unpacking");
  if (HasFatalFailure()) return;
  expect_whole(start / "DEST");
}

// What a tree keeps, as find -printf '%y %m %l %n %T@' tells it, with the bytes of files:
// every entry below `root`, links not followed.
std::map<std::string, std::string> tree_as_found(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    lstat(e.path().c_str(), &st);
    char facts[96];
    std::snprintf(facts, sizeof facts, "%c %04o %lu %lld.%09ld",
                  S_ISDIR(st.st_mode)   ? 'd'
                  : S_ISLNK(st.st_mode) ? 'l'
                  : S_ISREG(st.st_mode) ? 'f'
                                        : '?',
                  static_cast<unsigned>(st.st_mode & 07777),
                  static_cast<unsigned long>(st.st_nlink),
                  static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
    std::string what = facts;
    if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(e.path()).string();
    if (S_ISREG(st.st_mode)) what += " " + read_text(e.path());
    tree[e.path().lexically_relative(root).string()] = what;
  }
  return tree;
}

// The tree of links and modes: a relative link to a file, a link to a folder, an
// absolute link, one that climbs out, a dangling one, a hard-link pair, modes 0600, 0444,
// 0750 and 4755, and set folder times. Built with no option (one warning line for each
// link that leads out or dangles, one for the set-user-ID bit), it installs through the
// screens and by both --extracts exactly as tar -xf writes the same tree, but for that
// bit, which is not kept.
TEST_F(BuiltPackage, ATreeOfLinksAndModesInstallsAsTarWritesIt) {
  if (!e2e::have_program("tar")) GTEST_SKIP() << "tar is not installed";
  const fs::path src = scratch / "src";
  write_text(src / "data.txt", "data");
  fs::permissions(src / "data.txt", static_cast<fs::perms>(0600));
  write_text(src / "ro.txt", "read only");
  fs::permissions(src / "ro.txt", static_cast<fs::perms>(0444));
  write_text(src / "tool", "#!/bin/sh\n");
  ASSERT_EQ(::chmod((src / "tool").c_str(), 04755), 0);
  write_text(src / "private" / "p.txt", "p");
  fs::permissions(src / "private", static_cast<fs::perms>(0750));
  fs::create_symlink("data.txt", src / "rel-link");
  fs::create_directory_symlink("private", src / "dir-link");
  fs::create_symlink("/etc/hostname", src / "abs-link");
  fs::create_symlink("../outside", src / "up-link");
  fs::create_symlink("nowhere", src / "dangling");
  write_text(src / "hard-a", "twice");
  fs::create_directories(src / "sub");
  fs::create_hard_link(src / "hard-a", src / "sub" / "hard-b");
  const struct timespec folder_time[2] = {{0, UTIME_OMIT}, {1577934245, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, (src / "private").c_str(), folder_time, 0), 0);
  const struct timespec link_time[2] = {{0, UTIME_OMIT}, {1557014400, 5}};
  ASSERT_EQ(utimensat(AT_FDCWD, (src / "rel-link").c_str(), link_time, AT_SYMLINK_NOFOLLOW), 0);

  const fs::path installer = scratch / "setup";
  const RunResult built = mkinstaller({src.string(), installer.string()}, scratch);
  ASSERT_EQ(built.status, 0) << built.err;
  const std::string s = src.string();
  EXPECT_EQ(built.err,
            "mkinstaller: warning: symbolic link " + s +
                "/abs-link -> /etc/hostname is absolute\n"
                "mkinstaller: warning: symbolic link " +
                s +
                "/dangling -> nowhere points to nothing\n"
                "mkinstaller: warning: symbolic link " +
                s +
                "/up-link -> ../outside climbs above the tree's top and points to nothing\n"
                "mkinstaller: warning: " +
                s + "/tool: the set-user-ID bit is not kept\n");
  EXPECT_NE(built.out.find("(2 folders, 5 files, 0 encoded, 5 symbolic links, 1 hard links)"),
            std::string::npos)
      << built.out;

  const mode_t old_mask = umask(022);
  const fs::path tarred = scratch / "tarred";
  fs::create_directories(tarred);
  const RunResult packed = run_program_capture(
      "/bin/sh",
      {"-c", "tar --format=posix -C '" + s + "' -cf - . | tar -C '" + tarred.string() + "' -xf -"},
      scratch);
  ASSERT_EQ(packed.status, 0) << packed.err;
  std::map<std::string, std::string> expected = tree_as_found(tarred);
  // The one difference: the set-user-ID bit is not kept.
  expected["tool"].replace(2, 4, "0755");

  const RunResult r = mkinstaller(
      {"--extract", installer.string(), (scratch / "by-mkinstaller").string()}, scratch);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tree_as_found(scratch / "by-mkinstaller"), expected);
  const RunResult o = run_program_capture(
      installer.string(), {"--extract", (scratch / "by-itself").string(), "--quiet"}, scratch);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(tree_as_found(scratch / "by-itself"), expected);
  umask(old_mask);
  const fs::path start = scratch / "start";
  fs::create_directories(start);
  e2e::TmuxSession session("umask 022; exec '" + installer.string() + "'", start.string(), 80, 25,
                           {});
  install_through_screens(session, "tree", "hit a key to start unpacking");
  if (HasFatalFailure()) return;
  EXPECT_EQ(tree_as_found(start / "TREE"), expected);
}

}  // namespace
