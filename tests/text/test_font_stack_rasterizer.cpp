// The font-stack rasteriser: the same cells and glyph pixels as the Qt rasteriser the window drew with before, over
// a chosen table of faces, sizes, styles, levels and scripts; face matching and fallback; fontconfig loaded only
// when text is measured or drawn; the bound on what it remembers.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "FontStackRasterizer.h"
#include "QtGlyphRasterizer.h"

namespace {

std::vector<std::uint8_t> Render(TGlyphRasterizer& r, const TFont& f, int scale, std::u16string_view text, int left,
                                 int top, int w, int h) {
  std::vector<std::uint8_t> cov(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  r.RenderText(f, scale, text, left, top, w, h, cov.data());
  return cov;
}

struct TCase {
  const char* Face;
  std::uint8_t Style;
  int Size;
  int Scale;  // 1 for level 0, 2^N for level N
  const char16_t* Text;
};

constexpr std::uint8_t B = fsBold, I = fsItalic, U = fsUnderline, S = fsStrikeOut;

// Faces: the default and its metric-compatible substitutes, DejaVu and Liberation, a face that is not installed.
// Sizes 6 to 72 and a negative height, every style bit, levels 0 to 4 (scale 1 to 16), the currency sign, Latin
// with accents, Cyrillic, Greek, and, needing shaping or a fallback face, Hebrew and Arabic (right to left), CJK and
// mixed runs.
// Every case gives the same cell and the same glyph pixels, byte for byte.
const TCase kCases[] = {
    // The default caption font at its levels and around its size.
    {"Arial", 0, 10, 1, u"LOT info"},
    {"Arial", 0, 10, 2, u"LOT info"},
    {"Arial", 0, 10, 4, u"LOT info"},
    {"Arial", 0, 10, 8, u"LOT info"},
    {"Arial", 0, 10, 16, u"LOT info"},
    {"Arial", 0, 6, 1, u"LOT info"},
    {"Arial", 0, 7, 2, u"Go 12"},
    {"Arial", 0, 8, 1, u"\u00a7 1,50"},
    {"Arial", 0, 9, 2, u"\u00a7 1,50"},
    {"Arial", 0, 11, 1, u"Wq\u00a7 gjpqy"},
    {"Arial", 0, 12, 4, u"Wq\u00a7 gjpqy"},
    {"Arial", 0, 14, 1, u"LOT info"},
    {"Arial", 0, 16, 2, u"LOT info"},
    {"Arial", 0, 20, 1, u"LOT info"},
    {"Arial", 0, 24, 2, u"AV Ta fi"},
    {"Arial", 0, 36, 1, u"LOT info"},
    {"Arial", 0, 48, 1, u"LOT info"},
    {"Arial", 0, 72, 1, u"Go"},
    {"Arial", 0, -10, 1, u"LOT info"},
    {"Arial", 0, -10, 4, u"LOT info"},
    // Every style bit and their combinations.
    {"Arial", B, 10, 1, u"LOT info"},
    {"Arial", I, 10, 1, u"LOT info"},
    {"Arial", U, 10, 1, u"LOT info"},
    {"Arial", S, 10, 1, u"LOT info"},
    {"Arial", B | I, 10, 2, u"LOT info"},
    {"Arial", U | S, 10, 2, u"LOT info"},
    {"Arial", B | I | U | S, 10, 1, u"LOT info"},
    {"Arial", B | I | U | S, 10, 4, u"LOT info"},
    {"Arial", B | I | U | S, 10, 8, u"LOT info"},
    {"Arial", U, 6, 1, u"gjpqy"},
    {"Arial", U, 30, 1, u"gjpqy"},
    {"Arial", S, 30, 2, u"LOT"},
    {"Arial", U | S, 12, 16, u"LOT"},
    {"Arial", B, 14, 4, u"\u00a7 1,50"},
    {"Arial", I, 14, 4, u"Wq\u00a7 gjpqy"},
    // Times New Roman and Courier New through their substitutes.
    {"Times New Roman", 0, 10, 1, u"LOT info"},
    {"Times New Roman", 0, 10, 2, u"LOT info"},
    {"Times New Roman", B, 12, 1, u"Wq\u00a7 gjpqy"},
    {"Times New Roman", I, 12, 2, u"Wq\u00a7 gjpqy"},
    {"Times New Roman", B | I, 9, 4, u"LOT info"},
    {"Times New Roman", U | S, 16, 1, u"LOT info"},
    {"Times New Roman", 0, 10, 8, u"LOT"},
    {"Courier New", 0, 10, 1, u"LOT info"},
    {"Courier New", 0, 10, 2, u"LOT info"},
    {"Courier New", B, 10, 1, u"LOT info"},
    {"Courier New", I, 12, 2, u"\u00a7 1,50"},
    {"Courier New", U, 10, 4, u"LOT info"},
    {"Courier New", B | I | U | S, 8, 1, u"LOT info"},
    // Liberation by its own names.
    {"Liberation Sans", 0, 10, 1, u"LOT info"},
    {"Liberation Sans", B, 18, 2, u"LOT info"},
    {"Liberation Serif", 0, 10, 1, u"\u00c7a d\u00e9j\u00e0 vu"},
    {"Liberation Serif", I, 10, 2, u"\u00c7a d\u00e9j\u00e0 vu"},
    {"Liberation Mono", 0, 10, 1, u"LOT info"},
    {"Liberation Mono", B, 11, 2, u"\u00a7 1,50"},
    // DejaVu faces.
    {"DejaVu Sans", 0, 10, 1, u"LOT info"},
    {"DejaVu Sans", 0, 10, 2, u"LOT info"},
    {"DejaVu Sans", 0, 10, 4, u"LOT info"},
    {"DejaVu Sans", 0, 10, 8, u"LOT info"},
    {"DejaVu Sans", B, 10, 1, u"LOT info"},
    {"DejaVu Sans", I, 10, 2, u"LOT info"},
    {"DejaVu Sans", B | I, 12, 1, u"Wq\u00a7 gjpqy"},
    {"DejaVu Sans", U | S, 10, 1, u"LOT info"},
    {"DejaVu Sans", 0, 6, 1, u"LOT info"},
    {"DejaVu Sans", 0, 40, 1, u"Go"},
    {"DejaVu Serif", 0, 10, 1, u"LOT info"},
    {"DejaVu Serif", B, 10, 2, u"LOT info"},
    {"DejaVu Serif", I, 10, 1, u"\u00c7a d\u00e9j\u00e0 vu"},
    {"DejaVu Sans Mono", 0, 10, 1, u"LOT info"},
    {"DejaVu Sans Mono", B, 10, 2, u"LOT info"},
    {"DejaVu Sans Mono", I, 9, 1, u"\u00a7 1,50"},
    // A face that is not installed: the default face.
    {"No Such Face 12345", 0, 10, 1, u"LOT info"},
    {"No Such Face 12345", B, 10, 2, u"LOT info"},
    // Latin with accents, Cyrillic, Greek.
    {"Arial", 0, 10, 1, u"\u00c7a d\u00e9j\u00e0 vu \u00c5\u00e7\u00f1\u00fc\u00df"},
    {"Arial", 0, 10, 2, u"\u00c7a d\u00e9j\u00e0 vu \u00c5\u00e7\u00f1\u00fc\u00df"},
    {"Arial", 0, 10, 1, u"\u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440"},
    {"Arial", B, 10, 2, u"\u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440"},
    {"DejaVu Sans", 0, 10, 1, u"\u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440"},
    {"Arial", 0, 10, 1, u"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac"},
    {"Times New Roman", I, 10, 2, u"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac"},
    {"DejaVu Serif", 0, 10, 1, u"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac"},
    // Hebrew and Arabic, right to left.
    {"Arial", 0, 10, 1, u"\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd"},
    {"Arial", 0, 10, 2, u"\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd"},
    {"DejaVu Sans", 0, 10, 1, u"\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd"},
    {"Arial", 0, 10, 1, u"\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645"},
    {"Arial", 0, 10, 2, u"\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645"},
    {"Arial", B, 12, 1, u"\u0645\u0631\u062d\u0628\u0627"},
    {"DejaVu Sans", 0, 10, 1, u"\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645"},
    {"DejaVu Sans", 0, 10, 4, u"\u0645\u0631\u062d\u0628\u0627"},
    {"Times New Roman", 0, 10, 1, u"\u0645\u0631\u062d\u0628\u0627"},
    // CJK from a fallback face, with its synthetic bold and oblique.
    {"Arial", 0, 10, 1, u"\u4e2d\u6587\u5b57\u4f53"},
    {"Arial", 0, 10, 2, u"\u4e2d\u6587\u5b57\u4f53"},
    {"Arial", 0, 10, 8, u"\u4e2d\u6587"},
    {"Arial", B, 10, 1, u"\u4e2d\u6587\u5b57\u4f53"},
    {"Arial", I, 10, 2, u"\u4e2d\u6587\u5b57\u4f53"},
    {"DejaVu Sans", 0, 12, 1, u"\u65e5\u672c\u8a9e \u304b\u306a"},
    // Mixed runs: directions, scripts and faces in one line.
    {"Arial", 0, 10, 1, u"abc \u05e9\u05dc\u05d5\u05dd 123"},
    {"Arial", 0, 10, 2, u"Go \u0645\u0631\u062d\u0628\u0627 \u4e2d 9"},
    {"Arial", U, 10, 1, u"A\u4e2d\u05e9B"},
    {"DejaVu Sans", 0, 10, 1, u"(\u05d0\u05d1) [1] \u0627\u0644"},  // right to left: its first letter is
    {"Arial", 0, 10, 2, u"\u05d0 abc (1)"},
    {"Times New Roman", 0, 10, 1, u"\u00a7 \u0416 \u03a9 \u4e2d \u05d0"},
};

class FontStackMatchesQt : public ::testing::TestWithParam<TCase> {};

TEST_P(FontStackMatchesQt, SameCellAndGlyphPixels) {
  const TCase& c = GetParam();
  TFont font;
  font.Name = c.Face;
  font.Style = c.Style;
  font.Size = c.Size;
  TQtGlyphRasterizer qt;
  TFontStackRasterizer stack;
  std::u16string padded(c.Text);
  padded.push_back(u' ');
  const TSize cell = qt.MeasureText(font, c.Scale, padded);
  const TSize mine = stack.MeasureText(font, c.Scale, padded);
  EXPECT_EQ(mine.cx, cell.cx);
  EXPECT_EQ(mine.cy, cell.cy);
  // A margin around the cell catches glyph pixels that spill out of it.
  const int margin = 4 * c.Scale;
  const int w = cell.cx + 2 * margin, h = cell.cy + 2 * margin;
  const auto expected = Render(qt, font, c.Scale, c.Text, -margin, -margin, w, h);
  const auto actual = Render(stack, font, c.Scale, c.Text, -margin, -margin, w, h);
  int differences = 0, lit = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    differences += expected[i] != actual[i];
    lit += actual[i] != 0;
  }
  EXPECT_EQ(differences, 0) << "of " << lit << " glyph pixels";
  EXPECT_GT(lit, 0);
  // BRENVALE_DUMP=1 prints both drawings of a case whose pixels differ, the Qt one first.
  if (differences != 0 && std::getenv("BRENVALE_DUMP") != nullptr) {
    for (const auto* picture : {&expected, &actual}) {
      for (int y = 0; y < h; ++y) {
        std::string line;
        for (int x = 0; x < std::min(w, 200); ++x) line += (*picture)[static_cast<std::size_t>(y * w + x)] ? '#' : '.';
        std::printf("%s\n", line.c_str());
      }
      std::printf("\n");
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<TCase>& info) {
  return "Case" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Table, FontStackMatchesQt, ::testing::ValuesIn(kCases), CaseName);

// Names and styles resolve as fontconfig's aliases say, and each character the face lacks comes from a face that
// has it: no missing-glyph box for Arabic, Hebrew or CJK in a Latin face.
TEST(FontStackRasterizer, MatchesFacesAndFallsBackPerCharacter) {
  TFontStackRasterizer r;
  struct {
    const char* Name;
    std::uint8_t Style;
    const char* Family;
    const char* StyleName;
  } faces[] = {{"Arial", 0, "Liberation Sans", "Regular"},
               {"Arial", fsBold | fsItalic | fsUnderline, "Liberation Sans", "Bold Italic"},
               {"Times New Roman", fsItalic, "Liberation Serif", "Italic"},
               {"Courier New", fsBold, "Liberation Mono", "Bold"},
               {"DejaVu Sans", fsBold, "DejaVu Sans", "Bold"}};
  for (const auto& f : faces) {
    TFont font;
    font.Name = f.Name;
    font.Style = f.Style;
    const auto face = r.PrimaryFace(font);
    EXPECT_EQ(face.Family, f.Family) << f.Name;
    EXPECT_EQ(face.Style, f.StyleName) << f.Name;
  }
  // A name that is not installed: fontconfig's default face.
  TFont missing;
  missing.Name = "No Such Face 12345";
  FcPattern* request = FcNameParse(reinterpret_cast<const FcChar8*>("No Such Face 12345"));
  FcConfigSubstitute(nullptr, request, FcMatchPattern);
  FcDefaultSubstitute(request);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, request, &result);
  FcChar8* family = nullptr;
  ASSERT_EQ(FcPatternGetString(match, FC_FAMILY, 0, &family), FcResultMatch);
  EXPECT_EQ(r.PrimaryFace(missing).Family, reinterpret_cast<const char*>(family));
  FcPatternDestroy(match);
  FcPatternDestroy(request);

  TFont arial;
  const std::u16string mixed = u"A\u0645\u4e2d\u00a7";
  const auto used = r.FacesOfText(arial, mixed);
  ASSERT_EQ(used.size(), mixed.size());
  EXPECT_EQ(used[0].Family, "Liberation Sans");
  EXPECT_NE(used[1].Family, "Liberation Sans");  // Arabic and CJK from faces that have them
  EXPECT_NE(used[2].Family, "Liberation Sans");
  EXPECT_NE(used[1].Family, used[2].Family);
  EXPECT_EQ(used[3].Family, "Liberation Sans");
}

// A window of the cell holds exactly the whole drawing's pixels there, for hinted glyphs and for outlines filled
// into the window, with the decorations, and for a window reaching past the cell on every side.
TEST(FontStackRasterizer, WindowIsTheSamePixelsAsTheWholeCell) {
  TFontStackRasterizer r;
  TFont f;
  f.Style = fsItalic | fsUnderline | fsStrikeOut;
  for (int scale : {1, 4, 16}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    const std::u16string_view text = u"Wq\u00a7 \u4e2d\u05d0";
    const TSize cell = r.MeasureText(f, scale, u"Wq\u00a7 \u4e2d\u05d0 ");
    const int m = 3 * scale;
    const int W = cell.cx + 2 * m, H = cell.cy + 2 * m;
    const auto whole = Render(r, f, scale, text, -m, -m, W, H);
    for (const TRect& part : {TRect{m + 5 * scale, m + 2 * scale, m + cell.cx / 2, m + cell.cy - scale},
                              TRect{0, 0, W, m + cell.cy / 3}, TRect{W / 3, H / 2, W, H}}) {
      const int w = part.Right - part.Left, h = part.Bottom - part.Top;
      const auto window = Render(r, f, scale, text, part.Left - m, part.Top - m, w, h);
      int lit = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const auto v = window[static_cast<std::size_t>(y * w + x)];
          ASSERT_EQ(v, whole[static_cast<std::size_t>((y + part.Top) * W + x + part.Left)]) << x << "," << y;
          lit += v != 0;
        }
      EXPECT_GT(lit, 0);
    }
  }
}

// Whether a window holds ink is answered without filling it, and exactly as filling it would: every column and
// every row of the cell (and beyond it) is asked on its own, for hinted glyphs, filled outlines and the lines of
// underline and strike-out; asking again gives the remembered answer.
TEST(FontStackRasterizer, CoversAnyIsWhatTheWindowsPixelsSay) {
  const struct {
    std::uint8_t Style;
    int Size, Scale;
  } fonts[] = {{0, 10, 1}, {fsItalic, 10, 2}, {fsBold, 9, 16}, {fsUnderline | fsStrikeOut, 40, 4}};
  for (const auto& font : fonts) {
    SCOPED_TRACE("scale " + std::to_string(font.Scale) + ", style " + std::to_string(font.Style));
    TFontStackRasterizer r;
    TFont f;
    f.Style = font.Style;
    f.Size = font.Size;
    const std::u16string_view text = u"Ausschneiden \u00a7 j\u05d0";
    const TSize cell = r.MeasureText(f, font.Scale, text);
    const int m = 4 * font.Scale;
    const int W = cell.cx + 2 * m, H = cell.cy + 2 * m;
    const auto whole = Render(r, f, font.Scale, text, -m, -m, W, H);
    for (int x = 0; x < W; ++x) {
      bool lit = false;
      for (int y = 0; y < H; ++y) lit = lit || whole[static_cast<std::size_t>(y * W + x)] != 0;
      ASSERT_EQ(r.CoversAny(f, font.Scale, text, x - m, -m, 1, H), lit) << "column " << x - m;
      ASSERT_EQ(r.CoversAny(f, font.Scale, text, x - m, -m, 1, H), lit) << "column " << x - m << ", again";
    }
    for (int y = 0; y < H; ++y) {
      const auto row = whole.begin() + static_cast<std::ptrdiff_t>(y) * W;
      const bool lit = std::any_of(row, row + W, [](std::uint8_t v) { return v != 0; });
      ASSERT_EQ(r.CoversAny(f, font.Scale, text, -m, y - m, W, 1), lit) << "row " << y - m;
    }
    EXPECT_FALSE(r.CoversAny(f, font.Scale, text, 0, 0, 0, H));
    EXPECT_FALSE(r.CoversAny(f, font.Scale, u"", 0, 0, W, H));
  }
}

// A window far larger than anything a strip shows (a long caption at 700 points and level 4) is answered from the
// outlines, with nothing of its size ever filled or remembered.
TEST(FontStackRasterizer, CoversAnyOfAHugeWindowFillsNothing) {
  TFontStackRasterizer r;
  TFont f;
  f.Size = 700;
  EXPECT_TRUE(r.CoversAny(f, 16, u"Hello Hello Hello", 1000, 0, 1 << 30, 40000));
  EXPECT_FALSE(r.CoversAny(f, 16, u"Hello", 1 << 29, 0, 1 << 29, 40000));
  EXPECT_FALSE(r.CoversAny(f, 16, u"        ", 0, 0, 1 << 30, 40000));
  EXPECT_LT(r.CachedBytes(), std::size_t{1} << 20);
}

// Whatever it is asked to draw, the rasteriser remembers at most kCacheBytes.
TEST(FontStackRasterizer, RemembersAtMostTheByteBound) {
  TFontStackRasterizer r;
  TFont f;
  f.Size = 700;
  constexpr int w = 4096, h = 1024;  // 4 MiB a window
  for (int i = 0; i < 24; ++i) {
    Render(r, f, 16, u"Hello", 64 * i, 4000, w, h);
    ASSERT_LE(r.CachedBytes(), TFontStackRasterizer::kCacheBytes);
  }
  EXPECT_GT(r.CachedBytes(), TFontStackRasterizer::kCacheBytes / 2);  // it does remember
  // A window larger than the bound is drawn but not remembered.
  const std::size_t before = r.CachedBytes();
  const auto large = Render(r, f, 16, u"Hello", 0, 2000, 8200, 8200);
  EXPECT_EQ(r.CachedBytes(), before);
  EXPECT_NE(std::count(large.begin(), large.end(), 255), 0);
  // What is remembered comes back exactly as a fresh drawing gives it.
  TFontStackRasterizer fresh;
  EXPECT_EQ(Render(r, f, 16, u"Hello", 64 * 23, 4000, w, h), Render(fresh, f, 16, u"Hello", 64 * 23, 4000, w, h));
}

}  // namespace

namespace {

// The answer fontconfig itself gives for a pattern: family, style and file.
TFontStackRasterizer::TFaceName FontconfigAnswer(const char* pattern) {
  FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
  FcConfigSubstitute(nullptr, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, p, &result);
  TFontStackRasterizer::TFaceName name;
  FcChar8* value = nullptr;
  if (match != nullptr && FcPatternGetString(match, FC_FAMILY, 0, &value) == FcResultMatch)
    name.Family = reinterpret_cast<const char*>(value);
  if (match != nullptr && FcPatternGetString(match, FC_STYLE, 0, &value) == FcResultMatch)
    name.Style = reinterpret_cast<const char*>(value);
  if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &value) == FcResultMatch)
    name.File = reinterpret_cast<const char*>(value);
  if (match != nullptr) FcPatternDestroy(match);
  FcPatternDestroy(p);
  return name;
}

TFont FontOf(const char* name, std::uint8_t style, int size) {
  TFont f;
  f.Name = name;
  f.Style = style;
  f.Size = size;
  return f;
}

int DifferingPixels(const TFont& font, int scale, std::u16string_view text) {
  TQtGlyphRasterizer qt;
  TFontStackRasterizer stack;
  std::u16string padded(text);
  padded.push_back(u' ');
  const TSize cell = qt.MeasureText(font, scale, padded);
  const TSize mine = stack.MeasureText(font, scale, padded);
  if (cell.cx != mine.cx || cell.cy != mine.cy) return -1;
  const int margin = 4 * scale, w = cell.cx + 2 * margin, h = cell.cy + 2 * margin;
  const auto a = Render(qt, font, scale, text, -margin, -margin, w, h);
  const auto b = Render(stack, font, scale, text, -margin, -margin, w, h);
  int differences = 0;
  for (std::size_t i = 0; i < a.size(); ++i) differences += a[i] != b[i];
  return differences;
}

// The classes in which the Qt path is right, by the examples they were found with: the same cell and pixels.
TEST(FontStackClasses, MatchTheQtPathWhereItIsRight) {
  struct {
    const char* Face;
    std::uint8_t Style;
    int Size, Scale;
    const char16_t* Text;
  } cases[] = {
      // A face without a bold or italic of its own, emboldened or slanted (its own glyphs).
      {"Droid Sans Fallback", B, 10, 1, u"\u8a2d\u5b9a"},
      {"Droid Sans Fallback", I, 10, 1, u"\u8a2d\u5b9a"},
      {"Droid Sans Fallback", B | I, 12, 4, u"\u4e2d\u6587"},
      {"Cantarell", I, 10, 1, u"Save"},
      {"Cantarell", B, 10, 1, u"Save"},
      // OpenType (CFF) outlines at small hinted sizes: their stems darkened.
      {"Noto Sans CJK JP", 0, 10, 1, u"\u8a2d\u5b9a"},
      {"Cantarell", 0, 10, 1, u"Save"},
      {"C059", 0, 10, 1, u"Save"},
      {"Noto Sans CJK JP", B, 9, 2, u"\u8a2d\u5b9a"},
      // Tabs at the stops of 80 pixels, whatever the size and level, in both directions.
      {"DejaVu Sans", 0, 10, 1, u"a\tb"},
      {"DejaVu Sans", U, 10, 4, u"a\tb\tc"},
      {"Arial", 0, 10, 1, u"\u05d0\u05d1 a\tb"},
      {"Arial", 0, 10, 1, u"x\t\u05d0\u05d1\tb"},
      // Small text-dependent ones: a line under a zero-width space, the 8-point default at level 4, Arabic digits
      // at level 3 (glyphs filled from their outlines, worked out where the painter worked them out).
      {"Arial", U, 10, 1, u"\u200b"},
      {"Arial", S, 10, 1, u"\u200b"},
      {"Arial", 0, 8, 16, u"LOT info"},
      {"Times New Roman", 0, 9, 8, u"\u0663\u0664\u0665 \u0631\u064a\u0627\u0644"},
      // Large outlines the random differential found a pixel or more apart before: Telugu digits at level 4, a
      // zero-width space in a face without one (from a fallback face, with that face's line under it).
      {"Noto Sans Telugu", I, 8, 16, u"1,50(1)"},
      {"Liberation Sans", B, 21, 8, u"45.99gjpqy%"},
      {"Noto Sans Osmanya", B | I | U, 9, 1, u"\u00a0 \u200b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Face) + " style " + std::to_string(c.Style) + " scale " + std::to_string(c.Scale));
    EXPECT_EQ(DifferingPixels(FontOf(c.Face, c.Style, c.Size), c.Scale, c.Text), 0);
  }
}

// Bold and italic never change the family: it is found from the name, and the style within it.
TEST(FontStackClasses, TheFamilyComesFromTheNameAndTheStyleWithinIt) {
  TFontStackRasterizer r;
  for (const char* name : {"No Such Face 12345", "Times New Roman", "Arial", "Droid Sans Fallback", "Cantarell"}) {
    const auto regular = r.PrimaryFace(FontOf(name, 0, 10));
    for (std::uint8_t style : {B, I, std::uint8_t{B | I}})
      EXPECT_EQ(r.PrimaryFace(FontOf(name, style, 10)).Family, regular.Family) << name << " style " << int(style);
  }
}

// The classes in which the font stack's answer is kept, each pinned.
TEST(FontStackClasses, KeepTheFontStacksAnswer) {
  TFontStackRasterizer r;
  // Glyphs a face lacks come from the fallback in the caption's style (real bold, real italic): the Qt path took
  // the fallback in the style of the face it fell back from ("Regular") and emboldened or slanted that.
  for (const char* name : {"Noto Sans Egyptian Hieroglyphs", "Droid Sans Fallback"}) {
    const auto faces = r.FacesOfText(FontOf(name, B, 10), u"OK");
    EXPECT_EQ(faces[0].Family, "Noto Sans") << name;
    EXPECT_EQ(faces[0].Style, "Bold") << name;
  }
  EXPECT_EQ(r.FacesOfText(FontOf("Noto Sans Kannada", I, 10), u"OK")[0].Style, "Italic");
  // A face name that names a weight draws the face of that name.
  EXPECT_EQ(r.PrimaryFace(FontOf("DejaVu Sans Light", 0, 13)).File, FontconfigAnswer("DejaVu Sans Light").File);
  // An empty or blank face name draws fontconfig's default face.
  EXPECT_EQ(r.PrimaryFace(FontOf("", 0, 10)).File, FontconfigAnswer("").File);
  EXPECT_EQ(r.PrimaryFace(FontOf("  ", 0, 10)).Family, FontconfigAnswer("").Family);
  // Two installed versions of a family (fonts-liberation and fonts-liberation2): fontconfig's choice of file.
  EXPECT_EQ(r.PrimaryFace(FontOf("Arial", B | I, 12)).File, FontconfigAnswer("Liberation Sans:bold:italic").File);
  EXPECT_EQ(r.PrimaryFace(FontOf("Liberation Serif", B, 10)).File, FontconfigAnswer("Liberation Serif:bold").File);
  // Where the Qt path crashed (Noto Mono at 191 points, level 4, Khmer), this draws.
  const TFont mono = FontOf("Noto Mono", 0, 191);
  const TSize cell = r.MeasureText(mono, 16, u"\u1780\u17b6\u179a\u1780\u17c6\u178e\u178f\u17cb ");
  EXPECT_GT(cell.cx, 0);
  const auto window = Render(r, mono, 16, u"\u1780\u17b6\u179a\u1780\u17c6\u178e\u178f\u17cb", 0, 0, 2048, 2048);
  EXPECT_GT(std::count(window.begin(), window.end(), 255), 0);
}

}  // namespace

namespace {

std::u16string Repeat(std::u16string_view piece, std::size_t units) {
  std::u16string text;
  while (text.size() < units) text += piece;
  return text;
}

// A long caption is shaped, loaded and drawn only as far as it shows: through the core, its visible part has exactly
// the Qt path's pixels (which lays out the whole text), for left-to-right, right-to-left-first and mixed texts.
TEST(FontStackRasterizer, LongCaptionsDrawOnlyWhatShowsWithTheSamePixels) {
  const std::u16string texts[] = {
      Repeat(u"LOT info Wq\u00a7 ", 9000),
      Repeat(u"\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd ", 9000),    // right to left
      Repeat(u"\u0645\u0631\u062d\u0628\u0627 abc 123 \u05d0\u05d1 ", 9000),  // right to left first
      u"Go " + Repeat(u"\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 12 ", 9000),  // mixed
  };
  for (const char* face : {"DejaVu Sans", "Arial"}) {
    for (const std::u16string& text : texts) {
      for (int level : {0, 2}) {
        SCOPED_TRACE(std::string(face) + ", level " + std::to_string(level) + ", text starting " +
                     std::to_string(static_cast<int>(text[0])));
        TQtGlyphRasterizer qt;
        TFontStackRasterizer stack;
        TBitmap32 expected(44, 44), actual(44, 44);
        expected.Font.Name = actual.Font.Name = face;
        DrawAntialiasedText(expected, 1, 2, text, level, 0xFF000000u, qt);
        DrawAntialiasedText(actual, 1, 2, text, level, 0xFF000000u, stack);
        int lit = 0;
        for (int y = 0; y < 44; ++y)
          for (int x = 0; x < 44; ++x) {
            ASSERT_EQ(actual.Pixel(x, y), expected.Pixel(x, y)) << x << "," << y;
            lit += actual.Pixel(x, y) != 0;
          }
        EXPECT_GT(lit, 20);
      }
    }
  }
}

}  // namespace

namespace {

// The layout of long texts in pieces, against the whole layout: random lines of both directions (words, numbers of
// both kinds, brackets, marks, spaces of every width, tabs, long stretches of one direction), laid out with pieces and
// stretches of a few units so that their edges fall everywhere, give the same cell up to the limit and the same
// pixels in every window as the rasteriser that lays them out whole.
TEST(FontStackRasterizer, LongTextsInPiecesGiveTheWholeLayoutsPixels) {
  static const char16_t* const kPieces[] = {u"LOT info ",
                                            u"Wq ",
                                            u"fi ",
                                            u"\u05e9\u05dc\u05d5\u05dd ",
                                            u"\u05d0\u05d1",
                                            u"\u0645\u0631\u062d\u0628\u0627 ",
                                            u"\u0628\u0627\u0644\u0639\u0627\u0644\u0645",
                                            u"\u0644\u0627",
                                            u"12",
                                            u"3.5",
                                            u"\u0663\u0664\u0665",
                                            u"\u06f1\u06f2",
                                            u"(",
                                            u")",
                                            u"[1]",
                                            u"(\u05d0)",
                                            u"-",
                                            u"$",
                                            u"%",
                                            u",",
                                            u" ",
                                            u"\u00a0",
                                            u"\u200b",
                                            u"\u064b",
                                            u"\u0301",
                                            u"!",
                                            u"\u00a7",
                                            u"\u8a2d\u5b9a",
                                            u"\U0001F600",
                                            u"\t",
                                            u"a\tb"};
  std::mt19937 random(29);
  TFontStackRasterizer whole;
  int compared = 0;
  for (int n = 0; n < 120; ++n) {
    std::u16string text;
    const int pieces = 5 + static_cast<int>(random() % 200);
    for (int i = 0; i < pieces; ++i) {
      const char16_t* piece = kPieces[random() % std::size(kPieces)];
      for (int r = random() % 10 == 0 ? 10 + static_cast<int>(random() % 30) : 1; r > 0; --r) text += piece;
    }
    if (text.size() >= TFontStackRasterizer::kWholeTextUnits) text.resize(TFontStackRasterizer::kWholeTextUnits - 1);
    if (text.back() >= 0xD800 && text.back() < 0xDC00) text.pop_back();
    static const char* const kFaces[] = {"DejaVu Sans", "Arial", "Noto Sans", "Times New Roman"};
    TFont font;
    font.Name = kFaces[random() % std::size(kFaces)];
    font.Style = static_cast<std::uint8_t>(random() % 16);
    font.Size = 7 + static_cast<int>(random() % 12);
    const int scale = 1 << (random() % 5);
    TFontStackRasterizer pieced({0, 1 + random() % 8, 1 + random() % 6});
    const int limit = static_cast<int>(40 + random() % 60) * scale;
    SCOPED_TRACE("case " + std::to_string(n) + ", " + font.Name + " style " + std::to_string(font.Style) + ", " +
                 std::to_string(font.Size) + " pt, scale " + std::to_string(scale) + ", " +
                 std::to_string(text.size()) + " units");
    std::u16string padded = text;
    padded.push_back(u' ');
    const TSize expected = whole.MeasureText(font, scale, padded);
    const TSize actual = pieced.MeasurePaddedText(font, scale, text, limit);
    EXPECT_EQ(actual.cy, expected.cy);
    if (expected.cx < limit)
      EXPECT_EQ(actual.cx, expected.cx);
    else
      EXPECT_GE(actual.cx, limit);
    const int left = -2 * scale + static_cast<int>(random() % 3) * scale * 7;
    const int height = expected.cy + 4 * scale;
    const auto a = Render(whole, font, scale, text, left, -2 * scale, limit, height);
    const auto b = Render(pieced, font, scale, text, left, -2 * scale, limit, height);
    ASSERT_EQ(a, b);
    compared += std::count(a.begin(), a.end(), 255) > 0;
    // The look for ink that finds cut captions takes the same layout: a window of the line's far part.
    const int far = limit / 2 + static_cast<int>(random() % 4) * scale * 9;
    EXPECT_EQ(pieced.CoversAny(font, scale, text, far, -2 * scale, limit, height),
              whole.CoversAny(font, scale, text, far, -2 * scale, limit, height));
  }
  EXPECT_GT(compared, 100);
}

}  // namespace
