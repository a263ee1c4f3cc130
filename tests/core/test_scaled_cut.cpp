// The base icon at scale k (44k x 44k, the same range), onto each background, and the area-averaging cut.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "CoreTestSupport.h"
#include "raster/BaseIcon.h"

namespace {

const TBackground kBlack{};
const TBackground kWhite{TBackgroundKind::Color, RGBColor(255, 255, 255)};
const TBackground kKept{TBackgroundKind::Transparent, 0};

// Every pixel names itself: red its column, green its row (pictures up to 256 pixels a side).
TBitmap32 Coordinates(int width, int height) {
  TBitmap32 p(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      p.SetPixel(x, y, Color32(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7));
  return p;
}

TBitmap32 Cut(const TBitmap32& picture, const TFloatRect& range, int scale, const TBackground& background = {},
              bool smooth = false, TTransparency rule = TTransparency::Opaque) {
  return CutBaseIcon(picture, {rule, 0}, range, {scale, background, smooth});
}

struct TProbe {
  int X, Y;
  int FromX, FromY;  // the picture pixel that fills it; -1: not covered by the range
};

struct TNearestCase {
  const char* Name;
  int Width, Height;
  TFloatRect Range;
  int Scale;
  bool Blocks;  // a 44x44 range: every icon pixel is picture pixel (x0 + x / k, y0 + y / k)
  std::vector<TProbe> Probes;
};

class NearestAtScale : public testing::TestWithParam<TNearestCase> {};

TEST_P(NearestAtScale, CutsTheSameRangeAt44kBy44k) {
  const TNearestCase& c = GetParam();
  const TBitmap32 picture = Coordinates(c.Width, c.Height);
  const TBitmap32 icon = Cut(picture, c.Range, c.Scale);
  ASSERT_EQ(icon.Size(), (TSize{44 * c.Scale, 44 * c.Scale}));
  if (c.Blocks) {
    const int x0 = static_cast<int>(c.Range.Left), y0 = static_cast<int>(c.Range.Top);
    for (int y = 0; y < icon.Height(); ++y)
      for (int x = 0; x < icon.Width(); ++x)
        ASSERT_EQ(icon.Pixel(x, y), picture.Pixel(x0 + x / c.Scale, y0 + y / c.Scale)) << x << "," << y;
  }
  for (const TProbe& p : c.Probes) {
    if (p.FromX < 0) {
      // Not covered: the zero pixel on black, the colour onto a colour, 0,0,0,0 kept.
      EXPECT_EQ(icon.Pixel(p.X, p.Y), 0u) << p.X << "," << p.Y;
      EXPECT_EQ(Cut(picture, c.Range, c.Scale, kWhite).Pixel(p.X, p.Y), 0xFFFFFFFFu) << p.X << "," << p.Y;
      EXPECT_EQ(Cut(picture, c.Range, c.Scale, kKept).Pixel(p.X, p.Y), 0u) << p.X << "," << p.Y;
    } else {
      EXPECT_EQ(icon.Pixel(p.X, p.Y), picture.Pixel(p.FromX, p.FromY)) << p.X << "," << p.Y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, NearestAtScale,
    testing::Values(
        // Whole pixels: each picture pixel becomes a k x k block.
        TNearestCase{"Whole44AtK2", 100, 90, {5, 7, 49, 51}, 2, true, {}},
        TNearestCase{"Whole44AtK3", 100, 90, {5, 7, 49, 51}, 3, true, {}},
        TNearestCase{"Whole44AtK4", 100, 90, {5, 7, 49, 51}, 4, true, {}},
        // A range of 44k pixels is copied one to one at scale k.
        TNearestCase{
            "OneToOneAtK2", 100, 100, {3, 4, 91, 92}, 2, false, {{0, 0, 3, 4}, {87, 87, 90, 91}, {40, 9, 43, 13}}},
        // A fractional range, truncated to (10, 10, 110, 60): sx = 100/88 and sy = 50/88 in single precision.
        TNearestCase{"FractionalAtK2",
                     120,
                     70,
                     {10.5f, 10.9f, 110.2f, 60.7f},
                     2,
                     false,
                     {{0, 0, 10, 10}, {1, 43, 11, 34}, {44, 87, 59, 59}, {87, 87, 108, 59}}},
        // Reaching outside a 30x30 picture: D shrinks to (30, 66, 120, 132) at scale 3.
        TNearestCase{"OutsideAtK3",
                     30,
                     30,
                     {-10, -22, 34, 22},
                     3,
                     false,
                     {{29, 70, -1, -1}, {40, 65, -1, -1}, {30, 66, 0, 0}, {119, 131, 29, 21}, {120, 100, -1, -1}}},
        // A 30x30 picture under the 44x44 range at scale 4: 120 pixels a side covered, the rest not.
        TNearestCase{"SmallPictureAtK4",
                     30,
                     30,
                     {0, 0, 44, 44},
                     4,
                     false,
                     {{0, 0, 0, 0}, {119, 119, 29, 29}, {120, 0, -1, -1}}}),
    TCaseName());

// A picture tiled with an n x n pattern.
TBitmap32 Tiled(int width, int height, int n, const std::function<TColor32(int, int)>& tile) {
  TBitmap32 p(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) p.SetPixel(x, y, tile(x % n, y % n));
  return p;
}

struct TAverageCase {
  const char* Name;
  TBitmap32 Picture;
  TFloatRect Range;
  TBackground Background;
  TTransparency Rule;
  // Icon pixel (x, y) as the case expects it.
  std::function<TColor32(int, int)> Expected;
};

class Averaging : public testing::TestWithParam<TAverageCase> {};

TEST_P(Averaging, WeighsEachPicturePixelByItsOverlap) {
  const TAverageCase& c = GetParam();
  const TBitmap32 icon = Cut(c.Picture, c.Range, 1, c.Background, true, c.Rule);
  for (int y = 0; y < 44; ++y)
    for (int x = 0; x < 44; ++x) ASSERT_EQ(icon.Pixel(x, y), c.Expected(x, y)) << std::hex << x << "," << y;
}

constexpr TColor32 kRed = Color32(255, 0, 0);
constexpr TColor32 kClearBlue = Color32(0, 0, 255, 0);

INSTANTIATE_TEST_SUITE_P(
    Ranges, Averaging,
    testing::Values(
        // 2:1, rounded halves up: (10 + 20 + 30 + 41) / 4 = 25.25, (0 + 0 + 0 + 2) / 4 = 0.5.
        TAverageCase{"TwoToOne",
                     Tiled(88, 88, 2,
                           [](int x, int y) {
                             static const std::uint8_t red[2][2] = {{10, 20}, {30, 41}};
                             return Color32(red[y][x], x == 1 && y == 1 ? 2 : 0, 255);
                           }),
                     {0, 0, 88, 88},
                     kBlack,
                     TTransparency::Opaque,
                     [](int, int) { return Color32(25, 1, 255); }},
        // 3:1: the nine of each block, 0 to 80 in tens (mean 40); one 255 of nine (28.3); five of nine (141.7).
        TAverageCase{"ThreeToOne",
                     Tiled(132, 132, 3,
                           [](int x, int y) {
                             return Color32(static_cast<std::uint8_t>((3 * y + x) * 10), x == 0 && y == 0 ? 255 : 0,
                                            (3 * y + x) % 2 == 0 ? 255 : 0);
                           }),
                     {0, 0, 132, 132},
                     kBlack,
                     TTransparency::Opaque,
                     [](int, int) { return Color32(40, 28, 142); }},
        // 1.5:1: icon pixel 2m covers picture pixels 3m whole and 3m + 1 half, 2m + 1 the other half and 3m + 2:
        // (2 x 30 + 90) / 3 = 50 and (90 + 2 x 210) / 3 = 170, across in red and down in green.
        TAverageCase{"OneAndAHalfToOne",
                     Tiled(66, 66, 3,
                           [](int x, int y) {
                             static const std::uint8_t v[3] = {30, 90, 210};
                             return Color32(v[x], v[y], 0);
                           }),
                     {0, 0, 66, 66},
                     kBlack,
                     TTransparency::Opaque,
                     [](int x, int y) { return Color32(x % 2 ? 170 : 50, y % 2 ? 170 : 50, 0); }},
        // Only across: rows are never mixed (green is the row), columns are (10 and 21 give 15.5).
        TAverageCase{"AcrossOnly",
                     [] {
                       TBitmap32 p(100, 60);
                       for (int y = 0; y < 60; ++y)
                         for (int x = 0; x < 100; ++x)
                           p.SetPixel(x, y, Color32(x % 2 ? 21 : 10, static_cast<std::uint8_t>(y * 3), 9));
                       return p;
                     }(),
                     {4, 5, 92, 49},
                     kBlack,
                     TTransparency::Opaque,
                     [](int, int y) { return Color32(16, static_cast<std::uint8_t>((y + 5) * 3), 9); }},
        // Across the range is narrower than the icon and stays nearest neighbour; down it is averaged 2:1.
        TAverageCase{"UpAcrossAveragedDown",
                     [] {
                       TBitmap32 p(40, 100);
                       for (int y = 0; y < 100; ++y)
                         for (int x = 0; x < 40; ++x)
                           p.SetPixel(x, y, Color32(static_cast<std::uint8_t>(x), y % 2 ? 3 : 0, 1));
                       return p;
                     }(),
                     {6, 0, 28, 88},
                     kBlack,
                     TTransparency::Opaque,
                     [](int x, int) { return Color32(static_cast<std::uint8_t>(6 + x / 2), 2, 1); }},
        // Kept: the colour is weighted by alpha, so a transparent neighbour does not darken an edge: two opaque
        // red and two clear blue give red at alpha 127.5, rounded up.
        TAverageCase{"KeptEdgeIsNotDarkened",
                     Tiled(88, 88, 2, [](int, int y) { return y == 0 ? kRed : kClearBlue; }),
                     {0, 0, 88, 88},
                     kKept,
                     TTransparency::Alpha,
                     [](int, int) { return Color32(255, 0, 0, 128); }},
        // Alphas 255 and 51 over red and green: alpha 306 / 4 = 76.5, red 255 x 255 / 306 = 212.5, green 42.5.
        TAverageCase{"KeptWeighsColourByAlpha",
                     Tiled(88, 88, 2,
                           [](int x, int y) {
                             if (y == 1) return kClearBlue;
                             return x == 0 ? kRed : Color32(0, 255, 0, 51);
                           }),
                     {0, 0, 88, 88},
                     kKept,
                     TTransparency::Alpha,
                     [](int, int) { return Color32(213, 43, 0, 77); }},
        TAverageCase{"KeptAllClearIsZero",
                     Tiled(88, 88, 2, [](int, int) { return kClearBlue; }),
                     {0, 0, 88, 88},
                     kKept,
                     TTransparency::Alpha,
                     [](int, int) { return 0u; }},
        // Not kept: the plain mean of the pixels as they stand on the background.
        TAverageCase{"OnBlackIsThePlainMean",
                     Tiled(88, 88, 2, [](int, int y) { return y == 0 ? kRed : kClearBlue; }),
                     {0, 0, 88, 88},
                     kBlack,
                     TTransparency::Alpha,
                     [](int, int) { return Color32(128, 0, 0); }},
        TAverageCase{"OntoWhiteIsThePlainMean",
                     Tiled(88, 88, 2, [](int, int y) { return y == 0 ? kRed : kClearBlue; }),
                     {0, 0, 88, 88},
                     kWhite,
                     TTransparency::Alpha,
                     [](int, int) { return Color32(255, 128, 128); }},
        // Partly outside a 60x60 picture: D shrinks to (10, 0, 40, 30) and R to (0, 0, 60, 60), still 2:1; the rest
        // is not covered.
        TAverageCase{
            "OutsideThePicture",
            Tiled(60, 60, 2, [](int x, int y) { return Color32(x ? 100 : 0, y ? 50 : 0, 0); }),
            {-20, 0, 68, 88},
            kWhite,
            TTransparency::Opaque,
            [](int x, int y) { return x >= 10 && x < 40 && y < 30 ? Color32(50, 25, 0) : Color32(255, 255, 255); }}),
    TCaseName());

// At scale k the averaging takes the icon of 44k: a 176-pixel range is 2:1 at scale 2 and 1:1 at scale 4.
TEST(AveragingAtScale, FollowsTheIconOfTheScale) {
  const TBitmap32 picture = Tiled(176, 176, 2, [](int x, int) { return Color32(x ? 200 : 100, 0, 0); });
  EXPECT_EQ(Cut(picture, {0, 0, 176, 176}, 2, kBlack, true).Pixel(5, 5), Color32(150, 0, 0));
  EXPECT_TRUE(Cut(picture, {0, 0, 176, 176}, 4, kBlack, true) == Cut(picture, {0, 0, 176, 176}, 4));
}

}  // namespace
