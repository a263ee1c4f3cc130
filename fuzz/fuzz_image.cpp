// Picture decoding from memory through the signature dispatch. Every input must either decode or be
// refused with an EImageError; anything else (a crash, a sanitizer report, another exception
// escaping) is a finding.

#include <cstddef>
#include <cstdint>

#include "base/Errors.h"
#include "codec/ImageLoader.h"

namespace {
volatile std::uint32_t gPixelSum;  // keeps the pixel reads from being optimised away
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Pictures of up to 16 megapixels: a tiny file claiming hundreds of megapixels is legitimate up to the real
  // limits, but allocating and filling that much under the sanitizers takes seconds per input.
  TLoadOptions options;
  options.Limits = {8192, std::int64_t{1} << 24};
  // An SVG is drawn by a helper process, never started in a fuzz run: it is refused as without its package.
  options.Svg.Draw.Helper.clear();
  try {
    const TBitmap32 picture = DecodeImage(data, size, options);
    // Touch every pixel, so that a raster claiming more than it holds shows up.
    std::uint32_t sum = 0;
    for (int y = 0; y < picture.Height(); ++y) {
      const TColor32* row = picture.ScanLine(y);
      for (int x = 0; x < picture.Width(); ++x) sum += row[x];
    }
    gPixelSum = sum;
  } catch (const EImageError&) {
  }
  return 0;
}
