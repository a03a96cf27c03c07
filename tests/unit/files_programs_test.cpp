// Created files never write through a symbolic link; program files become
// executable; run_program starts a program directly and waits for it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "files/dos_files.h"
#include "files_support.h"

namespace {

using CreatedFiles = FilesTest;
using RunProgram = FilesTest;

// The length goes through uint16_t, so bytes must stay under 65536: a string of 65537 bytes would
// pass a count of 1.
void write_file(const char* name, const std::string& bytes) {
  DosFile f;
  create_write(f, Text(name), 1);
  write_block(f, bytes.data(), static_cast<uint16_t>(bytes.size()));
  close_file(f);
}

TEST_F(CreatedFiles, SymbolicLinkAtTheNameIsReplacedItsTargetUntouched) {
  put_file("target.txt", "keep");
  ASSERT_EQ(::symlink("target.txt", "LINK.TXT"), 0);
  // Nothing exists at victim, so a create that followed this link would make that file, which the
  // last check would see.
  ASSERT_EQ(::symlink((scratch.path() / "victim").c_str(), "DANGLING.TXT"), 0);
  // The lower-case name has to find LINK.TXT, since the checks below look at the upper-case entry.
  write_file("link.txt", "new");
  write_file("DANGLING.TXT", "new too");
  EXPECT_TRUE(S_ISREG(mode_of("LINK.TXT")));
  EXPECT_EQ(file_text("LINK.TXT"), "new");
  EXPECT_EQ(file_text("target.txt"), "keep");
  EXPECT_TRUE(S_ISREG(mode_of("DANGLING.TXT")));
  EXPECT_EQ(file_text("DANGLING.TXT"), "new too");
  EXPECT_FALSE(exists("victim"));
}

// A file in place is replaced by a new one, which gets a new file's mode.
TEST_F(CreatedFiles, ExistingFileIsReplacedAndProgramNamesBecomeExecutable) {
  ::umask(022);
  put_file("DATA.TXT", "a longer old content");
  put_file("OLD.EXE", "old");
  // The odd mode 0640 shows whether a replacement inherits: the table expects 0755 for OLD.EXE,
  // the mode of a new program file.
  ASSERT_EQ(::chmod("OLD.EXE", 0640), 0);
  write_file("DATA.TXT", "short");
  EXPECT_EQ(file_text("DATA.TXT"), "short");
  const struct {
    const char* name;
    // Under umask 022, 0777 becomes 0755 and 0666 becomes 0644. The extension counts in any case,
    // but a bare EXE without a dot is no program name.
    mode_t mode;
  } cases[] = {{"VIEW.EXE", 0755},  {"run.bat", 0755}, {"TOOL.Com", 0755},
               {"NOTES.TXT", 0644}, {"EXE", 0644},     {"OLD.EXE", 0755}};
  for (const auto& c : cases) {
    write_file(c.name, "x");
    EXPECT_EQ(mode_of(c.name) & 07777, c.mode) << c.name;
  }
}

TEST_F(RunProgram, StartsDirectlyInTheCurrentDirectoryWithTheEnvironment) {
  ::setenv("FILES_TEST_MARK", "env-ok", 1);
  ASSERT_EQ(::mkdir("Tools", 0755), 0);
  // The script writes cwd.txt by a relative name, so the file is found below only if the program
  // starts in the caller's directory, not in Tools. The first redirection empties it, so each run
  // leaves just its own two lines.
  write_file("TOOLS\\SHOWDIR.BAT",
             "#!/bin/sh\npwd > cwd.txt\necho \"$#:$1:$2:$FILES_TEST_MARK\" >> cwd.txt\n");
  EXPECT_EQ(run_program(Text(scratch.dos_path() + "\\TOOLS\\SHOWDIR.BAT"), Text("")), 0);
  EXPECT_EQ(file_text("cwd.txt"), scratch.path().string() + "\n0:::env-ok\n");
  EXPECT_EQ(headless().suspends, 1);
  EXPECT_EQ(headless().resumes, 1);
  // Runs of blanks separate arguments and make no empty ones: " one  two " arrives as two, while
  // the empty text above gave a count of 0.
  EXPECT_EQ(run_program(Text("tools\\showdir.bat"), Text(" one  two ")), 0);
  EXPECT_EQ(file_text("cwd.txt"), scratch.path().string() + "\n2:one:two:env-ok\n");
  EXPECT_EQ(headless().resumes, 2);
}

TEST_F(RunProgram, FailuresComeBackAsDosErrors) {
  put_file("PLAIN.EXE", "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(::chmod("PLAIN.EXE", 0644), 0);
  // The execute bit is set but the content is no program format, so the start itself fails, with
  // 11 rather than the 5 of a file without that bit.
  put_file("GARBAGE.EXE", "\x01\x02\x03 not a program");
  ASSERT_EQ(::chmod("GARBAGE.EXE", 0755), 0);
  ASSERT_EQ(::mkdir("DIR.EXE", 0755), 0);
  const struct {
    const char* path;
    int result;
  } cases[] = {{"MISSING.EXE", 2}, {"NODIR\\X.EXE", 3}, {"PLAIN.EXE", 5},
               {"DIR.EXE", 5},     {"GARBAGE.EXE", 11}, {"D:\\X.EXE", 15}};
  // The error is the return value here; run_program does not end the test program as a failing
  // create_write does.
  for (const auto& c : cases) EXPECT_EQ(run_program(Text(c.path), Text("")), c.result) << c.path;
  // A program that ran with a failing exit status is still a success to the caller.
  write_file("FAILS.BAT", "#!/bin/sh\nexit 7\n");
  EXPECT_EQ(run_program(Text("FAILS.BAT"), Text("")), 0);
}

}  // namespace
