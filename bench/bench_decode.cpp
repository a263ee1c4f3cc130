// Loading a 24-megapixel JPEG and PNG through LoadImageFile, beside the libraries' own floor: the same
// file decoded by libjpeg-turbo with the same settings (accurate integer DCT, fancy upsampling, BGRA
// output) into a fresh buffer, and read by libpng row by row into a fresh RGB buffer. Target: within
// 1.2x of the floor.
//
// The renderer's way, LoadBaseIcon of a 44x44 range in the middle of the same files, beside its floor for
// JPEG: libjpeg-turbo cropping to the range and skipping the rows above it and below it (what
// djpeg -crop does, which checks nothing below the range).
//
// The two files are made once, at the first use, in a temporary folder that is removed at exit: a
// 6000x4000 photo-like picture (gradients, soft waves and noise).

// jpeglib.h needs FILE and size_t declared before it.
// clang-format off
#include <stdio.h>
#include <jpeglib.h>
// clang-format on

#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/ImageLoader.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

std::vector<std::uint8_t> PhotoLikeRgb() {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
  std::uint32_t noise = 12345;
  std::size_t i = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const double wave = 40.0 * std::sin(x / 97.0) * std::cos(y / 61.0);
      const double base[3] = {x * 200.0 / kWidth + 20, y * 180.0 / kHeight + 30,
                              (x + y) * 120.0 / (kWidth + kHeight) + 60};
      for (int c = 0; c < 3; ++c) {
        noise = noise * 1664525u + 1013904223u;
        const double v = base[c] + wave * (c == 1 ? -1 : 1) + static_cast<int>(noise >> 28) - 8;
        rgb[i++] = static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    }
  }
  return rgb;
}

void WriteJpeg(const std::string& path, const std::vector<std::uint8_t>& rgb) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = kWidth;
  info.image_height = kHeight;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + static_cast<std::size_t>(info.next_scanline) * kWidth * 3);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(file);
}

void WritePng(const std::string& path, const std::vector<std::uint8_t>& rgb) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) std::abort();
  png_init_io(png, file);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < kHeight; ++y) png_write_row(png, rgb.data() + static_cast<std::size_t>(y) * kWidth * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// The two test files, made at the first use and removed at exit.
struct TFiles {
  std::filesystem::path Folder;
  std::string Jpeg;
  std::string Png;

  TFiles() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brenvale-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    Folder = pattern;
    Jpeg = (Folder / "photo.jpg").string();
    Png = (Folder / "photo.png").string();
    const std::vector<std::uint8_t> rgb = PhotoLikeRgb();
    WriteJpeg(Jpeg, rgb);
    WritePng(Png, rgb);
  }
  TFiles(const TFiles&) = delete;
  TFiles& operator=(const TFiles&) = delete;
  ~TFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(Folder, ignored);
  }
};

const TFiles& Files() {
  static const TFiles files;
  return files;
}

void SetBytes(benchmark::State& state, const std::string& path) {
  state.SetItemsProcessed(state.iterations() * std::int64_t{kWidth} * kHeight);
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}

// libjpeg-turbo on its own, set up as our decoder sets it up (BGRA out, accurate IDCT, fancy upsampling): the
// floor the JPEG benchmarks are held against. Frees everything on leaving.
struct TFloorJpeg {
  explicit TFloorJpeg(const std::string& path) : File(std::fopen(path.c_str(), "rb")) {
    Info.err = jpeg_std_error(&Errors);
    jpeg_create_decompress(&Info);
    jpeg_stdio_src(&Info, File);
    jpeg_read_header(&Info, TRUE);
    Info.out_color_space = JCS_EXT_BGRA;
    Info.dct_method = JDCT_ISLOW;
    Info.do_fancy_upsampling = TRUE;
  }
  TFloorJpeg(const TFloorJpeg&) = delete;
  TFloorJpeg& operator=(const TFloorJpeg&) = delete;
  ~TFloorJpeg() {
    jpeg_destroy_decompress(&Info);
    std::fclose(File);
  }
  FILE* File;
  jpeg_decompress_struct Info{};
  jpeg_error_mgr Errors{};
};

void BM_LoadJpeg(benchmark::State& state) {
  const std::string& path = Files().Jpeg;
  for (auto _ : state) {
    TBitmap32 picture = LoadImageFile(path);
    benchmark::DoNotOptimize(picture.Bits());
  }
  SetBytes(state, path);
}

void BM_FloorJpeg(benchmark::State& state) {
  const std::string& path = Files().Jpeg;
  for (auto _ : state) {
    TFloorJpeg floor(path);
    jpeg_decompress_struct& info = floor.Info;
    info.do_block_smoothing = TRUE;
    jpeg_start_decompress(&info);
    const std::size_t stride = static_cast<std::size_t>(info.output_width) * 4;
    std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[stride * info.output_height]);
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = pixels.get() + info.output_scanline * stride;
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    benchmark::DoNotOptimize(pixels.get());
  }
  SetBytes(state, path);
}

void BM_LoadPng(benchmark::State& state) {
  const std::string& path = Files().Png;
  for (auto _ : state) {
    TBitmap32 picture = LoadImageFile(path);
    benchmark::DoNotOptimize(picture.Bits());
  }
  SetBytes(state, path);
}

void BM_FloorPng(benchmark::State& state) {
  const std::string& path = Files().Png;
  for (auto _ : state) {
    FILE* file = std::fopen(path.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) std::abort();
    png_init_io(png, file);
    png_read_info(png, info);
    const std::size_t stride = png_get_rowbytes(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[stride * height]);
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, pixels.get() + y * stride, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    benchmark::DoNotOptimize(pixels.get());
  }
  SetBytes(state, path);
}

constexpr TFloatRect kMiddle{kWidth / 2 - 22, kHeight / 2 - 22, kWidth / 2 + 22, kHeight / 2 + 22};

void BM_BaseIconJpeg(benchmark::State& state) {
  const std::string& path = Files().Jpeg;
  for (auto _ : state) {
    TBaseIconLoad load = LoadBaseIcon(path, kMiddle);
    benchmark::DoNotOptimize(load.BaseIcon.Bits());
  }
  SetBytes(state, path);
}

void BM_FloorCropJpeg(benchmark::State& state) {
  const std::string& path = Files().Jpeg;
  for (auto _ : state) {
    TFloorJpeg floor(path);
    jpeg_decompress_struct& info = floor.Info;
    jpeg_start_decompress(&info);
    JDIMENSION x = kWidth / 2 - 22;
    JDIMENSION w = 44;
    jpeg_crop_scanline(&info, &x, &w);
    jpeg_skip_scanlines(&info, kHeight / 2 - 22);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 4);
    for (int y = 0; y < 44; ++y) {
      JSAMPROW r = row.data();
      jpeg_read_scanlines(&info, &r, 1);
    }
    jpeg_skip_scanlines(&info, info.output_height - info.output_scanline);
    jpeg_finish_decompress(&info);
    benchmark::DoNotOptimize(row.data());
  }
  SetBytes(state, path);
}

void BM_BaseIconPng(benchmark::State& state) {
  const std::string& path = Files().Png;
  for (auto _ : state) {
    TBaseIconLoad load = LoadBaseIcon(path, kMiddle);
    benchmark::DoNotOptimize(load.BaseIcon.Bits());
  }
  SetBytes(state, path);
}

BENCHMARK(BM_LoadJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadPng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorPng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BaseIconJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorCropJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BaseIconPng)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
