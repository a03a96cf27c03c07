/*
 * Starts child processes with their output captured, and on top of that drives a program inside a
 * tmux pane. A session method asks or tells the server something by building a tmux command line,
 * which goes through tmux(), run_capture() and run_piped() as one short-lived client process found
 * by socket_. The pane's shell reports back in two ways: terminal modes through files in
 * state_dir_, and the exit status through the pane title. The waiting methods poll these answers
 * until a deadline. Screen and status can be asked for only while the server lives, the mode files
 * until the destructor removes them.
 */
#include "tmux_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace e2e {

Ran run_piped(const std::vector<std::string>& argv, const std::string& cwd,
              const std::string& stdout_file) {
  int out[2], err[2];
  // Both ends close at exec; the copies that dup2 makes on 1 and 2 do not carry the flag and so
  // stay open in the program.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    if (!stdout_file.empty()) {
      // Opened before the chdir below, so a relative path counts from the caller's directory, not
      // from cwd. The codes 125, 126 and 127 tell a failed open, chdir and exec apart.
      const int file = open(stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (file < 0) _exit(125);
      dup2(file, 1);
    }
    dup2(err[1], 2);
    // Nothing else of the test's descriptors reaches the program, nor a server it
    // starts (a tmux server would hold them for as long as it lives).
    close_range(3, ~0U, 0);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // _exit skips the exit handlers and stdio buffers copied from the test process, which would
    // otherwise be run and flushed a second time here.
    _exit(127);
  }
  // The parent must give up its write ends, or the reads below would never see end of file and the
  // loop would not finish.
  close(out[1]);
  close(err[1]);
  Ran r;
  // Both pipes are watched together: reading one to its end first could block for good while the
  // child waits for room in the other.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_pipes = 2;
  while (open_pipes > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A closed pipe has fd -1, which poll skips. Any event is taken, not just POLLIN, because a
      // hang-up without data must still reach read() to be counted as the end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
        continue;
      }
      (i == 0 ? r.out : r.err).append(buffer, static_cast<size_t>(n));
    }
  }
  // Finds something to close only when poll failed and broke off the loop.
  for (const pollfd& f : fds)
    if (f.fd >= 0) close(f.fd);
  int st = 0;
  waitpid(pid, &st, 0);
  // A program ended by SIGKILL (9) gives 137, the number a shell would report.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

std::string run_capture(const std::vector<std::string>& argv, int* status) {
  Ran r = run_piped(argv);
  if (status != nullptr) *status = r.status;
  // r.out is a member, not a local variable, so without std::move it would be copied.
  return std::move(r.out);
}

std::string file_text(const std::string& path) {
  std::string out;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  ssize_t n;
  // Reads until end of file instead of asking for the size first, since files under /proc report a
  // size of 0. An interrupted read is tried again; another error ends the loop with what was read
  // so far.
  while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

TempDir::TempDir(const std::string& prefix) {
  // mkdtemp writes the chosen name over the six X's, so it needs a writable buffer.
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Gives the owner access again in case a test took it from this directory, as removal needs it.
  // The error_code forms keep the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(path_, ec);
}

bool have_program(const std::string& name) {
  int status = 0;
  // `command -v` is built into the shell, hence sh. The name is pasted in unquoted and must be a
  // plain word.
  run_capture({"sh", "-c", "command -v " + name}, &status);
  return status == 0;
}

TmuxSession::TmuxSession(const std::string& command, const std::string& cwd,
                         const SessionOptions& options)
    : columns_(options.columns), rows_(options.rows) {
  // The process id separates test programs running at the same time, the counter the sessions
  // within one of them, so that no two share a server.
  static std::atomic<int> counter{0};
  socket_ = "installer-e2e-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  // The shell around the program keeps its exit status and the terminal's modes before
  // and after it in files, which stay readable whatever tmux makes of the pane's end.
  char pattern[] = "/tmp/installer-e2e-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  state_dir_ = pattern;
  // An empty configuration keeps the user's own tmux.conf from changing how the session behaves.
  std::string conf = "/dev/null";
  if (!options.tmux_conf.empty()) {
    conf = state_dir_ + "/tmux.conf";
    std::string text;
    for (const auto& line : options.tmux_conf) text += line + "\n";
    const int fd = open(conf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("cannot write " + conf);
    close(fd);
  }
  // One command list: the pane stays after the program ends, so that its screen and
  // exit status can still be read, and Esc reaches the program without delay.
  std::vector<std::string> args = {"-f",
                                   conf,
                                   "start-server",
                                   ";",
                                   "set-option",
                                   "-g",
                                   "remain-on-exit",
                                   "on",
                                   ";",
                                   "set-option",
                                   "-g",
                                   "escape-time",
                                   "0",
                                   ";",
                                   "new-session",
                                   "-d",
                                   "-x",
                                   std::to_string(columns_),
                                   "-y",
                                   std::to_string(rows_),
                                   "-c",
                                   cwd};
  for (const auto& e : options.env) {
    args.push_back("-e");
    args.push_back(e);
  }
  // In the script below the command stands in parentheses, so an `exit` in it leaves only the
  // subshell and the status is still recorded. The newline before the closing parenthesis keeps a
  // trailing shell comment from swallowing it.
  const std::string d = "'" + state_dir_ + "'";
  // After the program, the shell names the pane "e2e-exit-STATUS" (OSC 2): tmux handles
  // the pane's output in order, so once the title shows, everything the program wrote
  // has been drawn. The shell then stays, so that the screen remains as it was left.
  args.push_back("stty -g > " + d + "/before 2>/dev/null\n(\n" + command + "\n)\ns=$?\nstty -g > " +
                 d +
                 "/after 2>/dev/null\nprintf '\\033]2;e2e-exit-%s\\033\\\\' $s\nexec sleep 3600\n");
  int status = 0;
  // With -d the client returns once the session exists, so a status of 0 says nothing yet about
  // the program.
  tmux(args, &status);
  if (status != 0) throw std::runtime_error("tmux new-session failed for: " + command);
  server_pid_ = std::stoi(tmux({"display-message", "-p", "#{pid}"}));
}

// True while the process `pid` runs (a zombie has ended; no one may reap it here).
static bool running(int pid) {
  const std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may itself hold spaces and parentheses, so the last one counts: in
  // "812 (tmux: server) S 1" the state is two characters after it. A process that is gone gives an
  // empty text and counts as not running.
  const size_t close_paren = stat.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < stat.size() &&
         stat[close_paren + 2] != 'Z';
}

// The server is asked to end; one that is still there after that is killed, so that no
// test leaves a server (and the programs in its panes) behind.
void TmuxSession::end_server() const {
  tmux({"kill-server"});
  // kill() with 0 or a negative number would reach whole process groups, 0 being the test's own.
  if (server_pid_ <= 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (running(server_pid_) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (running(server_pid_)) kill(server_pid_, SIGKILL);
}

void TmuxSession::hang_up() const {
  end_server();
}

TmuxSession::~TmuxSession() {
  // The server goes first, because the pane's shell may still be writing into state_dir_. After
  // hang_up() this is a second call, which finds no server running and returns quickly.
  end_server();
  std::error_code ec;
  std::filesystem::remove_all(state_dir_, ec);
}

std::string TmuxSession::read_state(const std::string& name) const {
  std::string out = file_text(state_dir_ + "/" + name);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string TmuxSession::tmux(const std::vector<std::string>& args, int* status) const {
  std::vector<std::string> argv = {"tmux", "-L", socket_};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_capture(argv, status);
}

void TmuxSession::send_keys(const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"send-keys", "-t", "0"};
  args.insert(args.end(), keys.begin(), keys.end());
  tmux(args);
}

void TmuxSession::send_text(const std::string& text) {
  // -l switches off the lookup of key names: "Enter" is typed as five letters.
  tmux({"send-keys", "-t", "0", "-l", text});
}

void TmuxSession::send_bytes(const std::string& bytes) {
  std::vector<std::string> args = {"send-keys", "-t", "0", "-H"};
  char hex[3];
  // unsigned char keeps bytes from 0x80 up from being sign-extended: 0xe9 must give "e9", not
  // "ffffffe9", which hex could not hold. Escape followed by "[" becomes the arguments 1b and 5b.
  for (unsigned char c : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", c);
    args.push_back(hex);
  }
  tmux(args);
}

// The cursor and the cells in one tmux call: the server runs the two commands one after
// the other, with no output of the pane taken in between, so both show the same moment.
Screen TmuxSession::capture() const {
  const std::string both = tmux({"display-message", "-t", "0", "-p",
                                 "#{cursor_x} #{cursor_y} #{cursor_flag} #{alternate_on}", ";",
                                 "capture-pane", "-t", "0", "-p", "-e", "-N"});
  // The first line is the cursor's, such as "12 7 1 0"; what follows it is the screen.
  const size_t line_end = both.find('\n');
  Screen screen = parse_capture(
      line_end == std::string::npos ? std::string() : both.substr(line_end + 1), columns_, rows_);
  std::istringstream cursor(both.substr(0, line_end));
  // These values stand when tmux printed nothing, as the stream then extracts nothing: cursor
  // visible, main screen.
  int flag = 1;
  int alternate = 0;
  cursor >> screen.cursor_x >> screen.cursor_y >> flag >> alternate;
  screen.cursor_visible = flag != 0;
  screen.alternate_screen = alternate != 0;
  return screen;
}

bool TmuxSession::wait_until(const std::function<bool(const Screen&)>& pred, Screen& last,
                             std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The screen is taken before the deadline is looked at, so even a timeout of 0 checks once,
    // and `last` is always the screen that pred judged.
    last = capture();
    if (pred(last)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

bool TmuxSession::wait_for_text(const std::string& text, std::chrono::milliseconds timeout) const {
  Screen last;
  return wait_until([&](const Screen& s) { return s.dump().find(text) != std::string::npos; }, last,
                    timeout);
}

std::optional<int> TmuxSession::exit_status() const {
  const std::string title = tmux({"display-message", "-t", "0", "-p", "#{pane_title}"});
  const std::string prefix = "e2e-exit-";
  // rfind from position 0 tests for a prefix only. For "e2e-exit-3" and its newline, stoi reads 3
  // and stops.
  if (title.rfind(prefix, 0) != 0) return std::nullopt;
  return std::stoi(title.substr(prefix.size()));
}

std::optional<int> TmuxSession::wait_exit(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto status = exit_status()) return status;
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

void TmuxSession::resize(int columns, int rows) {
  // capture() hands these sizes to parse_capture, so they must follow the window.
  columns_ = columns;
  rows_ = rows;
  tmux({"resize-window", "-t", "0", "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

std::string TmuxSession::format(const std::string& format) const {
  std::string out = tmux({"display-message", "-t", "0", "-p", format});
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

int TmuxSession::signal_program(int signal) const {
  // Parent of every process, from /proc/PID/stat ("pid (comm) state ppid ...").
  std::map<int, std::vector<int>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = file_text(entry.path().string() + "/stat");
    const size_t close_paren = stat.rfind(')');
    // A process may end between the listing and the read; its text is then empty and it is
    // skipped.
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(close_paren + 1));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    children[parent].push_back(std::stoi(name));
  }
  int signalled = 0;
  // Starts below the pane's shell, so the shell itself is never signalled. With shell 100,
  // subshell 101 and program 102, 101 is replaced by its child 102, which has none and gets the
  // signal: the result is 1.
  std::vector<int> pending = children[pane_pid()];
  while (!pending.empty()) {
    const int pid = pending.back();
    pending.pop_back();
    const auto below = children.find(pid);
    if (below == children.end()) {
      if (kill(pid, signal) == 0) ++signalled;
    } else {
      pending.insert(pending.end(), below->second.begin(), below->second.end());
    }
  }
  return signalled;
}

int TmuxSession::pane_pid() const {
  // Throws when tmux prints no number, as after hang_up().
  return std::stoi(tmux({"display-message", "-t", "0", "-p", "#{pane_pid}"}));
}

}  // namespace e2e
