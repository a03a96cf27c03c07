/*
 * Checks the palette fades one step at a time, by recording the console palette at every retrace
 * wait and comparing each recording with the value arithmetic predicts. The fixture installs the
 * recording hook and sets a few distinctive entries. Each test then calls save_palette before
 * fading, since fade_in climbs towards that saved copy. The recordings collect in one shared
 * vector, which has to be emptied before a fade whose steps are to be counted from zero.
 */
#include "screen/fades.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support.h"

namespace {

struct Palette {
  PaletteEntry entries[256];
};

// The palette as it stood at each retrace wait, i.e. after each completed step.
std::vector<Palette> snapshots;

void snapshot(void*, const Console& c) {
  Palette p;
  std::memcpy(p.entries, c.palette, sizeof p.entries);
  snapshots.push_back(p);
}

void take_palette(Palette& p) {
  std::memcpy(p.entries, console.palette, sizeof p.entries);
}

bool same(const PaletteEntry& a, const PaletteEntry& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

class FadesTest : public HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    // The vector outlives each fixture, so recordings from an earlier test would shift every step
    // index.
    snapshots.clear();
    headless().on_retrace = snapshot;
    // Were entry 0 black, a fade that wrongly darkened it would go unnoticed.
    write_palette_entry(0, 10, 20, 30);  // a non-black entry 0
    write_palette_entry(1, 63, 0, 5);
    write_palette_entry(200, 1, 62, 33);
  }

  // The palette after each step: snapshots taken at the waits are before steps 1..64;
  // the final palette is after step 64.
  static Palette after_step(int step) {
    // With 64 recordings the indices end at 63, so step 64 falls through to the live console
    // palette.
    if (step < static_cast<int>(snapshots.size())) return snapshots[step];
    Palette p;
    take_palette(p);
    return p;
  }
};

TEST_F(FadesTest, FadeOutLowersEveryComponentByOnePerStepButLeavesEntryZero) {
  save_palette();
  Palette before;
  take_palette(before);
  const int waits_before = headless().retrace_waits;
  fade_out();
  EXPECT_EQ(headless().retrace_waits - waits_before, 64);
  ASSERT_EQ(snapshots.size(), 64u);
  for (int step = 1; step <= 64; ++step) {
    const Palette p = after_step(step);
    EXPECT_TRUE(same(p.entries[0], before.entries[0])) << "step " << step;
    for (int i = 1; i < 256; ++i) {
      const PaletteEntry& b = before.entries[i];
      // Components stop at zero instead of wrapping: 5 becomes 2 at step 3 and stays 0 from step 5
      // on.
      auto down = [&](uint8_t v) { return static_cast<uint8_t>(v > step ? v - step : 0); };
      ASSERT_EQ(p.entries[i].red, down(b.red)) << "entry " << i << " step " << step;
      ASSERT_EQ(p.entries[i].green, down(b.green)) << "entry " << i << " step " << step;
      ASSERT_EQ(p.entries[i].blue, down(b.blue)) << "entry " << i << " step " << step;
    }
  }
  // A component of 63 is 1 after step 62 and 0 after step 63.
  EXPECT_EQ(after_step(62).entries[1].red, 1);
  EXPECT_EQ(after_step(63).entries[1].red, 0);
  EXPECT_EQ(after_step(63).entries[63].green, 0);  // white
}

TEST_F(FadesTest, FadeInRestoresExactlyTheSavedPalette) {
  save_palette();
  Palette saved;
  take_palette(saved);
  fade_out();
  // Drops the 64 recordings of the fade-out, so that index 0 is the dark palette before the first
  // step up.
  snapshots.clear();
  const int waits_before = headless().retrace_waits;
  fade_in();
  EXPECT_EQ(headless().retrace_waits - waits_before, 64);
  ASSERT_EQ(snapshots.size(), 64u);
  for (int step = 1; step <= 64; ++step) {
    const Palette p = after_step(step);
    for (int i = 1; i < 256; ++i) {
      // Everything starts from zero here, so a component equals the step number until it reaches
      // its saved value: 33 is 10 after step 10 and 33 from step 33 on.
      auto up = [&](uint8_t v) { return static_cast<uint8_t>(v < step ? v : step); };
      ASSERT_EQ(p.entries[i].red, up(saved.entries[i].red)) << "entry " << i << " step " << step;
      ASSERT_EQ(p.entries[i].green, up(saved.entries[i].green)) << "entry " << i;
      ASSERT_EQ(p.entries[i].blue, up(saved.entries[i].blue)) << "entry " << i;
    }
    EXPECT_TRUE(same(p.entries[0], saved.entries[0])) << "step " << step;
  }
  EXPECT_EQ(std::memcmp(console.palette, saved.entries, sizeof saved.entries), 0);
  // The fades must leave the saved copy itself unchanged.
  EXPECT_EQ(std::memcmp(saved_palette.entries, saved.entries, sizeof saved.entries), 0);
}

TEST_F(FadesTest, FadeInWithoutFadeOutRaisesOnlyWhatIsBelowAndNeverLowers) {
  save_palette();
  write_palette_entry(1, 60, 3, 5);    // red below saved 63, green above saved 0
  write_palette_entry(200, 1, 63, 0);  // green above 62, blue below 33
  fade_in();
  EXPECT_EQ(console.palette[1].red, 63);
  EXPECT_EQ(console.palette[1].green, 3);
  EXPECT_EQ(console.palette[1].blue, 5);
  EXPECT_EQ(console.palette[200].red, 1);
  EXPECT_EQ(console.palette[200].green, 63);
  EXPECT_EQ(console.palette[200].blue, 33);
  // Red climbs from 60 by one per step, so it is 62 after step 2 and meets the saved 63 at step 3.
  EXPECT_EQ(snapshots[3].entries[1].red, 63);  // after step 3
  EXPECT_EQ(snapshots[2].entries[1].red, 62);
}

TEST_F(FadesTest, FadesLeaveCellsCursorAndColoursAlone) {
  goto_xy(5, 6);
  set_text_colour(14);
  write_char('Q');
  const uint8_t attr = console.attr;
  save_palette();
  fade_out();
  fade_in();
  EXPECT_EQ(cell_char(5, 6), 'Q');
  // Writing the character moved the cursor from column 5 to 6, and the fades must keep it there.
  EXPECT_EQ(where_x(), 6);
  EXPECT_EQ(where_y(), 6);
  EXPECT_EQ(console.attr, attr);
}

}  // namespace
