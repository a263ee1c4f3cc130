#include "codec/PngWriter.h"

#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <new>
#include <system_error>
#include <vector>

#include "base/Errors.h"
#include "files/SafeFile.h"

namespace {

// Every IDAT chunk holds at most this many bytes of the compressed stream.
constexpr std::size_t kMaxIdatBytes = 65535;
constexpr int kCompressionLevel = 7;

// What the libpng callbacks share with the encoder. Plain data only: libpng leaves its callbacks
// through longjmp, which must never jump over a destructor.
struct TPngSink {
  std::string* Output;
  bool OutOfMemory;
  char Message[256];
};

[[noreturn]] void PngFail(png_structp png, png_const_charp message) {
  auto* sink = static_cast<TPngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->Message, sizeof sink->Message, "%s", message != nullptr ? message : "");
  png_longjmp(png, 1);
}

void PngWarn(png_structp /*png*/, png_const_charp /*message*/) {}

void PngWrite(png_structp png, png_bytep data, std::size_t length) {
  auto* sink = static_cast<TPngSink*>(png_get_io_ptr(png));
  bool failed = false;
  try {
    sink->Output->append(reinterpret_cast<const char*>(data), length);
  } catch (...) {
    failed = true;
  }
  // Raised only once the exception is gone: png_error leaves through longjmp.
  if (failed) {
    sink->OutOfMemory = true;
    png_error(png, "Out of memory");
  }
}

void PngFlush(png_structp /*png*/) {}

// Hands the raster to libpng row by row as red, green, blue (and alpha) bytes. `row` holds 3 (4) bytes per pixel.
void WriteRows(png_structp png, const TBitmap32& image, bool alpha, png_bytep row) {
  for (int y = 0; y < image.Height(); ++y) {
    const TColor32* src = image.ScanLine(y);
    png_bytep dst = row;
    for (int x = 0; x < image.Width(); ++x) {
      *dst++ = RedOf(src[x]);
      *dst++ = GreenOf(src[x]);
      *dst++ = BlueOf(src[x]);
      if (alpha) *dst++ = AlphaOf(src[x]);
    }
    png_write_row(png, row);
  }
}

// The one frame that holds libpng's setjmp: it has no object with a destructor, and both libpng
// structures are freed on the way out whether it succeeds or fails. False on failure, with the reason
// in `sink`.
bool WritePng(TPngSink* sink, const TBitmap32* image, bool alpha, png_bytep row) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, PngFail, PngWarn);
  if (png == nullptr) {
    sink->OutOfMemory = true;
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    sink->OutOfMemory = true;
    return false;
  }
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }

  png_set_write_fn(png, sink, PngWrite, PngFlush);
  // Any raster may be written: libpng's default width and height limits guard readers, not us.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  // The compressed stream leaves libpng in chunks of its buffer's size.
  png_set_compression_buffer_size(png, kMaxIdatBytes);
  png_set_compression_level(png, kCompressionLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image->Width()), static_cast<png_uint_32>(image->Height()), 8,
               alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  WriteRows(png, *image, alpha, row);
  png_write_end(png, nullptr);

  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::string EncodePng(const TBitmap32& image, TPngColor color) {
  if (image.Empty()) throw EBrenvaleError("Cannot encode PNG image. The image is empty.");
  const bool alpha = color == TPngColor::Rgba;
  std::vector<png_byte> row(static_cast<std::size_t>(image.Width()) * (alpha ? 4 : 3));
  std::string output;
  TPngSink sink{&output, false, {}};
  if (!WritePng(&sink, &image, alpha, row.data())) {
    if (sink.OutOfMemory) throw std::bad_alloc();
    throw EBrenvaleError(std::string("Cannot encode PNG image. ") + sink.Message);
  }
  return output;
}

void SavePngFile(const std::string& fileName, const TBitmap32& image, TSpecialTarget special, TPngColor color) {
  const std::string data = EncodePng(image, color);
  try {
    ReplaceFileContents(fileName, data, {.Special = special});
  } catch (const std::system_error& e) {
    throw EFileError("Cannot create file \"" + fileName + "\". " + e.code().message());
  }
}
