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
// in `status_reports`.
#pragma once

#include <cstdint>

#include "host/console_device.h"

enum class DecoderState : uint8_t { Ground, Escape, Csi, Ss3, LinuxFunction, Utf8, Discard };

struct KeyDecoder {
  DecoderState state;
  uint8_t length;           // bytes held in `held`
  uint8_t held[32];         // the escape sequence (after ESC) or UTF-8 character in progress
  uint32_t status_reports;  // the terminal's answers "CSI 0 n" to status requests, counted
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
