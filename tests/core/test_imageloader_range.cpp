// The renderer's way of reading a picture: only what the cut of the base icon reads. Whatever the file and
// the range, the outcome must be the one of the whole decode followed by the cut: the same pixels, the same
// size, the same error.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "base/Errors.h"
#include "codec/DecodeBudget.h"
#include "codec/ImageLoader.h"
#include "raster/BaseIcon.h"
#include "test_imageloader_support.h"

using namespace imgtest;

namespace {

struct TOutcome {
  TBitmap32 Icon;
  TSize Size;
  std::string Error;
};

TOutcome Whole(const TBytes& file, const TFloatRect& range) {
  TOutcome out;
  try {
    const TBitmap32 picture = DecodeImage(file.data(), file.size());
    CutBaseIcon(picture, range, out.Icon);
    out.Size = picture.Size();
  } catch (const EImageError& e) {
    out.Error = e.what();
  }
  return out;
}

TOutcome Ranged(const TBytes& file, const TFloatRect& range, TDecodeBudget* budget = nullptr) {
  TOutcome out;
  try {
    TBaseIconOptions options;
    options.Budget = budget;
    TBaseIconLoad load = DecodeBaseIcon(file.data(), file.size(), range, options);
    out.Icon = std::move(load.BaseIcon);
    out.Size = load.PictureSize;
  } catch (const EImageError& e) {
    out.Error = e.what();
  }
  return out;
}

// The same outcome both ways; returns the whole decode's error, empty when it decoded.
std::string ExpectSameOutcome(const TBytes& file, const TFloatRect& range) {
  const TOutcome whole = Whole(file, range);
  const TOutcome ranged = Ranged(file, range);
  EXPECT_EQ(ranged.Error, whole.Error);
  if (whole.Error.empty() && ranged.Error.empty()) {
    EXPECT_EQ(ranged.Size, whole.Size);
    EXPECT_TRUE(ranged.Icon == whole.Icon) << "the base icons differ";
  }
  return whole.Error;
}

// Ranges over a picture of width x height: odd offsets, scaled up and down, touching each edge, partly and
// wholly outside.
std::vector<TFloatRect> RangesFor(int width, int height) {
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  return {
      {0, 0, 44, 44},                                // the default, at the top-left corner
      {37, 29, 81, 73},                              // one to one at odd offsets
      {w - 44, h - 44, w, h},                        // touching the right and bottom edges
      {13.7f, 11.2f, 120.9f, 97.5f},                 // scaled down, fractions truncated
      {w / 2 - 3, h / 2 - 5, w / 2 + 4, h / 2 + 2},  // scaled up: 7x7 pixels
      {0, 0, w, h},                                  // the whole picture
      {-10, -22, 34, 22},                            // partly above and left of the picture
      {w - 20, h - 30, w + 24, h + 14},              // partly below and right of it
      {-50, 40, w + 50, 41},                         // one row, wider than the picture
      {w + 5, 0, w + 49, 44},                        // wholly outside
  };
}

std::string Describe(const TFloatRect& r) {
  return std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) + "," +
         std::to_string(r.Bottom);
}

void ExpectSameForEveryRange(const TBytes& file, int width, int height) {
  for (const TFloatRect& range : RangesFor(width, height)) {
    SCOPED_TRACE(Describe(range));
    EXPECT_EQ(ExpectSameOutcome(file, range), "");
  }
}

// ---- JPEG ---------------------------------------------------------------------------------------

constexpr int kJpegWidth = 203;
constexpr int kJpegHeight = 157;

TJpegFixture JpegPicture(int components, J_COLOR_SPACE space) {
  TJpegFixture fixture;
  fixture.Width = kJpegWidth;
  fixture.Height = kJpegHeight;
  fixture.Components = components;
  fixture.Space = space;
  fixture.Samples = GradientSamples(kJpegWidth, kJpegHeight, components);
  fixture.Quality = 85;
  return fixture;
}

TJpegFixture Sampled(int h, int v) {
  TJpegFixture fixture = JpegPicture(3, JCS_RGB);
  fixture.LumaH = h;
  fixture.LumaV = v;
  return fixture;
}

struct TJpegCase {
  const char* Name;
  std::function<TJpegFixture()> Make;
};

class JpegRangeTest : public testing::TestWithParam<TJpegCase> {};

TEST_P(JpegRangeTest, CutsTheSameBaseIconAsTheWholeDecode) {
  const TBytes file = MakeJpeg(GetParam().Make());
  ExpectSameForEveryRange(file, kJpegWidth, kJpegHeight);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, JpegRangeTest,
    testing::Values(TJpegCase{"Chroma444", [] { return Sampled(1, 1); }},
                    TJpegCase{"Chroma422", [] { return Sampled(2, 1); }},
                    TJpegCase{"Chroma420", [] { return Sampled(2, 2); }},
                    TJpegCase{"Chroma440", [] { return Sampled(1, 2); }},
                    TJpegCase{"Chroma411", [] { return Sampled(4, 1); }},
                    TJpegCase{"Grey", [] { return JpegPicture(1, JCS_GRAYSCALE); }},
                    TJpegCase{"Cmyk", [] { return JpegPicture(4, JCS_CMYK); }},
                    TJpegCase{"RestartEveryMcu",
                              [] {
                                TJpegFixture f = Sampled(2, 2);
                                f.RestartInterval = 1;
                                return f;
                              }},
                    TJpegCase{"RestartEveryFiveMcus422",
                              [] {
                                TJpegFixture f = Sampled(2, 1);
                                f.RestartInterval = 5;
                                return f;
                              }},
                    TJpegCase{"Progressive420",
                              [] {
                                TJpegFixture f = Sampled(2, 2);
                                f.Progressive = true;
                                return f;
                              }},
                    TJpegCase{"Progressive444WithRestarts",
                              [] {
                                TJpegFixture f = Sampled(1, 1);
                                f.Progressive = true;
                                f.RestartInterval = 3;
                                return f;
                              }},
                    // Only the DC coefficients, so libjpeg smooths the blocks with their neighbours.
                    TJpegCase{"ProgressiveDcOnlySmoothed",
                              [] {
                                TJpegFixture f = Sampled(2, 2);
                                f.Progressive = true;
                                f.Scans = {{3, {0, 1, 2, 0}, 0, 0, 0, 0}};
                                return f;
                              }},
                    // The AC coefficients lack their last bit: smoothed as well.
                    TJpegCase{"ProgressiveUnrefinedSmoothed",
                              [] {
                                TJpegFixture f = Sampled(2, 1);
                                f.Progressive = true;
                                f.Scans = {{3, {0, 1, 2, 0}, 0, 0, 0, 1},
                                           {1, {0, 0, 0, 0}, 1, 63, 0, 1},
                                           {1, {1, 0, 0, 0}, 1, 63, 0, 1},
                                           {1, {2, 0, 0, 0}, 1, 63, 0, 1}};
                                return f;
                              }},
                    // Sequential, one scan per component: the coefficients are held whole, like a progressive file's.
                    TJpegCase{"SequentialScanPerComponent",
                              [] {
                                TJpegFixture f = Sampled(2, 2);
                                f.Scans = {{1, {0, 0, 0, 0}, 0, 63, 0, 0},
                                           {1, {1, 0, 0, 0}, 0, 63, 0, 0},
                                           {1, {2, 0, 0, 0}, 0, 63, 0, 0}};
                                return f;
                              }}),
    [](const testing::TestParamInfo<TJpegCase>& param) { return std::string(param.param.Name); });

// Files damaged below a range at the top: what the whole decode refuses, the ranged one refuses too, with the
// same message, although it decodes none of the damaged part; harmless damage is let through both ways.
TEST(JpegRange, FindsDamageBelowTheRange) {
  const TFloatRect top{0, 0, 44, 44};
  for (const int restart : {0, 2}) {
    SCOPED_TRACE(restart);
    TJpegFixture fixture = Sampled(2, 2);
    fixture.RestartInterval = restart;
    const TBytes good = MakeJpeg(fixture);
    const std::size_t eoi = good.size() - 2;
    ASSERT_EQ(good[eoi], 0xFF);
    ASSERT_EQ(good[eoi + 1], 0xD9);

    EXPECT_EQ(ExpectSameOutcome(TBytes(good.begin(), good.end() - 2), top), "The JPEG file is truncated.");
    EXPECT_EQ(ExpectSameOutcome(TBytes(good.begin(), good.begin() + static_cast<long>(good.size() * 3 / 4)), top),
              "The JPEG file is truncated.");
    // A second frame header where the end marker should be.
    TBytes sof = good;
    sof[eoi + 1] = 0xC0;
    EXPECT_NE(ExpectSameOutcome(sof, top), "");
    // A reserved marker after the scan.
    TBytes reserved = good;
    reserved[eoi + 1] = 0x05;
    {
      SCOPED_TRACE("reserved marker after the scan");
      EXPECT_NE(ExpectSameOutcome(reserved, top), "");
    }
    // Junk bytes before the end marker, and a stray restart marker: warnings only, decoded both ways.
    TBytes junk = good;
    junk.insert(junk.begin() + static_cast<long>(eoi), {0x12, 0x34, 0xFF, 0xD3, 0x56});
    EXPECT_EQ(ExpectSameOutcome(junk, top), "");
    // Entropy-coded data garbled below the range: the whole decode shows garbage without complaint.
    TBytes garbled = good;
    for (std::size_t i = good.size() * 3 / 4; i < good.size() * 3 / 4 + 40; ++i)
      garbled[i] = garbled[i] == 0xFF ? 0xFF : 0x5A;
    EXPECT_EQ(ExpectSameOutcome(garbled, top), "");
    // A reserved marker inside the entropy-coded data, before a restart marker where there are some.
    TBytes inside = good;
    std::size_t at = good.size() * 3 / 4;
    while (restart > 0 && !(inside[at] == 0xFF && inside[at + 1] >= 0xD0 && inside[at + 1] <= 0xD7)) ++at;
    inside.insert(inside.begin() + static_cast<long>(at), {0xFF, 0x05});
    {
      SCOPED_TRACE("reserved marker inside");
      EXPECT_EQ(ExpectSameOutcome(inside, top) == "", restart > 0);
    }
    // A marker segment after the scan whose table is damaged.
    TBytes table = good;
    const TBytes dht = {0xFF, 0xC4, 0x00, 0x04, 0x1F, 0x00};
    table.insert(table.begin() + static_cast<long>(eoi), dht.begin(), dht.end());
    EXPECT_NE(ExpectSameOutcome(table, top), "");
  }
}

// Every file of several scans (progressive, or one scan per component) must be held whole, and takes its
// share of the budget while it is.
TEST(JpegRange, HoldsProgressiveCoefficientsUnderTheBudget) {
  TJpegFixture fixture = Sampled(2, 2);
  fixture.Progressive = true;
  const TBytes progressive = MakeJpeg(fixture);
  const TBytes baseline = MakeJpeg(Sampled(2, 2));
  TDecodeBudget budget(1 << 20);
  EXPECT_EQ(Ranged(baseline, {0, 0, 44, 44}, &budget).Error, "");
  EXPECT_EQ(budget.Peak(), 0u);
  EXPECT_EQ(Ranged(progressive, {0, 0, 44, 44}, &budget).Error, "");
  // 4:2:0: luma 26x20 blocks (rounded up to the 2x2 MCU), chroma 13x10 each, 128 bytes a block.
  EXPECT_EQ(budget.Peak(), (26u * 20 + 2 * 13 * 10) * 128);
  EXPECT_EQ(budget.InFlight(), 0u);
}

// ---- the other kinds ----------------------------------------------------------------------------

TBytes PngPicture(int width, int height, bool interlaced, int colorType, int bitDepth) {
  TPngFixture fixture;
  fixture.Width = width;
  fixture.Height = height;
  fixture.ColorType = colorType;
  fixture.BitDepth = bitDepth;
  fixture.Interlaced = interlaced;
  const int channels = PngChannels(colorType);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        const unsigned v = static_cast<unsigned>(x * 5 + y * 3 + c * 70 + (x ^ y));
        fixture.Samples.push_back(static_cast<std::uint16_t>(bitDepth == 16 ? v * 257 % 65536 : v % 256));
      }
    }
  }
  return MakePng(fixture);
}

TBytes GifPicture(int width, int height, bool interlaced, int left, int top, int transparent) {
  TGifFixture fixture;
  fixture.ScreenWidth = width;
  fixture.ScreenHeight = height;
  fixture.BackgroundIndex = 3;
  for (int i = 0; i < 256; ++i) {
    fixture.GlobalColors.push_back(
        {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 7)});
  }
  const int w = width - left;
  const int h = height - top + 9;  // reaches below the screen
  std::vector<std::uint8_t> indices;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) indices.push_back(static_cast<std::uint8_t>((x * 3 + y * 5 + (x * y) % 7) % 256));
  }
  TGifFrame frame = GifFrame(left, top, w, h, indices, transparent);
  frame.Interlaced = interlaced;
  fixture.Frames = {frame};
  return MakeGif(fixture);
}

TBytes BmpPicture(int width, int height, int bits, bool topDown, std::uint32_t compression = 0) {
  TBmpHeader header;
  header.Width = width;
  header.Height = topDown ? -height : height;
  header.BitsPerPixel = static_cast<std::uint16_t>(bits);
  header.Compression = compression;
  if (bits <= 8) {
    for (int i = 0; i < (1 << bits); ++i) header.Palette.push_back(Color32(i, 255 - i, i * 3));
  }
  TBytes data;
  if (compression == 1) {  // RLE8: runs, literals, a delta and an early end of line
    for (int r = 0; r < height; ++r) {
      if (r % 9 == 4) {
        data.insert(data.end(), {0, 2, 3, 1});  // delta: 3 right, 1 down
        ++r;
      }
      data.insert(data.end(), {5, static_cast<std::uint8_t>(r), 0, 4, 1, 2, 3, static_cast<std::uint8_t>(r)});
      if (r % 3 != 0) data.insert(data.end(), {static_cast<std::uint8_t>(width - 9), 7});
      data.insert(data.end(), {0, 0});
    }
    data.insert(data.end(), {0, 1});
  } else {
    const int stride = (width * bits / 8 + 3) / 4 * 4;
    for (int r = 0; r < height; ++r) {
      for (int i = 0; i < stride; ++i) data.push_back(static_cast<std::uint8_t>(i * 11 + r * 3));
    }
  }
  return MakeBmp(header, data);
}

struct TOtherCase {
  const char* Name;
  std::function<TBytes()> Make;
  int Width;
  int Height;
};

class OtherKindsRangeTest : public testing::TestWithParam<TOtherCase> {};

TEST_P(OtherKindsRangeTest, CutsTheSameBaseIconAsTheWholeDecode) {
  const TOtherCase& c = GetParam();
  ExpectSameForEveryRange(c.Make(), c.Width, c.Height);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OtherKindsRangeTest,
    testing::Values(TOtherCase{"PngRgb", [] { return PngPicture(131, 97, false, PNG_COLOR_TYPE_RGB, 8); }, 131, 97},
                    TOtherCase{"PngInterlacedRgba16",
                               [] { return PngPicture(131, 97, true, PNG_COLOR_TYPE_RGB_ALPHA, 16); }, 131, 97},
                    TOtherCase{"PngGrey2", [] { return PngPicture(131, 97, false, PNG_COLOR_TYPE_GRAY, 2); }, 131, 97},
                    TOtherCase{"Gif", [] { return GifPicture(131, 97, false, 0, 0, -1); }, 131, 97},
                    TOtherCase{"GifInterlacedOffsetTransparent", [] { return GifPicture(131, 97, true, 5, 7, 9); }, 131,
                               97},
                    TOtherCase{"BmpBottomUp24", [] { return BmpPicture(131, 97, 24, false); }, 131, 97},
                    TOtherCase{"BmpTopDown8", [] { return BmpPicture(131, 97, 8, true); }, 131, 97},
                    TOtherCase{"BmpRle8BottomUp", [] { return BmpPicture(131, 97, 8, false, 1); }, 131, 97},
                    TOtherCase{"BmpRle8TopDown", [] { return BmpPicture(131, 97, 8, true, 1); }, 131, 97},
                    TOtherCase{"WebpLossy", [] { return MakeWebp(131, 97, false, false); }, 131, 97},
                    TOtherCase{"WebpLosslessAlpha", [] { return MakeWebp(131, 97, true, true); }, 131, 97},
                    TOtherCase{"WebpAnimated", [] { return MakeAnimatedWebp(131, 97); }, 131, 97}),
    [](const testing::TestParamInfo<TOtherCase>& param) { return std::string(param.param.Name); });

// Damage below a range at the top, in the part the ranged decode does not keep.
TEST(OtherKindsRange, FindDamageBelowTheRange) {
  const TFloatRect top{0, 0, 44, 44};
  const TBytes png = PngPicture(131, 97, false, PNG_COLOR_TYPE_RGB, 8);
  const std::size_t iend = png.size() - 12;
  ASSERT_EQ(std::string(png.begin() + static_cast<long>(iend) + 4, png.begin() + static_cast<long>(iend) + 8), "IEND");
  EXPECT_NE(ExpectSameOutcome(TBytes(png.begin(), png.begin() + static_cast<long>(png.size() * 3 / 4)), top), "");
  EXPECT_NE(ExpectSameOutcome(TBytes(png.begin(), png.begin() + static_cast<long>(iend)), top), "");  // no IEND
  TBytes crc = png;
  crc[iend - 1] ^= 0x01;  // the last IDAT's CRC
  EXPECT_NE(ExpectSameOutcome(crc, top), "");
  TBytes zlib = png;
  zlib[iend - 6] ^= 0xFF;  // the zlib stream's checksum
  EXPECT_NE(ExpectSameOutcome(zlib, top), "");

  const TBytes gif = GifPicture(131, 97, false, 0, 0, -1);
  EXPECT_EQ(ExpectSameOutcome(TBytes(gif.begin(), gif.begin() + static_cast<long>(gif.size() * 3 / 4)), top),
            "The GIF file is truncated.");
  TBytes lzw = gif;
  lzw[gif.size() * 3 / 4] = 0xFF, lzw[gif.size() * 3 / 4 + 1] = 0xFF;  // codes beyond the table
  EXPECT_NE(ExpectSameOutcome(lzw, top), "");

  for (const bool topDown : {false, true}) {
    const TBytes bmp = BmpPicture(131, 97, 24, topDown);
    EXPECT_EQ(ExpectSameOutcome(TBytes(bmp.begin(), bmp.end() - 100), top), "The BMP file is truncated.");
    const TBytes rle = BmpPicture(131, 97, 8, topDown, 1);
    EXPECT_EQ(ExpectSameOutcome(TBytes(rle.begin(), rle.end() - 30), top), "The BMP file is truncated.");
  }

  const TBytes webp = MakeWebp(131, 97, false, true);
  EXPECT_EQ(ExpectSameOutcome(TBytes(webp.begin(), webp.end() - 40), top), "The WebP file is truncated.");
}

// A WebP costs the range's rows, not the picture: libwebp decodes a crop of it, and a second pass checks the rows
// below without keeping them, so damage there is found as by the whole decode.
TEST(WebpRange, HoldsTheCropNotThePictureAndFindsDamageBelowIt) {
  const TBytes lossy = MakeWebp(1000, 800, false, false);
  TDecodeBudget budget(std::uint64_t{1} << 30);
  const TFloatRect top{3, 5, 47, 49};
  const TOutcome ranged = Ranged(lossy, top, &budget);
  const TOutcome whole = Whole(lossy, top);
  ASSERT_EQ(ranged.Error, "");
  EXPECT_TRUE(ranged.Icon == whole.Icon);
  EXPECT_GT(budget.Peak(), 0u);
  EXPECT_LT(budget.Peak(), 1000u * 800 * 4 / 8);  // the crop and libwebp's rows, far from the picture's 3.2 MB

  const TBytes lossless = MakeWebp(131, 97, true, true);
  TBytes damaged = lossless;
  for (std::size_t i = damaged.size() - 60; i < damaged.size() - 20; ++i) damaged[i] ^= 0x5A;
  EXPECT_NE(ExpectSameOutcome(damaged, {0, 0, 44, 44}), "");
  EXPECT_NE(ExpectSameOutcome(damaged, {87, 0, 131, 20}), "");
}

// A stream of unknown size (a pipe) is read the same way.
TEST(LoadBaseIcon, ReadsAFileAsDecodeBaseIconReadsItsBytes) {
  TTempDir dir;
  const TFloatRect range{17, 9, 61, 53};
  for (const TBytes& bytes : {MakeJpeg(Sampled(2, 2)), PngPicture(131, 97, true, PNG_COLOR_TYPE_RGB, 8),
                              BmpPicture(131, 97, 24, false), GifPicture(131, 97, true, 0, 0, -1)}) {
    const TBaseIconLoad fromFile = LoadBaseIcon(dir.Write("picture", bytes), range);
    EXPECT_TRUE(fromFile.BaseIcon == Whole(bytes, range).Icon);
    EXPECT_EQ(fromFile.PictureSize, Whole(bytes, range).Size);
  }
}

// The picture's size is known before its pixels are decoded, and may stop the load.
TEST(LoadBaseIcon, TellsThePictureSizeBeforeDecoding) {
  const TBytes file = MakeJpeg(Sampled(2, 2));
  TBaseIconOptions options;
  TSize told;
  options.OnSize = [&](TSize size) { told = size; };
  EXPECT_EQ(DecodeBaseIcon(file.data(), file.size(), {0, 0, 44, 44}, options).PictureSize, (TSize{203, 157}));
  EXPECT_EQ(told, (TSize{203, 157}));

  options.OnSize = [](TSize) { throw EBrenvaleError("the range lies outside"); };
  try {
    DecodeBaseIcon(file.data(), file.size(), {0, 0, 44, 44}, options);
    FAIL();
  } catch (const EBrenvaleError& e) {
    EXPECT_STREQ(e.what(), "the range lies outside");
  }
}

// ---- the memory budget --------------------------------------------------------------------------

TEST(DecodeBudget, MakesLoadsWaitForRoomAndLetsAnOversizedOneRunAlone) {
  TDecodeBudget budget(100);
  budget.Acquire(60);
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    budget.Acquire(50);  // 110 > 100: waits
    got = true;
    budget.Release(50);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got);
  budget.Release(60);
  waiter.join();
  EXPECT_TRUE(got);

  // More than the whole budget: granted once nothing else is in flight.
  budget.Acquire(500);
  EXPECT_EQ(budget.InFlight(), 500u);
  std::atomic<bool> small{false};
  std::thread other([&] {
    budget.Acquire(1);  // waits for the oversized one
    small = true;
    budget.Release(1);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(small);
  budget.Release(500);
  other.join();
  EXPECT_TRUE(small);
  EXPECT_EQ(budget.Peak(), 500u);
}

}  // namespace
