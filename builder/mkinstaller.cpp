// mkinstaller: turns a folder of files into an installer executable, and lists, checks
// and extracts installers without running them.
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builder/errors.h"
#include "builder/host_files.h"
#include "builder/inspect.h"
#include "builder/package_build.h"
#include "builder/signing.h"
#include "builder/stub.h"
#include "common/end.h"
#include "installer/command_line.h"

namespace {

// Nothing ties this text to parse_arguments: an option added or changed there has to be changed
// here by hand.
constexpr const char* usage_text =
    "usage: mkinstaller [options] SOURCE_DIR OUTPUT\n"
    "       mkinstaller --list [--json] INSTALLER\n"
    "       mkinstaller --check INSTALLER\n"
    "       mkinstaller --extract INSTALLER DIR\n"
    "       mkinstaller [--title TEXT] [--date TEXT] [--time TEXT] --print-picture FILE\n"
    "       mkinstaller [--upper-case] [--follow] --print-table SOURCE_DIR\n"
    "       mkinstaller --keygen NAME [--no-password] [--password-file FILE]\n"
    "       mkinstaller --verify INSTALLER --key PUBLIC_KEY\n"
    "\n"
    "Builds an installer executable from the files in SOURCE_DIR.\n"
    "\n"
    "options:\n"
    "  --table FILE        the entries in order, one a line (\"PATH\\\" starts a folder);\n"
    "                      default: the whole tree, each folder's files sorted by name,\n"
    "                      then each subfolder with its files and subfolders\n"
    "  --upper-case        store names in upper case (default: as the source spells them)\n"
    "  --follow            store what a symbolic link inside SOURCE_DIR points to (default:\n"
    "                      links are stored as links); a folder reached twice is stored once\n"
    "  --skip-dangling     leave out symbolic links that point to nothing\n"
    "  --refuse-external-links\n"
    "                      refuse absolute links and links that climb above SOURCE_DIR\n"
    "  --exclude PATTERN   leave out what PATTERN matches, a shell pattern on the path below\n"
    "                      SOURCE_DIR (\"*.o\", \"doc\", \"usr/share/man\"), as tar's\n"
    "                      --exclude; repeatable\n"
    "  --exclude-from FILE the same for each line of FILE\n"
    "  --releaser NAME     who released the package (at most 10 characters; default none)\n"
    "  --date TEXT         release date (at most 8 characters; default today, DD-MM-YY)\n"
    "  --time TEXT         release time (at most 5 characters; default now, HH:MM)\n"
    "  --picture FILE      background picture: a 4000-byte raw screen (.BIN) or ANSI art\n"
    "                      (.ANS) keeping the installer's lamps, labels and log marks;\n"
    "                      default: a plain frame showing the title and release\n"
    "  --title TEXT        the package's title on the default picture (at most 40\n"
    "                      characters; default: the source folder's name)\n"
    "  --viewer PATH       program started after installing, below the destination, e.g.\n"
    "                      \\DOCS\\README.EXE or /DOCS/README.EXE (.EXE, .COM, .BAT or an\n"
    "                      execute bit in the source)\n"
    "  --bar-step N        progress bar cells per entry (default 25 / entries)\n"
    "  --encode PATH       store the file PATH (name ending in \"C\") in word-stream form\n"
    "                      under a name ending in \"_\"; repeatable\n"
    "  --arch MACHINE      the machine the installer runs on: x86_64, aarch64, armhf,\n"
    "                      i386, win64 (default: this one's), or all: one installer for\n"
    "                      each, OUTPUT-MACHINE; a Windows installer's name ends in .exe\n"
    "  --compress CODING   the archive as one xz stream (the default), one LZ4 frame\n"
    "                      (lz4: larger, decodes faster) or stored as it is (none)\n"
    "  --level N           0 (fastest) to 9 (smallest, the default; xz: its extreme preset)\n"
    "  --window SIZE       xz's dictionary, e.g. 8M (default: the archive's size, at most\n"
    "                      64M, the installer's largest)\n"
    "  --filter FILTER     x86: code the archive behind the x86 branch filter (smaller\n"
    "                      for distinct x86 programs); none (the default)\n"
    "  --sign SECRET_KEY   sign the installer with a minisign secret key: a trailer of\n"
    "                      512 bytes covering every byte before it\n"
    "  --detached          with --sign: also write OUTPUT.minisig (of the whole file)\n"
    "  --sha256-file       also write OUTPUT.sha256 (for sha256sum -c)\n"
    "  --password-file FILE  the secret key's password: the file's first line (default:\n"
    "                      the variable MKINSTALLER_PASSWORD, else asked on the terminal)\n"
    "  -h, --help, --version\n"
    "\n"
    "  --print-picture FILE  write the default picture to FILE as a starting point: a raw\n"
    "                      screen when FILE ends in .BIN, else ANSI art\n"
    "  --print-table SOURCE_DIR  print the table that SOURCE_DIR gives without --table\n"
    "  --keygen NAME       make a minisign key pair, NAME.key (secret, sealed with a\n"
    "                      password unless --no-password) and NAME.pub\n"
    "  --verify INSTALLER  check its signature with --key PUBLIC_KEY (a minisign public\n"
    "                      key file or its base64 line) and check it whole\n"
    "\n"
    "Options take their value as the next argument or after \"=\" (--bar-step=2).\n"
    "SOURCE_DATE_EPOCH, when set, gives the default release date and time (UTC).\n"
    "\n"
    "exit status: 0 done (a warning may have been printed); 1 the package was refused, the\n"
    "build failed, the installer is not whole, or standard output could not be written;\n"
    "2 a bad command line\n";

// Build is what a command line without a mode option means. main's switch handles each value and
// has no default, so a new one needs a case there.
enum class Mode { Build, List, Check, Extract, PrintPicture, PrintTable, Keygen, Verify };

// `status`, when standard output took everything printed (through the C library, and
// the listing through the installer's own writer); else 1 (when `status` was 0) and a
// line on standard error saying why, so that a listing lost on a full disk or a closed
// pipe never counts as done.
// `earlier` is the error of a write the C library made before (a text longer than its
// buffer is written out in part while it is put), which the stream keeps no word of.
int written(int status, int earlier = 0) {
  // The installer's own writer does not go through the C library, so its error is asked for
  // separately, and first.
  int error = standard_output_error();
  if (error == 0) {
    // Cleared so that an old errno is not taken for the flush's. A flush can succeed although an
    // earlier write failed, which only ferror still shows; then `earlier` gives the reason, or EIO
    // stands in.
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    error = errno != 0 ? errno : earlier != 0 ? earlier : EIO;
  }
  std::fprintf(stderr, "mkinstaller: cannot write standard output: %s\n", std::strerror(error));
  // A failure status that the caller already had is kept; only 0 turns into 1.
  return status == 0 ? 1 : status;
}

// What the command line said, before any work is done. Only main moves the operands into the
// request, as their meaning depends on the mode.
struct Arguments {
  Mode mode = Mode::Build;
  bool json = false;
  bool no_password = false;
  std::optional<std::string> key;  // --verify's public key
  // Used by more than building: --print-picture reads it, --print-table takes its tree options and
  // --keygen its password source.
  BuildRequest request;
  // Holds the values of --print-picture, --print-table, --keygen and --verify too, so that main
  // finds a mode's file at index 0 in either style.
  std::vector<std::string> operands;
};

// Exact, lower-case names only: "XZ" is refused with a usage error, which ends in status 2.
ArchiveCoding parse_coding(const std::string& text) {
  if (text == "xz") return ArchiveCoding::Xz;
  if (text == "lz4") return ArchiveCoding::Lz4;
  if (text == "none") return ArchiveCoding::Stored;
  throw UsageError("--compress takes xz, lz4 or none, not \"" + text + "\"");
}

int parse_level(const std::string& text) {
  // Exactly one digit, so "10", "05", "-1" and an empty value are all refused.
  if (text.size() != 1 || text[0] < '0' || text[0] > '9')
    throw UsageError("--level takes 0 to 9, not \"" + text + "\"");
  return text[0] - '0';
}

BranchFilter parse_filter(const std::string& text) {
  // An explicit "none" still counts as a coding option, so it is refused together with --list, for
  // example.
  if (text == "x86") return BranchFilter::X86;
  if (text == "none") return BranchFilter::None;
  throw UsageError("--filter takes x86 or none, not \"" + text + "\"");
}

// The patterns of an --exclude-from file, one a line (a line's bytes as they are, a
// carriage return at its end dropped); empty lines are skipped.
void exclude_lines(const std::string& file, std::vector<std::string>& patterns) {
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr)
    throw BuildError("cannot read the --exclude-from file " + escaped(file) + ": " +
                     std::strerror(errno));
  std::string line;
  int c;
  // The second condition keeps the last line when the file does not end in a line break: "a\nb"
  // gives both "a" and "b".
  while ((c = std::fgetc(in)) != EOF || !line.empty()) {
    if (c != '\n' && c != EOF) {
      line += static_cast<char>(c);
      continue;
    }
    // Dropped before the test for emptiness, so a line holding only CR LF is skipped like an empty
    // one.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) patterns.push_back(line);
    line.clear();
    if (c == EOF) break;
  }
  // fgetc returns EOF for a read error as well as for the end of the file; only ferror tells them
  // apart, and it must be asked before the stream is closed.
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  // A BuildError although it arises while options are read: an unreadable file ends in status 1,
  // not in the 2 of a bad command line.
  if (failed) throw BuildError("cannot read the --exclude-from file " + escaped(file));
}

double parse_number(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  // The whole text must be used up: "2.5" passes, "2x" does not. Empty text needs its own test,
  // since strtod stops at once on its terminator; errno catches a number out of range, such as
  // 1e999.
  if (text.empty() || *end != '\0' || errno != 0)
    throw UsageError("--bar-step needs a number, not \"" + text + "\"");
  return v;
}

// Works in two passes: the loop only records what was given, and the checks after it judge the
// combinations, so the order of options does not matter to them.
Arguments parse_arguments(int argc, char** argv) {
  Arguments a;
  // The coding options are noted in a flag of their own, because a value equal to the default
  // would not show that the option was given.
  bool mode_set = false, options_end = false, coding_options = false;
  auto set_mode = [&](Mode m, const std::string& option) {
    // Any second mode is refused, the same one repeated included.
    if (mode_set)
      throw UsageError(option +
                       " cannot be combined with another of --list, --check, --extract, "
                       "--keygen, --verify");
    a.mode = m;
    mode_set = true;
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // The only short option. Other arguments with a single dash, "-" among them, fall through to
    // the operands.
    if (!options_end && arg == "-h") arg = "--help";
    // After "--" everything is an operand, so a folder whose name starts with two dashes can still
    // be given.
    if (options_end || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      a.operands.push_back(arg);
      continue;
    }
    // Only the first "--" ends the options; a second one has already been taken as an operand
    // above.
    if (arg == "--") {
      options_end = true;
      continue;
    }
    std::string value;
    bool has_value = false;
    // Splits at the first "=" only: "--title=a=b" gives the value "a=b". "--title=" gives an empty
    // value, which `has_value` tells from none. From here on `arg` is the bare name, as the
    // messages print it.
    if (const size_t eq = arg.find('='); eq != std::string::npos)
      value = arg.substr(eq + 1), arg = arg.substr(0, eq), has_value = true;
    // Takes the next argument whatever it looks like: in "--title --list" the title is "--list".
    // It advances `i`, so an option must call it only once.
    auto take = [&]() -> std::string {
      if (has_value) return value;
      if (i + 1 >= argc) throw UsageError(arg + " needs a value");
      return argv[++i];
    };
    // Flags call this first, so that "--json=no" is an error and does not switch JSON on.
    auto no_value = [&]() {
      if (has_value) throw UsageError(arg + " takes no value");
    };
    // Acts as soon as it is reached: later arguments are not looked at, while an error before it
    // is still reported.
    if (arg == "--help") {
      // The text may be written out while fputs runs. Its errno is caught right after, and only if
      // the stream failed, because `written` clears errno before its own flush.
      errno = 0;
      std::fputs(usage_text, stdout);
      std::exit(written(0, std::ferror(stdout) ? errno : 0));
    } else if (arg == "--version") {
      std::printf("mkinstaller %s\ninstallers for:", MKINSTALLER_VERSION);
      // The machine's name is printed with a length, as a string view need not end in NUL. The
      // last element is recognised by its address, so carried_stubs() must give the same elements
      // at each call.
      for (const CarriedStub& stub : carried_stubs())
        std::printf(" %.*s (%zu bytes)%s", static_cast<int>(stub.machine.size()),
                    stub.machine.data(), stub.program.size(),
                    &stub == &carried_stubs().back() ? "" : ",");
      std::printf("\n");
      std::exit(written(0));
    } else if (arg == "--list")
      no_value(), set_mode(Mode::List, arg);
    else if (arg == "--check")
      no_value(), set_mode(Mode::Check, arg);
    else if (arg == "--extract")
      no_value(), set_mode(Mode::Extract, arg);
    else if (arg == "--print-picture")
      set_mode(Mode::PrintPicture, arg), a.operands.push_back(take());
    else if (arg == "--print-table")
      set_mode(Mode::PrintTable, arg), a.operands.push_back(take());
    else if (arg == "--keygen")
      set_mode(Mode::Keygen, arg), a.operands.push_back(take());
    else if (arg == "--verify")
      set_mode(Mode::Verify, arg), a.operands.push_back(take());
    else if (arg == "--key")
      a.key = take();
    else if (arg == "--sign")
      a.request.sign = take();
    else if (arg == "--detached")
      no_value(), a.request.detached = true;
    else if (arg == "--no-password")
      no_value(), a.no_password = true;
    else if (arg == "--password-file")
      a.request.password.file = take();
    else if (arg == "--sha256-file")
      no_value(), a.request.sha256_file = true;
    else if (arg == "--json")
      no_value(), a.json = true;
    else if (arg == "--table")
      a.request.table_file = take();
    else if (arg == "--releaser")
      a.request.releaser = take();
    else if (arg == "--date")
      a.request.date = take();
    else if (arg == "--time")
      a.request.time = take();
    else if (arg == "--picture")
      a.request.picture = take();
    else if (arg == "--viewer")
      a.request.viewer = take();
    else if (arg == "--bar-step")
      a.request.bar_step = parse_number(take());
    else if (arg == "--encode")
      a.request.encode.push_back(take());
    else if (arg == "--title")
      a.request.title = take();
    else if (arg == "--arch")
      a.request.machine = take();
    else if (arg == "--compress")
      a.request.coding.coding = parse_coding(take()), coding_options = true;
    else if (arg == "--level")
      a.request.coding.level = parse_level(take()), coding_options = true;
    else if (arg == "--window")
      a.request.coding.window = parse_size(take(), "--window"), coding_options = true;
    else if (arg == "--filter")
      a.request.coding.filter = parse_filter(take()), coding_options = true;
    else if (arg == "--upper-case")
      no_value(), a.request.tree.upper_case = true;
    else if (arg == "--follow")
      no_value(), a.request.tree.follow_links = true;
    else if (arg == "--skip-dangling")
      no_value(), a.request.tree.skip_dangling = true;
    else if (arg == "--refuse-external-links")
      no_value(), a.request.tree.refuse_external_links = true;
    else if (arg == "--exclude")
      a.request.tree.exclude.push_back(take());
    else if (arg == "--exclude-from")
      exclude_lines(take(), a.request.tree.exclude);
    else
      throw UsageError("unknown option " + arg);
  }
  const BuildRequest& r = a.request;
  // Gathers the options that only matter to a build. The password file is left out because
  // --keygen takes it too; it has its own check below, as do --json, --key and --no-password.
  const bool build_options = r.table_file || r.releaser || r.date || r.time || r.picture ||
                             r.viewer || r.bar_step || !r.encode.empty() || r.title ||
                             r.tree.upper_case || r.tree.follow_links || !r.tree.exclude.empty() ||
                             r.tree.skip_dangling || r.tree.refuse_external_links || r.machine ||
                             r.sha256_file || r.sign || r.detached || coding_options;
  // This mode and the next make use of part of the build request, so each is held against its own
  // list instead of `build_options`.
  if (a.mode == Mode::PrintPicture) {
    if (r.table_file || r.releaser || r.picture || r.viewer || r.bar_step || !r.encode.empty() ||
        r.tree.upper_case || r.tree.follow_links || !r.tree.exclude.empty() || r.machine ||
        r.sha256_file || r.sign || r.detached || coding_options)
      throw UsageError("--print-picture takes only --title, --date and --time");
  } else if (a.mode == Mode::PrintTable) {
    if (r.table_file || r.releaser || r.date || r.time || r.picture || r.viewer || r.bar_step ||
        !r.encode.empty() || r.title || r.machine || r.sha256_file || r.sign || r.detached ||
        coding_options)
      throw UsageError("--print-table takes only --upper-case, --follow and --exclude");
  } else if (a.mode != Mode::Build && build_options) {
    throw UsageError(
        "build options cannot be used with --list, --check, --extract, --keygen or --verify");
  }
  if (a.mode == Mode::Verify && !a.key) throw UsageError("--verify needs --key PUBLIC_KEY");
  if (a.key && a.mode != Mode::Verify) throw UsageError("--key goes with --verify");
  // The detached signature is made with the same key, so without --sign there is nothing to write.
  if (r.detached && !r.sign) throw UsageError("--detached goes with --sign");
  if (a.no_password && a.mode != Mode::Keygen) throw UsageError("--no-password goes with --keygen");
  // The key is either stored unsealed or sealed with the password from the file; both at once have
  // no meaning.
  if (a.no_password && r.password.file)
    throw UsageError("--no-password and --password-file exclude each other");
  // --sign has been refused above outside a build, so here it implies one.
  if (r.password.file && a.mode != Mode::Keygen && !r.sign)
    throw UsageError("--password-file goes with --keygen or --sign");
  if (a.json && a.mode != Mode::List) throw UsageError("--json goes with --list");
  // Tests the patterns, not the option: an --exclude-from file with no patterns in it may stand
  // beside --table.
  if (r.table_file && !r.tree.exclude.empty())
    throw UsageError(
        "--exclude and --exclude-from leave entries out of the derived table; a "
        "--table lists only what it names");
  // "all" is no machine but main's request for a loop, so it is let through before the lookup.
  if (r.machine && *r.machine != "all" && !carried_stub(*r.machine)) {
    // Built from the installers this program carries, so the message names only machines that
    // would be accepted.
    std::string carried;
    for (const CarriedStub& stub : carried_stubs())
      carried += std::string(carried.empty() ? "" : ", ") + std::string(stub.machine);
    throw UsageError("--arch takes " + carried + " or all, not \"" + *r.machine + "\"");
  }
  // --build and --extract need two operands, the other modes one.
  const bool one = a.mode == Mode::List || a.mode == Mode::Check || a.mode == Mode::PrintPicture ||
                   a.mode == Mode::PrintTable || a.mode == Mode::Keygen || a.mode == Mode::Verify;
  // A mode's own value is already among the operands: "--print-picture a.bin b" counts two and is
  // refused.
  if (a.operands.size() != (one ? 1 : 2))
    throw UsageError(std::string(a.mode == Mode::Build     ? "expected SOURCE_DIR and OUTPUT"
                                 : a.mode == Mode::Extract ? "--extract expects INSTALLER and DIR"
                                 : a.mode == Mode::PrintPicture ? "--print-picture takes FILE alone"
                                 : a.mode == Mode::PrintTable
                                     ? "--print-table takes SOURCE_DIR alone"
                                     : "expected one INSTALLER") +
                     ", got " + decimal(a.operands.size()) + " operands");
  return a;
}

}  // namespace

// A Windows installer's name ends in ".exe", which Windows needs to start it.
std::string windows_name(const std::string& output, std::string_view machine) {
  // Other machines keep the name exactly as typed.
  if (machine != "win64") return output;
  // The length is tested first because size() - 4 would wrap around for a shorter name. "setup"
  // becomes "setup.exe".
  std::string tail = output.size() >= 4 ? output.substr(output.size() - 4) : "";
  // Any spelling of the ending counts, so "Setup.EXE" stays as it is. The cast matters: tolower is
  // undefined for the negative values that a plain char can hold.
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".exe" ? output : output + ".exe";
}

// Chooses the work and turns its outcome into the exit status: 0 or the called function's own
// status, 2 for a bad command line, 1 for other errors.
int main(int argc, char** argv) {
  // A file-size limit (ulimit -f) shows as a failed write, reported in a line, not as a
  // kill without one.
  ::signal(SIGXFSZ, SIG_IGN);
  // --list, --check and --extract read and write through the installer's own file
  // services, which end a program on a failed operation: here that becomes one error
  // line, the report's plain-words line (file, directory, reason).
  set_report_handler([](int, const char* first_line, const char* second_line) {
    // Throwing leaves the failed operation and lands in the handlers below. The second line is
    // preferred as the plainer one; the first serves when there is no second.
    throw BuildError(second_line[0] != '\0' ? second_line : first_line);
  });
  try {
    // Inside the try, so that usage errors reach their handler.
    Arguments a = parse_arguments(argc, argv);
    switch (a.mode) {
      case Mode::List:
        // `written` comes last in each case: output still in the buffer can fail after the work
        // itself succeeded.
        return written(list_installer(a.operands[0], a.json));
      case Mode::Check:
        return written(check_installer(a.operands[0]));
      case Mode::Extract:
        return written(extract_installer(a.operands[0], a.operands[1]));
      case Mode::PrintPicture:
        print_default_picture(a.request, a.operands[0]);
        return written(0);
      case Mode::PrintTable:
        // No table is passed, so the entries are derived from the tree with the given tree
        // options. The result of fputs may be ignored, as `written` looks at the stream's error
        // state.
        std::fputs(table_text(collect_entries(a.operands[0], std::nullopt, {}, a.request.tree),
                              a.operands[0])
                       .c_str(),
                   stdout);
        return written(0);
      case Mode::Verify:
        return written(verify_installer(a.operands[0], *a.key));
      case Mode::Keygen:
        // The pair is made with minisign's own password cost.
        generate_key_pair(a.operands[0], a.request.password, a.no_password,
                          default_password_cost());
        return written(0);
      case Mode::Build:
        a.request.source_dir = a.operands[0];
        a.request.output = a.operands[1];
        // False when --arch was not given, as an empty optional equals no string.
        if (a.request.machine == "all") {
          // One installer for each machine, each named for it.
          for (const CarriedStub& stub : carried_stubs()) {
            // A fresh copy for each machine: changing the shared request would pile up the
            // suffixes, as in "setup-x86_64-aarch64".
            BuildRequest one = a.request;
            one.machine = std::string(stub.machine);
            // The machine goes before the ending: "setup" gives "setup-win64.exe" for Windows and
            // "setup-aarch64" for aarch64.
            one.output =
                windows_name(a.request.output + "-" + std::string(stub.machine), stub.machine);
            // The first failure throws out of the loop, so the machines after it are not built,
            // and nothing here removes the installers already written.
            build_installer(one);
          }
        } else {
          // The name is adjusted only for a machine named by --arch; without it the output keeps
          // the name as typed.
          if (a.request.machine)
            a.request.output = windows_name(a.request.output, *a.request.machine);
          build_installer(a.request);
        }
        return written(0);
    }
  } catch (const UsageError& e) {
    // e.what() can repeat arguments from the command line, so it is escaped before it reaches the
    // terminal.
    std::fprintf(stderr, "mkinstaller: %s (try --help)\n", escaped(e.what()).c_str());
    return 2;
  } catch (const BuildError& e) {
    // Several refusals come as several lines, each its own message; whatever else a
    // line holds of control characters is shown escaped, never sent to the terminal.
    const std::string all = e.what();
    // `<=` lets an empty message still print one line. For "a\nb" the parts begin at 0 and 2, and
    // `at` = 4 then ends the loop.
    for (size_t at = 0; at <= all.size();) {
      // For the last part find gives npos, which the min turns into the end of the text.
      const size_t end = std::min(all.find('\n', at), all.size());
      std::fprintf(stderr, "mkinstaller: %s\n", escaped(all.substr(at, end - at)).c_str());
      at = end + 1;
    }
    return 1;
  } catch (const std::exception& e) {
    // Catches what the standard library throws, such as a failed allocation, so that it ends in a
    // message and status 1 instead of std::terminate.
    std::fprintf(stderr, "mkinstaller: %s\n", escaped(e.what()).c_str());
    return 1;
  }
  // Each mode returns inside the switch; this line only answers for a value outside the
  // enumeration.
  return 1;
}
