// PNG: every colour type and bit depth, interlacing, the gamma table and the three transparency
// rules, and damaged files.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>

#include "base/Errors.h"
#include "codec/ImageLoader.h"
#include "test_imageloader_support.h"

using namespace imgtest;

namespace {

// Nothing is caught here, so an EImageError from DecodeImage reaches the caller; the refusal tests
// below rely on that to check its message.
TBitmap32 Decode(const TBytes& bytes) {
  return DecodeImage(bytes.data(), bytes.size());
}

// The gamma rule, written out from its definition.
std::uint8_t Gamma(int v, std::uint32_t g) {
  // A value of 0 must leave before the division below, and it means that the level stays as it is.
  if (g == 0) return static_cast<std::uint8_t>(v);
  // g is the file gamma times 100000 and 2.2 the display's. With g = 100000 the exponent is 1 /
  // 2.2, so 64 becomes 136; with g = 45455 it is almost exactly 1 and levels stay put. The product
  // 2.2 * g is a double, so g = 4000000000 cannot overflow.
  return static_cast<std::uint8_t>(std::nearbyint(255.0 * std::pow(v / 255.0, 100000.0 / (2.2 * g))));
}

std::string Hex(TColor32 c) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", c);
  return text;
}

// The size assertions return from this helper only, which keeps the loops from comparing pixels of
// a picture with the wrong size; the calling test carries on with its next statement.
void ExpectPixels(const TBitmap32& picture, int width, int height, const std::function<TColor32(int, int)>& expected) {
  ASSERT_EQ(picture.Width(), width);
  ASSERT_EQ(picture.Height(), height);
  int mismatches = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The counter moves only on a mismatch, because && stops early otherwise. The first five are
      // reported in full and later ones stay silent, so a wholly wrong picture does not flood the
      // log but still fails.
      if (picture.Pixel(x, y) != expected(x, y) && ++mismatches <= 5) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << Hex(picture.Pixel(x, y)) << ", expected "
                      << Hex(expected(x, y));
      }
    }
  }
}

TEST(DecodePng, ComposesAlphaOntoBlack) {
  TPngFixture fixture;
  fixture.Width = 4;
  fixture.ColorType = PNG_COLOR_TYPE_RGB_ALPHA;
  // The expected levels follow (alpha * level + 127) / 255 in whole numbers: 128 * 200 + 127 =
  // 25727, which gives 100. Alpha 0 wipes the colour entirely, and alpha 1 still leaves white at
  // level 1.
  fixture.Samples = {200, 100, 50, 128, 200, 100, 50, 0, 200, 100, 50, 255, 255, 255, 255, 1};
  const TBitmap32 picture = Decode(MakePng(fixture));
  EXPECT_EQ(picture.Pixel(0, 0), Color32(100, 50, 25, 128));
  EXPECT_EQ(picture.Pixel(1, 0), Color32(0, 0, 0, 0));
  EXPECT_EQ(picture.Pixel(2, 0), Color32(200, 100, 50, 255));
  EXPECT_EQ(picture.Pixel(3, 0), Color32(1, 1, 1, 1));
}

// Samples of every colour type and bit depth, expanded to 8 bits by the definition of each.
struct TDepthCase {
  int ColorType;
  int BitDepth;
};

// The bool in each parameter pair asks for an interlaced file; the expected pixels are the same
// either way.
class PngDepthTest : public testing::TestWithParam<std::tuple<TDepthCase, bool>> {};

TEST_P(PngDepthTest, ExpandsSamplesToEightBits) {
  const TDepthCase depth = std::get<0>(GetParam());
  const bool interlaced = std::get<1>(GetParam());
  // Neither side is a multiple of 8, so rows of 1, 2 and 4-bit samples end inside a byte (13
  // samples of 1 bit take 2 bytes) and the interlacing passes meet incomplete 8x8 blocks.
  const int width = 13;
  const int height = 11;
  const int channels = PngChannels(depth.ColorType);
  const unsigned max = (1u << depth.BitDepth) - 1;
  TPngFixture fixture;
  fixture.Width = width;
  fixture.Height = height;
  fixture.ColorType = depth.ColorType;
  fixture.BitDepth = depth.BitDepth;
  fixture.Interlaced = interlaced;
  // Both the fixture and the expected picture come from this one function, so it must depend on
  // nothing but its arguments and the depth.
  const auto sample = [&](int x, int y, int c) -> std::uint16_t {
    if (depth.BitDepth == 16) {
      // Low bytes that would round up if the high byte were not simply kept.
      return static_cast<std::uint16_t>(((x * 37 + y * 11 + c * 50) % 256) << 8 | 0xFF);
    }
    // The remainder keeps the value within the bit depth. For palette files it is also the entry
    // number, and stays valid because the palette below gets max + 1 entries.
    return static_cast<std::uint16_t>((x * 3 + y * 5 + c * 7) % (max + 1));
  };
  // Samples go in row by row with the channels of a pixel side by side, in the same order whether
  // or not the file is interlaced.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) fixture.Samples.push_back(sample(x, y, c));
    }
  }
  if (depth.ColorType == PNG_COLOR_TYPE_PALETTE) {
    // The casts wrap the red and blue values at 256, but 255 - i differs for every entry, so a
    // wrong index always shows in green.
    for (unsigned i = 0; i <= max; ++i) {
      fixture.Palette.push_back(
          {static_cast<png_byte>(i * 13), static_cast<png_byte>(255 - i), static_cast<png_byte>(i * 7 + 1)});
    }
  }
  // Low depths are stretched so that max becomes 255: a 2-bit 1 gives 85 and a 4-bit 5 also gives
  // 85. At 16 bits the high byte is kept without rounding: 0x25FF gives 0x25 (37), where scaling
  // to the nearest level would give 38.
  const auto level = [&](int x, int y, int c) -> unsigned {
    const unsigned s = sample(x, y, c);
    if (depth.BitDepth == 16) return s >> 8;
    return static_cast<unsigned>(std::lround(s * 255.0 / max));
  };
  ExpectPixels(Decode(MakePng(fixture)), width, height, [&](int x, int y) -> TColor32 {
    switch (depth.ColorType) {
      case PNG_COLOR_TYPE_GRAY: {
        const auto v = static_cast<std::uint8_t>(level(x, y, 0));
        return Color32(v, v, v);
      }
      case PNG_COLOR_TYPE_PALETTE: {
        // The raw sample is the index here; passing it through level() would stretch it and pick
        // the wrong entry.
        const png_color& e = fixture.Palette[sample(x, y, 0)];
        return Color32(e.red, e.green, e.blue);
      }
      case PNG_COLOR_TYPE_RGB:
        return Color32(level(x, y, 0), level(x, y, 1), level(x, y, 2));
      case PNG_COLOR_TYPE_GRAY_ALPHA: {
        const unsigned a = level(x, y, 1);
        // Alpha is multiplied in after both samples are reduced to 8 bits, and 127 rounds to the
        // nearest level: at x = 12, y = 10 with 8-bit samples, 93 * 86 + 127 = 8125, and 8125 /
        // 255 gives 31.
        const auto v = static_cast<std::uint8_t>((a * level(x, y, 0) + 127) / 255);
        return Color32(v, v, v, static_cast<std::uint8_t>(a));
      }
      // Among the instantiated cases only RGB with alpha gets here; a new colour type added to the
      // list would need its own case.
      default: {
        const unsigned a = level(x, y, 3);
        return Color32((a * level(x, y, 0) + 127) / 255, (a * level(x, y, 1) + 127) / 255,
                       (a * level(x, y, 2) + 127) / 255, a);
      }
    }
  });
}

// googletest needs unique names made of letters, digits and underscores. A 4-bit interlaced
// palette file becomes Type3Depth4Interlaced.
std::string DepthCaseName(const testing::TestParamInfo<PngDepthTest::ParamType>& param) {
  const auto& [depth, interlaced] = param.param;
  return "Type" + std::to_string(depth.ColorType) + "Depth" + std::to_string(depth.BitDepth) +
         (interlaced ? "Interlaced" : "");
}

// Fifteen pairs of type and depth, each with and without interlacing, make 30 tests. The PNG
// format allows depths below 8 only for grey and palette files, and no 16-bit palette indices.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, PngDepthTest,
    testing::Combine(testing::Values(TDepthCase{PNG_COLOR_TYPE_GRAY, 1}, TDepthCase{PNG_COLOR_TYPE_GRAY, 2},
                                     TDepthCase{PNG_COLOR_TYPE_GRAY, 4}, TDepthCase{PNG_COLOR_TYPE_GRAY, 8},
                                     TDepthCase{PNG_COLOR_TYPE_GRAY, 16}, TDepthCase{PNG_COLOR_TYPE_RGB, 8},
                                     TDepthCase{PNG_COLOR_TYPE_RGB, 16}, TDepthCase{PNG_COLOR_TYPE_PALETTE, 1},
                                     TDepthCase{PNG_COLOR_TYPE_PALETTE, 2}, TDepthCase{PNG_COLOR_TYPE_PALETTE, 4},
                                     TDepthCase{PNG_COLOR_TYPE_PALETTE, 8}, TDepthCase{PNG_COLOR_TYPE_GRAY_ALPHA, 8},
                                     TDepthCase{PNG_COLOR_TYPE_GRAY_ALPHA, 16}, TDepthCase{PNG_COLOR_TYPE_RGB_ALPHA, 8},
                                     TDepthCase{PNG_COLOR_TYPE_RGB_ALPHA, 16}),
                     testing::Bool()),
    DepthCaseName);

// The gamma table applies to colour samples (grey, RGB, palette entries), never to alpha.
class PngGammaTest : public testing::TestWithParam<std::uint32_t> {};

TEST_P(PngGammaTest, MapsColourSamplesThroughTheTable) {
  const std::uint32_t g = GetParam();
  TPngFixture rgb;
  rgb.Width = 256;
  rgb.Gamma = g;
  // One channel rises, one falls and one stands still, so swapped channels show as well as wrong
  // table entries.
  for (int v = 0; v < 256; ++v) rgb.Samples.insert(rgb.Samples.end(), {std::uint16_t(v), std::uint16_t(255 - v), 128});
  ExpectPixels(Decode(MakePng(rgb)), 256, 1,
               [&](int x, int) { return Color32(Gamma(x, g), Gamma(255 - x, g), Gamma(128, g)); });

  // The copy carries the width and gamma over; only the colour type and the samples change.
  TPngFixture grey = rgb;
  grey.ColorType = PNG_COLOR_TYPE_GRAY;
  grey.Samples.clear();
  for (int v = 0; v < 256; ++v) grey.Samples.push_back(std::uint16_t(v));
  ExpectPixels(Decode(MakePng(grey)), 256, 1,
               [&](int x, int) { return Color32(Gamma(x, g), Gamma(x, g), Gamma(x, g)); });

  // The grey samples 0 to 255 are kept and now serve as indices, one pixel for each palette entry.
  TPngFixture palette = grey;
  palette.ColorType = PNG_COLOR_TYPE_PALETTE;
  for (int v = 0; v < 256; ++v) palette.Palette.push_back({png_byte(v), png_byte(v / 2), png_byte(255 - v)});
  ExpectPixels(Decode(MakePng(palette)), 256, 1,
               [&](int x, int) { return Color32(Gamma(x, g), Gamma(x / 2, g), Gamma(255 - x, g)); });

  TPngFixture alpha = rgb;
  alpha.ColorType = PNG_COLOR_TYPE_RGB_ALPHA;
  alpha.Samples.clear();
  for (int v = 0; v < 256; ++v) alpha.Samples.insert(alpha.Samples.end(), {200, 100, 50, std::uint16_t(v)});
  // The table comes first and alpha second, and the order matters: with g = 100000 and alpha 128,
  // level 200 maps to 228 and composes to 114, while composing first would give 100 and then 167.
  ExpectPixels(Decode(MakePng(alpha)), 256, 1, [&](int x, int) {
    const unsigned a = static_cast<unsigned>(x);
    return Color32((a * Gamma(200, g) + 127) / 255, (a * Gamma(100, g) + 127) / 255, (a * Gamma(50, g) + 127) / 255, a);
  });
}

// 0: a gAMA chunk of 0 leaves samples unchanged. 1 and 4000000000 lie outside what libpng itself
// accepts; the rule takes the chunk's value as it stands.
INSTANTIATE_TEST_SUITE_P(Values, PngGammaTest, testing::Values(0u, 1u, 20000u, 45455u, 100000u, 4000000000u));

TEST(DecodePng, TakesGammaFromTheGamaChunkEvenBesideSrgb) {
  TPngFixture fixture;
  fixture.Width = 2;
  fixture.Samples = {64, 128, 192, 10, 20, 30};
  fixture.Gamma = 100000;
  // With both chunks present the gAMA value must win. Since 100000 moves 64 to 136, a decoder that
  // let sRGB override it would fail the next check.
  fixture.SrgbChunk = true;
  const TBitmap32 picture = Decode(MakePng(fixture));
  EXPECT_EQ(picture.Pixel(0, 0), Color32(Gamma(64, 100000), Gamma(128, 100000), Gamma(192, 100000)));
  fixture.Gamma.reset();
  EXPECT_EQ(Decode(MakePng(fixture)).Pixel(0, 0), Color32(64, 128, 192));  // sRGB alone changes nothing
}

// A single transparent colour: its pixels were left out of a zero raster, so they end black; the
// alpha is 0 only when the transparent colour is black itself.
TEST(DecodePng, BlanksTheSingleTransparentColour) {
  const TColor32 keyed = Color32(0, 0, 0, 255);
  const TColor32 keyedBlack = Color32(0, 0, 0, 0);
  {
    SCOPED_TRACE("RGB key");
    TPngFixture fixture;
    fixture.Width = 4;
    // The second pixel misses the key by one level of blue and must survive. The third is ordinary
    // black, which ends up looking just like a keyed pixel.
    fixture.Samples = {10, 20, 30, 10, 20, 31, 0, 0, 0, 200, 100, 50};
    // png_color_16 lists index, red, green, blue and grey in that order, so an RGB key fills the
    // middle three and a grey key the last.
    fixture.TransColor = png_color_16{0, 10, 20, 30, 0};
    const TBitmap32 p = Decode(MakePng(fixture));
    EXPECT_EQ(p.Pixel(0, 0), keyed);
    EXPECT_EQ(p.Pixel(1, 0), Color32(10, 20, 31));
    EXPECT_EQ(p.Pixel(2, 0), Color32(0, 0, 0));
    EXPECT_EQ(p.Pixel(3, 0), Color32(200, 100, 50));
  }
  {
    SCOPED_TRACE("black RGB key");
    TPngFixture fixture;
    fixture.Width = 2;
    fixture.Samples = {0, 0, 0, 1, 0, 0};
    fixture.TransColor = png_color_16{0, 0, 0, 0, 0};
    const TBitmap32 p = Decode(MakePng(fixture));
    EXPECT_EQ(p.Pixel(0, 0), keyedBlack);
    EXPECT_EQ(p.Pixel(1, 0), Color32(1, 0, 0));
  }
  {
    SCOPED_TRACE("key compared after the gamma table");
    // With g = 1 every level below 255 becomes 0, so the key (10, 20, 30) turns black and takes all
    // colours but white with it.
    TPngFixture fixture;
    fixture.Width = 3;
    // The first pixel does not match the key as stored. It comes out with alpha 0 only because
    // both are black by the time they are compared.
    fixture.Samples = {200, 100, 50, 255, 255, 255, 10, 20, 30};
    fixture.TransColor = png_color_16{0, 10, 20, 30, 0};
    fixture.Gamma = 1;
    const TBitmap32 p = Decode(MakePng(fixture));
    EXPECT_EQ(p.Pixel(0, 0), keyedBlack);
    EXPECT_EQ(p.Pixel(1, 0), Color32(255, 255, 255));
    EXPECT_EQ(p.Pixel(2, 0), keyedBlack);
  }
  {
    SCOPED_TRACE("4-bit grey key, widened like the samples");
    TPngFixture fixture;
    fixture.Width = 3;
    fixture.ColorType = PNG_COLOR_TYPE_GRAY;
    fixture.BitDepth = 4;
    // Widening multiplies by 17, so the key 5 and the sample 5 both become 85 and match, while 6
    // becomes 102. A key left at 5 would match nothing here.
    fixture.Samples = {5, 6, 0};
    fixture.TransColor = png_color_16{0, 0, 0, 0, 5};
    const TBitmap32 p = Decode(MakePng(fixture));
    EXPECT_EQ(p.Pixel(0, 0), keyed);
    EXPECT_EQ(p.Pixel(1, 0), Color32(102, 102, 102));
    EXPECT_EQ(p.Pixel(2, 0), Color32(0, 0, 0));
  }
  {
    SCOPED_TRACE("16-bit grey key, compared on the high byte");
    TPngFixture fixture;
    fixture.Width = 3;
    fixture.ColorType = PNG_COLOR_TYPE_GRAY;
    fixture.BitDepth = 16;
    // 0x1234 and 0x12FF share the high byte 0x12, so both are blanked although only the first
    // equals the key in full; 0x1334 keeps its 0x13.
    fixture.Samples = {0x1234, 0x12FF, 0x1334};
    fixture.TransColor = png_color_16{0, 0, 0, 0, 0x1234};
    const TBitmap32 p = Decode(MakePng(fixture));
    EXPECT_EQ(p.Pixel(0, 0), keyed);
    EXPECT_EQ(p.Pixel(1, 0), keyed);
    EXPECT_EQ(p.Pixel(2, 0), Color32(0x13, 0x13, 0x13));
  }
}

TEST(DecodePng, BlanksThePaletteColourOfTheOneTransparentEntry) {
  TPngFixture fixture;
  fixture.Width = 6;
  fixture.ColorType = PNG_COLOR_TYPE_PALETTE;
  fixture.Palette = {{50, 60, 70}, {0, 0, 0}, {9, 8, 7}, {1, 2, 3}, {4, 5, 6}, {9, 8, 7}};
  fixture.Samples = {0, 1, 2, 3, 4, 5};
  {
    SCOPED_TRACE("entry 2 fully transparent: its colour, also at entry 5, goes");
    // Three alphas for six entries: those past the end of the list count as opaque. The match is
    // by colour and not by index, which is why entry 5 goes too.
    fixture.TransAlpha = {255, 255, 0};
    const TBitmap32 p = Decode(MakePng(fixture));
    EXPECT_EQ(p.Pixel(0, 0), Color32(50, 60, 70));
    EXPECT_EQ(p.Pixel(1, 0), Color32(0, 0, 0));
    EXPECT_EQ(p.Pixel(2, 0), Color32(0, 0, 0, 255));
    EXPECT_EQ(p.Pixel(5, 0), Color32(0, 0, 0, 255));
    EXPECT_EQ(p.Pixel(3, 0), Color32(1, 2, 3));
  }
  {
    SCOPED_TRACE("one half-transparent entry: no entry is fully transparent, so the colour is black");
    // The real black of entry 1 therefore loses its alpha, while entry 3, which carries the 128,
    // keeps its colour and is not composed at all.
    fixture.TransAlpha = {255, 255, 255, 128};
    const TBitmap32 p = Decode(MakePng(fixture));
    EXPECT_EQ(p.Pixel(1, 0), Color32(0, 0, 0, 0));
    EXPECT_EQ(p.Pixel(3, 0), Color32(1, 2, 3));
    EXPECT_EQ(p.Pixel(2, 0), Color32(9, 8, 7));
  }
  {
    SCOPED_TRACE("all entries opaque: no transparency");
    fixture.TransAlpha = {255, 255, 255};
    const TBitmap32 p = Decode(MakePng(fixture));
    EXPECT_EQ(p.Pixel(1, 0), Color32(0, 0, 0));
    EXPECT_EQ(p.Pixel(2, 0), Color32(9, 8, 7));
  }
}

// Every palette entry its own alpha: many pairs of alpha and level, so rounding slips show.
TEST(DecodePng, ComposesPaletteAlphaOntoBlack) {
  // The first pass leaves the levels alone and tests the alpha arithmetic by itself; the second
  // puts the gamma table in front of it.
  for (const std::uint32_t g : {0u, 20000u}) {
    SCOPED_TRACE(g);
    TPngFixture fixture;
    fixture.Width = 256;
    fixture.ColorType = PNG_COLOR_TYPE_PALETTE;
    fixture.Gamma = g;
    for (int i = 0; i < 256; ++i) {
      fixture.Palette.push_back({png_byte(i), png_byte(255 - i), png_byte(i * 7)});
      fixture.Samples.push_back(std::uint16_t(i));
      if (i < 200) fixture.TransAlpha.push_back(png_byte(i * 37 + 11));  // entries from 200 on count as 255
    }
    const TBitmap32 picture = Decode(MakePng(fixture));
    for (int i = 0; i < 256; ++i) {
      const png_color& e = fixture.Palette[static_cast<std::size_t>(i)];
      const unsigned t = i < 200 ? fixture.TransAlpha[static_cast<std::size_t>(i)] : 255u;
      // Palette alpha rounds up over 256, unlike the nearest-level rule for alpha channels: t = 1
      // with level 1 gives 256 / 256 = 1, where (1 + 127) / 255 would give 0. An opaque entry
      // keeps its level exactly, as (255 * 200 + 255) / 256 is 200.
      const auto channel = [&](int c) { return (t * Gamma(c, g) + 255) / 256; };
      ASSERT_EQ(picture.Pixel(i, 0), Color32(channel(e.red), channel(e.green), channel(e.blue), t)) << "entry " << i;
    }
  }
}

TEST(DecodePng, RefusesPicturesBeyondTheSizeLimits) {
  // The sizes break one limit or the other: 60000x60000 and 20000x20000 have allowed sides but too
  // many pixels, while 65536x1 and 1x65536 have few pixels and a side one too long.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes = {
      {60000, 60000}, {65536, 1}, {1, 65536}, {20000, 20000}, {0x7FFFFFFF, 1}};
  for (const auto& [width, height] : sizes) {
    const TBytes file = PngHeaderOnly(width, height);
    try {
      Decode(file);
      FAIL() << width << "x" << height;
    } catch (const EImageError& e) {
      EXPECT_EQ(std::string(e.what()), "The picture is too large (" + std::to_string(width) + "x" +
                                           std::to_string(height) +
                                           " pixels); at most 65535 pixels on a side and 268435456 pixels in all are "
                                           "supported.");
    }
  }
}

// Within the limits, but far more pixels than so few bytes can hold: refused before allocating.
TEST(DecodePng, RefusesAHeaderTooBigForItsFile) {
  // 16384 * 16384 is 268435456, exactly the most pixels allowed, so the size limit lets it through
  // and the check against the file's length has to refuse it.
  const TBytes file = PngHeaderOnly(16384, 16384);
  try {
    Decode(file);
    FAIL();
  } catch (const EImageError& e) {
    EXPECT_EQ(std::string(e.what()), "The PNG file is truncated: it is too short for a picture of 16384x16384 pixels.");
  }
}

TEST(DecodePng, RefusesDamagedFiles) {
  TPngFixture fixture;
  fixture.Width = 40;
  fixture.Height = 40;
  for (int i = 0; i < 40 * 40 * 3; ++i) fixture.Samples.push_back(std::uint16_t(i * 7919 % 256));
  const TBytes good = MakePng(fixture);
  // The undamaged file must decode, or the refusals below would prove nothing about the damage.
  ASSERT_NO_THROW(Decode(good));

  const auto expectError = [](const TBytes& bytes, const std::string& message) {
    try {
      DecodeImage(bytes.data(), bytes.size());
      ADD_FAILURE() << "decoded";
    } catch (const EImageError& e) {
      // Only the start of the message is compared, so a caller can leave out the library's own
      // reason, which follows the opening bracket.
      EXPECT_EQ(std::string(e.what()).substr(0, message.size()), message);
    }
  };
  expectError(TBytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)), "The PNG file is truncated.");
  // An IEND chunk has no data and takes 12 bytes: length, type and CRC. All the pixels are still
  // there, yet the file is refused.
  expectError(TBytes(good.begin(), good.end() - 12), "The PNG file is truncated.");  // IEND missing
  // Twenty bytes are the 8-byte signature, the length and type of IHDR, and its width, so the
  // header itself is cut.
  expectError(TBytes(good.begin(), good.begin() + 20), "The PNG file is truncated.");

  TBytes badCrc = good;
  // The signature takes 8 bytes, the IHDR length and type 8 and its data 13, which puts the first
  // CRC byte at offset 29.
  badCrc[29] ^= 0x01;  // the IHDR CRC
  expectError(badCrc, "The PNG file is damaged or not supported (IHDR: CRC error).");

  TBytes badData = good;
  badData[good.size() - 30] ^= 0x55;  // inside IDAT: its CRC no longer matches
  expectError(badData, "The PNG file is damaged or not supported (");

  // IHDR ends at byte 33, so the new chunk goes right behind it. The capital first letter of its
  // type marks it as critical, and a decoder may not skip a critical chunk it does not know.
  TBytes critical = TBytes(good.begin(), good.begin() + 33);
  AppendPngChunk(critical, "CRIT", {1, 2, 3});
  critical.insert(critical.end(), good.begin() + 33, good.end());
  expectError(critical, "The PNG file is damaged or not supported");
}

}  // namespace
