// The strip at scale k (drawn afresh at 176k x 44k), and the strip whose transparency is kept.
#include <gtest/gtest.h>

#include <set>

#include "CoreTestSupport.h"
#include "FakeRasterizer.h"
#include "compose/Compose.h"
#include "raster/Blend.h"

namespace {

TBitmap32 Gradient(bool alpha = false) {
  TBitmap32 icon(44, 44);
  for (int y = 0; y < 44; ++y)
    for (int x = 0; x < 44; ++x)
      icon.SetPixel(
          x, y,
          Color32(static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 5),
                  static_cast<std::uint8_t>(255 - x - y), alpha ? static_cast<std::uint8_t>((x * 6 + y) % 256) : 255));
  return icon;
}

// Each pixel as a k x k block.
TBitmap32 Blocks(const TBitmap32& image, int k) {
  TBitmap32 out(image.Width() * k, image.Height() * k);
  for (int y = 0; y < out.Height(); ++y)
    for (int x = 0; x < out.Width(); ++x) out.SetPixel(x, y, image.Pixel(x / k, y / k));
  return out;
}

struct TFrameCase {
  const char* Name;
  int Scale;
  TFrameOptions Frame;
};

class StripAtScale : public testing::TestWithParam<TFrameCase> {};

// Grey and the shifts act per pixel, and each frame pixel is a k x k block: the strip of the scaled-up base icon is
// the scale-1 strip with every pixel a block.
TEST_P(StripAtScale, IsTheScaleOneStripInBlocks) {
  const TFrameCase& c = GetParam();
  TStripSettings s;
  s.Hue = {10, -20, 30, 100};
  s.Sat = {40, 0, -50, 20};
  s.Lum = {0, 15, 0, -5};
  s.Frame = c.Frame;
  s.FrameColorNormal = RGBColor(1, 2, 3);
  TBitmap32 one, scaled;
  ASSERT_TRUE(ComposeStrip(Gradient(), s, one));
  ASSERT_TRUE(ComposeStrip(Blocks(Gradient(), c.Scale), s, scaled, c.Scale));
  ASSERT_EQ(scaled.Size(), (TSize{176 * c.Scale, 44 * c.Scale}));
  EXPECT_TRUE(scaled == Blocks(one, c.Scale));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, StripAtScale,
    testing::Values(TFrameCase{"RoundedK2", 2, {true, false, true}}, TFrameCase{"SquareK3", 3, {true, false, false}},
                    TFrameCase{"DoubleK3", 3, {true, true, false}}, TFrameCase{"RoundedK4", 4, {true, false, true}},
                    TFrameCase{"DoubleK4", 4, {true, true, false}}, TFrameCase{"HiddenK2", 2, {false, true, true}}),
    TCaseName());

// Hands every request on with its scale multiplied by k.
class TTimes : public TGlyphRasterizer {
 public:
  TTimes(TGlyphRasterizer& inner, int k) : inner_(inner), k_(k) {}
  TSize MeasureText(const TFont& font, int scale, std::u16string_view text) override {
    return inner_.MeasureText(font, scale * k_, text);
  }
  void RenderText(const TFont& font, int scale, std::u16string_view text, int left, int top, int width, int height,
                  std::uint8_t* coverage) override {
    inner_.RenderText(font, scale * k_, text, left, top, width, height, coverage);
  }

 private:
  TGlyphRasterizer& inner_;
  int k_;
};

// Remembers the scales it is asked for.
class TScales : public TFakeRasterizer {
 public:
  TSize MeasureText(const TFont& font, int scale, std::u16string_view text) override {
    Seen.insert(scale);
    return TFakeRasterizer::MeasureText(font, scale, text);
  }
  std::set<int> Seen;
};

TEST(CaptionAtScale, IsTheCaptionWithTheScaleArgumentTimesK) {
  TFakeRasterizer fake;
  // Slanted glyph edges, so that every level has partial blocks.
  fake.Shape = [](char16_t ch, int px, int py, int s) { return ch != u' ' && px * 3 + py > 2 * s && px < 6 * s; };
  for (int k = 2; k <= 4; ++k) {
    for (int level = 0; level <= 4; ++level) {
      TBitmap32 atK(60 * k, 20 * k), timesK(60 * k, 20 * k);
      TScales scales;
      scales.Shape = fake.Shape;
      DrawAntialiasedText(atK, 1, 2, u"Ab", level, Color32(200, 10, 30), scales, k);
      TTimes times(fake, k);
      DrawAntialiasedText(timesK, 1, 2, u"Ab", level, Color32(200, 10, 30), times);
      EXPECT_TRUE(atK == timesK) << "k " << k << " level " << level;
      EXPECT_EQ(scales.Seen, (std::set<int>{k << level})) << "k " << k << " level " << level;
    }
  }
}

// With boxes on whole pixels the saved image at scale k is the strip at k with each caption layer, drawn at k in
// the box times k, blended over its pixels.
TEST(CompositionAtScale, CaptionsStandInTheirBoxesTimesK) {
  TFakeRasterizer fake;
  TComposition c;
  c.Primary.AALevel = 2;
  c.Primary.Font.Color = RGBColor(250, 250, 0);
  c.Primary.Text = {u"Ab", u"Cd", u"", u"Ef"};
  c.Secondary.AALevel = 0;
  c.Secondary.Text = {u"1", u"2", u"3", u"4"};
  c.Secondary.Visible = {true, false, true, true};
  for (int k = 2; k <= 4; ++k) {
    const TBitmap32 base = Blocks(Gradient(), k);
    const TBitmap32 image = RenderComposition(base, c, fake, k);
    TBitmap32 expected;
    ComposeStrip(base, c.Strip, expected, k);
    for (int caption = 1; caption <= 2; ++caption) {
      const TFloatRect box = c.Box(caption);
      const TCaptionSettings& settings = c.Caption(caption);
      for (int n = 1; n <= 4; ++n) {
        if (!settings.Visible[static_cast<std::size_t>(n - 1)]) continue;
        TBitmap32 layer(static_cast<int>(box.Width()) * k, static_cast<int>(box.Height()) * k);
        layer.Font = settings.Font;
        DrawAntialiasedText(layer, 0, 0, settings.Text[static_cast<std::size_t>(n - 1)], settings.AALevel,
                            ColorToPixel(settings.Font.Color), fake, k);
        const int left = static_cast<int>(box.Left) * k + 44 * k * (n - 1);
        const int top = static_cast<int>(box.Top) * k;
        for (int y = 0; y < layer.Height(); ++y)
          for (int x = 0; x < layer.Width(); ++x)
            expected.SetPixel(left + x, top + y,
                              BlendPixel(layer.Pixel(x, y), expected.Pixel(left + x, top + y)) | 0xFF000000u);
      }
    }
    EXPECT_TRUE(image == expected) << "k " << k;
  }
}

// Boxes between whole pixels at scale 3 (whose products are not whole either) are captured like any other.
TEST(CompositionAtScale, FractionalBoxesAtThree) {
  TFakeRasterizer fake;
  TComposition c;
  c.Primary.Text = {u"Ab", u"Ab", u"Ab", u"Ab"};
  c.PrimaryBox = {10.3f, 26.7f, 36.1f, 40.5f};
  const TBitmap32 image = RenderComposition(Blocks(Gradient(), 3), c, fake, 3);
  ASSERT_EQ(image.Size(), (TSize{528, 132}));
  TCaptionLayerSet layers;
  DrawCompositionCaptions(c, layers, fake, 3);
  EXPECT_EQ(layers.Primary[0].Size(), CaptionBitmapSize(ScaledCaptionBox(c.PrimaryBox, 3)));
  EXPECT_EQ(layers.Primary[0].Size(), (TSize{77, 41}));
  EXPECT_THROW(RenderStrip(Blocks(Gradient(), 3), c, layers, 2), std::invalid_argument);
}

// The over rule, by its cases: nothing over anything, over an opaque pixel (the classic composite), over a clear
// one (the layer pixel itself), and between.
TEST(OverPixel, Cases) {
  const TColor32 f = Color32(200, 100, 0, 128);
  EXPECT_EQ(OverPixel(Color32(1, 2, 3, 0), Color32(9, 9, 9, 77)), Color32(9, 9, 9, 77));
  EXPECT_EQ(OverPixel(f, Color32(0, 0, 255)), BlendPixel(f, Color32(0, 0, 255)) | 0xFF000000u);
  EXPECT_EQ(OverPixel(Color32(5, 6, 7), Color32(0, 0, 255, 30)), Color32(5, 6, 7));
  EXPECT_EQ(OverPixel(f, 0), f);
  // Dn = 255 x 128 + 64 x 127 = 40768: alpha 159.9, red 160.1, green 80.1, blue 2072640 / 40768 = 50.8.
  EXPECT_EQ(OverPixel(f, Color32(0, 0, 255, 64)), Color32(160, 80, 51, 160));
}

class KeptStrip : public testing::Test {
 protected:
  KeptStrip() {
    composition.Strip.Background = {TBackgroundKind::Transparent, 0};
    composition.Strip.Hue = {0, 20, 0, -30};
    composition.Strip.Sat = {30, 0, 10, 0};
    composition.Strip.Lum = {0, -10, 0, 5};
    opaque.Strip = composition.Strip;
    opaque.Strip.Background = {};
  }
  TComposition composition;
  TComposition opaque;
  TFakeRasterizer fake;
};

// Grey and the shifts act on the colour and leave alpha alone; frame pixels are opaque; a pixel that ends fully
// transparent is 0,0,0,0.
TEST_F(KeptStrip, KeepsAlphaThroughGreyShiftsAndFrame) {
  const TBitmap32 base = Gradient(true);
  for (int k : {1, 2}) {
    const TBitmap32 kept = RenderComposition(Blocks(base, k), composition, fake, k);
    const TBitmap32 classic = RenderComposition(Blocks(base, k), opaque, fake, k);
    TBitmap32 frameOnly(44 * k, 44 * k);
    DrawIconFrame(&frameOnly, 0, composition.Strip.Frame, k);
    for (int y = 0; y < kept.Height(); ++y)
      for (int x = 0; x < kept.Width(); ++x) {
        const TColor32 got = kept.Pixel(x, y);
        const bool frame = frameOnly.Pixel(x % (44 * k), y) != 0;
        const std::uint8_t alpha = frame ? 255 : AlphaOf(base.Pixel((x / k) % 44, y / k));
        ASSERT_EQ(AlphaOf(got), alpha) << x << "," << y;
        if (alpha == 0) {
          ASSERT_EQ(got, 0u) << x << "," << y;
        } else {
          ASSERT_EQ(got & 0xFFFFFFu, classic.Pixel(x, y) & 0xFFFFFFu) << x << "," << y;
        }
      }
  }
}

// A caption is laid over kept pixels by the over rule: over opaque ones exactly the classic composite, over clear
// ones the layer pixel, and the formula in between.
TEST_F(KeptStrip, CaptionsAreLaidOverByTheOverRule) {
  TBitmap32 base(44, 44);
  for (int y = 0; y < 44; ++y)
    for (int x = 0; x < 44; ++x)
      base.SetPixel(x, y, Color32(90, 160, 30, static_cast<std::uint8_t>(x < 15 ? 255 : x < 30 ? 0 : 100)));
  composition.Strip.Frame.Visible = false;
  opaque.Strip.Frame.Visible = false;
  // Slanted glyph edges give partly covered pixels.
  fake.Shape = [](char16_t ch, int px, int py, int s) { return ch != u' ' && px * 3 + py > 2 * s && px < 6 * s; };
  composition.Primary.AALevel = opaque.Primary.AALevel = 1;
  composition.Primary.Text = opaque.Primary.Text = {u"MMMMMM", u"", u"", u""};
  composition.PrimaryBox = opaque.PrimaryBox = {0, 20, 44, 34};
  const TBitmap32 kept = RenderComposition(base, composition, fake);
  const TBitmap32 classic = RenderComposition(base, opaque, fake);
  TCaptionLayerSet layers;
  DrawCompositionCaptions(composition, layers, fake);
  TBitmap32 strip;
  ComposeStrip(base, composition.Strip, strip);
  int partial = 0;
  for (int y = 20; y < 34; ++y)
    for (int x = 0; x < 44; ++x) {
      const TColor32 layer = layers.Primary[0].Pixel(x, y - 20);
      const TColor32 under = strip.Pixel(x, y);
      TColor32 want = OverPixel(layer, under);
      if (AlphaOf(want) == 0) want = 0;
      ASSERT_EQ(kept.Pixel(x, y), want) << x << "," << y;
      if (x < 15) {
        ASSERT_EQ(kept.Pixel(x, y), classic.Pixel(x, y)) << x << "," << y;
      } else if (x < 30 && AlphaOf(layer) != 0) {
        ASSERT_EQ(kept.Pixel(x, y), layer) << x << "," << y;
      }
      partial += AlphaOf(layer) != 0 && AlphaOf(layer) != 255;
    }
  EXPECT_GT(partial, 10) << "the caption has partly covered pixels";
}

}  // namespace
