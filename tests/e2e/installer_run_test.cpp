// The example installer as a user meets it: started from a scratch directory in an
// 80x25 terminal, keys typed at its screens, the screen read through tmux, the
// installed tree compared byte for byte, the terminal checked afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/tree_listing.h"
#include "tmux_session.h"

namespace {

namespace fs = std::filesystem;
using e2e::Screen;
using e2e::TmuxSession;

constexpr const char* light_shade = "\xE2\x96\x91";  // code page 437 character 176
constexpr int light_grey = 0xAAAAAA;
constexpr int red = 0xAA0000;
constexpr int light_red = 0xFF5555;
constexpr int white = 0xFFFFFF;
constexpr int black = 0x000000;
constexpr int example_archive_size = 80595;

const char* const example_files[] = {"EXAMPLE.MNU",      "MVCFG.EXE",         "MIRVALEN.ANS",
                                     "MIRVALEN.EXE",     "DOCS/VAH-INFO.EXE", "DOCS/FILE_ID.ANS",
                                     "DOCS/FILE_ID.DIZ", "DOCS/FILE_ID.PCB",  "DOCS/VAH-DOC.EXE"};

using test_files::read_file;

std::string quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

// The key waits of a run, in order; Finished is past the last of them.
enum class Stage { Prompt, Release, Final, Finished };

std::string stage_name(Stage stage) {
  switch (stage) {
    case Stage::Prompt:
      return "Prompt";
    case Stage::Release:
      return "Release";
    case Stage::Final:
      return "Final";
    case Stage::Finished:
      break;
  }
  return "Finished";
}
void PrintTo(Stage stage, std::ostream* out) {
  *out << stage_name(stage);
}

// A scratch area with the installer copied into a folder of its own and a separate
// start directory, so that the run never starts where the executable lies.
class InstallerRun : public testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::have_program("tmux")) GTEST_SKIP() << "tmux is not installed";
    char pattern[] = "/tmp/installer-run-XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "start");
    installer_ = root_ / "bin" / "setup";
    fs::copy_file(EXAMPLE_INSTALLER, installer_);
    fs::permissions(installer_, fs::perms::owner_all);
  }
  void TearDown() override {
    for (const fs::path& m : mounts_) umount2(m.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path start() const { return root_ / "start"; }

  // `then` is shell text run after the installer, in the same terminal.
  std::unique_ptr<TmuxSession> launch(const fs::path& start_dir, const std::string& then = "",
                                      const std::string& term = "xterm-256color") {
    const std::string command =
        then.empty() ? quoted(installer_) : quoted(installer_) + "\ns=$?\n" + then + "\nexit $s";
    return std::make_unique<TmuxSession>(
        command, start_dir.string(), 80, 25,
        std::vector<std::string>{"COLORTERM=truecolor", "TERM=" + term});
  }

  // What the shell writes after the run: on a line of its own, in the terminal's own
  // colours, as nothing of the installer's rendition is left in force.
  static constexpr const char* shell_line = "printf 'shell-after-the-run'";
  static void expect_plain_shell_line(const Screen& s) {
    const int row = s.row_starting_with("shell-after-the-run");
    ASSERT_NE(row, 0) << "no shell line at a line's start:\n" << s.dump();
    EXPECT_TRUE(s.plain_row(row)) << s.dump();
  }

  // Mounts a small tmpfs at `where`; false when this machine does not allow it.
  bool mount_small(const fs::path& where, const std::string& options) {
    fs::create_directories(where);
    if (mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    mounts_.push_back(where);
    return true;
  }

  void truncate_installer_by(off_t bytes) {
    const off_t size = static_cast<off_t>(fs::file_size(installer_));
    ASSERT_EQ(truncate(installer_.c_str(), size - bytes), 0);
  }

  static bool prompt_open(const Screen& s) {
    return s.text(38, 7, 11) == "destination" && s.at(37, 8).ch == light_shade && s.cursor_visible;
  }
  static bool release_waiting(const Screen& s) {
    return s.text(47, 18, 31) == "hit a key to start unpacking...";
  }
  static bool final_waiting(const Screen& s) {
    return s.text(47, 18, 30) == "done!  press any key to exit! ";
  }

  // Drives a run from its start to the key wait `stage`, answering the prompt with
  // `destination` and waiting for each screen on the way; Finished is past the viewer,
  // with the installer ended with status 0.
  static void drive(TmuxSession& s, Stage stage, const std::string& destination = "target") {
    Screen screen;
    ASSERT_TRUE(s.wait_until(prompt_open, screen)) << screen.dump();
    if (stage == Stage::Prompt) return;
    s.send_text(destination);
    s.send_keys({"Enter"});
    ASSERT_TRUE(s.wait_until(release_waiting, screen)) << screen.dump();
    if (stage == Stage::Release) return;
    s.send_keys({"Enter"});
    ASSERT_TRUE(s.wait_until(final_waiting, screen)) << screen.dump();
    if (stage == Stage::Final) return;
    s.send_keys({"Enter"});
    ASSERT_TRUE(s.wait_for_text("press any key to leave")) << s.capture().dump();
    s.send_keys({"Enter"});
    EXPECT_EQ(s.wait_exit(), 0);
  }

  void expect_tree_installed(const fs::path& dest) {
    for (const char* name : example_files) {
      const fs::path source = fs::path(SOURCE_DIR) / "installer/package/example/files" / name;
      ASSERT_TRUE(fs::exists(dest / name)) << name;
      EXPECT_EQ(read_file(dest / name), read_file(source)) << name << " differs";
    }
  }

  fs::path root_;
  fs::path installer_;
  std::vector<fs::path> mounts_;
};

TEST_F(InstallerRun, FullInstallOfTheExamplePackage) {
  auto s = launch(start());
  Screen screen;
  ASSERT_TRUE(s->wait_until(prompt_open, screen)) << screen.dump();
  // The prompt: label white on black, the empty field in light grey on red, the
  // "user input" lamp blinking light red, the cursor at the field's first cell.
  EXPECT_EQ(screen.at(38, 7).fg, white);
  EXPECT_EQ(screen.at(38, 7).bg, black);
  for (int x = 37; x <= 79; ++x) {
    ASSERT_EQ(screen.at(x, 8).ch, light_shade) << x;
    ASSERT_EQ(screen.at(x, 8).fg, light_grey) << x;
    ASSERT_EQ(screen.at(x, 8).bg, red) << x;
  }
  EXPECT_EQ(screen.at(40, 10).ch, "\xE2\x96\xA0");
  EXPECT_EQ(screen.at(40, 10).fg, light_red);
  EXPECT_TRUE(screen.at(40, 10).blink);
  EXPECT_EQ(screen.at(60, 10).fg, red);  // still pending
  EXPECT_EQ(screen.cursor_x, 36);
  EXPECT_EQ(screen.cursor_y, 7);
  EXPECT_TRUE(fs::exists(start() / "TEMPINST.VAH"));
  EXPECT_EQ(fs::file_size(start() / "TEMPINST.VAH"), static_cast<uintmax_t>(example_archive_size));

  s->send_text("target");
  s->send_keys({"Enter"});
  ASSERT_TRUE(s->wait_until(release_waiting, screen)) << screen.dump();
  EXPECT_EQ(screen.text(47, 14, 18), "releaser: VAH-CREW");
  EXPECT_EQ(screen.text(47, 15, 14), "date: 16-11-97");
  EXPECT_EQ(screen.text(47, 16, 11), "time: 00:25");
  EXPECT_EQ(screen.at(47, 14).fg, light_grey);
  EXPECT_EQ(screen.at(40, 10).fg, light_red);
  EXPECT_FALSE(screen.at(40, 10).blink);
  EXPECT_TRUE(screen.at(60, 10).blink);
  EXPECT_FALSE(screen.cursor_visible);

  s->send_keys({"Enter"});
  ASSERT_TRUE(s->wait_until(final_waiting, screen)) << screen.dump();
  EXPECT_EQ(screen.text(38, 7, 14), "progress      ");
  for (int x = 43; x <= 67; ++x) {
    ASSERT_EQ(screen.at(x, 8).ch, light_shade) << x;
    ASSERT_EQ(screen.at(x, 8).bg, red) << x;
  }
  EXPECT_EQ(screen.text(68, 8, 6), "[100%]");
  EXPECT_EQ(screen.at(69, 8).fg, light_red);
  EXPECT_EQ(screen.text(47, 14, 32), "DOCS\\FILE_ID.DIZ                ");
  EXPECT_EQ(screen.text(47, 15, 32), "DOCS\\FILE_ID.PCB                ");
  EXPECT_EQ(screen.text(47, 16, 32), "DOCS\\VAH-DOC.EXE                ");
  EXPECT_EQ(screen.text(47, 17, 32), std::string(32, ' '));
  EXPECT_TRUE(screen.at(60, 12).blink);
  EXPECT_FALSE(screen.at(40, 12).blink);
  EXPECT_EQ(screen.at(40, 12).fg, light_red);
  EXPECT_FALSE(fs::exists(start() / "TEMPINST.VAH"));
  expect_tree_installed(start() / "TARGET");

  // The viewer runs from the installed tree and waits for its own key.
  s->send_keys({"Enter"});
  ASSERT_TRUE(s->wait_for_text("press any key to leave")) << s->capture().dump();
  s->send_keys({"Enter"});
  EXPECT_EQ(s->wait_exit(), 0);
  EXPECT_EQ(s->termios_before(), s->termios_after());
  EXPECT_FALSE(s->capture().alternate_screen);
  EXPECT_TRUE(s->capture().cursor_visible);
  EXPECT_FALSE(fs::exists(start() / "TEMPINST.VAH"));
}

TEST_F(InstallerRun, EscAtThePromptLeavesNothingBehind) {
  auto s = launch(start());
  ASSERT_NO_FATAL_FAILURE(drive(*s, Stage::Prompt));
  s->send_text("half-typed");
  s->send_keys({"Escape"});
  EXPECT_EQ(s->wait_exit(), 0);
  EXPECT_EQ(s->termios_before(), s->termios_after());
  EXPECT_FALSE(s->capture().alternate_screen);
  EXPECT_TRUE(fs::is_empty(start()));
}

// Every way out gives the terminal back in its own colours: the alternate screen is
// entered after the green start-up lines without their colours, and left with them reset.
TEST_F(InstallerRun, TheShellsNextLineHasNoColoursLeft) {
  {
    SCOPED_TRACE("Esc at the prompt");
    auto s = launch(start(), shell_line);
    ASSERT_NO_FATAL_FAILURE(drive(*s, Stage::Prompt));
    s->send_keys({"Escape"});
    EXPECT_EQ(s->wait_exit(), 0);
    expect_plain_shell_line(s->capture());
  }
  {
    SCOPED_TRACE("runtime error");
    // A read-only file where the package puts one: the unpacking ends with error 5.
    fs::create_directories(start() / "TARGET");
    std::ofstream(start() / "TARGET" / "EXAMPLE.MNU") << "read-only";
    fs::permissions(start() / "TARGET" / "EXAMPLE.MNU", fs::perms::owner_read);
    auto s = launch(start(), shell_line);
    ASSERT_NO_FATAL_FAILURE(drive(*s, Stage::Release));
    s->send_keys({"Enter"});
    EXPECT_EQ(s->wait_exit(), 5);
    const Screen screen = s->capture();
    expect_plain_shell_line(screen);
    // The report itself is plain too.
    for (int y = 1; y <= 25; ++y) {
      if (screen.text(1, y, 14) != "Runtime error ") continue;
      for (int x = 1; x <= 14; ++x) EXPECT_EQ(screen.at(x, y).bg, -1) << x;
    }
  }
}

// st outside keypad mode sends Ins as "CSI 4 h" and Del as "CSI P"; LF is no Enter.
TEST_F(InstallerRun, StsInsAndDelEditTheFieldAndLfIsIgnored) {
  auto s = launch(start(), "", "st-256color");
  ASSERT_NO_FATAL_FAILURE(drive(*s, Stage::Prompt));
  s->send_text("abc");
  s->send_keys({"Home"});
  s->send_bytes("\x1b[4h");  // Ins: overwrite
  s->send_text("X");
  s->send_keys({"End", "Left"});
  s->send_bytes("\x1b[P");  // Del: the "c"
  s->send_bytes("\n");
  s->send_text("d");
  Screen screen;
  ASSERT_TRUE(s->wait_until(
      [](const Screen& sc) { return sc.text(37, 8, 4) == "Xbd" + std::string(light_shade); },
      screen))
      << screen.dump();
  EXPECT_EQ(screen.text(38, 7, 11), "destination");  // still the prompt
  EXPECT_TRUE(screen.cursor_visible);
  EXPECT_EQ(screen.cursor_x, 39);  // after the "d", at 37 + 3 - 1 (0-based)
  s->send_keys({"BSpace", "BSpace", "BSpace"});
  s->send_text("target");
  s->send_keys({"Enter"});
  ASSERT_TRUE(s->wait_until(release_waiting, screen)) << screen.dump();
  EXPECT_TRUE(fs::is_directory(start() / "TARGET"));
  s->send_keys({"C-c"});
  EXPECT_EQ(s->wait_exit(), 255);
}

TEST_F(InstallerRun, RefusedDestinationComesBackExpandedThenAGoodOne) {
  auto s = launch(start());
  ASSERT_NO_FATAL_FAILURE(drive(*s, Stage::Prompt));
  Screen screen;
  s->send_text("missing\\sub");
  s->send_keys({"Enter"});
  // The field comes back with the absolute, upper-case path; nothing was created.
  std::string expanded = "C:";
  for (char c : start().string()) expanded += c == '/' ? '\\' : static_cast<char>(std::toupper(c));
  expanded += "\\MISSING\\SUB";
  ASSERT_TRUE(s->wait_until(
      [&](const Screen& sc) {
        return sc.cursor_visible && sc.text(37, 8, 43) == expanded.substr(0, 43);
      },
      screen))
      << "expected " << expanded << "\n"
      << screen.dump();
  EXPECT_FALSE(fs::exists(start() / "MISSING"));
  // Four Backspaces leave ...\MISSING, whose parent exists: it is created.
  s->send_keys({"BSpace", "BSpace", "BSpace", "BSpace", "Enter"});
  ASSERT_TRUE(s->wait_until(release_waiting, screen)) << screen.dump();
  EXPECT_TRUE(fs::is_directory(start() / "MISSING"));
  s->send_keys({"C-c"});
  EXPECT_EQ(s->wait_exit(), 255);
}

// A download that is cut short or damaged is refused before anything is shown or
// written: the cut one with the short-read report, the damaged one with the data error;
// no TEMPINST.VAH is left. The installer's --check and mkinstaller's agree.
TEST_F(InstallerRun, ACutOrDamagedPackageIsRefusedBeforeThePrompt) {
  const std::string sound = read_file(installer_);
  const size_t archive_at = sound.size() - example_archive_size;
  const struct {
    const char* what;
    std::string bytes;
    int status;
    std::string verdict;
  } cases[] = {
      {"first byte flipped",
       [&] {
         auto b = sound;
         b[archive_at] ^= 0x01;
         return b;
       }(),
       23, "archive is damaged (checksum mismatch)"},
      {"middle byte flipped",
       [&] {
         auto b = sound;
         b[archive_at + example_archive_size / 2] ^= 0x80;
         return b;
       }(),
       23, "archive is damaged (checksum mismatch)"},
      {"last byte flipped",
       [&] {
         auto b = sound;
         b.back() ^= 0x20;
         return b;
       }(),
       23, "archive is damaged (checksum mismatch)"},
      {"1 byte cut", sound.substr(0, sound.size() - 1), 100, "archive is 1 byte short"},
      {"1000 bytes cut", sound.substr(0, sound.size() - 1000), 100, "archive is 1000 bytes short"},
      {"the whole archive cut", sound.substr(0, archive_at), 100, "archive is 80595 bytes short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(installer_, std::ios::binary | std::ios::trunc) << c.bytes;
    auto s = launch(start());
    EXPECT_EQ(s->wait_exit(), c.status);
    const std::string dump = s->capture().dump();
    EXPECT_NE(dump.find("setup in " + (root_ / "bin").string() + ": " + c.verdict),
              std::string::npos)
        << dump;
    EXPECT_EQ(dump.find("separated installation"), std::string::npos) << dump;
    EXPECT_FALSE(s->capture().alternate_screen);
    EXPECT_TRUE(fs::is_empty(start()));
    int status = -1;
    const std::string own = e2e::run_capture({installer_.string(), "--check"}, &status);
    EXPECT_EQ(status, 1);
    const std::string built =
        e2e::run_capture({MKINSTALLER, "--check", installer_.string()}, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(built, "");  // the verdicts go to standard error, read below
    const fs::path err = root_ / "err";
    e2e::run_capture({"sh", "-c", "\"$0\" --check 2>\"$1\"; \"$2\" --check \"$0\" 2>>\"$1\"",
                      installer_.string(), err.string(), MKINSTALLER});
    EXPECT_EQ(e2e::file_text(err.string()), "setup: not whole: " + c.verdict + "\nmkinstaller: " +
                                                installer_.string() + ": " + c.verdict + "\n");
    EXPECT_TRUE(fs::is_empty(start()));
  }
}

TEST_F(InstallerRun, UnwritableStartDirectoryIsReportedFirst) {
  const fs::path ro = root_ / "readonly";
  if (!mount_small(ro, "size=64k,mode=0755")) GTEST_SKIP() << "cannot mount a tmpfs here";
  ASSERT_EQ(mount("tmpfs", ro.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0);
  auto s = launch(ro);
  EXPECT_EQ(s->wait_exit(), 5);
  const std::string dump = s->capture().dump();
  EXPECT_NE(dump.find("Runtime error 005 at "), std::string::npos) << dump;
  EXPECT_NE(dump.find("TEMPINST.VAH in " + ro.string() + ": read-only file system"),
            std::string::npos)
      << dump;
  EXPECT_EQ(dump.find("separated installation"), std::string::npos) << dump;
  EXPECT_EQ(s->termios_before(), s->termios_after());
  EXPECT_FALSE(s->capture().alternate_screen);
}

TEST_F(InstallerRun, FullDiskDuringSeparationAndDuringExtraction) {
  const fs::path tiny_start = root_ / "tiny-start";
  if (!mount_small(tiny_start, "size=40k")) GTEST_SKIP() << "cannot mount a tmpfs here";
  {
    auto s = launch(tiny_start);
    EXPECT_EQ(s->wait_exit(), 101);
    EXPECT_NE(s->capture().dump().find("Runtime error 101 at write_block "), std::string::npos);
    EXPECT_NE(s->capture().dump().find("TEMPINST.VAH in " + tiny_start.string() +
                                       ": no space left on device"),
              std::string::npos)
        << s->capture().dump();
    EXPECT_TRUE(fs::exists(tiny_start / "TEMPINST.VAH"));
    EXPECT_EQ(s->termios_before(), s->termios_after());
    EXPECT_FALSE(s->capture().alternate_screen);
  }
  const fs::path tiny_dest = root_ / "tiny-dest";
  ASSERT_TRUE(mount_small(tiny_dest, "size=40k"));
  auto s = launch(start());
  std::string dest = "C:";
  for (char c : tiny_dest.string()) dest += c == '/' ? '\\' : c;
  ASSERT_NO_FATAL_FAILURE(drive(*s, Stage::Release, dest));
  s->send_keys({"Enter"});
  EXPECT_EQ(s->wait_exit(), 101);
  EXPECT_NE(s->capture().dump().find("Runtime error 101 at write_block "), std::string::npos)
      << s->capture().dump();
  EXPECT_TRUE(fs::exists(start() / "TEMPINST.VAH"));
  EXPECT_EQ(s->termios_before(), s->termios_after());
  EXPECT_FALSE(s->capture().alternate_screen);
}

class InstallerRunAtKeyWait : public InstallerRun, public testing::WithParamInterface<Stage> {};

TEST_P(InstallerRunAtKeyWait, CtrlCEndsWith255AndRestoresTheTerminal) {
  auto s = launch(start());
  ASSERT_NO_FATAL_FAILURE(drive(*s, GetParam()));
  s->send_keys({"C-c"});
  EXPECT_EQ(s->wait_exit(), 255);
  EXPECT_EQ(s->termios_before(), s->termios_after());
  EXPECT_FALSE(s->capture().alternate_screen);
  EXPECT_TRUE(s->capture().cursor_visible);
}

INSTANTIATE_TEST_SUITE_P(EachKeyWait, InstallerRunAtKeyWait,
                         testing::Values(Stage::Prompt, Stage::Release, Stage::Final),
                         [](const testing::TestParamInfo<Stage>& info) {
                           return stage_name(info.param);
                         });

TEST_F(InstallerRun, SigtermDuringAFadeRestoresTheTerminal) {
  auto s = launch(start());
  ASSERT_TRUE(s->wait_for_text("file allocation index read..."));
  ASSERT_EQ(s->signal_program(SIGTERM), 1);
  const auto status = s->wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 128 + 15);
  EXPECT_EQ(s->termios_before(), s->termios_after());
  EXPECT_FALSE(s->capture().alternate_screen);
  EXPECT_TRUE(s->capture().cursor_visible);
}

// The start-up lines fade on the rows where they were printed, whatever the terminal
// showed above them: a fade frame (the alternate screen taken, the green neither the
// lines' own nor black yet) shows them there and nothing else.
TEST_F(InstallerRun, TheStartUpLinesFadeWhereTheyWerePrinted) {
  constexpr int light_green = 0x55FF55;
  const struct {
    const char* before;
    int row;  // of "separated ..."
  } cases[] = {
      {"clear", 2},
      {"clear; printf 'line\\n%.0s' 1 2 3 4 5 6 7 8 9 10", 12},
      {"seq 40", 24},  // scrolled to the bottom
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    TmuxSession s(std::string(c.before) + "\n" + quoted(installer_), start().string(), 80, 25,
                  {"COLORTERM=truecolor", "TERM=xterm-256color"});
    Screen screen;
    const bool fading = s.wait_until(
        [&](const Screen& x) {
          if (!x.alternate_screen) return false;
          const int row = x.row_starting_with("separated installation package archive");
          if (row == 0) return false;
          const int fg = x.at(1, row).fg;
          return fg != light_green && fg != black;
        },
        screen, std::chrono::seconds(10));
    ASSERT_TRUE(fading) << screen.dump();
    EXPECT_EQ(screen.row_starting_with("separated installation package archive"), c.row)
        << screen.dump();
    EXPECT_EQ(screen.row_text(c.row + 1).rfind("file allocation index read...", 0), 0u)
        << screen.dump();
    for (int row = 1; row <= 25; ++row) {
      if (row == c.row || row == c.row + 1) continue;
      EXPECT_EQ(screen.row_text(row), std::string(80, ' ')) << "row " << row << screen.dump();
    }
    s.send_keys({"Escape"});
    EXPECT_EQ(s.wait_exit(), 0);
  }
}

TEST_F(InstallerRun, SecondInstallOverTheFirstReplacesTheFiles) {
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    if (run == 1) {
      std::ofstream(start() / "TARGET" / "EXAMPLE.MNU", std::ios::trunc) << "changed";
    }
    auto s = launch(start());
    ASSERT_NO_FATAL_FAILURE(drive(*s, Stage::Finished));
    expect_tree_installed(start() / "TARGET");
  }
}

}  // namespace
