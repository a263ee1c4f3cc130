#pragma once

#include <string>

#include "base/Bitmap32.h"
#include "files/SafeFile.h"
#include "raster/Background.h"

// What a PNG file holds of each pixel.
enum class TPngColor {
  Rgb,   // 8-bit RGB, colour type 2: red, green and blue; the alpha is dropped (not multiplied in)
  Rgba,  // 8-bit RGBA, colour type 6: red, green, blue and alpha as the pixel holds them
};

// The PNG file of a raster: 8-bit RGB (colour type 2) or RGBA (colour type 6), no interlace, zlib level 7, the
// compressed stream in IDAT chunks of at most 65535 bytes each, and no chunk besides IHDR, IDAT and IEND. Every row
// carries the Sub filter, except on a raster one pixel wide, where Sub would change nothing and libpng marks the
// rows None instead. Throws EBrenvaleError for an empty raster or when the encoder fails, std::bad_alloc when memory
// runs out.
std::string EncodePng(const TBitmap32& image, TPngColor color = TPngColor::Rgb);

// How a strip made on `background` is written: RGBA whenever the transparency is kept (even when every pixel
// ends opaque), RGB otherwise. The window's save and copy and the renderer all write through it.
constexpr TPngColor StripPngColor(const TBackground& background) {
  return background.Kept() ? TPngColor::Rgba : TPngColor::Rgb;
}

// Encodes `image` and saves it as `fileName` through ReplaceFileContents, so that an earlier file of that
// name stays byte for byte intact when anything fails. An existing target that is not a regular file is refused
// (the window) or written into as a stream (the renderer), as `special` says. A file that cannot be created or
// written raises EFileError "Cannot create file "<fileName>". <system's reason>"; an encoding failure is raised
// as EncodePng raises it, before the file system is touched.
void SavePngFile(const std::string& fileName, const TBitmap32& image, TSpecialTarget special = TSpecialTarget::Refuse,
                 TPngColor color = TPngColor::Rgb);
