#include "host/key_decoder.h"

#include "common/cp437.h"

namespace {

constexpr uint8_t esc = 27;
constexpr int longest_sequence = 24;  // longer ones are skipped to their final byte

KeyEvent character(uint8_t ch) {
  return KeyEvent{ch, 0};
}
KeyEvent extended(uint8_t scan) {
  return KeyEvent{0, scan};
}

void to_ground(KeyDecoder& d) {
  d.state = DecoderState::Ground;
  d.length = 0;
}

// The scan code of a "CSI number ~" key (also the rxvt forms ending in ^, $ and @),
// or 0 when the number names no key.
uint8_t tilde_key(int number) {
  switch (number) {
    case 1:
    case 7:
      return scan_code::home;
    case 2:
      return scan_code::insert;
    case 3:
      return scan_code::del;
    case 4:
    case 8:
      return scan_code::end;
    case 5:
      return scan_code::page_up;
    case 6:
      return scan_code::page_down;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return static_cast<uint8_t>(scan_code::f1 + number - 11);  // F1..F5
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return static_cast<uint8_t>(scan_code::f1 + 5 + number - 17);  // F6..F10
    case 23:
      return scan_code::f11;
    case 24:
      return scan_code::f12;
    default:
      return 0;
  }
}

// The scan code of a key named by a final letter (CSI or SS3), or 0.
uint8_t letter_key(uint8_t final) {
  switch (final) {
    case 'A':
    case 'a':  // rxvt: Shift (after CSI) or Ctrl (after SS3) with an arrow
      return scan_code::up;
    case 'B':
    case 'b':
      return scan_code::down;
    case 'C':
    case 'c':
      return scan_code::right;
    case 'D':
    case 'd':
      return scan_code::left;
    case 'H':
      return scan_code::home;
    case 'F':
      return scan_code::end;
    case 'P':
      return scan_code::f1;
    case 'Q':
      return static_cast<uint8_t>(scan_code::f1 + 1);
    case 'R':
      return static_cast<uint8_t>(scan_code::f1 + 2);
    case 'S':
      return static_cast<uint8_t>(scan_code::f1 + 3);
    default:
      return 0;
  }
}

// The numeric parameters of a held sequence from byte `from` on: the first two, -1 where
// absent. False when the bytes are not plain parameters (a private marker, an
// intermediate byte).
bool parameters(const KeyDecoder& d, int& first, int& second, int from = 0) {
  first = -1;
  second = -1;
  int index = 0;
  for (int i = from; i < d.length; ++i) {
    const uint8_t b = d.held[i];
    if (b >= '0' && b <= '9') {
      if (index >= 2) continue;  // later parameters are not looked at
      int& value = index == 0 ? first : second;
      if (value < 0) value = 0;
      if (value < 10000) value = value * 10 + (b - '0');
    } else if (b == ';' || b == ':') {
      if (index == 0 && first < 0) first = 1;
      ++index;
    } else {
      return false;
    }
  }
  return true;
}

// A held sequence that begins with a private marker ("?" or ">"): an answer, never a key.
bool marked(const KeyDecoder& d) {
  return d.held[0] == '?' || d.held[0] == '>';
}

// st outside keypad mode sends Ins and Del as the editing controls of a terminal:
// "CSI 4 h" (insert mode on) for Ins and "CSI 4 l" for Shift-Ins, "CSI L" (insert line)
// for Ctrl-Ins; "CSI P" (delete character) for Del, "CSI M" (delete line) for Ctrl-Del
// and "CSI 2 K" (erase line) for Shift-Del. Only "CSI P" has a parameter-carrying twin,
// the modified F1 ("CSI 1 ; m P"). The scan code, or 0.
uint8_t st_editing_key(uint8_t final, int first, int second) {
  if (second >= 0) return 0;
  if ((final == 'h' || final == 'l') && first == 4) return scan_code::insert;
  if (final == 'K' && first == 2) return scan_code::del;
  if (first >= 0) return 0;
  if (final == 'L') return scan_code::insert;
  if (final == 'P' || final == 'M') return scan_code::del;
  return 0;
}

// A complete CSI sequence with `final`; 0 or 1 keys.
int finish_csi(KeyDecoder& d, uint8_t final, KeyEvent out[]) {
  TerminalAnswers& a = d.answers;
  const bool answer = d.length > 0 && marked(d);
  int first, second;
  const bool plain = parameters(d, first, second, answer ? 1 : 0);
  to_ground(d);
  if (!plain) return 0;
  if (answer) {
    // The device attributes: "CSI ? ... c" (primary), "CSI > type ; version ; ... c".
    if (final != 'c') return 0;
    if (d.held[0] == '?') {
      ++a.primary_attributes;
    } else {
      a.secondary_known = true;
      a.secondary[0] = first;
      a.secondary[1] = second;
    }
    return 0;
  }
  if (final == 'n' && first == 0 && second < 0) {
    // The terminal's status report ("ready"): an answer, not a key.
    ++d.status_reports;
    return 0;
  }
  if (final == 'R' && a.positions_awaited > 0 && first >= 1 && second >= 1) {
    // The cursor position report asked for (else a modified F3 when the row is 1).
    --a.positions_awaited;
    a.position_known = true;
    a.position_row = first;
    a.position_column = second;
    return 0;
  }
  uint8_t scan = 0;
  if (final == '~' || final == '^' || final == '$' || final == '@') {
    scan = tilde_key(first);
  } else if (const uint8_t st = st_editing_key(final, first, second); st != 0) {
    scan = st;
  } else if (final == 'Z' && first < 0) {
    scan = scan_code::back_tab;
  } else if (first <= 1 && (second < 0 || second >= 2)) {
    // "CSI A" or, with modifiers, "CSI 1 ; m A". Other numbers before a letter are
    // replies and private keys, not keys of the PC keyboard.
    scan = letter_key(final);
  }
  if (scan == 0) return 0;
  out[0] = extended(scan);
  return 1;
}

// The character an SS3 keypad key in application mode stands for, or 0.
uint8_t keypad_character(uint8_t final) {
  if (final >= 'p' && final <= 'y') return static_cast<uint8_t>('0' + final - 'p');
  switch (final) {
    case 'M':
      return 13;
    case 'j':
      return '*';
    case 'k':
      return '+';
    case 'l':
      return ',';
    case 'm':
      return '-';
    case 'n':
      return '.';
    case 'o':
      return '/';
    case 'X':
      return '=';
    default:
      return 0;
  }
}

int finish_ss3(KeyDecoder& d, uint8_t final, KeyEvent out[]) {
  int first, second;
  const bool plain = parameters(d, first, second);
  to_ground(d);
  if (!plain) return 0;
  if (const uint8_t scan = letter_key(final); scan != 0) {
    out[0] = extended(scan);
    return 1;
  }
  if (const uint8_t ch = keypad_character(final); ch != 0) {
    out[0] = character(ch);
    return 1;
  }
  return 0;
}

int ground_byte(KeyDecoder& d, uint8_t byte, KeyEvent out[]) {
  if (byte == esc) {
    d.state = DecoderState::Escape;
    d.length = 0;
    return 0;
  }
  if (byte >= 0x80) {
    if (byte < 0xC2 || byte > 0xF4) return 0;  // never starts a character
    d.state = DecoderState::Utf8;
    d.held[0] = byte;
    d.length = 1;
    return 0;
  }
  switch (byte) {
    case 0:  // Ctrl-@ would read as the start of an extended key
      return 0;
    case 127:
    case 8:
      out[0] = character(8);
      return 1;
    case 13:  // Enter; LF (Ctrl-J) is a control character of its own
      out[0] = character(13);
      return 1;
    default:
      out[0] = character(byte);
      return 1;
  }
}

int utf8_byte(KeyDecoder& d, uint8_t byte, KeyEvent out[]) {
  if ((byte & 0xC0) != 0x80) {  // the character broke off: drop it, read the byte afresh
    to_ground(d);
    return ground_byte(d, byte, out);
  }
  d.held[d.length++] = byte;
  uint32_t code_point = 0;
  const int used = utf8_decode(d.held, d.length, code_point);
  if (used == 0) return 0;
  to_ground(d);
  if (used < 0) return 0;
  const int code = cp437_from_unicode(code_point);
  if (code < 0) return 0;
  out[0] = character(static_cast<uint8_t>(code));
  return 1;
}

}  // namespace

void reset_decoder(KeyDecoder& decoder) {
  to_ground(decoder);
}

bool decoder_pending(const KeyDecoder& decoder) {
  return decoder.state != DecoderState::Ground;
}

int decode_timeout(KeyDecoder& decoder, KeyEvent out[max_keys_per_byte]) {
  const bool lone_escape = decoder.state == DecoderState::Escape;
  to_ground(decoder);
  if (!lone_escape) return 0;
  out[0] = character(esc);
  return 1;
}

int decode_byte(KeyDecoder& d, uint8_t byte, KeyEvent out[max_keys_per_byte]) {
  switch (d.state) {
    case DecoderState::Ground:
      return ground_byte(d, byte, out);

    case DecoderState::Escape:
      if (byte == '[') {
        d.state = DecoderState::Csi;
        d.length = 0;
        return 0;
      }
      if (byte == 'O') {
        d.state = DecoderState::Ss3;
        d.length = 0;
        return 0;
      }
      if (byte == esc) {  // Esc pressed twice, or Esc before a sequence (Alt)
        out[0] = character(esc);
        return 1;
      }
      to_ground(d);
      // Alt with a non-ASCII character gives the character alone; Alt with anything
      // else is no PC key.
      if (byte >= 0x80) return ground_byte(d, byte, out);
      return 0;

    case DecoderState::Csi:
      if (d.length == 0 && byte == '[') {
        d.state = DecoderState::LinuxFunction;
        return 0;
      }
      [[fallthrough]];
    case DecoderState::Ss3:
      if (byte == esc) {  // broken off by a new sequence
        d.state = DecoderState::Escape;
        d.length = 0;
        return 0;
      }
      if (byte < 0x20 || byte >= 0x7F) {  // malformed: skip it to its end
        d.state = DecoderState::Discard;
        return 0;
      }
      // '$' ends an rxvt Shift sequence ("CSI 2 $"); elsewhere it would be an
      // intermediate byte, which no key sequence has.
      if ((byte >= 0x40 && byte <= 0x7E) || byte == '$') {
        return d.state == DecoderState::Csi ? finish_csi(d, byte, out) : finish_ss3(d, byte, out);
      }
      if (d.length >= longest_sequence) {
        // An answer's later parameters are not needed (a primary device attributes
        // answer runs to 30 bytes and more); a key's sequence is never that long.
        if (!marked(d)) d.state = DecoderState::Discard;
        return 0;
      }
      d.held[d.length++] = byte;
      return 0;

    case DecoderState::LinuxFunction:  // "ESC [ [ A".."E": F1..F5 of the Linux console
      to_ground(d);
      if (byte >= 'A' && byte <= 'E') {
        out[0] = extended(static_cast<uint8_t>(scan_code::f1 + byte - 'A'));
        return 1;
      }
      if (byte == esc) d.state = DecoderState::Escape;
      return 0;

    case DecoderState::Discard:
      if (byte == esc) {
        d.state = DecoderState::Escape;
        d.length = 0;
      } else if (byte >= 0x40 && byte <= 0x7E) {
        to_ground(d);
      }
      return 0;

    case DecoderState::Utf8:
      return utf8_byte(d, byte, out);
  }
  return 0;
}
