// The terminal's answers to the device's start-up question, as they arrive among the
// keys: what the decoder takes from them, which keys survive around them, and which
// terminals are then given 24-bit colour. The answers are the bytes each terminal sent
// (xterm 379, mlterm 3.9.0, kitty 0.26.5, rxvt-unicode, st, tmux 3.3a).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/key_decoder.h"
#include "host/terminal_output.h"
#include "tests/unit/key_feed.h"

namespace {

constexpr const char* timeout = key_feed_timeout;

struct Decoded {
  std::string keys;     // "c65" a character, "x72" an extended key
  std::string answers;  // what was taken, in a fixed order
  bool direct;          // answers_take_direct_colour
};

// Feeds the reads to a decoder that awaits one cursor position report, as the device's
// question leaves it.
Decoded decode(const std::vector<std::string>& reads) {
  KeyDecoder d{};
  reset_decoder(d);
  d.answers.positions_awaited = 1;
  Decoded r;
  r.keys = feed_keys(d, reads);
  const TerminalAnswers& a = d.answers;
  if (a.position_known)
    r.answers += "at " + std::to_string(a.position_row) + "," + std::to_string(a.position_column);
  if (a.secondary_known)
    r.answers += " da2 " + std::to_string(a.secondary[0]) + ";" + std::to_string(a.secondary[1]);
  if (d.status_reports > 0) r.answers += " ready";
  if (a.primary_attributes > 0) r.answers += " da1 " + std::to_string(a.primary_attributes);
  if (d.state != DecoderState::Ground) r.answers += " pending";
  r.direct = answers_take_direct_colour(a);
  return r;
}

TEST(TerminalAnswers, RealAnswersSplitGarbledOrAmongKeys) {
  const std::string xterm =
      "\x1b[4;30R\x1b[>41;379;0c\x1b[0n\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";
  std::vector<std::string> xterm_bytes;
  for (char ch : xterm) xterm_bytes.emplace_back(1, ch);
  const struct {
    const char* where;
    std::vector<std::string> reads;
    std::string keys;
    std::string answers;
    bool direct;
  } cases[] = {
      {"xterm 379, in one read", {xterm}, "", "at 4,30 da2 41;379 ready da1 1", true},
      {"xterm 379, a byte a read", xterm_bytes, "", "at 4,30 da2 41;379 ready da1 1", true},
      {"xterm split inside each answer",
       {"\x1b[4;3", "0R\x1b[>41;37", "9;0c\x1b", "[0n\x1b[?64;1c"},
       "",
       "at 4,30 da2 41;379 ready da1 1",
       true},
      {"xterm 330, before 24-bit colour",
       {"\x1b[25;1R\x1b[>41;330;0c\x1b[?64;1c"},
       "",
       "at 25,1 da2 41;330 da1 1",
       false},
      {"mlterm 3.9.0",
       {"\x1b[1;1R\x1b[>24;279;0c\x1b[0n\x1b[?63;1;2;3;4;6;7;15;18;22;29c"},
       "",
       "at 1,1 da2 24;279 ready da1 1",
       true},
      {"kitty (its TERM names it)",
       {"\x1b[2;1R\x1b[>1;4000;26c\x1b[0n\x1b[?62;c"},
       "",
       "at 2,1 da2 1;4000 ready da1 1",
       false},
      {"rxvt-unicode",
       {"\x1b[1;1R\x1b[>85;95;0c\x1b[0n\x1b[?1;2c"},
       "",
       "at 1,1 da2 85;95 ready da1 1",
       false},
      {"st: the position and the primary attributes only",
       {"\x1b[1;1R\x1b[?6c"},
       "",
       "at 1,1 da1 1",
       false},
      {"tmux, whatever runs outside it",
       {"\x1b[1;1R\x1b[>84;0;0c\x1b[0n\x1b[?1;2c"},
       "",
       "at 1,1 da2 84;0 ready da1 1",
       false},
      {"no answer at all", {}, "", "", false},
      {"keys typed before, between and after the answers: kept, in order",
       {"ab\x1b[A", "\x1b[4;30R", "c", "\x1b[>41;379;0c", "\r", "\x1b[?64;1c", "\x1b[B"},
       "c97 c98 x72 c99 c13 x80",
       "at 4,30 da2 41;379 da1 1",
       true},
      {"a second position report (none awaited) is a modified F3 again",
       {"\x1b[1;2R\x1b[1;2R"},
       "x61",
       "at 1,2",
       false},
      {"garbled answers are dropped whole, the keys after them kept",
       {"\x1b[>41;3\x01"
        "9;0c",
        "\x1b[?6\x01"
        "c",
        "q", "\x1b[?", timeout, "z"},
       "c113 c122",
       "",
       false},
  };
  for (const auto& c : cases) {
    const Decoded r = decode(c.reads);
    EXPECT_EQ(r.keys, c.keys) << c.where;
    EXPECT_EQ(r.answers, c.answers) << c.where;
    EXPECT_EQ(r.direct, c.direct) << c.where;
  }
}

}  // namespace
