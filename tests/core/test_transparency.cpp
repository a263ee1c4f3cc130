// Pictures as they were stored: straight colour and alpha with their transparency rule, and the same picture on
// black (the classic loading rules, byte for byte), onto a colour, and kept transparent.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "CoreTestSupport.h"
#include "base/Errors.h"
#include "codec/ImageLoader.h"
#include "codec/Picture.h"
#include "test_imageloader_support.h"

using namespace imgtest;
namespace fs = std::filesystem;

namespace {

// The colour K of the "onto a colour" cases: a light toolbar blue.
constexpr TColor kOnto = RGBColor(40, 80, 160);
const TBackground kBlack{};
const TBackground kOntoK{TBackgroundKind::Color, kOnto};
const TBackground kKept{TBackgroundKind::Transparent, 0};

struct TProbe {
  int X, Y;
  TColor32 Straight;  // as stored
  TColor32 OnBlack;   // the classic rule, alpha byte included
  TColor32 OntoK;     // onto kOnto
};

struct TKindCase {
  const char* Name;
  std::function<TBytes()> File;
  TTransparency Rule;
  std::vector<TProbe> Probes;
};

TPngFixture Png(int colorType, int width, std::vector<std::uint16_t> samples) {
  TPngFixture f;
  f.ColorType = colorType;
  f.Width = width;
  f.Samples = std::move(samples);
  return f;
}

std::vector<png_color> Palette(std::initializer_list<png_color> colors) {
  return colors;
}

const TKindCase kKinds[] = {
    // (a c + 127) div 255 on black; (a c + (255 - a) K + 127) div 255 onto K.
    {"PngRgba",
     [] { return MakePng(Png(PNG_COLOR_TYPE_RGB_ALPHA, 3, {200, 100, 50, 128, 10, 20, 30, 0, 1, 2, 3, 255})); },
     TTransparency::Alpha,
     {{0, 0, Color32(200, 100, 50, 128), Color32(100, 50, 25, 128), Color32(120, 90, 105)},
      {1, 0, Color32(10, 20, 30, 0), 0, Color32(40, 80, 160)},
      {2, 0, Color32(1, 2, 3), Color32(1, 2, 3), Color32(1, 2, 3)}}},
    {"PngGreyAlpha",
     [] { return MakePng(Png(PNG_COLOR_TYPE_GRAY_ALPHA, 2, {100, 64, 7, 255})); },
     TTransparency::Alpha,
     {{0, 0, Color32(100, 100, 100, 64), Color32(25, 25, 25, 64), Color32(55, 85, 145)},
      {1, 0, Color32(7, 7, 7), Color32(7, 7, 7), Color32(7, 7, 7)}}},
    // A tRNS colour: its pixels have alpha 0, are black on black (opaque, since the key is not black), K onto K.
    {"PngRgbKey",
     [] {
       TPngFixture f = Png(PNG_COLOR_TYPE_RGB, 2, {10, 20, 30, 11, 20, 30});
       f.TransColor = png_color_16{0, 10, 20, 30, 0};
       return MakePng(f);
     },
     TTransparency::KeyColor,
     {{0, 0, Color32(10, 20, 30, 0), Color32(0, 0, 0), Color32(40, 80, 160)},
      {1, 0, Color32(11, 20, 30), Color32(11, 20, 30), Color32(11, 20, 30)}}},
    // A black key: its pixels keep alpha 0 on black too.
    {"PngGreyBlackKey",
     [] {
       TPngFixture f = Png(PNG_COLOR_TYPE_GRAY, 2, {0, 5});
       f.TransColor = png_color_16{0, 0, 0, 0, 0};
       return MakePng(f);
     },
     TTransparency::KeyColor,
     {{0, 0, Color32(0, 0, 0, 0), 0, Color32(40, 80, 160)}, {1, 0, Color32(5, 5, 5), Color32(5, 5, 5), Color32(5, 5, 5)}}},
    // Palette alpha: (t c + 255) div 256 on black; (t c + (255 - t) K + 255) div 256 onto K.
    {"PngPaletteAlpha",
     [] {
       TPngFixture f = Png(PNG_COLOR_TYPE_PALETTE, 3, {0, 1, 2});
       f.Palette = Palette({{200, 100, 50}, {10, 20, 30}, {1, 2, 3}});
       f.TransAlpha = {128, 0};
       return MakePng(f);
     },
     TTransparency::PaletteAlpha,
     {{0, 0, Color32(200, 100, 50, 128), Color32(100, 50, 25, 128), Color32(120, 90, 105)},
      {1, 0, Color32(10, 20, 30, 0), 0, Color32(40, 80, 160)},
      {2, 0, Color32(1, 2, 3), Color32(1, 2, 3), Color32(1, 2, 3)}}},
    // One palette entry other than 255 is a key colour: every pixel of its colour goes (index 2 shares it), while
    // each entry keeps its own alpha when the transparency is kept.
    {"PngPaletteKey",
     [] {
       TPngFixture f = Png(PNG_COLOR_TYPE_PALETTE, 3, {0, 1, 2});
       f.Palette = Palette({{200, 100, 50}, {10, 20, 30}, {10, 20, 30}});
       f.TransAlpha = {255, 0};
       return MakePng(f);
     },
     TTransparency::KeyColor,
     {{0, 0, Color32(200, 100, 50), Color32(200, 100, 50), Color32(200, 100, 50)},
      {1, 0, Color32(10, 20, 30, 0), Color32(0, 0, 0), Color32(40, 80, 160)},
      {2, 0, Color32(10, 20, 30), Color32(0, 0, 0), Color32(40, 80, 160)}}},
    // A GIF with a transparent colour on a larger screen: its transparent pixels and the uncovered screen take the
    // background colour on black, K onto K, alpha 0 kept.
    {"GifTransparent",
     [] {
       TGifFixture g;
       g.ScreenWidth = 3;
       g.ScreenHeight = 2;
       g.BackgroundIndex = 1;
       g.GlobalColors = {{10, 10, 10}, {0, 200, 0}, {50, 60, 70}, {1, 1, 1}};
       g.Frames = {GifFrame(1, 0, 2, 1, {2, 3}, 3)};
       return MakeGif(g);
     },
     TTransparency::GifFill,
     {{0, 0, Color32(0, 200, 0, 0), Color32(0, 200, 0), Color32(40, 80, 160)},
      {1, 0, Color32(50, 60, 70), Color32(50, 60, 70), Color32(50, 60, 70)},
      {2, 0, Color32(0, 200, 0, 0), Color32(0, 200, 0), Color32(40, 80, 160)},
      {1, 1, Color32(0, 200, 0, 0), Color32(0, 200, 0), Color32(40, 80, 160)}}},
    // Without a global table the fill is white.
    {"GifTransparentLocalTable",
     [] {
       TGifFixture g;
       g.ScreenWidth = 2;
       g.ScreenHeight = 1;
       TGifFrame frame = GifFrame(0, 0, 2, 1, {0, 1}, 1);
       frame.LocalColors = {{9, 8, 7}, {0, 0, 0}};
       g.Frames = {frame};
       return MakeGif(g);
     },
     TTransparency::GifFill,
     {{0, 0, Color32(9, 8, 7), Color32(9, 8, 7), Color32(9, 8, 7)},
      {1, 0, Color32(255, 255, 255, 0), Color32(255, 255, 255), Color32(40, 80, 160)}}},
    // Without a transparent colour the uncovered screen is opaque white, whatever the background.
    {"GifOpaqueSmallImage",
     [] {
       TGifFixture g;
       g.ScreenWidth = 2;
       g.ScreenHeight = 1;
       g.GlobalColors = {{10, 10, 10}, {0, 200, 0}};
       g.BackgroundIndex = 1;
       g.Frames = {GifFrame(0, 0, 1, 1, {0})};
       return MakeGif(g);
     },
     TTransparency::Opaque,
     {{1, 0, Color32(255, 255, 255), Color32(255, 255, 255), Color32(255, 255, 255)}}},
    {"WebpLosslessAlpha", [] { return MakeWebp(7, 5, true, true); }, TTransparency::Alpha, {}},
    {"WebpLossyAlpha", [] { return MakeWebp(16, 16, false, true); }, TTransparency::Alpha, {}},
    {"WebpAnimation", [] { return MakeAnimatedWebp(24, 20); }, TTransparency::Alpha, {}},
    {"WebpOpaque", [] { return MakeWebp(7, 5, true, false); }, TTransparency::Opaque, {}},
    {"Jpeg",
     [] {
       TJpegFixture j;
       j.Width = 9;
       j.Height = 7;
       j.Samples = GradientSamples(9, 7, 3);
       return MakeJpeg(j);
     },
     TTransparency::Opaque,
     {}},
};

class PictureKinds : public testing::TestWithParam<TKindCase> {};

TEST_P(PictureKinds, StraightPixelsRuleAndEachBackground) {
  const TKindCase& c = GetParam();
  const TBytes file = c.File();
  const TPicture picture = DecodePicture(file.data(), file.size());
  EXPECT_EQ(picture.Transparency.Rule, c.Rule);

  // On black it is the classic picture, byte for byte; kept it is the picture as stored.
  const TBitmap32 classic = DecodeImage(file.data(), file.size());
  EXPECT_TRUE(PictureOnBackground(picture, kBlack) == classic) << "on black differs from LoadImageFile";
  EXPECT_TRUE(PictureOnBackground(picture, kKept) == picture.Straight);

  const TBitmap32 onto = PictureOnBackground(picture, kOntoK);
  for (int y = 0; y < onto.Height(); ++y)
    for (int x = 0; x < onto.Width(); ++x) ASSERT_EQ(AlphaOf(onto.Pixel(x, y)), 255) << x << "," << y;
  // Onto black, alpha and palette alpha give the classic colours.
  if (c.Rule == TTransparency::Alpha || c.Rule == TTransparency::PaletteAlpha) {
    const TBitmap32 ontoBlack = PictureOnBackground(picture, {TBackgroundKind::Color, 0});
    for (int y = 0; y < onto.Height(); ++y)
      for (int x = 0; x < onto.Width(); ++x)
        ASSERT_EQ(ontoBlack.Pixel(x, y), classic.Pixel(x, y) | 0xFF000000u) << x << "," << y;
  }

  for (const TProbe& p : c.Probes) {
    EXPECT_EQ(picture.Straight.Pixel(p.X, p.Y), p.Straight) << std::hex << p.X << "," << p.Y;
    EXPECT_EQ(classic.Pixel(p.X, p.Y), p.OnBlack) << std::hex << p.X << "," << p.Y;
    EXPECT_EQ(onto.Pixel(p.X, p.Y), p.OntoK) << std::hex << p.X << "," << p.Y;
  }
  // A WebP's straight pixels are libwebp's own decode (the first frame on its transparent canvas).
  if (std::string(c.Name).rfind("Webp", 0) == 0) {
    EXPECT_TRUE(picture.Straight == ReferenceWebpDecode(file));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, PictureKinds, testing::ValuesIn(kKinds), TCaseName());

// The cuts through LoadPicture and through the renderer's row-by-row decode give the same base icons, at every
// scale and background, nearest and averaging, for pictures of every kind; and a file the whole decode refuses is
// refused alike.
const TFloatRect kRanges[] = {
    {0, 0, 44, 44}, {3.5f, 2, 20, 31}, {1, 1, 9, 7}, {-6, -3, 30, 12}, {0, 0, 160, 90}, {5, 2, 150, 9},
};

struct TStyle {
  TBackground Background;
  bool Smooth;
};
const TStyle kEveryStyle[] = {{kBlack, false}, {kBlack, true}, {kOntoK, false},
                              {kOntoK, true},  {kKept, false}, {kKept, true}};

void ExpectSameCuts(const fs::path& path, std::span<const TFloatRect> ranges = kRanges,
                    std::span<const TStyle> styles = kEveryStyle) {
  const TBytes bytes = ReadAll(path.string());
  TPicture picture;
  std::string error;
  try {
    picture = DecodePicture(bytes.data(), bytes.size());
    EXPECT_TRUE(PictureOnBackground(picture, kBlack) == DecodeImage(bytes.data(), bytes.size())) << path;
  } catch (const EImageError& e) {
    error = e.what();
  }
  for (const TFloatRect& range : ranges) {
    for (const TStyle& s : styles) {
      TBaseIconOptions options;
      options.Scales = {1, 2, 3};
      options.Style.Background = s.Background;
      options.Style.Smooth = s.Smooth;
      std::string rangedError;
      TBaseIconLoad load;
      try {
        load = DecodeBaseIcon(bytes.data(), bytes.size(), range, options);
      } catch (const EImageError& e) {
        rangedError = e.what();
      }
      ASSERT_EQ(rangedError, error) << path;
      if (!error.empty()) return;
      for (std::size_t i = 0; i < options.Scales.size(); ++i) {
        const TCutStyle style{options.Scales[i], s.Background, s.Smooth};
        ASSERT_TRUE(load.Icon(i) == CutBaseIcon(picture, range, style))
            << path << " scale " << style.Scale << " background " << static_cast<int>(s.Background.Kind) << " smooth "
            << s.Smooth << " range " << range.Left << "," << range.Top;
      }
    }
  }
}

TEST(PictureCuts, RowByRowEqualsTheWholePictureOnEverySeed) {
  const fs::path seeds = BRENVALE_IMAGE_SEEDS_DIR;
  ASSERT_TRUE(fs::is_directory(seeds));
  for (const auto& entry : fs::directory_iterator(seeds)) ExpectSameCuts(entry.path());
}

TEST(PictureCuts, RowByRowEqualsTheWholePictureOnThePngSuite) {
  const fs::path suite = fs::path(BRENVALE_CORPORA_DIR) / "pngsuite";
  if (!fs::is_directory(suite)) GTEST_SKIP() << "no PngSuite at " << suite;
  // Two ranges and three styles keep the suite quick under the sanitizers; the fixtures and seeds take them all.
  const TFloatRect ranges[] = {{3.5f, 2, 20, 31}, {-6, -3, 30, 12}};
  const TStyle styles[] = {{kBlack, true}, {kOntoK, false}, {kKept, true}};
  for (const auto& entry : fs::directory_iterator(suite)) {
    if (entry.path().extension() == ".png") ExpectSameCuts(entry.path(), ranges, styles);
  }
}

TEST(PictureCuts, RowByRowEqualsTheWholePictureOnTheFixtures) {
  TTempDir dir;
  for (const TKindCase& c : kKinds) ExpectSameCuts(dir.Write(c.Name, c.File()));
  // Interlaced files deliver their rows out of order.
  TGifFixture gif;
  gif.ScreenWidth = 60;
  gif.ScreenHeight = 50;
  gif.GlobalColors = {{10, 10, 10}, {0, 200, 0}, {50, 60, 70}, {255, 1, 1}};
  TGifFrame frame;
  frame.Left = 3, frame.Top = 4, frame.Width = 50, frame.Height = 40, frame.Interlaced = true;
  frame.TransparentIndex = 3;
  for (int i = 0; i < 50 * 40; ++i) frame.Indices.push_back(static_cast<std::uint8_t>((i * 7 + i / 50) % 4));
  frame.MinCodeSize = 2;
  gif.Frames = {frame};
  ExpectSameCuts(dir.Write("interlaced.gif", MakeGif(gif)));
  TPngFixture png = Png(PNG_COLOR_TYPE_RGB_ALPHA, 61, {});
  png.Height = 47;
  png.Interlaced = true;
  for (int i = 0; i < 61 * 47; ++i) {
    for (const int v : {i % 251, i * 3 % 256, 255 - i % 256, (i * 11) % 256}) png.Samples.push_back(v);
  }
  ExpectSameCuts(dir.Write("interlaced.png", MakePng(png)));
}

}  // namespace
