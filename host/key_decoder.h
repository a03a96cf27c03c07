// Turns the bytes a terminal sends for key presses into PC keys: ordinary characters
// (code page 437) and extended keys (0 and a PC scan code). The decoder keeps its state
// across reads, so a sequence split over several reads decodes as one key.
//
// Understood: the CSI, SS3, VT220, rxvt and Linux-console forms of the arrows, Home,
// End, PgUp, PgDn, Ins, Del and F1-F12, and st's editing-control forms of Ins and Del,
// with any modifiers stripped; Backspace (127 or 8) as 8; Enter (CR) as 13, while LF
// (Ctrl-J) stays the control character 10; UTF-8 characters as their code page 437 code (those
// without one are ignored). A lone Esc stays pending until the caller reports that no
// byte followed in time (decode_timeout). Sequences that are malformed or unknown are
// dropped whole. Ctrl-C arrives as the character 3; what it means is the caller's affair.
// The terminal's status report (CSI 0 n, its answer to CSI 5 n) is no key: it is counted
// in `status_reports`. Nor are its answers to the device's other questions (TerminalAnswers):
// they are taken in wherever they fall among the keys, and the keys around them stay
// keys, in their order.
#pragma once

#include <cstdint>

#include "host/console_device.h"

enum class DecoderState : uint8_t { Ground, Escape, Csi, Ss3, LinuxFunction, Utf8, Discard };

// What the terminal said of itself:
// - the cursor position report, "CSI row ; column R", the answer to CSI 6 n. The same
//   bytes are a modified F3 on some keyboards when the row is 1, so a report is taken
//   only while one is awaited (`positions_awaited`, which the asker raises);
// - the primary device attributes, "CSI ? ... c" (the answer to CSI c, which every
//   terminal gives), counted;
// - the secondary device attributes, "CSI > type ; version ; ... c" (CSI > c): the type
//   and the version ("41;379" for xterm's patch 379).
struct TerminalAnswers {
  uint8_t positions_awaited;
  bool position_known;
  int position_row, position_column;  // 1-based, from the last report taken
  uint32_t primary_attributes;
  bool secondary_known;
  int secondary[2];  // -1 where absent
};

struct KeyDecoder {
  DecoderState state;
  uint8_t length;           // bytes held in `held`
  uint8_t held[32];         // the escape sequence (after ESC) or UTF-8 character in progress
  uint32_t status_reports;  // the terminal's answers "CSI 0 n" to status requests, counted
  TerminalAnswers answers;
};

// The most keys one byte (or a timeout) can produce: a byte completes at most one key.
constexpr int max_keys_per_byte = 1;

void reset_decoder(KeyDecoder& decoder);
// Feeds one byte; writes the keys it completes to `out` and returns how many (0 or 1).
int decode_byte(KeyDecoder& decoder, uint8_t byte, KeyEvent out[max_keys_per_byte]);
// True while a sequence or character is incomplete (the caller then times it out).
bool decoder_pending(const KeyDecoder& decoder);
// No byte came in time: a lone Esc becomes the key 27, anything else incomplete is
// dropped. Returns the number of keys written (0 or 1).
int decode_timeout(KeyDecoder& decoder, KeyEvent out[max_keys_per_byte]);
