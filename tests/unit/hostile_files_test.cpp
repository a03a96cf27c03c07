// The file services on hostile ground: whatever stands at a name, a run's own file that
// others try to share or change, directories swapped for links during the run, and host
// names that the DOS side cannot tell apart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "files/dos_files.h"
#include "files_support.h"
#include "installer/driver.h"
#include "installer/package/descriptor.h"
#include "installer/progress.h"
#include "installer/unpacking.h"
#include "package_support.h"

namespace {

namespace fs = std::filesystem;
using HostileNames = FilesTest;
using OwnFile = FilesTest;

std::string str(const Text& t) {
  return std::string(t.view());
}

void write_file(const std::string& name, const std::string& bytes) {
  DosFile f;
  create_write(f, Text(name.c_str()), 1);
  write_block(f, bytes.data(), static_cast<uint16_t>(bytes.size()));
  close_file(f);
}

std::string read_text(const std::string& name) {
  DosFile f;
  open_read(f, Text(name.c_str()), 1);
  std::string out(static_cast<size_t>(file_size(f)), '\0');
  read_block(f, out.data(), static_cast<uint16_t>(out.size()));
  close_file(f);
  return out;
}

[[maybe_unused]] ino_t inode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Puts a listening Unix socket at `path`; the descriptor stays open for the test.
bool put_socket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  return fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// create_write at a name that already bears something: replaced by a new file, or
// refused without the thing being opened or changed.
TEST_F(HostileNames, WhatStandsAtAFilesName) {
  ::umask(022);
  struct Case {
    const char* what;
    bool (*plant)();    // puts it at "NAME"; false when this machine cannot
    int status;         // of create_write("NAME"); -1: it returned
    mode_t kind_after;  // what "NAME" is afterwards
  } cases[] = {
      {"file with a second name",
       [] {
         put_file("OTHER", "keep");
         return ::link("OTHER", "NAME") == 0;
       },
       -1, S_IFREG},
      {"link to a file",
       [] {
         put_file("OTHER", "keep");
         return ::symlink("OTHER", "NAME") == 0;
       },
       -1, S_IFREG},
      {"FIFO", [] { return ::mkfifo("NAME", 0666) == 0; }, DosAccessDenied, S_IFIFO},
      {"device", [] { return ::mknod("NAME", S_IFCHR | 0666, makedev(1, 3)) == 0; },
       DosAccessDenied, S_IFCHR},
      {"socket", [] { return put_socket("NAME"); }, DosAccessDenied, S_IFSOCK},
      {"directory", [] { return ::mkdir("NAME", 0755) == 0; }, DosAccessDenied, S_IFDIR},
      {"read-only file",
       [] {
         put_file("NAME", "keep");
         return ::chmod("NAME", 0444) == 0;
       },
       DosAccessDenied, S_IFREG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    if (!c.plant()) {
      std::printf("cannot plant a %s here; case skipped\n", c.what);
      continue;
    }
    const FailFastEnd end = fail_fast_end([] { write_file("NAME", "new"); });
    EXPECT_EQ(end.status, c.status) << end.report;
    EXPECT_EQ(mode_of("NAME") & S_IFMT, c.kind_after);
    if (c.status < 0) {
      EXPECT_EQ(file_text("NAME"), "new");
      EXPECT_EQ(mode_of("NAME") & 07777, 0644u);
    }
    if (exists("OTHER")) {
      EXPECT_EQ(file_text("OTHER"), "keep");
    }
    if (c.kind_after == S_IFREG && c.status >= 0) {
      EXPECT_EQ(file_text("NAME"), "keep");
    }
  }
}

// Between two writes the destination, or a folder below it, is swapped for a link to
// another place: no write reaches that place.
TEST_F(HostileNames, FolderSwappedForALinkBetweenWrites) {
  ASSERT_EQ(::mkdir("OUTSIDE", 0755), 0);
  ASSERT_EQ(::mkdir("DEST", 0755), 0);
  ASSERT_EQ(::mkdir("DEST/SUB", 0755), 0);
  const std::string dest = scratch.dos_path() + "\\DEST";
  change_directory(Text(dest.c_str()));
  write_file("FIRST", "1");
  // The destination itself: the same text leads back to the directory entered.
  ASSERT_EQ(::rename((scratch.path() / "DEST").c_str(), (scratch.path() / "MOVED").c_str()), 0);
  ASSERT_EQ(::symlink("OUTSIDE", (scratch.path() / "DEST").c_str()), 0);
  change_directory(Text(dest.c_str()));
  write_file("SECOND", "2");
  EXPECT_EQ(file_text((scratch.path() / "MOVED/SECOND").string()), "2");

  // A folder below it, on the way of a relative path: refused, not followed.
  ASSERT_EQ(::rename("SUB", "SUB-MOVED"), 0);
  ASSERT_EQ(::symlink((scratch.path() / "OUTSIDE").c_str(), "SUB"), 0);
  const struct {
    const char* what;
    void (*write)();
  } writes[] = {
      {"file", [] { write_file("SUB\\THIRD", "3"); }},
      {"directory", [] { make_directory(Text("SUB\\NEW")); }},
      {"change into it", [] { change_directory(Text("SUB")); }},
      {"rename into it",
       [] {
         write_file("FOURTH", "4");
         rename_file(Text("FOURTH"), Text("SUB\\FOURTH"));
       }},
  };
  for (const auto& w : writes) {
    const FailFastEnd end = fail_fast_end(w.write);
    EXPECT_EQ(end.status, DosPathNotFound) << w.what << ": " << end.report;
  }
  EXPECT_TRUE(fs::is_empty(scratch.path() / "OUTSIDE"));
  EXPECT_EQ(fs::current_path(), scratch.path() / "MOVED");
}

// Sibling folders whose names code page 437 cannot show both come back as "??".
TEST_F(HostileNames, SiblingsWithNamesOutsideCodePage437) {
  const std::string own = "\xe4\xb8\x8b\xe8\xbd\xbd";      // U+4E0B U+8F7D
  const std::string sibling = "\xe6\x96\x87\xe6\xa1\xa3";  // U+6587 U+6863
  ASSERT_EQ(::mkdir("c", 0755), 0);
  for (const std::string& d : {own, sibling}) {
    ASSERT_EQ(::mkdir(("c/" + d).c_str(), 0755), 0);
    put_file("c/" + d + "/F", d == own ? "own" : "sibling");
  }
  enter_directory("c/" + own);
  const Text here = current_directory();
  ASSERT_EQ(str(here), scratch.host_dos_path() + "\\c\\??");
  // The texts the file services made lead back to exactly their directory...
  change_directory(Text("C:\\"));
  EXPECT_EQ(read_text(str(here) + "\\F"), "own");
  change_directory(here);
  EXPECT_EQ(fs::current_path(), scratch.path() / "c" / own);
  // ... also as the destination prompt expands a relative name (upper case).
  make_directory(expand_path(Text("new")));
  EXPECT_TRUE(fs::is_directory(scratch.path() / "c" / own / "NEW"));
  EXPECT_FALSE(fs::exists(scratch.path() / "c" / sibling / "NEW"));
  // A "?" text the services did not make is not guessed between two look-alikes.
  change_directory(Text("C:\\"));
  ASSERT_EQ(::mkdir((scratch.path() / "d").c_str(), 0755), 0);
  for (const std::string& d : {own, sibling}) {
    ASSERT_EQ(::mkdir((scratch.path() / "d" / d).c_str(), 0755), 0);
    put_file((scratch.path() / "d" / d / "F").string(), d);
  }
  const std::string typed = scratch.dos_path() + "\\D\\??\\F";
  for (auto* op : {+[](const std::string& p) { (void)read_text(p); },
                   +[](const std::string& p) { write_file(p, "x"); }}) {
    const FailFastEnd end = fail_fast_end([&] { op(typed); });
    EXPECT_EQ(end.status, DosPathNotFound) << end.report;
  }
  for (const std::string& d : {own, sibling})
    EXPECT_EQ(file_text((scratch.path() / "d" / d / "F").string()), d);
}

// A whole extraction of many folders, started from a folder of such a name beside a
// look-alike: the log names each folder it enters, and the run still returns to exactly
// its start directory at the end and erases its archive there.
TEST_F(HostileNames, ManyFoldersFromAStartDirectoryOutsideCodePage437) {
  const std::string own = "\xe4\xb8\x8b\xe8\xbd\xbd";
  const std::string sibling = "\xe6\x96\x87\xe6\xa1\xa3";
  for (const std::string& d : {own, sibling}) fs::create_directories(scratch.path() / "c" / d);
  put_file((scratch.path() / "c" / sibling / "TEMPINST.VAH").string(), "the sibling's");
  enter_directory(scratch.path() / "c" / own);
  std::vector<PackageEntry> table;
  std::string names[12];
  for (int i = 0; i < 12; ++i) {
    names[i] = "DIR" + std::to_string(i);
    table.push_back({names[i].c_str(), 0, 0, EntryKind::Directory});
    table.push_back({"F", 0, 1, EntryKind::File});
  }
  const auto package = lay_out(example_package(), table);
  write_own_archive(std::vector<uint8_t>(12, 'x'));
  put_screen_image(example_package().screen_image);
  set_progress_start(43, 8, 1.0);
  headless_key('x');
  const Text destination = expand_path(Text("dest"));
  make_directory(destination);
  extract_package(package->descriptor, destination);
  EXPECT_EQ(fs::current_path(), scratch.path() / "c" / own);
  EXPECT_FALSE(fs::exists("TEMPINST.VAH"));
  EXPECT_EQ(file_text((scratch.path() / "c" / sibling / "TEMPINST.VAH").string()), "the sibling's");
  for (int i = 0; i < 12; ++i) EXPECT_EQ(file_text("DEST/DIR" + std::to_string(i) + "/F"), "x");
}

// A start directory whose DOS text would pass 255 characters ends the run before
// anything is made.
TEST_F(HostileNames, OverLongStartDirectoryEndsTheRunFirst) {
  const std::string level(60, 'd');
  std::string deep = scratch.path().string();
  for (int i = 0; i < 5; ++i) {
    deep += "/" + level;
    ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
  }
  enter_directory(deep);
  const FailFastEnd end = fail_fast_end([] { run_installer(example_package()); });
  EXPECT_EQ(end.status, DosPathNotFound);
  EXPECT_NE(end.report.find("Runtime error 003 at current_directory"), std::string::npos)
      << end.report;
  EXPECT_NE(end.report.find(".\nThe current directory cannot be named in a DOS path of at most "
                            "255 characters; start from a directory with a shorter path.\n"),
            std::string::npos)
      << end.report;
  EXPECT_TRUE(fs::is_empty(deep));
}

void make_own(const std::string& bytes) {
  DosFile f;
  create_own_file(f, Text("TEMPINST.VAH"), 1);
  write_block(f, bytes.data(), static_cast<uint16_t>(bytes.size()));
  close_file(f);
}

std::string read_own() {
  DosFile f;
  open_own_file(f, Text("TEMPINST.VAH"), 1);
  std::string out(static_cast<size_t>(file_size(f)), '\0');
  read_block(f, out.data(), static_cast<uint16_t>(out.size()));
  close_file(f);
  return out;
}

TEST_F(OwnFile, MadeNewInPlaceOfWhateverBoreTheName) {
  ::umask(022);
  const struct {
    const char* what;
    bool (*plant)();
  } cases[] = {
      {"nothing", [] { return true; }},
      {"an earlier run's file",
       [] {
         put_file("TEMPINST.VAH", "stale bytes");
         return true;
       }},
      {"someone else's file",
       [] {
         put_file("TEMPINST.VAH", "planted");
         return ::chmod("TEMPINST.VAH", 0666) == 0 && ::chown("TEMPINST.VAH", 65534, 65534) == 0;
       }},
      {"a link to a victim",
       [] {
         put_file("VICTIM", "keep");
         return ::symlink("VICTIM", "TEMPINST.VAH") == 0;
       }},
      {"a FIFO", [] { return ::mkfifo("TEMPINST.VAH", 0666) == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ASSERT_TRUE(c.plant());
    // A planted file is kept open to see that it was removed, not written.
    const int planted = S_ISREG(mode_of("TEMPINST.VAH")) ? ::open("TEMPINST.VAH", O_RDONLY) : -1;
    const std::string planted_bytes = planted >= 0 ? file_text("TEMPINST.VAH") : "";
    make_own("archive");
    if (planted >= 0) {
      struct stat st;
      ASSERT_EQ(::fstat(planted, &st), 0);
      EXPECT_EQ(st.st_nlink, 0u);
      char buf[64] = {};
      EXPECT_EQ(std::string(buf, static_cast<size_t>(::pread(planted, buf, sizeof buf, 0))),
                planted_bytes);
      ::close(planted);
    }
    EXPECT_EQ(mode_of("TEMPINST.VAH"), S_IFREG | 0600);
    EXPECT_EQ(read_own(), "archive");
    if (exists("VICTIM")) {
      EXPECT_EQ(file_text("VICTIM"), "keep");
    }
    erase_own_file(Text("TEMPINST.VAH"));
    EXPECT_FALSE(exists("TEMPINST.VAH"));
  }
}

// A directory that another program holds locked stops no run where nobody else can
// remove a run's file (the sticky bit, as on /tmp); where another user could, the lock
// is how such a user's run is seen, and the run ends.
TEST_F(OwnFile, ADirectoryLockedByAnotherProgram) {
  const struct {
    const char* what;
    mode_t mode;
    int status;
  } cases[] = {{"sticky", 01777, 0}, {"shared without the sticky bit", 0777, DosSharingViolation}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ASSERT_EQ(::chmod(".", c.mode), 0);
    const int locked = ::open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(locked, LOCK_EX | LOCK_NB), 0);
    const FailFastEnd end = fail_fast_end([] {
      make_own("archive");
      erase_own_file(Text("TEMPINST.VAH"));
      halt_program(0);
    });
    EXPECT_EQ(end.status, c.status) << end.report;
    EXPECT_FALSE(exists("TEMPINST.VAH"));
    ::close(locked);
  }
}

// The start directory removed before the copy: the report says so, not "in : ...".
TEST_F(OwnFile, StartDirectoryRemovedBeforeTheCopy) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir("gone", 0755), 0);
  enter_directory(dir.path() / "gone");
  ASSERT_EQ(::rmdir((dir.path() / "gone").c_str()), 0);
  const FailFastEnd end = fail_fast_end([] { make_own("archive"); });
  EXPECT_EQ(end.status, DosPathNotFound);
  EXPECT_NE(end.report.find("\nTEMPINST.VAH in the current directory, which no longer has a path: "
                            "no such file or directory\n"),
            std::string::npos)
      << end.report;
}

// A second run in the same directory stops at once, also where the directory has the
// sticky bit; the first run's file is untouched.
TEST_F(OwnFile, TwoRunsInOneDirectory) {
  for (const mode_t mode : {0755, 01777}) {
    SCOPED_TRACE(mode);
    ScratchDir dir;
    ASSERT_EQ(::chmod(".", mode), 0);
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t first = ::fork();
    if (first == 0) {
      make_own("first run");
      char c = 'r';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(done[0], &c, 1);
      ::_exit(read_own() == "first run" ? 0 : 1);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    const ino_t first_file = inode_of("TEMPINST.VAH");
    const FailFastEnd end = fail_fast_end([] { make_own("second run"); });
    EXPECT_EQ(end.status, DosSharingViolation);
    EXPECT_NE(end.report.find("Runtime error 032 at create_own_file"), std::string::npos)
        << end.report;
    EXPECT_NE(
        end.report.find("\nTEMPINST.VAH is in use by another installer started in this directory"),
        std::string::npos)
        << end.report;
    EXPECT_EQ(inode_of("TEMPINST.VAH"), first_file);
    EXPECT_EQ(file_text("TEMPINST.VAH"), "first run");
    (void)!::write(done[1], &c, 1);
    int status = 0;
    ::waitpid(first, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// Between the copy and its reading the file is changed behind the run's back: the
// reading refuses it, and the erasing leaves another file at the name alone.
TEST_F(OwnFile, ChangedBetweenWritingAndReading) {
  const struct {
    const char* what;
    void (*change)();
  } cases[] = {
      {"replaced by another file",
       [] {
         put_file("OTHER", "other bytes");
         ::rename("OTHER", "TEMPINST.VAH");
       }},
      {"given a second name", [] { ::link("TEMPINST.VAH", "SECOND"); }},
      {"handed to another user", [] { ::chown("TEMPINST.VAH", 65534, 65534); }},
      {"swapped for a link to a copy",
       [] {
         put_file("COPY", "archive");
         ::unlink("TEMPINST.VAH");
         ::symlink("COPY", "TEMPINST.VAH");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    make_own("archive");
    c.change();
    const FailFastEnd end = fail_fast_end([] { (void)read_own(); });
    EXPECT_EQ(end.status, DosAccessDenied) << end.report;
    EXPECT_NE(end.report.find("\nTEMPINST.VAH is no longer the file this installer made"),
              std::string::npos)
        << end.report;
  }
  ScratchDir dir;
  make_own("archive");
  put_file("OTHER", "other bytes");
  ::rename("OTHER", "TEMPINST.VAH");
  EXPECT_EQ(fail_fast_end([] { erase_own_file(Text("TEMPINST.VAH")); }).status, DosAccessDenied);
  EXPECT_EQ(file_text("TEMPINST.VAH"), "other bytes");
}

}  // namespace
