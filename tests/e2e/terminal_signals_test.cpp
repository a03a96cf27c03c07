// The shipped installer (the static stub with the example package) against the signals
// that stop or end it at its prompt: the terminal must come back to the shell as it
// was, whatever the signal and whatever program waits for the installer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tmux_session.h"

namespace {

namespace fs = std::filesystem;
using e2e::Screen;
using e2e::TmuxSession;

constexpr const char* light_shade = "\xE2\x96\x91";  // code page 437 character 176

bool prompt_open(const Screen& s) {
  return s.text(38, 7, 11) == "destination" && s.at(37, 8).ch == light_shade && s.cursor_visible;
}

std::string quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

class InstallerSignals : public testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::have_program("tmux")) GTEST_SKIP() << "tmux is not installed";
    fs::create_directories(root() / "bin");
    fs::create_directories(root() / "start");
    installer_ = root() / "bin" / "setup";
    fs::copy_file(EXAMPLE_INSTALLER, installer_);
    fs::permissions(installer_, fs::perms::owner_all);
  }
  fs::path root() const { return dir_.path(); }
  fs::path start() const { return root() / "start"; }

  std::unique_ptr<TmuxSession> launch(const std::string& command) {
    return std::make_unique<TmuxSession>(
        "ulimit -c 0; " + command, start().string(), 80, 25,
        std::vector<std::string>{"COLORTERM=truecolor", "TERM=xterm-256color"});
  }

  std::string file(const std::string& name) const {
    return e2e::file_text((root() / name).string());
  }

  e2e::TempDir dir_{"installer-signals"};
  fs::path installer_;
};

struct EndingSignal {
  const char* name;
  int number;
};

void PrintTo(const EndingSignal& s, std::ostream* out) {
  *out << s.name;
}

class EndingSignalAtThePrompt : public InstallerSignals,
                                public testing::WithParamInterface<EndingSignal> {};

// Killed at the prompt: the program dies of the signal itself, the terminal's modes,
// its normal screen and its cursor given back, and the shell's next line on a screen of
// its own colours.
TEST_P(EndingSignalAtThePrompt, GivesTheTerminalBackAndDiesOfIt) {
  const EndingSignal sig = GetParam();
  auto s = launch(quoted(installer_));
  Screen screen;
  ASSERT_TRUE(s->wait_until(prompt_open, screen)) << screen.dump();
  ASSERT_EQ(s->signal_program(sig.number), 1);
  EXPECT_EQ(s->wait_exit(), 128 + sig.number);
  EXPECT_FALSE(s->termios_before().empty());
  EXPECT_EQ(s->termios_after(), s->termios_before());
  screen = s->capture();
  EXPECT_FALSE(screen.alternate_screen);
  EXPECT_TRUE(screen.cursor_visible);
  // Nothing was installed: the archive's copy is all the run made.
  for (const auto& entry : fs::directory_iterator(start()))
    EXPECT_EQ(entry.path().filename(), "TEMPINST.VAH");
}

INSTANTIATE_TEST_SUITE_P(
    EverySignalThatEndsAProgram, EndingSignalAtThePrompt,
    testing::Values(EndingSignal{"USR1", SIGUSR1}, EndingSignal{"USR2", SIGUSR2},
                    EndingSignal{"ALRM", SIGALRM}, EndingSignal{"XCPU", SIGXCPU},
                    EndingSignal{"VTALRM", SIGVTALRM}, EndingSignal{"PROF", SIGPROF},
                    EndingSignal{"SYS", SIGSYS}, EndingSignal{"STKFLT", SIGSTKFLT},
                    EndingSignal{"PWR", SIGPWR}, EndingSignal{"PIPE", SIGPIPE},
                    EndingSignal{"TRAP", SIGTRAP}, EndingSignal{"IO", SIGIO},
                    EndingSignal{"QUIT", SIGQUIT}, EndingSignal{"TERM", SIGTERM},
                    EndingSignal{"HUP", SIGHUP}, EndingSignal{"RTMIN", SIGRTMIN + 1},
                    EndingSignal{"RTMAX", SIGRTMAX}),
    [](const testing::TestParamInfo<EndingSignal>& info) {
      return std::string("SIG") + info.param.name;
    });

// A signal the installer was started with ignored ends nothing: it stays ignored.
TEST_F(InstallerSignals, AnIgnoredSignalStaysIgnored) {
  auto s = launch("trap '' USR1; " + quoted(installer_));
  Screen screen;
  ASSERT_TRUE(s->wait_until(prompt_open, screen)) << screen.dump();
  ASSERT_EQ(s->signal_program(SIGUSR1), 1);
  s->send_keys({"Escape"});
  EXPECT_EQ(s->wait_exit(), 0);
  EXPECT_EQ(s->termios_after(), s->termios_before());
}

// Busy processes beside the test, for the life of the object: the stop must hold
// under load, where the order of the installer's and the shell's steps is at its most
// loose.
class Load {
 public:
  explicit Load(int processes) {
    for (int i = 0; i < processes; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        close_range(3, ~0U, 0);
        for (;;) __asm__ volatile("");
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~Load() {
    for (const pid_t pid : pids_) kill(pid, SIGKILL);
    for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  Load(const Load&) = delete;
  Load& operator=(const Load&) = delete;

 private:
  std::vector<pid_t> pids_;
};

class CtrlZOnTheInstaller : public InstallerSignals,
                            public testing::WithParamInterface<const char*> {};

// A job-control shell runs the installer (directly, or under a program that waits for
// it as make does); each Ctrl-Z stops the group and the shell records the terminal as
// it got it back, then continues the job with fg. Every stop must hand the shell the
// terminal's own modes, and every continue the prompt again, ready for keys.
TEST_P(CtrlZOnTheInstaller, EveryStopHandsTheShellItsOwnTerminal) {
  constexpr int stops = 6;
  std::string job = GetParam();
  job.replace(job.find("{installer}"), 11, quoted(installer_));
  const std::string r = quoted(root());
  const std::string script = "set -m\n" + job +
                             "\ns=$?\nn=0\n"
                             "while [ $s = " +
                             std::to_string(128 + SIGTSTP) +
                             " ]; do\n"
                             "  n=$((n+1)); stty -g > " +
                             r + "/stopped.$n; fg > /dev/null; s=$?\n" + "done\necho $s > " + r +
                             "/final\n";
  const fs::path script_file = root() / "job.sh";
  {
    FILE* f = std::fopen(script_file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(script.c_str(), f);
    std::fclose(f);
  }
  const Load load(static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
  auto s = launch("exec sh " + quoted(script_file));
  for (int n = 1; n <= stops; ++n) {
    SCOPED_TRACE("stop " + std::to_string(n));
    Screen screen;
    ASSERT_TRUE(s->wait_until(prompt_open, screen)) << screen.dump();
    s->send_keys({"C-z"});
    const std::string stopped = "stopped." + std::to_string(n);
    ASSERT_TRUE(s->wait_until([&](const Screen&) { return !file(stopped).empty(); }, screen))
        << screen.dump();
    EXPECT_EQ(file(stopped), s->termios_before() + "\n");
  }
  // Continued the last time: the field takes keys again, and Esc ends the run.
  Screen screen;
  ASSERT_TRUE(s->wait_until(prompt_open, screen)) << screen.dump();
  s->send_text("x");
  ASSERT_TRUE(s->wait_until([](const Screen& c) { return c.text(37, 8, 1) == "x"; }, screen))
      << screen.dump();
  s->send_keys({"Escape"});
  EXPECT_EQ(s->wait_exit(), 0);
  EXPECT_EQ(file("final"), "0\n");
  EXPECT_EQ(s->termios_after(), s->termios_before());
  EXPECT_FALSE(s->capture().alternate_screen);
}

INSTANTIATE_TEST_SUITE_P(InstallerSignals, CtrlZOnTheInstaller,
                         testing::Values("{installer}", "sh -c \"{installer}; true\""),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return info.index == 0 ? std::string("Directly")
                                                  : std::string("ThroughAWaitingProgram");
                         });

}  // namespace
