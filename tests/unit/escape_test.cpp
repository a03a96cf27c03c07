// Texts from outside as both programs show them on a terminal: the one escaping routine,
// the report's second line that carries host paths, and mkinstaller's message lines.
#include "common/escape.h"

#include <gtest/gtest.h>

#include <string>

#include "builder/host_files.h"
#include "files_support.h"

namespace {

std::string escaped_by_text(const std::string& text, size_t capacity = 1024) {
  std::string out(capacity, '#');
  const size_t n = escape_text(text.data(), text.size(), out.data(), capacity);
  EXPECT_EQ(out[n], '\0');
  return out.substr(0, n);
}

// What may reach a terminal as it is, and what is shown as \xHH: the C1 controls (as
// one byte, a lone 0x9B that an 8-bit terminal takes as CSI, or in UTF-8) and every byte
// of a malformed sequence, besides the C0 controls and DEL.
TEST(EscapeTest, ControlsAndMalformedUtf8AreShownByteByByte) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"a\x1b[2Jb", "a\\x1b[2Jb"},
      {"line\nbreak\r\ttab", "line\\nbreak\\r\\ttab"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"csi\x9b"
       "6n",
       "csi\\x9b6n"},
      {"c1 in utf-8 \xc2\x9b"
       "6n \xc2\x85",
       "c1 in utf-8 \\xc2\\x9b6n \\xc2\\x85"},
      {"\xc2\xa0 no-break space, \xc3\xa9, \xe6\x97\xa5\xe6\x9c\xac, \xf0\x9f\x98\x80",
       "\xc2\xa0 no-break space, \xc3\xa9, \xe6\x97\xa5\xe6\x9c\xac, \xf0\x9f\x98\x80"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"past U+10FFFF \xf4\x90\x80\x80", "past U+10FFFF \\xf4\\x90\\x80\\x80"},
      {"cut at the end \xe6\x97", "cut at the end \\xe6\\x97"},
      {"stray \x80\xbf continuation", "stray \\x80\\xbf continuation"},
      {"a \xe6\x97 then \xe6\x97\xa5", "a \\xe6\\x97 then \xe6\x97\xa5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(escaped_by_text(c.text), c.shown);
    EXPECT_EQ(escaped(c.text), c.shown);  // mkinstaller's lines: the same routine
    // Shown once is shown for good: nothing in it is escaped again.
    EXPECT_EQ(escaped(c.shown), c.shown);
  }
}

// A buffer too small is cut before the piece that does not fit, never inside one.
TEST(EscapeTest, ACutFallsBetweenPieces) {
  EXPECT_EQ(escaped_by_text("ab\x1b", 7), "ab\\x1b");
  EXPECT_EQ(escaped_by_text("ab\x1b", 6), "ab");
  EXPECT_EQ(escaped_by_text("ab\xc2\x9b", 10), "ab");
  EXPECT_EQ(escaped_by_text("\xe6\x97\xa5x", 4), "\xe6\x97\xa5");
  EXPECT_EQ(escaped_by_text("\xe6\x97\xa5", 3), "");
}

class EscapedReportTest : public FilesTest {};

// The report's second line names a host path that may hold anything: it reaches
// standard output escaped (and so does the line a program of its own handler gets).
TEST_F(EscapedReportTest, TheSecondLineShowsHostPathsEscaped) {
  const FailFastEnd end = fail_fast_end([] {
    report_file_failure(5, "create_write", Where::current(),
                        "/srv/a\x1b[2J\x9b"
                        "b/F\xc2\x9bX.TXT",
                        "permission denied");
  });
  EXPECT_EQ(end.status, 5);
  const std::string second = end.report.substr(end.report.find('\n') + 1);
  EXPECT_EQ(second, "F\\xc2\\x9bX.TXT in /srv/a\\x1b[2J\\x9bb: permission denied\n");
}

}  // namespace
