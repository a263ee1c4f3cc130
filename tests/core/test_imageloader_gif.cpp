// GIF: the first image on its logical screen, transparency and background, interlacing, missing
// colour tables, clipping and damaged files.

#include <gtest/gtest.h>

#include "Errors.h"
#include "ImageLoader.h"
#include "test_imageloader_support.h"

using namespace imgtest;

namespace {

const TColor32 kWhite = Color32(255, 255, 255);

TBitmap32 Decode(const TBytes& bytes) {
  return DecodeImage(bytes.data(), bytes.size());
}

// Rows of a picture as text, one letter per pixel from `names`, for readable expectations.
std::vector<std::string> Letters(const TBitmap32& picture, const std::vector<std::pair<TColor32, char>>& names) {
  std::vector<std::string> rows;
  for (int y = 0; y < picture.Height(); ++y) {
    std::string row;
    for (int x = 0; x < picture.Width(); ++x) {
      char letter = '?';
      for (const auto& [color, name] : names) {
        if (picture.Pixel(x, y) == color) letter = name;
      }
      row += letter;
    }
    rows.push_back(row);
  }
  return rows;
}

const std::vector<GifColorType> kColors = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {7, 7, 7}};
const std::vector<std::pair<TColor32, char>> kNames = {{Color32(255, 0, 0), 'r'},
                                                       {Color32(0, 255, 0), 'g'},
                                                       {Color32(0, 0, 255), 'b'},
                                                       {Color32(7, 7, 7), 'k'},
                                                       {kWhite, 'W'},
                                                       {Color32(0, 0, 0), '0'}};

// A frame with a local table of blue and red.
TGifFrame LocalTable(TGifFrame frame) {
  frame.LocalColors = {{0, 0, 255}, {255, 0, 0}};
  return frame;
}

TEST(DecodeGif, ReadsTheFirstImageOnly) {
  TGifFixture fixture;
  fixture.ScreenWidth = 3;
  fixture.ScreenHeight = 2;
  fixture.GlobalColors = kColors;
  fixture.Frames = {GifFrame(0, 0, 3, 2, {0, 1, 2, 2, 1, 0}), GifFrame(0, 0, 3, 2, {3, 3, 3, 3, 3, 3})};
  EXPECT_EQ(Letters(Decode(MakeGif(fixture)), kNames), (std::vector<std::string>{"rgb", "bgr"}));
}

// An image that does not cover the screen, or has a transparent colour, lands on a filled screen:
// the background colour when it has a transparent colour, white otherwise.
struct TScreenCase {
  const char* Name;
  bool GlobalTable;
  int BackgroundIndex;
  TGifFrame Frame;
  std::vector<std::string> Expected;
};

class GifScreenTest : public testing::TestWithParam<TScreenCase> {};

TEST_P(GifScreenTest, PlacesTheImageOnTheLogicalScreen) {
  const TScreenCase& c = GetParam();
  TGifFixture fixture;
  fixture.ScreenWidth = 4;
  fixture.ScreenHeight = 3;
  fixture.BackgroundIndex = c.BackgroundIndex;
  if (c.GlobalTable) fixture.GlobalColors = kColors;
  fixture.Frames = {c.Frame};
  if (!c.GlobalTable) fixture.Frames[0].LocalColors = kColors;
  EXPECT_EQ(Letters(Decode(MakeGif(fixture)), kNames), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GifScreenTest,
    testing::Values(
        TScreenCase{"SmallImageWithoutTransparencyOnWhite",
                    true,
                    1,
                    GifFrame(1, 1, 2, 2, {0, 1, 2, 3}),
                    {"WWWW", "WrgW", "WbkW"}},
        TScreenCase{"TransparentPixelsShowTheBackgroundColour",
                    true,
                    1,
                    GifFrame(1, 1, 2, 2, {0, 2, 2, 3}, 2),
                    {"gggg", "grgg", "ggkg"}},
        TScreenCase{"CoveringImageWithTransparency",
                    true,
                    2,
                    GifFrame(0, 0, 4, 3, {0, 1, 1, 0, 1, 0, 0, 1, 3, 3, 3, 3}, 0),
                    {"bggb", "gbbg", "kkkk"}},
        TScreenCase{"NoGlobalTableMeansWhiteBehindTransparency",
                    false,
                    2,
                    GifFrame(2, 0, 2, 1, {1, 0}, 1),
                    {"WWWr", "WWWW", "WWWW"}},
        TScreenCase{
            "BackgroundIndexBeyondTheTableIsBlack", true, 9, GifFrame(0, 0, 1, 1, {0}, 0), {"0000", "0000", "0000"}},
        TScreenCase{"ImageReachingPastTheScreenIsClipped",
                    true,
                    0,
                    GifFrame(2, 1, 3, 3, {0, 1, 2, 1, 2, 0, 2, 0, 1}),
                    {"WWWW", "WWrg", "WWgb"}},
        TScreenCase{"ImageWhollyOffTheScreen", true, 0, GifFrame(10, 0, 1, 1, {0}), {"WWWW", "WWWW", "WWWW"}},
        TScreenCase{"LocalTableWinsOverTheGlobalOne",
                    true,
                    0,
                    LocalTable(GifFrame(0, 0, 4, 3, {0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0})),
                    {"brbr", "rbrb", "bbbb"}}),
    [](const testing::TestParamInfo<TScreenCase>& param) { return std::string(param.param.Name); });

TEST(DecodeGif, DeinterlacesRows) {
  TGifFixture fixture;
  fixture.ScreenWidth = 2;
  fixture.ScreenHeight = 10;
  fixture.GlobalColors = kColors;
  TGifFrame frame = GifFrame(0, 0, 2, 10, {});
  frame.Interlaced = true;
  for (int y = 0; y < 10; ++y) frame.Indices.insert(frame.Indices.end(), {std::uint8_t(y % 4), std::uint8_t(y / 4)});
  fixture.Frames = {frame};
  const TBitmap32 picture = Decode(MakeGif(fixture));
  for (int y = 0; y < 10; ++y) {
    EXPECT_EQ(picture.Pixel(0, y), Color32(kColors[y % 4].Red, kColors[y % 4].Green, kColors[y % 4].Blue)) << y;
    EXPECT_EQ(picture.Pixel(1, y), Color32(kColors[y / 4].Red, kColors[y / 4].Green, kColors[y / 4].Blue)) << y;
  }
}

// Without any colour table the indices are taken as grey levels.
TEST(DecodeGif, ShowsAFileWithoutColourTablesAsGrey) {
  TGifFixture fixture;
  fixture.ScreenWidth = 4;
  fixture.GlobalColors = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  fixture.Frames = {GifFrame(0, 0, 4, 1, {0, 1, 2, 3})};
  TBytes file = MakeGif(fixture);
  // Drop the global table: clear its flag and remove its 4 entries.
  ASSERT_EQ(file[10] & 0x87, 0x81);
  file[10] &= 0x7F;
  file.erase(file.begin() + 13, file.begin() + 13 + 12);
  const TBitmap32 picture = Decode(file);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(picture.Pixel(x, 0), Color32(x, x, x));
}

TEST(DecodeGif, RefusesDamagedFiles) {
  TGifFixture fixture;
  fixture.ScreenWidth = 8;
  fixture.ScreenHeight = 8;
  fixture.GlobalColors = kColors;
  TGifFrame frame = GifFrame(0, 0, 8, 8, {});
  for (int i = 0; i < 64; ++i) frame.Indices.push_back(std::uint8_t(i * 7 % 4));
  fixture.Frames = {frame};
  const TBytes good = MakeGif(fixture);
  ASSERT_NO_THROW(Decode(good));

  const auto expectError = [](const TBytes& bytes, const std::string& message) {
    try {
      DecodeImage(bytes.data(), bytes.size());
      ADD_FAILURE() << "decoded";
    } catch (const EImageError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  };
  expectError(TBytes(good.begin(), good.end() - 8), "The GIF file is truncated.");
  expectError(TBytes(good.begin(), good.begin() + 9), "The GIF file is truncated.");

  TBytes zeroScreen = good;
  zeroScreen[6] = zeroScreen[7] = 0;
  expectError(zeroScreen, "The GIF file is damaged or not supported (empty logical screen of 0x8 pixels).");

  TBytes noImage(good.begin(), good.begin() + 13 + 12);
  noImage.push_back(0x3B);  // trailer
  expectError(noImage, "The GIF file is damaged or not supported (no image).");

  TBytes zeroImage = good;
  const std::size_t descriptor = 13 + 12;
  ASSERT_EQ(zeroImage[descriptor], 0x2C);
  zeroImage[descriptor + 5] = zeroImage[descriptor + 6] = 0;  // width 0
  expectError(zeroImage, "The GIF file is damaged or not supported (empty image of 0x8 pixels).");

  TBytes wideImage = good;
  wideImage[descriptor + 5] = 0x40, wideImage[descriptor + 6] = 0x9C;  // 40000 wide
  expectError(wideImage,
              "The picture is too large (40000x8 pixels); at most 32768 pixels on a side and 268435456 pixels in all "
              "are supported.");

  TBytes wideScreen = good;
  wideScreen[6] = 0xFF, wideScreen[7] = 0xFF, wideScreen[8] = 0xFF, wideScreen[9] = 0xFF;
  expectError(wideScreen,
              "The picture is too large (65535x65535 pixels); at most 32768 pixels on a side and 268435456 pixels in "
              "all are supported.");
}

}  // namespace
