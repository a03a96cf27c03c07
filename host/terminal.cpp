// The terminal console device (host/console_device.h): the console model shown on the
// user's terminal through /dev/tty, keys read from it in raw mode.
//
// A run has two looks. First the lines phase: what the program writes appears as
// ordinary lines on the normal screen, below the command that started it. As soon as
// the program needs the whole screen (it waits for a retrace, moves the cursor, clears
// or replaces the screen) the full-screen phase begins on the alternate screen, where
// the 80x25 screen is drawn centred, frame by frame, sending only what changed.
//
// Whatever way the program ends (orderly, by a report, by a signal), the terminal gets
// its modes, cursor, colours and normal screen back, and input still arriving is
// drained so that no stray key lands in the shell.
#include "host/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/end.h"
#include "common/environment.h"
#include "common/escape.h"
#include "common/write_all.h"
#include "host/key_decoder.h"
#include "host/terminal_output.h"

namespace {

enum class Phase : uint8_t { Lines, Full };

constexpr long blink_period_ns = 267000000L;
constexpr long escape_timeout_ns = 50000000L;
constexpr long drain_limit_ns = 250000000L;
// How long the device waits for the terminal to answer a frame's status request;
// after that the next frame goes anyway (an answer may have been lost).
constexpr long long answer_limit_ns = 2000000000LL;

// Whether the terminal answers the status requests that follow the frames.
enum class Answering : uint8_t { Unknown, Yes, No };
constexpr long grow_wait_ns = 300000000L;

struct Terminal {
  int fd;
  termios original;
  termios raw;
  TerminalKind kind;
  Phase phase;
  volatile sig_atomic_t taken;    // raw mode (and the alternate screen in Full) in effect
  volatile sig_atomic_t writing;  // a write of frames is under way
  bool suspended;
  bool whole_screen_wanted;
  int line_column;          // column of the normal screen's cursor in the lines phase
  int line_cursor_visible;  // -1 unknown
  int columns, rows;
  bool enlarge_request_shown;
  bool grow_requested;
  FrameState frame;
  SgrState line_sgr;
  OutputBuffer out;
  KeyDecoder decoder;
  KeyEvent queue[256];
  int queue_head, queue_count;
  timespec last_byte;
  timespec next_retrace;
  timespec next_blink;
  bool blink_hidden;
  // The model as last presented, to skip building frames nobody needs.
  Cell shown_cells[screen_rows][screen_columns];
  PaletteEntry shown_palette[256];
  uint8_t shown_cursor[4];
  bool shown_valid;
  // Frames in flight: each frame of the full-screen phase ends with a status request
  // (CSI 5 n), and the terminal's answer (counted by the decoder) says it has taken
  // everything before it. A fade's or the work's next frame is skipped while one is
  // still on its way, so that a slow link shows fewer steps, not slower ones.
  Answering answering;
  uint32_t requests_sent;
  long long last_request_at;
  // The full-screen phase began with a fade (a retrace wait) rather than with the
  // program clearing the screen or moving the cursor: what the lines showed fades.
  bool entered_by_fade;
  // The start-up lines drawn on the rows where the terminal showed them, from the
  // alternate screen's first frame until the model's cells change (the fade has made the
  // screen black) or the terminal changes its size. The 80x25 window's top row is then
  // terminal row `held_origin_row` (0-based) at the left edge, and its row v shows the
  // model's row v - `held_shift` (blank where there is none).
  bool lines_held;
  int held_origin_row;
  int held_shift;
};

Terminal terminal{};
char frame_bytes[frame_capacity];

volatile sig_atomic_t break_flag = 0;
volatile sig_atomic_t resize_flag = 0;
volatile sig_atomic_t repaint_flag = 0;

// --- time --------------------------------------------------------------------------

// The C library's clock: on a 32-bit machine its time_t is 64 bits wide, which only
// the kernel's newer call (clock_gettime64) fills, and it picks the call.
timespec now() {
  timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

long long nanoseconds(const timespec& t) {
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

timespec from_nanoseconds(long long ns) {
  return timespec{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
}

// --- raw terminal I/O (all of it async-signal-safe) ----------------------------------

void write_text(const char* text) {
  (void)write_all(terminal.fd, text, std::strlen(text));
}

// Reads input until the terminal answers a cursor position request, or the limit passes.
// The bytes go through a decoder of its own (decoding touches nothing else, so this
// serves the signal handlers too), which tells the answer from keys.
void drain_input() {
  write_text("\x1b[6n");
  KeyDecoder d{};
  d.answers.positions_awaited = 1;
  const long long deadline = nanoseconds(now()) + drain_limit_ns;
  while (d.answers.positions_awaited != 0) {
    const long long left = deadline - nanoseconds(now());
    if (left <= 0) return;
    pollfd p{terminal.fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left / 1000000 + 1));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    unsigned char buf[256];
    const ssize_t n = ::read(terminal.fd, buf, sizeof buf);
    if (n <= 0) return;
    KeyEvent keys[max_keys_per_byte];
    for (ssize_t i = 0; i < n; ++i) (void)decode_byte(d, buf[i], keys);
  }
}

// Gives the terminal back: modes, rendition, cursor, normal screen. `cancel` first
// ends any sequence a write broke off (a signal can come in the middle of one), and a
// synchronized update that it left open. Every frame closes its own update, so there is
// nothing else to close. Leaving the alternate screen restores the rendition saved on
// entering it, so the rendition is reset after leaving as well as before.
void give_back(bool cancel, bool drain) {
  if (!terminal.taken) return;
  if (cancel)
    write_text(terminal.writing && !terminal.kind.unsynchronized ? "\x18\x1b[?2026l" : "\x18");
  write_text("\x1b[0m\x1b[0 q\x1b[?25h");
  // The alternate screen is cleared before it is left: a terminal without one (GNU
  // screen by default) would keep the picture around the shell's next lines.
  if (terminal.phase == Phase::Full) write_text("\x1b[2J\x1b[?1049l\x1b[0m");
  if (terminal.line_column != 0) {
    write_text("\r\n");
    terminal.line_column = 0;
  }
  if (drain) drain_input();
  tcsetattr(terminal.fd, TCSAFLUSH, &terminal.original);
  terminal.taken = 0;
}

void take() {
  tcsetattr(terminal.fd, TCSAFLUSH, &terminal.raw);
  // The alternate screen saves the rendition in force: the terminal's own.
  if (terminal.phase == Phase::Full) write_text("\x1b[0m\x1b[?1049h");
  terminal.line_cursor_visible = -1;
  terminal.taken = 1;
  repaint_flag = 1;
}

// --- signals -----------------------------------------------------------------------

void on_interrupt(int) {
  if (!terminal.suspended) break_flag = 1;
}

void on_resize(int) {
  resize_flag = 1;
}

void on_fatal(int signal_number) {
  const int saved = errno;
  // What the program has written reaches the disk, as at any other end.
  run_end_hooks(EndCause::Signal);
  give_back(true, true);
  errno = saved;
  // The handler was installed with SA_RESETHAND: the default action follows.
  raise(signal_number);
}

// The terminal is gone (its input ended or it hung up): the run ends as a hang-up
// signal ends it, even where that signal is ignored or blocked, instead of waiting
// for keys that cannot come.
void install(int signal_number, void (*handler)(int), int flags);

[[noreturn]] void lost_terminal() {
  run_end_hooks(EndCause::Signal);
  give_back(true, false);
  install(SIGHUP, SIG_DFL, 0);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGHUP);
  _exit(128 + SIGHUP);
}

void on_stop(int) {
  const int saved = errno;
  const bool was_taken = terminal.taken;
  give_back(true, false);
  install(SIGTSTP, SIG_DFL, 0);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  raise(SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);  // stops here until continued
  install(SIGTSTP, on_stop, SA_RESTART);
  if (was_taken) take();
  errno = saved;
}

// Ctrl-Z (byte 26): the whole foreground group stops, as the terminal's own suspend key
// stops it outside raw mode, so that a program waiting for this one (make, a script)
// stops as well and the shell gets its terminal back. The terminal is given back before
// the signal goes out: once the last of the group has stopped the shell takes the
// terminal, and a mode set after that would reach the shell's prompt (or stop this
// program for touching a terminal no longer its own, still raw). Continued, the
// program takes the terminal again where it stopped.
void stop_group() {
  const bool was_taken = terminal.taken;
  give_back(false, false);
  install(SIGTSTP, SIG_DFL, 0);
  // Delivered to this program as well before the call returns: it stops here. A group
  // that no shell controls (an orphaned one) is not stopped and goes on at once.
  kill(0, SIGTSTP);
  install(SIGTSTP, on_stop, SA_RESTART);
  if (was_taken) take();
}

void on_continue(int) {
  // Stopped without asking (SIGSTOP): the shell may have changed the modes meanwhile.
  if (!terminal.taken) return;
  const int saved = errno;
  tcsetattr(terminal.fd, TCSANOW, &terminal.raw);
  repaint_flag = 1;
  errno = saved;
}

void install(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

// A signal that ends the program: the terminal is given back first, then the signal's
// own default action ends it. Every other signal is held back meanwhile, so that a
// second one cannot break into the giving back.
void install_fatal(int signal_number) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_fatal;
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigfillset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

// The signals whose default action ends the program, besides the break key (SIGINT)
// and those handled above: where the program was started with one of them ignored, it
// ends nothing and stays ignored (SIGXFSZ, which the installer ignores for itself).
constexpr int ending_signals[] = {
    SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE,   SIGXCPU, SIGXFSZ, SIGVTALRM,
    SIGPROF, SIGSYS,  SIGTRAP, SIGSTKFLT, SIGPWR,  SIGIO,
};

void install_if_not_ignored(int signal_number) {
  struct sigaction current;
  if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
  install_fatal(signal_number);
}

void install_handlers() {
  install(SIGINT, on_interrupt, SA_RESTART);
  install(SIGWINCH, on_resize, SA_RESTART);
  install(SIGTSTP, on_stop, SA_RESTART);
  install(SIGCONT, on_continue, SA_RESTART);
  for (int s : {SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
    install_fatal(s);
  for (int s : ending_signals) install_if_not_ignored(s);
  // The real-time signals end the program too (those the C library keeps for itself
  // are refused by sigaction and stay its own).
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) install_if_not_ignored(s);
}

// Any exit() gives the terminal back. Run from the program's finalizers rather than
// registered with atexit, whose table the C library may allocate.
[[gnu::destructor]] void restore_at_exit() {
  give_back(false, true);
}

// --- output ------------------------------------------------------------------------

void flush() {
  if (terminal.out.length > 0) {
    terminal.writing = 1;
    (void)write_all(terminal.fd, terminal.out.data, terminal.out.length);
    terminal.writing = 0;
  }
  terminal.out.length = 0;
  terminal.out.overflowed = false;
}

void read_size() {
  winsize ws{};
  if (ioctl(terminal.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    terminal.columns = ws.ws_col;
    terminal.rows = ws.ws_row;
  } else {
    terminal.columns = screen_columns;
    terminal.rows = screen_rows;
  }
}

bool fits() {
  return terminal.columns >= screen_columns && terminal.rows >= screen_rows;
}

void repaint() {
  if (terminal.lines_held)
    forget_frame(terminal.frame, 0, terminal.held_origin_row);
  else
    forget_frame(terminal.frame, (terminal.columns - screen_columns) / 2,
                 (terminal.rows - screen_rows) / 2);
  terminal.shown_valid = false;
}

// The start-up lines keep their rows: the model's row with the cursor stood on terminal
// row `terminal_row` (1-based) when the alternate screen was taken. The 80x25 window goes
// as near as the terminal lets it (its top between the first row and the 25th from the
// bottom), at the left edge where the lines began, and the model moves inside it for
// what remains (lines printed near the top of a taller terminal, or of an 80x25 one).
void hold_lines(const Console& c, int terminal_row) {
  const int shift = terminal_row - c.cursor_y;  // terminal row of model row y, minus y
  const int lowest = terminal.rows > screen_rows ? terminal.rows - screen_rows : 0;
  const int origin = shift < 0 ? 0 : (shift > lowest ? lowest : shift);
  terminal.held_origin_row = origin;
  terminal.held_shift = shift - origin;
  terminal.lines_held = true;
}

// The lines are no longer held once the model's cells changed from those of the last
// frame: the next frame clears the terminal and draws the screen centred (the fade has
// made it black by then).
void release_lines(const Console& c) {
  if (!terminal.lines_held || !terminal.shown_valid ||
      std::memcmp(c.cells, terminal.shown_cells, sizeof c.cells) == 0)
    return;
  terminal.lines_held = false;
  repaint();
}

// Takes in what the terminal sent, and times out a lone Esc.
void take_input(bool readable) {
  KeyEvent keys[max_keys_per_byte];
  auto queue_keys = [](const KeyEvent* k, int n) {
    for (int i = 0; i < n; ++i) {
      if (k[i].ch == 3) {  // Ctrl-C: the break key
        break_flag = 1;
        continue;
      }
      if (k[i].ch == 26) {  // Ctrl-Z: the whole foreground group stops
        stop_group();
        continue;
      }
      if (terminal.queue_count == static_cast<int>(sizeof terminal.queue / sizeof(KeyEvent)))
        continue;  // the keyboard buffer is full: the key is lost, as on a PC
      terminal.queue[(terminal.queue_head + terminal.queue_count) % 256] = k[i];
      ++terminal.queue_count;
    }
  };
  if (readable) {
    unsigned char buf[512];
    const ssize_t n = ::read(terminal.fd, buf, sizeof buf);
    // Readable yet nothing to read: the end of input.
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) lost_terminal();
    if (n > 0) {
      terminal.last_byte = now();
      for (ssize_t i = 0; i < n; ++i) queue_keys(keys, decode_byte(terminal.decoder, buf[i], keys));
    }
  }
  if (decoder_pending(terminal.decoder) &&
      nanoseconds(now()) - nanoseconds(terminal.last_byte) >= escape_timeout_ns)
    queue_keys(keys, decode_timeout(terminal.decoder, keys));
}

// Waits up to `timeout_ns` for input and takes it in.
void poll_input(long long timeout_ns) {
  if (decoder_pending(terminal.decoder)) {
    const long long left = nanoseconds(terminal.last_byte) + escape_timeout_ns - nanoseconds(now());
    if (left < timeout_ns) timeout_ns = left < 0 ? 0 : left;
  }
  pollfd p{terminal.fd, POLLIN, 0};
  const timespec t = from_nanoseconds(timeout_ns);
  const int r = ppoll(&p, 1, &t, nullptr);
  if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (p.revents & POLLIN) == 0)
    lost_terminal();
  take_input(r > 0 && (p.revents & POLLIN) != 0);
}

// Sleeps until something needs the program: input, a signal (a resize, a continue
// after a stop, Ctrl-C from outside), the end of a lone Esc's wait, or the device's
// own blinking. The signals that only set a flag are held back from the flags' last
// check until the sleep begins, so that one arriving in between ends the sleep at once.
void sleep_for_input(long long timeout_ns) {
  sigset_t wake, old;
  sigemptyset(&wake);
  for (int s : {SIGWINCH, SIGCONT, SIGINT}) sigaddset(&wake, s);
  sigprocmask(SIG_BLOCK, &wake, &old);
  if (resize_flag || repaint_flag || break_flag) {
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return;
  }
  if (decoder_pending(terminal.decoder)) {
    const long long left = nanoseconds(terminal.last_byte) + escape_timeout_ns - nanoseconds(now());
    if (timeout_ns < 0 || left < timeout_ns) timeout_ns = left < 0 ? 0 : left;
  }
  pollfd p{terminal.fd, POLLIN, 0};
  const timespec t = from_nanoseconds(timeout_ns < 0 ? 0 : timeout_ns);
  const int r = ppoll(&p, 1, timeout_ns < 0 ? nullptr : &t, &old);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  take_input(r > 0 && (p.revents & POLLIN) != 0);
}

void show_enlarge_request() {
  append_enlarge_request(terminal.out, terminal.columns, terminal.rows, terminal.kind,
                         program_invocation_short_name);
  flush();
  terminal.enlarge_request_shown = true;
}

// A terminal too small for the screen is asked once to grow; those that honour the
// request have done so within a moment.
void ask_to_grow() {
  append_grow_request(terminal.out, terminal.columns, terminal.rows);
  flush();
  terminal.grow_requested = true;
  const long long deadline = nanoseconds(now()) + grow_wait_ns;
  while (!resize_flag && nanoseconds(now()) < deadline) {
    const int kept = terminal.queue_count;
    poll_input(deadline - nanoseconds(now()));
    terminal.queue_count = kept;
  }
}

void check_size() {
  if (resize_flag) {
    resize_flag = 0;
    read_size();
    terminal.enlarge_request_shown = false;
    terminal.lines_held = false;
    if (fits()) terminal.grow_requested = false;
    if (terminal.phase == Phase::Full) repaint();
  }
}

// Ends the program from the request to enlarge the terminal, where nothing may be drawn
// over it: Ctrl-C as a break (255, "^C" on the normal screen), Esc leaving (0).
[[noreturn]] void end_at_enlarge_request(bool broken) {
  if (broken) halt_program(255);
  leave_program();
}

// In the full-screen phase: waits while the terminal is too small for the screen,
// showing a request to enlarge it. Keys typed meanwhile are dropped (they would go
// unseen), but Esc leaves the program at once, and Ctrl-C breaks it off at once.
void wait_until_large_enough() {
  check_size();
  if (!fits() && !terminal.grow_requested && !terminal.kind.no_grow_request) {
    ask_to_grow();
    check_size();
  }
  while (!fits()) {
    if (break_flag) end_at_enlarge_request(true);
    if (!terminal.enlarge_request_shown) show_enlarge_request();
    const int kept = terminal.queue_count;
    sleep_for_input(-1);  // a resize is a signal
    for (int k = kept; k < terminal.queue_count; ++k)
      if (terminal.queue[(terminal.queue_head + k) % 256].ch == 27) end_at_enlarge_request(false);
    terminal.queue_count = kept;
    check_size();
    if (fits()) repaint();
  }
}

// The device's own blinking: when its half period has passed, the other half shows.
bool turn_blink() {
  const long long t = nanoseconds(now());
  if (t < nanoseconds(terminal.next_blink)) return false;
  terminal.blink_hidden = !terminal.blink_hidden;
  long long next = nanoseconds(terminal.next_blink) + blink_period_ns;
  if (next < t) next = t + blink_period_ns;
  terminal.next_blink = from_nanoseconds(next);
  terminal.shown_valid = false;
  return true;
}

bool blinking_cells(const Console& c) {
  for (const auto& row : c.cells)
    for (const Cell& cell : row)
      if ((cell.attr & 0x80) != 0) return true;
  return false;
}

// The cursor as a frame shows it: the model's, or hidden while a fade runs.
void shown_cursor(const Console& c, bool fading, uint8_t (&cursor)[4]) {
  cursor[0] = c.cursor_x;
  cursor[1] = c.cursor_y;
  cursor[2] = fading ? static_cast<uint8_t>(c.cursor_start_line | 0x20) : c.cursor_start_line;
  cursor[3] = c.cursor_end_line;
}

bool unchanged_since_shown(const Console& c, bool fading) {
  uint8_t cursor[4];
  shown_cursor(c, fading, cursor);
  return terminal.shown_valid && std::memcmp(terminal.shown_cells, c.cells, sizeof c.cells) == 0 &&
         std::memcmp(terminal.shown_palette, c.palette, sizeof c.palette) == 0 &&
         std::memcmp(terminal.shown_cursor, cursor, sizeof cursor) == 0;
}

void remember_shown(const Console& c, bool fading) {
  std::memcpy(terminal.shown_cells, c.cells, sizeof c.cells);
  std::memcpy(terminal.shown_palette, c.palette, sizeof c.palette);
  shown_cursor(c, fading, terminal.shown_cursor);
  terminal.shown_valid = true;
}

// Before the alternate screen is taken, one round trip asks the terminal where its
// cursor stands (CSI 6 n: the start-up lines then fade on the rows where they were
// printed), who it is where the environment left the colour depth open (its secondary
// device attributes, CSI > c), and whether it answers status requests (CSI 5 n: the
// frames are then paced by its answers); the primary device attributes (CSI c), which
// every terminal answers and answers last, close it. The wait
// is bounded: a terminal that answers nothing costs the limit once, and it is not asked
// for status again. Keys typed meanwhile are decoded with the answers, in their order,
// and stay queued for the program; answers that come late are taken in as answers.
constexpr long long probe_limit_ns = 500000000LL;

void ask_terminal(const Console& c) {
  TerminalAnswers& answers = terminal.decoder.answers;
  const bool ask_who = terminal.kind.depth != ColourDepth::Direct;
  append_text(terminal.out, ask_who ? "\x1b[6n\x1b[>c\x1b[5n\x1b[c" : "\x1b[6n\x1b[5n\x1b[c");
  answers.positions_awaited = 1;
  const uint32_t closed_before = answers.primary_attributes;
  const long long deadline = nanoseconds(now()) + probe_limit_ns;
  terminal.last_request_at = deadline - probe_limit_ns;
  ++terminal.requests_sent;
  flush();
  for (long long left = probe_limit_ns;
       answers.primary_attributes == closed_before && !break_flag && left > 0;
       left = deadline - nanoseconds(now()))
    poll_input(left);
  // st, known to stay silent, has been asked for status all the same (it ignores the
  // request without a word) and stays unasked.
  if (terminal.answering == Answering::Unknown)
    terminal.answering =
        terminal.requests_sent == terminal.decoder.status_reports ? Answering::Yes : Answering::No;
  if (ask_who && answers_take_direct_colour(answers)) terminal.kind.depth = ColourDepth::Direct;
  if (terminal.entered_by_fade && answers.positions_awaited == 0)
    hold_lines(c, answers.position_row);
}

void enter_full_screen(const Console& c) {
  // The lines may have left their colours in force; the alternate screen would save them
  // and give them back on leaving.
  reset_rendition(terminal.out, terminal.line_sgr);
  read_size();
  ask_terminal(c);
  append_text(terminal.out, "\x1b[?1049h");
  terminal.phase = Phase::Full;
  repaint();
}

// The lines phase: sends the written lines and shows or hides the cursor as the model has it.
void flush_lines(const Console& c) {
  const int visible = cursor_style(c.cursor_start_line, c.cursor_end_line) != 0 ? 1 : 0;
  if (terminal.line_cursor_visible != visible) {
    append_text(terminal.out, visible ? "\x1b[?25h" : "\x1b[?25l");
    terminal.line_cursor_visible = visible;
  }
  flush();
}

// Brings the terminal up to date with the model. While a fade runs (`fading`: frames of
// retrace waits) the terminal's cursor is hidden: it does not follow the palette. A
// terminal too small for the screen is waited for (`may_wait`), or only asked to be
// enlarged while the program works on.
void show(const Console& c, bool fading = false, bool may_wait = true) {
  if (terminal.phase == Phase::Lines) {
    if (!terminal.whole_screen_wanted) {
      flush_lines(c);
      return;
    }
    enter_full_screen(c);
  }
  release_lines(c);
  if (repaint_flag) {  // after a stop or a child program: the screen as it is, centred
    repaint_flag = 0;
    terminal.lines_held = false;
    repaint();
  }
  if (may_wait) {
    wait_until_large_enough();
  } else {
    check_size();
    if (!fits()) {
      if (!terminal.enlarge_request_shown) show_enlarge_request();
      return;
    }
  }
  if (!unchanged_since_shown(c, fading)) {
    const int before = terminal.out.length;
    // The held lines: the model moved to their rows, the cursor hidden.
    const bool held = terminal.lines_held;
    build_frame(terminal.frame, c, terminal.kind,
                FrameLook{terminal.blink_hidden, fading || held, held ? terminal.held_shift : 0},
                terminal.out);
    remember_shown(c, fading);
    if (terminal.out.length > before && terminal.answering != Answering::No) {
      append_text(terminal.out, "\x1b[5n");
      ++terminal.requests_sent;
      terminal.last_request_at = nanoseconds(now());
    }
  }
  flush();
}

// True while the terminal has not answered the request after the last frame. A
// terminal that never answers is not asked again; one that stops answering is not
// waited for past the limit.
bool frame_in_flight() {
  const uint32_t answered = terminal.decoder.status_reports;
  if (answered > 0) terminal.answering = Answering::Yes;
  if (terminal.answering == Answering::No ||
      static_cast<int32_t>(terminal.requests_sent - answered) <= 0)
    return false;
  if (terminal.answering == Answering::Unknown) return false;
  return nanoseconds(now()) - terminal.last_request_at <= answer_limit_ns;
}

// Waits until the terminal has taken the frames sent (or the limit passed).
void wait_for_answers() {
  while (!break_flag && terminal.taken && frame_in_flight()) {
    const long long left = terminal.last_request_at + answer_limit_ns - nanoseconds(now());
    sleep_for_input(left < 0 ? 0 : left);
    check_size();
  }
}

bool cells_as_shown(const Console& c, bool fading) {
  uint8_t cursor[4];
  shown_cursor(c, fading, cursor);
  return terminal.shown_valid && std::memcmp(terminal.shown_cells, c.cells, sizeof c.cells) == 0 &&
         std::memcmp(terminal.shown_cursor, cursor, sizeof cursor) == 0;
}

// A frame of a fade (`fading`) or of the work. While the frame before is still on its
// way it is skipped: the next one shows the model as it stands then, and a wait for a
// key always shows the last state. A fade's frame whose cells changed (the picture put
// on a black screen) is never skipped, so that the screen changes only while it is
// black: it waits for the terminal instead.
bool show_paced(const Console& c, bool fading, bool may_wait) {
  if (terminal.phase == Phase::Full && terminal.taken) {
    poll_input(0);
    if (frame_in_flight()) {
      if (!fading || cells_as_shown(c, fading)) return false;
      wait_for_answers();
    }
  }
  show(c, fading, may_wait);
  return true;
}

const char* (*no_terminal_advice)() = nullptr;

// A text from outside (the name the program was started by) on standard error, escaped.
void write_shown(const char* text) {
  char shown[1024];
  const size_t n = escape_text(text, std::strlen(text), shown, sizeof shown);
  (void)write_all(2, shown, n);
}

[[noreturn]] void no_terminal(const char* text = ": needs an interactive terminal\n") {
  write_shown(program_invocation_short_name);
  (void)write_all(2, text, std::strlen(text));
  if (no_terminal_advice != nullptr) {
    write_shown(no_terminal_advice());
    (void)write_all(2, "\n", 1);
  }
  std::exit(1);
}

}  // namespace

// --- the console device ------------------------------------------------------------

void device_start(Console& c) {
  terminal.out = OutputBuffer{frame_bytes, frame_capacity, 0, false};
  reset_decoder(terminal.decoder);
  terminal.phase = Phase::Lines;
  terminal.line_cursor_visible = -1;
  terminal.line_sgr = SgrState{};
  read_size();
  repaint();
  install_handlers();
  take();
  repaint_flag = 0;
  terminal.next_retrace = now();
  terminal.next_blink = now();
  // The lines begin at the bottom of the screen, as below a command typed there.
  c.cursor_x = 1;
  c.cursor_y = screen_rows;
}

bool device_present(const Console& c) {
  return show_paced(c, false, false);
}

bool device_key_waiting(const Console& c) {
  if (terminal.queue_count > 0) return true;
  if (break_flag) return false;
  if (terminal.phase == Phase::Full || repaint_flag || resize_flag) show(c);
  long long timeout = -1;  // no time of its own: until something happens
  const bool own_blink =
      terminal.phase == Phase::Full && terminal.kind.blink == BlinkMethod::Own && blinking_cells(c);
  if (own_blink) {
    const long long left = nanoseconds(terminal.next_blink) - nanoseconds(now());
    timeout = left < 0 ? 0 : left;
  }
  sleep_for_input(timeout);
  if (own_blink && turn_blink()) show(c);
  return terminal.queue_count > 0;
}

KeyEvent device_take_key() {
  const KeyEvent key = terminal.queue[terminal.queue_head];
  terminal.queue_head = (terminal.queue_head + 1) % 256;
  --terminal.queue_count;
  return key;
}

void device_flush_keys() {
  terminal.queue_count = 0;
  reset_decoder(terminal.decoder);
  tcflush(terminal.fd, TCIFLUSH);
}

void device_wait_retrace(const Console& c) {
  if (terminal.phase == Phase::Lines && !terminal.whole_screen_wanted) {
    terminal.whole_screen_wanted = true;
    terminal.entered_by_fade = true;
  }
  show_paced(c, true, true);
  // The next retrace: one period after the last, or one period from now when the
  // program fell behind.
  long long next = nanoseconds(terminal.next_retrace) + retrace_period_ns;
  const long long t = nanoseconds(now());
  if (next < t) next = t + retrace_period_ns;
  terminal.next_retrace = from_nanoseconds(next);
  for (;;) {
    const long long left = next - nanoseconds(now());
    if (left <= 0) break;
    poll_input(left);
  }
}

void device_beep() {
  append_text(terminal.out, "\a");
}

bool device_break_requested() {
  return break_flag != 0;
}

void device_suspend(const Console& c) {
  show(c);
  // The answers must not reach the program that takes the terminal now.
  wait_for_answers();
  terminal.suspended = true;
  give_back(false, false);
}

void device_resume(Console&) {
  terminal.suspended = false;
  take();
}

void device_stop(const Console& c) {
  if (terminal.phase == Phase::Lines) flush_lines(c);
  flush();
  const bool broken_in_full_screen = break_flag && terminal.phase == Phase::Full;
  if (broken_in_full_screen) {
    // The echo went to the alternate screen; show it where the user will look.
    write_text("\x1b[0m\x1b[2J\x1b[?1049l\x1b[0m");
    terminal.phase = Phase::Lines;
    if (terminal.line_column != 0) write_text("\r\n");
    write_text("^C\r\n");
    terminal.line_column = 0;
  }
  give_back(false, true);
}

void device_line_char(const Console& c, uint8_t ch, uint8_t attr) {
  if (terminal.phase != Phase::Lines || terminal.whole_screen_wanted) return;
  append_line_char(terminal.out, terminal.line_sgr, c, ch, attr, terminal.kind);
  if (ch == 13) {
    terminal.line_column = 0;
  } else if (ch == 8) {
    if (terminal.line_column > 0) --terminal.line_column;
  } else if (ch != 7 && ch != 10) {
    ++terminal.line_column;
  }
  if (ch == 10 || terminal.out.length > frame_capacity / 2) flush_lines(c);
}

void device_whole_screen() {
  terminal.whole_screen_wanted = true;
}

int64_t device_clock() {
  return nanoseconds(now());
}

void device_take_input() {
  if (terminal.suspended || !terminal.taken) return;
  poll_input(0);
}

bool device_look_due(const Console& c) {
  return terminal.phase == Phase::Full && terminal.kind.blink == BlinkMethod::Own &&
         blinking_cells(c) && turn_blink();
}

void open_terminal(const char* (*advice)()) {
  no_terminal_advice = advice;
  // The keys come from the terminal; standard output may go elsewhere (a log through
  // a pipe): the screen is drawn on /dev/tty all the same.
  if (!isatty(0)) no_terminal();
  terminal.fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (terminal.fd < 0 && (errno == EMFILE || errno == ENFILE))
    no_terminal(": cannot open the terminal /dev/tty: too many open files\n");
  if (terminal.fd < 0) no_terminal();
  if (tcgetattr(terminal.fd, &terminal.original) != 0) no_terminal();
  termios raw = terminal.original;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  terminal.raw = raw;
  terminal.kind = terminal_kind(TerminalEnvironment{
      environment_value("TERM"), environment_value("COLORTERM"), environment_value("XTERM_VERSION"),
      environment_value("KITTY_WINDOW_ID") != nullptr, environment_has_prefix("ALACRITTY_"),
      environment_value("KONSOLE_VERSION") != nullptr});
  // A terminal known not to answer status requests is not asked.
  if (terminal.kind.silent) terminal.answering = Answering::No;
}
