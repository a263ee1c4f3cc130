#pragma once

// Fixture writers for the picture loading tests: small PNG, GIF, JPEG and BMP files made in memory
// with the libraries' own encoders (BMP by hand), so each test states the pixels it stores.

// jpeglib.h needs FILE and size_t declared before it.
// clang-format off
#include <stdio.h>
#include <jpeglib.h>
// clang-format on

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Bitmap32.h"
#include "CoreTestSupport.h"
#include "Color.h"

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

struct TGifFrame {
  int Left = 0;
  int Top = 0;
  int Width = 1;
  int Height = 1;
  bool Interlaced = false;
  std::vector<GifColorType> LocalColors;  // empty: none
  int TransparentIndex = -1;              // -1: no Graphic Control Extension
  std::vector<std::uint8_t> Indices;      // row by row, top to bottom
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
  std::vector<GifColorType> GlobalColors;  // empty: no global colour table
  std::vector<TGifFrame> Frames;
};

extern "C" inline int GifTestWrite(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<TBytes*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

inline ColorMapObject* GifTestMap(const std::vector<GifColorType>& colors) {
  if (colors.empty()) return nullptr;
  return GifMakeMapObject(static_cast<int>(colors.size()), colors.data());
}

// Writes a GIF through giflib; colour tables must have a power-of-two size.
inline TBytes MakeGif(const TGifFixture& fixture) {
  TBytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, GifTestWrite, &error);
  EGifSetGifVersion(gif, true);
  ColorMapObject* global = GifTestMap(fixture.GlobalColors);
  if (EGifPutScreenDesc(gif, fixture.ScreenWidth, fixture.ScreenHeight, 8, fixture.BackgroundIndex, global) != GIF_OK) {
    std::abort();
  }
  for (const TGifFrame& frame : fixture.Frames) {
    if (frame.TransparentIndex >= 0) {
      const GifByteType gce[4] = {0x01, 0, 0, static_cast<GifByteType>(frame.TransparentIndex)};
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce);
    }
    ColorMapObject* local = GifTestMap(frame.LocalColors);
    if (EGifPutImageDesc(gif, frame.Left, frame.Top, frame.Width, frame.Height, frame.Interlaced, local) != GIF_OK) {
      std::abort();
    }
    GifFreeMapObject(local);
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
      std::vector<GifPixelType> line(frame.Indices.begin() + y * frame.Width,
                                     frame.Indices.begin() + (y + 1) * frame.Width);
      if (EGifPutLine(gif, line.data(), frame.Width) != GIF_OK) std::abort();
    }
  }
  GifFreeMapObject(global);
  EGifCloseFile(gif, &error);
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

}  // namespace imgtest
