// DOS error numbers of the file services, the checked directory creation, and the
// fail-fast report as a real process shows it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files/dos_files.h"
#include "files_support.h"

namespace {

using FileErrors = FilesTest;

TEST_F(FileErrors, NumbersOfFailedOperations) {
  put_file("THERE.TXT", "there");
  put_file("OTHER.TXT", "other");
  ASSERT_EQ(::mkdir("DIR", 0755), 0);
  DosFile f;
  const struct {
    const char* what;
    std::function<void()> operation;
    int status;
  } cases[] = {
      {"open missing file", [&] { open_read(f, Text("MISSING.TXT"), 1); }, 2},
      {"open in missing path", [&] { open_read(f, Text("NODIR\\X.TXT"), 1); }, 3},
      {"open through a file", [&] { open_read(f, Text("THERE.TXT\\X"), 1); }, 3},
      {"open other drive", [&] { open_read(f, Text("D:\\X.TXT"), 1); }, 15},
      {"open a directory", [&] { open_read(f, Text("DIR"), 1); }, 5},
      {"create in missing path", [&] { create_write(f, Text("NODIR\\X.TXT"), 1); }, 3},
      {"create over a directory", [&] { create_write(f, Text("dir"), 1); }, 5},
      {"create other drive", [&] { create_write(f, Text("a:x"), 1); }, 15},
      {"erase missing file", [&] { erase_file(Text("MISSING.TXT")); }, 2},
      {"erase in missing path", [&] { erase_file(Text("NODIR\\X.TXT")); }, 3},
      {"erase a directory", [&] { erase_file(Text("DIR")); }, 5},
      {"rename onto existing", [&] { rename_file(Text("THERE.TXT"), Text("other.txt")); }, 5},
      {"rename missing", [&] { rename_file(Text("MISSING.TXT"), Text("NEW.TXT")); }, 2},
      {"rename into missing path", [&] { rename_file(Text("THERE.TXT"), Text("NODIR\\N")); }, 3},
      {"make existing directory", [&] { make_directory(Text("DIR")); }, 5},
      {"make over existing file", [&] { make_directory(Text("THERE.TXT")); }, 5},
      {"make below missing path", [&] { make_directory(Text("NODIR\\SUB")); }, 3},
      {"change to missing", [&] { change_directory(Text("NODIR")); }, 3},
      {"change into a file", [&] { change_directory(Text("THERE.TXT")); }, 3},
      {"change other drive", [&] { change_directory(Text("D:")); }, 15},
      {"read a closed file",
       [&] {
         char b;
         read_block(f, &b, 1);
       },
       103},
  };
  for (const auto& c : cases) {
    f = DosFile{};
    EXPECT_EQ(fail_fast_end(c.operation).status, c.status) << c.what;
  }
  // Nothing was replaced or moved by the refused operations.
  EXPECT_EQ(file_text("THERE.TXT"), "there");
  EXPECT_EQ(file_text("OTHER.TXT"), "other");
  EXPECT_FALSE(exists("NEW.TXT"));
}

// No descriptor left for the program: the operations end with 4, too many open files,
// naming the file as it is spelled on the disk (no spelling guessed for a directory that
// could not be read).
TEST_F(FileErrors, NoDescriptorLeftIsTooManyOpenFiles) {
  ASSERT_EQ(::mkdir("Folder", 0755), 0);
  put_file("Folder/Inside.txt", "inside");
  const struct {
    const char* what;
    void (*operation)();
  } cases[] = {
      {"change directory", [] { change_directory(Text("FOLDER")); }},
      {"open a file",
       [] {
         DosFile f;
         open_read(f, Text("FOLDER\\INSIDE.TXT"), 1);
       }},
      {"create a file",
       [] {
         DosFile f;
         create_write(f, Text("NEW.TXT"), 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // In a child of its own: every descriptor below a low limit taken first.
    const FailFastEnd end = run_in_child([&] {
      struct rlimit low;
      ::getrlimit(RLIMIT_NOFILE, &low);
      low.rlim_cur = 64;
      ::setrlimit(RLIMIT_NOFILE, &low);
      while (::dup(0) >= 0) {
      }
      directories_may_have_changed();
      c.operation();
    });
    EXPECT_EQ(end.report.rfind("Runtime error 004 at ", 0), 0u) << end.report;
    // A sanitizer's check at the exit finds no descriptor either and changes the status.
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(end.status, DosTooManyOpenFiles) << end.report;
#endif
    EXPECT_EQ(end.report.find("FOLDER"), std::string::npos) << end.report;
  }
}

TEST_F(FileErrors, FileWithoutWriteBitIsReadOnlyEvenForRoot) {
  // The tests usually run as root, for whom the host would allow the write.
  put_file("LOCKED.DAT", "keep");
  ASSERT_EQ(::chmod("LOCKED.DAT", 0444), 0);
  DosFile f;
  EXPECT_EQ(fail_fast_end([&] { create_write(f, Text("locked.dat"), 1); }).status, 5);
  EXPECT_EQ(fail_fast_end([&] { erase_file(Text("LOCKED.DAT")); }).status, 5);
  EXPECT_EQ(file_text("LOCKED.DAT"), "keep");
  // Reading it is fine.
  open_read(f, Text("LOCKED.DAT"), 1);
  EXPECT_EQ(file_size(f), 4);
  close_file(f);
}

TEST_F(FileErrors, RenameAndEraseDoTheirWork) {
  put_file("OLD.TXT", "moved");
  ASSERT_EQ(::mkdir("Dest", 0755), 0);
  rename_file(Text("old.txt"), Text("DEST\\New.Txt"));
  EXPECT_FALSE(exists("OLD.TXT"));
  EXPECT_EQ(file_text("Dest/New.Txt"), "moved");
  erase_file(Text("dest\\new.txt"));
  EXPECT_FALSE(exists("Dest/New.Txt"));
  // A symbolic link is erased itself, not its target.
  put_file("target", "t");
  ASSERT_EQ(::symlink("target", "LINK"), 0);
  erase_file(Text("LINK"));
  EXPECT_FALSE(exists("LINK"));
  EXPECT_EQ(file_text("target"), "t");
}

TEST_F(FileErrors, CheckedDirectoryCreationReportsThroughLastIoResult) {
  make_directory(Text("NEWDIR"), IoCheck::Deferred);
  EXPECT_EQ(last_io_result(), 0);
  struct stat st;
  ASSERT_EQ(::stat("NEWDIR", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  const struct {
    const char* path;
    int result;
  } cases[] = {{"NEWDIR", 5}, {"NODIR\\SUB", 3}, {"C:", 3}, {"C:\\", 3}, {"D:\\X", 15}};
  for (const auto& c : cases) {
    make_directory(Text(c.path), IoCheck::Deferred);
    EXPECT_EQ(last_io_result(), c.result) << c.path;
    EXPECT_EQ(last_io_result(), 0) << c.path;  // read once, then cleared
  }
}

TEST_F(FileErrors, RecordsSizesPositionsAndEnd) {
  DosFile f;
  create_write(f, Text("WORDS.BIN"), 2);
  write_block(f, "aabbcc", 3);
  close_file(f);
  put_file("ODD.BIN", "1234567");
  EXPECT_EQ(file_text("WORDS.BIN"), "aabbcc");

  open_read(f, Text("WORDS.BIN"), 2);
  EXPECT_EQ(file_size(f), 3);
  EXPECT_FALSE(at_end(f));
  seek_file(f, 1);
  char buf[16] = {};
  EXPECT_EQ(read_block_counted(f, buf, 5), 2);
  EXPECT_EQ(std::string(buf, 4), "bbcc");
  EXPECT_TRUE(at_end(f));
  close_file(f);

  // An odd last byte is read but not counted, and the file is at its end after it.
  open_read(f, Text("ODD.BIN"), 2);
  EXPECT_EQ(file_size(f), 3);
  EXPECT_EQ(read_block_counted(f, buf, 2), 2);
  EXPECT_FALSE(at_end(f));
  EXPECT_EQ(read_block_counted(f, buf, 2), 1);
  EXPECT_EQ(std::string(buf, 3), "567");
  EXPECT_TRUE(at_end(f));
  EXPECT_EQ(read_block_counted(f, buf, 2), 0);
  close_file(f);
}

// Files read through the services' blocks (and, past the number of blocks, directly)
// give the same bytes, positions and ends wherever reads and seeks fall.
TEST_F(FileErrors, ReadsAndSeeksAcrossBlocksGiveTheFileAsItIs) {
  std::string data(3 * file_cache_bytes + 1234, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  put_file("DATA.BIN", data);
  DosFile files[file_cache_count + 1];
  for (DosFile& f : files) open_read(f, Text("DATA.BIN"), 1);
  EXPECT_EQ(files[file_cache_count].cache, -1);  // no block left: read directly
  const int32_t size = static_cast<int32_t>(data.size());
  const int32_t seeks[] = {
      -1, 5,           5 + 100, 3, file_cache_bytes - 10, 2 * file_cache_bytes + 7,
      17, size - 2048, size - 1};
  for (DosFile& f : files) {
    SCOPED_TRACE(f.cache);
    EXPECT_EQ(file_size(f), size);
    char buf[2048];
    int32_t at = 0;
    // Whole blocks straight through, crossing the services' block edges.
    for (int k = 0; k < 40; ++k) {
      read_block(f, buf, sizeof buf);
      ASSERT_EQ(std::string(buf, sizeof buf), data.substr(at, sizeof buf)) << at;
      at += static_cast<int32_t>(sizeof buf);
    }
    for (int32_t to : seeks) {
      if (to >= 0) {
        seek_file(f, to);
        at = to;
      }
      const uint16_t got = read_block_counted(f, buf, 1000);
      const int32_t expect = std::min<int32_t>(1000, size - at);
      ASSERT_EQ(got, expect) << to;
      ASSERT_EQ(std::string(buf, got), data.substr(at, got)) << to;
      at += got;
      EXPECT_EQ(at_end(f), at == size) << to;
    }
  }
  for (DosFile& f : files) close_file(f);
}

TEST_F(FileErrors, ReadBlockCollectsPartialTransfersAndRetriesInterruptedReads) {
  ASSERT_EQ(::mkfifo("Pipe", 0644), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    const int fd = ::open("Pipe", O_WRONLY);
    ssize_t ignored = ::write(fd, "hello", 5);
    ::usleep(200000);
    ignored = ::write(fd, " world", 6);
    (void)ignored;
    ::_exit(0);
  }
  DosFile f;
  open_read(f, Text("PIPE"), 1);
  // A timer signal without SA_RESTART interrupts the read that waits for the rest.
  struct sigaction tick {};
  tick.sa_handler = [](int) {};
  sigemptyset(&tick.sa_mask);
  struct sigaction old {};
  ::sigaction(SIGALRM, &tick, &old);
  const itimerval every_20ms = {{0, 20000}, {0, 20000}};
  ::setitimer(ITIMER_REAL, &every_20ms, nullptr);
  char buf[11] = {};
  read_block(f, buf, 11);
  const itimerval stop = {};
  ::setitimer(ITIMER_REAL, &stop, nullptr);
  ::sigaction(SIGALRM, &old, nullptr);
  close_file(f);
  ::waitpid(writer, nullptr, 0);
  EXPECT_EQ(std::string(buf, 11), "hello world");
}

TEST_F(FileErrors, ShortReadEndsTheProcessWithReport100) {
  put_file("SHORT.BIN", "12345");
  const Where here = Where::current();
  const FailFastEnd end = run_in_child([&] {
    DosFile f;
    open_read(f, Text("SHORT.BIN"), 2);
    char buf[6];
    read_block(f, buf, 3, here);
  });
  EXPECT_EQ(end.status, 100);
  EXPECT_EQ(end.report, "Runtime error 100 at read_block in files_errors_test.cpp:" +
                            std::to_string(here.line()) + ".\nSHORT.BIN in " +
                            scratch.path().string() +
                            ": the file ends before the bytes to be read\n");
}

// A file size limit makes the host write short and then fail, as a full disk does.
// Writes collect in the file's block, so the call that writes the block out reports
// the failure: the write that fills it, or the close. The disk keeps what fit.
TEST_F(FileErrors, WriteTheDiskCannotTakeEndsWithReport101) {
  static char block[file_cache_bytes];
  const struct {
    const char* operation;
    uint16_t first_write;
    bool fill_block;
  } cases[] = {{"close_file", 4096, false}, {"write_block", 4096, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    const Where here = Where::current();  // handed to the call that must report
    const FailFastEnd end = run_in_child([&] {
      ::signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limit = {1000, 1000};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      DosFile f;
      create_write(f, Text("BIG.BIN"), 1);
      write_block(f, block, c.first_write);
      if (c.fill_block) write_block(f, block, sizeof block - c.first_write, here);
      close_file(f, here);
      _exit(0);
    });
    const unsigned line = here.line();
    EXPECT_EQ(end.status, 101);
    // The second line names the file and the host's reason.
    EXPECT_EQ(end.report, std::string("Runtime error 101 at ") + c.operation +
                              " in files_errors_test.cpp:" + std::to_string(line) +
                              ".\nBIG.BIN in " + scratch.path().string() + ": file too large\n");
    EXPECT_EQ(std::filesystem::file_size("BIG.BIN"), 1000u);  // left behind as written
  }
}

// At every end of the program, what was written reaches the disk, though its block
// was not full and the file was never closed.
TEST_F(FileErrors, WrittenDataReachesTheDiskAtEveryEnd) {
  for (int status : {0, 255}) {
    const FailFastEnd end = run_in_child([&] {
      DosFile f;
      create_write(f, Text("PART.BIN"), 1);
      write_block(f, "written", 7);
      halt_program(status);
    });
    EXPECT_EQ(end.status, status);
    EXPECT_EQ(file_text("PART.BIN"), "written");
  }
  const FailFastEnd end = run_in_child([&] {
    DosFile f, g;
    create_write(f, Text("PART.BIN"), 1);
    write_block(f, "before the failure", 18);
    open_read(g, Text("PART.BIN"), 1);
    char buf[100];
    read_block(g, buf, 100);
  });
  EXPECT_EQ(end.status, 100);
  EXPECT_EQ(file_text("PART.BIN"), "before the failure");
}

TEST_F(FileErrors, MissingFileReportNamesOperationAndLine) {
  const Where here = Where::current();
  const FailFastEnd end = run_in_child([&] {
    start_headless_console();
    DosFile f;
    open_read(f, Text("C:\\NO-SUCH-DIR-HERE\\TEMPINST.VAH"), 1, here);
  });
  EXPECT_EQ(end.status, 3);
  EXPECT_EQ(end.report, "Runtime error 003 at open_read in files_errors_test.cpp:" +
                            std::to_string(here.line()) +
                            ".\nTEMPINST.VAH in /NO-SUCH-DIR-HERE: no such file or directory\n");
}

}  // namespace
