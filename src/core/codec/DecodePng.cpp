// PNG through libpng.
//
// libpng reports errors by longjmp. Every libpng call that can fail runs inside one of the small
// Guarded* functions below, whose frames hold no C++ objects; the jump lands there and the function
// returns false, and only then does C++ code throw. The callbacks that libpng calls (read, error,
// chunk) own nothing either.
//
// libpng is asked only to strip 16-bit samples to their high byte, to unpack low bit depths to one
// sample per byte, and to de-interlace. Everything else (grey and palette expansion, the gamma
// table, the straight colour and alpha of each pixel and which transparency rule the picture follows) is
// done here, so that each pixel comes out exactly as the rules in ImageLoader.h say.

#include <png.h>
#include <zlib.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/Errors.h"
#include "codec/DecodeBudget.h"
#include "codec/DecodeCommon.h"

namespace {

constexpr const char* kKind = "PNG";
// Ancillary chunks that libpng would otherwise keep in memory, decompressed, are held to this size.
constexpr png_alloc_size_t kChunkMallocMax = 8 * 1024 * 1024;
constexpr png_uint_32 kChunkCacheMax = 1000;

// Plain data shared between DecodePng, the guarded steps and the callbacks.
struct TPngReader {
  png_structp Png;
  png_infop Info;
  TImageInput* Input;
  char Message[256];
  // The first bytes of the file: signature, IHDR length and name, width and height. Kept so that a
  // size refused by libpng's own limits can still be named.
  std::uint8_t Head[24];
  std::size_t HeadCount;
  bool InfoRead;
  bool GammaSeen;
  std::uint32_t Gamma;
  int Passes;
};

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

extern "C" {

void PngError(png_structp png, png_const_charp message) {
  auto* reader = static_cast<TPngReader*>(png_get_error_ptr(png));
  std::snprintf(reader->Message, sizeof reader->Message, "%s", message != nullptr ? message : "");
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep data, size_t length) {
  auto* reader = static_cast<TPngReader*>(png_get_io_ptr(png));
  const std::size_t got = reader->Input->Read(data, length);
  if (reader->HeadCount < sizeof reader->Head) {
    const std::size_t keep = std::min(got, sizeof reader->Head - reader->HeadCount);
    std::memcpy(reader->Head + reader->HeadCount, data, keep);
    reader->HeadCount += keep;
  }
  if (got != length) png_error(png, "unexpected end of file");
}

// Every ancillary chunk but tRNS reaches this handler and is dropped unread, except that the first
// valid gAMA before the image data is remembered: the gamma table is computed from the chunk's own
// value, whatever libpng would make of it alongside sRGB, iCCP or cHRM. Unknown critical chunks are
// left unhandled, so libpng refuses them.
int PngChunk(png_structp png, png_unknown_chunkp chunk) {
  auto* reader = static_cast<TPngReader*>(png_get_user_chunk_ptr(png));
  if ((chunk->name[0] & 0x20) == 0) return 0;
  if (!reader->InfoRead && !reader->GammaSeen && std::memcmp(chunk->name, "gAMA", 4) == 0 && chunk->size == 4) {
    reader->Gamma = BigEndian32(chunk->data);
    reader->GammaSeen = true;
  }
  return 1;
}

}  // extern "C"

bool GuardedReadInfo(TPngReader* reader) {
  if (setjmp(png_jmpbuf(reader->Png))) return false;
  png_set_read_fn(reader->Png, reader, PngRead);
  png_set_user_limits(reader->Png, static_cast<png_uint_32>(kMaxPictureSide),
                      static_cast<png_uint_32>(kMaxPictureSide));
  png_set_chunk_cache_max(reader->Png, kChunkCacheMax);
  png_set_chunk_malloc_max(reader->Png, kChunkMallocMax);
  png_set_read_user_chunk_fn(reader->Png, reader, PngChunk);
  // Unknown chunks and the known ancillary ones other than tRNS go to PngChunk; gAMA too.
  png_set_keep_unknown_chunks(reader->Png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_keep_unknown_chunks(reader->Png, PNG_HANDLE_CHUNK_ALWAYS, reinterpret_cast<png_const_bytep>("gAMA"), 1);
  png_read_info(reader->Png, reader->Info);
  return true;
}

bool GuardedPrepareRows(TPngReader* reader) {
  if (setjmp(png_jmpbuf(reader->Png))) return false;
  if (png_get_bit_depth(reader->Png, reader->Info) == 16) png_set_strip_16(reader->Png);
  if (png_get_bit_depth(reader->Png, reader->Info) < 8) png_set_packing(reader->Png);
  reader->Passes = png_set_interlace_handling(reader->Png);
  png_read_update_info(reader->Png, reader->Info);
  return true;
}

bool GuardedReadRow(TPngReader* reader, png_bytep row) {
  if (setjmp(png_jmpbuf(reader->Png))) return false;
  png_read_row(reader->Png, row, nullptr);
  return true;
}

bool GuardedReadEnd(TPngReader* reader) {
  if (setjmp(png_jmpbuf(reader->Png))) return false;
  png_read_end(reader->Png, nullptr);
  return true;
}

// Frees libpng's structures on every path.
class TPngStructs {
 public:
  explicit TPngStructs(TPngReader& reader) : reader_(reader) {}
  TPngStructs(const TPngStructs&) = delete;
  TPngStructs& operator=(const TPngStructs&) = delete;
  ~TPngStructs() {
    if (reader_.Png != nullptr) png_destroy_read_struct(&reader_.Png, &reader_.Info, nullptr);
  }

 private:
  TPngReader& reader_;
};

[[noreturn]] void Fail(const TPngReader& reader) {
  ThrowDecodeError(kKind, *reader.Input, reader.Message);
}

// The gamma table of the file: v -> Round(255 * (v/255)^(1/(2.2 * g/100000))), rounding half to
// even; the identity without a gAMA chunk or with g = 0.
std::array<std::uint8_t, 256> GammaTable(bool gammaSeen, std::uint32_t gamma) {
  std::array<std::uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) table[v] = static_cast<std::uint8_t>(v);
  if (!gammaSeen || gamma == 0) return table;
  const double exponent = 1.0 / (2.2 * static_cast<double>(gamma) / 100000.0);
  for (int v = 0; v < 256; ++v) {
    const double value = std::nearbyint(255.0 * std::pow(v / 255.0, exponent));
    table[v] = static_cast<std::uint8_t>(value < 0.0 ? 0.0 : (value > 255.0 ? 255.0 : value));
  }
  return table;
}

// A pixel of a picture whose single transparent colour is `key`: alpha 0 where it has that colour.
TColor32 KeyedOrOpaque(std::uint8_t r, std::uint8_t g, std::uint8_t b, bool hasKey, TColor32 key) {
  const TColor32 color = Color32(r, g, b);
  if (hasKey && color == key) return color & 0x00FFFFFFu;
  return color;
}

// Turns one row of samples, as libpng left them at the start of the row, into straight pixels in place (colour
// through the gamma table, alpha as stored). The samples take at most 4 bytes per pixel, so working from the right
// never overwrites a sample that is still to be read.
struct TRowConverter {
  int ColorType = 0;
  std::array<std::uint8_t, 256> Gamma{};
  std::array<TColor32, 256> Table{};  // grey level or palette index -> pixel (types 0 and 3)
  bool HasKey = false;                // type 2 with tRNS
  TColor32 Key = 0;                   // the transparent colour after the gamma table, alpha 255
  TPictureTransparency Transparency;  // the rule the picture follows

  void Convert(TColor32* pixels, int width) const {
    const auto* samples = reinterpret_cast<const std::uint8_t*>(pixels);
    switch (ColorType) {
      case PNG_COLOR_TYPE_GRAY:
      case PNG_COLOR_TYPE_PALETTE:
        for (int x = width - 1; x >= 0; --x) pixels[x] = Table[samples[x]];
        break;
      case PNG_COLOR_TYPE_RGB:
        for (int x = width - 1; x >= 0; --x) {
          const std::uint8_t* s = samples + 3 * x;
          pixels[x] = KeyedOrOpaque(Gamma[s[0]], Gamma[s[1]], Gamma[s[2]], HasKey, Key);
        }
        break;
      case PNG_COLOR_TYPE_GRAY_ALPHA:
        for (int x = width - 1; x >= 0; --x) {
          const std::uint8_t* s = samples + 2 * x;
          const std::uint8_t c = Gamma[s[0]];
          pixels[x] = Color32(c, c, c, s[1]);
        }
        break;
      case PNG_COLOR_TYPE_RGB_ALPHA:
        for (int x = width - 1; x >= 0; --x) {
          const std::uint8_t* s = samples + 4 * x;
          pixels[x] = Color32(Gamma[s[0]], Gamma[s[1]], Gamma[s[2]], s[3]);
        }
        break;
      default:
        break;
    }
  }
};

// Fills the converter's tables from the file's header, palette, tRNS and gamma.
void PrepareConverter(const TPngReader& reader, int colorType, int bitDepth, TRowConverter& converter) {
  converter.ColorType = colorType;
  converter.Gamma = GammaTable(reader.GammaSeen, reader.Gamma);
  const auto& gamma = converter.Gamma;

  png_bytep transAlpha = nullptr;
  int transCount = 0;
  png_color_16p transColor = nullptr;
  const bool hasTrns = png_get_tRNS(reader.Png, reader.Info, &transAlpha, &transCount, &transColor) & PNG_INFO_tRNS;

  // A tRNS sample as an 8-bit level: the high byte of a 16-bit sample, a low-bit-depth sample
  // widened like the picture's own samples (out-of-range values are masked to the bit depth, as
  // libpng reads them).
  const auto keyLevel = [bitDepth](png_uint_16 value) -> std::uint8_t {
    if (bitDepth == 16) return static_cast<std::uint8_t>(value >> 8);
    if (bitDepth == 8) return static_cast<std::uint8_t>(value & 0xFF);
    const unsigned max = (1u << bitDepth) - 1;
    return static_cast<std::uint8_t>((value & max) * (255 / max));
  };

  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY: {
      const unsigned max = bitDepth >= 8 ? 255u : (1u << bitDepth) - 1;
      const bool hasKey = hasTrns && transColor != nullptr;
      const std::uint8_t keyGrey = hasKey ? gamma[keyLevel(transColor->gray)] : 0;
      const TColor32 key = Color32(keyGrey, keyGrey, keyGrey);
      if (hasKey) converter.Transparency = {TTransparency::KeyColor, key};
      for (unsigned v = 0; v < 256; ++v) {
        const std::uint8_t c = gamma[v <= max ? v * (255 / max) : 0];
        converter.Table[v] = KeyedOrOpaque(c, c, c, hasKey, key);
      }
      break;
    }
    case PNG_COLOR_TYPE_RGB:
      converter.HasKey = hasTrns && transColor != nullptr;
      if (converter.HasKey) {
        converter.Key = Color32(gamma[keyLevel(transColor->red)], gamma[keyLevel(transColor->green)],
                                gamma[keyLevel(transColor->blue)]);
        converter.Transparency = {TTransparency::KeyColor, converter.Key};
      }
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
    case PNG_COLOR_TYPE_RGB_ALPHA:
      converter.Transparency = {TTransparency::Alpha, 0};
      break;
    case PNG_COLOR_TYPE_PALETTE: {
      png_colorp palette = nullptr;
      int paletteCount = 0;
      if (!(png_get_PLTE(reader.Png, reader.Info, &palette, &paletteCount) & PNG_INFO_PLTE)) paletteCount = 0;
      // Indices beyond the palette are black; every entry's alpha is its tRNS value, 255 beyond the chunk.
      if (!hasTrns || transAlpha == nullptr) transCount = 0;
      std::array<TColor32, 256> colors{};
      for (int i = 0; i < 256; ++i) {
        const auto t = static_cast<std::uint8_t>(i < transCount ? transAlpha[i] : 255);
        colors[i] = i < paletteCount
                        ? Color32(gamma[palette[i].red], gamma[palette[i].green], gamma[palette[i].blue], t)
                        : Color32(0, 0, 0, t);
      }
      converter.Table = colors;
      int partial = 0;
      for (int i = 0; i < transCount; ++i) partial += transAlpha[i] != 255;
      if (partial == 1) {
        // The transparent colour is that of the first fully transparent entry, else black.
        TColor32 key = Color32(0, 0, 0);
        for (int i = 0; i < transCount; ++i) {
          if (transAlpha[i] == 0) {
            key = colors[i] | 0xFF000000u;
            break;
          }
        }
        converter.Transparency = {TTransparency::KeyColor, key};
      } else if (partial > 1) {
        converter.Transparency = {TTransparency::PaletteAlpha, 0};
      }
      break;
    }
    default:
      break;
  }
}

int Channels(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
      return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 0;
  }
}

// ---- The renderer's direct road through the image data ---------------------------------------------------------
//
// libpng unfilters every row it reads, and the renderer must read every row to give a file the whole decode's
// verdict; below the range, though, only the checks count. For a file whose every byte can be read at any offset,
// 8 bits a sample and not interlaced, the image data is therefore inflated here: every row is inflated and its filter
// byte checked, but only the rows up to the last one the sink wants are unfiltered (exactly as libpng unfilters them:
// the filters are the format's own arithmetic). The road is taken only as far as the file is plainly well formed,
// so that libpng would read it without a complaint: consecutive IDAT chunks whose lengths libpng allows and whose
// CRCs hold, one zlib stream (the window its header names, as libpng inflates it) that gives exactly the picture's
// rows and ends with the last IDAT's data, valid filter bytes, and then chunks of valid names, modest lengths and
// good CRCs, ancillary ones only, up to an empty IEND. On anything else the road gives up without a verdict and the
// file is read by libpng from where png_read_info left it (nothing of the input is consumed on this road), the sink
// starting over, so that a damaged file gets libpng's own words.

std::uint32_t BigEndianAt(const std::uint8_t* p) {
  return BigEndian32(p);
}

bool ChunkNameIsValid(const std::uint8_t* name) {
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t c = name[i];
    if (c < 65 || c > 122 || (c > 90 && c < 97)) return false;
  }
  return true;
}

#ifdef __SSE2__
// Average and Paeth for 3 and 4 bytes a pixel, the channels of a pixel side by side in 16-bit lanes (the dependency
// runs from pixel to pixel, not from channel to channel). Pixels are moved 4 bytes at a time, so both rows must
// have kUnfilterPadding bytes to spare after `bytes`; the next pixel is loaded before a 3-byte pixel's store runs
// over its first byte.
constexpr std::size_t kUnfilterPadding = 4;

__m128i LoadPixel(const std::uint8_t* p) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), _mm_setzero_si128());
}
void StorePixel(std::uint8_t* p, __m128i v) {
  const auto packed = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
  std::memcpy(p, &packed, 4);
}

template <std::size_t bpp>
void UnfilterWide(int filter, std::uint8_t* row, const std::uint8_t* previous, std::size_t bytes) {
  const __m128i low = _mm_set1_epi16(0xFF);
  __m128i a = _mm_setzero_si128();  // the unfiltered pixel on the left
  __m128i c = _mm_setzero_si128();  // the pixel above that one
  __m128i x = LoadPixel(row);
  for (std::size_t i = 0; i + bpp <= bytes; i += bpp) {
    const __m128i b = LoadPixel(previous + i);
    const __m128i next = LoadPixel(row + i + bpp);
    __m128i predictor;
    if (filter == 3) {
      predictor = _mm_srli_epi16(_mm_add_epi16(a, b), 1);
    } else {
      __m128i pa = _mm_sub_epi16(b, c);  // p - a, with p = a + b - c
      __m128i pb = _mm_sub_epi16(a, c);  // p - b
      __m128i pc = _mm_add_epi16(pa, pb);
      pa = _mm_max_epi16(pa, _mm_sub_epi16(_mm_setzero_si128(), pa));
      pb = _mm_max_epi16(pb, _mm_sub_epi16(_mm_setzero_si128(), pb));
      pc = _mm_max_epi16(pc, _mm_sub_epi16(_mm_setzero_si128(), pc));
      const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
      const __m128i takeA = _mm_cmpeq_epi16(smallest, pa);
      const __m128i takeB = _mm_cmpeq_epi16(smallest, pb);
      const __m128i bOrC = _mm_or_si128(_mm_and_si128(takeB, b), _mm_andnot_si128(takeB, c));
      predictor = _mm_or_si128(_mm_and_si128(takeA, a), _mm_andnot_si128(takeA, bOrC));
    }
    a = _mm_and_si128(_mm_add_epi16(x, predictor), low);
    StorePixel(row + i, a);
    x = next;
    c = b;
  }
}
#else
constexpr std::size_t kUnfilterPadding = 0;
#endif

// The format's unfiltering of one row of `bytes` bytes in place (`previous` is the unfiltered row above, zeros for
// the first), `bpp` bytes a pixel. Both rows have kUnfilterPadding bytes to spare after `bytes`.
void Unfilter(int filter, std::uint8_t* row, const std::uint8_t* previous, std::size_t bytes, std::size_t bpp) {
#ifdef __SSE2__
  if ((filter == 3 || filter == 4) && (bpp == 3 || bpp == 4)) {
    if (bpp == 3) {
      UnfilterWide<3>(filter, row, previous, bytes);
    } else {
      UnfilterWide<4>(filter, row, previous, bytes);
    }
    return;
  }
#endif
  switch (filter) {
    case 1:
      for (std::size_t i = bpp; i < bytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
      break;
    case 2:
      for (std::size_t i = 0; i < bytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + previous[i]);
      break;
    case 3:
      for (std::size_t i = 0; i < bpp; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (previous[i] >> 1));
      for (std::size_t i = bpp; i < bytes; ++i) {
        row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - bpp] + previous[i]) >> 1));
      }
      break;
    case 4:
      for (std::size_t i = 0; i < bpp; ++i) row[i] = static_cast<std::uint8_t>(row[i] + previous[i]);
      for (std::size_t i = bpp; i < bytes; ++i) {
        const int a = row[i - bpp], b = previous[i], c = previous[i - bpp];
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        row[i] = static_cast<std::uint8_t>(row[i] + predictor);
      }
      break;
    default:
      break;
  }
}

// Frees the inflater on every path.
struct TInflater {
  z_stream Stream{};
  bool Started = false;
  ~TInflater() {
    if (Started) inflateEnd(&Stream);
  }
};

// Reads the image data as described above into the sink. False: the road gave up, and the sink has to start over.
bool DecodeRowsDirectly(const TImageInput& input, TPictureSink& sink, const TRowConverter& converter, int width,
                        int height, int channels) {
  const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
  const std::uint64_t rawSize = std::uint64_t{rowBytes + 1} * static_cast<std::uint64_t>(height);
  // libpng allows an IDAT chunk up to about its raw data (and never less than its chunk limit).
  const std::uint64_t idatLimit = std::max<std::uint64_t>(rawSize, kChunkMallocMax);
  constexpr std::uint32_t kMaxChunkAfterIdat = 1u << 20;
  constexpr int kMaxChunksAfterIdat = 1000;

  // png_read_info stops right after the first IDAT chunk's length and name.
  std::uint64_t at = input.Position();
  std::uint8_t header[8];
  if (at < 8 || input.ReadAt(at - 8, header, 8) != 8 || std::memcmp(header + 4, "IDAT", 4) != 0) return false;
  std::uint32_t chunkLength = BigEndianAt(header);

  TInflater inflater;
  if (inflateInit2(&inflater.Stream, 0) != Z_OK) return false;  // the window the stream's header names
  inflater.Started = true;
  z_stream& z = inflater.Stream;

  const int lastRow = sink.BeginRow() < sink.EndRow() ? sink.EndRow() - 1 : -1;
  std::vector<std::uint8_t> row(rowBytes + 1 + kUnfilterPadding), previous(rowBytes + 1 + kUnfilterPadding, 0);
  std::vector<std::uint8_t> data(std::size_t{1} << 16);
  std::uint8_t spare = 0;  // after the last row: any further output is data the picture has no room for
  std::uint64_t produced = 0;
  int y = 0;
  bool first = true;
  bool ended = false;
  while (!ended) {
    if (chunkLength > idatLimit || chunkLength > 0x7FFFFFFFu) return false;
    // The chunk's data, piece by piece, through the CRC and the inflater.
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4));
    std::uint64_t left = chunkLength;
    std::uint64_t offset = at;
    while (left > 0) {
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, data.size()));
      if (input.ReadAt(offset, data.data(), piece) != piece) return false;
      if (first && (data[0] >> 4) > 7) return false;  // libpng's own window check
      first = false;
      crc = static_cast<std::uint32_t>(crc32(crc, data.data(), static_cast<uInt>(piece)));
      offset += piece;
      left -= piece;
      z.next_in = data.data();
      z.avail_in = static_cast<uInt>(piece);
      while (z.avail_in > 0) {
        if (ended) return false;  // compressed data after the stream's end
        if (y < height) {
          const std::size_t filled = static_cast<std::size_t>(produced % (rowBytes + 1));
          z.next_out = row.data() + filled;
          z.avail_out = static_cast<uInt>(rowBytes + 1 - filled);
        } else {
          z.next_out = &spare;
          z.avail_out = 1;
        }
        const uInt before = z.avail_out;
        const int status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return false;
        const uInt out = before - z.avail_out;
        if (y >= height && out > 0) return false;
        produced += out;
        if (y < height && produced % (rowBytes + 1) == 0 && out > 0) {
          // A whole row: its filter byte must be one of the format's; rows up to the last wanted one are unfiltered.
          if (row[0] > 4) return false;
          if (y <= lastRow) {
            Unfilter(row[0], row.data() + 1, previous.data() + 1, rowBytes, static_cast<std::size_t>(channels));
            if (sink.Wants(y)) {
              TColor32* pixels = sink.Row(y);
              std::memcpy(pixels, row.data() + 1, rowBytes);
              converter.Convert(pixels, width);
              sink.RowDone(y);
            }
            std::swap(row, previous);
          }
          ++y;
        }
        if (status == Z_STREAM_END) ended = true;
        if (status == Z_BUF_ERROR && z.avail_in > 0) return false;
      }
    }
    std::uint8_t tail[12];
    if (input.ReadAt(at + chunkLength, tail, 12) != 12 || BigEndianAt(tail) != crc) return false;
    at += chunkLength + 12;
    const bool nextIsIdat = std::memcmp(tail + 8, "IDAT", 4) == 0;
    if (ended && nextIsIdat) return false;
    if (!ended && !nextIsIdat) return false;  // the image data stops short
    chunkLength = BigEndianAt(tail + 4);
    if (!ChunkNameIsValid(tail + 8)) return false;
  }
  if (y != height || produced != rawSize) return false;

  // The chunks up to IEND: `at` is past the first one's length and name.
  for (int chunks = 0;; ++chunks) {
    std::uint8_t name[4];
    if (chunks >= kMaxChunksAfterIdat || input.ReadAt(at - 4, name, 4) != 4 || !ChunkNameIsValid(name)) return false;
    if (chunkLength > kMaxChunkAfterIdat) return false;
    const bool iend = std::memcmp(name, "IEND", 4) == 0;
    if (iend ? chunkLength != 0 : (name[0] & 0x20) == 0) return false;  // critical chunks other than IEND
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, name, 4));
    std::uint64_t left = chunkLength;
    std::uint64_t offset = at;
    while (left > 0) {
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, data.size()));
      if (input.ReadAt(offset, data.data(), piece) != piece) return false;
      crc = static_cast<std::uint32_t>(crc32(crc, data.data(), static_cast<uInt>(piece)));
      offset += piece;
      left -= piece;
    }
    std::uint8_t tail[12];
    const std::size_t tailSize = iend ? 4 : 12;
    if (input.ReadAt(at + chunkLength, tail, tailSize) != tailSize || BigEndianAt(tail) != crc) return false;
    if (iend) return true;
    at += chunkLength + 12;
    chunkLength = BigEndianAt(tail + 4);
  }
}

}  // namespace

void DecodePng(TImageInput& input, TPictureSink& sink) {
  TPngReader reader{};
  reader.Input = &input;
  reader.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, PngError, PngWarning);
  TPngStructs structs(reader);
  if (reader.Png == nullptr) throw EImageError("The PNG decoder could not be started.");
  reader.Info = png_create_info_struct(reader.Png);
  if (reader.Info == nullptr) throw EImageError("The PNG decoder could not be started.");

  if (!GuardedReadInfo(&reader)) {
    // libpng refuses sides beyond its limits itself; name the size the header claims.
    if (reader.HeadCount >= 24 && std::memcmp(reader.Head + 12, "IHDR", 4) == 0) {
      sink.CheckSize(BigEndian32(reader.Head + 16), BigEndian32(reader.Head + 20));
    }
    Fail(reader);
  }
  reader.InfoRead = true;

  const png_uint_32 width = png_get_image_width(reader.Png, reader.Info);
  const png_uint_32 height = png_get_image_height(reader.Png, reader.Info);
  const int bitDepth = png_get_bit_depth(reader.Png, reader.Info);
  const int colorType = png_get_color_type(reader.Png, reader.Info);
  const int channels = Channels(colorType);
  sink.CheckSize(width, height);
  if (width == 0 || height == 0 || channels == 0) ThrowDecodeError(kKind, input, "invalid header");

  // Deflate cannot expand one byte into more than 1032, so a file far too short for its picture is
  // refused before the picture is allocated.
  if (input.KnownSize() >= 0) {
    const std::uint64_t rowBytes = (std::uint64_t{width} * static_cast<unsigned>(channels * bitDepth) + 7) / 8 + 1;
    if (rowBytes * height > 1100 * static_cast<std::uint64_t>(input.KnownSize()) + (1u << 20)) {
      throw EImageError("The PNG file is truncated: it is too short for a picture of " + std::to_string(width) + "x" +
                        std::to_string(height) + " pixels.");
    }
  }

  if (!GuardedPrepareRows(&reader)) Fail(reader);
  if (png_get_rowbytes(reader.Png, reader.Info) > std::size_t{width} * 4) {
    ThrowDecodeError(kKind, input, "unexpected row layout");
  }

  TRowConverter converter;
  PrepareConverter(reader, colorType, bitDepth, converter);
  sink.SetTransparency(converter.Transparency);

  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  sink.Header(w, h);
  sink.Start(w, h);
  // The renderer's sink reads a plainly well-formed file on the direct road; the sink starts over if it gives up.
  if (reader.Passes == 1 && bitDepth == 8 && sink.Whole() == nullptr && input.CanReadAt()) {
    if (DecodeRowsDirectly(input, sink, converter, w, h, channels)) return;
    sink.Start(w, h);
  }
  // Rows the sink does not want are still read (libpng inflates and unfilters them) into a scratch row, so
  // that every defect of the file is found as when the whole picture is kept.
  std::vector<TColor32> scratch(static_cast<std::size_t>(w));
  const auto target = [&](int y) { return reinterpret_cast<png_bytep>(sink.Wants(y) ? sink.Row(y) : scratch.data()); };
  if (reader.Passes > 1) {
    // Interlaced: libpng gathers the passes in the rows, so each wanted row keeps its buffer to the end. A sink that
    // wants many rows (an averaging cut of a tall range) holds them under its budget.
    TBudgetClaim claim;
    if (sink.Budget() != nullptr) {
      std::uint64_t wanted = 0;
      for (int y = sink.BeginRow(); y < sink.EndRow(); ++y) wanted += sink.Wants(y) ? 1 : 0;
      claim.Take(sink.Budget(), wanted * static_cast<std::uint64_t>(w) * 4);
    }
    for (int pass = 0; pass < reader.Passes; ++pass) {
      for (int y = 0; y < h; ++y) {
        if (!GuardedReadRow(&reader, target(y))) Fail(reader);
      }
    }
    for (int y = sink.BeginRow(); y < sink.EndRow(); ++y) {
      if (!sink.Wants(y)) continue;
      converter.Convert(sink.Row(y), w);
      sink.RowDone(y);
    }
  } else {
    for (int y = 0; y < h; ++y) {
      if (!sink.Wants(y)) {
        if (!GuardedReadRow(&reader, reinterpret_cast<png_bytep>(scratch.data()))) Fail(reader);
        continue;
      }
      TColor32* row = sink.Row(y);
      if (!GuardedReadRow(&reader, reinterpret_cast<png_bytep>(row))) Fail(reader);
      converter.Convert(row, w);
      sink.RowDone(y);
    }
  }
  if (!GuardedReadEnd(&reader)) Fail(reader);
}
