// The installers for the other machines, made by one `mkinstaller --arch all` and run
// here the way this machine can run them (a 32-bit PC program natively on x86-64, the
// others under QEMU's user emulator): for the example package and a nested tree, each
// one's --check, --list and --list --json say exactly what mkinstaller says of the same
// file and show this machine's installer's table, and --extract writes the same tree.
// One interactive run of the aarch64 installer goes to its final prompt and on through
// the viewer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "example_run.h"
#include "tests/support/tree_listing.h"
#include "tests/unit/builder_helpers.h"
#include "tmux_session.h"

namespace {

using namespace builder_test;

struct Machine {
  std::string name;
  std::string runner;  // the emulator that runs its programs here; empty: run them directly
};

// OTHER_MACHINES, from the build: "NAME=RUNNER;..." for each stub's machine but this one.
std::vector<Machine> other_machines() {
  std::vector<Machine> machines;
  const std::string all = OTHER_MACHINES;
  for (size_t at = 0; at < all.size();) {
    const size_t end = std::min(all.find(';', at), all.size());
    const std::string row = all.substr(at, end - at);
    const size_t eq = row.find('=');
    if (eq != std::string::npos) machines.push_back({row.substr(0, eq), row.substr(eq + 1)});
    at = end + 1;
  }
  return machines;
}

using test_files::tree_with_modes;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class OtherMachines : public testing::Test {
 protected:
  void SetUp() override {
    if (machines.empty()) GTEST_SKIP() << "no stub for another machine was built";
  }

  // An installer for `machine` run with `args`, as a script runs it.
  RunResult run(const Machine& machine, const fs::path& installer,
                const std::vector<std::string>& args) {
    std::vector<std::string> all;
    if (!machine.runner.empty()) all.push_back(installer.string());
    all.insert(all.end(), args.begin(), args.end());
    return run_program_capture(machine.runner.empty() ? installer.string() : machine.runner, all,
                               scratch);
  }

  // Both packages, for every machine: PACKAGE-MACHINE.
  void build_packages() {
    const fs::path example = fs::path(SOURCE_DIR) / "installer/package/example";
    const RunResult built_example = mkinstaller(
        {"--arch", "all", "--table", (example / "table.txt").string(), "--releaser", "VAH-CREW",
         "--date", "16-11-97", "--time", "00:25", "--picture", (example / "picture.bin").string(),
         "--viewer", "\\DOCS\\VAH-INFO.EXE", "--bar-step", "2", (example / "files").string(),
         (scratch / "example").string()},
        scratch);
    ASSERT_EQ(built_example.status, 0) << built_example.err;
    const fs::path nested = scratch / "nested";
    write_text(nested / "Readme.txt", "read me\r\n");
    write_text(nested / "empty.dat", "");
    write_text(nested / "Bin" / "tool.exe", pattern(7000, 3));
    write_text(nested / "Bin" / "NOTES.TXC", pattern(3001, 4));
    write_text(nested / "Bin" / "Deep" / "Last" / "w.dat", pattern(70000, 5));
    write_text(nested / "data" / "a.bin", pattern(9000, 6));
    const RunResult built_nested = mkinstaller({"--arch", "all", "--encode", "Bin\\NOTES.TXC",
                                                nested.string(), (scratch / "tree").string()},
                                               scratch);
    ASSERT_EQ(built_nested.status, 0) << built_nested.err;
  }

  const std::vector<Machine> machines = other_machines();
  e2e::TempDir dir{"other-machines"};
  const fs::path scratch = dir.path();
};

TEST_F(OtherMachines, CheckListAndExtractSayWhatThisMachinesInstallerSays) {
  ASSERT_NO_FATAL_FAILURE(build_packages());
  const Machine here{OWN_MACHINE, ""};
  for (const char* package : {"example", "tree"}) {
    fs::create_directories(scratch / "out" / package);  // --extract makes the last level
    const fs::path own = scratch / (std::string(package) + "-" + here.name);
    const RunResult own_check = run(here, own, {"--check"});
    ASSERT_EQ(own_check.status, 0) << own_check.err;
    const std::string own_list = run(here, own, {"--list"}).out;
    const std::string own_json = run(here, own, {"--list", "--json"}).out;
    ASSERT_EQ(
        run(here, own, {"--extract", (scratch / "out" / package / here.name).string()}).status, 0);
    const std::vector<std::string> own_tree =
        tree_with_modes(scratch / "out" / package / here.name);
    ASSERT_FALSE(own_tree.empty());
    for (const Machine& machine : machines) {
      SCOPED_TRACE(std::string(package) + " for " + machine.name);
      const fs::path installer = scratch / (std::string(package) + "-" + machine.name);

      const RunResult check = run(machine, installer, {"--check"});
      EXPECT_EQ(check.status, 0) << check.err;
      EXPECT_EQ(check.out, replaced(own_check.out, here.name, machine.name));

      // The program's own listing is mkinstaller's of the same file, byte for byte; the
      // machine is its first line, and the table is the one of this machine's installer.
      const RunResult list = run(machine, installer, {"--list"});
      EXPECT_EQ(list.status, 0) << list.err;
      EXPECT_EQ(list.out, mkinstaller({"--list", installer.string()}, scratch).out);
      EXPECT_EQ(list.out.substr(0, list.out.find('\n')), "machine      " + machine.name);
      EXPECT_EQ(list.out.substr(list.out.find("\n#")), own_list.substr(own_list.find("\n#")));
      const RunResult json = run(machine, installer, {"--list", "--json"});
      EXPECT_EQ(json.status, 0) << json.err;
      EXPECT_EQ(json.out, mkinstaller({"--list", "--json", installer.string()}, scratch).out);
      EXPECT_NE(json.out.find("\"machine\": \"" + machine.name + "\""), std::string::npos);
      EXPECT_EQ(json.out.substr(json.out.find(", \"whole\"")),
                own_json.substr(own_json.find(", \"whole\"")));

      const fs::path out = scratch / "out" / package / machine.name;
      const RunResult extract = run(machine, installer, {"--extract", out.string()});
      EXPECT_EQ(extract.status, 0) << extract.err;
      EXPECT_EQ(tree_with_modes(out), own_tree);
    }
  }
}

TEST_F(OtherMachines, TheAarch64InstallerRunsInATerminalToTheEnd) {
  if (!e2e::have_program("tmux")) GTEST_SKIP() << "tmux is not installed";
  const auto arm = std::find_if(machines.begin(), machines.end(),
                                [](const Machine& m) { return m.name == "aarch64"; });
  if (arm == machines.end()) GTEST_SKIP() << "no aarch64 stub was built";
  ASSERT_NO_FATAL_FAILURE(build_packages());
  const fs::path start = scratch / "start";
  fs::create_directories(start);
  const std::string installer = (scratch / "example-aarch64").string();
  e2e::TmuxSession s(
      arm->runner.empty() ? "'" + installer + "'" : "'" + arm->runner + "' '" + installer + "'",
      start.string(), 80, 25,
      std::vector<std::string>{"COLORTERM=truecolor", "TERM=xterm-256color"});
  const auto timeout = std::chrono::seconds(60);  // an emulated machine is slower
  ASSERT_NO_FATAL_FAILURE(e2e::run_example_to_done(s, timeout));
  EXPECT_EQ(tree_with_modes(start / "TARGET"), [&] {
    const fs::path out = scratch / "out-here";
    EXPECT_EQ(mkinstaller({"--extract", installer, out.string()}, scratch).status, 0);
    return tree_with_modes(out);
  }());
  s.send_keys({"Enter"});
  ASSERT_TRUE(s.wait_for_text("press any key to leave", timeout)) << s.capture().dump();
  s.send_keys({"Enter"});
  EXPECT_EQ(s.wait_exit(timeout), 0);
  EXPECT_EQ(s.termios_before(), s.termios_after());
  EXPECT_FALSE(fs::exists(start / "TEMPINST.VAH"));
}

}  // namespace
