// The pixel routines of the icon composer: grey, colour shift, frame, contrast colour, system colours.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "base/Color.h"
#include "raster/GRUtilsU.h"

namespace {

// Packs the three channels into one value, so a mismatch shows red, green and blue together. Alpha
// is dropped here, which is why the shift examples check it separately.
std::tuple<int, int, int> Rgb(TColor32 c) {
  return {RedOf(c), GreenOf(c), BlueOf(c)};
}

// The weights 61, 174 and 21 add up to 256, so white comes out as exactly 255 after the shift by
// 8. The shift has to follow the sum: the single channels round down to 60, 173 and 20, which add
// up to just 253.
TEST(Grey, WeightsAndShift) {
  EXPECT_EQ(GreyLevel(Color32(255, 255, 255)), 255);
  EXPECT_EQ(GreyLevel(Color32(0, 0, 0)), 0);
  EXPECT_EQ(GreyLevel(Color32(255, 0, 0)), 60);   // 61*255 >> 8
  EXPECT_EQ(GreyLevel(Color32(0, 255, 0)), 173);  // 174*255 >> 8
  EXPECT_EQ(GreyLevel(Color32(0, 0, 255)), 20);   // 21*255 >> 8
  TBitmap32 b(2, 1);
  b.SetPixel(0, 0, 0x00102030u);  // alpha 0 on input: the grey pixel is opaque
  b.SetPixel(1, 0, Color32(200, 100, 50));
  ConvertToGrey(b);
  // 12200 + 17400 + 1050 = 30650, and 30650 >> 8 = 119.
  const int g = (61 * 200 + 174 * 100 + 21 * 50) >> 8;
  EXPECT_EQ(b.Pixel(1, 0), Color32(g, g, g));
  EXPECT_EQ(AlphaOf(b.Pixel(0, 0)), 255);
}

TEST(AdjustHSL, NoShiftKeepsEveryColour) {
  // AdjustHSL skips the arithmetic when no shift is asked for; this proves that is exact for all 2^24 colours.
  for (TColor32 c = 0; c < (1u << 24); ++c) {
    // The loop's colours carry a zero alpha byte while the result is opaque, hence the OR. ASSERT
    // stops at the first wrong colour; EXPECT could report millions of failures.
    ASSERT_EQ(AdjustPixelHSL(c, 0, 0, 0), c | 0xFF000000u) << std::hex << c;
  }
}

// A whole turn must land on the starting colour exactly, with no rounding loss. The step of 7
// keeps the run short, and being odd it still takes the low byte through all 256 values.
TEST(AdjustHSL, FullHueTurnAloneChangesNothing) {
  for (TColor32 c = 0; c < (1u << 24); c += 7) {
    ASSERT_EQ(AdjustPixelHSL(c, 1.0f, 0, 0), c | 0xFF000000u) << std::hex << c;
    ASSERT_EQ(AdjustPixelHSL(c, -1.0f, 0, 0), c | 0xFF000000u) << std::hex << c;
  }
}

// The shifts are whole hundredths, divided by 100 before the call: Hue 33 is 0.33 of the circle,
// and 100 is a full turn.
struct TShiftCase {
  TColor32 In;
  int Hue, Sat, Lum;
  std::tuple<int, int, int> Out;
};

class AdjustHSLExamples : public ::testing::TestWithParam<TShiftCase> {};

TEST_P(AdjustHSLExamples, GivesTheStatedColour) {
  const TShiftCase& c = GetParam();
  TBitmap32 b(1, 1);
  b.SetPixel(0, 0, c.In);
  // Source and destination are the same bitmap, so this also requires that AdjustHSL can work in
  // place, without clearing the pixels when it sizes the destination.
  AdjustHSL(b, b, static_cast<float>(c.Hue) / 100.0f, static_cast<float>(c.Sat) / 100.0f,
            static_cast<float>(c.Lum) / 100.0f);
  EXPECT_EQ(Rgb(b.Pixel(0, 0)), c.Out);
  EXPECT_EQ(AlphaOf(b.Pixel(0, 0)), 255);
}

// Hue 33 stops just short of a third: 0.33 * 360 = 118.8 degrees, 1.2 before green. That leaves
// 1.2 / 60 * 255, about 5, in the red channel, hence {5, 255, 0} for pure red. Hue 500 is five
// whole turns and so changes nothing.
INSTANTIATE_TEST_SUITE_P(Examples, AdjustHSLExamples,
                         ::testing::Values(
                             // Grey 128 with full saturation becomes red: a grey pixel has hue 0.
                             TShiftCase{Color32(128, 128, 128), 0, 100, 0, {255, 1, 1}},
                             // ... and a hue shift then turns it: a third of the circle is green, two thirds blue.
                             TShiftCase{Color32(128, 128, 128), 33, 100, 0, {6, 255, 1}},
                             // A hue shift alone leaves grey grey.
                             TShiftCase{Color32(128, 128, 128), 50, 0, 0, {128, 128, 128}},
                             TShiftCase{Color32(10, 200, 30), 0, 0, 100, {255, 255, 255}},
                             TShiftCase{Color32(10, 200, 30), 0, 0, -100, {0, 0, 0}},
                             TShiftCase{Color32(250, 250, 250), 40, -100, 0, {250, 250, 250}},
                             // Values beyond the track bars' range: hue wraps, saturation and luminance clamp.
                             TShiftCase{Color32(200, 40, 40), 500, 0, 0, {200, 40, 40}},
                             TShiftCase{Color32(200, 40, 40), 0, 500, 0, {240, 0, 0}},
                             TShiftCase{Color32(200, 40, 40), 0, 0, 500, {255, 255, 255}},
                             // Pure red moved by a third of the circle becomes (nearly) pure green.
                             TShiftCase{Color32(255, 0, 0), 33, 0, 0, {5, 255, 0}}));

// Colours worked out one float operation at a time by an independent model of the formulas.
TEST(AdjustHSL, MatchesIndependentSinglePrecisionModel) {
  // In and Out are written without alpha, which is added in the comparison. The match is exact, so
  // reordering the formulas or computing them in double can break a row by one step in a channel.
  struct Case {
    TColor32 In;
    int Hue, Sat, Lum;
    TColor32 Out;
  } cases[] = {
      {0xA54DCA, 66, 0, 0, 0x4DCAA0},      {0x30BB1D, 29, -33, -23, 0x1E2D45}, {0x2CDED6, -83, -30, -20, 0x2F3175},
      {0xD91E3F, -43, 20, 15, 0x49D0FB},   {0x1FCB19, -44, 0, 10, 0xE631AB},   {0x4494D6, -64, 9, -18, 0xA51A50},
      {0x9D5C34, 48, 13, 0, 0x2688AB},     {0x60BE31, 40, 31, -21, 0x0F077D},  {0x1E69FE, 74, 0, 2, 0x28FE3F},
      {0xA0EEE8, -8, -22, -10, 0x87D4A9},  {0x5C7C29, 47, -22, 8, 0x564A84},   {0xFDAFE5, -27, 17, -21, 0x427DFF},
      {0x3CD654, 93, 0, 0, 0x65D63C},      {0xFAD714, 71, -51, 23, 0xDDA6D7},  {0xA0AEB3, 52, 3, 12, 0xD0C6C0},
      {0xE9232F, -31, 0, 19, 0x857BF2},    {0x211F9E, 65, 0, 18, 0x4CD93F},    {0xE491C5, 71, -16, -24, 0x456EB5},
      {0xECB556, 56, -46, 0, 0x8182C1},    {0x1E6F93, -67, 34, -10, 0x7E005A}, {0xCBC8FE, -80, 0, 3, 0xFED7F4},
      {0xCD8E46, 10, 50, 10, 0xE6FF47},    {0x8ED4B7, 74, 53, -1, 0xF9FD60},   {0x764D2A, -55, -41, -11, 0x313637},
      {0x7706F8, 50, 0, 0, 0x87F806},      {0x90024A, 7, 8, -2, 0x88000C},     {0xA3401B, 16, 55, 24, 0xD1FF39},
      {0xC8CBCC, 0, -47, 5, 0xD7D7D7},     {0xCD1F61, -83, 0, 3, 0xDA9821},    {0x5338AE, 53, -54, -19, 0x434343},
      {0x004D33, -7, 18, 0, 0x004D13},     {0x246AC0, -62, 21, -9, 0xAC0A25},  {0xB1BAF2, -69, 0, 6, 0xF6CBD7},
      {0xEEF5F7, -21, -50, -16, 0xCACACA}, {0x34AF87, 22, 46, 19, 0x4546FF},   {0x520B69, 35, -14, -16, 0x1D1906},
      {0x0D982E, 78, 0, 0, 0x988D0D},      {0xBB55B6, 97, -32, 9, 0xA795A9},   {0xA87263, -39, 44, 0, 0x2E43DD},
      {0x7466FC, -9, 33, -24, 0x0067E8},   {0x0E8FF1, -34, 0, 19, 0xBFF66A},   {0xB0E4B2, -7, -50, -11, 0xAEAEAE},
      {0x3474F0, -50, -17, 0, 0xDDAA47},   {0xF700F5, 67, -16, 16, 0x58ECF0},  {0x2B3DC6, 100, 0, 23, 0x828EE4},
      {0x66F45B, 11, 41, 15, 0x9CFFD6},    {0xAA2CCA, 18, -9, 22, 0xDD8993},   {0x2B5157, -68, -57, -16, 0x181818},
  };
  for (const Case& c : cases) {
    // The stream stays in hex once set, so std::dec is needed before the shifts are printed.
    EXPECT_EQ(AdjustPixelHSL(c.In, static_cast<float>(c.Hue) / 100.0f, static_cast<float>(c.Sat) / 100.0f,
                             static_cast<float>(c.Lum) / 100.0f),
              c.Out | 0xFF000000u)
        << std::hex << c.In << std::dec << " " << c.Hue << " " << c.Sat << " " << c.Lum;
  }
}

TEST(AdjustHSL, SizesDestinationAndMatchesPerPixel) {
  TBitmap32 src(3, 2);
  for (int i = 0; i < 6; ++i)
    src.Bits()[i] = Color32(static_cast<std::uint8_t>(40 * i), 90, static_cast<std::uint8_t>(250 - 30 * i));
  // Starts without a size, so AdjustHSL has to give it the source's.
  TBitmap32 dst;
  AdjustHSL(src, dst, 0.25f, -0.3f, 0.1f);
  // Must be an ASSERT: the loop below reads six pixels, which a destination of the wrong size may
  // not have.
  ASSERT_EQ(dst.Size(), src.Size());
  for (int i = 0; i < 6; ++i) EXPECT_EQ(dst.Bits()[i], AdjustPixelHSL(src.Bits()[i], 0.25f, -0.3f, 0.1f));
}

// The set of pixels that carry the frame colour.
std::set<std::pair<int, int>> FramePixels(bool doubleWidth, bool rounded, bool visible) {
  // A pixel counts as drawn when it is not 0, which relies on a new bitmap starting out all zero.
  TBitmap32 icon(44, 44);
  // Three different channel values, so swapping red and blue would show.
  DrawIconFrame(&icon, RGBColor(1, 2, 3), doubleWidth, rounded, visible);
  std::set<std::pair<int, int>> set;
  for (int y = 0; y < 44; ++y)
    for (int x = 0; x < 44; ++x)
      if (icon.Pixel(x, y) != 0) {
        EXPECT_EQ(icon.Pixel(x, y), Color32(1, 2, 3));
        set.insert({x, y});
      }
  return set;
}

// The outline of a square lying `inset` pixels inside the 44 x 44 icon. Each corner is inserted
// twice and the set keeps one, so Ring(0) has 4 * 44 - 4 = 172 pixels.
std::set<std::pair<int, int>> Ring(int inset) {
  std::set<std::pair<int, int>> set;
  for (int i = inset; i < 44 - inset; ++i) {
    set.insert({i, inset});
    set.insert({i, 43 - inset});
    set.insert({inset, i});
    set.insert({43 - inset, i});
  }
  return set;
}

TEST(DrawIconFrame, PixelSets) {
  const auto outer = Ring(0);
  const auto inner = Ring(1);
  auto both = outer;
  both.insert(inner.begin(), inner.end());
  auto rounded = outer;
  for (const auto& p : FrameCornerPixels) rounded.insert(p);

  EXPECT_EQ(outer.size(), 172u);
  EXPECT_EQ(FramePixels(false, false, true), outer);
  EXPECT_EQ(FramePixels(false, true, true), rounded);
  // Holds only while the 20 corner pixels are distinct and none lies on the outer ring. Changing
  // FrameCornerPixels means changing this count too.
  EXPECT_EQ(rounded.size(), 172u + 20u);
  EXPECT_EQ(FramePixels(true, false, true), both);
  EXPECT_EQ(FramePixels(true, true, true), both);  // the corner pixels lie on the second ring
  EXPECT_TRUE(FramePixels(true, true, false).empty());
  DrawIconFrame(nullptr, 0, true, true, true);  // no raster: nothing happens
}

// The frame colour must go through the system colour lookup; the raw bytes of clBtnFace would give
// another pixel.
TEST(DrawIconFrame, SystemColourIsLookedUp) {
  TBitmap32 icon(44, 44);
  DrawIconFrame(&icon, clBtnFace, false, false, true);
  EXPECT_EQ(icon.Pixel(0, 0), Color32(240, 240, 240));
}

// Grey 128 weighing 1024 means the weights add up to 8. From 1024 upwards the answer is black,
// below it white. clWindow is deliberately not looked up: as the white it stands for, it would get
// black.
TEST(GetContrastColor, Threshold) {
  struct Case {
    TColor In, Out;
  } cases[] = {
      {RGBColor(0, 0, 0), 0xFFFFFF},
      {RGBColor(255, 255, 255), 0x000000},
      {RGBColor(128, 128, 128), 0x000000},  // weighs exactly 1024
      {RGBColor(127, 127, 127), 0xFFFFFF},  // 1016
      {RGBColor(0, 255, 0), 0x000000},
      {RGBColor(255, 255, 0), 0x000000},
      {RGBColor(255, 0, 0), 0xFFFFFF},
      {RGBColor(0, 0, 255), 0xFFFFFF},
      {clWindow, 0xFFFFFF},  // bytes taken as they stand: 5,0,0
  };
  for (const auto& c : cases) EXPECT_EQ(GetContrastColor(c.In), c.Out) << std::hex << c.In;
}

TEST(ColorToPixel, UserAndSystemColours) {
  // A TColor keeps red in its low byte: 0xFF is red 255, 0x80 green 128, 0x00 blue 0.
  EXPECT_EQ(ColorToPixel(0x0080FF), Color32(255, 128, 0));
  EXPECT_EQ(ColorToPixel(clWindow), Color32(255, 255, 255));
  EXPECT_EQ(ColorToPixel(clBtnFace), Color32(240, 240, 240));
  EXPECT_EQ(ColorToPixel(0xFF000005u), Color32(255, 255, 255));  // any value with the top bit: index in low byte
  // An index without a system colour, here 200, gives black.
  EXPECT_EQ(ColorToPixel(clSystemColor | 200u), Color32(0, 0, 0));
}

}  // namespace
