// Captions are drawn only where they can show in the strip: for every box, whole or between pixels, inside or
// beyond the strip, small or huge, the saved image and the preview at every zoom level show exactly the pixels of
// the whole drawing, while the glyphs rendered stay within the strip's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "compose/Compose.h"
#include "raster/GRUtilsU.h"

namespace {

// A made-up font whose glyph pixels look random, so that a window rendered at the wrong place cannot give the
// same coverage: every character advances 8 x scale pixels, the cell is 50 x scale pixels high.
class TPatternRasterizer final : public TGlyphRasterizer {
 public:
  static constexpr int kCellHeight = 50;

  TSize MeasureText(const TFont&, int scale, std::u16string_view text) override {
    return {static_cast<int>(text.size()) * 8 * scale, kCellHeight * scale};
  }

  void RenderText(const TFont&, int scale, std::u16string_view text, int left, int top, int width, int height,
                  std::uint8_t* coverage) override {
    ++Renders;
    LargestWidth = std::max(LargestWidth, width);
    LargestHeight = std::max(LargestHeight, height);
    const long long cellWidth = static_cast<long long>(text.size()) * 8 * scale;
    for (int y = 0; y < height; ++y) {
      const long long cy = static_cast<long long>(top) + y;
      if (cy < 0 || cy >= kCellHeight * scale) continue;
      for (int x = 0; x < width; ++x) {
        const long long cx = static_cast<long long>(left) + x;
        if (cx < 0 || cx >= cellWidth) continue;
        const auto ch = static_cast<unsigned>(text[static_cast<std::size_t>(cx / (8 * scale))]);
        const auto h = static_cast<unsigned>(cx) * 73856093u ^ static_cast<unsigned>(cy) * 19349663u ^ ch * 83492791u;
        if ((h >> 9) % 7 < 3) coverage[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x] = 255;
      }
    }
  }

  int Renders = 0;
  int LargestWidth = 0;
  int LargestHeight = 0;
};

TBitmap32 Base() {
  TBitmap32 icon(44, 44);
  for (int y = 0; y < 44; ++y)
    for (int x = 0; x < 44; ++x)
      icon.SetPixel(x, y, Color32(static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(200 - y * 3), 90));
  return icon;
}

// The layers as drawn without regard to the strip: every raster pixel computed.
void DrawWholeLayers(const TComposition& c, TCaptionLayerSet& l, TGlyphRasterizer& r) {
  const TSize p = CaptionBitmapSize(c.PrimaryBox);
  const TSize s = CaptionBitmapSize(c.SecondaryBox);
  l.Primary[0].SetSize(p.cx, p.cy);
  l.Secondary[0].SetSize(s.cx, s.cy);
  DrawCaptionLayers(c.Primary, {&l.Primary[0], &l.Primary[1], &l.Primary[2], &l.Primary[3]}, r);
  DrawCaptionLayers(c.Secondary, {&l.Secondary[0], &l.Secondary[1], &l.Secondary[2], &l.Secondary[3]}, r);
}

// The strip's part of the preview at zoom z with its top-left corner at view pixel (ox, oy).
TBitmap32 PreviewOfStrip(const TBitmap32& strip, const TComposition& c, const TCaptionLayerSet& layers, int z, int ox,
                         int oy) {
  TBitmap32 view(176 * z + 2 * ox, 44 * z + 2 * oy);
  const auto refs = CompositionLayerRefs(c, layers);
  RenderLayeredView(view, {0, 0, view.Width(), view.Height()}, strip,
                    {static_cast<double>(z), static_cast<double>(ox), static_cast<double>(oy)}, 0xFF808080u, refs);
  TBitmap32 part(176 * z, 44 * z);
  part.Draw(-ox, -oy, view);
  return part;
}

struct TBoxCase {
  const char* Name;
  TFloatRect Box;
  bool Shows;  // some caption pixel lands in the strip
};

TEST(CaptionClip, SavedImageAndPreviewShowTheWholeDrawingsPixels) {
  // Rasters are at most 2048 pixels on a side, so only a box larger than that shows a raster pixel over more
  // than one strip pixel, where zoom levels differ in the raster pixels they take. The other huge boxes are huge
  // in one direction at a time, which keeps the test quick under the sanitizers.
  const TBoxCase cases[] = {
      {"inside icon 1", {10, 26, 36, 40}, true},
      {"between pixels", {2.25f, 3.5f, 30.75f, 17.25f}, true},
      {"small, between pixels", {0.6f, 0.4f, 13.1f, 6.9f}, true},
      {"past the left edge", {-13.5f, 5, 30, 30}, true},
      {"above the top", {3, -7.25f, 40, 20}, true},
      {"icon 4 past the right edge", {30.5f, 10, 60.25f, 30}, true},
      {"below the bottom", {5, 30.5f, 40, 70}, true},
      {"huge, over the whole strip", {-20, -5, 1004, 507}, true},
      {"larger than a raster, stretched", {-20.5f, -3.75f, 5000, 3000}, true},
      {"far beyond any raster across", {-1e6f, -30.5f, 1e6f, 60}, false},
      {"far beyond any raster up and down", {-10, -1e6f, 40, 1e6f}, false},
      {"wholly above and left", {-100, -80, -50, -40}, false},
      {"right of the strip", {200, 0, 240, 40}, false},
      {"inside out", {30, 30, 10, 10}, false},
  };
  const TBitmap32 base = Base();
  for (const TBoxCase& k : cases) {
    TCaptionLayerSet whole;  // kept from level to level: large rasters are allocated once
    TCaptionLayerSet clipped;
    for (int level = 0; level <= 4; ++level) {
      SCOPED_TRACE(std::string(k.Name) + ", level " + std::to_string(level));
      TComposition c;
      c.Primary.AALevel = level;
      c.Primary.Font.Color = RGBColor(250, 240, 10);
      c.Primary.Text = {u"ABCDEFGHIJKLMNOPQRSTUVWXY", u"BCDEFGHIJKLMNOPQRSTUVWXYZ", u"abcdefghijklmnopqrstuvwxy",
                        u"0123456789012345678901234"};
      c.Secondary.AALevel = (level + 2) % 5;
      c.Secondary.Font.Color = RGBColor(20, 30, 240);
      c.Secondary.Text = {u"zyxwvutsrqponmlkjihgfedcb", u"", u"ZYXWVUTSRQPONMLKJIHGFEDCB",
                          u"9876543210987654321098765"};
      c.Secondary.Visible[3] = false;
      c.PrimaryBox = k.Box;
      c.SecondaryBox = k.Box.Offset(1.5f, 2.25f);

      TPatternRasterizer wholeRasterizer;
      DrawWholeLayers(c, whole, wholeRasterizer);
      TPatternRasterizer clippedRasterizer;
      DrawCompositionCaptions(c, clipped, clippedRasterizer);

      TBitmap32 strip;
      ComposeStrip(base, c.Strip, strip);
      const TBitmap32 expected = CaptureComposite(strip, CompositionLayerRefs(c, whole));
      ASSERT_EQ(CaptureComposite(strip, CompositionLayerRefs(c, clipped)), expected);
      EXPECT_EQ(expected != CaptureComposite(strip, {}), k.Shows);
      // Which raster pixels can show depends on the box alone: the preview at every zoom level is compared at
      // one pair of levels (the saved image above at all of them).
      for (int z = 1; level == 1 && z <= kMaxZoomLevel; ++z) {
        // The window's view origin lies on a whole view pixel; any one shows the same.
        ASSERT_EQ(PreviewOfStrip(strip, c, clipped, z, 7, 3), PreviewOfStrip(strip, c, whole, z, 7, 3)) << "zoom " << z;
      }

      // The glyphs rendered cover no more than the strip (and a pixel of margin) at the level's scale.
      const int f = 1 << level;
      const int f2 = 1 << c.Secondary.AALevel;
      EXPECT_LE(clippedRasterizer.LargestWidth, (176 + 4) * std::max(f, f2));
      EXPECT_LE(clippedRasterizer.LargestHeight, (44 + 4) * std::max(f, f2));
      if (!k.Shows) {
        EXPECT_EQ(clippedRasterizer.Renders, 0);
      }
    }
  }
}

TEST(CaptionClip, VisiblePartOfARaster) {
  // A raster at one pixel per strip pixel shows where it overlaps the strip, with a pixel of margin.
  EXPECT_EQ(CaptionVisiblePart({-10, -20, 190, 80}, {200, 100}), (TRect{9, 19, 187, 65}));
  EXPECT_EQ(CaptionVisiblePart({10, 26, 36, 40}, {26, 14}), (TRect{0, 0, 26, 14}));
  // A raster stretched to twice its size: strip pixel 0 shows raster pixel 5 of a box starting at -10.
  EXPECT_EQ(CaptionVisiblePart({-10, 0, 10, 20}, {10, 10}), (TRect{4, 0, 10, 10}));
  EXPECT_EQ(CaptionVisiblePart({176, 0, 200, 10}, {24, 10}), TRect{});
  EXPECT_EQ(CaptionVisiblePart({0, 0, 10, 10}, {0, 0}), TRect{});
}

}  // namespace
