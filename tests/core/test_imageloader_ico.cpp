// ICO and CUR files: the image their entries' own headers name the largest, deepest and first; PNG images as PNG
// files, DIB images as bitmaps with their AND mask or 32-bit alpha; directories that lie refused by name.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "base/Errors.h"
#include "codec/ImageLoader.h"
#include "test_imageloader_support.h"

namespace {

using imgtest::TBytes;

// Low byte first, as ICO and DIB files store their numbers; bits above the 16th are dropped.
void Put16(TBytes& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// The same byte order for 32 bits: 40 is written as 28 00 00 00 in hex.
void Put32(TBytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A DIB image as an icon holds it: BITMAPINFOHEADER with twice the height, palette, colour rows and AND mask, both
// bottom-up. Pixels top-down: palette indices for 1 to 8 bits, 0xAARRGGBB otherwise; Masked pixels set the mask.
struct TDib {
  int Width = 2;
  int Height = 2;
  int Bits = 32;
  // Goes out before the pixel rows, and its size goes into the header as the number of colours
  // used, so it may hold fewer colours than the depth could name.
  std::vector<TColor32> Palette;
  // Row by row from the top; needs at least Width * Height values, or MakeDib's at() throws.
  std::vector<std::uint32_t> Pixels;
  // When not empty it needs one flag per pixel in the same order; MakeDib indexes it without a
  // bounds check.
  std::vector<bool> Masked;  // empty: none
  bool WithMask = true;
};

// Builds the header, then the palette, the colour rows and the mask rows. Nothing is checked
// against the format, so the tests can ask for odd images or patch the bytes afterwards.
TBytes MakeDib(const TDib& d) {
  TBytes out;
  Put32(out, 40);
  Put32(out, static_cast<std::uint32_t>(d.Width));
  Put32(out, static_cast<std::uint32_t>(2 * d.Height));
  Put16(out, 1);
  Put16(out, static_cast<unsigned>(d.Bits));
  Put32(out, 0);  // BI_RGB
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, static_cast<std::uint32_t>(d.Palette.size()));
  Put32(out, 0);
  // Stored as blue, green, red and a zero byte: the alpha is cut off, since the fourth byte of a
  // palette entry is reserved.
  for (const TColor32 c : d.Palette) Put32(out, c & 0x00FFFFFFu);
  // Rows are padded to whole 4-byte units. A width of 33 takes 8 bytes at 1 bit, 36 at 8 bits and
  // 100 at 24 bits.
  const std::size_t stride = (static_cast<std::size_t>(d.Width) * static_cast<std::size_t>(d.Bits) + 31) / 32 * 4;
  for (int y = d.Height - 1; y >= 0; --y) {
    TBytes row(stride, 0);
    for (int x = 0; x < d.Width; ++x) {
      const std::uint32_t p = d.Pixels.at(static_cast<std::size_t>(y * d.Width + x));
      if (d.Bits <= 8) {
        const int bit = x * d.Bits;
        // The leftmost pixel takes the highest bits of a byte. At 4 bits, pixel 0 is shifted by 4
        // and pixel 1 by 0, so indices 0 and 2 make the byte 0x02. An index too large for its
        // depth would spill into its neighbour's bits.
        row[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(p << (8 - d.Bits - bit % 8));
      } else if (d.Bits == 24) {
        // Blue, green, red; the top byte of the value is not stored.
        for (int i = 0; i < 3; ++i) row[static_cast<std::size_t>(3 * x + i)] = static_cast<std::uint8_t>(p >> (8 * i));
      } else {
        // Blue, green, red, then the alpha byte, which decides whether the decoder looks at the
        // mask at all.
        for (int i = 0; i < 4; ++i) row[static_cast<std::size_t>(4 * x + i)] = static_cast<std::uint8_t>(p >> (8 * i));
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  if (!d.WithMask) return out;
  // The mask has 1 bit per pixel whatever the colour depth, with the same padding to 4 bytes: 4
  // bytes a row for a width of 2, 8 for 33.
  const std::size_t maskStride = (static_cast<std::size_t>(d.Width) + 31) / 32 * 4;
  for (int y = d.Height - 1; y >= 0; --y) {
    TBytes row(maskStride, 0);
    for (int x = 0; x < d.Width; ++x) {
      if (!d.Masked.empty() && d.Masked[static_cast<std::size_t>(y * d.Width + x)]) {
        row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// A DIB of one colour (32 bits, opaque, no mask bit set).
TBytes Plain(int width, int height, TColor32 color, int bits = 32) {
  // Masked stays empty, so the mask is present but all zero and every pixel is meant to come out
  // opaque.
  TDib d;
  d.Width = width;
  d.Height = height;
  d.Bits = bits;
  if (bits <= 8) {
    // A single palette entry is enough, as every pixel has index 0.
    d.Palette = {color};
    d.Pixels.assign(static_cast<std::size_t>(width * height), 0);
  } else {
    // With the alpha bytes at 0 throughout, a 32-bit image is read through its mask, and the clear
    // mask makes it opaque. The expected colour is therefore the one passed in.
    d.Pixels.assign(static_cast<std::size_t>(width * height), color & 0x00FFFFFFu);
  }
  return MakeDib(d);
}

// A whole PNG file of one colour, four samples (red, green, blue, alpha) to a pixel, ready to be
// used as an icon's image.
TBytes PngOf(int width, int height, TColor32 color) {
  imgtest::TPngFixture png;
  png.Width = width;
  png.Height = height;
  png.ColorType = PNG_COLOR_TYPE_RGB_ALPHA;
  for (int i = 0; i < width * height; ++i) {
    png.Samples.insert(png.Samples.end(), {RedOf(color), GreenOf(color), BlueOf(color), AlphaOf(color)});
  }
  return imgtest::MakePng(png);
}

// One image with the size its directory entry claims. The claim is kept apart from the image so
// that a test can make the two disagree.
struct TIconEntry {
  TBytes Image;
  int DirectoryWidth = 0;  // as the directory claims it (0: 256)
  int DirectoryHeight = 0;
};

// An ICO (type 1) or CUR (type 2) file of the images in order, each right after the directory.
TBytes MakeIcon(const std::vector<TIconEntry>& entries, int type = 1) {
  TBytes out;
  Put16(out, 0);
  Put16(out, static_cast<unsigned>(type));
  Put16(out, static_cast<unsigned>(entries.size()));
  // The first image follows the 6-byte header and 16 bytes per entry: byte 22 with one entry, 38
  // with two.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
  for (const TIconEntry& e : entries) {
    out.push_back(static_cast<std::uint8_t>(e.DirectoryWidth));
    out.push_back(static_cast<std::uint8_t>(e.DirectoryHeight));
    out.push_back(0);
    out.push_back(0);
    // In an ICO these two fields are the same for every entry, even for an 8-bit image, so a test
    // that expects the deepest image shows that the depth is taken from the image's own header.
    Put16(out, type == 1 ? 1 : 3);   // planes, or the hotspot's x
    Put16(out, type == 1 ? 32 : 5);  // bit count, or the hotspot's y
    Put32(out, static_cast<std::uint32_t>(e.Image.size()));
    // Each image starts where the one before it ends: two images of 64 bytes lie at 38 and 102.
    Put32(out, offset);
    offset += static_cast<std::uint32_t>(e.Image.size());
  }
  for (const TIconEntry& e : entries) out.insert(out.end(), e.Image.begin(), e.Image.end());
  return out;
}

// Decodes from memory, where there is no path, so the errors expected through it name no file.
TPicture Decode(const TBytes& file) {
  return DecodePicture(file.data(), file.size());
}

constexpr TColor32 kRed = Color32(200, 10, 10);
constexpr TColor32 kGreen = Color32(10, 200, 10);
constexpr TColor32 kBlue = Color32(10, 10, 200);

// The six bytes are a zero word, the type and the number of images, low byte first. The second
// header's count of 0, 1 is thus 256, the largest accepted, and 1, 1 is 257. The last header is
// one byte short.
TEST(IconDetection, NamesIcoAndCurByTheirHeader) {
  const std::vector<std::pair<TBytes, TImageKind>> cases = {
      {{0, 0, 1, 0, 1, 0}, TImageKind::Ico},     {{0, 0, 2, 0, 0, 1}, TImageKind::Cur},
      {{0, 0, 1, 0, 0, 0}, TImageKind::Unknown},  // no image
      {{0, 0, 1, 0, 1, 1}, TImageKind::Unknown},  // 257 images
      {{0, 0, 3, 0, 1, 0}, TImageKind::Unknown}, {{1, 0, 1, 0, 1, 0}, TImageKind::Unknown},
      {{0, 0, 1, 0, 1}, TImageKind::Unknown},
  };
  for (const auto& [header, kind] : cases) {
    EXPECT_EQ(DetectImageKind(header.data(), header.size()), kind) << int(header[2]) << " " << header.size();
  }
}

struct TChoiceCase {
  std::string Name;
  std::vector<TIconEntry> Entries;
  TSize Size;       // of the image chosen
  TColor32 Colour;  // its pixel (0, 0)
};

class IconChoice : public testing::TestWithParam<TChoiceCase> {};

// The entries of a case differ in colour, so pixel (0, 0) tells which one was taken even where
// their sizes are equal.
TEST_P(IconChoice, TakesTheLargestThenTheDeepestThenTheFirst) {
  const TChoiceCase& c = GetParam();
  const TPicture picture = Decode(MakeIcon(c.Entries));
  EXPECT_EQ(picture.Size(), c.Size);
  EXPECT_EQ(picture.Straight.Pixel(0, 0), c.Colour);
}

// Each case has a winner that a simpler rule would miss. In Largest, 32x32 at 8 bits beats smaller
// images at 32 bits, so size comes before depth. In ByPixelsNotBySide, 20x30 has 600 pixels
// against 400 for 40x10, though 40 is the longest side. In DirectoryClaimsIgnored, the 16x16 image
// claims 256x256 and still loses to 20x20.
std::vector<TChoiceCase> ChoiceCases() {
  return {
      {"Largest", {{Plain(16, 16, kRed)}, {Plain(32, 32, kGreen, 8)}, {Plain(24, 24, kBlue)}}, {32, 32}, kGreen},
      {"DeepestOfTheLargest",
       {{Plain(32, 32, kRed, 8)}, {Plain(32, 32, kGreen, 24)}, {Plain(32, 32, kBlue, 4)}},
       {32, 32},
       kGreen},
      {"FirstOfEquals", {{Plain(8, 8, kRed)}, {Plain(8, 8, kGreen)}}, {8, 8}, kRed},
      {"ByPixelsNotBySide", {{Plain(40, 10, kRed)}, {Plain(20, 30, kGreen)}}, {20, 30}, kGreen},
      {"PngAgainstBitmaps", {{Plain(32, 32, kRed)}, {PngOf(48, 48, kBlue)}, {Plain(16, 16, kGreen)}}, {48, 48}, kBlue},
      // The directory's own sizes (0 meaning 256) are not what counts: each image's header is.
      {"DirectoryClaimsIgnored", {{Plain(16, 16, kRed), 0, 0}, {Plain(20, 20, kGreen), 16, 16}}, {20, 20}, kGreen},
  };
}

INSTANTIATE_TEST_SUITE_P(Entries, IconChoice, testing::ValuesIn(ChoiceCases()), TCaseName());

TEST(IconBitmaps, TakeTheirAlphaFromTheMaskOrFromTheirAlphaBytes) {
  // 4 bits through a palette, a 2x2 picture whose top-right pixel is masked; stored XOR colour there is ignored.
  TDib masked;
  masked.Bits = 4;
  masked.Palette = {kRed, kGreen, kBlue};
  // Top-down this is red, blue / green, red. The blue at (1, 0) lies under the mask and must not
  // show.
  masked.Pixels = {0, 2, 1, 0};
  masked.Masked = {false, true, false, false};
  const TPicture fromMask = Decode(MakeIcon({{MakeDib(masked)}}));
  EXPECT_EQ(fromMask.Transparency.Rule, TTransparency::Alpha);
  EXPECT_EQ(fromMask.Straight.Pixel(0, 0), kRed);
  // A masked pixel becomes 0 as a whole: its colour is cleared along with its alpha.
  EXPECT_EQ(fromMask.Straight.Pixel(1, 0), 0u);
  EXPECT_EQ(fromMask.Straight.Pixel(0, 1), kGreen);
  // On black, as the classic rules put every alpha picture.
  const TBytes file = MakeIcon({{MakeDib(masked)}});
  EXPECT_EQ(DecodeImage(file.data(), file.size()).Pixel(1, 0), Color32(0, 0, 0, 0));

  // 32 bits with any alpha byte set: those bytes, and the mask is ignored.
  TDib alpha;
  alpha.Pixels = {0x80102030, 0x00FFFFFF, 0xFF405060, 0x01000000};
  // Both top pixels are masked, yet (0, 0) must keep its alpha of 0x80; it would be 0 if the mask
  // counted.
  alpha.Masked = {true, true, false, false};
  const TPicture fromAlpha = Decode(MakeIcon({{MakeDib(alpha)}}));
  EXPECT_EQ(fromAlpha.Straight.Pixel(0, 0), 0x80102030u);
  // Alpha 0 clears the colour, so the stored white does not survive.
  EXPECT_EQ(fromAlpha.Straight.Pixel(1, 0), 0u);
  EXPECT_EQ(fromAlpha.Straight.Pixel(0, 1), 0xFF405060u);
  EXPECT_EQ(fromAlpha.Straight.Pixel(1, 1), 0x01000000u);

  // 32 bits whose alpha bytes are all 0: the mask.
  TDib zeroAlpha = alpha;
  zeroAlpha.Pixels = {0x00102030, 0x00FFFFFF, 0x00405060, 0x00000000};
  const TPicture fromZero = Decode(MakeIcon({{MakeDib(zeroAlpha)}}));
  EXPECT_EQ(fromZero.Straight.Pixel(0, 0), 0u);
  EXPECT_EQ(fromZero.Straight.Pixel(0, 1), 0xFF405060u);
  // Stored as 0 but not masked, so it is opaque black, not transparent.
  EXPECT_EQ(fromZero.Straight.Pixel(1, 1), 0xFF000000u);

  // 1, 8 and 24 bits, with widths that pad their rows and masks.
  for (const int bits : {1, 8, 24}) {
    TDib d;
    // One pixel more than 32, so at 1 bit both the colour row and the mask row need a second
    // 4-byte unit.
    d.Width = 33;
    d.Height = 3;
    d.Bits = bits;
    if (bits <= 8) d.Palette = {kBlue, kGreen};
    for (int i = 0; i < 99; ++i) d.Pixels.push_back(bits <= 8 ? static_cast<std::uint32_t>(i % 2) : kRed & 0xFFFFFF);
    // Masks only the last column, whose bit is the first one in the second 4-byte unit of each
    // mask row.
    for (int i = 0; i < 99; ++i) d.Masked.push_back(i % 33 == 32);
    const TPicture p = Decode(MakeIcon({{MakeDib(d)}}));
    SCOPED_TRACE(bits);
    EXPECT_EQ(p.Size(), (TSize{33, 3}));
    // Pixel (1, 2) is number 2 * 33 + 1 = 67, which is odd and so has index 1, green. Rows read in
    // the wrong order or with the wrong stride would be likely to show up here.
    EXPECT_EQ(p.Straight.Pixel(1, 2), bits <= 8 ? kGreen : kRed);
    EXPECT_EQ(p.Straight.Pixel(32, 1), 0u);
  }
}

TEST(IconFiles, DecodePngImagesAsPngFiles) {
  // A PNG with a palette of partial alpha, gamma and all: the entry gives exactly what the PNG alone gives.
  imgtest::TPngFixture png;
  png.Width = 3;
  png.Height = 2;
  png.ColorType = PNG_COLOR_TYPE_PALETTE;
  png.Palette = {{200, 100, 50}, {10, 20, 30}, {0, 255, 0}};
  // Covers the first two palette entries only; in a PNG the entries after the list are opaque.
  png.TransAlpha = {128, 0};
  png.Gamma = 50000;
  png.Samples = {0, 1, 2, 2, 1, 0};
  const TBytes alone = imgtest::MakePng(png);
  // The bitmap stands first but has 4 pixels against the PNG's 6, so the PNG is the image chosen.
  const TPicture entry = Decode(MakeIcon({{Plain(2, 2, kRed)}, {alone}}));
  const TPicture expected = DecodePicture(alone.data(), alone.size());
  EXPECT_EQ(entry.Straight, expected.Straight);
  EXPECT_EQ(entry.Transparency, expected.Transparency);
}

TEST(IconFiles, ReadCursorsFilesAndPipesAlike) {
  TTempDir dir;
  TDib d;
  d.Pixels = {0xFF112233, 0x80445566, 0, 0xFFFFFFFF};
  // Type 2 makes it a cursor: the directory fields that hold planes and bit count in an ICO hold a
  // hotspot of (3, 5) here.
  const TBytes cursor = MakeIcon({{MakeDib(d)}}, 2);
  const TPicture fromMemory = Decode(cursor);
  EXPECT_EQ(fromMemory.Straight.Pixel(1, 0), 0x80445566u);
  const std::string file = dir.Write("pointer.cur", cursor);
  EXPECT_EQ(LoadPicture(file).Straight, fromMemory.Straight);
  EXPECT_EQ(ReadImageHeader(file).Kind, TImageKind::Cur);
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO blocks until its other end is opened too, so the writing needs a thread of its
  // own.
  std::thread writer([&] { WriteFile(fifo, std::string(cursor.begin(), cursor.end())); });
  // A pipe cannot be rewound, so this load has to manage with one pass over the bytes. The check
  // must not be an ASSERT: returning before the join would destroy a running thread object and end
  // the process.
  EXPECT_EQ(LoadPicture(fifo).Straight, fromMemory.Straight);
  writer.join();
  // The renderer's cut reads the same picture.
  const TFloatRect range{0, 0, 1.5f, 2};
  TBitmap32 expected;
  // The reference is the full decoding followed by the cut. The range ends in the middle of pixel
  // column 1.
  CutBaseIcon(LoadImageFile(file), range, expected);
  EXPECT_EQ(LoadBaseIcon(file, range).BaseIcon, expected);
}

struct TLyingCase {
  std::string Name;
  TBytes File;
  // The part of the message between "has a damaged directory: " and the final full stop.
  std::string Detail;
};

class IconDirectory : public testing::TestWithParam<TLyingCase> {};

// The file goes through the disk because the message is expected to quote its path. Reading just
// the header and loading the base icon must refuse the same file, though only the exception's type
// is checked there.
TEST_P(IconDirectory, ThatLiesIsRefusedByName) {
  const TLyingCase& c = GetParam();
  TTempDir dir;
  const std::string file = dir.Write("lies.ico", c.File);
  try {
    LoadPicture(file);
    FAIL() << "loaded";
  } catch (const EImageError& e) {
    EXPECT_EQ(std::string(e.what()), "The ICO file \"" + file + "\" has a damaged directory: " + c.Detail + ".");
  }
  EXPECT_THROW(ReadImageHeader(file), EImageError);
  EXPECT_THROW(LoadBaseIcon(file, {0, 0, 44, 44}), EImageError);
}

// Works on a copy, so one good file can serve several cases. Entry n, counted from 0, starts at 6
// + 16 * n, with its size at +8 and its offset at +12. The four bytes must lie inside the file, as
// nothing checks this.
TBytes WithField(TBytes file, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) file[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
  return file;
}

std::vector<TLyingCase> LyingCases() {
  // Each image is 40 bytes of header, two colour rows of 8 and two mask rows of 4.
  const TBytes two = MakeIcon({{Plain(2, 2, kRed)}, {Plain(2, 2, kGreen)}});  // entries at 38 and 102, 64 bytes
  const TBytes one = MakeIcon({{Plain(2, 2, kRed)}});
  TBytes count = one;
  count[4] = 200;  // 200 entries need 3206 bytes
  // Each case breaks one rule. The offset 0xFFFFFFF0 plus 64 would wrap to 48 in 32 bits and seem
  // to fit into the 86 bytes, so the sum must not be taken in 32 bits. Byte 30 lies before 38,
  // where the directory of two entries ends. Byte 60 lies within the first image, which fills
  // bytes 38 to 101. Two entries that share one image count as overlapping too.
  return {
      {"CountBeyondTheFile", count, "its 200 entries need 3206 bytes, but the file has 86"},
      {"SizeZero", WithField(two, 6 + 16 + 8, 0), "entry 2 has a size of 0"},
      {"BeyondTheEnd", WithField(two, 6 + 8, 1000),
       "entry 1 reaches beyond the end of the file (1000 bytes at byte 38 of 166)"},
      {"OffsetBeyondTheEnd", WithField(one, 6 + 12, 0xFFFFFFF0u),
       "entry 1 reaches beyond the end of the file (64 bytes at byte 4294967280 of 86)"},
      {"InsideTheDirectory", WithField(two, 6 + 16 + 12, 30), "entry 2 starts inside the directory (at byte 30)"},
      {"Overlapping", WithField(two, 6 + 16 + 12, 60), "entries 1 and 2 overlap"},
      {"SameImageTwice", WithField(two, 6 + 16 + 12, 38), "entries 1 and 2 overlap"},
  };
}

INSTANTIATE_TEST_SUITE_P(Lies, IconDirectory, testing::ValuesIn(LyingCases()), TCaseName());

TEST(IconFiles, RefuseDamagedImagesNamingThem) {
  const TBytes png = PngOf(16, 16, kRed);
  // The signature and the header chunk take 33 bytes, so the size can still be read and the
  // message can give it as 16x16.
  const TBytes truncatedPng(png.begin(), png.begin() + 40);
  TBytes seven = Plain(2, 2, kRed, 8);
  seven[14] = 7;  // the bit count
  TBytes noMask = Plain(4, 4, kRed, 24);
  // Cuts off exactly the mask, 4 rows of 4 bytes. MakeIcon then records the shortened size, so the
  // directory is truthful and the error comes from the image itself.
  noMask.resize(noMask.size() - 16);
  const std::vector<std::pair<TBytes, std::string>> cases = {
      {MakeIcon({{truncatedPng}}), "The ICO file's image 1 (16x16) cannot be read: The PNG file is truncated."},
      {MakeIcon({{TBytes(40, 7)}}),
       "The ICO file is damaged or not supported (image 1: neither a PNG image nor a bitmap)."},
      {MakeIcon({{seven}}), "The ICO file is damaged or not supported (image 1: 7 bits per pixel)."},
      {MakeIcon({{noMask}}), "The ICO file is truncated."},
  };
  for (const auto& [file, message] : cases) {
    try {
      Decode(file);
      ADD_FAILURE() << "decoded: " << message;
    } catch (const EImageError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  // A bitmap image beyond the limits is refused by its size.
  TBytes wide = MakeIcon({{Plain(2, 2, kRed)}});
  // The image starts at byte 22 and its width 4 bytes later; 0x00011170 is 70000.
  wide[6 + 16 + 4] = 0x70, wide[6 + 16 + 5] = 0x11, wide[6 + 16 + 6] = 0x01;  // 70000 wide
  // The file holds the pixels of a 2x2 picture only, so the size has to be refused before the
  // missing data is noticed.
  EXPECT_THROW(Decode(wide), EPictureTooLarge);
}

}  // namespace
