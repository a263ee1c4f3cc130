// Where a caption's text is cut off by its layer raster, found without drawing: the made-up font of
// TFakeRasterizer puts each character's ink in columns 1..5 and rows 2..9 of its 8x12 cell (times the level's
// scale), so where the raster ends decides exactly.
#include <gtest/gtest.h>

#include "FakeRasterizer.h"
#include "compose/Compose.h"

namespace {

struct TCutCase {
  const char* Name;
  TSize Raster;
  std::u16string Text;
  int Level;
  TTextCut Expected;
};

TEST(TextCut, CoveredSamplesBeyondTheRasterToTheRightOrBelow) {
  const TCutCase cases[] = {
      {"fits with room", {16, 12}, u"A", 0, {}},
      {"ink reaches the last column and row", {6, 10}, u"A", 0, {}},
      {"one column short", {5, 10}, u"A", 0, {true, false}},
      {"one row short", {6, 9}, u"A", 0, {false, true}},
      {"both", {5, 9}, u"A", 0, {true, true}},
      {"second glyph outside", {12, 12}, u"AB", 0, {true, false}},
      {"only spaces beyond", {6, 10}, u"A    ", 0, {}},
      {"no raster at all", {0, 0}, u"A", 0, {true, true}},
      {"beyond the corner only", {5, 9}, u"A", 0, {true, true}},
      {"no rows", {40, 0}, u"A", 0, {false, true}},
      {"level 2 blocks: fits", {6, 10}, u"A", 2, {}},
      {"level 2 blocks: one column short", {5, 10}, u"A", 2, {true, false}},
      {"level 4 blocks: one row short", {6, 9}, u"A", 4, {false, true}},
      {"level out of range draws as 0", {5, 10}, u"A", 9, {true, false}},
      {"empty text", {0, 0}, u"", 1, {}},
  };
  for (const TCutCase& k : cases) {
    TFakeRasterizer r;
    EXPECT_EQ(TextCut(k.Raster, TFont{}, k.Text, k.Level, r), k.Expected) << k.Name;
  }
}

// One covered sample counts, even where its block's coverage rounds to nothing (a single sample of 256 at
// level 4): the text does reach there.
TEST(TextCut, OneSampleIsEnough) {
  TFakeRasterizer r;
  r.Shape = [](char16_t ch, int px, int py, int s) { return ch == u'A' && px == 6 * s && py == 4 * s; };
  EXPECT_EQ(TextCut({7, 12}, TFont{}, u"A", 4, r), TTextCut{});
  EXPECT_EQ(TextCut({6, 12}, TFont{}, u"A", 4, r), (TTextCut{true, false}));
}

// The default answer renders the window part by part: ink far along a long line is found, ink just outside the
// window is not.
TEST(CoversAny, DefaultRendersTheWindowInParts) {
  TFakeRasterizer r;
  const std::u16string text = std::u16string(140, u' ') + u"A";  // ink in columns 1121..1125
  EXPECT_TRUE(r.CoversAny(TFont{}, 1, text, 0, 0, 3000, 12));
  EXPECT_FALSE(r.CoversAny(TFont{}, 1, text, 0, 0, 1121, 12));
  EXPECT_TRUE(r.CoversAny(TFont{}, 1, text, 0, 0, 1122, 12));
  EXPECT_FALSE(r.CoversAny(TFont{}, 1, text, 1126, 0, 5000, 12));
  EXPECT_FALSE(r.CoversAny(TFont{}, 1, text, 1121, 10, 5, 2000));
}

// The composition's cuts: per caption and icon, none where the caption is hidden or has no text, and never a
// changed pixel.
TEST(FindCaptionCuts, EachCaptionAndIconWithoutChangingAPixel) {
  TFakeRasterizer r;
  TComposition c;
  c.Primary.AALevel = 1;
  c.Primary.Text = {u"ABC", u"A", u"ABCDEFG", u"ABCDEFG"};
  c.Primary.Visible[3] = false;
  c.PrimaryBox = {10, 26, 36, 40};  // 26x14: three glyphs fit across (ink up to column 21), not four
  c.Secondary.AALevel = 0;
  c.Secondary.Text = {u"", u"A", u"A", u"A"};
  c.SecondaryBox = {4, 6, 20.5f, 15.75f};  // a 16x9 raster: the ink's last row (9) is below it
  TCaptionLayerSet drawn;
  DrawCompositionCaptions(c, drawn, r);
  TCaptionLayerSet found = drawn;
  FindCaptionCuts(c, found, r);
  EXPECT_EQ(found.Primary, drawn.Primary);
  EXPECT_EQ(found.Secondary, drawn.Secondary);
  EXPECT_EQ(found.Cuts(1), (TCaptionCuts{TTextCut{}, TTextCut{}, TTextCut{true, false}, TTextCut{}}));
  EXPECT_EQ(found.Cuts(2),
            (TCaptionCuts{TTextCut{}, TTextCut{false, true}, TTextCut{false, true}, TTextCut{false, true}}));
  EXPECT_EQ(drawn.Cuts(1), TCaptionCuts{});  // drawing alone says nothing
}

}  // namespace
