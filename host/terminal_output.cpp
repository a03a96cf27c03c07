#include "host/terminal_output.h"

#include <cstring>

#include "common/cp437.h"
#include "common/number.h"
#include "common/text.h"

namespace {

constexpr uint32_t default_colour = 0xFFFFFFFF;  // the terminal's own colour (after SGR 0)

// Attribute colours 0..15 -> palette entries, as the VGA attribute controller maps them.
constexpr uint8_t palette_index[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};

// The 16 standard text colours, 8-bit RGB, VGA order.
constexpr uint32_t standard_colours[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// VGA colour order -> ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white).
constexpr uint8_t ansi_order[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr int cube_levels[6] = {0, 95, 135, 175, 215, 255};

int eight_bit(uint8_t six_bit) {
  return (six_bit * 255 + 31) / 63;
}

int distance(int r1, int g1, int b1, uint32_t rgb) {
  const int dr = r1 - static_cast<int>((rgb >> 16) & 0xFF);
  const int dg = g1 - static_cast<int>((rgb >> 8) & 0xFF);
  const int db = b1 - static_cast<int>(rgb & 0xFF);
  return dr * dr + dg * dg + db * db;
}

int nearest_level(int v) {
  int best = 0;
  for (int i = 1; i < 6; ++i)
    if ((v - cube_levels[i]) * (v - cube_levels[i]) <
        (v - cube_levels[best]) * (v - cube_levels[best]))
      best = i;
  return best;
}

uint32_t resolve(const Console& console, int colour, ColourDepth depth) {
  const PaletteEntry e = console.palette[palette_index[colour & 15]];
  switch (depth) {
    case ColourDepth::Direct:
      return static_cast<uint32_t>(eight_bit(e.red) << 16 | eight_bit(e.green) << 8 |
                                   eight_bit(e.blue));
    case ColourDepth::Indexed256:
      return static_cast<uint32_t>(nearest_256(e));
    case ColourDepth::Basic16:
      return static_cast<uint32_t>(nearest_16(e));
  }
  return 0;
}

void append_colour(OutputBuffer& out, bool foreground, uint32_t colour, ColourDepth depth) {
  switch (depth) {
    case ColourDepth::Direct:
      append_text(out, foreground ? "38;2;" : "48;2;");
      append_number(out, static_cast<int>((colour >> 16) & 0xFF));
      append_text(out, ";");
      append_number(out, static_cast<int>((colour >> 8) & 0xFF));
      append_text(out, ";");
      append_number(out, static_cast<int>(colour & 0xFF));
      return;
    case ColourDepth::Indexed256:
      append_text(out, foreground ? "38;5;" : "48;5;");
      append_number(out, static_cast<int>(colour));
      return;
    case ColourDepth::Basic16: {
      const int base = colour >= 8 ? (foreground ? 90 : 100) : (foreground ? 30 : 40);
      append_number(out, base + ansi_order[colour & 7]);
      return;
    }
  }
}

// Brings the rendition to (foreground, background, blink), naming only what changes.
void set_rendition(OutputBuffer& out, SgrState& sgr, uint32_t foreground, uint32_t background,
                   bool blink, ColourDepth depth) {
  if (sgr.known && sgr.foreground == foreground && sgr.background == background &&
      sgr.blink == blink)
    return;
  append_text(out, "\x1b[");
  bool first = true;
  auto separate = [&] {
    if (!first) append_text(out, ";");
    first = false;
  };
  if (!sgr.known) {
    append_text(out, "0");
    first = false;
    sgr = SgrState{true, default_colour, default_colour, false};
  }
  if (sgr.blink != blink) {
    separate();
    append_text(out, blink ? "5" : "25");
  }
  if (sgr.foreground != foreground) {
    separate();
    append_colour(out, true, foreground, depth);
  }
  if (sgr.background != background) {
    separate();
    append_colour(out, false, background, depth);
  }
  append_text(out, "m");
  sgr = SgrState{true, foreground, background, blink};
}

void append_glyph(OutputBuffer& out, uint8_t ch) {
  char utf8[4];
  const int n = utf8_encode(cp437_glyphs[ch], utf8);
  append_bytes(out, utf8, n);
}

void move_to(OutputBuffer& out, FrameState& state, int column, int row) {
  if (state.at_column == column && state.at_row == row) return;
  if (state.at_row == row && state.at_column >= 0 && column > state.at_column) {
    // Forward on the same row: shorter than a position.
    append_text(out, "\x1b[");
    if (column - state.at_column > 1) append_number(out, column - state.at_column);
    append_text(out, "C");
    state.at_column = column;
    return;
  }
  append_text(out, "\x1b[");
  append_number(out, state.origin_row + row + 1);
  append_text(out, ";");
  append_number(out, state.origin_column + column + 1);
  append_text(out, "H");
  state.at_column = column;
  state.at_row = row;
}

// What of a cell shows: a blank (space, NUL, 255) only its background; everything else
// all of it. A full block too: many fonts draw it short of the cell's edges (the
// 16-colour terminals' among them), and the background shows there in lines.
enum class Shows : uint8_t { Background, All };

Shows what_shows(uint8_t ch) {
  if (ch == ' ' || ch == 0 || ch == 255) return Shows::Background;
  return Shows::All;
}

// The same look on the screen, though colours nobody sees may differ.
bool same(const ShownCell& a, const ShownCell& b) {
  const Shows shows = what_shows(a.ch);
  if (shows != what_shows(b.ch)) return false;
  switch (shows) {
    case Shows::Background:
      return a.background == b.background;
    case Shows::All:
      break;
  }
  return a.ch == b.ch && a.foreground == b.foreground && a.background == b.background &&
         a.blink == b.blink;
}

}  // namespace

namespace {

bool ends_with(const char* text, const char* suffix) {
  const size_t n = std::strlen(text), k = std::strlen(suffix);
  return n >= k && std::strcmp(text + n - k, suffix) == 0;
}

// Terminals that take 24-bit colour whatever COLORTERM says (it is often not passed on,
// over ssh or through sudo); TERM names ending in "-direct" say so by convention.
bool always_direct(const char* term) {
  static constexpr const char* names[] = {
      "xterm-kitty", "alacritty",      "foot",          "foot-extra", "wezterm",
      "contour",     "contour-latest", "xterm-ghostty", "st",         "st-256color"};
  for (const char* name : names)
    if (std::strcmp(term, name) == 0) return true;
  return ends_with(term, "-direct");
}

// xterm says who it is in XTERM_VERSION ("XTerm(390)"); it shows 24-bit colour since
// patch 331. The variable is inherited by whatever runs inside xterm, so it counts only
// where TERM is one of xterm's own names.
bool direct_xterm(const char* term, const char* xterm_version) {
  if (std::strcmp(term, "xterm") != 0 && after_prefix(term, "xterm-") == nullptr) return false;
  if (after_prefix(xterm_version, "XTerm(") == nullptr) return false;
  int patch = 0;
  for (const char* p = xterm_version + 6; *p >= '0' && *p <= '9' && patch < 100000; ++p)
    patch = patch * 10 + (*p - '0');
  return patch >= 331;
}

}  // namespace

namespace {

// Whether a TERM name holds "256" (as xterm-256color does). A loop rather than strstr,
// whose general search would cost the installer a kilobyte.
bool holds_256(const char* term) {
  for (const char* p = term; p[0] != '\0'; ++p)
    if (p[0] == '2' && p[1] == '5' && p[2] == '6') return true;
  return false;
}

}  // namespace

bool answers_take_direct_colour(const TerminalAnswers& a) {
  // xterm gives its patch as the version (type 41, the VT420 it is by default); mlterm
  // always "24;279".
  if (!a.secondary_known) return false;
  if (a.secondary[0] == 41) return a.secondary[1] >= 331 && a.secondary[1] < 10000;
  return a.secondary[0] == 24 && a.secondary[1] == 279;
}

TerminalKind terminal_kind(const TerminalEnvironment& env) {
  TerminalKind kind{ColourDepth::Basic16, BlinkMethod::Attribute, false};
  // A variable that is not set counts as an empty one: no name matches it.
  const char* term = env.term != nullptr ? env.term : "";
  const char* xterm_version = env.xterm_version != nullptr ? env.xterm_version : "";
  if (env.colorterm != nullptr &&
      (std::strcmp(env.colorterm, "truecolor") == 0 || std::strcmp(env.colorterm, "24bit") == 0)) {
    kind.depth = ColourDepth::Direct;
  } else if (always_direct(term) || direct_xterm(term, xterm_version)) {
    kind.depth = ColourDepth::Direct;
  } else if (holds_256(term)) {
    kind.depth = ColourDepth::Indexed256;
  }
  // These do not show SGR 5: kitty, alacritty and rxvt-unicode (whose TERM names
  // begin with "rxvt").
  const bool kitty = env.kitty_variables || std::strcmp(term, "xterm-kitty") == 0;
  const bool alacritty = env.alacritty_variables || after_prefix(term, "alacritty") != nullptr;
  if (kitty || alacritty || after_prefix(term, "rxvt") != nullptr) kind.blink = BlinkMethod::Own;
  kind.unsynchronized = std::strcmp(term, "st") == 0 || after_prefix(term, "st-") != nullptr;
  kind.silent = kind.unsynchronized;
  kind.no_grow_request =
      kind.unsynchronized || env.konsole_variables || after_prefix(term, "konsole") != nullptr;
  return kind;
}

void append_bytes(OutputBuffer& out, const char* bytes, int count) {
  if (count > out.capacity - out.length) {
    out.overflowed = true;
    return;
  }
  std::memcpy(out.data + out.length, bytes, static_cast<size_t>(count));
  out.length += count;
}

void append_text(OutputBuffer& out, const char* text) {
  append_bytes(out, text, static_cast<int>(std::strlen(text)));
}

void append_number(OutputBuffer& out, int value) {
  char digits[max_decimal_digits];
  append_bytes(out, digits, decimal_digits(value < 0 ? 0u : static_cast<unsigned>(value), digits));
}

void forget_frame(FrameState& state, int origin_column, int origin_row) {
  state.painted = false;
  state.origin_column = origin_column;
  state.origin_row = origin_row;
  state.sgr.known = false;
  state.at_column = -1;
  state.at_row = -1;
  state.cursor_style = -1;
  state.cursor_visible = -1;
}

int nearest_256(PaletteEntry entry) {
  const int r = eight_bit(entry.red), g = eight_bit(entry.green), b = eight_bit(entry.blue);
  const int lr = nearest_level(r), lg = nearest_level(g), lb = nearest_level(b);
  const uint32_t cube =
      static_cast<uint32_t>(cube_levels[lr] << 16 | cube_levels[lg] << 8 | cube_levels[lb]);
  int grey = ((r + g + b) / 3 - 8 + 5) / 10;  // ramp entry k is 8 + 10k
  if (grey < 0) grey = 0;
  if (grey > 23) grey = 23;
  const int level = 8 + 10 * grey;
  const uint32_t grey_rgb = static_cast<uint32_t>(level << 16 | level << 8 | level);
  if (distance(r, g, b, grey_rgb) < distance(r, g, b, cube)) return 232 + grey;
  return 16 + 36 * lr + 6 * lg + lb;
}

int nearest_16(PaletteEntry entry) {
  const int r = eight_bit(entry.red), g = eight_bit(entry.green), b = eight_bit(entry.blue);
  int best = 0;
  for (int i = 1; i < 16; ++i)
    if (distance(r, g, b, standard_colours[i]) < distance(r, g, b, standard_colours[best]))
      best = i;
  return best;
}

ShownCell shown_cell(const Console& console, Cell cell, TerminalKind kind, bool blink_hidden) {
  ShownCell shown{};
  shown.ch = cell.ch;
  shown.background = resolve(console, (cell.attr >> 4) & 7, kind.depth);
  shown.foreground = resolve(console, cell.attr & 15, kind.depth);
  const bool blinking = (cell.attr & 0x80) != 0;
  if (kind.blink == BlinkMethod::Attribute) {
    shown.blink = blinking;
  } else if (blinking && blink_hidden) {
    shown.foreground = shown.background;
  }
  return shown;
}

int cursor_style(uint8_t start_line, uint8_t end_line) {
  if ((start_line & 0x20) != 0) return 0;
  (void)end_line;
  if (start_line <= 2) return 2;  // steady block
  if (start_line <= 5) return 1;  // Half: blinking block
  return 4;                       // steady underline
}

void build_frame(FrameState& state, const Console& console, TerminalKind kind, FrameLook look,
                 OutputBuffer& out) {
  const int frame_start = out.length;
  if (!kind.unsynchronized) append_text(out, "\x1b[?2026h");
  const int content_start = out.length;

  const bool repaint = !state.painted;
  if (!state.painted) {
    append_text(out, "\x1b[0m\x1b[2J");
    state.sgr = SgrState{true, default_colour, default_colour, false};
  }
  // The cells to draw, drawn colour by colour: each rendition is set once and every
  // cell that shows in it follows (a fade changes most cells, in a handful of colours).
  static uint16_t pending[screen_rows * screen_columns];
  static ShownCell wanted[screen_rows * screen_columns];
  int count = 0;
  for (int y = 0; y < screen_rows; ++y) {
    const int from = y - look.row_shift;
    for (int x = 0; x < screen_columns; ++x) {
      const Cell source =
          from >= 0 && from < screen_rows ? console.cells[from][x] : Cell{' ', 0x07};
      const ShownCell cell = shown_cell(console, source, kind, look.blink_hidden);
      if (!repaint && same(cell, state.cells[y][x])) continue;
      pending[count] = static_cast<uint16_t>(y * screen_columns + x);
      wanted[count] = cell;
      ++count;
    }
  }
  int left = count;
  for (int first = 0; left > 0;) {
    while (pending[first] == 0xFFFF) ++first;
    ShownCell lead = wanted[first];
    const Shows lead_shows = repaint || !state.sgr.known ? Shows::All : what_shows(lead.ch);
    if (lead_shows == Shows::Background) {
      lead.foreground = state.sgr.foreground;
      lead.blink = state.sgr.blink;
    }
    move_to(out, state, pending[first] % screen_columns, pending[first] / screen_columns);
    set_rendition(out, state.sgr, lead.foreground, lead.background, lead.blink, kind.depth);
    for (int k = first; k < count; ++k) {
      if (pending[k] == 0xFFFF) continue;
      ShownCell cell = wanted[k];
      // What does not show is left as the rendition has it, so that it costs nothing
      // (a whole repaint gives every cell its own colours).
      const Shows shows = repaint ? Shows::All : what_shows(cell.ch);
      if (shows == Shows::Background) {
        if (cell.background != state.sgr.background) continue;
        cell.foreground = state.sgr.foreground;
        cell.blink = state.sgr.blink;
      } else if (cell.foreground != state.sgr.foreground ||
                 cell.background != state.sgr.background || cell.blink != state.sgr.blink) {
        continue;
      }
      const int x = pending[k] % screen_columns;
      const int y = pending[k] / screen_columns;
      move_to(out, state, x, y);
      append_glyph(out, cell.ch);
      state.cells[y][x] = cell;
      pending[k] = 0xFFFF;
      --left;
      // Past the last column the terminal may hold the cursor or wrap: ask no questions.
      if (x + 1 < screen_columns) {
        state.at_column = x + 1;
      } else {
        state.at_column = -1;
        state.at_row = -1;
      }
    }
  }
  state.painted = true;

  const int style = cursor_style(console.cursor_start_line, console.cursor_end_line);
  const int visible = style != 0 && !look.cursor_hidden ? 1 : 0;
  if (visible) {
    move_to(out, state, console.cursor_x - 1, console.cursor_y - 1);
    if (state.cursor_style != style) {
      append_text(out, "\x1b[");
      append_number(out, style);
      append_text(out, " q");
      state.cursor_style = style;
    }
  }
  if (state.cursor_visible != visible) {
    append_text(out, visible ? "\x1b[?25h" : "\x1b[?25l");
    state.cursor_visible = visible;
  }

  if (out.length == content_start) {
    out.length = frame_start;
    return;
  }
  if (!kind.unsynchronized) append_text(out, "\x1b[?2026l");
}

void reset_rendition(OutputBuffer& out, SgrState& sgr) {
  if (sgr.known && sgr.foreground == default_colour && sgr.background == default_colour &&
      !sgr.blink)
    return;
  append_text(out, "\x1b[0m");
  sgr = SgrState{true, default_colour, default_colour, false};
}

void append_line_char(OutputBuffer& out, SgrState& sgr, const Console& console, uint8_t ch,
                      uint8_t attr, TerminalKind kind) {
  switch (ch) {
    case 7:
      append_text(out, "\a");
      return;
    case 8:
      append_text(out, "\b");
      return;
    case 10:
    case 13:
      // The terminal's own colours at line ends, so no colour bleeds into new lines.
      reset_rendition(out, sgr);
      append_text(out, ch == 10 ? "\n" : "\r");
      return;
    default: {
      const ShownCell cell = shown_cell(console, Cell{ch, attr}, kind, false);
      set_rendition(out, sgr, cell.foreground, cell.background, cell.blink, kind.depth);
      append_glyph(out, ch);
    }
  }
}

void append_enlarge_request(OutputBuffer& out, int columns, int rows, TerminalKind kind,
                            const char* program) {
  // The words, each ended by a zero byte; a size is one word (sizes are not broken
  // apart), and so is the command; an empty word starts a paragraph.
  static constexpr char first_words[] =
      "Please\0enlarge\0the\0terminal\0to\0at\0least\0"
      "80 x 25\0characters\0(it\0is";
  char words[sizeof first_words + 200];
  OutputBuffer list{words, sizeof words, 0, false};
  append_bytes(list, first_words, sizeof first_words);
  append_number(list, columns);
  append_text(list, " x ");
  append_number(list, rows);
  static constexpr char leaving[] =
      "\0now).\0\0Esc\0leaves,\0Ctrl-C\0breaks\0off.\0To\0install\0without\0the\0screen:";
  append_bytes(list, leaving, sizeof leaving);
  int program_length = 0;
  while (program[program_length] != '\0' && program_length < 100) ++program_length;
  append_bytes(list, program, program_length);
  append_bytes(list, " --extract DIR", sizeof " --extract DIR");
  if (!kind.unsynchronized) append_text(out, "\x1b[?2026h");
  append_text(out, "\x1b[0m\x1b[2J\x1b[H\x1b[?25l");
  int column = 0;
  for (const char* word = words; word < words + list.length;) {
    const int length = static_cast<int>(std::strlen(word));
    if (length == 0) {
      append_text(out, "\r\n\r\n");
      column = 0;
      ++word;
      continue;
    }
    if (column > 0 && column + 1 + length > columns) {
      append_text(out, "\r\n");
      column = 0;
    } else if (column > 0) {
      append_text(out, " ");
      ++column;
    }
    append_bytes(out, word, length);
    column += length;
    word += length + 1;
  }
  if (!kind.unsynchronized) append_text(out, "\x1b[?2026l");
}

void append_grow_request(OutputBuffer& out, int columns, int rows) {
  append_text(out, "\x1b[8;");
  append_number(out, rows < screen_rows ? screen_rows : rows);
  append_text(out, ";");
  append_number(out, columns < screen_columns ? screen_columns : columns);
  append_text(out, "t");
}
