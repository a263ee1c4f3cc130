#pragma once

// Fixture writers for the picture loading tests: small PNG, GIF, JPEG, BMP and WebP files made in memory
// with the libraries' own encoders (BMP and GIF by hand), so each test states the pixels it stores.

// jpeglib.h needs FILE and size_t declared before it.
// clang-format off
#include <stdio.h>
#include <jpeglib.h>
// clang-format on

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "base/Bitmap32.h"
#include "base/Color.h"

namespace imgtest {

using TBytes = std::vector<std::uint8_t>;

// ---- files --------------------------------------------------------------------------------------

using ::TTempDir;

inline TBytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- PNG ----------------------------------------------------------------------------------------

struct TPngFixture {
  int Width = 1;
  int Height = 1;
  int ColorType = PNG_COLOR_TYPE_RGB;
  int BitDepth = 8;
  bool Interlaced = false;
  // Samples row by row, channel by channel, at the file's bit depth.
  std::vector<std::uint16_t> Samples;
  std::vector<png_color> Palette;
  std::vector<std::uint8_t> TransAlpha;    // palette tRNS
  std::optional<png_color_16> TransColor;  // grey or RGB tRNS
  std::optional<std::uint32_t> Gamma;      // raw gAMA value, written as it stands (0 included)
  bool SrgbChunk = false;
};

inline int PngChannels(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
      return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    default:
      return 4;
  }
}

extern "C" inline void PngTestWrite(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<TBytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
extern "C" inline void PngTestFlush(png_structp) {}

// Writes a PNG through libpng. Errors abort the test program (fixtures are always valid).
inline TBytes MakePng(const TPngFixture& fixture) {
  TBytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) std::abort();
  png_set_write_fn(png, &out, PngTestWrite, PngTestFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(fixture.Width), static_cast<png_uint_32>(fixture.Height),
               fixture.BitDepth, fixture.ColorType, fixture.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!fixture.Palette.empty()) {
    png_set_PLTE(png, info, fixture.Palette.data(), static_cast<int>(fixture.Palette.size()));
  }
  if (!fixture.TransAlpha.empty()) {
    png_set_tRNS(png, info, fixture.TransAlpha.data(), static_cast<int>(fixture.TransAlpha.size()), nullptr);
  }
  if (fixture.TransColor) {
    png_color_16 trans = *fixture.TransColor;
    png_set_tRNS(png, info, nullptr, 1, &trans);
  }
  png_write_info_before_PLTE(png, info);
  if (fixture.SrgbChunk) {
    const png_byte intent = 0;
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("sRGB"), &intent, 1);
  }
  if (fixture.Gamma) {
    const std::uint32_t g = *fixture.Gamma;
    const png_byte data[4] = {static_cast<png_byte>(g >> 24), static_cast<png_byte>(g >> 16),
                              static_cast<png_byte>(g >> 8), static_cast<png_byte>(g)};
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("gAMA"), data, 4);
  }
  png_write_info(png, info);
  if (fixture.BitDepth == 16) png_set_swap(png);  // our samples are host-order 16-bit words
  if (fixture.BitDepth < 8) png_set_packing(png);

  const int channels = PngChannels(fixture.ColorType);
  const std::size_t rowSamples = static_cast<std::size_t>(fixture.Width) * channels;
  std::vector<std::vector<png_byte>> rows(static_cast<std::size_t>(fixture.Height));
  for (int y = 0; y < fixture.Height; ++y) {
    auto& row = rows[static_cast<std::size_t>(y)];
    for (std::size_t i = 0; i < rowSamples; ++i) {
      const std::uint16_t s = fixture.Samples.at(static_cast<std::size_t>(y) * rowSamples + i);
      if (fixture.BitDepth == 16) {
        row.push_back(static_cast<png_byte>(s & 0xFF));
        row.push_back(static_cast<png_byte>(s >> 8));
      } else {
        row.push_back(static_cast<png_byte>(s));
      }
    }
  }
  std::vector<png_bytep> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

inline void AppendBigEndian32(TBytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// One PNG chunk with its length and CRC.
inline void AppendPngChunk(TBytes& out, const char* type, const TBytes& data) {
  AppendBigEndian32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  AppendBigEndian32(out, static_cast<std::uint32_t>(crc));
}

// A signature and a well-formed IHDR claiming the given size, then a tiny IDAT and IEND.
inline TBytes PngHeaderOnly(std::uint32_t width, std::uint32_t height, int colorType = PNG_COLOR_TYPE_RGB) {
  TBytes out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  TBytes ihdr;
  AppendBigEndian32(ihdr, width);
  AppendBigEndian32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, static_cast<std::uint8_t>(colorType), 0, 0, 0});
  AppendPngChunk(out, "IHDR", ihdr);
  AppendPngChunk(out, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  AppendPngChunk(out, "IEND", {});
  return out;
}

// ---- GIF ----------------------------------------------------------------------------------------

struct TGifColor {
  std::uint8_t Red = 0;
  std::uint8_t Green = 0;
  std::uint8_t Blue = 0;
};

struct TGifFrame {
  int Left = 0;
  int Top = 0;
  int Width = 1;
  int Height = 1;
  bool Interlaced = false;
  std::vector<TGifColor> LocalColors;  // empty: none
  int TransparentIndex = -1;           // -1: no Graphic Control Extension
  std::vector<std::uint8_t> Indices;   // row by row, top to bottom
  int MinCodeSize = 8;
  bool DeferClear = false;  // a full code table goes on without a clear code
};

inline TGifFrame GifFrame(int left, int top, int width, int height, std::vector<std::uint8_t> indices,
                          int transparentIndex = -1) {
  TGifFrame frame;
  frame.Left = left;
  frame.Top = top;
  frame.Width = width;
  frame.Height = height;
  frame.Indices = std::move(indices);
  frame.TransparentIndex = transparentIndex;
  return frame;
}

struct TGifFixture {
  int ScreenWidth = 1;
  int ScreenHeight = 1;
  int BackgroundIndex = 0;
  std::vector<TGifColor> GlobalColors;  // empty: no global colour table
  std::vector<TGifFrame> Frames;
};

// Codes packed least significant bit first, the code size following what a decoder's table does: it adds an
// entry for every code but the first after a clear code, up to 4096, and widens the codes when its next
// entry needs another bit.
class TGifCodeWriter {
 public:
  explicit TGifCodeWriter(int minCodeSize) : minCodeSize_(minCodeSize) { Reset(); }
  void Put(int code) {
    bits_ |= static_cast<std::uint64_t>(code) << count_;
    count_ += codeSize_;
    while (count_ >= 8) {
      Bytes.push_back(static_cast<std::uint8_t>(bits_));
      bits_ >>= 8;
      count_ -= 8;
    }
    if (code == (1 << minCodeSize_)) {
      Reset();
      return;
    }
    if (!first_ && next_ < 4096) {
      ++next_;
      if (next_ >= (1 << codeSize_) && codeSize_ < 12) ++codeSize_;
    }
    first_ = false;
  }
  void Flush() {
    if (count_ > 0) Bytes.push_back(static_cast<std::uint8_t>(bits_));
    bits_ = 0;
    count_ = 0;
  }
  std::vector<std::uint8_t> Bytes;

 private:
  void Reset() {
    codeSize_ = minCodeSize_ + 1;
    next_ = (1 << minCodeSize_) + 2;
    first_ = true;
  }
  int minCodeSize_;
  int codeSize_ = 0;
  int next_ = 0;
  bool first_ = true;
  std::uint64_t bits_ = 0;
  int count_ = 0;
};

// LZW codes of `pixels`: a clear code first, then the strings, then the end code. When the 4096-entry
// table is full, a clear code follows, or with `deferClear` the codes go on against the full table.
inline std::vector<int> GifLzwCodes(const std::vector<std::uint8_t>& pixels, int minCodeSize, bool deferClear) {
  const int clear = 1 << minCodeSize;
  std::vector<int> codes = {clear};
  std::map<std::pair<int, int>, int> table;
  int next = clear + 2;
  int prefix = pixels.at(0);
  for (std::size_t i = 1; i < pixels.size(); ++i) {
    const auto key = std::make_pair(prefix, int{pixels[i]});
    const auto found = table.find(key);
    if (found != table.end()) {
      prefix = found->second;
      continue;
    }
    codes.push_back(prefix);
    if (next < 4096) {
      table[key] = next++;
    } else if (!deferClear) {
      codes.push_back(clear);
      table.clear();
      next = clear + 2;
    }
    prefix = pixels[i];
  }
  codes.push_back(prefix);
  codes.push_back(clear + 1);
  return codes;
}

// Packs codes and cuts them into data sub-blocks, with the terminating empty one.
inline TBytes GifImageData(const std::vector<int>& codes, int minCodeSize) {
  TGifCodeWriter writer(minCodeSize);
  for (int code : codes) writer.Put(code);
  writer.Flush();
  TBytes out;
  for (std::size_t at = 0; at < writer.Bytes.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, writer.Bytes.size() - at);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), writer.Bytes.begin() + static_cast<long>(at),
               writer.Bytes.begin() + static_cast<long>(at + n));
  }
  out.push_back(0);
  return out;
}

inline void AppendGifColors(TBytes& out, const std::vector<TGifColor>& colors) {
  for (const TGifColor& c : colors) out.insert(out.end(), {c.Red, c.Green, c.Blue});
}

// The size bits of a colour table (2 << bits entries); tables must have a power-of-two size from 2 to 256.
inline std::uint8_t GifTableBits(std::size_t count) {
  std::uint8_t bits = 0;
  while ((std::size_t{2} << bits) < count) ++bits;
  if ((std::size_t{2} << bits) != count) std::abort();
  return bits;
}

// A GIF89a file of the fixture's frames.
inline TBytes MakeGif(const TGifFixture& fixture) {
  TBytes out = {'G', 'I', 'F', '8', '9', 'a'};
  const auto le16 = [&out](int v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  le16(fixture.ScreenWidth);
  le16(fixture.ScreenHeight);
  out.push_back(fixture.GlobalColors.empty()
                    ? 0x70
                    : static_cast<std::uint8_t>(0xF0 | GifTableBits(fixture.GlobalColors.size())));
  out.push_back(static_cast<std::uint8_t>(fixture.BackgroundIndex));
  out.push_back(0);
  AppendGifColors(out, fixture.GlobalColors);
  for (const TGifFrame& frame : fixture.Frames) {
    if (frame.TransparentIndex >= 0) {
      out.insert(out.end(), {0x21, 0xF9, 4, 0x01, 0, 0, static_cast<std::uint8_t>(frame.TransparentIndex), 0});
    }
    out.push_back(0x2C);
    le16(frame.Left);
    le16(frame.Top);
    le16(frame.Width);
    le16(frame.Height);
    std::uint8_t flags = frame.Interlaced ? 0x40 : 0;
    if (!frame.LocalColors.empty()) flags |= static_cast<std::uint8_t>(0x80 | GifTableBits(frame.LocalColors.size()));
    out.push_back(flags);
    AppendGifColors(out, frame.LocalColors);
    std::vector<std::uint8_t> stream;
    std::vector<int> order;
    if (frame.Interlaced) {
      const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = start[pass]; y < frame.Height; y += step[pass]) order.push_back(y);
      }
    } else {
      for (int y = 0; y < frame.Height; ++y) order.push_back(y);
    }
    for (int y : order) {
      const auto row = frame.Indices.begin() + static_cast<long>(y) * frame.Width;
      stream.insert(stream.end(), row, row + frame.Width);
    }
    out.push_back(static_cast<std::uint8_t>(frame.MinCodeSize));
    const TBytes data = GifImageData(GifLzwCodes(stream, frame.MinCodeSize, frame.DeferClear), frame.MinCodeSize);
    out.insert(out.end(), data.begin(), data.end());
  }
  out.push_back(0x3B);
  return out;
}

// ---- JPEG ---------------------------------------------------------------------------------------

struct TJpegFixture {
  int Width = 16;
  int Height = 16;
  int Components = 3;  // 1 grey, 3 RGB, 4 CMYK
  J_COLOR_SPACE Space = JCS_RGB;
  std::vector<std::uint8_t> Samples;  // row by row, component by component
  int Quality = 90;
  bool Progressive = false;
  std::vector<jpeg_scan_info> Scans;  // a custom scan script (progressive)
  int LumaH = 2;                      // sampling factors of the first component (the others have 1x1)
  int LumaV = 2;
  int RestartInterval = 0;  // MCUs between restart markers; 0: none
};

inline TBytes MakeJpeg(const TJpegFixture& fixture) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(fixture.Width);
  info.image_height = static_cast<JDIMENSION>(fixture.Height);
  info.input_components = fixture.Components;
  info.in_color_space = fixture.Space;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, fixture.Quality, TRUE);
  if (fixture.Components == 3) {
    info.comp_info[0].h_samp_factor = fixture.LumaH;
    info.comp_info[0].v_samp_factor = fixture.LumaV;
  }
  info.restart_interval = static_cast<unsigned>(fixture.RestartInterval);
  if (fixture.Progressive) jpeg_simple_progression(&info);
  if (!fixture.Scans.empty()) {
    info.scan_info = fixture.Scans.data();
    info.num_scans = static_cast<int>(fixture.Scans.size());
  }
  jpeg_start_compress(&info, TRUE);
  const std::size_t stride = static_cast<std::size_t>(fixture.Width) * fixture.Components;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(fixture.Samples.data() + info.next_scanline * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  TBytes out(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

// The library's own decode of a JPEG at best quality, as 0xAARRGGBB pixels (CMYK left as C, M, Y, K
// bytes in a word: C in the low byte).
inline TBitmap32 ReferenceJpegDecode(const TBytes& file) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&info, TRUE);
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  info.dct_method = JDCT_ISLOW;
  info.do_fancy_upsampling = TRUE;
  jpeg_start_decompress(&info);
  TBitmap32 out(static_cast<int>(info.output_width), static_cast<int>(info.output_height));
  std::vector<JSAMPLE> row(static_cast<std::size_t>(info.output_width) * info.output_components);
  while (info.output_scanline < info.output_height) {
    const int y = static_cast<int>(info.output_scanline);
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
    for (int x = 0; x < out.Width(); ++x) {
      const JSAMPLE* s = row.data() + static_cast<std::size_t>(x) * info.output_components;
      out.SetPixel(x, y,
                   cmyk ? (TColor32{s[3]} << 24 | TColor32{s[2]} << 16 | TColor32{s[1]} << 8 | s[0])
                        : Color32(s[0], s[1], s[2]));
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return out;
}

// A test picture with gradients and some texture, so that JPEG has real work to do.
inline std::vector<std::uint8_t> GradientSamples(int width, int height, int components) {
  std::vector<std::uint8_t> samples;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < components; ++c) {
        samples.push_back(static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1) * (c + 1) + y * 3 * (c + 2) +
                                                    ((x * 7) ^ (y * 13)) % 23));
      }
    }
  }
  return samples;
}

// ---- BMP ----------------------------------------------------------------------------------------

inline void AppendLe16(TBytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void AppendLe32(TBytes& out, std::uint32_t v) {
  AppendLe16(out, v & 0xFFFF);
  AppendLe16(out, v >> 16);
}

struct TBmpHeader {
  std::uint32_t HeaderSize = 40;  // 12 (OS/2 core), 40, 52, 56, 108, 124, or an OS/2 2.x size
  std::int32_t Width = 1;
  std::int32_t Height = 1;  // negative: top-down
  std::uint16_t BitsPerPixel = 24;
  std::uint32_t Compression = 0;
  std::uint32_t ColorsUsed = 0;
  std::vector<std::uint32_t> Masks;         // written into a 52+ byte header, or after a 40-byte one
  std::vector<TColor32> Palette;            // written as B, G, R(, 0)
  std::optional<std::uint32_t> DataOffset;  // default: right after the palette
};

// A BMP file of `header` and the pixel data `data` as stored (rows, padding and all).
inline TBytes MakeBmp(const TBmpHeader& header, const TBytes& data) {
  const bool core = header.HeaderSize == 12;
  TBytes info;
  AppendLe32(info, header.HeaderSize);
  if (core) {
    AppendLe16(info, static_cast<std::uint32_t>(header.Width));
    AppendLe16(info, static_cast<std::uint32_t>(header.Height));
    AppendLe16(info, 1);
    AppendLe16(info, header.BitsPerPixel);
  } else {
    AppendLe32(info, static_cast<std::uint32_t>(header.Width));
    AppendLe32(info, static_cast<std::uint32_t>(header.Height));
    AppendLe16(info, 1);
    AppendLe16(info, header.BitsPerPixel);
    AppendLe32(info, header.Compression);
    AppendLe32(info, static_cast<std::uint32_t>(data.size()));
    AppendLe32(info, 2835);
    AppendLe32(info, 2835);
    AppendLe32(info, header.ColorsUsed);
    AppendLe32(info, 0);
    if (header.HeaderSize >= 52) {
      for (std::size_t i = 0; i < 4; ++i) AppendLe32(info, i < header.Masks.size() ? header.Masks[i] : 0);
    }
    info.resize(header.HeaderSize, 0);
    if (header.HeaderSize == 40) {
      for (std::uint32_t mask : header.Masks) AppendLe32(info, mask);
    }
  }
  for (TColor32 c : header.Palette) {
    info.push_back(BlueOf(c));
    info.push_back(GreenOf(c));
    info.push_back(RedOf(c));
    if (!core) info.push_back(0);
  }
  const std::uint32_t offset = header.DataOffset.value_or(static_cast<std::uint32_t>(14 + info.size()));
  TBytes out = {'B', 'M'};
  AppendLe32(out, static_cast<std::uint32_t>(14 + info.size() + data.size()));
  AppendLe32(out, 0);
  AppendLe32(out, offset);
  out.insert(out.end(), info.begin(), info.end());
  if (offset > out.size()) out.resize(offset, 0);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// ---- WebP ---------------------------------------------------------------------------------------

// A picture with gradients and an alpha ramp, as R, G, B, A bytes.
inline std::vector<std::uint8_t> WebpTestRgba(int width, int height, bool alpha) {
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      rgba.push_back(static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1)));
      rgba.push_back(static_cast<std::uint8_t>(y * 255 / std::max(1, height - 1)));
      rgba.push_back(static_cast<std::uint8_t>((x * 7 + y * 13) % 256));
      rgba.push_back(alpha ? static_cast<std::uint8_t>((x * 5 + y * 3) % 256) : 255);
    }
  }
  return rgba;
}

inline TBytes MakeWebp(int width, int height, bool lossless, bool alpha) {
  const std::vector<std::uint8_t> rgba = WebpTestRgba(width, height, alpha);
  std::uint8_t* output = nullptr;
  const std::size_t size = lossless ? WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &output)
                                    : WebPEncodeRGBA(rgba.data(), width, height, width * 4, 80, &output);
  if (size == 0) std::abort();
  TBytes out(output, output + size);
  WebPFree(output);
  return out;
}

// An animation of two frames on a canvas, the first frame smaller than the canvas and offset in it.
inline TBytes MakeAnimatedWebp(int canvasWidth, int canvasHeight) {
  WebPAnimEncoderOptions options;
  if (!WebPAnimEncoderOptionsInit(&options)) std::abort();
  options.allow_mixed = 0;
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(canvasWidth, canvasHeight, &options);
  const auto addFrame = [&](const std::vector<std::uint8_t>& rgba, int timestamp) {
    WebPConfig config;
    if (!WebPConfigInit(&config)) std::abort();
    config.lossless = 1;
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) std::abort();
    picture.use_argb = 1;
    picture.width = canvasWidth;
    picture.height = canvasHeight;
    if (!WebPPictureImportRGBA(&picture, rgba.data(), canvasWidth * 4)) std::abort();
    if (!WebPAnimEncoderAdd(encoder, &picture, timestamp, &config)) std::abort();
    WebPPictureFree(&picture);
  };
  // Frame 1: transparent but for a block in the middle, so the encoder crops it to a sub-rectangle.
  std::vector<std::uint8_t> first(static_cast<std::size_t>(canvasWidth) * canvasHeight * 4, 0);
  for (int y = canvasHeight / 4; y < canvasHeight * 3 / 4; ++y) {
    for (int x = canvasWidth / 3; x < canvasWidth * 2 / 3; ++x) {
      std::uint8_t* p = first.data() + (static_cast<std::size_t>(y) * canvasWidth + x) * 4;
      p[0] = static_cast<std::uint8_t>(x * 9);
      p[1] = static_cast<std::uint8_t>(y * 5);
      p[2] = 200;
      p[3] = static_cast<std::uint8_t>(100 + x);
    }
  }
  addFrame(first, 0);
  addFrame(WebpTestRgba(canvasWidth, canvasHeight, false), 100);
  if (!WebPAnimEncoderAdd(encoder, nullptr, 200, nullptr)) std::abort();
  WebPData data;
  WebPDataInit(&data);
  if (!WebPAnimEncoderAssemble(encoder, &data)) std::abort();
  TBytes out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return out;
}

// libwebp's own decode as 0xAARRGGBB pixels before any composing onto black: the picture, or the first
// frame of an animation on its canvas as libwebp's animation decoder gives it.
inline TBitmap32 ReferenceWebpDecode(const TBytes& file) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK) std::abort();
  if (!features.has_animation) {
    int width = 0, height = 0;
    std::uint8_t* bgra = WebPDecodeBGRA(file.data(), file.size(), &width, &height);
    if (bgra == nullptr) std::abort();
    TBitmap32 out(width, height);
    std::memcpy(out.Bits(), bgra, static_cast<std::size_t>(width) * height * 4);
    WebPFree(bgra);
    return out;
  }
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) std::abort();
  options.color_mode = MODE_BGRA;
  const WebPData data = {file.data(), file.size()};
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  WebPAnimInfo info;
  if (decoder == nullptr || !WebPAnimDecoderGetInfo(decoder, &info)) std::abort();
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder, &frame, &timestamp)) std::abort();
  TBitmap32 out(static_cast<int>(info.canvas_width), static_cast<int>(info.canvas_height));
  std::memcpy(out.Bits(), frame, static_cast<std::size_t>(info.canvas_width) * info.canvas_height * 4);
  WebPAnimDecoderDelete(decoder);
  return out;
}

// Composes 0xAARRGGBB pixels onto black as the loader does for alpha: (a * c + 127) / 255.
inline TBitmap32 ComposedOntoBlack(TBitmap32 picture) {
  for (int y = 0; y < picture.Height(); ++y) {
    for (int x = 0; x < picture.Width(); ++x) {
      const TColor32 c = picture.Pixel(x, y);
      const unsigned a = AlphaOf(c);
      const auto mul = [a](unsigned v) { return static_cast<std::uint8_t>((a * v + 127) / 255); };
      picture.SetPixel(x, y, Color32(mul(RedOf(c)), mul(GreenOf(c)), mul(BlueOf(c)), static_cast<std::uint8_t>(a)));
    }
  }
  return picture;
}

}  // namespace imgtest
