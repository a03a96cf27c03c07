// The terminal presenter end to end: the probe program runs in a tmux pane (an
// independent terminal emulator); the screen is read back cell by cell with its colours.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t default_colour = 0xFFFFFFFF;

struct PaneCell {
  std::string glyph;                     // UTF-8
  uint32_t foreground = default_colour;  // 0xRRGGBB as the pane holds it
  uint32_t background = default_colour;
  bool blink = false;
};

std::string run(const std::string& command) {
  std::string output;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
    pclose(p);
  }
  return output;
}

bool have_tmux() {
  return std::system("command -v tmux >/dev/null 2>&1") == 0;
}

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Replays the SGR sequences of `capture-pane -e` over the cells of each line.
std::vector<std::vector<PaneCell>> parse_capture(const std::string& text) {
  std::vector<std::vector<PaneCell>> rows(1);
  PaneCell pen;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      rows.emplace_back();
      ++i;
    } else if (c == 27 && i + 1 < text.size() && text[i + 1] == '[') {
      size_t end = i + 2;
      while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E)) ++end;
      if (end < text.size() && text[end] == 'm') {
        std::vector<int> p;
        std::stringstream ss(text.substr(i + 2, end - i - 2));
        std::string item;
        while (std::getline(ss, item, ';')) p.push_back(item.empty() ? 0 : std::stoi(item));
        if (p.empty()) p.push_back(0);
        for (size_t k = 0; k < p.size(); ++k) {
          const int v = p[k];
          if (v == 0) {
            pen = PaneCell{};
          } else if (v == 5) {
            pen.blink = true;
          } else if (v == 25) {
            pen.blink = false;
          } else if ((v == 38 || v == 48) && k + 4 < p.size() && p[k + 1] == 2) {
            const uint32_t rgb = static_cast<uint32_t>(p[k + 2] << 16 | p[k + 3] << 8 | p[k + 4]);
            (v == 38 ? pen.foreground : pen.background) = rgb;
            k += 4;
          } else if ((v == 38 || v == 48) && k + 2 < p.size() && p[k + 1] == 5) {
            (v == 38 ? pen.foreground : pen.background) =
                0x1000000u | static_cast<uint32_t>(p[k + 2]);
            k += 2;
          } else if (v == 39) {
            pen.foreground = default_colour;
          } else if (v == 49) {
            pen.background = default_colour;
          }
        }
      }
      i = end + 1;
    } else {
      size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      PaneCell cell = pen;
      cell.glyph = text.substr(i, n);
      rows.back().push_back(cell);
      i += n;
    }
  }
  return rows;
}

// One tmux server with one 80x25 pane running the probe inside a small shell wrapper
// that records the termios before and after, and the exit status.
class ProbePane {
 public:
  // `run` is the shell text that runs the probe ("{probe}" stands for its command).
  explicit ProbePane(const std::string& run = "{probe}") {
    static int counter = 0;
    dir_ = fs::temp_directory_path() /
           ("term-e2e-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(dir_);
    socket_ = "term-e2e-" + std::to_string(getpid()) + "-" + std::to_string(counter);
    std::ofstream(dir_ / "tmux.conf")
        << "set -g status off\nset -g default-terminal tmux-256color\n";
    std::string command = run;
    const std::string probe =
        std::string("env COLORTERM=truecolor ") + TERMINAL_PROBE + " --pid-file pid";
    command.replace(command.find("{probe}"), 7, probe);
    const std::string script = "cd " + quoted(dir_.string()) + "; ulimit -c 0; stty -g > before; " +
                               command + "; echo $? > status.tmp; stty -g > after; " +
                               "mv status.tmp status; exec sleep 60";
    tmux("new-session -d -x 80 -y 25 " + quoted("sh -c " + quoted(script)));
  }
  ~ProbePane() {
    tmux("kill-server");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string tmux(const std::string& args) const {
    return run("tmux -L " + socket_ + " -f " + quoted((dir_ / "tmux.conf").string()) + " " + args +
               " 2>/dev/null");
  }
  std::vector<std::vector<PaneCell>> cells() const {
    return parse_capture(tmux("capture-pane -p -e -N"));
  }
  std::string screen_text() const { return tmux("capture-pane -p"); }
  // Row `row` (1-based) without its trailing spaces, or with them when `padded`.
  std::string row_text(int row, bool padded = false) const {
    std::stringstream ss(padded ? tmux("capture-pane -p -N") : screen_text());
    std::string line;
    for (int i = 0; i < row && std::getline(ss, line);) ++i;
    return line;
  }
  std::string format(const std::string& f) const {
    std::string s = tmux("display -p " + quoted(f));
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  void keys(const std::string& k) const { tmux("send-keys " + k); }
  std::string file(const std::string& name) const {
    std::ifstream in(dir_ / name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool has_file(const std::string& name) const { return fs::exists(dir_ / name); }

  // Waits (generously) until `ready` holds; false on timeout.
  bool wait_for(const std::function<bool()>& ready, int seconds = 15) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ready();
  }
  // Row 20 of the probe lists the keys it read.
  bool wait_for_keys(const std::string& keys) const {
    return wait_for([&] { return row_text(20) == "  keys: " + keys; });
  }
  bool wait_for_text(const std::string& text) const {
    return wait_for([&] { return screen_text().find(text) != std::string::npos; });
  }
  // The probe's picture, fully faded in: the title in white on blue.
  bool wait_for_picture() const {
    return wait_for([&] {
      const auto rows = cells();
      return rows.size() > 1 && rows[0].size() > 3 && rows[0][3].glyph == "t" &&
             rows[0][3].foreground == 0xFFFFFF && rows[0][3].background == 0x0000AA;
    });
  }
  // The exit status once the probe has ended, or -1.
  int status() const {
    if (!wait_for([&] { return has_file("status"); })) return -1;
    return std::stoi(file("status"));
  }
  int pid() const {
    wait_for([&] { return has_file("pid") && !file("pid").empty(); });
    return std::stoi(file("pid"));
  }

 private:
  fs::path dir_;
  std::string socket_;
};

#define REQUIRE_TMUX() \
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed: terminal end-to-end tests skipped"

// The terminal is as it was: same termios, normal screen, cursor shown.
void expect_terminal_restored(const ProbePane& pane) {
  EXPECT_FALSE(pane.file("before").empty());
  EXPECT_EQ(pane.file("before"), pane.file("after"));
  EXPECT_EQ(pane.format("#{alternate_on},#{cursor_flag}"), "0,1");
}

TEST(TerminalEndToEnd, PictureCellsColoursBlinkAndCursor) {
  REQUIRE_TMUX();
  ProbePane pane;
  ASSERT_TRUE(pane.wait_for_picture()) << pane.screen_text();
  const auto rows = pane.cells();
  ASSERT_GE(rows.size(), 25u);
  for (int r = 0; r < 25; ++r) ASSERT_GE(rows[r].size(), 80u) << pane.screen_text();
  auto at = [&](int column, int row) { return rows[row - 1][column - 1]; };

  // Title, white on blue, on a light grey on blue background.
  EXPECT_EQ(at(4, 1).glyph, "t");
  EXPECT_EQ(at(1, 1).foreground, 0xAAAAAAu);
  EXPECT_EQ(at(1, 1).background, 0x0000AAu);
  // The 16 foreground colours through the VGA palette (brown is entry 20: AA5500).
  const uint32_t colours[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  for (int c = 0; c < 16; ++c) {
    EXPECT_EQ(at(3 + c, 3).glyph, "\u2588") << c;
    EXPECT_EQ(at(3 + c, 3).foreground, colours[c]) << c;
    EXPECT_EQ(at(3 + c, 3).background, 0u) << c;
  }
  for (int b = 0; b < 8; ++b) EXPECT_EQ(at(3 + b, 4).background, colours[b]) << b;
  // Glyphs of code page 437, control codes included.
  EXPECT_EQ(at(3, 5).glyph, "\u263A");              // 1
  EXPECT_EQ(at(29, 5).glyph, "\u2190");             // 27
  EXPECT_EQ(at(3, 6).glyph, "\u2302");              // 127
  EXPECT_EQ(at(4, 6).glyph, "\u00C7");              // 128
  EXPECT_EQ(at(3, 7).glyph, "\u2591");              // 176
  EXPECT_EQ(at(3 + 255 - 224, 8).glyph, "\u00A0");  // 255
  // The lamp blinks in light red on black; its neighbours do not blink.
  EXPECT_EQ(at(40, 10).glyph, "\u25A0");
  EXPECT_EQ(at(40, 10).foreground, 0xFF5555u);
  EXPECT_EQ(at(40, 10).background, 0u);
  EXPECT_TRUE(at(40, 10).blink);
  EXPECT_FALSE(at(39, 10).blink);
  EXPECT_FALSE(at(42, 10).blink);
  EXPECT_EQ(at(42, 10).foreground, 0xAAAAAAu);
  // The box: yellow on red double lines.
  EXPECT_EQ(at(3, 12).glyph, "\u2554");
  EXPECT_EQ(at(6, 14).glyph, "\u255D");
  EXPECT_EQ(at(4, 12).foreground, 0xFFFF55u);
  EXPECT_EQ(at(4, 12).background, 0xAA0000u);
  // The cursor stands visible at (10, 22); the full-screen phase is on the alternate screen.
  EXPECT_EQ(pane.format("#{cursor_x},#{cursor_y},#{cursor_flag},#{alternate_on}"), "9,21,1,1");

  pane.keys("x");
  ASSERT_TRUE(pane.wait_for_keys("120"));
  EXPECT_EQ(pane.format("#{cursor_flag}"), "0");
  pane.keys("q");
  EXPECT_EQ(pane.status(), 0);
  expect_terminal_restored(pane);
  // The lines written before the picture stay on the normal screen.
  const std::string normal = pane.screen_text();
  EXPECT_NE(normal.find("\nprobe lines on the normal screen\nsecond line\n"), std::string::npos)
      << normal;
}

TEST(TerminalEndToEnd, KeysArriveAsPcKeys) {
  REQUIRE_TMUX();
  ProbePane pane;
  ASSERT_TRUE(pane.wait_for_picture());
  pane.keys("Up Down Left Right Home End PPage NPage");
  ASSERT_TRUE(pane.wait_for_keys("0:72 0:80 0:75 0:77 0:71 0:79 0:73 0:81")) << pane.row_text(20);
  pane.keys("IC DC F1 F5 F10");
  ASSERT_TRUE(
      pane.wait_for_keys("0:72 0:80 0:75 0:77 0:71 0:79 0:73 0:81 0:82 0:83 0:59 0:63 0:68"))
      << pane.row_text(20);
  pane.keys("q");
  EXPECT_EQ(pane.status(), 0);
}

TEST(TerminalEndToEnd, ModifiedKeysControlKeysAndTypedCharacters) {
  REQUIRE_TMUX();
  ProbePane pane;
  ASSERT_TRUE(pane.wait_for_picture());
  pane.keys("F11 F12 C-Up S-F3 M-Left BSpace Enter Tab a");
  ASSERT_TRUE(pane.wait_for_keys("0:133 0:134 0:72 0:61 0:75 8 13 9 97")) << pane.row_text(20);
  pane.keys("-l '\u00e9\u2591\u20ac7'");  // the euro sign has no code page 437 code
  ASSERT_TRUE(pane.wait_for_keys("0:133 0:134 0:72 0:61 0:75 8 13 9 97 130 176 55"))
      << pane.row_text(20);
  pane.keys("Escape");  // a lone Esc: fade to a blank screen, then the end
  EXPECT_EQ(pane.status(), 0);
  expect_terminal_restored(pane);
}

TEST(TerminalEndToEnd, CtrlCAtAKeyWaitEndsWith255AndRestoresTheTerminal) {
  REQUIRE_TMUX();
  ProbePane pane;
  ASSERT_TRUE(pane.wait_for_picture());
  pane.keys("C-c");
  EXPECT_EQ(pane.status(), 255);
  expect_terminal_restored(pane);
  const std::string normal = pane.screen_text();
  EXPECT_NE(normal.find("second line\n^C\n"), std::string::npos) << normal;
}

TEST(TerminalEndToEnd, EveryOtherEndRestoresTheTerminal) {
  REQUIRE_TMUX();
  const struct {
    const char* how;
    int status;
  } cases[] = {{"e", 101},
               {"s", 128 + SIGSEGV},
               {"TERM", 128 + SIGTERM},
               {"HUP", 128 + SIGHUP},
               {"INT", 255}};
  for (const auto& c : cases) {
    ProbePane pane;
    ASSERT_TRUE(pane.wait_for_picture()) << c.how;
    const std::string how = c.how;
    if (how.size() == 1) {
      pane.keys(how);
    } else {
      kill(pane.pid(), how == "TERM" ? SIGTERM : how == "HUP" ? SIGHUP : SIGINT);
      if (how == "INT") pane.keys("a");  // the break shows at the next key read
    }
    EXPECT_EQ(pane.status(), c.status) << c.how;
    expect_terminal_restored(pane);
    if (how == "e") {
      const std::string normal = pane.screen_text();
      EXPECT_NE(normal.find("second line\nRuntime error 101 at write_block in terminal_probe.cpp:"),
                std::string::npos)
          << normal;
    }
  }
}

TEST(TerminalEndToEnd, ResizeRecentresAndTooSmallAsksToEnlarge) {
  REQUIRE_TMUX();
  ProbePane pane;
  ASSERT_TRUE(pane.wait_for_picture());
  pane.tmux("resize-window -x 100 -y 31");
  // Centred: column 1 of the screen at terminal column 11, row 1 at terminal row 4.
  ASSERT_TRUE(pane.wait_for([&] {
    const auto rows = pane.cells();
    return rows.size() > 4 && rows[3].size() > 13 && rows[3][13].glyph == "t" &&
           rows[3][13].background == 0x0000AA;
  })) << pane.screen_text();
  EXPECT_EQ(pane.row_text(4, true).substr(10, 20), "   terminal probe   ");
  EXPECT_EQ(pane.format("#{cursor_x},#{cursor_y}"), "19,24");

  pane.tmux("resize-window -x 60 -y 20");
  ASSERT_TRUE(pane.wait_for_text("Please enlarge the terminal to at least 80 x 25 characters"))
      << pane.screen_text();
  pane.keys("z");  // unseen keys are dropped
  pane.tmux("resize-window -x 80 -y 25");
  ASSERT_TRUE(pane.wait_for_picture());
  pane.keys("y");
  ASSERT_TRUE(pane.wait_for_keys("121")) << pane.row_text(20);
  pane.keys("q");
  EXPECT_EQ(pane.status(), 0);
}

TEST(TerminalEndToEnd, CtrlZGivesTheTerminalBackAndContinueRepaints) {
  REQUIRE_TMUX();
  // With job control the shell gets control back when the probe stops, records the
  // terminal as the probe left it, and continues the probe in the foreground.
  ProbePane pane("set -m; {probe}; echo $? > stop_status; stty -g > stopped; fg");
  ASSERT_TRUE(pane.wait_for_picture());
  pane.keys("C-z");
  ASSERT_TRUE(pane.wait_for([&] { return !pane.file("stopped").empty(); }));
  EXPECT_EQ(pane.file("stop_status"), std::to_string(128 + SIGTSTP) + "\n");
  EXPECT_EQ(pane.file("stopped"), pane.file("before"));
  // Continued: raw mode and the picture are back.
  ASSERT_TRUE(pane.wait_for_picture());
  EXPECT_EQ(pane.format("#{alternate_on}"), "1");
  pane.keys("w");
  ASSERT_TRUE(pane.wait_for_keys("119")) << pane.row_text(20);
  pane.keys("q");
  EXPECT_EQ(pane.status(), 0);
  expect_terminal_restored(pane);
}

TEST(TerminalEndToEnd, AChildProgramRunsOnTheUsersNormalTerminal) {
  REQUIRE_TMUX();
  ProbePane pane;
  ASSERT_TRUE(pane.wait_for_picture());
  pane.keys("r");
  ASSERT_TRUE(pane.wait_for_keys("114")) << pane.screen_text();
  EXPECT_EQ(pane.file("suspended"), pane.file("before"));
  EXPECT_EQ(pane.format("#{alternate_on}"), "1");
  pane.keys("q");
  EXPECT_EQ(pane.status(), 0);
  // The child's output went to the normal screen, below the lines written before.
  const std::string normal = pane.screen_text();
  EXPECT_NE(normal.find("second line\nchild program ran\n"), std::string::npos) << normal;
}

TEST(TerminalEndToEnd, WithoutATerminalEndsWithStatus1BeforeTouchingFiles) {
  ScratchDir scratch;
  for (const std::string& program : {std::string(TERMINAL_PROBE), std::string(EXAMPLE_INSTALLER)}) {
    const std::string err = (scratch.path() / "err").string();
    const int status = std::system((program + " </dev/null >/dev/null 2>" + err).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << program;
    std::ifstream in(err);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, fs::path(program).filename().string() + ": needs an interactive terminal");
    fs::remove(err);
    EXPECT_TRUE(fs::is_empty(scratch.path())) << program;
  }
}

}  // namespace
