// Texts from outside (arguments, the name a program was started by, host paths) in what
// the installer and mkinstaller print: shown escaped, never as bytes a terminal acts on
// (an escape sequence, a C1 control such as 0x9B, which an 8-bit terminal takes as CSI).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tmux_session.h"

namespace {

namespace fs = std::filesystem;
using e2e::Ran;
using e2e::run_piped;

// A name holding an escape sequence, a lone C1 byte and a C1 control in UTF-8.
const std::string hostile =
    "a\x1b[2Jb\x9b"
    "6n\xc2\x9b"
    "c";
const std::string hostile_shown = "a\\x1b[2Jb\\x9b6n\\xc2\\x9bc";

// True when `text` holds nothing a terminal would act on besides line ends.
bool inert(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 32 && c != '\n') || c == 127 || c == 0x9b) return false;
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0)
      return false;
  }
  return true;
}

class EscapedText : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "bin");
    fs::copy_file(EXAMPLE_INSTALLER, installer);
  }
  e2e::TempDir dir{"escaped-text"};
  fs::path root = dir.path();
  fs::path installer = root / "bin" / "setup";
};

TEST_F(EscapedText, TheInstallersLinesShowArgumentsAndItsNameEscaped) {
  const fs::path link = root / "bin" / hostile;
  fs::create_symlink(installer, link);
  const struct {
    const char* what;
    std::vector<std::string> argv;
    int status;
    std::string err;
  } cases[] = {
      {"an unexpected argument",
       {installer.string(), hostile},
       2,
       "setup: unexpected argument " + hostile_shown + " (try --help)\n"},
      {"an unknown option",
       {installer.string(), "--" + hostile},
       2,
       "setup: unknown option --" + hostile_shown + " (try --help)\n"},
      {"started by that name without a terminal",
       {link.string()},
       1,
       hostile_shown + ": needs an interactive terminal\nto install without one: " + hostile_shown +
           " --extract DIR (" + hostile_shown + " --help tells more)\n"},
      {"started by that name with a bad option",
       {link.string(), "--bogus"},
       2,
       hostile_shown + ": unknown option --bogus (try --help)\n"},
      {"--extract into a DIR that cannot be made",
       {installer.string(), "--extract", "bin/setup/" + hostile},
       3,
       "setup: cannot install into bin/setup/" + hostile_shown + ": " + hostile_shown + " in " +
           (root / "bin" / "setup").string() +
           ": not a directory\nsetup: Runtime error 003 at enter_host_directory in "
           "command_line.cpp:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Ran r = run_piped(c.argv, root.string());
    EXPECT_EQ(r.status, c.status);
    // A report's first line ends with the source line of the failing call.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(r.err.find('\n', c.err.size()), c.status == 3 ? r.err.size() - 1 : std::string::npos);
    EXPECT_TRUE(inert(r.out + r.err));
  }
}

TEST_F(EscapedText, MkinstallersLinesShowArgumentsAndPathsEscaped) {
  const fs::path source = root / "source";
  fs::create_directories(source);
  {
    FILE* f = std::fopen((source / "A.TXT").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("a\n", f);
    std::fclose(f);
  }
  const fs::path output = root / ("out" + hostile);
  const Ran built = run_piped({MKINSTALLER, source.string(), output.string()});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(built.out.rfind((root / ("out" + hostile_shown)).string() + ": 1 entries", 0), 0u)
      << built.out;
  const Ran checked = run_piped({MKINSTALLER, "--check", output.string()});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(checked.out.rfind((root / ("out" + hostile_shown)).string() + ": whole: ", 0), 0u)
      << checked.out;
  const Ran unknown = run_piped({MKINSTALLER, "--" + hostile});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "mkinstaller: unknown option --" + hostile_shown + " (try --help)\n");
  const Ran missing = run_piped({MKINSTALLER, (root / hostile).string(), (root / "x").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find(hostile_shown), std::string::npos) << missing.err;
  for (const Ran* r : {&built, &checked, &unknown, &missing}) EXPECT_TRUE(inert(r->out + r->err));
}

}  // namespace
