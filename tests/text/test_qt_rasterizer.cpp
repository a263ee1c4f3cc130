// The Qt glyph rasteriser: sizes at 96 DPI, whole-pixel glyphs, the rendering window, face fallback.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QGuiApplication>
#include <vector>

#include "QtGlyphRasterizer.h"

namespace {

TEST(QtGlyphRasterizer, PointsToPixelsAt96Dpi) {
  struct Case {
    int Points, Scale, Pixels;
  } cases[] = {{10, 1, 13}, {20, 1, 27}, {160, 1, 213}, {10, 2, 27}, {10, 16, 213}, {9, 1, 12}, {-10, 1, 13},
               {0, 1, 1},   {1000000, 16, TQtGlyphRasterizer::kMaxPixelSize}};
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

}  // namespace

int main(int argc, char** argv) {
  // Glyphs need no display: run on the offscreen platform unless told otherwise.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
