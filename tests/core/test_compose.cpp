// Strip composition, caption layers and the composite that is saved.
#include <gtest/gtest.h>

#include "FakeRasterizer.h"
#include "compose/Compose.h"
#include "raster/GRUtilsU.h"

namespace {

// Each pixel gets its own colour (red follows the column, green the row), so a shifted or mirrored
// copy cannot compare equal. Alpha is x, at most 43, so no pixel is opaque and a test that finds
// alpha 255 in the result knows the composition put it there.
TBitmap32 Gradient() {
  TBitmap32 icon(44, 44);
  for (int y = 0; y < 44; ++y)
    for (int x = 0; x < 44; ++x)
      icon.SetPixel(x, y,
                    Color32(static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 5),
                            static_cast<std::uint8_t>(255 - x - y), static_cast<std::uint8_t>(x)));
  return icon;
}

// Icon numbers start at 1: icon 3 is read from column 44 * 2 = 88 onwards.
TBitmap32 IconOf(const TBitmap32& strip, int n) {
  TBitmap32 icon(44, 44);
  for (int y = 0; y < 44; ++y)
    for (int x = 0; x < 44; ++x) icon.SetPixel(x, y, strip.Pixel(44 * (n - 1) + x, y));
  return icon;
}

TEST(ComposeStrip, EmptyBaseIconTouchesNothing) {
  // The 3x3 size matters as much as the fill colour: a strip resized before the base icon is
  // checked would fail the comparison too.
  TBitmap32 strip(3, 3);
  strip.Clear(0x12345678u);
  const TBitmap32 before = strip;
  EXPECT_FALSE(ComposeStrip(TBitmap32(), TStripSettings{}, strip));
  EXPECT_EQ(strip, before);
}

TEST(ComposeStrip, PlanWithoutShiftsOrFrame) {
  const TBitmap32 base = Gradient();
  TStripSettings s;
  s.Frame.Visible = false;
  TBitmap32 strip;
  ASSERT_TRUE(ComposeStrip(base, s, strip));
  ASSERT_EQ(strip.Size(), (TSize{176, 44}));
  for (int y = 0; y < 44; ++y)
    for (int x = 0; x < 44; ++x) {
      const TColor32 c = base.Pixel(x, y);
      // Icons 1 and 3 are the grey ones, 2 and 4 keep the base colours. All four must be opaque
      // although the base alpha is only x. The shifts are left at their defaults, which this test
      // needs to change nothing.
      const auto g = static_cast<std::uint8_t>(GreyLevel(c));
      ASSERT_EQ(strip.Pixel(x, y), Color32(g, g, g));
      ASSERT_EQ(strip.Pixel(44 + x, y), c | 0xFF000000u);
      ASSERT_EQ(strip.Pixel(88 + x, y), Color32(g, g, g));
      ASSERT_EQ(strip.Pixel(132 + x, y), c | 0xFF000000u);
    }
}

TEST(ComposeStrip, EachIconItsOwnShiftAndFrameColour) {
  const TBitmap32 base = Gradient();
  TStripSettings s;
  s.Hue = {10, -20, 30, 100};
  s.Sat = {40, 0, -50, 0};
  s.Lum = {0, 15, 0, -5};
  s.FrameColorNormal = RGBColor(1, 2, 3);
  s.FrameColorHighlighted = RGBColor(4, 5, 6);
  TBitmap32 strip;
  ComposeStrip(base, s, strip);
  for (int n = 1; n <= 4; ++n) {
    TBitmap32 expected = base;
    // The reference repeats the order ComposeStrip has to keep: grey first, then the shift, then
    // the frame. Shifting before the grey step would lose the hue and saturation changes of icons
    // 1 and 3, and a frame drawn before the shift would have its colour altered. The settings are
    // percentages, so a hue of -20 is passed as -0.2.
    if (n == 1 || n == 3) ConvertToGrey(expected);
    AdjustHSL(expected, expected, s.Hue[n - 1] / 100.0f, s.Sat[n - 1] / 100.0f, s.Lum[n - 1] / 100.0f);
    DrawIconFrame(&expected, n <= 2 ? s.FrameColorNormal : s.FrameColorHighlighted, false, true, true);
    EXPECT_EQ(IconOf(strip, n), expected) << "icon " << n;
  }
  // These corners are checked against literal colours because the loop above draws its expected
  // frame with the same DrawIconFrame and could not notice a wrong colour from it.
  EXPECT_EQ(strip.Pixel(0, 0), Color32(1, 2, 3));
  EXPECT_EQ(strip.Pixel(44, 0), Color32(1, 2, 3));
  EXPECT_EQ(strip.Pixel(88, 0), Color32(4, 5, 6));
  EXPECT_EQ(strip.Pixel(175, 43), Color32(4, 5, 6));
}

TEST(DrawCaptionLayers, VisibilityTextAndCopySizes) {
  TFakeRasterizer r;
  TCaptionSettings c;
  c.AALevel = 0;
  c.Font.Color = RGBColor(255, 0, 0);
  c.Text = {u"A", u"A", u"", u"A"};
  c.Visible = {true, false, true, true};
  std::array<TBitmap32, 4> layers;
  // Only the first layer's size counts. The others start smaller, filled with white or empty, and
  // must all come out 20x12, with old pixels cleared even where no text is drawn.
  layers[0].SetSize(20, 12);
  layers[1].SetSize(12, 6);  // placeholder size before the first composition
  layers[2].SetSize(3, 3);
  layers[2].Clear(0xFFFFFFFFu);
  DrawCaptionLayers(c, {&layers[0], &layers[1], &layers[2], &layers[3]}, r);
  for (const auto& l : layers) EXPECT_EQ(l.Size(), (TSize{20, 12}));
  EXPECT_EQ(layers[0].Pixel(2, 3), Color32(255, 0, 0));
  EXPECT_EQ(layers[3], layers[0]);
  EXPECT_EQ(layers[1], TBitmap32(20, 12));  // hidden on icon 2
  EXPECT_EQ(layers[2], TBitmap32(20, 12));  // empty text on icon 3
}

TEST(CaptionBoxes, SizesAndCopies) {
  EXPECT_EQ(CaptionBitmapSize({10, 26, 36, 40}), (TSize{26, 14}));
  EXPECT_EQ(CaptionBitmapSize({0.5f, 0, 26.0f, 6.75f}), (TSize{25, 6}));  // 25.5 wide gives 25
  // An inside-out box gives zero sides, never negative ones, and a huge box is capped before it
  // can ask for a huge allocation.
  EXPECT_EQ(CaptionBitmapSize({10, 10, 5, 5}), (TSize{0, 0}));
  EXPECT_EQ(CaptionBitmapSize({0, 0, 2e9f, 14}), (TSize{kMaxCaptionBitmapSide, 14}));
  // Icon 3 lies 2 * 44 = 88 pixels to the right, so left 4 becomes 92 and right 20 becomes 108;
  // top and bottom stay.
  EXPECT_EQ(CaptionBoxOfIcon({4, 6, 20, 16}, 3), (TFloatRect{92, 6, 108, 16}));
}

// The composite as a plain per-pixel blend of the layers over the strip, for boxes at whole pixels.
TBitmap32 PlainComposite(const TBitmap32& strip, std::span<const TLayerRef> layers) {
  TBitmap32 out = strip;
  for (int y = 0; y < out.Height(); ++y)
    for (int x = 0; x < out.Width(); ++x) {
      TColor32 p = strip.Pixel(x, y);
      for (const auto& l : layers) {
        // Holds only for whole-pixel boxes with one layer pixel per strip pixel; the cast would
        // drop a fraction. Later layers blend over the result of earlier ones, so their order in
        // the span decides which is on top.
        const int lx = x - static_cast<int>(l.Location.Left);
        const int ly = y - static_cast<int>(l.Location.Top);
        if (l.Bitmap->Contains(lx, ly)) p = BlendPixel(l.Bitmap->Pixel(lx, ly), p);
      }
      out.SetPixel(x, y, p | 0xFF000000u);
    }
  return out;
}

TEST(Composite, WholePixelBoxesBlendEachLayerPixelOverItsStripPixel) {
  TFakeRasterizer r;
  TComposition c;
  c.Primary.Text = {u"AB", u"A", u"B", u"AA"};
  c.Primary.AALevel = 2;
  c.Primary.Font.Color = RGBColor(250, 250, 250);
  c.Secondary.Text = {u"A", u"A", u"A", u"A"};
  c.Secondary.AALevel = 0;
  c.Secondary.Font.Color = RGBColor(0, 0, 200);
  c.Secondary.Visible[2] = false;
  c.PrimaryBox = {2, 20, 40, 42};
  c.SecondaryBox = {6, 25, 18, 35};  // overlaps the primary box: the secondary lies on top
  TBitmap32 strip;
  ComposeStrip(Gradient(), c.Strip, strip);
  TCaptionLayerSet layers;
  DrawCompositionCaptions(c, layers, r);
  // The references point to the bitmaps in the layer set, so it has to outlive them and must not
  // be redrawn before the comparison.
  const auto refs = CompositionLayerRefs(c, layers);
  const TBitmap32 image = RenderComposition(Gradient(), c, r);
  EXPECT_EQ(image, PlainComposite(strip, refs));
  // Strip pixel (7, 27) is also pixel (5, 7) of the primary layer, inside its first glyph, so blue
  // here proves the stacking order and not just that the secondary was drawn.
  EXPECT_EQ(image.Pixel(6 + 1, 25 + 2), Color32(0, 0, 200));  // secondary glyph over the primary
}

TEST(Composite, NoBaseIconNoImage_OtherwiseOpaque176x44) {
  TFakeRasterizer r;
  TComposition c;
  c.Primary.Text = {u"A", u"A", u"A", u"A"};
  // Captions alone make no image: the text is set, yet without a base icon the result is empty.
  EXPECT_TRUE(RenderComposition(TBitmap32(), c, r).Empty());
  const TBitmap32 image = RenderComposition(Gradient(), c, r);
  EXPECT_EQ(image.Size(), (TSize{176, 44}));
  for (int y = 0; y < 44; ++y)
    for (int x = 0; x < 176; ++x) ASSERT_EQ(AlphaOf(image.Pixel(x, y)), 255);
}

TEST(Composite, FractionalBoxFollowsTheMagnifiedView) {
  // A box between whole pixels lands on the saved image as the preview shows it at scale 4: the layer is
  // stretched over the box's magnified place and each image pixel is the top-left view pixel of its block.
  TBitmap32 strip(176, 44);
  strip.Clear(Color32(0, 0, 0));
  TBitmap32 layer(2, 1);
  layer.Clear(0xFFFFFFFFu);
  const TLayerRef refs[] = {{&layer, {10.5f, 3.25f, 12.5f, 4.25f}}};
  const TBitmap32 image = CaptureComposite(strip, refs);
  // View rect: x 42..50, y 13..17; sampled view pixels 44 and 48 (image x 11, 12), row 16 (image y 4).
  for (int y = 0; y < 44; ++y)
    for (int x = 0; x < 176; ++x) {
      // Image pixel 10 samples view column 40, left of the layer's start at 42, so it stays black
      // although the box covers half of it. Pixel 12 samples column 48, still before 50, and is
      // lit.
      const bool lit = (x == 11 || x == 12) && y == 4;
      ASSERT_EQ(image.Pixel(x, y), lit ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;
    }
}

TEST(LayeredView, MagnifiesByNearestNeighbourAndCentres) {
  TBitmap32 picture(2, 1);
  picture.SetPixel(0, 0, Color32(1, 1, 1, 0));  // alpha is not shown: the picture is opaque
  picture.SetPixel(1, 0, Color32(2, 2, 2));
  TBitmap32 view(10, 5);
  // The three numbers are the scale and the picture's origin in the view. At scale 3 the 2x1
  // picture covers 6x3 view pixels, and (10 - 6) / 2 = 2 and (5 - 3) / 2 = 1 centre it.
  RenderLayeredView(view, {0, 0, 10, 5}, picture, {3.0, 2.0, 1.0}, 0xFF777777u, {});
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 10; ++x) {
      TColor32 expected = 0xFF777777u;
      if (y >= 1 && y < 4 && x >= 2 && x < 5) expected = Color32(1, 1, 1);
      if (y >= 1 && y < 4 && x >= 5 && x < 8) expected = Color32(2, 2, 2);
      ASSERT_EQ(view.Pixel(x, y), expected) << x << "," << y;
    }
  // A clip renders only its own pixels.
  TBitmap32 clipped(10, 5);
  RenderLayeredView(clipped, {5, 0, 6, 5}, picture, {3.0, 2.0, 1.0}, 0xFF777777u, {});
  // Column 4 would show the first picture pixel if drawn; 0 means that neither picture nor
  // background was written outside the clip.
  EXPECT_EQ(clipped.Pixel(4, 2), 0u);
  EXPECT_EQ(clipped.Pixel(5, 2), Color32(2, 2, 2));
}

}  // namespace
