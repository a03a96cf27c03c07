/*
 * Checks the code page 437 glyph table in both directions, then the UTF-8 encoder and decoder on
 * whole, cut and malformed sequences.
 */
#include "common/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Cp437, GlyphTableAndReverseMapping) {
  const struct {
    int code;
    uint32_t glyph;
  } cases[] = {{0, 0x20},     {1, 0x263A},   {7, 0x2022},   {13, 0x266A},  {27, 0x2190},
               {31, 0x25BC},  {'A', 'A'},    {127, 0x2302}, {128, 0x00C7}, {176, 0x2591},
               {219, 0x2588}, {225, 0x00DF}, {254, 0x25A0}, {255, 0x00A0}};
  for (const auto& c : cases) EXPECT_EQ(cp437_glyphs[c.code], c.glyph) << c.code;
  // The way back starts at 32 because lower codes have glyphs that do not map back. Code 0 also
  // shares glyph 0x20 with code 32, and 32 must win.
  for (int code = 32; code < 256; ++code)
    EXPECT_EQ(cp437_from_unicode(cp437_glyphs[code]), code) << code;
  EXPECT_EQ(cp437_from_unicode(0x263A), -1);  // control codes are not typed as glyphs
  EXPECT_EQ(cp437_from_unicode('\t'), -1);
  EXPECT_EQ(cp437_from_unicode(0x20AC), -1);  // the euro sign has no code
}

TEST(Utf8, RoundTripAndMalformedInput) {
  for (uint32_t cp : {0x41u, 0xE9u, 0x2591u, 0x1F600u}) {
    char buf[4];
    const int n = utf8_encode(cp, buf);
    uint32_t back = 0;
    EXPECT_EQ(utf8_decode(reinterpret_cast<unsigned char*>(buf), n, back), n);
    EXPECT_EQ(back, cp);
    // A valid sequence cut short gives 0, unlike the -1 for a malformed one. One-byte 0x41 has
    // nothing to cut.
    if (n > 1) {
      EXPECT_EQ(utf8_decode(reinterpret_cast<unsigned char*>(buf), n - 1, back), 0);
    }
  }
  uint32_t cp = 0;
  // These two bytes would spell 0x2F, which fits in one byte, so the longer form is refused.
  const unsigned char overlong[] = {0xC0, 0xAF};
  EXPECT_EQ(utf8_decode(overlong, 2, cp), -1);
  const unsigned char stray[] = {0x80};
  EXPECT_EQ(utf8_decode(stray, 1, cp), -1);
  const unsigned char bad_cont[] = {0xE2, 0x41, 0x41};
  EXPECT_EQ(utf8_decode(bad_cont, 3, cp), -1);
}

}  // namespace
