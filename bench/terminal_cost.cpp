// What the terminal device costs: runs the terminal probe in a pseudo-terminal of
// 80x25, answers its cursor position and status requests as a terminal does, and
// reports the bytes it sends (whole run, per fade frame), how long a fade takes, and
// what it does while it waits for a key: processor time, wakeups, bytes sent.
//
// The key wait is measured only once the start-up fade has ended (the cursor, hidden
// while a fade runs, shown again) and the output has then been quiet for a moment, so
// that neither the start-up (which may wait for an answer before its first frame) nor
// the fade counts in it. It is measured twice: on a terminal that blinks by itself
// (xterm-256color, where nothing at all should be sent), and on one that does not show
// blinking (rxvt-unicode-256color), where the device turns the probe's blinking lamp
// itself.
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

const char* const frame_start = "\x1b[?2026h";

int master = -1;
pid_t child = -1;
std::vector<Chunk> chunks;

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Takes in one read of the probe's output (waiting up to 5 ms) and answers its requests.
// False when the probe's side has closed.
bool take_output(bool& got) {
  got = false;
  pollfd p{master, POLLIN, 0};
  if (poll(&p, 1, 5) <= 0) return true;
  char buf[65536];
  const ssize_t n = read(master, buf, sizeof buf);
  if (n <= 0) return false;
  chunks.push_back(Chunk{Clock::now(), std::string(buf, static_cast<size_t>(n))});
  const std::string& b = chunks.back().bytes;
  if (b.find("\x1b[6n") != std::string::npos) (void)!write(master, "\x1b[1;1R", 6);
  // Status requests (one after each frame): "ready".
  for (size_t k = count(b, "\x1b[5n"); k > 0; --k) (void)!write(master, "\x1b[0n", 4);
  got = true;
  return true;
}

// Reads what the probe sends for `ms` milliseconds.
void pump(int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  bool got;
  while (Clock::now() < end)
    if (!take_output(got)) return;
}

// Reads until a fade has ended and the output has then been quiet for `quiet_ms`, or
// until `limit_ms` has passed; true when it settled. While a fade runs the cursor is
// hidden; the first frame after it shows the cursor again.
bool pump_until_settled(int limit_ms, int quiet_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(limit_ms);
  auto last = Clock::now();
  bool framed = false, faded = false;
  bool got;
  while (Clock::now() < end) {
    if (!take_output(got)) return faded;
    if (got) {
      last = Clock::now();
      const std::string& b = chunks.back().bytes;
      const size_t frame = b.find(frame_start);
      if (frame != std::string::npos) framed = true;
      if (framed &&
          b.find("\x1b[?25h", frame == std::string::npos ? 0 : frame) != std::string::npos)
        faded = true;
    } else if (faded && Clock::now() - last > std::chrono::milliseconds(quiet_ms)) {
      return true;
    }
  }
  return false;
}

// The probe's figures so far: its run time in seconds (/proc/PID/schedstat) and how
// many times it went to sleep and was woken (its voluntary context switches; a
// preemption by other work on the machine is not counted).
struct Sched {
  double seconds = 0;
  long long wakeups = 0;
};

Sched sched_sample() {
  Sched s;
  std::ifstream sched("/proc/" + std::to_string(child) + "/schedstat");
  long long run_ns = 0;
  if (sched >> run_ns) s.seconds = static_cast<double>(run_ns) / 1e9;
  std::ifstream status("/proc/" + std::to_string(child) + "/status");
  const std::string field = "voluntary_ctxt_switches:";
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, field.size(), field) == 0)
      s.wakeups = std::atoll(line.c_str() + field.size());
  return s;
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
    const size_t f = count(chunks[i].bytes, frame_start);
    if (f == 0) continue;
    s.frames += f;
    const double t = std::chrono::duration<double, std::milli>(chunks[i].at - origin).count();
    if (s.first_ms < 0) s.first_ms = t;
    s.last_ms = t;
  }
  return s;
}

bool start_probe(const char* probe, const char* term, const char* colorterm) {
  chunks.clear();
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 25;
  child = forkpty(&master, nullptr, nullptr, &ws);
  if (child < 0) {
    std::perror("forkpty");
    return false;
  }
  if (child == 0) {
    setenv("TERM", term, 1);
    if (colorterm != nullptr)
      setenv("COLORTERM", colorterm, 1);
    else
      unsetenv("COLORTERM");
    execl(probe, probe, static_cast<char*>(nullptr));
    _exit(127);
  }
  return true;
}

int end_probe() {
  (void)!write(master, "q", 1);
  pump(3000);
  int status = 0;
  waitpid(child, &status, 0);
  close(master);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The key wait after the start-up: processor share, wakeups, what was sent.
void report_idle(const char* label) {
  const double idle_seconds = 2.0;
  const size_t from = chunks.size();
  const Sched before = sched_sample();
  const auto idle_start = Clock::now();
  pump(static_cast<int>(idle_seconds * 1000));
  const double wall = std::chrono::duration<double>(Clock::now() - idle_start).count();
  const Sched after = sched_sample();
  const Span sent = span(from, chunks.size(), idle_start);
  const long long wakeups = after.wakeups - before.wakeups;
  std::printf(
      "terminal_cost: idle at a key wait, %s: %.3f%% of a core over %.1f s, %lld wakeups "
      "(%.1f a second), %zu bytes in %zu frames sent\n",
      label, 100.0 * (after.seconds - before.seconds) / wall, wall, wakeups,
      static_cast<double>(wakeups) / wall, sent.bytes, sent.frames);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: terminal_cost PROBE\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);

  // 24-bit colour on a terminal that blinks by itself: start-up, a key wait, one fade
  // out and in (key f), the end.
  if (!start_probe(argv[1], "xterm-256color", "truecolor")) return 1;
  const auto start = Clock::now();
  if (!pump_until_settled(10000, 400)) {
    std::fprintf(stderr, "terminal_cost: the probe showed no settled picture within 10 s\n");
    kill(child, SIGKILL);
    return 1;
  }
  const Span startup = span(0, chunks.size(), start);
  report_idle("xterm-256color (the terminal blinks)");

  const size_t before_fade = chunks.size();
  const auto fade_start = Clock::now();
  (void)!write(master, "f", 1);
  pump_until_settled(10000, 400);
  const Span fades = span(before_fade, chunks.size(), fade_start);
  const int status = end_probe();
  const Span whole = span(0, chunks.size(), start);

  std::printf("terminal_cost: whole run: %zu bytes in %zu frames (exit status %d)\n", whole.bytes,
              whole.frames, status);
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

  // 256 colours on a terminal that does not show blinking: the device blinks the
  // lamp itself while it waits.
  if (!start_probe(argv[1], "rxvt-unicode-256color", nullptr)) return 1;
  if (!pump_until_settled(10000, 100)) {
    std::fprintf(stderr, "terminal_cost: the probe showed no settled picture within 10 s\n");
    kill(child, SIGKILL);
    return 1;
  }
  report_idle("rxvt-unicode-256color (the device blinks)");
  const int own_status = end_probe();
  return status == 0 && own_status == 0 ? 0 : 1;
}
