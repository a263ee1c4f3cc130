// JPEG: best-quality decoding of colour, grey, progressive and CMYK files, and the files that must
// be refused (truncated, too many scans, too large).

#include <gtest/gtest.h>
#include <unistd.h>

#include "HostilePictures.h"
#include "base/Errors.h"
#include "codec/ImageLoader.h"
#include "test_imageloader_support.h"

using namespace imgtest;

namespace {

TBitmap32 Decode(const TBytes& bytes) {
  return DecodeImage(bytes.data(), bytes.size());
}

TJpegFixture Gradient(int width, int height, int components, J_COLOR_SPACE space) {
  TJpegFixture fixture;
  fixture.Width = width;
  fixture.Height = height;
  fixture.Components = components;
  fixture.Space = space;
  fixture.Samples = GradientSamples(width, height, components);
  fixture.Quality = 75;
  return fixture;
}

// The offset of the first marker segment of the given type, or npos.
std::size_t FindSegment(const TBytes& file, std::uint8_t marker) {
  std::size_t at = 2;
  while (at + 4 <= file.size() && file[at] == 0xFF) {
    if (file[at + 1] == marker) return at;
    if (file[at + 1] == 0xDA) break;
    at += 2 + (std::size_t{file[at + 2]} << 8 | file[at + 3]);
  }
  return std::string::npos;
}

std::string ErrorOf(const TBytes& bytes) {
  try {
    DecodeImage(bytes.data(), bytes.size());
  } catch (const EImageError& e) {
    return e.what();
  }
  return "(decoded)";
}

TEST(DecodeJpeg, MatchesTheLibrarysBestQualityDecode) {
  TJpegFixture colour = Gradient(37, 23, 3, JCS_RGB);  // odd sizes, 2x2 chroma subsampling
  const TBytes baseline = MakeJpeg(colour);
  EXPECT_EQ(Decode(baseline), ReferenceJpegDecode(baseline));

  colour.Progressive = true;
  const TBytes progressive = MakeJpeg(colour);
  EXPECT_EQ(Decode(progressive), ReferenceJpegDecode(progressive));

  const TBytes grey = MakeJpeg(Gradient(19, 9, 1, JCS_GRAYSCALE));
  const TBitmap32 picture = Decode(grey);
  EXPECT_EQ(picture, ReferenceJpegDecode(grey));
  for (int x = 0; x < picture.Width(); ++x) {
    const TColor32 c = picture.Pixel(x, 4);
    EXPECT_TRUE(RedOf(c) == GreenOf(c) && GreenOf(c) == BlueOf(c) && AlphaOf(c) == 255) << x;
  }
}

// With an Adobe marker CMYK is stored inverted; without one it is stored as ink.
TEST(DecodeJpeg, TurnsCmykIntoRgb) {
  const TBytes adobe = MakeJpeg(Gradient(16, 8, 4, JCS_CMYK));
  const std::size_t app14 = FindSegment(adobe, 0xEE);
  ASSERT_NE(app14, std::string::npos);
  TBytes plain = adobe;
  plain.erase(plain.begin() + static_cast<long>(app14),
              plain.begin() + static_cast<long>(app14 + 2 + (plain[app14 + 2] << 8 | plain[app14 + 3])));

  for (const bool inverted : {true, false}) {
    SCOPED_TRACE(inverted ? "Adobe" : "plain");
    const TBytes& file = inverted ? adobe : plain;
    const TBitmap32 samples = ReferenceJpegDecode(file);  // C, M, Y, K in the low to high bytes
    const TBitmap32 picture = Decode(file);
    ASSERT_EQ(picture.Size(), samples.Size());
    for (int y = 0; y < picture.Height(); ++y) {
      for (int x = 0; x < picture.Width(); ++x) {
        const TColor32 s = samples.Pixel(x, y);
        const auto light = [&](int shift) {
          const unsigned ink = (s >> shift) & 0xFF;
          const unsigned black = s >> 24;
          return inverted ? (ink * black + 127) / 255 : ((255 - ink) * (255 - black) + 127) / 255;
        };
        ASSERT_EQ(picture.Pixel(x, y), Color32(light(0), light(8), light(16))) << x << "," << y;
      }
    }
  }
}

TEST(DecodeJpeg, ToleratesExtraneousBytesBeforeAMarker) {
  const TBytes clean = MakeJpeg(Gradient(16, 16, 3, JCS_RGB));
  const std::size_t app0 = FindSegment(clean, 0xE0);
  ASSERT_EQ(app0, 2u);
  TBytes junk = clean;
  junk.insert(junk.begin() + static_cast<long>(app0 + 2 + (clean[app0 + 2] << 8 | clean[app0 + 3])),
              {0x00, 0x11, 0x22});
  EXPECT_EQ(Decode(junk), Decode(clean));

  TBytes trailing = clean;
  trailing.insert(trailing.end(), {'t', 'a', 'i', 'l'});
  EXPECT_EQ(Decode(trailing), Decode(clean));
}

// Data that ends early is damaged, however much of the picture it holds.
TEST(DecodeJpeg, RefusesTruncatedFiles) {
  const TBytes good = MakeJpeg(Gradient(64, 64, 3, JCS_RGB));
  EXPECT_EQ(ErrorOf(TBytes(good.begin(), good.begin() + static_cast<long>(good.size() * 2 / 3))),
            "The JPEG file is truncated.");
  EXPECT_EQ(ErrorOf(TBytes(good.begin(), good.end() - 2)), "The JPEG file is truncated.");  // no end marker
  EXPECT_EQ(ErrorOf(TBytes(good.begin(), good.begin() + 100)), "The JPEG file is truncated.");
}

// A grey picture refined one coefficient and one bit at a time: 1 + 63 * 11 = 694 scans.
std::vector<jpeg_scan_info> ManyScans(int bitsPerCoefficient) {
  std::vector<jpeg_scan_info> scans = {{1, {0, 0, 0, 0}, 0, 0, 0, 0}};
  for (int k = 1; k <= 63; ++k) {
    scans.push_back({1, {0, 0, 0, 0}, k, k, 0, bitsPerCoefficient - 1});
    for (int al = bitsPerCoefficient - 2; al >= 0; --al) scans.push_back({1, {0, 0, 0, 0}, k, k, al + 1, al});
  }
  return scans;
}

TEST(DecodeJpeg, RefusesMoreThanFiveHundredScans) {
  TJpegFixture fixture = Gradient(8, 8, 1, JCS_GRAYSCALE);
  fixture.Progressive = true;
  fixture.Scans = ManyScans(1);  // 64 scans
  const TBytes fine = MakeJpeg(fixture);
  EXPECT_EQ(Decode(fine), ReferenceJpegDecode(fine));

  fixture.Scans = ManyScans(11);
  ASSERT_EQ(fixture.Scans.size(), 694u);
  EXPECT_EQ(ErrorOf(MakeJpeg(fixture)), "The JPEG file is damaged or not supported (more than 500 scans).");
}

// A few bytes a scan can make the decoder visit every block (runs of 32767 empty blocks, each refinement scan
// looking at 63 coefficients a block): the scans may decode 2^24 blocks in all, or 8 times the picture's blocks
// where that is more. A 4096x4096 grey picture has 262144 blocks, so 64 scans are the most it may have.
TEST(DecodeJpeg, BoundsTheBlocksThatAllScansDecode) {
  struct TCase {
    int RefinementScans;
    const char* Verdict;
  };
  for (const TCase& c :
       {TCase{63, ""}, TCase{64,
                             "The JPEG file is damaged or not supported (more than 16777216 blocks decoded over "
                             "all scans)."}}) {
    SCOPED_TRACE(c.RefinementScans);
    const TBytes file = hostile::EndOfBandRunJpeg(4096, 4096, c.RefinementScans);
    if (*c.Verdict != 0) {
      EXPECT_EQ(ErrorOf(file), c.Verdict);  // read ahead, before the scans are decoded
      // From a pipe, which cannot be read ahead, the scans are counted as they come, to the same verdict.
      int fds[2];
      ASSERT_EQ(::pipe(fds), 0);
      ASSERT_LT(file.size(), 60000u);  // fits the pipe's buffer
      ASSERT_EQ(::write(fds[1], file.data(), file.size()), static_cast<ssize_t>(file.size()));
      ::close(fds[1]);
      try {
        LoadImageFile("/dev/fd/" + std::to_string(fds[0]));
        ADD_FAILURE() << "decoded";
      } catch (const EImageError& e) {
        EXPECT_STREQ(e.what(), c.Verdict);
      }
      ::close(fds[0]);
      continue;
    }
    const TBitmap32 picture = Decode(file);
    ASSERT_EQ(picture.Size(), (TSize{4096, 4096}));
    for (const int at : {0, 2047, 4095}) EXPECT_EQ(picture.Pixel(at, 4095 - at), Color32(128, 128, 128)) << at;
  }
}

TEST(DecodeJpeg, RefusesAPictureBeyondTheSizeLimitsByItsHeader) {
  TBytes file = MakeJpeg(Gradient(8, 8, 3, JCS_RGB));
  const std::size_t sof = FindSegment(file, 0xC0);
  ASSERT_NE(sof, std::string::npos);
  file[sof + 5] = 0xEA, file[sof + 6] = 0x60;  // height 60000
  file[sof + 7] = 0x9C, file[sof + 8] = 0x40;  // width 40000
  EXPECT_EQ(ErrorOf(file),
            "The picture is too large (40000x60000 pixels); at most 65535 pixels on a side and 268435456 pixels in all "
            "are supported.");
}

TEST(DecodeJpeg, ReportsTheLibrarysReasonForOtherDamage) {
  TBytes file = MakeJpeg(Gradient(8, 8, 3, JCS_RGB));
  const std::size_t sof = FindSegment(file, 0xC0);
  ASSERT_NE(sof, std::string::npos);
  file[sof + 4] = 12;  // sample precision
  EXPECT_EQ(ErrorOf(file), "The JPEG file is damaged or not supported (Unsupported JPEG data precision 12).");
}

}  // namespace
