// The Qt glyph rasteriser: sizes at 96 DPI, whole-pixel glyphs, the rendering window, face fallback, captions
// clipped to the strip, the bound on what it remembers.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QGuiApplication>
#include <algorithm>
#include <string>
#include <vector>

#include "QtGlyphRasterizer.h"
#include "compose/Compose.h"

namespace {

TEST(QtGlyphRasterizer, PointsToPixelsAt96Dpi) {
  struct Case {
    int Points, Scale, Pixels;
  } cases[] = {{10, 1, 13},  {20, 1, 27},   {160, 1, 213},
               {10, 2, 27},  {10, 16, 213}, {9, 1, 12},
               {-10, 1, 13}, {0, 1, 1},     {1000000, 16, TQtGlyphRasterizer::kMaxPixelSize}};
  for (const auto& c : cases) EXPECT_EQ(TQtGlyphRasterizer::PixelSize(c.Points, c.Scale), c.Pixels) << c.Points;
}

TEST(QtGlyphRasterizer, MissingFaceFallsBackAndArialIsMetricCompatible) {
  TFont arial;
  const QFontInfo info(TQtGlyphRasterizer::MakeQFont(arial, 1));
  EXPECT_EQ(info.family(), "Liberation Sans");
  TFont missing;
  missing.Name = "No Such Face 12345";
  TQtGlyphRasterizer r;
  EXPECT_GT(r.MeasureText(missing, 1, u"LOT info").cx, 0);
}

std::vector<std::uint8_t> Render(TQtGlyphRasterizer& r, const TFont& f, int scale, std::u16string_view text, int left,
                                 int top, int w, int h) {
  std::vector<std::uint8_t> cov(static_cast<std::size_t>(w * h));
  r.RenderText(f, scale, text, left, top, w, h, cov.data());
  return cov;
}

TEST(QtGlyphRasterizer, GlyphPixelsAreFullyOnOrOff) {
  TQtGlyphRasterizer r;
  for (std::uint8_t style : {std::uint8_t{0}, std::uint8_t{fsBold | fsItalic | fsUnderline | fsStrikeOut}}) {
    TFont f;
    f.Style = style;
    const TSize cell = r.MeasureText(f, 4, u"LOT info ");
    const auto cov = Render(r, f, 4, u"LOT info", 0, 0, cell.cx, cell.cy);
    int on = 0;
    for (auto v : cov) {
      ASSERT_TRUE(v == 0 || v == 255);
      on += v == 255;
    }
    EXPECT_GT(on, 100);
  }
}

TEST(QtGlyphRasterizer, WindowIsTheSamePixelsAsTheWholeCell) {
  TQtGlyphRasterizer r;
  TFont f;
  f.Style = fsItalic;
  const TSize cell = r.MeasureText(f, 2, u"Wq§ ");
  const auto whole = Render(r, f, 2, u"Wq§", 0, 0, cell.cx, cell.cy);
  const int left = 7, top = 5, w = cell.cx - 10, h = cell.cy - 8;
  const auto part = Render(r, f, 2, u"Wq§", left, top, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      ASSERT_EQ(part[static_cast<std::size_t>(y * w + x)],
                whole[static_cast<std::size_t>((y + top) * cell.cx + x + left)])
          << x << "," << y;
}

TEST(QtGlyphRasterizer, CellGrowsWithSizeAndStyle) {
  TQtGlyphRasterizer r;
  TFont f;
  const TSize ten = r.MeasureText(f, 1, u"LOT info ");
  EXPECT_GE(ten.cy, 13);
  EXPECT_LE(ten.cy, 17);
  const TSize twice = r.MeasureText(f, 2, u"LOT info ");
  EXPECT_GT(twice.cx, ten.cx * 3 / 2);
  TFont bold = f;
  bold.Style = fsBold;
  EXPECT_GT(r.MeasureText(bold, 1, u"LOT info LOT info ").cx, r.MeasureText(f, 1, u"LOT info LOT info ").cx);
}

// Captions drawn only where they can show keep exactly the pixels of the whole drawing, with Qt's glyphs too:
// small sizes come from Qt's glyph cache, large ones are filled as outlines, and both must not depend on the
// window they are rendered into.
TEST(QtGlyphRasterizer, CaptionsClippedToTheStripKeepTheWholeDrawingsPixels) {
  TQtGlyphRasterizer r;
  TComposition c;
  c.Primary.Font.Size = 40;
  c.Primary.Font.Style = fsBold | fsItalic;
  c.Primary.Text = {u"Wq\u00a7 LOT info", u"Hello", u"gjpqy", u"MW"};
  c.Secondary.Font.Name = "Liberation Serif";
  c.Secondary.Font.Size = 25;
  c.Secondary.Font.Style = fsUnderline;
  c.Secondary.Text = {u"Ab", u"\u00c5\u00e7", u"ij", u"LOT"};
  const TFloatRect boxes[] = {{-30.5f, -20.25f, 300, 200}, {100.5f, 5, 400.75f, 300}, {-5, -40, 2043, 2008}};
  for (const TFloatRect& box : boxes) {
    for (int level = 0; level <= 4; ++level) {
      SCOPED_TRACE("box left " + std::to_string(box.Left) + ", level " + std::to_string(level));
      c.Primary.AALevel = level;
      c.Secondary.AALevel = 4 - level;
      c.PrimaryBox = box;
      c.SecondaryBox = box.Offset(-3.25f, 4);
      TCaptionLayerSet clipped;
      DrawCompositionCaptions(c, clipped, r);
      TCaptionLayerSet whole = clipped;
      for (std::size_t caption = 0; caption < 2; ++caption) {
        const TCaptionSettings& settings = caption == 0 ? c.Primary : c.Secondary;
        auto& layers = caption == 0 ? whole.Primary : whole.Secondary;
        DrawCaptionLayers(settings, {&layers[0], &layers[1], &layers[2], &layers[3]}, r);
        const auto& shown = caption == 0 ? clipped.Primary : clipped.Secondary;
        const TFloatRect& icon1Box = caption == 0 ? c.PrimaryBox : c.SecondaryBox;
        int lit = 0;
        for (int n = 1; n <= 4; ++n) {
          const auto i = static_cast<std::size_t>(n - 1);
          const TRect part = CaptionVisiblePart(CaptionBoxOfIcon(icon1Box, n), shown[i].Size());
          for (int y = part.Top; y < part.Bottom; ++y)
            for (int x = part.Left; x < part.Right; ++x) {
              ASSERT_EQ(shown[i].Pixel(x, y), layers[i].Pixel(x, y)) << "icon " << n << " at " << x << "," << y;
              lit += layers[i].Pixel(x, y) != 0;
            }
        }
        EXPECT_GT(lit, 0) << "caption " << caption + 1;  // the comparison saw glyphs
      }
    }
  }
}

// Whatever it is asked to draw, the rasteriser remembers at most kCacheBytes and keeps no large canvas.
TEST(QtGlyphRasterizer, RemembersAtMostTheByteBound) {
  TQtGlyphRasterizer r;
  TFont f;
  f.Size = 700;                      // 14933 pixels at 16 times the size, drawn as outlines
  constexpr int w = 4096, h = 1024;  // 4 MiB a window
  for (int i = 0; i < 24; ++i) {
    Render(r, f, 16, u"Hello", 64 * i, 4000, w, h);
    ASSERT_LE(r.CachedBytes(), TQtGlyphRasterizer::kCacheBytes);
  }
  EXPECT_GT(r.CachedBytes(), TQtGlyphRasterizer::kCacheBytes / 2);  // it does remember
  EXPECT_LE(r.CanvasBytes(), TQtGlyphRasterizer::kKeptCanvasBytes);

  // A window larger than the bound is drawn but not remembered, and its canvas is given back.
  const std::size_t before = r.CachedBytes();
  const auto large = Render(r, f, 16, u"Hello", 0, 2000, 8200, 8200);
  EXPECT_EQ(r.CachedBytes(), before);
  EXPECT_LE(r.CanvasBytes(), TQtGlyphRasterizer::kKeptCanvasBytes);
  EXPECT_NE(std::count(large.begin(), large.end(), 255), 0);

  // What is remembered comes back exactly as a fresh drawing gives it.
  TQtGlyphRasterizer fresh;
  EXPECT_EQ(Render(r, f, 16, u"Hello", 64 * 23, 4000, w, h), Render(fresh, f, 16, u"Hello", 64 * 23, 4000, w, h));
}

}  // namespace

int main(int argc, char** argv) {
  // Glyphs need no display: run on the offscreen platform unless told otherwise.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
