// What the terminal presenter costs: runs the terminal probe in a pseudo-terminal of
// 80x25, answers its cursor position request, and reports the bytes it sends (whole
// run, per fade frame), how long a fade takes, and its CPU use while it waits for a key.
//
//   terminal_cost PROBE
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Chunk {
  Clock::time_point at;
  std::string bytes;
};

int master = -1;
pid_t child = -1;
std::vector<Chunk> chunks;

// Reads what the probe sends for `ms` milliseconds, or until it has been quiet for
// `quiet_ms` (when given).
size_t count(const std::string& s, const std::string& what);

void pump(int ms, int quiet_ms = 0) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  auto last = Clock::now();
  while (Clock::now() < end) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 5) > 0) {
      char buf[65536];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return;
      chunks.push_back(Chunk{Clock::now(), std::string(buf, static_cast<size_t>(n))});
      if (chunks.back().bytes.find("\x1b[6n") != std::string::npos)
        (void)!write(master, "\x1b[1;1R", 6);
      // Status requests (one after each frame): "ready", as a terminal answers.
      for (size_t k = count(chunks.back().bytes, "\x1b[5n"); k > 0; --k)
        (void)!write(master, "\x1b[0n", 4);
      last = Clock::now();
    } else if (quiet_ms > 0 && Clock::now() - last > std::chrono::milliseconds(quiet_ms)) {
      return;
    }
  }
}

// CPU time of the probe so far: nanoseconds from schedstat, else clock ticks from stat.
double cpu_seconds() {
  std::ifstream sched("/proc/" + std::to_string(child) + "/schedstat");
  long long ns = -1;
  if (sched >> ns && ns >= 0) return static_cast<double>(ns) / 1e9;
  std::ifstream in("/proc/" + std::to_string(child) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) stime = std::stol(f);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

struct Span {
  size_t bytes = 0;
  size_t frames = 0;
  double first_ms = -1, last_ms = -1;
};

Span span(size_t from, size_t to, Clock::time_point origin) {
  Span s;
  for (size_t i = from; i < to; ++i) {
    s.bytes += chunks[i].bytes.size();
    const size_t f = count(chunks[i].bytes, "\x1b[?2026h");
    if (f == 0) continue;
    s.frames += f;
    const double t = std::chrono::duration<double, std::milli>(chunks[i].at - origin).count();
    if (s.first_ms < 0) s.first_ms = t;
    s.last_ms = t;
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: terminal_cost PROBE\n");
    return 2;
  }
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 25;
  child = forkpty(&master, nullptr, nullptr, &ws);
  if (child < 0) {
    std::perror("forkpty");
    return 1;
  }
  if (child == 0) {
    setenv("TERM", "xterm-256color", 1);
    setenv("COLORTERM", "truecolor", 1);
    execl(argv[1], argv[1], static_cast<char*>(nullptr));
    _exit(127);
  }

  const auto start = Clock::now();
  pump(10000, 400);  // start-up lines, fade out, picture, fade in, then the key wait
  const size_t startup_chunks = chunks.size();
  const Span startup = span(0, startup_chunks, start);

  const double idle_seconds = 2.0;
  const double cpu_before = cpu_seconds();
  const auto idle_start = Clock::now();
  pump(static_cast<int>(idle_seconds * 1000));
  const double idle_wall = std::chrono::duration<double>(Clock::now() - idle_start).count();
  const double idle_cpu = cpu_seconds() - cpu_before;
  const size_t idle_bytes = span(startup_chunks, chunks.size(), start).bytes;

  // One fade out and in on key f.
  const size_t before_fade = chunks.size();
  const auto fade_start = Clock::now();
  (void)!write(master, "f", 1);
  pump(10000, 400);
  const Span fades = span(before_fade, chunks.size(), fade_start);

  (void)!write(master, "q", 1);
  pump(3000, 500);
  int status = 0;
  waitpid(child, &status, 0);
  const Span whole = span(0, chunks.size(), start);

  std::printf("terminal_cost: whole run: %zu bytes in %zu frames (exit status %d)\n", whole.bytes,
              whole.frames, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  std::printf("terminal_cost: start-up to the picture: %zu bytes in %zu frames\n", startup.bytes,
              startup.frames);
  if (fades.frames > 0) {
    const double ms = fades.last_ms - fades.first_ms;
    std::printf("terminal_cost: fade out and in: %zu frames, %zu bytes, %.0f bytes per frame\n",
                fades.frames, fades.bytes,
                static_cast<double>(fades.bytes) / static_cast<double>(fades.frames));
    std::printf("terminal_cost: fade duration: %.0f ms per fade (64 steps at 70 Hz: 914 ms)\n",
                ms / 2.0);
  }
  std::printf("terminal_cost: idle at a key wait: %.3f%% of a core over %.1f s, %zu bytes sent\n",
              100.0 * idle_cpu / idle_wall, idle_wall, idle_bytes);
  return 0;
}
