// The terminal console device end to end: the probe program runs in a tmux pane (an
// independent terminal emulator); the screen is read back cell by cell with its colours.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tmux_session.h"

namespace {

namespace fs = std::filesystem;
using e2e::Screen;
using e2e::TmuxSession;

// The probe runs in a scratch directory of its own, where it and the tests' shell
// commands leave their files.
class TerminalEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::have_program("tmux"))
      GTEST_SKIP() << "tmux is not installed: terminal end-to-end tests skipped";
  }

  // `run` is the shell text that runs the probe ("{probe}" stands for its command).
  void launch(std::string run = "{probe}") {
    run.replace(run.find("{probe}"), 7, std::string("'") + TERMINAL_PROBE + "'");
    e2e::SessionOptions options;
    options.env = {"COLORTERM=truecolor"};
    options.tmux_conf = {"set -g status off", "set -g default-terminal tmux-256color"};
    session_ = std::make_unique<TmuxSession>("ulimit -c 0; " + run, dir_.path(), options);
  }
  TmuxSession& pane() { return *session_; }

  std::string file(const std::string& name) const {
    return e2e::file_text(dir_.path() + "/" + name);
  }
  std::string screen_text() const { return session_->capture().dump(); }
  // The screen's rows in sequence, without trailing spaces.
  std::string normal_lines() const { return session_->capture().lines(); }

  // The probe's picture, fully faded in: the title in white on blue.
  bool wait_for_picture() {
    Screen last;
    return session_->wait_until(
        [](const Screen& s) {
          return s.at(4, 1).ch == "t" && s.at(4, 1).fg_as_sent() == 0xFFFFFF &&
                 s.at(4, 1).bg_as_sent() == 0x0000AA;
        },
        last);
  }
  // Row 20 of the probe lists the keys it read.
  bool wait_for_keys(const std::string& keys) {
    Screen last;
    return session_->wait_until([&](const Screen& s) { return keys_row(s) == "  keys: " + keys; },
                                last);
  }
  std::string keys_row() const { return keys_row(session_->capture()); }
  static std::string keys_row(const Screen& s) {
    std::string row = s.row_text(20);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    return row;
  }
  int status() const { return session_->wait_exit().value_or(-1); }

  // The terminal is as it was: same termios, normal screen, cursor shown.
  void expect_terminal_restored() const {
    EXPECT_FALSE(session_->termios_before().empty());
    EXPECT_EQ(session_->termios_before(), session_->termios_after());
    const Screen s = session_->capture();
    EXPECT_FALSE(s.alternate_screen);
    EXPECT_TRUE(s.cursor_visible);
  }

  e2e::TempDir dir_{"terminal-e2e"};
  std::unique_ptr<TmuxSession> session_;
};

TEST_F(TerminalEndToEnd, PictureCellsColoursBlinkAndCursor) {
  launch();
  ASSERT_TRUE(wait_for_picture()) << screen_text();
  EXPECT_EQ(pane().format("#{pane_width}x#{pane_height}"), "80x25");
  // The frame may still be arriving when the title shows: read the screen once its last
  // pieces (the box's far corner, the cursor at its place) are there, or at the time-out.
  Screen screen;
  pane().wait_until(
      [](const Screen& s) {
        return s.at(6, 14).ch == "\u255D" && s.cursor_x == 9 && s.cursor_y == 21 &&
               s.cursor_visible;
      },
      screen, std::chrono::seconds(5));
  auto at = [&](int column, int row) { return screen.at(column, row); };

  // Title, white on blue, on a light grey on blue background. Colours that do not show
  // (a blank's foreground, a full block's background) are not sent after the first
  // frame: only what shows is compared.
  EXPECT_EQ(at(4, 1).ch, "t");
  EXPECT_EQ(at(1, 1).ch, " ");
  EXPECT_EQ(at(1, 1).bg_as_sent(), 0x0000AA);
  // The 16 foreground colours through the VGA palette (brown is entry 20: AA5500).
  const int colours[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                           0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                           0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  for (int c = 0; c < 16; ++c) {
    EXPECT_EQ(at(3 + c, 3).ch, "\u2588") << c;
    EXPECT_EQ(at(3 + c, 3).fg_as_sent(), colours[c]) << c;
  }
  for (int b = 0; b < 8; ++b) EXPECT_EQ(at(3 + b, 4).bg_as_sent(), colours[b]) << b;
  // Glyphs of code page 437, control codes included.
  EXPECT_EQ(at(3, 5).ch, "\u263A");              // 1
  EXPECT_EQ(at(29, 5).ch, "\u2190");             // 27
  EXPECT_EQ(at(3, 6).ch, "\u2302");              // 127
  EXPECT_EQ(at(4, 6).ch, "\u00C7");              // 128
  EXPECT_EQ(at(3, 7).ch, "\u2591");              // 176
  EXPECT_EQ(at(3 + 255 - 224, 8).ch, "\u00A0");  // 255
  // The lamp blinks in light red on black; its neighbours do not blink.
  EXPECT_EQ(at(40, 10).ch, "\u25A0");
  EXPECT_EQ(at(40, 10).fg_as_sent(), 0xFF5555);
  EXPECT_EQ(at(40, 10).bg_as_sent(), 0);
  EXPECT_TRUE(at(40, 10).blink);
  EXPECT_FALSE(at(39, 10).blink);
  EXPECT_FALSE(at(42, 10).blink);
  EXPECT_EQ(at(42, 10).fg_as_sent(), 0xAAAAAA);
  // The box: yellow on red double lines.
  EXPECT_EQ(at(3, 12).ch, "\u2554");
  EXPECT_EQ(at(6, 14).ch, "\u255D");
  EXPECT_EQ(at(4, 12).fg_as_sent(), 0xFFFF55);
  EXPECT_EQ(at(4, 12).bg_as_sent(), 0xAA0000);
  // The cursor stands visible at (10, 22); the full-screen phase is on the alternate screen.
  EXPECT_EQ(screen.cursor_x, 9);
  EXPECT_EQ(screen.cursor_y, 21);
  EXPECT_TRUE(screen.cursor_visible);
  EXPECT_TRUE(screen.alternate_screen);

  pane().send_keys({"x"});
  ASSERT_TRUE(wait_for_keys("120"));
  EXPECT_FALSE(pane().capture().cursor_visible);
  pane().send_keys({"q"});
  EXPECT_EQ(status(), 0);
  expect_terminal_restored();
  // The lines written before the picture stay on the normal screen.
  const std::string normal = normal_lines();
  EXPECT_NE(normal.find("\nprobe lines on the normal screen\nsecond line\n"), std::string::npos)
      << normal;
}

TEST_F(TerminalEndToEnd, KeysArriveAsPcKeys) {
  launch();
  ASSERT_TRUE(wait_for_picture());
  pane().send_keys({"Up", "Down", "Left", "Right", "Home", "End", "PPage", "NPage"});
  ASSERT_TRUE(wait_for_keys("0:72 0:80 0:75 0:77 0:71 0:79 0:73 0:81")) << keys_row();
  pane().send_keys({"IC", "DC", "F1", "F5", "F10"});
  ASSERT_TRUE(wait_for_keys("0:72 0:80 0:75 0:77 0:71 0:79 0:73 0:81 0:82 0:83 0:59 0:63 0:68"))
      << keys_row();
  pane().send_keys({"q"});
  EXPECT_EQ(status(), 0);
}

TEST_F(TerminalEndToEnd, ModifiedKeysControlKeysAndTypedCharacters) {
  launch();
  ASSERT_TRUE(wait_for_picture());
  pane().send_keys({"F11", "F12", "C-Up", "S-F3", "M-Left", "BSpace", "Enter", "Tab", "a"});
  ASSERT_TRUE(wait_for_keys("0:133 0:134 0:72 0:61 0:75 8 13 9 97")) << keys_row();
  pane().send_text("\u00e9\u2591\u20ac7");  // the euro sign has no code page 437 code
  ASSERT_TRUE(wait_for_keys("0:133 0:134 0:72 0:61 0:75 8 13 9 97 130 176 55")) << keys_row();
  pane().send_keys({"Escape"});  // a lone Esc: fade to a blank screen, then the end
  EXPECT_EQ(status(), 0);
  expect_terminal_restored();
}

TEST_F(TerminalEndToEnd, CtrlCAtAKeyWaitEndsWith255AndRestoresTheTerminal) {
  launch();
  ASSERT_TRUE(wait_for_picture());
  pane().send_keys({"C-c"});
  EXPECT_EQ(status(), 255);
  expect_terminal_restored();
  const std::string normal = normal_lines();
  EXPECT_NE(normal.find("second line\n^C\n"), std::string::npos) << normal;
}

// Every other way the probe can end: a key, or a signal sent to it.
struct EndCase {
  const char* how;  // a key the probe reads, or a signal's name
  int status;
};

void PrintTo(const EndCase& c, std::ostream* out) {
  *out << c.how;
}

class TerminalEnd : public TerminalEndToEnd, public testing::WithParamInterface<EndCase> {};

TEST_P(TerminalEnd, RestoresTheTerminal) {
  const EndCase c = GetParam();
  launch();
  ASSERT_TRUE(wait_for_picture()) << c.how;
  const std::string how = c.how;
  if (how.size() == 1) {
    pane().send_keys({how});
  } else {
    ASSERT_EQ(pane().signal_program(how == "TERM" ? SIGTERM : how == "HUP" ? SIGHUP : SIGINT), 1);
    if (how == "INT") pane().send_keys({"a"});  // the break shows at the next key read
  }
  EXPECT_EQ(status(), c.status) << c.how;
  expect_terminal_restored();
  if (how == "e") {
    const std::string normal = normal_lines();
    EXPECT_NE(normal.find("second line\nRuntime error 101 at write_block in terminal_probe.cpp:"),
              std::string::npos)
        << normal;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryOtherEnd, TerminalEnd,
                         testing::Values(EndCase{"e", 101}, EndCase{"s", 128 + SIGSEGV},
                                         EndCase{"TERM", 128 + SIGTERM},
                                         EndCase{"HUP", 128 + SIGHUP}, EndCase{"INT", 255}),
                         [](const testing::TestParamInfo<EndCase>& info) {
                           const std::string how = info.param.how;
                           return how == "e"   ? std::string("RuntimeError")
                                  : how == "s" ? std::string("Crash")
                                               : "Sig" + how;
                         });

TEST_F(TerminalEndToEnd, ResizeRecentresAndTooSmallAsksToEnlarge) {
  launch();
  ASSERT_TRUE(wait_for_picture());
  pane().resize(100, 31);
  // Centred: column 1 of the screen at terminal column 11, row 1 at terminal row 4.
  Screen screen;
  ASSERT_TRUE(pane().wait_until(
      [](const Screen& s) { return s.at(14, 4).ch == "t" && s.at(14, 4).bg_as_sent() == 0x0000AA; },
      screen))
      << screen.dump();
  EXPECT_EQ(screen.text(11, 4, 20), "   terminal probe   ");
  EXPECT_EQ(screen.cursor_x, 19);
  EXPECT_EQ(screen.cursor_y, 24);

  pane().resize(60, 20);
  ASSERT_TRUE(pane().wait_for_text("Please enlarge the terminal to at least 80 x 25 characters"))
      << screen_text();
  pane().send_keys({"z"});  // unseen keys are dropped
  pane().resize(80, 25);
  ASSERT_TRUE(wait_for_picture());
  pane().send_keys({"y"});
  ASSERT_TRUE(wait_for_keys("121")) << keys_row();
  pane().send_keys({"q"});
  EXPECT_EQ(status(), 0);
}

// With job control a shell of its own gets control back when the probe stops, records
// the terminal as the probe left it, and continues the probe in the foreground. Ctrl-Z
// stops the whole foreground group, as the terminal's own suspend key does: a program
// between that shell and the probe that waits for it (as make does) stops as well, else
// the shell would never get control back.
class CtrlZ : public TerminalEndToEnd, public testing::WithParamInterface<const char*> {};

TEST_P(CtrlZ, GivesTheTerminalBackAndContinueRepaints) {
  launch(std::string("exec sh -c \"set -m; ") + GetParam() +
         "; echo \\$? > stop_status; stty -g > stopped; fg\"");
  ASSERT_TRUE(wait_for_picture());
  pane().send_keys({"C-z"});
  Screen last;
  ASSERT_TRUE(pane().wait_until([&](const Screen&) { return !file("stopped").empty(); }, last))
      << screen_text();
  EXPECT_EQ(file("stop_status"), std::to_string(128 + SIGTSTP) + "\n");
  EXPECT_EQ(file("stopped"), pane().termios_before() + "\n");
  // Continued: raw mode and the picture are back.
  ASSERT_TRUE(wait_for_picture());
  EXPECT_TRUE(pane().capture().alternate_screen);
  pane().send_keys({"w"});
  ASSERT_TRUE(wait_for_keys("119")) << keys_row();
  pane().send_keys({"q"});
  EXPECT_EQ(status(), 0);
  expect_terminal_restored();
}

INSTANTIATE_TEST_SUITE_P(TerminalEndToEnd, CtrlZ,
                         testing::Values("{probe}", "sh -c '{probe}; true'"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return info.index == 0 ? std::string("Directly")
                                                  : std::string("ThroughAWaitingProgram");
                         });

TEST_F(TerminalEndToEnd, AChildProgramRunsOnTheUsersNormalTerminal) {
  launch();
  ASSERT_TRUE(wait_for_picture());
  pane().send_keys({"r"});
  ASSERT_TRUE(wait_for_keys("114")) << screen_text();
  EXPECT_EQ(file("suspended"), pane().termios_before() + "\n");
  EXPECT_TRUE(pane().capture().alternate_screen);
  pane().send_keys({"q"});
  EXPECT_EQ(status(), 0);
  // The child's output went to the normal screen, below the lines written before.
  const std::string normal = normal_lines();
  EXPECT_NE(normal.find("second line\nchild program ran\n"), std::string::npos) << normal;
}

TEST_F(TerminalEndToEnd, AFatalSignalWritesOutWhatTheProgramWrote) {
  launch();
  ASSERT_TRUE(wait_for_picture());
  pane().send_keys({"d"});  // a line into a file block, the file left open
  ASSERT_TRUE(wait_for_keys("100")) << keys_row();
  EXPECT_EQ(file("WRITTEN.DAT"), "");  // still in the block
  ASSERT_EQ(pane().signal_program(SIGTERM), 1);
  EXPECT_EQ(status(), 128 + SIGTERM);
  EXPECT_EQ(file("WRITTEN.DAT"), "kept on the disk\r\n");
  expect_terminal_restored();
}

// The probe driven by pty_drive, which is the terminal itself: what the probe sends
// arrives byte for byte, keys go out when and as the steps say.
struct PtyRun {
  std::string report;  // pty_drive's report
  std::string stream;  // everything the program wrote to the terminal
  bool has(const std::string& line) const {
    return ("\n" + report).find("\n" + line + "\n") != std::string::npos;
  }
};

PtyRun drive_probe(const std::string& dir, std::vector<std::string> args,
                   std::vector<std::string> command = {TERMINAL_PROBE}) {
  std::vector<std::string> argv = {PTY_DRIVE, "-C", dir, "-t", "20", "-o", dir + "/stream"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("--");
  argv.insert(argv.end(), command.begin(), command.end());
  PtyRun run;
  run.report = e2e::run_capture(argv);
  run.stream = e2e::file_text(dir + "/stream");
  return run;
}

// What the end sends to give the terminal back, after the last frame.
// The alternate screen is cleared before it is left.
const std::string give_back_sequence = "\x1b[0m\x1b[0 q\x1b[?25h\x1b[2J\x1b[?1049l\x1b[0m";

// A fatal signal may come in the middle of an escape sequence: the end then first sends
// CAN (0x18), which cancels a sequence the terminal is still reading. An orderly end
// never breaks one off and sends none.
TEST_F(TerminalEndToEnd, ASignalsEndCancelsABrokenOffSequenceFirst) {
  const struct {
    const char* key;
    const char* status;
    bool cancel;
  } cases[] = {{"s", "status signal 11", true}, {"q", "status 0", false}};
  for (const auto& c : cases) {
    const PtyRun run = drive_probe(dir_.path(), {"-w", "keys:", "-k", c.key});
    EXPECT_TRUE(run.has(c.status)) << c.key << "\n" << run.report;
    const size_t at = run.stream.rfind(give_back_sequence);
    ASSERT_NE(at, std::string::npos) << c.key;
    // CAN, and the end of a synchronized update when the signal cut one off.
    const std::string before = run.stream.substr(0, at);
    const bool cancelled = before.ends_with("\x18") || before.ends_with("\x18\x1b[?2026l");
    EXPECT_EQ(cancelled, c.cancel) << c.key;
  }
}

// A lone Esc is a key once 50 ms pass without a following byte; a sequence whose bytes
// come a little apart (15 ms) is still one key.
TEST_F(TerminalEndToEnd, EscapeWaitsFiftyMillisecondsForTheRestOfASequence) {
  const PtyRun run = drive_probe(dir_.path(), {"-w", "keys:", "-k", "\\e",                //
                                               "-w", "keys:", "-p", "0.015", "-k", "[A",  //
                                               "-w", "keys: 0:72", "-k", "\\e"});
  EXPECT_TRUE(run.has("steps 3 3")) << run.report;
  EXPECT_TRUE(run.has("status 0")) << run.report;  // the last, lone Esc ended the probe
}

// Keys still on their way when the program ends do not land in the shell: the end asks
// for the cursor position and reads input until the answer. pty_drive sends keys just
// before its answer; the shell after the probe must find nothing to read.
TEST_F(TerminalEndToEnd, KeysInFlightAtTheEndAreDrainedBeforeTheShell) {
  const PtyRun run = drive_probe(
      dir_.path(), {"-c", "LEAK\\r", "-w", "keys:", "-k", "q"},
      {"sh", "-c",
       "\"$0\"; s=$?; stty -icanon min 0 time 5; dd bs=64 count=1 2>/dev/null > leaked; exit $s",
       TERMINAL_PROBE});
  EXPECT_TRUE(run.has("status 0")) << run.report;
  const size_t at = run.stream.rfind(give_back_sequence);
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(run.stream.find("\x1b[6n", at), std::string::npos);
  EXPECT_EQ(file("leaked"), "");
}

// Before the alternate screen is taken the terminal is asked where its cursor stands;
// keys typed while that question is on its way (pty_drive sends them just before its
// answer) reach the program in their order, none lost and none echoed.
TEST_F(TerminalEndToEnd, KeysTypedWhileTheTerminalIsAskedReachTheProgram) {
  const PtyRun run = drive_probe(dir_.path(), {"-c", "@%", "-w", "keys: 64 37", "-k", "q"});
  EXPECT_TRUE(run.has("status 0")) << run.report;
  EXPECT_TRUE(run.has("steps 1 1")) << run.report;
  const size_t asked = run.stream.find("\x1b[6n");
  ASSERT_NE(asked, std::string::npos);
  EXPECT_LT(asked, run.stream.find("\x1b[?1049h"));
  EXPECT_EQ(run.stream.find("@%"), std::string::npos);
}

// A terminal that answers none of the start-up question costs its limit (half a second)
// once, never more: the alternate screen is taken after the wait and the run goes on.
// With answers it is taken at once.
TEST_F(TerminalEndToEnd, ATerminalThatAnswersNothingIsWaitedForHalfASecondOnce) {
  auto wait_seen = [&](bool silent) {
    std::vector<std::string> args = {"-m", "asked=\\e[6n", "-m", "taken=\\e[?1049h",
                                     "-w", "keys:",        "-k", "q"};
    if (silent) args.insert(args.begin(), "-n");
    const PtyRun run = drive_probe(dir_.path(), args);
    EXPECT_TRUE(run.has("status 0")) << run.report;
    // The first "mark NAME T OFFSET" line of each.
    auto first = [&](const std::string& name) {
      const size_t at = ("\n" + run.report).find("\nmark " + name + " ");
      return at == std::string::npos ? -1.0 : std::atof(run.report.c_str() + at + 6 + name.size());
    };
    const double asked = first("asked"), taken = first("taken");
    EXPECT_GE(asked, 0) << run.report;
    EXPECT_GE(taken, asked) << run.report;
    return taken - asked;
  };
  const double silent = wait_seen(true);
  EXPECT_GE(silent, 0.45);
  EXPECT_LT(silent, 2.0);
  EXPECT_LT(wait_seen(false), 0.45);
}

// A fade over a slow link: pty_drive passes on 20,000 bytes a second, fewer than a
// fade's frames at 70 a second need. The device then skips steps (fewer frames come
// than on a fast link), and the last state still arrives whole: once the fade is over,
// every cell shows exactly what it shows after the same run on a fast link.
TEST_F(TerminalEndToEnd, AFadeOverASlowLinkEndsOnTheExactPicture) {
  const std::vector<std::string> script = {
      "-e", "COLORTERM=truecolor", "-w", "keys:", "-k", "f", "-w", "102", "-k", "q"};
  struct Seen {
    e2e::Screen screen;
    size_t frames;
  };
  auto run = [&](const char* rate) {
    std::vector<std::string> args = {"-r", rate};
    args.insert(args.end(), script.begin(), script.end());
    const PtyRun r = drive_probe(dir_.path(), args);
    EXPECT_TRUE(r.has("status 0")) << rate << "\n" << r.report;
    const size_t end = r.stream.rfind(give_back_sequence);
    EXPECT_NE(end, std::string::npos) << rate;
    e2e::TerminalModel model(80, 25);
    model.feed(r.stream.substr(0, end));
    size_t frames = 0;
    for (size_t at = r.stream.find("\x1b[?2026h"); at != std::string::npos;
         at = r.stream.find("\x1b[?2026h", at + 1))
      ++frames;
    return Seen{model.screen(), frames};
  };
  const Seen fast = run("0");
  const Seen slow = run("20000");
  EXPECT_LT(slow.frames, fast.frames * 2 / 3);
  // What shows of a cell: a blank only its background, a full block only its foreground.
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const e2e::ScreenCell& f = fast.screen.at(column, row);
      const e2e::ScreenCell& s = slow.screen.at(column, row);
      ASSERT_EQ(s.ch, f.ch) << column << "," << row;
      const bool blank = f.ch == " " || f.ch == "\u00A0";
      if (!blank) {
        ASSERT_EQ(s.fg_as_sent(), f.fg_as_sent()) << column << "," << row;
      }
      if (f.ch != "\u2588") {
        ASSERT_EQ(s.bg_as_sent(), f.bg_as_sent()) << column << "," << row;
      }
      ASSERT_EQ(s.blink, f.blink) << column << "," << row;
    }
  }
  // The picture's own colours, as a check that the fast run is the picture at all.
  EXPECT_EQ(slow.screen.at(3 + 15, 3).fg_as_sent(), 0xFFFFFF);
  EXPECT_EQ(slow.screen.at(3 + 4, 3).fg_as_sent(), 0xAA0000);
  EXPECT_EQ(slow.screen.at(1, 1).bg_as_sent(), 0x0000AA);
}

TEST(TerminalEndToEndWithoutTerminal, EndsWithStatus1BeforeTouchingFiles) {
  e2e::TempDir scratch("terminal-e2e");
  for (const std::string program : {TERMINAL_PROBE, EXAMPLE_INSTALLER}) {
    int status = -1;
    e2e::run_capture({"sh", "-c", "cd \"$1\" && exec \"$2\" </dev/null >/dev/null 2>err", "sh",
                      scratch.path(), program},
                     &status);
    EXPECT_EQ(status, 1) << program;
    const std::string err = e2e::file_text(scratch.path() + "/err");
    EXPECT_EQ(err.substr(0, err.find('\n')),
              fs::path(program).filename().string() + ": needs an interactive terminal");
    fs::remove(scratch.path() + "/err");
    EXPECT_TRUE(fs::is_empty(scratch.path())) << program;
  }
}

}  // namespace
