// What the terminal console device sends: the console model turned into the escape sequences
// and UTF-8 text of a terminal, as frames that carry only what changed since the last
// one. Pure: everything is built into a caller's buffer, nothing is written here.
//
// Colours go through the VGA text mode's path: attribute colour -> palette entry
// (0, 1, 2, 3, 4, 5, 20, 7, 56..63) -> the console's live 6-bit palette -> the colour
// the terminal is given:
// - Direct: 24-bit colour (SGR 38;2 / 48;2), exact, whatever the user's colour scheme.
// - Indexed256: the nearest entry of the 6x6x6 cube and grey ramp (16..255; the first
//   16 are left alone since colour schemes change them).
// - Basic16: the nearest of the 16 standard text colours (SGR 30-37, 90-97, 40-47,
//   100-107); the user's colour scheme decides how these look.
// Blink (attribute bit 7) is SGR 5 where the terminal renders it; where it does not, the
// device blinks by itself, drawing blinking characters in their background colour in
// the hidden half of the period.
#pragma once

#include <cstdint>

#include "host/console_device.h"
#include "host/key_decoder.h"

enum class ColourDepth : uint8_t { Direct, Indexed256, Basic16 };
enum class BlinkMethod : uint8_t { Attribute, Own };

struct TerminalKind {
  ColourDepth depth;
  BlinkMethod blink;
  // The terminal does not know synchronized output (?2026) and complains about it
  // (st logs every one): frames go without the brackets.
  bool unsynchronized = false;
  // The terminal leaves status requests (CSI 5 n) unanswered (st answers only the
  // cursor position request): the device does not ask it.
  bool silent = false;
  // The terminal must not be asked to grow (CSI 8;25;80 t): st does not know the
  // request (and logs it), konsole answers it with a grid larger than its window.
  bool no_grow_request = false;
};

// What the environment says about the terminal. Null strings are absent.
struct TerminalEnvironment {
  const char* term;
  const char* colorterm;
  const char* xterm_version;       // XTERM_VERSION
  bool kitty_variables;            // KITTY_WINDOW_ID is set
  bool alacritty_variables;        // a variable ALACRITTY_* is set
  bool konsole_variables = false;  // KONSOLE_VERSION is set
};

// Colour depth: 24-bit where COLORTERM says "truecolor" or "24bit", for TERM names of
// terminals that always take it, and for xterm when XTERM_VERSION names a patch that
// has it; 256 colours where TERM holds "256"; else the 16 standard colours. Own
// blinking for kitty, alacritty and rxvt-unicode; no synchronized output and no status
// requests for st; no grow request for st and konsole.
TerminalKind terminal_kind(const TerminalEnvironment& env);

// Whether the terminal's secondary device attributes (its answer to CSI > c) tell of one
// that shows 24-bit colour: xterm from patch 331 on (type 41, its patch as the version)
// and mlterm (type 24, version 279, which it gives whatever its release). Asked only
// where the environment left the depth open.
bool answers_take_direct_colour(const TerminalAnswers& answers);

// A fixed block that frames are built in. Appends past the capacity are dropped and
// remembered in `overflowed`.
struct OutputBuffer {
  char* data;
  int capacity;
  int length;
  bool overflowed;
};

void append_bytes(OutputBuffer& out, const char* bytes, int count);
void append_text(OutputBuffer& out, const char* text);
void append_number(OutputBuffer& out, int value);

// A cell as the terminal shows it; colours as `depth` gives them (0xRRGGBB, or an index).
struct ShownCell {
  uint32_t foreground;
  uint32_t background;
  uint8_t ch;
  bool blink;
};

// The graphic rendition the terminal is in.
struct SgrState {
  bool known;
  uint32_t foreground;
  uint32_t background;
  bool blink;
};

// Everything known about what the terminal shows.
struct FrameState {
  ShownCell cells[screen_rows][screen_columns];
  bool painted;       // false: the next frame clears the terminal and draws every cell
  int origin_column;  // terminal column (0-based) of the screen's column 1
  int origin_row;
  SgrState sgr;
  int at_column;  // the terminal cursor, in screen cells (0-based); -1 when unknown
  int at_row;
  int cursor_style;    // DECSCUSR value sent, -1 when unknown
  int cursor_visible;  // 1, 0, or -1 when unknown
};

// Enough for the largest frame: every cell with a cursor move, a full colour change
// and a three-byte glyph, plus the frame's framing.
constexpr int frame_capacity = screen_rows * screen_columns * 64 + 1024;

// Forgets everything: the next frame repaints the whole screen at this origin.
void forget_frame(FrameState& state, int origin_column, int origin_row);

// The colour index of a 6-bit palette entry in the 256-colour set (16..255), and in the
// 16 standard colours (VGA order: 0 black, 1 blue ... 15 white).
int nearest_256(PaletteEntry entry);
int nearest_16(PaletteEntry entry);

ShownCell shown_cell(const Console& console, Cell cell, TerminalKind kind, bool blink_hidden);

// The DECSCUSR style for the console's cursor lines, or 0 when the cursor is hidden.
// Underline (6-7) is a steady underline (4), Block (0-7) a steady block (2); `Half`
// (4-7), which terminals lack, is a blinking block (1), so that it stays distinct from
// both.
int cursor_style(uint8_t start_line, uint8_t end_line);

// How a frame departs from the model: the hidden half of the device's own blinking,
// a cursor kept hidden (the terminal's cursor does not follow the palette, so it would
// stand out bright over a fading screen), and the model's rows moved down by
// `row_shift` (up where it is negative; rows with no model row blank, in black).
struct FrameLook {
  bool blink_hidden;
  bool cursor_hidden;
  int row_shift = 0;
};

// Appends one frame: what changed since `state` (cells, colours, blink, cursor), inside
// synchronized-output brackets (?2026h/l), and updates `state`. Appends nothing at all
// when the terminal already shows the console as it is.
void build_frame(FrameState& state, const Console& console, TerminalKind kind, FrameLook look,
                 OutputBuffer& out);

// Sequential output on the normal screen, before the full-screen phase: a character as
// a terminal line shows it (13, 10, 8 and 7 as controls; the rest as glyphs).
void append_line_char(OutputBuffer& out, SgrState& sgr, const Console& console, uint8_t ch,
                      uint8_t attr, TerminalKind kind);
// SGR 0 unless the rendition is known to be the default already.
void reset_rendition(OutputBuffer& out, SgrState& sgr);

// The request shown while the terminal is smaller than the screen: "Please enlarge the
// terminal to at least 80 x 25 characters (it is C x R now).", and after a blank line
// how to leave and how to install without the screen ("PROGRAM --extract DIR"), from
// the top left corner, broken into lines of at most `columns` characters between words
// (a size and the command are one word each), in one synchronized update.
void append_enlarge_request(OutputBuffer& out, int columns, int rows, TerminalKind kind,
                            const char* program = "setup");
// Asks the terminal to make its text area at least 80 x 25 (keeping a larger width or
// height): the window operation "CSI 8 ; rows ; columns t", which terminals that do not
// take it ignore.
void append_grow_request(OutputBuffer& out, int columns, int rows);
