// The password of a secret key typed on the terminal: asked on /dev/tty without echo,
// twice for a new key, once to sign; a pseudo-terminal (pty_drive) types it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/tmux_session.h"

namespace {

// What one pty_drive run leaves behind: its captured output and the text of its screen dump, both
// filled by drive().
struct Driven {
  std::string report, screen;
  // Matches whole lines only: with a newline put on both sides, "status 1" is not found in "status
  // 10", and the report's first line can still match.
  bool has(const std::string& line) const {
    return ("\n" + report).find("\n" + line + "\n") != std::string::npos;
  }
};

// The dump goes to the same path for every run in one dir, so it is read into the result before
// the next run can replace it.
Driven drive(const std::string& dir, const std::vector<std::string>& steps,
             const std::vector<std::string>& command) {
  std::vector<std::string> argv = {
      PTY_DRIVE, "-C", dir, "-t", "60", "-d", dir + "/screen", "-u", "MKINSTALLER_PASSWORD"};
  argv.insert(argv.end(), steps.begin(), steps.end());
  // Ends pty_drive's own arguments, so that options such as --keygen stay with the command.
  argv.push_back("--");
  argv.insert(argv.end(), command.begin(), command.end());
  Driven d;
  d.report = e2e::run_capture(argv);
  d.screen = e2e::file_text(dir + "/screen");
  return d;
}

TEST(PasswordOnTheTerminal, KeygenAsksTwiceWithoutEchoAndSignAsksOnce) {
  e2e::TempDir dir;
  const std::string key = dir.path() + "/release";
  // "\\r" hands pty_drive a backslash and an r, not a carriage return byte.
  const Driven made = drive(dir.path(),
                            {"-w", "Password for the new secret key:", "-k", "tiger7\\r", "-w",
                             "The same password again:", "-k", "tiger7\\r"},
                            {MKINSTALLER, "--keygen", key});
  EXPECT_TRUE(made.has("status 0")) << made.report << made.screen;
  EXPECT_EQ(made.screen.find("tiger7"), std::string::npos) << made.screen;
  EXPECT_NE(made.screen.find("(keep it secret)"), std::string::npos) << made.screen;

  // Two passwords that differ make no key.
  const Driven differ = drive(dir.path(),
                              {"-w", "Password for the new secret key:", "-k", "tiger7\\r", "-w",
                               "The same password again:", "-k", "tiger8\\r"},
                              {MKINSTALLER, "--keygen", dir.path() + "/other"});
  EXPECT_TRUE(differ.has("status 1")) << differ.report;
  EXPECT_NE(differ.screen.find("mkinstaller: the two passwords differ"), std::string::npos)
      << differ.screen;
  EXPECT_EQ(e2e::file_text(dir.path() + "/other.key"), "");

  // Signing with it asks once; the stock tool verifies what was signed.
  e2e::run_capture({"mkdir", "-p", dir.path() + "/src"});
  e2e::run_capture({"cp", SOURCE_DIR "/README.md", dir.path() + "/src/README.MD"});
  // Uses the key from the first run, hence the same password. Only one answer is scripted, so a
  // second question would go unanswered.
  const Driven signed_ =
      drive(dir.path(), {"-w", "Password for the secret key " + key + ".key:", "-k", "tiger7\\r"},
            {MKINSTALLER, "--sign", key + ".key", "--detached", dir.path() + "/src",
             dir.path() + "/setup"});
  EXPECT_TRUE(signed_.has("status 0")) << signed_.report << signed_.screen;
  EXPECT_EQ(signed_.screen.find("tiger7"), std::string::npos) << signed_.screen;
  // Starts at -1 so that a status never filled in cannot pass for success.
  int status = -1;
  // With no -x given, minisign looks for the signature in setup.minisig beside the file.
  e2e::run_capture({"minisign", "-V", "-q", "-p", key + ".pub", "-m", dir.path() + "/setup"},
                   &status);
  EXPECT_EQ(status, 0);
}

}  // namespace
