// GIF: the first image on its logical screen (or at its own size where it covers it), transparency and
// background, interlacing, code streams that go on after a full table, missing colour tables, clipping and
// damaged files.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "base/Errors.h"
#include "codec/ImageLoader.h"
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

const std::vector<TGifColor> kColors = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {7, 7, 7}};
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
  expectError(TBytes(good.begin(), good.begin() + 9), "The GIF file is truncated.");
  expectError(TBytes(good.begin(), good.begin() + 13 + 12 + 10 + 4), "The GIF file is truncated.");  // image data
  // What follows the first image's last pixel is never read.
  EXPECT_EQ(Decode(TBytes(good.begin(), good.end() - 2)), Decode(good));

  TBytes noImage(good.begin(), good.begin() + 13 + 12);
  noImage.push_back(0x3B);  // trailer
  expectError(noImage, "The GIF file is damaged or not supported (no image).");

  const std::size_t descriptor = 13 + 12;
  ASSERT_EQ(good[descriptor], 0x2C);
  const std::size_t codeSize = descriptor + 10;
  const std::size_t firstBlock = codeSize + 1;
  const std::vector<std::pair<std::function<void(TBytes&)>, std::string>> damaged = {
      {[&](TBytes& b) { b[descriptor + 5] = b[descriptor + 6] = 0; }, "empty image of 0x8 pixels"},
      {[&](TBytes& b) { b[codeSize] = 12; }, "LZW code size 12"},  // codes would start at 13 bits
      {[&](TBytes& b) { b[codeSize] = 0; }, "LZW code size 0"},
      {[&](TBytes& b) { b[descriptor] = 0x99; }, "unknown record"},  // in place of the image separator
      // The first code after the clear code names a string that does not exist yet.
      {[&](TBytes& b) { b[firstBlock + 1] = 0xFF, b[firstBlock + 2] = 0xFF; },
       "LZW code 511 without a string before it"},
      // The data sub-blocks end (an empty block) before the last pixel.
      {[&](TBytes& b) { b[firstBlock] = 3, b[firstBlock + 4] = 0; }, "the image data ends before its last pixel"},
  };
  for (const auto& [damage, detail] : damaged) {
    SCOPED_TRACE(detail);
    TBytes bytes = good;
    damage(bytes);
    expectError(bytes, "The GIF file is damaged or not supported (" + detail + ").");
  }

  TBytes wideScreen = good;
  wideScreen[6] = 0xFF, wideScreen[7] = 0xFF, wideScreen[8] = 0xFF, wideScreen[9] = 0xFF;
  expectError(wideScreen,
              "The picture is too large (65535x65535 pixels); at most 65535 pixels on a side and 268435456 pixels in "
              "all are supported.");
}

// The GIF suite that gdk-pixbuf ships with its installed tests (Debian's gdk-pixbuf-tests), or a copy beside the
// shared corpora: max-codes.gif has an LZW minimum code size of 11, so its codes start at 12 bits and 2050 table
// entries are in use from the start; the suite gives its expected pixels in random-image.rgba.
TEST(DecodeGif, DecodesTheSuitesTwelveBitStartPictureExactly) {
  std::filesystem::path suite;
  for (const std::filesystem::path& dir :
       {std::filesystem::path(BRENVALE_CORPORA_DIR) / "gif-test-suite",
        std::filesystem::path("/usr/libexec/installed-tests/gdk-pixbuf/test-images/gif-test-suite")}) {
    if (std::filesystem::exists(dir / "max-codes.gif")) {
      suite = dir;
      break;
    }
  }
  if (suite.empty()) GTEST_SKIP() << "gdk-pixbuf's GIF suite not found (install gdk-pixbuf-tests)";
  const TBytes gif = ReadAll((suite / "max-codes.gif").string());
  ASSERT_GT(gif.size(), 13u + 48u + 10u);
  const TBytes expected = ReadAll((suite / "random-image.rgba").string());
  ASSERT_EQ(expected.size(), 100u * 100u * 4u);

  const TBitmap32 picture = LoadImageFile((suite / "max-codes.gif").string());
  ASSERT_EQ(picture.Size(), (TSize{100, 100}));
  int wrong = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) {
      const std::uint8_t* e = expected.data() + 4 * (y * 100 + x);
      if (picture.Pixel(x, y) != Color32(e[0], e[1], e[2], e[3]) && wrong++ < 5) {
        ADD_FAILURE() << x << "," << y << ": " << std::hex << picture.Pixel(x, y);
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Indices beyond the colour table stay black when the codes are wide enough to name them.
TEST(DecodeGif, ShowsIndicesBeyondEveryTableBlack) {
  // 2x1 picture, two colours, LZW minimum code size 11: clear (2048), 1, 1500, end (2049), 12 bits each.
  TBytes file = {'G', 'I', 'F', '8', '9',  'a', 2, 0, 1, 0, 0x80, 0, 0, 10, 20,
                 30,  40,  50,  60,  0x2C, 0,   0, 0, 0, 2, 0,    1, 0, 0,  11};
  std::uint64_t bits = 0;
  int count = 0;
  for (const int code : {2048, 1, 1500, 2049}) {
    bits |= std::uint64_t(code) << count;
    count += 12;
  }
  file.push_back(6);
  for (int i = 0; i < 6; ++i) file.push_back(std::uint8_t(bits >> (8 * i)));
  file.push_back(0);
  file.push_back(0x3B);
  const TBitmap32 picture = Decode(file);
  EXPECT_EQ(picture.Pixel(0, 0), Color32(40, 50, 60));
  EXPECT_EQ(picture.Pixel(1, 0), Color32(0, 0, 0));
}

// Pseudo-random colour indices below `colors`.
std::vector<std::uint8_t> Noise(std::size_t count, int colors, std::uint32_t seed) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    out.push_back(static_cast<std::uint8_t>((seed >> 24) % static_cast<unsigned>(colors)));
  }
  return out;
}

// Encoders that fill the 4096-code table may go on without a clear code; the table then stays as it is and
// codes stay 12 bits wide until a clear code comes.
TEST(DecodeGif, DecodesCodesAfterAFullTableWithoutAClearCode) {
  TGifFixture fixture;
  fixture.ScreenWidth = 320;
  fixture.ScreenHeight = 200;
  fixture.GlobalColors = kColors;
  TGifFrame frame = GifFrame(0, 0, 320, 200, Noise(320 * 200, 4, 7));
  frame.MinCodeSize = 2;
  frame.DeferClear = true;
  // The stream really fills the table: a clear-when-full encoder needs more clear codes, the deferring one
  // has only its first.
  const auto clears = [](const std::vector<int>& codes) { return std::count(codes.begin(), codes.end(), 4); };
  ASSERT_GT(clears(GifLzwCodes(frame.Indices, 2, false)), 1);
  const std::vector<int> deferred = GifLzwCodes(frame.Indices, 2, true);
  ASSERT_EQ(clears(deferred), 1);
  ASSERT_GT(deferred.size(), 4096u + 2000u);  // thousands of codes against the full table
  fixture.Frames = {frame};

  for (const bool interlaced : {false, true}) {
    fixture.Frames[0].Interlaced = interlaced;
    const TBitmap32 picture = Decode(MakeGif(fixture));
    ASSERT_EQ(picture.Size(), (TSize{320, 200}));
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 320; ++x) {
        const TGifColor& c = kColors[frame.Indices[static_cast<std::size_t>(y * 320 + x)]];
        ASSERT_EQ(picture.Pixel(x, y), Color32(c.Red, c.Green, c.Blue)) << x << "," << y;
      }
    }
  }
}

// A stream written code by code: a string that refers to itself (the code just being defined), and the
// widening to 4 bits once the table's next entry needs them.
TEST(DecodeGif, DecodesAHandWrittenCodeStream) {
  TBytes file = {'G', 'I', 'F', '8', '9', 'a', 5, 0,    1, 0, 0x81, 0, 0, 0, 0, 0, 9, 9,
                 9,   0,   0,   0,   0,   0,   0, 0x2C, 0, 0, 0,    0, 5, 0, 1, 0, 0, 2};
  // clear, 1, 6 (= "1" + "1", defined by itself), 6, then the end code, which is 4 bits wide by then.
  const TBytes data = GifImageData({4, 1, 6, 6, 5}, 2);
  file.insert(file.end(), data.begin(), data.end());
  file.push_back(0x3B);
  const TBitmap32 picture = Decode(file);
  ASSERT_EQ(picture.Size(), (TSize{5, 1}));
  for (int x = 0; x < 5; ++x) EXPECT_EQ(picture.Pixel(x, 0), Color32(9, 9, 9)) << x;
  EXPECT_EQ(data, (TBytes{2, 0x8C, 0x5D, 0}));  // 3-bit codes 4, 1, 6, 6, then 4-bit 5
}

// A first image that covers the whole screen and has no transparent colour gives its own pixels at its own
// size; a screen of no area is taken to be the image's own.
TEST(DecodeGif, TakesTheImagesOwnSizeWhereItCoversTheScreen) {
  const auto decode = [](int screenWidth, int screenHeight, TGifFrame frame) {
    TGifFixture fixture;
    fixture.ScreenWidth = screenWidth;
    fixture.ScreenHeight = screenHeight;
    fixture.BackgroundIndex = 1;
    fixture.GlobalColors = kColors;
    fixture.Frames = {std::move(frame)};
    return Letters(Decode(MakeGif(fixture)), kNames);
  };
  const std::vector<std::uint8_t> indices = {0, 1, 2, 3, 2, 1};
  using TRows = std::vector<std::string>;
  EXPECT_EQ(decode(2, 1, GifFrame(0, 0, 3, 2, indices)), (TRows{"rgb", "kbg"}));     // larger than the screen
  EXPECT_EQ(decode(0, 0, GifFrame(0, 0, 3, 2, indices)), (TRows{"rgb", "kbg"}));     // 0x0 screen
  EXPECT_EQ(decode(0, 7, GifFrame(4, 4, 3, 2, indices)), (TRows{"rgb", "kbg"}));     // no area, image offset
  EXPECT_EQ(decode(0, 0, GifFrame(0, 0, 3, 2, indices, 2)), (TRows{"rgg", "kgg"}));  // transparent: background
  EXPECT_EQ(decode(2, 1, GifFrame(0, 0, 3, 2, indices, 2)), (TRows{"rg"}));          // transparent: the screen
  EXPECT_EQ(decode(3, 2, GifFrame(0, 0, 3, 2, indices)), (TRows{"rgb", "kbg"}));     // exactly the screen
}

}  // namespace
