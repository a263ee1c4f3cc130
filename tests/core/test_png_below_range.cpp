// A PNG whose fault lies below the base icon's range: the renderer's decode, which inflates the rows below the range
// without unfiltering them, gives the whole decode's verdict and base icon all the same, whatever the fault.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

#include "CoreTestSupport.h"
#include "base/Errors.h"
#include "codec/ImageLoader.h"
#include "test_imageloader_support.h"

using namespace imgtest;

namespace {

constexpr int kWidth = 61;
constexpr int kHeight = 40;
constexpr int kChannels = 4;

// The picture's rows as stored: a filter byte (cycling through all five) and the samples.
TBytes RawRows() {
  TBytes raw;
  for (int y = 0; y < kHeight; ++y) {
    raw.push_back(static_cast<std::uint8_t>(y % 5));
    for (int i = 0; i < kWidth * kChannels; ++i) raw.push_back(static_cast<std::uint8_t>((i * 7 + y * 13) ^ (i >> 3)));
  }
  return raw;
}

TBytes Deflate(const TBytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  TBytes out(size);
  if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) std::abort();
  out.resize(size);
  return out;
}

// What the file is made of, for a case to change.
struct TParts {
  TBytes Stream = Deflate(RawRows());
  std::size_t IdatSize = 300;                                    // the stream cut into IDAT chunks of this size
  std::function<void(TBytes& file)> AfterIdat = [](TBytes&) {};  // chunks between the IDATs and IEND
  TBytes Iend = {};
  std::function<void(TBytes& file)> Finally = [](TBytes&) {};
};

TBytes Assemble(const TParts& parts) {
  TBytes out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  TBytes ihdr;
  AppendBigEndian32(ihdr, kWidth);
  AppendBigEndian32(ihdr, kHeight);
  ihdr.insert(ihdr.end(), {8, PNG_COLOR_TYPE_RGB_ALPHA, 0, 0, 0});
  AppendPngChunk(out, "IHDR", ihdr);
  for (std::size_t at = 0; at < parts.Stream.size(); at += parts.IdatSize) {
    const std::size_t end = std::min(parts.Stream.size(), at + parts.IdatSize);
    AppendPngChunk(out, "IDAT",
                   TBytes(parts.Stream.begin() + static_cast<long>(at), parts.Stream.begin() + static_cast<long>(end)));
  }
  parts.AfterIdat(out);
  AppendPngChunk(out, "IEND", parts.Iend);
  parts.Finally(out);
  return out;
}

struct TFaultCase {
  const char* Name;
  std::function<void(TParts&)> Change;
  int Decodes;  // whether the whole decode takes the file: 1 or 0; -1 whichever libpng says
};

class PngBelowRange : public testing::TestWithParam<TFaultCase> {};

TEST_P(PngBelowRange, GivesTheWholeDecodesVerdict) {
  TParts parts;
  GetParam().Change(parts);
  const TBytes file = Assemble(parts);
  std::string whole;
  TBitmap32 picture;
  try {
    picture = DecodeImage(file.data(), file.size());
  } catch (const EImageError& e) {
    whole = e.what();
  }
  if (GetParam().Decodes >= 0) {
    EXPECT_EQ(whole.empty(), GetParam().Decodes == 1) << whole;
  }
  // The range above the fault, and one reaching into the last rows; at one scale and at two, to both backgrounds.
  for (const TFloatRect& range : {TFloatRect{3, 1, 47, 12}, TFloatRect{0, 20, 61, 40}}) {
    for (const bool kept : {false, true}) {
      TBaseIconOptions options;
      options.Scales = {1, 2};
      options.Style.Background = kept ? TBackground{TBackgroundKind::Transparent, 0} : TBackground{};
      std::string ranged;
      TBaseIconLoad load;
      try {
        load = DecodeBaseIcon(file.data(), file.size(), range, options);
      } catch (const EImageError& e) {
        ranged = e.what();
      }
      ASSERT_EQ(ranged, whole) << range.Top;
      if (!whole.empty()) continue;
      const TPicture straight = DecodePicture(file.data(), file.size());
      for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(load.Icon(i) == CutBaseIcon(straight, range, {options.Scales[i], options.Style.Background, false}))
            << range.Top << " scale " << options.Scales[i];
      }
    }
  }
}

void FlipByte(TBytes& bytes, std::size_t at) {
  bytes[at] ^= 0x40;
}

// The offset of the n-th chunk of `type` in a file, at its length field.
std::size_t ChunkAt(const TBytes& file, const char* type, int n = 0) {
  for (std::size_t at = 8; at + 8 <= file.size();) {
    const std::uint32_t length =
        (std::uint32_t{file[at]} << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
    if (std::memcmp(&file[at + 4], type, 4) == 0 && n-- == 0) return at;
    at += 12 + length;
  }
  std::abort();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PngBelowRange,
    testing::Values(
        TFaultCase{"WellFormed", [](TParts&) {}, 1}, TFaultCase{"OneIdat", [](TParts& p) { p.IdatSize = 1 << 20; }, 1},
        TFaultCase{"ByteByByteIdats", [](TParts& p) { p.IdatSize = 1; }, 1},
        TFaultCase{"AncillaryChunksAfter",
                   [](TParts& p) {
                     p.AfterIdat = [](TBytes& f) {
                       AppendPngChunk(f, "tEXt", {'a', 0, 'b'});
                       AppendPngChunk(f, "zzZz", TBytes(100, 7));
                     };
                   },
                   1},
        TFaultCase{"AncillaryChunkWithABadCrc",
                   [](TParts& p) {
                     p.AfterIdat = [](TBytes& f) {
                       AppendPngChunk(f, "tEXt", {'a', 0, 'b'});
                       FlipByte(f, f.size() - 1);
                     };
                   },
                   1},
        TFaultCase{"CriticalChunkAfter",
                   [](TParts& p) { p.AfterIdat = [](TBytes& f) {
                                     AppendPngChunk(f, "ABCD", {1, 2});
                                   }; }, 1},
        TFaultCase{"EmptyIdatAfterTheStream",
                   [](TParts& p) { p.AfterIdat = [](TBytes& f) { AppendPngChunk(f, "IDAT", {}); }; }, 1},
        TFaultCase{"IendWithData", [](TParts& p) { p.Iend = {0}; }, 1},
        TFaultCase{"BytesAfterIend", [](TParts& p) { p.Finally = [](TBytes& f) { f.insert(f.end(), 5, 9); }; }, 1},
        TFaultCase{"CutBeforeIend", [](TParts& p) { p.Finally = [](TBytes& f) { f.resize(f.size() - 12); }; }, 0},
        TFaultCase{"CrcOfTheLastIdat",
                   [](TParts& p) {
                     p.Finally = [](TBytes& f) {
                       const std::size_t iend = ChunkAt(f, "IEND");
                       FlipByte(f, iend - 1);
                     };
                   },
                   0},
        // The deflate data near its end damaged (the chunks' CRCs right): a zlib error, or a wrong checksum.
        TFaultCase{"DeflateDamagedNearTheEnd", [](TParts& p) { FlipByte(p.Stream, p.Stream.size() - 9); }, -1},
        TFaultCase{"BadFilterInTheLastRow",
                   [](TParts& p) {
                     TBytes raw = RawRows();
                     raw[raw.size() - (kWidth * kChannels + 1)] = 5;
                     p.Stream = Deflate(raw);
                   },
                   0},
        TFaultCase{"StreamShort",
                   [](TParts& p) {
                     TBytes raw = RawRows();
                     raw.resize(raw.size() - 100);
                     p.Stream = Deflate(raw);
                   },
                   0},
        TFaultCase{"StreamLong",
                   [](TParts& p) {
                     TBytes raw = RawRows();
                     raw.insert(raw.end(), 50, 1);
                     p.Stream = Deflate(raw);
                   },
                   1},
        TFaultCase{"WrongChecksum", [](TParts& p) { FlipByte(p.Stream, p.Stream.size() - 1); }, -1},
        TFaultCase{"DataAfterTheStream",
                   [](TParts& p) {
                     p.Stream.insert(p.Stream.end(), {1, 2, 3});
                   },
                   1},
        TFaultCase{"StreamCut", [](TParts& p) { p.Stream.resize(p.Stream.size() - 40); }, 0},
        TFaultCase{"WindowTooLarge", [](TParts& p) { p.Stream[0] = 0x88; }, 0},
        TFaultCase{"NonIdatBetweenIdats",
                   [](TParts& p) {
                     p.Finally = [](TBytes& f) {
                       // A tEXt chunk between the first and second IDAT.
                       TBytes text;
                       AppendPngChunk(text, "tEXt", {'a', 0, 'b'});
                       const std::size_t second = ChunkAt(f, "IDAT", 1);
                       f.insert(f.begin() + static_cast<long>(second), text.begin(), text.end());
                     };
                   },
                   0}),
    TCaseName());

}  // namespace
