/*
 * Feeds byte strings to the key decoder and compares the keys that come out, written as text, with
 * tables of expected keys. Each case gets its own decoder, so nothing pending passes from one case
 * to the next, while within a case the decoder keeps its state across reads, which the split and
 * timeout cases rely on. The keys of a case are gathered into one string, so a table fixes which
 * keys come out and in what order, but not after which read each appeared.
 */
#include "host/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/key_feed.h"

namespace {

// feed_keys compares each read with this text by value, so a read that holds exactly these
// characters is taken as the wait running out and is not fed as bytes.
constexpr const char* timeout = key_feed_timeout;

// The decoder is reset before the first byte, and whatever is still pending after the last read is
// lost on return. That is why an Esc with no timeout after it gives an empty string.
std::string decode(const std::vector<std::string>& reads) {
  KeyDecoder d{};
  reset_decoder(d);
  return feed_keys(d, reads);
}

TEST(KeyDecoder, SequencesOfRealTerminals) {
  // The number alone doesn't settle the key; the final byte counts too. With 4 as the number, "~"
  // is End (x79) but "h" and "l" are Ins (x82). Likewise a bare "P" after the bracket is Del
  // (x83), while "1;2P" is F1 (x59).
  const struct {
    const char* bytes;
    const char* keys;
    const char* where;
  } cases[] = {
      {"\x1b[A\x1b[B\x1b[D\x1b[C", "x72 x80 x75 x77", "xterm arrows"},
      {"\x1bOA\x1bOB\x1bOD\x1bOC", "x72 x80 x75 x77", "arrows in application mode"},
      {"\x1b[H\x1b[F\x1bOH\x1bOF", "x71 x79 x71 x79", "xterm Home, End"},
      {"\x1b[1~\x1b[4~", "x71 x79", "VT220, tmux, Linux console Home, End"},
      {"\x1b[7~\x1b[8~", "x71 x79", "rxvt Home, End"},
      {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", "x82 x83 x73 x81", "Ins, Del, PgUp, PgDn"},
      {"\x1bOP\x1bOQ\x1bOR\x1bOS", "x59 x60 x61 x62", "F1-F4 (SS3)"},
      {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~", "x59 x60 x61 x62", "rxvt F1-F4"},
      {"\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", "x59 x60 x61 x62 x63", "Linux console F1-F5"},
      {"\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
       "x63 x64 x65 x66 x67 x68 x133 x134", "F5-F12"},
      {"\x1b[1;5A\x1b[1;2B\x1b[1;3H\x1b[1;6F", "x72 x80 x71 x79", "xterm modifiers on letters"},
      {"\x1b[5;5~\x1b[3;2~\x1b[15;7~\x1b[24;8~", "x73 x83 x63 x134", "modifiers on VT220 keys"},
      {"\x1b[1;2P\x1b[1;5S", "x59 x62", "modified F1, F4"},
      {"\x1b[a\x1bOb\x1b[2$\x1b[3^\x1b[11@", "x72 x80 x82 x83 x59", "rxvt Shift and Ctrl forms"},
      {"\x1bO5A", "x72", "old xterm modifier after SS3"},
      {"\x1b[Z", "x15", "Shift-Tab"},
      {"\x1bOp\x1bOy\x1bOM\x1bOk", "c48 c57 c13 c43", "keypad in application mode"},
      {"\x1b[4h\x1b[P", "x82 x83", "st Ins, Del (no keypad mode)"},
      {"\x1b[4l\x1b[L\x1b[2K\x1b[M", "x82 x82 x83 x83",
       "st Shift-Ins, Ctrl-Ins, Shift-Del, Ctrl-Del"},
      {"\x1b[P\x1b[1;2P\x1b[2;2~\x1b[3;5~", "x83 x59 x82 x83",
       "st Del beside modified F1; keypad forms"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode({c.bytes}), c.keys) << c.where;
}

TEST(KeyDecoder, PlainCharacters) {
  const struct {
    // Reads are std::string so that a case can hold a zero byte, which a plain literal would end
    // at. Some literals are broken in two because a hex escape takes in every hex digit after it:
    // "\x96a" would be one escape, not a byte and the letter a.
    std::vector<std::string> reads;
    const char* keys;
    const char* what;
  } cases[] = {
      {{"aZ 9~"}, "c97 c90 c32 c57 c126", "printable ASCII"},
      {{"\x7f\x08"}, "c8 c8", "Backspace as 127 or 8"},
      {{"\r\n"}, "c13 c10", "Enter as CR; LF is Ctrl-J"},
      {{"\t\x03\x01"}, "c9 c3 c1", "Tab and control keys"},
      {{std::string(1, '\0') + "a"}, "c97", "Ctrl-@ ignored"},
      {{"\xc3\xa9\xc3\x9f"}, "c130 c225", "UTF-8 with a code page 437 code"},
      {{"\xe2\x96\x91"}, "c176", "three-byte UTF-8"},
      {{"\xe2\x82\xac", "x", "\xf0\x9f\x98\x80"}, "c120", "no code page 437 code: ignored"},
      {{"\xe2", "\x96", "\x91"}, "c176", "UTF-8 split across reads"},
      {{"\xe2\x96"
        "a"},
       "c97",
       "broken-off UTF-8 dropped, next byte kept"},
      {{"\x80\xc0\xff"
        "b"},
       "c98",
       "stray bytes dropped"},
      {{"path\\to\rmore"},
       "c112 c97 c116 c104 c92 c116 c111 c13 c109 c111 c114 c101",
       "a paste is its keys"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.reads), c.keys) << c.what;
}

TEST(KeyDecoder, SplitReadsAndLoneEscape) {
  // An Esc can be a key or the start of a sequence, and only the next byte or the timeout decides.
  // After Esc and a timeout, "[A" comes out as c91 c65; without the timeout the same bytes are one
  // arrow, x72. A sequence that has got past its Esc yields nothing at the timeout.
  const struct {
    std::vector<std::string> reads;
    const char* keys;
    const char* what;
  } cases[] = {
      {{"\x1b", "[", "A"}, "x72", "arrow one byte per read"},
      {{"\x1b[1", ";5", "~"}, "x71", "modified Home split"},
      {{"\x1b[2", "4~x"}, "x134 c120", "F12 split, then a character"},
      {{"\x1b", timeout}, "c27", "lone Esc after the timeout"},
      {{"\x1b"}, "", "Esc still pending without a timeout"},
      {{"\x1b", timeout, "[A"}, "c27 c91 c65", "after the timeout the rest is typing"},
      {{"\x1b\x1b", timeout}, "c27 c27", "Esc twice"},
      {{"\x1b\x1b[B"}, "c27 x80", "Esc, then an arrow"},
      {{"\x1b[", timeout, "B"}, "c66", "incomplete sequence dropped at the timeout"},
      {{"\x1bO", timeout}, "", "SS3 alone dropped"},
      {{"\xc3", timeout, "a"}, "c97", "incomplete UTF-8 dropped at the timeout"},
      {{"\x1b[A", timeout}, "x72", "timeout after a complete key does nothing"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.reads), c.keys) << c.what;
}

TEST(KeyDecoder, MalformedAndUnknownSequencesVanishWhole) {
  // Most cases end in an ordinary character that must come out alone. It shows both that no byte
  // of the sequence leaks out as typing and that the decoder stops swallowing at the right byte:
  // after the unknown number 99 and its "~", the "a" still gives c97.
  const struct {
    std::vector<std::string> reads;
    const char* keys;
    const char* what;
  } cases[] = {
      {{"\x1b[99~a"}, "c97", "unknown number"},
      {{"\x1b[200~hi\x1b[201~"}, "c104 c105", "bracketed paste markers"},
      {{"\x1b[24;80Rz"}, "c122", "cursor position report"},
      {{"\x1b[?1;2cq"}, "c113", "device attributes reply"},
      {{"\x1b[<0;10;5Mw"}, "c119", "mouse report"},
      {{"\x1b[1;5Ey"}, "c121", "keypad 5 (no PC key)"},
      {{"\x1b[2\x07~k"}, "c107", "control byte inside a sequence"},
      {{"\x1b[12\x1b[B"}, "x80", "a new Esc breaks the sequence off"},
      {{"\x1b[" + std::string(100, '1') + "~m"}, "c109", "overlong sequence"},
      {{"\x1b[" + std::string(60, ';'), std::string(60, '2') + "A", "n"},
       "c110",
       "overlong sequence across reads"},
      {{"\x1b"
        "a\x1b\r"
        "b"},
       "c98",
       "Alt with a key"},
      {{"\x1bOz"
        "c"},
       "c99",
       "unknown SS3"},
      {{"\x1b[[Zd"}, "c100", "unknown Linux console key"},
      {{"\x1b[2 q"
        "e"},
       "c101",
       "intermediate byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.reads), c.keys) << c.what;
}

}  // namespace
