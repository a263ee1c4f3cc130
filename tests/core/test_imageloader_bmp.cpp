// BMP: every header, bit depth and encoding the decoder reads, and the files it must refuse.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>

#include "base/Errors.h"
#include "codec/ImageLoader.h"
#include "test_imageloader_support.h"

using namespace imgtest;

namespace {

constexpr int kWidth = 11;  // odd, so rows need padding at every depth
constexpr int kHeight = 5;

TBitmap32 Decode(const TBytes& bytes) {
  return DecodeImage(bytes.data(), bytes.size());
}

// Returns the decoder's message, or "(decoded)" when the file was accepted, which equals none of
// the expected messages.
std::string ErrorOf(const TBytes& bytes) {
  try {
    DecodeImage(bytes.data(), bytes.size());
  } catch (const EImageError& e) {
    return e.what();
  }
  return "(decoded)";
}

// Packs stored values (palette indices or whole pixels) into rows as a BMP stores them: bottom row
// first unless top-down, low-depth values from the high bits down, wider ones little-endian, and
// every row padded to 4 bytes.
TBytes PackRows(int bitsPerPixel, bool topDown, const std::function<std::uint32_t(int, int)>& value) {
  TBytes data;
  // Bits per row are rounded up to whole 32-bit words. At 24 bits, 11 pixels are 264 bits: (264 +
  // 31) / 32 = 9 words, or 36 bytes, of which 33 hold pixels.
  const std::size_t stride = (static_cast<std::size_t>(kWidth) * bitsPerPixel + 31) / 32 * 4;
  for (int r = 0; r < kHeight; ++r) {
    // r counts rows in file order and y counts them from the top of the picture. Bottom-up, the
    // first stored row is y = 4.
    const int y = topDown ? r : kHeight - 1 - r;
    TBytes row(stride, 0);
    for (int x = 0; x < kWidth; ++x) {
      const std::uint32_t v = value(x, y);
      if (bitsPerPixel < 8) {
        const int bit = x * bitsPerPixel;
        // Depths 1, 2 and 4 divide 8, so a value never crosses a byte. At 2 bits, x = 5 starts at
        // bit 10: byte 1, shifted left by 8 - 2 - 2 = 4. The OR keeps the neighbours already
        // packed there.
        row[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(v << (8 - bitsPerPixel - bit % 8));
      } else {
        for (int b = 0; b < bitsPerPixel / 8; ++b) {
          row[static_cast<std::size_t>(x * bitsPerPixel / 8 + b)] = static_cast<std::uint8_t>(v >> (8 * b));
        }
      }
    }
    data.insert(data.end(), row.begin(), row.end());
  }
  return data;
}

// The green value 255 - i differs for each of up to 256 entries, so a wrong index can't show the
// right colour by chance. Entry 1 is (37, 254, 11).
std::vector<TColor32> TestPalette(int count) {
  std::vector<TColor32> palette;
  for (int i = 0; i < count; ++i) palette.push_back(Color32(i * 37 % 256, 255 - i, i * 11 % 256));
  return palette;
}

// Colors is the number of palette entries written and may be below what the depth allows, as in
// the case of 20 colours at 8 bits.
struct TPaletteCase {
  const char* Name;
  std::uint32_t HeaderSize;
  int BitsPerPixel;
  int Colors;
  bool TopDown;
};

class BmpPaletteTest : public testing::TestWithParam<TPaletteCase> {};

TEST_P(BmpPaletteTest, ResolvesIndicesThroughThePalette) {
  const TPaletteCase& c = GetParam();
  // The remainder keeps each index inside the palette, even a short one. Steps of 3 across and 7
  // down make neighbours differ, so mirrored or displaced rows are noticed.
  const auto index = [&](int x, int y) { return static_cast<std::uint32_t>((x * 3 + y * 7) % c.Colors); };
  TBmpHeader header;
  header.HeaderSize = c.HeaderSize;
  header.Width = kWidth;
  // A negative height marks rows stored from the top down. The decoded picture must still report a
  // positive height, and PackRows has to be given the same order.
  header.Height = c.TopDown ? -kHeight : kHeight;
  header.BitsPerPixel = static_cast<std::uint16_t>(c.BitsPerPixel);
  header.Palette = TestPalette(c.Colors);
  // A count of 0 stands for the full palette of the depth, such as 256 entries at 8 bits. Only a
  // shorter palette needs its count written.
  header.ColorsUsed = c.Colors < (1 << c.BitsPerPixel) ? static_cast<std::uint32_t>(c.Colors) : 0;
  const TBitmap32 picture = Decode(MakeBmp(header, PackRows(c.BitsPerPixel, c.TopDown, index)));
  ASSERT_EQ(picture.Size(), (TSize{kWidth, kHeight}));
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) ASSERT_EQ(picture.Pixel(x, y), header.Palette[index(x, y)]) << x << "," << y;
  }
}

// The header sizes cover the OS/2 forms of 12, 16 and 64 bytes and the Windows forms of 40, 108
// and 124. The top-down order is tried with both an 8-bit and a 1-bit picture.
INSTANTIATE_TEST_SUITE_P(
    Variants, BmpPaletteTest,
    testing::Values(TPaletteCase{"Bits1", 40, 1, 2, false}, TPaletteCase{"Bits2", 40, 2, 4, false},
                    TPaletteCase{"Bits4", 40, 4, 16, false}, TPaletteCase{"Bits8", 40, 8, 256, false},
                    TPaletteCase{"Bits8ShortPalette", 40, 8, 20, false}, TPaletteCase{"Bits8TopDown", 40, 8, 256, true},
                    TPaletteCase{"Os2CoreHeader", 12, 8, 256, false},
                    TPaletteCase{"Os2CoreHeader4Bits", 12, 4, 16, false},
                    TPaletteCase{"Os2Header16", 16, 8, 256, false}, TPaletteCase{"Os2Header64", 64, 4, 16, false},
                    TPaletteCase{"V4Header", 108, 8, 256, false}, TPaletteCase{"V5HeaderTopDown", 124, 1, 2, true}),
    [](const testing::TestParamInfo<TPaletteCase>& param) { return std::string(param.param.Name); });

// Pixels that hold their colour in bit fields: the default ones of 16, 24 and 32 bits, and masks
// given by the file. Bits outside the masks are ignored; a channel of n bits is widened to 8 as
// round(v * 255 / (2^n - 1)).
struct TFieldsCase {
  const char* Name;
  std::uint32_t HeaderSize;
  int BitsPerPixel;
  std::uint32_t Compression;
  // The masks are in the order red, green, blue, wherever their bits lie in the pixel.
  std::uint32_t Masks[3];
  std::uint32_t Junk;  // bits set outside the masks
  // When false, the file carries no masks, and the decoder has to apply the default ones listed in
  // Masks by itself.
  bool MasksInFile;
};

class BmpFieldsTest : public testing::TestWithParam<TFieldsCase> {};

TEST_P(BmpFieldsTest, WidensEachChannelToEightBits) {
  const TFieldsCase& c = GetParam();
  // The raw value of channel i before widening. Each channel has its own multipliers and offset,
  // so swapped channels give different pixels.
  const auto channel = [&](int i, int x, int y) -> std::uint32_t {
    const std::uint32_t max = c.Masks[i] >> std::countr_zero(c.Masks[i]);
    // The sum is taken modulo the number of values the channel can hold: mask 0x07E0 shifts down
    // to 63, so green runs from 0 to 63. The 64-bit addition keeps max + 1 from wrapping to 0 for
    // a mask of all 32 bits.
    return static_cast<std::uint32_t>((x * (5 + 2 * i) + y * (3 + i) + 7 * i) % (static_cast<std::uint64_t>(max) + 1));
  };
  const auto value = [&](int x, int y) {
    // The pixel starts with the junk bits set, so a decoder that did not mask them off would get a
    // wrong channel.
    std::uint32_t v = c.Junk;
    for (int i = 0; i < 3; ++i) v |= channel(i, x, y) << std::countr_zero(c.Masks[i]);
    return v;
  };
  TBmpHeader header;
  header.HeaderSize = c.HeaderSize;
  header.Width = kWidth;
  header.Height = kHeight;
  header.BitsPerPixel = static_cast<std::uint16_t>(c.BitsPerPixel);
  header.Compression = c.Compression;
  if (c.MasksInFile) header.Masks = {c.Masks[0], c.Masks[1], c.Masks[2]};
  // Compression 6 carries a fourth mask, for alpha. The junk bits take that role here, which
  // checks that alpha is read past and leaves the colour alone.
  if (c.MasksInFile && c.Compression == 6) header.Masks.push_back(c.Junk);
  const TBitmap32 picture = Decode(MakeBmp(header, PackRows(c.BitsPerPixel, false, value)));
  ASSERT_EQ(picture.Size(), (TSize{kWidth, kHeight}));
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const auto widened = [&](int i) {
        const double max = static_cast<double>(c.Masks[i] >> std::countr_zero(c.Masks[i]));
        // The expected value is computed with the real quotient and rounded to nearest: 10 of 31
        // gives 82.26 and so 82. A plain left shift by 3 would give 80 and fail.
        return static_cast<std::uint8_t>(std::lround(channel(i, x, y) * 255.0 / max));
      };
      ASSERT_EQ(picture.Pixel(x, y), Color32(widened(0), widened(1), widened(2))) << x << "," << y;
    }
  }
}

// Channel widths run from 1 to 10 bits, so channels are narrowed as well as widened: in
// Fields1_9_6 red is either 0 or 255, while nine bits of green shrink to eight. The Xbgr and alpha
// cases put red in lower bits than blue.
INSTANTIATE_TEST_SUITE_P(
    Variants, BmpFieldsTest,
    testing::Values(
        TFieldsCase{"Rgb16Default555", 40, 16, 0, {0x7C00, 0x03E0, 0x001F}, 0x8000, false},
        TFieldsCase{"Rgb24", 40, 24, 0, {0xFF0000, 0x00FF00, 0x0000FF}, 0, false},
        TFieldsCase{"Rgb32DefaultIgnoresTopByte", 40, 32, 0, {0xFF0000, 0x00FF00, 0x0000FF}, 0xAB000000, false},
        TFieldsCase{"Fields565AfterHeader", 40, 16, 3, {0xF800, 0x07E0, 0x001F}, 0, true},
        TFieldsCase{"Fields1_9_6", 40, 16, 3, {0x8000, 0x7FC0, 0x003F}, 0, true},
        TFieldsCase{"Fields4444InV4Header", 108, 16, 3, {0x0F00, 0x00F0, 0x000F}, 0xF000, true},
        TFieldsCase{"Fields10_10_10InV5Header", 124, 32, 3, {0x3FF00000, 0x000FFC00, 0x000003FF}, 0xC0000000, true},
        TFieldsCase{"FieldsXbgrIn52ByteHeader", 52, 32, 3, {0x000000FF, 0x0000FF00, 0x00FF0000}, 0, true},
        TFieldsCase{"AlphaFieldsAfterHeader", 40, 32, 6, {0x0000FF00, 0x00FF0000, 0xFF000000}, 0x000000FF, true}),
    [](const testing::TestParamInfo<TFieldsCase>& param) { return std::string(param.param.Name); });

TEST(DecodeBmp, ResolvesIndicesBeyondThePaletteToBlack) {
  TBmpHeader header;
  header.Width = 4;
  header.BitsPerPixel = 8;
  header.Palette = {Color32(1, 2, 3), Color32(4, 5, 6)};
  header.ColorsUsed = 2;
  // The indices 2 and 255 are beyond the two entries. They must give black and leave the rest of
  // the picture readable, instead of making the file invalid.
  const TBitmap32 fromCount = Decode(MakeBmp(header, {0, 1, 2, 255}));
  EXPECT_EQ(fromCount.Pixel(1, 0), Color32(4, 5, 6));
  EXPECT_EQ(fromCount.Pixel(2, 0), Color32(0, 0, 0));
  EXPECT_EQ(fromCount.Pixel(3, 0), Color32(0, 0, 0));

  // No count: 256 entries are due, but the pixel data begins after two of them.
  header.ColorsUsed = 0;
  // Here the start of the pixel data ends the palette. Reading 256 entries regardless would take
  // pixel bytes for colours, and index 2 would not be black.
  const TBitmap32 fromOffset = Decode(MakeBmp(header, {1, 0, 2, 3}));
  EXPECT_EQ(fromOffset.Pixel(0, 0), Color32(4, 5, 6));
  EXPECT_EQ(fromOffset.Pixel(1, 0), Color32(1, 2, 3));
  EXPECT_EQ(fromOffset.Pixel(2, 0), Color32(0, 0, 0));
}

// RLE: runs, literal runs with padding, deltas, end of line and end of picture; skipped pixels show
// palette entry 0 and runs past the end of a row are clipped.
class BmpRleTest : public testing::TestWithParam<bool> {};

TEST_P(BmpRleTest, DecodesRle8) {
  const bool topDown = GetParam();
  TBmpHeader header;
  header.Width = 6;
  header.Height = topDown ? -4 : 4;
  header.BitsPerPixel = 8;
  header.Compression = 1;
  header.Palette = TestPalette(8);
  // After the clipped row, the first delta moves to x = 2 and one 5 is drawn there. The second
  // delta goes one row on and keeps x = 3, so the two 6s land in columns 3 and 4. The pixels
  // passed over keep entry 0.
  const TBytes stream = {
      3, 1, 0, 3, 2, 3, 2, 0, 0, 0,  // run of three 1s, literal 2 3 2 (padded), end of line
      8, 4, 0, 0,                    // a run of eight 4s, clipped to the row, end of line
      0, 2, 2, 0, 1, 5,              // two to the right, one 5
      0, 2, 0, 1, 2, 6,              // one row on, two 6s
      0, 1,                          // end of picture
  };
  // Each digit is the palette index expected at that column, with rows in the order the stream
  // stores them. The loop below turns r into the picture's y for either direction.
  const char* stored[4] = {"111232", "444444", "005000", "000660"};
  const TBitmap32 picture = Decode(MakeBmp(header, stream));
  for (int r = 0; r < 4; ++r) {
    const int y = topDown ? r : 3 - r;
    for (int x = 0; x < 6; ++x) {
      EXPECT_EQ(picture.Pixel(x, y), header.Palette[static_cast<std::size_t>(stored[r][x] - '0')]) << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Order, BmpRleTest, testing::Bool(), [](const testing::TestParamInfo<bool>& param) {
  return param.param ? "TopDown" : "BottomUp";
});

TEST(DecodeBmp, DecodesRle4) {
  TBmpHeader header;
  header.Width = 5;
  header.Height = 2;
  header.BitsPerPixel = 4;
  header.Compression = 2;
  header.Palette = TestPalette(16);
  // A run alternates between the two halves of its byte, high half first, so five of 0x12 give 1 2
  // 1 2 1. The literal ends at x = 3 and leaves two columns for the run of four, which keeps 6 7
  // and drops the rest.
  const TBytes stream = {
      5, 0x12, 0,    0,     // 1 2 1 2 1, end of line
      0, 3,    0x34, 0x50,  // literal 3 4 5 (padded to a word)
      4, 0x67,              // 6 7 6 7, clipped after 6 7
      0, 1,                 // end of picture
  };
  const TBitmap32 picture = Decode(MakeBmp(header, stream));
  // The stream's first row is the bottom one, y = 1, because the height is positive.
  const int bottom[5] = {1, 2, 1, 2, 1};
  const int top[5] = {3, 4, 5, 6, 7};
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(picture.Pixel(x, 1), header.Palette[static_cast<std::size_t>(bottom[x])]);
    EXPECT_EQ(picture.Pixel(x, 0), header.Palette[static_cast<std::size_t>(top[x])]);
  }
}

// Builds a file from a sound 4x2 picture of 24 bits after the caller has changed its header. The
// rows need 2 x 12 = 24 bytes and the default data has 64, so in most cases the changed field is
// the one reason for the refusal.
TBytes WithHeader(const std::function<void(TBmpHeader&)>& change, const TBytes& data = TBytes(64, 0)) {
  TBmpHeader header;
  header.Width = 4;
  header.Height = 2;
  header.BitsPerPixel = 24;
  change(header);
  return MakeBmp(header, data);
}

// A file whose pixel data offset points past its end.
TBytes WithOffset(std::uint32_t offset) {
  TBytes bytes = WithHeader([](TBmpHeader&) {});
  // The offset is held little-endian in bytes 10 to 13 of the file, and is overwritten after the
  // file is built: 5000 becomes 88 13 00 00 in hex.
  for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(10 + i)] = static_cast<std::uint8_t>(offset >> (8 * i));
  return bytes;
}

TEST(DecodeBmp, RefusesDamagedAndUnsupportedFiles) {
  const std::string damaged = "The BMP file is damaged or not supported (";
  const std::string tooLarge = "; at most 65535 pixels on a side and 268435456 pixels in all are supported.";
  // The size cases break one limit at a time where they can: 65536x2 is one pixel too wide, while
  // 20000x20000 has allowed sides but 400 million pixels. The height of -2 is reported as 2.
  // Compressions 3 and 4 have another meaning under the 64-byte header, which the message must
  // follow.
  const std::vector<std::pair<TBytes, std::string>> cases = {
      {{'B', 'M', 1, 2, 3}, "The BMP file is truncated."},
      {WithHeader([](TBmpHeader& h) { h.HeaderSize = 66; }), damaged + "header size 66)."},
      {WithHeader([](TBmpHeader& h) { h.HeaderSize = 200; }), damaged + "header size 200)."},
      {WithHeader([](TBmpHeader& h) { h.Width = 0; }), damaged + "picture of 0x2 pixels)."},
      {WithHeader([](TBmpHeader& h) { h.Width = -3; }), damaged + "picture of -3x2 pixels)."},
      {WithHeader([](TBmpHeader& h) { h.Height = 0; }), damaged + "picture of 4x0 pixels)."},
      {WithHeader([](TBmpHeader& h) { h.Width = 3000000, h.Height = 2000000; }),
       "The picture is too large (3000000x2000000 pixels)" + tooLarge},
      {WithHeader([](TBmpHeader& h) { h.Width = 65536, h.Height = -2; }),
       "The picture is too large (65536x2 pixels)" + tooLarge},
      {WithHeader([](TBmpHeader& h) { h.Width = 20000, h.Height = 20000; }),
       "The picture is too large (20000x20000 pixels)" + tooLarge},
      {WithHeader([](TBmpHeader& h) { h.BitsPerPixel = 64; }), damaged + "64 bits per pixel, uncompressed)."},
      {WithHeader([](TBmpHeader& h) { h.BitsPerPixel = 0; }), damaged + "0 bits per pixel, uncompressed)."},
      {WithHeader([](TBmpHeader& h) { h.BitsPerPixel = 4, h.Compression = 1; }), damaged + "4 bits per pixel, RLE8)."},
      {WithHeader([](TBmpHeader& h) { h.Compression = 4; }), damaged + "24 bits per pixel, embedded JPEG)."},
      {WithHeader([](TBmpHeader& h) { h.HeaderSize = 64, h.Compression = 4; }), damaged + "24 bits per pixel, RLE24)."},
      {WithHeader([](TBmpHeader& h) { h.BitsPerPixel = 1, h.HeaderSize = 64, h.Compression = 3; }),
       damaged + "1 bits per pixel, Huffman compression)."},
      {WithHeader([](TBmpHeader& h) { h.Compression = 77; }), damaged + "24 bits per pixel, compression 77)."},
      {WithHeader([](TBmpHeader& h) {
         // The mask 0x0F0F has a gap between its two groups of four bits, so it can't be shifted
         // down to one channel value.
         h.BitsPerPixel = 16, h.Compression = 3, h.Masks = {0x0F0F, 0x00F0, 0};
       }),
       damaged + "bit fields that are not one run of bits)."},
      {WithHeader([](TBmpHeader& h) { h.DataOffset = 20; }), damaged + "pixel data offset 20)."},
      {WithHeader([](TBmpHeader&) {}, TBytes(12 + 11, 0)), "The BMP file is truncated."},
      {WithOffset(5000), "The BMP file is truncated."},
      {WithHeader([](TBmpHeader& h) { h.BitsPerPixel = 8, h.Compression = 1, h.Palette = TestPalette(2); },
                  {2, 1, 0, 0, 3}),
       "The BMP file is truncated."},
  };
  // The 23 data bytes are one short of two full 12-byte rows, and at this width a row has no
  // padding, so a pixel byte is missing. The RLE stream ends on the count 3 without the value that
  // belongs to it.
  for (const auto& [bytes, message] : cases) EXPECT_EQ(ErrorOf(bytes), message);
}

// A row that lacks only its final padding still holds all of its pixels.
TEST(DecodeBmp, AcceptsALastRowWithoutPadding) {
  TBmpHeader header;
  header.Width = 1;
  header.Height = 2;
  // Each row is three pixel bytes and one of padding, so two rows would take 8 bytes and only 7
  // are given. The first three bytes are the bottom pixel in the order blue, green, red, hence
  // Color32(3, 2, 1) at y = 1.
  TBytes data = {1, 2, 3, 0, 4, 5, 6};
  const TBitmap32 picture = Decode(MakeBmp(header, data));
  EXPECT_EQ(picture.Pixel(0, 1), Color32(3, 2, 1));
  EXPECT_EQ(picture.Pixel(0, 0), Color32(6, 5, 4));
}

}  // namespace
