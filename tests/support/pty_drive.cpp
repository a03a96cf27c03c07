// pty_drive: runs a program in a pseudo-terminal, plays a script of keys against what
// its screen shows, and reports when things appeared, how many bytes the program wrote,
// how much processor time it used while it waited, and how it ended.
//
//   pty_drive [options] -- PROGRAM [ARG...]
//
//   -C DIR         start the program in DIR
//   -e NAME=VALUE  set an environment variable for the program (TERM is xterm-256color
//                  unless set here); -u NAME removes one
//   -s COLSxROWS   terminal size (80x25)
//   -a KEYS        type-ahead: sent as soon as the program has started
//   -w TEXT        begin the next step: wait until TEXT shows in one row of the screen
//   -p SECONDS     this step: once its text showed, wait SECONDS and measure the CPU time
//                  the program used meanwhile
//   -k KEYS        this step: then send KEYS
//   -m NAME=BYTES  report every place where BYTES occur in the output stream
//   -t SECONDS     kill the program after SECONDS (120)
//   -c KEYS        send KEYS just before each answer to a cursor position request, as
//                  keys typed while the request is on its way
//   -n             a terminal that answers no request at all
//   -r BYTES       a slow link: read the program's output at most BYTES a second (the
//                  terminal's answers to requests then also wait for what came before)
//   -o FILE        write the whole output stream to FILE
//   -d FILE        write the final screen, as text, to FILE
//
// TEXT, KEYS and BYTES take \e \r \n \t \\ and \xHH. Steps run in order; a step's text
// is looked for only once the steps before it are done. Cursor position requests
// (ESC [ 6 n), status requests (ESC [ 5 n) and primary device attributes requests
// (ESC [ c) are answered from the screen model (tests/support/screen_reader.h), as a
// terminal would.
//
// The report goes to standard output, one fact per line, times in seconds since the
// program was started (CLOCK_MONOTONIC):
//   step N seen T sent T     when step N's text showed and when its keys went out
//   cpu N TICKS_S SCHED_S WALL_S   processor time during step N's pause: utime+stime
//                  from /proc/PID/stat (in seconds, 1/CLK_TCK resolution), the
//                  scheduler's run time from /proc/PID/schedstat, and the pause's length
//   wakeups N COUNT WALL_S   how many times the program was woken during step N's
//                  pause (its voluntary context switches, /proc/PID/status)
//   peak N HWM ANON FILE  the measured process's peak resident set (VmHWM), its
//                  anonymous resident memory (RssAnon) and its resident pages of files
//                  (RssFile), in KiB, when step N's keys went out
//   mark NAME T OFFSET   one line per occurrence: time of the read that completed it and
//                  its byte offset in the stream
//   bytes N        bytes the program wrote to the terminal
//   end T          when the program ended
//   status N       its exit status (or "signal N", or "timeout")
//   steps DONE OF  how many steps were completed
// The process measured for CPU is the program, or, when it has started a single child
// that has started a single child and so on, the last of that line (so that a wrapper
// such as /usr/bin/time can be put in front).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/write_all.h"
#include "tests/support/screen_reader.h"

namespace {

double seconds_now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "pty_drive: %s\nusage: pty_drive [options] -- PROGRAM [ARG...]\n",
               why.c_str());
  std::exit(2);
}

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    switch (c) {
      case 'e':
        out += '\x1b';
        break;
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'x':
        if (i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
          out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          usage("bad \\x escape in " + s);
        }
        break;
      default:
        out += c;
    }
  }
  return out;
}

// --- the program's processor time --------------------------------------------------

pid_t measured_process(pid_t pid) {
  for (;;) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> children;
    pid_t c;
    while (in >> c) children.push_back(c);
    if (children.size() != 1) return pid;
    pid = children[0];
  }
}

struct CpuSample {
  double ticks_seconds = -1;
  double sched_seconds = -1;
  long long wakeups = -1;
};

CpuSample cpu_sample(pid_t pid) {
  CpuSample s;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = all.rfind(')');
  if (close != std::string::npos) {
    std::stringstream rest(all.substr(close + 2));
    std::vector<std::string> f;
    std::string item;
    while (rest >> item) f.push_back(item);
    // Fields from the third (state): utime is the 14th field, stime the 15th.
    if (f.size() > 12)
      s.ticks_seconds = static_cast<double>(std::stoull(f[11]) + std::stoull(f[12])) /
                        static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long run_ns = 0;
  if (sched >> run_ns) s.sched_seconds = static_cast<double>(run_ns) * 1e-9;
  // Each time the program went to sleep and was woken again; a preemption by other
  // work on the machine is not a wakeup (it counts among the involuntary switches).
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string field = "voluntary_ctxt_switches:";
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, field.size(), field) == 0)
      s.wakeups = std::atoll(line.c_str() + field.size());
  return s;
}

// --- the script ----------------------------------------------------------------------

// A figure of /proc/PID/status in KiB ("VmHWM:", "RssAnon:", "RssFile:"), or -1.
long status_kib(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n);
  return -1;
}

struct Step {
  std::string text;
  long peak_kib = -1;
  long anon_kib = -1;
  long file_kib = -1;
  std::string shown_text;
  double pause = 0;
  std::string keys;
  double seen = -1, sent = -1;
  CpuSample before, after;
  double pause_started = -1;
};

struct Mark {
  std::string name;
  std::string bytes;
  std::vector<std::pair<double, long long>> hits;
};

void send_all(int fd, const std::string& bytes) {
  (void)write_all(fd, bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::string directory, type_ahead, output_file, screen_file, before_answer;
  bool silent = false;
  std::vector<std::pair<std::string, std::string>> set_env;
  std::vector<std::string> unset_env;
  std::vector<Step> steps;
  std::vector<Mark> marks;
  int columns = 80, rows = 25;
  double timeout = 120;
  double rate = 0;  // bytes a second; 0: as fast as the program writes
  int i = 1;
  auto value = [&](const char* option) -> std::string {
    if (i + 1 >= argc) usage(std::string("missing value after ") + option);
    return argv[++i];
  };
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "-C") {
      directory = value("-C");
    } else if (a == "-e") {
      const std::string v = value("-e");
      const size_t eq = v.find('=');
      if (eq == std::string::npos) usage("-e needs NAME=VALUE");
      set_env.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (a == "-u") {
      unset_env.push_back(value("-u"));
    } else if (a == "-s") {
      const std::string v = value("-s");
      if (std::sscanf(v.c_str(), "%dx%d", &columns, &rows) != 2 || columns < 1 || rows < 1)
        usage("-s needs COLSxROWS");
    } else if (a == "-a") {
      type_ahead = unescape(value("-a"));
    } else if (a == "-w") {
      Step s;
      s.shown_text = value("-w");
      s.text = unescape(s.shown_text);
      steps.push_back(s);
    } else if (a == "-p") {
      if (steps.empty()) usage("-p before any -w");
      steps.back().pause = std::atof(value("-p").c_str());
    } else if (a == "-k") {
      if (steps.empty()) usage("-k before any -w");
      steps.back().keys = unescape(value("-k"));
    } else if (a == "-m") {
      const std::string v = value("-m");
      const size_t eq = v.find('=');
      if (eq == std::string::npos || eq + 1 == v.size()) usage("-m needs NAME=BYTES");
      marks.push_back(Mark{v.substr(0, eq), unescape(v.substr(eq + 1)), {}});
    } else if (a == "-t") {
      timeout = std::atof(value("-t").c_str());
    } else if (a == "-r") {
      rate = std::atof(value("-r").c_str());
    } else if (a == "-o") {
      output_file = value("-o");
    } else if (a == "-d") {
      screen_file = value("-d");
    } else if (a == "-c") {
      before_answer = unescape(value("-c"));
    } else if (a == "-n") {
      silent = true;
    } else {
      usage("unknown option " + a);
    }
  }
  if (i >= argc) usage("no program");

  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  int master = -1;
  const double started = seconds_now();
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    std::perror("pty_drive: forkpty");
    return 1;
  }
  if (pid == 0) {
    close_range(3, ~0U, 0);  // the program gets the terminal, and nothing else of ours
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
    setenv("TERM", "xterm-256color", 1);
    for (const auto& [name, v] : set_env) setenv(name.c_str(), v.c_str(), 1);
    for (const auto& name : unset_env) unsetenv(name.c_str());
    execvp(argv[i], argv + i);
    _exit(127);
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  e2e::TerminalModel screen(columns, rows);
  std::ofstream raw;
  if (!output_file.empty()) raw.open(output_file, std::ios::binary);
  size_t longest_mark = 0;
  for (const Mark& m : marks) longest_mark = std::max(longest_mark, m.bytes.size());
  std::string tail;  // the last bytes of the stream, for marks that span reads
  long long total = 0;
  size_t next_step = 0;
  bool timed_out = false;
  bool output_open = true;
  int status = 0;
  bool ended = false;
  double end_time = 0;
  if (!type_ahead.empty()) send_all(master, type_ahead);

  double chunk_time = 0;
  screen.before_erase = [&]() {
    if (next_step < steps.size() && steps[next_step].seen < 0 &&
        screen.shows(steps[next_step].text))
      steps[next_step].seen = chunk_time;
  };
  auto take_in = [&](const char* buf, ssize_t n, double at) {
    chunk_time = at;
    if (raw.is_open()) raw.write(buf, n);
    for (ssize_t k = 0; k < n; ++k) screen.feed(static_cast<unsigned char>(buf[k]));
    if (!screen.replies.empty()) {
      if (!silent) send_all(master, before_answer + screen.replies);
      screen.replies.clear();
    }
    if (!marks.empty()) {
      const std::string window = tail + std::string(buf, static_cast<size_t>(n));
      const long long window_start = total - static_cast<long long>(tail.size());
      for (Mark& m : marks) {
        for (size_t from = 0;;) {
          const size_t found = window.find(m.bytes, from);
          if (found == std::string::npos) break;
          // A hit wholly inside the kept tail was counted with the read before.
          if (found + m.bytes.size() > tail.size())
            m.hits.emplace_back(at, window_start + static_cast<long long>(found));
          from = found + 1;
        }
      }
      const size_t keep = longest_mark > 0 ? longest_mark - 1 : 0;
      tail = window.size() > keep ? window.substr(window.size() - keep) : window;
    }
    total += n;
  };
  // Reads what is there; false once every holder of the terminal's other side closed it.
  // The slow link: a budget that grows with time at `rate`, up to 1/50 s of it.
  double budget = 0, budget_at = seconds_now();
  auto link_allows = [&]() -> size_t {
    if (rate <= 0) return 65536;
    const double t = seconds_now();
    budget = std::min(budget + (t - budget_at) * rate, std::max(64.0, rate / 50));
    budget_at = t;
    return budget < 1 ? 0 : static_cast<size_t>(budget);
  };
  auto read_some = [&]() {
    char buf[65536];
    const size_t allowed = std::min(link_allows(), sizeof buf);
    if (allowed == 0) {
      usleep(1000);
      return true;
    }
    const ssize_t n = read(master, buf, allowed);
    if (n > 0) budget -= static_cast<double>(n);
    if (n > 0) {
      take_in(buf, n, seconds_now() - started);
      return true;
    }
    return n < 0 && (errno == EAGAIN || errno == EINTR);
  };

  // The current step: look for its text, pause, send its keys.
  auto advance_steps = [&]() {
    while (next_step < steps.size()) {
      Step& s = steps[next_step];
      if (s.seen < 0 || s.pause_started < 0) {
        if (s.seen < 0) {
          if (!screen.shows(s.text)) break;
          // A text that stood there already when the step began counts from then.
          s.seen = std::max(chunk_time, next_step > 0 ? steps[next_step - 1].sent : 0.0);
        }
        if (s.pause > 0) {
          s.pause_started = seconds_now();
          s.before = cpu_sample(measured_process(pid));
        }
      }
      if (s.pause > 0) {
        if (seconds_now() - s.pause_started < s.pause) break;
        s.after = cpu_sample(measured_process(pid));
        s.pause = seconds_now() - s.pause_started;
      }
      s.peak_kib = status_kib(measured_process(pid), "VmHWM:");
      s.anon_kib = status_kib(measured_process(pid), "RssAnon:");
      s.file_kib = status_kib(measured_process(pid), "RssFile:");
      send_all(master, s.keys);
      s.sent = seconds_now() - started;
      ++next_step;
    }
  };

  while (!ended) {
    const double now = seconds_now();
    if (now - started > timeout) {
      timed_out = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    advance_steps();
    if (output_open) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 5) > 0) output_open = read_some();
    } else {
      usleep(5000);
    }
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      end_time = seconds_now() - started;
      while (output_open && read_some()) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
      }
      advance_steps();
    }
  }
  close(master);

  for (size_t k = 0; k < steps.size(); ++k) {
    const Step& s = steps[k];
    if (s.seen >= 0) std::printf("step %zu seen %.6f sent %.6f\n", k + 1, s.seen, s.sent);
    if (s.peak_kib >= 0)
      std::printf("peak %zu %ld %ld %ld\n", k + 1, s.peak_kib, s.anon_kib, s.file_kib);
    if (s.sent >= 0 && s.before.ticks_seconds >= 0 && s.after.ticks_seconds >= 0)
      std::printf("cpu %zu %.6f %.6f %.6f\n", k + 1, s.after.ticks_seconds - s.before.ticks_seconds,
                  s.after.sched_seconds - s.before.sched_seconds, s.pause);
    if (s.sent >= 0 && s.before.wakeups >= 0 && s.after.wakeups >= 0)
      std::printf("wakeups %zu %lld %.6f\n", k + 1, s.after.wakeups - s.before.wakeups, s.pause);
  }
  for (const Mark& m : marks)
    for (const auto& [t, offset] : m.hits)
      std::printf("mark %s %.6f %lld\n", m.name.c_str(), t, offset);
  std::printf("bytes %lld\n", total);
  std::printf("end %.6f\n", end_time);
  if (timed_out) {
    std::printf("status timeout\n");
  } else if (WIFEXITED(status)) {
    std::printf("status %d\n", WEXITSTATUS(status));
  } else {
    std::printf("status signal %d\n", WTERMSIG(status));
  }
  std::printf("steps %zu %zu\n", next_step, steps.size());
  if (!screen_file.empty()) {
    std::ofstream out(screen_file);
    out << screen.screen().lines();
  }
  if (timed_out || next_step < steps.size()) {
    std::fprintf(stderr, "pty_drive: %s; waiting for step %zu (\"%s\"); the screen:\n%s",
                 timed_out ? "timed out" : "the program ended early", next_step + 1,
                 next_step < steps.size() ? steps[next_step].shown_text.c_str() : "",
                 screen.screen().lines().c_str());
    return 3;
  }
  return 0;
}
