// mkinstaller given what it must not trust: an OUTPUT that is one of its inputs, names
// that would act on the terminal, folders where files are wanted, a build stopped by a
// signal.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "builder_helpers.h"
#include "common/crc32.h"
#include "installer/package/layout.h"
#include "support.h"

namespace {

using namespace builder_test;

// The tests write files under scratch.path() but pass names such as setup and table.txt bare, so
// they count on the test process's working directory being the scratch folder. build() gives
// run_program_capture no directory, and the child inherits the current one.
struct BuilderHostile : testing::Test {
  ScratchDir scratch;
  // Member initialisers run in declaration order, so this must stay below scratch, whose path it
  // reads.
  fs::path src = scratch.path() / "src";
  void SetUp() override { write_text(src / "A.TXT", "a"); }
  RunResult build(const std::vector<std::string>& args) {
    // A fixed date and time come before the test's own arguments, so the result of a build does
    // not hang on the clock.
    std::vector<std::string> all{"--date", "01-02-03", "--time", "04:05"};
    all.insert(all.end(), args.begin(), args.end());
    return mkinstaller(all, scratch.path());
  }
  // Every name in the scratch area, hidden ones too, below `dir`.
  std::vector<std::string> names_below(const fs::path& dir) {
    // The iterator lists a link to a folder but does not enter it. fs::relative resolves links, so
    // to-plain is listed under its target's name, as a second "plain". If a build put a real file
    // there, the name would turn into "to-plain" and the lists would differ.
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      names.push_back(fs::relative(e.path(), dir).string());
    // Directory iteration has no set order; sorting lets two listings be compared with ==.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The cases share one scratch area and run in order, and later ones lean on earlier ones. The
// folder sub, made by the second case, stays in src: it and A.TXT are the "2 entries accepted" in
// the counted line. Moving or dropping that case changes the expected texts further down.
TEST_F(BuilderHostile, RefusalsOfOneLineEachThatLeaveNothing) {
  const std::string s = src.string();
  write_text(scratch.path() / "table.txt", "A.TXT\n");
  // After a refused entry, the line that counts the build.
  const std::string counted =
      "mkinstaller: 1 refusal, 2 entries accepted, 0 left out; no installer was written\n";
  // Each case plants its obstacle, then builds with args. The message is compared whole, so an
  // extra warning or a raw control byte on standard error fails the case; the escape sequences
  // must come out as visible text such as \x1b.
  const struct {
    const char* what;
    std::function<void()> plant;
    std::vector<std::string> args;
    std::string message;  // the whole of standard error
  } cases[] = {
      {"OUTPUT inside SOURCE_DIR",
       [] {},
       {s, s + "/setup"},
       "mkinstaller: OUTPUT " + s + "/setup lies inside SOURCE_DIR " + s +
           "; the installer would pack itself next time\n"},
      {"OUTPUT deeper inside SOURCE_DIR",
       [&] { fs::create_directories(src / "sub"); },
       {s, s + "/sub/../sub/setup"},
       "mkinstaller: OUTPUT " + s + "/sub/../sub/setup lies inside SOURCE_DIR " + s +
           "; the installer would pack itself next time\n"},
      {"OUTPUT inside SOURCE_DIR through a link to it",
       [&] { fs::create_directory_symlink(src, scratch.path() / "to-src"); },
       {s, "to-src/setup"},
       "mkinstaller: OUTPUT to-src/setup lies inside SOURCE_DIR " + s +
           "; the installer would pack itself next time\n"},
      {"OUTPUT is a link to a plain file",
       [&] {
         write_text(scratch.path() / "plain", "p");
         // The target is relative to the link's own folder, so it resolves to the file written
         // just above: the link is a working one, and is refused for being a link.
         fs::create_symlink("plain", scratch.path() / "to-plain");
       },
       {s, "to-plain"},
       "mkinstaller: OUTPUT to-plain is a symbolic link; only a plain file is replaced\n"},
      {"OUTPUT is SOURCE_DIR",
       [] {},
       {s, s},
       "mkinstaller: OUTPUT " + s + " is SOURCE_DIR itself\n"},
      {"OUTPUT is a folder",
       [&] { fs::create_directories(scratch.path() / "folder"); },
       {s, "folder"},
       "mkinstaller: OUTPUT folder is a folder; name the installer file to make\n"},
      {"OUTPUT is the table",
       [] {},
       {"--table", "table.txt", s, "table.txt"},
       "mkinstaller: OUTPUT table.txt is the --table file; it would be replaced\n"},
      {"OUTPUT is the table by another name",
       [&] { fs::create_hard_link(scratch.path() / "table.txt", scratch.path() / "twin"); },
       {"--table", "table.txt", s, "twin"},
       "mkinstaller: OUTPUT twin is the --table file; it would be replaced\n"},
      {"--table naming a folder",
       [] {},
       {"--table", s, s, "setup"},
       "mkinstaller: cannot read table " + s + ": it is a folder\n"},
      {"--picture naming a folder",
       [] {},
       {"--picture", s, s, "setup"},
       "mkinstaller: cannot read picture " + s + ": it is a folder\n"},
      {"a name with escape sequences",
       [&] { write_text(src / "a\x1b]0;title\x07\x1b[2Jz", "x"); },
       {s, "setup"},
       "mkinstaller: name (" + s + "/a\\x1b]0;title\\x07\\x1b[2Jz) holds a control character\n" +
           counted},
      {"a file named as the installer's own copy of the archive",
       [&] { write_text(src / "TempInst.Vah", "x"); },
       {s, "setup"},
       "mkinstaller: the built installer fails its check: entry 2 is named TEMPINST.VAH, the name "
       "of the installer's own copy of the archive\n"},
      {"a viewer above the destination",
       [] {},
       {"--viewer", "\\DOCS\\..\\..\\BIN\\SH", s, "setup"},
       "mkinstaller: viewer path \"\\DOCS\\..\\..\\BIN\\SH\" must name a file below the "
       "destination (no \".\", \"..\" or empty name)\n"},
      {"a name with a newline",
       [&] { write_text(src / "two\nlines", "x"); },
       {s, "setup"},
       "mkinstaller: name (" + s + "/two\\nlines) holds a control character\n" + counted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    // Taken after plant(), so that the planted files count as already there. The capture files
    // .run-stdout and .run-stderr do not show up in the second listing, since run_program_capture
    // removes them before it returns.
    const std::vector<std::string> before = names_below(scratch.path());
    const RunResult r = build(c.args);
    // Status 1 means the program ended by itself: run_program_capture gives -1 when the spawn
    // fails and 128 plus the signal number when a signal ended it.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(names_below(scratch.path()), before);
    // names_below compares names, not contents, so the table, which two cases give as OUTPUT, is
    // read back as well.
    EXPECT_EQ(read_text(scratch.path() / "table.txt"), "A.TXT\n");
    // Takes the planted bad name out of src, or it would be refused again in the following cases.
    // A.TXT and sub are kept because the expected counts include them.
    for (const auto& e : fs::directory_iterator(src))
      if (e.path().filename() != "A.TXT" && e.path().filename() != "sub") fs::remove(e.path());
  }
}

// A table saved with a UTF-8 byte order mark reads as the same table without it.
TEST_F(BuilderHostile, TableWithAByteOrderMark) {
  // The table lists B.TXT before A.TXT, the reverse of alphabetical order, so the order in the
  // listing shows that the table was followed.
  write_text(src / "B.TXT", "b");
  // The mark is a literal of its own because a hex escape takes in every hex digit that follows:
  // written together, \xBF and the B of B.TXT would be read as one escape.
  write_text(scratch.path() / "table.txt",
             "\xEF\xBB\xBF"
             "B.TXT\nA.TXT\n");
  const RunResult r = build({"--table", "table.txt", src.string(), "setup"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const RunResult list = mkinstaller({"--list", "--json", "setup"}, scratch.path());
  // The opening quote is part of the search, so a name that still carried the three bytes of the
  // mark would not be found.
  const size_t b = list.out.find("\"name\": \"B.TXT\"");
  ASSERT_NE(b, std::string::npos) << list.out;
  EXPECT_LT(b, list.out.find("\"name\": \"A.TXT\""));
}

// Installers crafted to claim sizes and places the file does not have: each is refused
// in one line before anything is read or allocated by such a size (the check runs with
// 256 MiB of address space).
TEST_F(BuilderHostile, CraftedInstallersAreCheckedAgainstTheirSize) {
  const std::string example = read_text(EXAMPLE_INSTALLER);
  // The length is given outright, so the signature is not taken to end at a zero byte.
  const size_t locator = example.find(std::string(layout::locator_signature, 16));
  ASSERT_NE(locator, std::string::npos);
  // The offset of the package descriptor in the file, as the locator states it. The cases below
  // add field positions to it to reach the descriptor's fields.
  const uint64_t at = layout::get64(reinterpret_cast<const unsigned char*>(example.data()) +
                                    locator + layout::locator_descriptor_position);
  const auto put64 = [](std::string& b, size_t where, uint64_t v) {
    layout::put64(reinterpret_cast<unsigned char*>(b.data()) + where, v);
  };
  const auto put32 = [](std::string& b, size_t where, uint32_t v) {
    layout::put32(reinterpret_cast<unsigned char*>(b.data()) + where, v);
  };
  // Makes the checksum match again after a field was changed, so that the refusal is about the
  // field and not the checksum. The checksum's own field must be zero while the sum is taken. The
  // length is read from the descriptor itself, so this must not be called once that length is
  // falsified: the sum would run far past the buffer.
  const auto reseal = [&](std::string& b) {
    put32(b, at + layout::at_descriptor_checksum, 0);
    const uint64_t length = layout::get64(reinterpret_cast<const unsigned char*>(b.data()) + at +
                                          layout::at_descriptor_length);
    put32(b, at + layout::at_descriptor_checksum,
          crc32_update(0, b.data() + at, static_cast<size_t>(length)));
  };
  const std::string size = std::to_string(example.size());
  // AddressSanitizer reserves far more address space than any limit would allow.
#if defined(__SANITIZE_ADDRESS__)
  const std::string address_limit;
#else
  // ulimit -v counts in KiB: 262144 * 1024 bytes are 256 MiB. The shell limits itself, and the
  // program it then executes inherits the limit.
  const std::string address_limit = "ulimit -v 262144; ";
#endif
  // The cases change bytes in place and never the file's size, so size stays right for each
  // message. The wrapping length is 2^64 - 16: added to the descriptor's offset in 64 bits it
  // gives that offset minus 16, which a check of the plain sum against the file size would let
  // through.
  const struct {
    const char* what;
    std::function<void(std::string&)> craft;
    std::string message;
  } cases[] = {
      {"locator far past the end",
       [&](std::string& b) {
         put64(b, locator + layout::locator_descriptor_position, uint64_t{1} << 62);
       },
       "the locator points to " + std::to_string(uint64_t{1} << 62) + ", outside the file of " +
           size + " bytes"},
      {"locator into the program before itself",
       [&](std::string& b) { put64(b, locator + layout::locator_descriptor_position, 100); },
       "the locator points to 100, into the installer program, which runs to " +
           std::to_string(locator + layout::locator_size) + " at least"},
      {"locator too near the end for a header",
       [&](std::string& b) {
         // This offset is inside the file, so a check that only compares it with the file size
         // would pass; the ten bytes left cannot hold a header.
         put64(b, locator + layout::locator_descriptor_position, b.size() - 10);
       },
       "the locator points to " + std::to_string(example.size() - 10) +
           ", 10 bytes before the end of the file, too near it for a descriptor's header of " +
           std::to_string(layout::header_size)},
      {"descriptor length that wraps",
       [&](std::string& b) { put64(b, at + layout::at_descriptor_length, ~uint64_t{0} - 15); },
       "the package descriptor's length " + std::to_string(~uint64_t{0} - 15) +
           " does not fit the file of " + size + " bytes"},
      {"four thousand million entries",
       [&](std::string& b) {
         // The count is 4294967295, the largest the 32-bit field holds, while the descriptor's
         // length stays as it was. The two must be compared before room for that many entries is
         // made.
         put32(b, at + layout::at_entry_count, 0xFFFFFFFFu);
         reseal(b);
       },
       "package descriptor is damaged (its length disagrees with its entries)"},
      {"an entry of 2^63 bytes",
       [&](std::string& b) {
         // 2^63 sets just the top bit, so the size would turn negative if taken as a signed 64-bit
         // number.
         put64(b, at + layout::records_start + layout::v4_size, uint64_t{1} << 63);
         reseal(b);
       },
       "package descriptor is damaged (a field holds an impossible value)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string crafted = example;
    c.craft(crafted);
    write_text(scratch.path() / "crafted", crafted);
    for (const char* mode : {"--check", "--list"}) {
      // With sh -c, the first word after the script becomes $0 and the rest "$@", so the exec runs
      // mkinstaller with its mode and file and needs no quoting. As exec replaces the shell, the
      // status is the program's own.
      const RunResult r = run_program_capture(
          "/bin/sh", {"-c", address_limit + "exec \"$0\" \"$@\"", MKINSTALLER, mode, "crafted"},
          scratch.path());
      EXPECT_EQ(r.status, 1) << mode;
      EXPECT_EQ(r.err, "mkinstaller: crafted: " + c.message + "\n") << mode;
    }
  }
}

// SIGINT while the archive is written: the partial installer is removed, the build
// ends as that signal ends it.
TEST_F(BuilderHostile, InterruptedBuildLeavesNothingBehind) {
  const fs::path big = src / "BIG.DAT";
  {
    std::ofstream f(big, std::ios::binary);
    // Seeking to the last byte of 1 GiB and writing only that one leaves a hole before it, where
    // the file system supports holes. The build still has 1073741824 bytes to pack, which gives
    // the signal time to arrive midway.
    f.seekp((std::streamoff{1} << 30) - 1);
    f.put('x');
  }
  const fs::path out_dir = scratch.path() / "out";
  fs::create_directories(out_dir);
  std::vector<std::string> all{MKINSTALLER, src.string(), (out_dir / "setup").string()};
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Spawned directly because run_program_capture returns only after the child has ended, and this
  // test needs the pid while the build runs.
  ASSERT_EQ(posix_spawn(&pid, MKINSTALLER, nullptr, nullptr, argv.data(), environ), 0);
  // Once the partial file is there, the signal.
  bool seen = false;
  // Polls up to 2000 times, a millisecond or more apart, so for about two seconds at least. Any
  // entry in out_dir counts, whatever name the partial file has.
  for (int i = 0; i < 2000 && !seen; ++i) {
    seen = !fs::is_empty(out_dir);
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(seen);
  ASSERT_EQ(kill(pid, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A build that caught the signal and then exited with a status such as 130 would fail here: the
  // process must really end by SIGINT, as a calling shell expects.
  ASSERT_TRUE(WIFSIGNALED(status))
      << "the build ended with " << WEXITSTATUS(status) << " before the signal came";
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_TRUE(fs::is_empty(out_dir));
}

// What stands at OUTPUT is replaced only when it is a plain file: a FIFO, a device node
// and a link to either are left as they are, also for root; OUTPUT reached through a
// bind mount of SOURCE_DIR lies inside it. Each case runs in a private tmpfs in a mount
// namespace of its own, which ends with the child that made it.
TEST_F(BuilderHostile, OutputThatIsNoPlainFileOrLiesInsideThroughABindMount) {
  const fs::path t = scratch.path() / "t";
  fs::create_directories(t);
  const std::string s = src.string();
  const struct {
    const char* what;
    const char* name;     // OUTPUT, in the tmpfs
    const char* message;  // after "mkinstaller: OUTPUT <OUTPUT> "
  } cases[] = {
      {"a FIFO", "fifo", "is a FIFO; only a plain file is replaced"},
      {"a character device", "null", "is a character device; only a plain file is replaced"},
      {"a link to the device", "to-null", "is a symbolic link; only a plain file is replaced"},
      {"a link to the FIFO", "to-fifo", "is a symbolic link; only a plain file is replaced"},
      {"inside SOURCE_DIR through a bind mount", "bound/setup",
       nullptr},  // the message names SOURCE_DIR
  };
  // Lines of the child's findings: a skip, or what stands in the tmpfs and then a line
  // per case: its status, its standard error ("|" for a line end) and what stands.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  // The mounts are made in a child so that the test process keeps its own view of the file system.
  // The child makes no gtest assertions, whose results would be lost with it; it sends text
  // through the pipe and the parent judges it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    std::ostringstream out;
    // Describes the tmpfs as one line. lstat looks at a link itself, not its target, and the file
    // type is printed in octal: 10000 for a FIFO, 20000 for a character device, 120000 for a link.
    // The list of names after that shows any partial file left behind, also in the bind-mounted
    // source.
    auto stand = [&] {
      std::ostringstream st;
      for (const char* n : {"fifo", "null", "to-null", "to-fifo"}) {
        struct stat at;
        if (::lstat((t / n).c_str(), &at) != 0) {
          st << n << "=gone ";
          continue;
        }
        st << n << "=" << std::oct << (at.st_mode & S_IFMT) << std::dec;
        if (S_ISCHR(at.st_mode)) st << ":" << major(at.st_rdev) << "," << minor(at.st_rdev);
        st << " ";
      }
      std::vector<std::string> names;
      // lexically_relative works on the text of the path alone, so to-null keeps its name;
      // fs::relative would resolve it to null.
      for (const auto& e : fs::recursive_directory_iterator(t))
        names.push_back(e.path().lexically_relative(t).string());
      std::sort(names.begin(), names.end());
      for (const std::string& n : names) st << n << ";";
      return st.str();
    };
    const char* failed = nullptr;
    // The order matters: first a namespace of its own, then private propagation, since mounts made
    // in a shared tree would also appear outside. The chain stops at the first call that fails,
    // and without the needed privileges that leads to a skip, not a failure.
    if (::unshare(CLONE_NEWNS) != 0)
      failed = "unshare(CLONE_NEWNS)";
    else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      failed = "making the mounts private";
    else if (::mount("tmpfs", t.c_str(), "tmpfs", 0, "size=16m") != 0)
      failed = "mounting a tmpfs";
    else if (::mkfifo((t / "fifo").c_str(), 0600) != 0)
      failed = "mkfifo";
    else if (::mknod((t / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
      failed = "mknod";
    else if (::symlink("null", (t / "to-null").c_str()) != 0 ||
             ::symlink("fifo", (t / "to-fifo").c_str()) != 0 ||
             ::mkdir((t / "bound").c_str(), 0755) != 0)
      failed = "making the links";
    else if (::mount(s.c_str(), (t / "bound").c_str(), nullptr, MS_BIND, nullptr) != 0)
      failed = "a bind mount";
    if (failed != nullptr) {
      out << "skip " << failed << ": " << std::strerror(errno) << "\n";
    } else {
      out << "before " << stand() << "\n";
      for (const auto& c : cases) {
        const RunResult r = build({s, (t / c.name).string()});
        std::string err = r.err;  // on the case's one line
        // Line ends become "|" so that each case stays one line of the report, with tabs between
        // its three fields.
        for (size_t at; (at = err.find('\n')) != std::string::npos;) err.replace(at, 1, "|");
        out << r.status << "\t" << err << "\t" << stand() << "\n";
      }
    }
    const std::string text = out.str();
    (void)!::write(report[1], text.data(), text.size());
    // _exit leaves without running destructors or exit handlers, which belong to the parent's copy
    // of the test.
    _exit(0);
  }
  ::close(report[1]);
  std::string text;
  char buffer[4096];
  // Reads until end of file, which comes only once every write end is closed; that is why the
  // parent closes its own first. Reading before waitpid also keeps a child with a long report from
  // blocking on a full pipe while the parent waits for it.
  for (ssize_t k; (k = ::read(report[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(k));
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  if (text.rfind("skip ", 0) == 0) GTEST_SKIP() << "no private tmpfs here: " << text.substr(5);
  std::istringstream lines(text);
  std::string before;
  std::getline(lines, before);
  // Checks the starting state first, since each case is compared with this line: the four nodes
  // have the right types and A.TXT is visible through the bind mount.
  EXPECT_EQ(before,
            "before fifo=10000 null=20000:1,3 to-null=120000 to-fifo=120000 bound;bound/A.TXT;"
            "fifo;null;to-fifo;to-null;");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string status_line, err, stands;
    std::getline(lines, status_line, '\t');
    std::getline(lines, err, '\t');
    std::getline(lines, stands);
    EXPECT_EQ(status_line, "1");
    const std::string output = (t / c.name).string();
    EXPECT_EQ(err, "mkinstaller: OUTPUT " + output + " " +
                       (c.message != nullptr ? std::string(c.message)
                                             : "lies inside SOURCE_DIR " + s +
                                                   "; the installer would pack itself next time") +
                       "|");
    // The child's line for a case lacks the leading word, so it is put back before comparing.
    // Equal lines mean the types, the device numbers and the set of names are all unchanged.
    EXPECT_EQ("before " + stands, before);
  }
  // Seen from the parent, t is still the plain folder made at the start; a FIFO here would mean
  // that the child's mount had spread to this namespace.
  EXPECT_FALSE(fs::exists(t / "fifo")) << "the tmpfs outlived its namespace";
}

// A file-size limit below the installer's size: one line naming it, status 1, nothing
// left (the signal the limit raises would end the build without a word).
TEST_F(BuilderHostile, FileSizeLimitIsNamedInALine) {
  const fs::path out_dir = scratch.path() / "out";
  fs::create_directories(out_dir);
  const std::string output = (out_dir / "setup").string();
  // A POSIX shell counts ulimit -f in blocks of 512 bytes, so 64 allows 32 KiB. The && keeps the
  // build from running without the limit if it cannot be set.
  const RunResult r = run_program_capture(
      "/bin/sh", {"-c", "ulimit -f 64 && exec \"$0\" \"$@\"", MKINSTALLER, src.string(), output},
      scratch.path());
  // Death by SIGXFSZ, the signal's default action, would be reported by run_program_capture as a
  // status above 128.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "mkinstaller: cannot write " + output + ": the file size limit was hit (ulimit -f)\n");
  EXPECT_TRUE(fs::is_empty(out_dir));
}

}  // namespace
