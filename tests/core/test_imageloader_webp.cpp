// WebP: lossy, lossless, with alpha and animated, each checked against libwebp's own decode of the same file;
// damaged files refused with the WebP message.

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "HostilePictures.h"
#include "base/Errors.h"
#include "codec/ImageLoader.h"
#include "test_imageloader_support.h"

using namespace imgtest;

namespace {

TBitmap32 Decode(const TBytes& bytes) {
  return DecodeImage(bytes.data(), bytes.size());
}

struct TWebpCase {
  const char* Name;
  TBytes (*Make)();
  bool Alpha;
};

class WebpVariantTest : public testing::TestWithParam<TWebpCase> {};

// Colours as libwebp decodes them, composed onto black where the file has alpha.
TEST_P(WebpVariantTest, GivesLibwebpsPixels) {
  const TWebpCase& c = GetParam();
  const TBytes file = c.Make();
  const TBitmap32 reference = ReferenceWebpDecode(file);
  const TBitmap32 picture = Decode(file);
  ASSERT_EQ(picture.Size(), reference.Size());
  EXPECT_TRUE(picture == (c.Alpha ? ComposedOntoBlack(reference) : reference));
  // Opaque files come out opaque; the alpha files really hold partial alpha.
  bool partial = false;
  for (int y = 0; y < picture.Height(); ++y) {
    for (int x = 0; x < picture.Width(); ++x) {
      const unsigned a = AlphaOf(picture.Pixel(x, y));
      if (!c.Alpha) {
        ASSERT_EQ(a, 255u);
      }
      partial = partial || (a != 0 && a != 255);
    }
  }
  EXPECT_EQ(partial, c.Alpha);
}

INSTANTIATE_TEST_SUITE_P(Variants, WebpVariantTest,
                         testing::Values(TWebpCase{"Lossy", [] { return MakeWebp(37, 23, false, false); }, false},
                                         TWebpCase{"LossyAlpha", [] { return MakeWebp(37, 23, false, true); }, true},
                                         TWebpCase{"Lossless", [] { return MakeWebp(37, 23, true, false); }, false},
                                         TWebpCase{"LosslessAlpha", [] { return MakeWebp(37, 23, true, true); }, true},
                                         TWebpCase{"AnimatedFirstFrame", [] { return MakeAnimatedWebp(40, 30); },
                                                   true}),
                         [](const testing::TestParamInfo<TWebpCase>& param) { return std::string(param.param.Name); });

// The alpha rule in numbers: (a * c + 127) / 255, as for a PNG with an alpha channel.
TEST(DecodeWebp, ComposesAlphaOntoBlack) {
  const std::vector<std::uint8_t> rgba = {200, 100, 50, 128, 200, 100, 50, 0, 200, 100, 50, 255};
  std::uint8_t* output = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), 3, 1, 12, &output);
  ASSERT_GT(size, 0u);
  const TBytes file(output, output + size);
  WebPFree(output);
  const TBitmap32 picture = Decode(file);
  EXPECT_EQ(picture.Pixel(0, 0), Color32(100, 50, 25, 128));
  EXPECT_EQ(picture.Pixel(1, 0), Color32(0, 0, 0, 0));
  EXPECT_EQ(picture.Pixel(2, 0), Color32(200, 100, 50, 255));
}

// The first frame of an animation stands on a transparent canvas, at its place.
TEST(DecodeWebp, PlacesTheFirstFrameOnItsCanvas) {
  const TBytes file = MakeAnimatedWebp(40, 30);
  const TBitmap32 picture = Decode(file);
  ASSERT_EQ(picture.Size(), (TSize{40, 30}));
  EXPECT_EQ(picture.Pixel(0, 0), 0u);  // outside the frame: transparent black
  EXPECT_EQ(picture.Pixel(39, 29), 0u);
  EXPECT_NE(picture.Pixel(20, 15), 0u);  // inside it
}

TEST(DecodeWebp, RefusesDamagedFiles) {
  const TBytes good = MakeWebp(37, 23, false, true);
  ASSERT_NO_THROW(Decode(good));
  const auto errorOf = [](const TBytes& bytes) -> std::string {
    try {
      Decode(bytes);
    } catch (const EImageError& e) {
      return e.what();
    }
    return "(decoded)";
  };
  const std::string damaged = "The WebP file is damaged or not supported (";
  EXPECT_EQ(errorOf(TBytes(good.begin(), good.end() - 10)), "The WebP file is truncated.");
  EXPECT_EQ(errorOf(TBytes(good.begin(), good.begin() + 12)), "The WebP file is truncated.");

  TBytes garbled = good;
  for (std::size_t i = 20; i < 40; ++i) garbled[i] = 0x55;  // the first chunk's header and data
  EXPECT_EQ(errorOf(garbled).rfind(damaged, 0), 0u) << errorOf(garbled);

  TBytes tinyRiff = good;
  tinyRiff[4] = 2, tinyRiff[5] = tinyRiff[6] = tinyRiff[7] = 0;  // a RIFF size too small for "WEBP"
  EXPECT_EQ(errorOf(tinyRiff), damaged + "RIFF size 2).");

  // Bytes after the end the RIFF header gives are not the picture's.
  TBytes trailing = good;
  trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
  EXPECT_EQ(Decode(trailing), Decode(good));
}

// A canvas beyond the limits is refused by its header, before anything of its size is allocated.
TEST(DecodeWebp, RefusesAHugeCanvasByItsHeader) {
  TBytes file = MakeAnimatedWebp(40, 30);
  const std::size_t vp8x = 12;
  ASSERT_EQ(std::string(file.begin() + vp8x, file.begin() + vp8x + 4), "VP8X");
  // Canvas width and height minus one, 24 bits each, at offsets 4 and 7 of the chunk's data.
  const std::uint8_t canvas[6] = {0xFF, 0xFF, 0x00, 0x09, 0x00, 0x00};  // 65536 x 10
  std::copy(canvas, canvas + 6, file.begin() + vp8x + 8 + 4);
  try {
    Decode(file);
    FAIL();
  } catch (const EImageError& e) {
    EXPECT_STREQ(e.what(),
                 "The picture is too large (65536x10 pixels); at most 65535 pixels on a side and 268435456 pixels in "
                 "all are supported.");
  }
}

// Only the chunks the picture needs are read: a RIFF header claiming gigabytes costs nothing when the picture's own
// chunks are whole (a sparse file or a pipe holding little else), chunks before the image that the decoder does
// not use are passed over, and an image chunk claiming more than follows is truncated.
TEST(DecodeWebp, ReadsOnlyThePicturesChunks) {
  const TBytes small = hostile::SingleColourLosslessWebp(64, 48);
  const TBitmap32 expected = Decode(small);
  ASSERT_EQ(expected.Pixel(63, 47), Color32(0, 0, 0));

  const TBytes riffClaim = hostile::WithRiffSize(small, 3u << 30);
  EXPECT_EQ(Decode(riffClaim), expected);
  TTempDir dir;
  const std::string sparse = dir.Write("sparse.webp", riffClaim);
  ASSERT_EQ(::truncate(sparse.c_str(), off_t{3} << 30), 0);
  EXPECT_EQ(LoadImageFile(sparse), expected);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], riffClaim.data(), riffClaim.size()), static_cast<ssize_t>(riffClaim.size()));
  EXPECT_EQ(LoadImageFile("/dev/fd/" + std::to_string(fds[0])), expected);  // the writer has not even closed
  ::close(fds[0]);
  ::close(fds[1]);

  TBytes chunkClaim = riffClaim;
  const std::uint32_t claimed = 3u << 29;
  for (int i = 0; i < 4; ++i) chunkClaim[16 + static_cast<std::size_t>(i)] = std::uint8_t(claimed >> (8 * i));
  EXPECT_THROW(Decode(chunkClaim), EImageError);
  try {
    Decode(chunkClaim);
  } catch (const EImageError& e) {
    EXPECT_STREQ(e.what(), "The WebP file is truncated.");
  }

  // An extended file: VP8X, an unknown chunk and metadata before the image, passed over unread.
  const TBytes alpha = MakeWebp(37, 23, false, true);
  ASSERT_EQ(std::string(alpha.begin() + 12, alpha.begin() + 16), "VP8X");
  TBytes extra = alpha;
  const TBytes unknown = {'X', 'Y', 'Z', 'W', 5, 0, 0, 0, 1, 2, 3, 4, 5, 0, 'E', 'X', 'I', 'F', 2, 0, 0, 0, 7, 7};
  extra.insert(extra.begin() + 12 + 18, unknown.begin(), unknown.end());
  extra[20] |= 0x08;  // announces EXIF
  const std::uint32_t riff = static_cast<std::uint32_t>(extra.size() - 8);
  for (int i = 0; i < 4; ++i) extra[4 + static_cast<std::size_t>(i)] = std::uint8_t(riff >> (8 * i));
  EXPECT_EQ(Decode(extra), Decode(alpha));
}

}  // namespace

namespace {

void PutLe24(TBytes& out, std::uint32_t value) {
  for (int i = 0; i < 3; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// An animation of one frame that covers its canvas: the image chunk of `still` (a simple lossless file).
TBytes OneFrameAnimation(const TBytes& still, int width, int height) {
  const TBytes image(still.begin() + 12, still.end());  // the VP8L chunk
  TBytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0, 0x12, 0, 0, 0};
  PutLe24(out, static_cast<std::uint32_t>(width - 1));
  PutLe24(out, static_cast<std::uint32_t>(height - 1));
  out.insert(out.end(), {'A', 'N', 'I', 'M', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'A', 'N', 'M', 'F'});
  hostile::PutLe32(out, static_cast<std::uint32_t>(16 + image.size()));
  PutLe24(out, 0);
  PutLe24(out, 0);
  PutLe24(out, static_cast<std::uint32_t>(width - 1));
  PutLe24(out, static_cast<std::uint32_t>(height - 1));
  PutLe24(out, 100);
  out.push_back(0);
  out.insert(out.end(), image.begin(), image.end());
  if (out.size() % 2 != 0) out.push_back(0);
  const auto riff = static_cast<std::uint32_t>(out.size() - 8);
  for (int i = 0; i < 4; ++i) out[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(riff >> (8 * i));
  return out;
}

// libwebp holds every pixel of a lossless bitstream, so one whose pixels would take more than 256 MiB is refused
// by its header, in the window's whole decode and the renderer's cut alike, still or as an animation's frame. A
// lossy picture has no such bound: it is decoded by rows.
TEST(DecodeWebp, RefusesALosslessPictureBeyond256MiBByItsHeader) {
  const std::string limit =
      " pixels): a lossless WebP is decoded whole, at 4 bytes a pixel, and at most 256 MiB (67108864 pixels) of it "
      "are supported.";
  const struct {
    const char* Name;
    TBytes File;
    std::string Message;
  } cases[] = {
      {"still", hostile::SingleColourLosslessWebp(8193, 8192), "8193x8192"},
      {"frame", OneFrameAnimation(hostile::SingleColourLosslessWebp(16384, 8192), 16384, 8192), "16384x8192"},
  };
  for (const auto& c : cases) {
    const std::string expected = "The lossless WebP picture is too large (" + c.Message + limit;
    try {
      Decode(c.File);
      ADD_FAILURE() << c.Name << " decoded";
    } catch (const EImageError& e) {
      EXPECT_EQ(e.what(), expected) << c.Name;
    }
    try {
      DecodeBaseIcon(c.File.data(), c.File.size(), {0, 0, 44, 44});
      ADD_FAILURE() << c.Name << " cut";
    } catch (const EImageError& e) {
      EXPECT_EQ(e.what(), expected) << c.Name;
    }
  }
  // Below the bound the same files decode, as libwebp decodes them.
  for (const TBytes& file : {hostile::SingleColourLosslessWebp(300, 200),
                             OneFrameAnimation(hostile::SingleColourLosslessWebp(300, 200), 300, 200)}) {
    const TBitmap32 picture = Decode(file);
    EXPECT_EQ(picture.Size(), (TSize{300, 200}));
    EXPECT_EQ(picture, ComposedOntoBlack(ReferenceWebpDecode(file)));
  }
}

}  // namespace
