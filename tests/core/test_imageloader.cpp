// Picture loading: recognising the kind by the first bytes, and the errors every kind shares.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "HostilePictures.h"
#include "base/Errors.h"
#include "codec/DecodeCommon.h"
#include "codec/ImageLoader.h"
#include "test_imageloader_support.h"

using namespace imgtest;

namespace {

// All eight bytes are needed for a match. The tests below cut the last one off to get an unknown
// kind, or append junk to get a file that only the PNG decoder can refuse.
const TBytes kPngSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// The first argument is taken by value, so the append changes a copy and kPngSignature can be
// passed repeatedly.
TBytes Concat(TBytes a, const TBytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One header and the kind expected for it. Name also becomes the test's name suffix, so it must be
// unique and hold only characters that GoogleTest allows in names.
struct TDetectCase {
  const char* Name;
  TBytes Header;
  TImageKind Kind;
};

class DetectImageKindTest : public testing::TestWithParam<TDetectCase> {};

TEST_P(DetectImageKindTest, NamesTheKindOfTheFirstBytes) {
  const TDetectCase& c = GetParam();
  EXPECT_EQ(DetectImageKind(c.Header.data(), c.Header.size()), c.Kind);
}

// The cases pin how much of each signature counts: two bytes for BMP and JPEG, three for GIF with
// its version ignored, and all eight for PNG. WebP needs RIFF at the start and WEBP at offset 8,
// while the four size bytes between them may hold anything, here 9s or zeros. A header shorter
// than its signature must give Unknown.
INSTANTIATE_TEST_SUITE_P(
    Signatures, DetectImageKindTest,
    testing::Values(
        TDetectCase{"Bmp", {'B', 'M'}, TImageKind::Bmp},
        TDetectCase{"BmpFollowedByPngSignatureBytes", {'B', 'M', 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, TImageKind::Bmp},
        TDetectCase{"Png", kPngSignature, TImageKind::Png},
        TDetectCase{"PngMissingItsLastByte", {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A}, TImageKind::Unknown},
        TDetectCase{"PngWithOneByteWrong", {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0B}, TImageKind::Unknown},
        TDetectCase{"GifAnyVersion", {'G', 'I', 'F', '0', '0', '0'}, TImageKind::Gif},
        TDetectCase{"GifThreeBytesOnly", {'G', 'I', 'F'}, TImageKind::Gif},
        TDetectCase{"JpegWithoutThirdFF", {0xFF, 0xD8, 0x00}, TImageKind::Jpeg},
        TDetectCase{"JpegTwoBytesOnly", {0xFF, 0xD8}, TImageKind::Jpeg},
        TDetectCase{"OneByteOfBmp", {'B'}, TImageKind::Unknown}, TDetectCase{"Empty", {}, TImageKind::Unknown},
        TDetectCase{"LowerCaseBm", {'b', 'm'}, TImageKind::Unknown},
        TDetectCase{"Webp", {'R', 'I', 'F', 'F', 9, 9, 9, 9, 'W', 'E', 'B', 'P'}, TImageKind::Webp},
        TDetectCase{"WebpMissingItsLastByte", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B'}, TImageKind::Unknown},
        TDetectCase{"RiffOfAnotherKind", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, TImageKind::Unknown}),
    [](const testing::TestParamInfo<TDetectCase>& param) { return std::string(param.param.Name); });

// Two RGB pixels side by side: the samples run R, G, B per pixel, so pixel (0, 0) is 10, 20, 30
// and pixel (1, 0) is 40, 50, 60.
TBytes SmallPng() {
  TPngFixture fixture;
  fixture.Width = 2;
  fixture.Samples = {10, 20, 30, 40, 50, 60};
  return MakePng(fixture);
}

// One sample for each of the 8x8 pixels, all of them 77. A flat block at quality 100 comes through
// the lossy coding unchanged, which lets a test expect exactly grey 77.
TBytes SmallJpegGrey() {
  TJpegFixture fixture;
  fixture.Width = fixture.Height = 8;
  fixture.Components = 1;
  fixture.Space = JCS_GRAYSCALE;
  fixture.Samples.assign(64, 77);
  fixture.Quality = 100;
  return MakeJpeg(fixture);
}

// The stored bytes 30, 20, 10 decode to Color32(10, 20, 30). Three bytes of pixel need one more to
// fill the row to four.
TBytes SmallBmp() {
  TBmpHeader header;
  header.Width = 1;
  header.Height = 1;
  return MakeBmp(header, {30, 20, 10, 0});  // B, G, R and row padding
}

// The single pixel holds index 1, which selects the second palette entry and so decodes to
// Color32(4, 5, 6).
TBytes SmallGif() {
  TGifFixture fixture;
  fixture.GlobalColors = {{1, 2, 3}, {4, 5, 6}};
  fixture.Frames = {GifFrame(0, 0, 1, 1, {1})};
  return MakeGif(fixture);
}

TBytes SmallWebp() {
  return MakeWebp(3, 2, true, false);
}

// The kind comes from the bytes, never from the file's name.
TEST(LoadImageFile, IgnoresTheFileName) {
  TTempDir dir;
  // Except for the name without an extension, each name claims another format than the bytes hold.
  // A loader that went by the extension would pick the wrong decoder.
  EXPECT_EQ(LoadImageFile(dir.Write("photo.jpg", SmallPng())).Pixel(1, 0), Color32(40, 50, 60));
  EXPECT_EQ(LoadImageFile(dir.Write("picture.bmp", SmallPng())).Pixel(0, 0), Color32(10, 20, 30));
  EXPECT_EQ(LoadImageFile(dir.Write("icon.png", SmallJpegGrey())).Pixel(3, 3), Color32(77, 77, 77));
  EXPECT_EQ(LoadImageFile(dir.Write("anim.gif", SmallBmp())).Pixel(0, 0), Color32(10, 20, 30));
  EXPECT_EQ(LoadImageFile(dir.Write("noextension", SmallGif())).Pixel(0, 0), Color32(4, 5, 6));
  // The pointer and the length come from two separate SmallWebp() calls. Both temporaries live to
  // the end of the full expression, and the pairing holds because the same arguments give the same
  // bytes.
  EXPECT_EQ(LoadImageFile(dir.Write("picture.png", SmallWebp())), DecodeImage(SmallWebp().data(), SmallWebp().size()));
  EXPECT_EQ(LoadImageFile(dir.Write("picture.png", SmallWebp())).Size(), (TSize{3, 2}));
}

TEST(LoadImageFile, ReadsAFileAsDecodeImageReadsItsBytes) {
  TTempDir dir;
  // Decoding from memory serves as the reference, so this test checks only that both routes agree;
  // the pixel values are checked above.
  for (const TBytes& bytes : {SmallPng(), SmallJpegGrey(), SmallBmp(), SmallGif(), SmallWebp()}) {
    EXPECT_EQ(LoadImageFile(dir.Write("file", bytes)), DecodeImage(bytes.data(), bytes.size()));
  }
}

TEST(LoadImageFile, RefusesUnknownKindsWithTheUnknownFormatMessage) {
  TTempDir dir;
  // Each of these is too short for a signature or matches none, the empty file included. The PNG
  // case lacks just the eighth signature byte.
  const std::vector<std::pair<std::string, TBytes>> cases = {
      {"empty", {}},
      {"seven PNG bytes", TBytes(kPngSignature.begin(), kPngSignature.end() - 1)},
      {"text", {'h', 'e', 'l', 'l', 'o', '\n'}},
      {"one B", {'B'}},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    try {
      LoadImageFile(dir.Write("unknown.png", bytes));
      // FAIL() returns from the test instead of throwing, so the handler below can't swallow it,
      // and the remaining cases are not run.
      FAIL() << "loaded";
    } catch (const EUnknownImageFormat& e) {
      EXPECT_STREQ(e.what(), "Unknown image file format.");
    }
    EXPECT_THROW(DecodeImage(bytes.data(), bytes.size()), EUnknownImageFormat);
  }
  // A null pointer with length 0 counts as empty input and gets the same error as an empty file.
  EXPECT_THROW(DecodeImage(nullptr, 0), EUnknownImageFormat);
}

// Whatever follows a known signature is the matching decoder's to refuse, with its own message.
TEST(LoadImageFile, HandsKnownSignaturesWithJunkToTheirDecoder) {
  // Every signature appears once with almost nothing after it and, for most kinds, once with
  // filler. The first WebP case declares a RIFF size of 4, which covers just the WEBP tag, so the
  // container ends before any picture chunk.
  const std::vector<std::pair<std::string, TBytes>> cases = {
      {"The BMP file", {'B', 'M', 1, 2, 3}},
      {"The BMP file", Concat({'B', 'M'}, TBytes(200, 0xA5))},
      {"The PNG file", Concat(kPngSignature, TBytes(50, 0x11))},
      {"The GIF file", {'G', 'I', 'F', 'x', 'y', 'z', 0, 0, 0, 0, 0, 0, 0}},
      {"The GIF file", {'G', 'I', 'F'}},
      {"The JPEG file", {0xFF, 0xD8, 'j', 'u', 'n', 'k', 0, 1, 2, 3}},
      {"The JPEG file", {0xFF, 0xD8}},
      {"The WebP file", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'}},
      {"The WebP file", Concat({'R', 'I', 'F', 'F', 200, 0, 0, 0, 'W', 'E', 'B', 'P'}, TBytes(200, 0x33))},
  };
  for (const auto& [prefix, bytes] : cases) {
    SCOPED_TRACE(prefix);
    // The handler for unknown kinds comes before the one for EImageError. In the other order, an
    // unknown-format error that is also an EImageError would be judged by its message alone.
    try {
      DecodeImage(bytes.data(), bytes.size());
      FAIL() << "decoded";
    } catch (const EUnknownImageFormat&) {
      FAIL() << "reported as unknown";
    } catch (const EImageError& e) {
      // rfind with start position 0 can match only at the very beginning, so a result of 0 means
      // that the message starts with the prefix.
      EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
    }
  }
}

TEST(LoadImageFile, ReportsFilesThatCannotBeOpened) {
  TTempDir dir;
  const std::string missing = dir.File("missing.png");
  try {
    LoadImageFile(missing);
    FAIL();
  } catch (const EFileError& e) {
    // The system's reason follows the quoted path, which lets a missing file be told from a
    // folder.
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + missing + "\". No such file or directory");
  }
  const std::string folder = dir.File("folder.png");
  // Opening a directory read-only succeeds on Linux, so a successful open is not enough: the
  // loader has to report the folder as a file error itself, before its bytes are taken for a
  // picture.
  std::filesystem::create_directory(folder);
  try {
    LoadImageFile(folder);
    FAIL();
  } catch (const EFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + folder + "\". Is a directory");
  }
}

// A named pipe is read as cat reads it: the load waits for its writer and reads to the end; a writer that sends
// nothing leaves an empty file, whose kind is unknown.
TEST(LoadImageFile, WaitsForTheWriterOfANamedPipe) {
  TTempDir dir;
  const std::string fifo = dir.File("pipe.png");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const TBytes bytes = SmallPng();
  // The first round sends a whole picture and the second opens the pipe and closes it again
  // without writing. Both use the same pipe, so the second also shows that nothing is left over
  // from the first.
  for (const bool empty : {false, true}) {
    std::thread writer([&] {
      // The delay lets the load reach the pipe while it has no writer yet, which is the situation
      // under test.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      // Opening a named pipe for writing blocks until a reader has it open, so the write below
      // can't come before the load.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      if (!empty) {
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      }
      ::close(fd);
    });
    if (empty) {
      EXPECT_THROW(LoadImageFile(fifo), EUnknownImageFormat);
    } else {
      EXPECT_EQ(LoadImageFile(fifo), DecodeImage(bytes.data(), bytes.size()));
    }
    // The thread captures the loop variable and the bytes by reference, so it must end before the
    // next round begins.
    writer.join();
  }
  // /dev/null reports end of data at once, which makes it another empty file.
  EXPECT_THROW(LoadImageFile("/dev/null"), EUnknownImageFormat);
}

// A pipe whose writer is slow (`<(cat x.png)`, a slow /dev/stdin) is waited for to its end.
TEST(LoadImageFile, WaitsForASlowPipeToItsEnd) {
  const TBytes bytes = SmallPng();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    // Twenty bytes hold the signature (8), the length and type of the first chunk (8) and the
    // width (4). The pause therefore falls inside the header, before the height, and a reader that
    // took a short read for the end would fail here.
    EXPECT_EQ(::write(fds[1], bytes.data(), 20), 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(::write(fds[1], bytes.data() + 20, bytes.size() - 20), static_cast<ssize_t>(bytes.size() - 20));
    ::close(fds[1]);
  });
  TBitmap32 picture;
  // /dev/fd/N names the read end as a path, so the load goes through the ordinary file route.
  // EXPECT_NO_THROW also keeps an exception from leaving the test while the writer is still
  // joinable, which would terminate the program.
  EXPECT_NO_THROW(picture = LoadImageFile("/dev/fd/" + std::to_string(fds[0])));
  // The writer closes its end as its last step, and that gives the load its end of data. Joining
  // comes before the read end is closed, so no write can hit a pipe without a reader.
  writer.join();
  ::close(fds[0]);
  EXPECT_EQ(picture, DecodeImage(bytes.data(), bytes.size()));
}

// Data of unknown size (a pipe) is read as it comes, to its end, and gives the same picture.
TEST(LoadImageFile, DecodesAStreamOfUnknownSize) {
  // Each decoder is paired with a file of its own kind and called directly, so the detection of
  // the kind plays no part here.
  const std::vector<std::pair<void (*)(TImageInput&, TPictureSink&), TBytes>> cases = {{DecodePng, SmallPng()},
                                                                                       {DecodeJpeg, SmallJpegGrey()},
                                                                                       {DecodeBmp, SmallBmp()},
                                                                                       {DecodeGif, SmallGif()},
                                                                                       {DecodeWebp, SmallWebp()}};
  for (const auto& [decode, bytes] : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The whole file is written before anything reads it. That works in one thread only because
    // these files are far smaller than a pipe's buffer; a larger one would block here for good.
    // The write end is then closed so that the decoder meets the end of the data.
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);
    // The -1 stands for a size that is not known in advance, so the input can't rely on a length
    // and has to read until the data ends.
    TImageInput input(fds[0], -1);
    TWholePictureSink sink;
    decode(input, sink);
    EXPECT_EQ(sink.Take(), DecodeImage(bytes.data(), bytes.size()));
    ::close(fds[0]);
  }
}

// The largest side there is, in a picture tiny in memory.
TEST(LoadImageFile, DecodesAPictureOf65535By1) {
  constexpr int kWide = 65535;
  TPngFixture png;
  png.Width = kWide;
  png.ColorType = PNG_COLOR_TYPE_GRAY;
  // The greys repeat every 251 pixels. Since 251 is odd and prime, a row displaced by a power of
  // two, such as 256 or 4096, would show other values and fail.
  for (int x = 0; x < kWide; ++x) png.Samples.push_back(static_cast<std::uint16_t>(x % 251));

  TGifFixture gif;
  gif.ScreenWidth = kWide;
  // Entry i is grey i in the GIF palette, as in the BMP palette below. An index therefore equals
  // the grey it shows, and all three files must decode to the same picture.
  for (int i = 0; i < 256; ++i) gif.GlobalColors.push_back({std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
  std::vector<std::uint8_t> indices;
  for (int x = 0; x < kWide; ++x) indices.push_back(static_cast<std::uint8_t>(x % 251));
  gif.Frames = {GifFrame(0, 0, kWide, 1, indices)};

  TBmpHeader bmp;
  bmp.Width = kWide;
  bmp.BitsPerPixel = 8;
  for (int i = 0; i < 256; ++i) bmp.Palette.push_back(Color32(i, i, i));
  TBytes row(indices.begin(), indices.end());
  // A BMP row is filled up to a multiple of four bytes: (65535 + 3) / 4 * 4 = 65536, so one zero
  // byte is added.
  row.resize((kWide + 3) / 4 * 4, 0);

  for (const TBytes& file : {MakePng(png), MakeGif(gif), MakeBmp(bmp, row)}) {
    const TBitmap32 picture = DecodeImage(file.data(), file.size());
    ASSERT_EQ(picture.Size(), (TSize{kWide, 1}));
    // Steps of 997 check 66 pixels spread over the row, which is enough to notice a shift without
    // 65535 assertions.
    for (int x = 0; x < kWide; x += 997) ASSERT_EQ(picture.Pixel(x, 0), Color32(x % 251, x % 251, x % 251)) << x;
    // The last column is not on the 997 grid and is checked separately. 65535 % 251 is 24, so
    // column 65534 has grey 23; subtracting after the remainder works because the remainder is not
    // 0.
    EXPECT_EQ(picture.Pixel(kWide - 1, 0), Color32(kWide % 251 - 1, kWide % 251 - 1, kWide % 251 - 1));
  }
}

TEST(LoadImageFile, RefusesAPictureBeyondTheLimitsByItsHeader) {
  TTempDir dir;
  const TBytes huge = PngHeaderOnly(60000, 60000);
  // Under 100 bytes there is no room for the pixels, so the refusal has to come from the stated
  // size. Each side of 60000 is within 65535, but the 3.6 billion pixels exceed the total.
  ASSERT_LT(huge.size(), 100u);
  try {
    LoadImageFile(dir.Write("huge.png", huge));
    FAIL();
  } catch (const EImageError& e) {
    EXPECT_STREQ(e.what(),
                 "The picture is too large (60000x60000 pixels); at most 65535 pixels on a side and 268435456 pixels "
                 "in all are supported.");
  }
}

// The header alone gives the kind and size, from a file as from memory, without decoding the pixel data: a
// progressive JPEG far beyond the scan bound and one that ends in its first scan give theirs all the same.
TEST(ReadImageHeader, GivesTheKindAndSizeFromTheHeaderAlone) {
  TTempDir dir;
  TJpegFixture progressive;
  progressive.Width = 40;
  progressive.Height = 24;
  progressive.Samples = GradientSamples(40, 24, 3);
  progressive.Progressive = true;
  const TBytes progressiveJpeg = MakeJpeg(progressive);
  const TBytes png = SmallPng();
  struct TCase {
    const char* Name;
    TBytes File;
    TImageKind Kind;
    TSize Size;
  };
  // The sizes are written out instead of taken from a decode, because the cut JPEG and the one of
  // endless scans are here precisely for being files that a full decode might not get through.
  const std::vector<TCase> cases = {
      {"PNG", png, TImageKind::Png, {2, 1}},
      {"JPEG", SmallJpegGrey(), TImageKind::Jpeg, {8, 8}},
      {"progressive JPEG cut in its first scan",
       TBytes(progressiveJpeg.begin(), progressiveJpeg.begin() + static_cast<long>(progressiveJpeg.size() / 2)),
       TImageKind::Jpeg,
       {40, 24}},
      {"JPEG of endless scans", hostile::EndOfBandRunJpeg(4096, 4096, 499), TImageKind::Jpeg, {4096, 4096}},
      {"BMP", SmallBmp(), TImageKind::Bmp, {1, 1}},
      {"GIF", SmallGif(), TImageKind::Gif, {1, 1}},
      {"WebP", SmallWebp(), TImageKind::Webp, {3, 2}},
      {"animated WebP", MakeAnimatedWebp(40, 30), TImageKind::Webp, {40, 30}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each file is read both from memory and from disk, since the two overloads must agree on kind
    // and size.
    const TImageHeader fromMemory = ReadImageHeader(c.File.data(), c.File.size());
    EXPECT_EQ(fromMemory.Kind, c.Kind);
    EXPECT_EQ(fromMemory.Size, c.Size);
    const TImageHeader fromFile = ReadImageHeader(dir.Write("picture", c.File));
    EXPECT_EQ(fromFile.Kind, c.Kind);
    EXPECT_EQ(fromFile.Size, c.Size);
  }
  EXPECT_THROW(ReadImageHeader(dir.Write("text", {'h', 'i'})), EUnknownImageFormat);
  EXPECT_THROW(ReadImageHeader(dir.File("missing")), EFileError);
  // Twenty bytes end after the width, so the kind is known but the height is missing. The error is
  // therefore a damaged picture and not an unknown format.
  EXPECT_THROW(ReadImageHeader(png.data(), 20), EImageError);  // the header itself cut short
}

// The size limits belong to each load: a lower limit refuses a picture another load accepts, whichever way it
// is read, and the built-in limits stay the most any load accepts.
TEST(LoadOptions, CarryTheSizeLimitsOfTheirLoad) {
  TTempDir dir;
  TPngFixture fixture;
  fixture.Width = 200;
  fixture.Height = 3;
  fixture.ColorType = PNG_COLOR_TYPE_GRAY;
  fixture.Samples.assign(600, 9);
  const std::string path = dir.Write("wide.png", MakePng(fixture));
  const TBytes bytes = MakePng(fixture);
  TLoadOptions narrow;
  // The first limit is pixels on a side, the second pixels in all. A width of 200 breaks the 100,
  // while the 600 pixels are far below 1048576, so the side alone causes the refusal.
  narrow.Limits = {100, 1 << 20};
  const std::string refusal =
      "The picture is too large (200x3 pixels); at most 100 pixels on a side and 1048576 pixels in all are "
      "supported.";
  // Returns the message of the refusal, or "(loaded)" if nothing was thrown. That text matches no
  // expected message, so a load that wrongly succeeds fails the comparison.
  const auto errorOf = [](const auto& load) -> std::string {
    try {
      load();
    } catch (const EImageError& e) {
      return e.what();
    }
    return "(loaded)";
  };
  EXPECT_EQ(errorOf([&] { LoadImageFile(path, narrow); }), refusal);
  EXPECT_EQ(errorOf([&] { DecodeImage(bytes.data(), bytes.size(), narrow); }), refusal);
  EXPECT_EQ(errorOf([&] { ReadImageHeader(path, narrow); }), refusal);
  // Loading a base icon has options of its own, and the limits in them must refuse the same file
  // with the same message.
  TBaseIconOptions ranged;
  ranged.Limits = narrow.Limits;
  EXPECT_EQ(errorOf([&] { LoadBaseIcon(path, {0, 0, 44, 44}, ranged); }), refusal);
  // Now the side fits, 200 against 300, but 200 x 3 = 600 pixels is one more than the 599 allowed,
  // so the total alone refuses.
  narrow.Limits = {300, 599};
  EXPECT_EQ(errorOf([&] { LoadImageFile(path, narrow); }),
            "The picture is too large (200x3 pixels); at most 300 pixels on a side and 599 pixels in all are "
            "supported.");
  EXPECT_EQ(LoadImageFile(path).Size(), (TSize{200, 3}));  // the limits were this load's alone

  TLoadOptions above;
  // Both values lie far above the built-in limits. The refusal must still quote 65535 and
  // 268435456, which shows that options can lower the limits but not raise them.
  above.Limits = {std::int64_t{1} << 40, std::int64_t{1} << 40};
  EXPECT_EQ(errorOf([&] { LoadImageFile(dir.Write("huge.png", PngHeaderOnly(60000, 60000)), above); }),
            "The picture is too large (60000x60000 pixels); at most 65535 pixels on a side and 268435456 pixels in "
            "all are supported.");
}

// A cancelled load ends with ELoadCancelled: between rows of a file that is there, and while waiting for a pipe
// whose writer has stopped.
TEST(LoadOptions, CancelALoadBetweenRowsAndWhileWaitingForData) {
  TTempDir dir;
  const TBytes png = SmallPng();
  TLoadOptions cancelled;
  // The predicate is true from the first time it is asked, so even the smallest picture has to ask
  // it at least once before it finishes.
  cancelled.Cancelled = [] { return true; };
  for (const TBytes& file : {png, SmallJpegGrey(), SmallBmp(), SmallGif(), SmallWebp()}) {
    EXPECT_THROW(LoadImageFile(dir.Write("picture", file), cancelled), ELoadCancelled);
    EXPECT_THROW(DecodeImage(file.data(), file.size(), cancelled), ELoadCancelled);
  }
  // A progressive JPEG is cancelled while its scans are read, before any row.
  const TBytes scans = hostile::EndOfBandRunJpeg(4096, 4096, 20);
  EXPECT_THROW(DecodeImage(scans.data(), scans.size(), cancelled), ELoadCancelled);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The write end stays open, so the load gets neither more data nor an end of data after these 20
  // bytes. Only the predicate can end the wait, and a load that blocked without asking it would
  // hang here.
  ASSERT_EQ(::write(fds[1], png.data(), 20), 20);  // and nothing more until the load is cancelled
  // One thread sets the flag while the loading thread reads it through the predicate, so it has to
  // be atomic.
  std::atomic<bool> cancel{false};
  TLoadOptions waiting;
  waiting.Cancelled = [&cancel] { return cancel.load(); };
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel = true;
  });
  EXPECT_THROW(LoadImageFile("/dev/fd/" + std::to_string(fds[0]), waiting), ELoadCancelled);
  // The thread writes to cancel by reference and must end before that variable goes out of scope.
  canceller.join();
  ::close(fds[0]);
  ::close(fds[1]);

  // A predicate that stays false changes nothing.
  TLoadOptions never;
  never.Cancelled = [] { return false; };
  EXPECT_EQ(LoadImageFile(dir.Write("picture", png), never), DecodeImage(png.data(), png.size()));
}

}  // namespace
