// Caption drawing: BlendPixel, and the coverage arithmetic of DrawAntialiasedText with a made-up font whose
// glyph pixels are known exactly.
#include <gtest/gtest.h>

#include "FakeRasterizer.h"
#include "caption/CaptionText.h"

namespace {

TEST(BlendPixel, Rules) {
  const TColor32 b = 0x80402010u;
  EXPECT_EQ(BlendPixel(0x00FFFFFFu, b), b);            // alpha 0 keeps B
  EXPECT_EQ(BlendPixel(0xFF123456u, b), 0xFF123456u);  // alpha 255 takes F
  // (f a + b (256 - a) + 128) >> 8 on every channel, alpha included.
  const TColor32 f = 0x7FFF0000u;  // a = 127
  auto ch = [](unsigned fk, unsigned bk) { return (fk * 127 + bk * 129 + 128) >> 8; };
  EXPECT_EQ(BlendPixel(f, b), (ch(0x7F, 0x80) << 24) | (ch(0xFF, 0x40) << 16) | (ch(0, 0x20) << 8) | ch(0, 0x10));
}

TEST(BlendPixel, CaptionOverClearedLayerThenOverIcon) {
  // White text with coverage 127 over the cleared layer: alpha (c c + 128) >> 8 = 63, colour (255 c + 128) >> 8.
  const TColor32 text = (127u << 24) | 0xFFFFFFu;
  const TColor32 layer = BlendPixel(text, 0);
  EXPECT_EQ(layer, (63u << 24) | 0x7F7F7Fu);
  EXPECT_EQ(BlendPixel(layer, Color32(0, 0, 0)) & 0xFFFFFFu, 0x1F1F1Fu);        // 31 over black
  EXPECT_EQ(BlendPixel(layer, Color32(255, 255, 255)) & 0xFFFFFFu, 0xE0E0E0u);  // 224 over white
  // Coverage 11 leaves no alpha in the layer, 12 leaves 1.
  EXPECT_EQ(BlendPixel((11u << 24) | 0xFFFFFFu, 0) >> 24, 0u);
  EXPECT_EQ(BlendPixel((12u << 24) | 0xFFFFFFu, 0) >> 24, 1u);
}

// Coverage of the first pixel when exactly `samples` of its block's samples are covered.
int CoverageOfSamples(int level, int samples) {
  TFakeRasterizer r;
  const int s = 1 << level;
  r.Shape = [samples, s](char16_t, int px, int py, int scale) {
    if (scale != s) return false;
    return py * s + px < samples && px < s && py < s;  // the first `samples` samples of block (0, 0)
  };
  TBitmap32 target(4, 4);
  DrawAntialiasedText(target, 0, 0, u"A", level, 0xFFFFFFFFu, r);
  const TColor32 p = target.Pixel(0, 0);
  return static_cast<int>(p >> 24) == 0 && (p & 0xFFFFFF) == 0 ? 0 : static_cast<int>(p >> 24);
}

TEST(DrawAntialiasedText, BlockCoverage) {
  // Written into a transparent target, the pixel's alpha is the layer alpha (c c + 128) >> 8 of coverage c.
  auto layerAlpha = [](int c) { return c == 255 ? 255 : (c * c + 128) >> 8; };
  for (int level = 1; level <= 4; ++level) {
    const int samples = 1 << (2 * level);
    EXPECT_EQ(CoverageOfSamples(level, samples / 2), layerAlpha(127)) << "half block, level " << level;
    EXPECT_EQ(CoverageOfSamples(level, samples), 255) << "full block, level " << level;
    EXPECT_EQ(CoverageOfSamples(level, 0), 0);
  }
  EXPECT_EQ(CoverageOfSamples(4, 1), 0);               // 255 / 256 = 0
  EXPECT_EQ(CoverageOfSamples(3, 1), layerAlpha(3));   // 255 / 64 = 3 (alpha 0 after the blend)
  EXPECT_EQ(CoverageOfSamples(1, 1), layerAlpha(63));  // 255 / 4 = 63
}

TEST(DrawAntialiasedText, BlendsHalfCoveredWhiteOverIcon) {
  TFakeRasterizer r;
  r.Shape = [](char16_t, int px, int, int scale) { return px < scale / 2; };  // left half of every block column 0
  TBitmap32 layer(8, 8);
  DrawAntialiasedText(layer, 0, 0, u"A", 2, 0xFFFFFFFFu, r);
  EXPECT_EQ(layer.Pixel(0, 0), (63u << 24) | 0x7F7F7Fu);
  EXPECT_EQ(layer.Pixel(1, 0), 0u);
}

TEST(DrawAntialiasedText, LevelZeroIsExactColourOrUntouched) {
  TFakeRasterizer r;
  TBitmap32 target(20, 14);
  target.Clear(Color32(9, 9, 9));
  DrawAntialiasedText(target, 0, 0, u"AB", 0, Color32(200, 10, 20), r);
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 20; ++x) {
      const bool glyph = (x % 8) >= 1 && (x % 8) < 6 && y >= 2 && y < 10 && x < 16;
      EXPECT_EQ(target.Pixel(x, y), glyph ? Color32(200, 10, 20) : Color32(9, 9, 9)) << x << "," << y;
    }
}

TEST(DrawAntialiasedText, TextRasterSizeAndPlacement) {
  // The padded text "A " measures 16 x 12 at level 0; at level 2 the cell is 64 x 48 and the text raster
  // (64 >> 2) + 1 by (48 >> 2) + 1 = 17 x 13. The glyph block of columns 1..5, rows 2..9 lands at (x, y) offset.
  TFakeRasterizer r;
  TBitmap32 target(30, 30);
  DrawAntialiasedText(target, 3, 4, u"A", 2, 0xFF0000FFu, r);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) {
      const bool glyph = x >= 4 && x < 9 && y >= 6 && y < 14;
      EXPECT_EQ(target.Pixel(x, y), glyph ? 0xFF0000FFu : 0u) << x << "," << y;
    }
  // Only the part of the text raster inside the target is rendered: a start left of and above the target.
  TBitmap32 small(5, 5);
  DrawAntialiasedText(small, -2, -3, u"AAAAAAAAAAAAAAAAAAAA", 4, 0xFFFFFFFFu, r);
  EXPECT_EQ(r.LastWindow, (TRect{2 * 16, 3 * 16, 7 * 16, 8 * 16}));
  EXPECT_EQ(small.Pixel(0, 0), 0xFFFFFFFFu);  // text pixel (2, 3): inside the first glyph's block
}

TEST(DrawAntialiasedText, NothingForEmptyTargetOrText) {
  TFakeRasterizer r;
  TBitmap32 empty;
  DrawAntialiasedText(empty, 0, 0, u"A", 1, 0xFFFFFFFFu, r);
  TBitmap32 target(10, 10);
  DrawAntialiasedText(target, 0, 0, u"", 1, 0xFFFFFFFFu, r);
  DrawAntialiasedText(target, 50, 50, u"A", 1, 0xFFFFFFFFu, r);
  EXPECT_EQ(r.Renders, 0);
  EXPECT_EQ(target, TBitmap32(10, 10));
}

TEST(DrawAntialiasedText, OutOfRangeLevelDrawsAsLevelZero) {
  TFakeRasterizer r;
  TBitmap32 a(20, 14), b(20, 14), c(20, 14);
  DrawAntialiasedText(a, 0, 0, u"A", 0, 0xFF112233u, r);
  DrawAntialiasedText(b, 0, 0, u"A", -1, 0xFF112233u, r);
  DrawAntialiasedText(c, 0, 0, u"A", 9, 0xFF112233u, r);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
}

}  // namespace
