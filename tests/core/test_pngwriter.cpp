/*
 * Checks the PNG encoder and the file saving built on it. Images generated from a fixed seed are
 * encoded and then read back in two independent ways: through libpng's simplified reader, and
 * through a decoder written here that splits the chunks, inflates the joined IDAT data and undoes
 * the Sub filter, for RGB and RGBA alike. The save tests work in a scratch folder and compare a
 * snapshot taken before a failing save with one taken after it. Helpers report damage as test
 * failures but still return what they have, so callers assert sizes before indexing.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CoreTestSupport.h"
#include "base/Bitmap32.h"
#include "base/Errors.h"
#include "codec/PngWriter.h"
#include "files/SafeFile.h"

namespace {

namespace fs = std::filesystem;

// Gradients with a little noise (so the Sub filter sees both smooth runs and jumps) or pure noise
// (incompressible, so a large raster needs several IDAT chunks). Every fourth pixel is fully
// transparent but coloured: its colour must survive, since alpha is dropped, not multiplied in.
TBitmap32 MakeFixture(int width, int height, bool noise) {
  TBitmap32 image(width, height);
  // The seed depends on the size alone, so equal arguments give equal pixels on every run. 176x44
  // seeds with 176 * 7919 + 44 = 1393788; at width 1000001 the product wraps, which is well
  // defined only because it is unsigned.
  std::mt19937 rng(static_cast<std::uint32_t>(width) * 7919u + static_cast<std::uint32_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Drawn once per pixel in both modes. With noise the draw is the whole pixel; without it the
      // low five bits disturb blue and the top eight become alpha.
      const std::uint32_t r = rng();
      TColor32 c = r;
      if (!noise) {
        // The divisor is at least 1, so a single column does not divide by zero. At width 176, x =
        // 175 gives exactly 255.
        const auto red = static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1));
        const auto green = static_cast<std::uint8_t>(255 - y * 255 / std::max(1, height - 1));
        // The cast keeps the low eight bits, so blue climbs in steps and drops back: x + y = 51
        // gives 255 and 52 gives 260, stored as 4 before the noise is mixed in.
        const auto blue = static_cast<std::uint8_t>(((x + y) * 5) ^ (r & 0x1F));
        c = Color32(red, green, blue, static_cast<std::uint8_t>(r >> 24));
      }
      // x = 0 is among these columns, so in images one pixel wide every pixel is transparent.
      if (x % 4 == 0) c &= 0x00FFFFFFu;
      image.SetPixel(x, y, c);
    }
  }
  return image;
}

// Does no bounds check: four bytes must exist from `at` on. The casts to an unsigned byte matter
// where char is signed, since 0x89 would otherwise widen to a negative value.
std::uint32_t BigEndian32(const std::string& s, std::size_t at) {
  return (std::uint32_t{static_cast<std::uint8_t>(s[at])} << 24) |
         (std::uint32_t{static_cast<std::uint8_t>(s[at + 1])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(s[at + 2])} << 8) |
         std::uint32_t{static_cast<std::uint8_t>(s[at + 3])};
}

// One chunk without its length and CRC fields, which SplitChunks has already used.
struct TChunk {
  std::string Type;
  std::string Data;
};

// The chunks of a PNG file; fails the test on a bad signature, a chunk running past the end or a bad CRC.
std::vector<TChunk> SplitChunks(const std::string& png) {
  std::vector<TChunk> chunks;
  const std::string signature("\x89PNG\r\n\x1a\n", 8);
  // Input shorter than eight bytes also compares unequal, so the scan starts at 8 only when that
  // many bytes are there.
  if (png.compare(0, 8, signature) != 0) {
    ADD_FAILURE() << "no PNG signature";
    return chunks;
  }
  std::size_t at = 8;
  while (at < png.size()) {
    // Twelve bytes is the smallest chunk: length, type and CRC of four bytes each, with no data.
    // The subtraction cannot wrap because the loop condition keeps `at` below the size.
    if (png.size() - at < 12) {
      ADD_FAILURE() << "truncated chunk header at " << at;
      break;
    }
    const std::uint32_t length = BigEndian32(png, at);
    // Subtracting from what remains, rather than adding `length` to the offset, keeps a huge
    // length from overflowing the test; the check above guarantees at least 12 bytes.
    if (png.size() - at - 12 < length) {
      ADD_FAILURE() << "chunk runs past the end at " << at;
      break;
    }
    TChunk chunk{png.substr(at + 4, 4), png.substr(at + 8, length)};
    // A PNG chunk's CRC covers the type and the data but not the length field.
    const std::string typeAndData = png.substr(at + 4, 4 + std::size_t{length});
    const auto crc =
        crc32(0, reinterpret_cast<const Bytef*>(typeAndData.data()), static_cast<uInt>(typeAndData.size()));
    // A wrong CRC is recorded but the chunk is kept, so the caller's layout checks still run.
    EXPECT_EQ(BigEndian32(png, at + 8 + length), crc) << "CRC of " << chunk.Type;
    chunks.push_back(std::move(chunk));
    // IHDR holds 13 bytes of data, so the scan moves from 8 to 33 after it.
    at += 12 + std::size_t{length};
  }
  return chunks;
}

// The whole zlib stream inflated; fails the test unless it ends exactly after `expectedSize` bytes.
std::string Inflate(const std::string& stream, std::size_t expectedSize) {
  // The spare byte lets a stream that is one byte too long finish and be caught by the size check;
  // a longer one runs out of room and never reaches Z_STREAM_END.
  std::string out(expectedSize + 1, '\0');
  // Zeroed fields make zlib use its own allocator and start with no input.
  z_stream z{};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // One call is enough because the whole input and the whole output buffer are supplied at once.
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u) << "data after the end of the zlib stream";
  // After an error this keeps only what was produced, so the result may be shorter than expected.
  out.resize(z.total_out);
  inflateEnd(&z);
  EXPECT_EQ(out.size(), expectedSize);
  return out;
}

struct TCase {
  const char* Name;
  int Width;
  int Height;
  bool Noise;
  bool SeveralIdat;  // the fixture is large enough that the stream must be split
};

// The sizes cover single rows and columns as well as a raster that has to be split: 1000x1000 RGB
// noise is about 3 MB, far beyond one 65535-byte IDAT.
const TCase kCases[] = {
    {"Strip", 176, 44, false, false}, {"OnePixel", 1, 1, false, false},     {"OneColumn", 1, 9, false, false},
    {"OneRow", 9, 1, false, false},   {"NoiseStrip", 176, 44, true, false}, {"Noise1000", 1000, 1000, true, true},
};
// Wider than the row limit libpng applies by default; a plain libpng reader refuses it, so only the
// structural decoder below reads it back.
const TCase kWideCase = {"WiderThanLibpngDefault", 1000001, 2, true, true};

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of TCase.
void PrintTo(const TCase& c, std::ostream* os) {
  *os << c.Name << " " << c.Width << "x" << c.Height;
}

// The result becomes part of the test's name, so case names must be unique within a suite and free
// of spaces and punctuation.
std::string CaseName(const testing::TestParamInfo<TCase>& info) {
  return info.param.Name;
}

class PngReadBackTest : public testing::TestWithParam<TCase> {};

TEST_P(PngReadBackTest, LibpngReadsBackEveryPixelWithoutAlpha) {
  const TCase& c = GetParam();
  const TBitmap32 image = MakeFixture(c.Width, c.Height, c.Noise);
  const std::string png = EncodePng(image);

  png_image decoded{};
  // The simplified API requires the version to be set and the other fields zeroed before reading
  // begins.
  decoded.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_memory(&decoded, png.data(), png.size()), 0) << decoded.message;
  EXPECT_EQ(decoded.width, static_cast<png_uint_32>(c.Width));
  EXPECT_EQ(decoded.height, static_cast<png_uint_32>(c.Height));
  // At this point the field describes the file. The assignment below turns it into the requested
  // output format, so this check has to come first.
  EXPECT_EQ(decoded.format, png_uint_32{PNG_FORMAT_RGB}) << "the file itself is RGB without alpha";
  decoded.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(decoded));
  // A row stride of 0 means tightly packed rows, which the index computation below relies on: in a
  // 176-pixel-wide image, pixel (2, 1) starts at (176 + 2) * 3 = 534.
  ASSERT_NE(png_image_finish_read(&decoded, nullptr, rgb.data(), 0, nullptr), 0) << decoded.message;

  int mismatches = 0;
  for (int y = 0; y < c.Height; ++y) {
    for (int x = 0; x < c.Width; ++x) {
      const std::size_t at =
          (static_cast<std::size_t>(y) * static_cast<std::size_t>(c.Width) + static_cast<std::size_t>(x)) * 3;
      const TColor32 got = Color32(rgb[at], rgb[at + 1], rgb[at + 2], 0);
      const TColor32 want = image.Pixel(x, y) & 0x00FFFFFFu;
      // Each mismatch is counted but only the first five are printed, so a wholly wrong image does
      // not flood the log.
      if (got != want && ++mismatches <= 5)
        ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got << " != " << want;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PngReadBackTest, testing::ValuesIn(kCases), CaseName);

class PngLayoutTest : public testing::TestWithParam<TCase> {};

// The file's layout byte by byte: chunk list, header fields, IDAT sizes, zlib level class, one Sub
// filter per row, and the pixels recovered from the Sub-filtered rows.
TEST_P(PngLayoutTest, HoldsOnlyIhdrIdatIendWithSubRowsAtLevelSeven) {
  const TCase& c = GetParam();
  const TBitmap32 image = MakeFixture(c.Width, c.Height, c.Noise);
  const std::vector<TChunk> chunks = SplitChunks(EncodePng(image));
  // Guarantees that the first, the last and at least one middle chunk are distinct.
  ASSERT_GE(chunks.size(), 3u);

  ASSERT_EQ(chunks.front().Type, "IHDR");
  const std::string& ihdr = chunks.front().Data;
  ASSERT_EQ(ihdr.size(), 13u);
  EXPECT_EQ(BigEndian32(ihdr, 0), static_cast<std::uint32_t>(c.Width));
  EXPECT_EQ(BigEndian32(ihdr, 4), static_cast<std::uint32_t>(c.Height));
  // The explicit length is needed because the text contains zero bytes, at the first of which a
  // plain literal would end.
  EXPECT_EQ(ihdr.substr(8), std::string("\x08\x02\x00\x00\x00", 5)) << "depth 8, RGB, deflate, filter 0, no interlace";

  EXPECT_EQ(chunks.back().Type, "IEND");
  EXPECT_TRUE(chunks.back().Data.empty());
  std::string stream;
  // Every chunk between the first and the last must be IDAT, so an added ancillary chunk such as
  // tEXt or gAMA fails here.
  for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
    ASSERT_EQ(chunks[i].Type, "IDAT") << "chunk " << i;
    EXPECT_LE(chunks[i].Data.size(), 65535u) << "chunk " << i;
    // The IDAT chunks carry a single zlib stream that may be cut at any byte, so they are joined
    // before inflating.
    stream += chunks[i].Data;
  }
  if (c.SeveralIdat) {
    EXPECT_GT(chunks.size(), 3u);
  }

  // zlib header: deflate, a valid check value, and FLEVEL 3, which zlib writes for levels 7 to 9
  // (libpng's default level 6 would give 2).
  ASSERT_GE(stream.size(), 2u);
  const auto cmf = static_cast<std::uint8_t>(stream[0]);
  const auto flg = static_cast<std::uint8_t>(stream[1]);
  EXPECT_EQ(cmf & 0x0F, 8);
  // The two bytes read as a big-endian number must be a multiple of 31: 0x78 0xDA is 30938 = 31 *
  // 998, and 0xDA >> 6 is 3.
  EXPECT_EQ((cmf * 256 + flg) % 31, 0);
  EXPECT_EQ(flg >> 6, 3);

  const std::size_t rowBytes = static_cast<std::size_t>(c.Width) * 3;
  // Each row is preceded by one filter byte, so 176x44 in RGB inflates to 44 * (528 + 1) = 23276
  // bytes.
  const std::string raw = Inflate(stream, static_cast<std::size_t>(c.Height) * (rowBytes + 1));
  // Inflate only records a wrong size and carries on, so this must stop the test before the rows
  // are indexed.
  ASSERT_EQ(raw.size(), static_cast<std::size_t>(c.Height) * (rowBytes + 1));
  // libpng turns Sub off on one-pixel rows, where it would leave the bytes unchanged: those rows say None.
  const char filterType = c.Width == 1 ? 0 : 1;
  int mismatches = 0;
  for (int y = 0; y < c.Height; ++y) {
    const std::size_t rowAt = static_cast<std::size_t>(y) * (rowBytes + 1);
    ASSERT_EQ(raw[rowAt], filterType) << "filter type of row " << y;
    std::vector<std::uint8_t> row(rowBytes);
    for (std::size_t i = 0; i < rowBytes; ++i) {
      // Undoes Sub by adding the already decoded byte one pixel to the left, modulo 256: 10 stored
      // after 250 gives 4. The first pixel has no left neighbour and is taken as stored, so the
      // same loop also reads the unfiltered one-pixel rows.
      row[i] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(raw[rowAt + 1 + i]) + (i >= 3 ? row[i - 3] : 0));
    }
    for (int x = 0; x < c.Width; ++x) {
      const std::size_t at = static_cast<std::size_t>(x) * 3;
      const TColor32 got = Color32(row[at], row[at + 1], row[at + 2], 0);
      if (got != (image.Pixel(x, y) & 0x00FFFFFFu) && ++mismatches <= 5) ADD_FAILURE() << "pixel " << x << "," << y;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

std::vector<TCase> LayoutCases() {
  std::vector<TCase> cases(std::begin(kCases), std::end(kCases));
  cases.push_back(kWideCase);
  return cases;
}

// This also runs the RGBA test defined below, since an instantiation applies to every TEST_P of
// its suite.
INSTANTIATE_TEST_SUITE_P(Sizes, PngLayoutTest, testing::ValuesIn(LayoutCases()), CaseName);

// RGBA: the same layout with colour type 6 and four bytes a pixel, every byte as the pixel holds it.
TEST_P(PngLayoutTest, RgbaHoldsEveryChannelInTheSameLayout) {
  const TCase& c = GetParam();
  const TBitmap32 image = MakeFixture(c.Width, c.Height, c.Noise);
  const std::string png = EncodePng(image, TPngColor::Rgba);
  const std::vector<TChunk> chunks = SplitChunks(png);
  ASSERT_GE(chunks.size(), 3u);
  ASSERT_EQ(chunks.front().Type, "IHDR");
  EXPECT_EQ(chunks.front().Data.substr(8), std::string("\x08\x06\x00\x00\x00", 5)) << "depth 8, RGBA";
  EXPECT_EQ(chunks.back().Type, "IEND");
  std::string stream;
  for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
    ASSERT_EQ(chunks[i].Type, "IDAT") << "chunk " << i;
    EXPECT_LE(chunks[i].Data.size(), 65535u) << "chunk " << i;
    stream += chunks[i].Data;
  }
  ASSERT_GE(stream.size(), 2u);
  EXPECT_EQ(static_cast<std::uint8_t>(stream[1]) >> 6, 3) << "level 7";
  const std::size_t rowBytes = static_cast<std::size_t>(c.Width) * 4;
  const std::string raw = Inflate(stream, static_cast<std::size_t>(c.Height) * (rowBytes + 1));
  ASSERT_EQ(raw.size(), static_cast<std::size_t>(c.Height) * (rowBytes + 1));
  const char filterType = c.Width == 1 ? 0 : 1;
  int mismatches = 0;
  for (int y = 0; y < c.Height; ++y) {
    const std::size_t rowAt = static_cast<std::size_t>(y) * (rowBytes + 1);
    ASSERT_EQ(raw[rowAt], filterType) << "filter type of row " << y;
    std::vector<std::uint8_t> row(rowBytes);
    for (std::size_t i = 0; i < rowBytes; ++i) {
      // The step back is now four bytes, so that each channel is added to the same channel of the
      // previous pixel.
      row[i] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(raw[rowAt + 1 + i]) + (i >= 4 ? row[i - 4] : 0));
    }
    for (int x = 0; x < c.Width; ++x) {
      const std::size_t at = static_cast<std::size_t>(x) * 4;
      const TColor32 got = Color32(row[at], row[at + 1], row[at + 2], row[at + 3]);
      // Compared without a mask: alpha must match, and so must the colour of fully transparent
      // pixels.
      if (got != image.Pixel(x, y) && ++mismatches <= 5) ADD_FAILURE() << "pixel " << x << "," << y;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(PngWriterTest, RefusesAnEmptyImage) {
  // Zero appears in both dimensions and in each alone, so checking just one of them is not enough
  // to pass.
  for (const auto& [w, h] : {std::pair{0, 0}, std::pair{0, 3}, std::pair{3, 0}}) {
    EXPECT_THROW(EncodePng(TBitmap32(w, h)), EBrenvaleError) << w << "x" << h;
  }
}

// A scratch folder per test, removed afterwards, with a snapshot of what it holds so that a failed save
// can be shown to have changed nothing (no damaged file, no leftover temporary).
class PngSaveTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, hence a modifiable string; `dir_` is set only once the
    // folder exists.
    std::string pattern = (fs::path(testing::TempDir()) / "pngwriter.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // These three entries are what the failure cases aim at: a file to replace, a file standing
    // where a folder is needed, and a folder standing where the file should go.
    ReplaceFileContents(Path("existing.png"), kOldBytes);
    ReplaceFileContents(Path("plain"), "a regular file, not a folder");
    fs::create_directory(Path("folder"));
  }
  void TearDown() override {
    // With the error_code overload, a failed cleanup neither throws nor fails the test.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string Path(const std::string& name) const { return (fs::path(dir_) / name).string(); }

  // Maps each name to its contents, sorted so that directory order does not matter. Subfolders are
  // only marked, so changes inside them go unseen.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      entries[name] = entry.is_directory() ? "<folder>" : ReadFileContents(entry.path().string());
    }
    return entries;
  }

  // The length is given because the text holds a zero byte: 11 characters, the zero and 16 more
  // make 28.
  static constexpr std::string_view kOldBytes{"old content\0with a zero byte", 28};
  std::string dir_;
};

struct TSaveFailure {
  const char* Name;
  const char* Target;  // inside the scratch folder
  // The end of the expected message, in the system's wording for the error.
  const char* Reason;
};

// Uses WithParamInterface because PngSaveTest already derives from testing::Test; TestWithParam
// would bring in a second copy of that base.
class PngSaveFailureTest : public PngSaveTest, public testing::WithParamInterface<TSaveFailure> {};

TEST_P(PngSaveFailureTest, ReportsTheFileAndReasonAndChangesNothing) {
  const std::string target = Path(GetParam().Target);
  const auto before = Snapshot();
  try {
    SavePngFile(target, MakeFixture(176, 44, false));
    FAIL() << "no error";
  } catch (const EFileError& e) {
    // The whole message is compared, so it must name the path the caller passed and not that of a
    // temporary file.
    EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + target + "\". " + GetParam().Reason);
  }
  EXPECT_EQ(Snapshot(), before);
}

std::string SaveFailureName(const testing::TestParamInfo<TSaveFailure>& info) {
  return info.param.Name;
}

INSTANTIATE_TEST_SUITE_P(Paths, PngSaveFailureTest,
                         testing::Values(TSaveFailure{"MissingFolder", "missing/icon.png", "No such file or directory"},
                                         TSaveFailure{"FolderIsAFile", "plain/icon.png", "Not a directory"},
                                         TSaveFailure{"TargetIsAFolder", "folder", "Is a directory"}),
                         SaveFailureName);

TEST_F(PngSaveTest, FailedWriteKeepsTheExistingFileOfThatName) {
  const std::string target = Path("existing.png");
  const auto before = Snapshot();
  try {
    // Declared inside the try block so that it is destroyed before the handler and the checks
    // after it run, whether or not the save throws.
    const TFileSizeLimit limit(16);
    SavePngFile(target, MakeFixture(176, 44, true));
    FAIL() << "no error";
  } catch (const EFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + target + "\". File too large");
  }
  EXPECT_EQ(Snapshot(), before);

  EXPECT_THROW(SavePngFile(target, TBitmap32()), EBrenvaleError);
  EXPECT_EQ(Snapshot(), before) << "an image that cannot be encoded never touches the file";
}

TEST_F(PngSaveTest, WritesTheEncodingAndReplacesAnExistingFile) {
  const TBitmap32 first = MakeFixture(176, 44, false);
  SavePngFile(Path("new.png"), first);
  // Comparing with a second encoding also requires the encoder to give the same bytes for the same
  // image.
  EXPECT_EQ(ReadFileContents(Path("new.png")), EncodePng(first));

  const TBitmap32 second = MakeFixture(176, 44, true);
  SavePngFile(Path("existing.png"), second);
  EXPECT_EQ(ReadFileContents(Path("existing.png")), EncodePng(second));
  // Three entries come from SetUp and one is new.png; existing.png is replaced under its own name
  // and adds none.
  EXPECT_EQ(Snapshot().size(), 4u) << "no temporary file is left beside the saved ones";
}

}  // namespace
