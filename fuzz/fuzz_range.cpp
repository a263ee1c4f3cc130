// The renderer's range-limited decoding against the whole decode and the cut. The first 8 bytes give the range
// (left and top as signed, width and height as unsigned 16-bit numbers in sixteenths of a pixel), the rest is the
// file. Both ways must give the same verdict: the same base icon and picture size, or the same error message.
// The same holds for the straight picture: on black it is the classic picture, and its cut at a scale, background
// and averaging taken from the range's bytes is the renderer's for that style. Anything else aborts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/Errors.h"
#include "codec/ImageLoader.h"
#include "raster/BaseIcon.h"

namespace {

float Sixteenths(const std::uint8_t* p, bool isSigned) {
  const auto raw = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
  return (isSigned ? static_cast<float>(static_cast<std::int16_t>(raw)) : static_cast<float>(raw)) / 16.0f;
}

[[noreturn]] void Differ(const char* what, const std::string& whole, const std::string& ranged) {
  std::fprintf(stderr, "range decode differs (%s): whole '%s', ranged '%s'\n", what, whole.c_str(), ranged.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Pictures of up to 16 megapixels, as in the image target.
  const TPictureLimits limits{8192, std::int64_t{1} << 24};
  TLoadOptions wholeOptions;
  wholeOptions.Limits = limits;
  TBaseIconOptions rangeOptions;
  rangeOptions.Limits = limits;
  // An SVG is drawn by a helper process, never started in a fuzz run: it is refused as without its package.
  wholeOptions.Svg.Draw.Helper.clear();
  rangeOptions.Svg.Draw.Helper.clear();
  if (size < 8) return 0;
  const float left = Sixteenths(data, true);
  const float top = Sixteenths(data + 2, true);
  const TFloatRect range{left, top, left + Sixteenths(data + 4, false), top + Sixteenths(data + 6, false)};
  const std::uint8_t* file = data + 8;
  const std::size_t fileSize = size - 8;

  TBitmap32 wholeIcon;
  TSize wholeSize;
  std::string wholeError;
  try {
    const TBitmap32 picture = DecodeImage(file, fileSize, wholeOptions);
    CutBaseIcon(picture, range, wholeIcon);
    wholeSize = picture.Size();
  } catch (const EImageError& e) {
    wholeError = e.what();
  }

  TBaseIconLoad ranged;
  std::string rangedError;
  try {
    ranged = DecodeBaseIcon(file, fileSize, range, rangeOptions);
  } catch (const EImageError& e) {
    rangedError = e.what();
  }

  if (wholeError != rangedError) Differ("verdict", wholeError, rangedError);
  if (!wholeError.empty()) return 0;
  if (!(ranged.PictureSize == wholeSize)) Differ("size", "", "");
  if (!(ranged.BaseIcon == wholeIcon)) Differ("pixels", "", "");

  const TPicture picture = DecodePicture(file, fileSize, wholeOptions);
  if (!(PictureOnBackground(picture, TBackground{}) == DecodeImage(file, fileSize, wholeOptions))) {
    Differ("picture on black", "", "");
  }
  TBaseIconOptions styled = rangeOptions;
  styled.Scales = {1, 2 + (data[1] & 1) + (data[3] & 1)};
  styled.Style.Background = {static_cast<TBackgroundKind>(data[5] % 3), RGBColor(data[0], data[2], data[4])};
  styled.Style.Smooth = (data[7] & 1) != 0;
  const TBaseIconLoad styledLoad = DecodeBaseIcon(file, fileSize, range, styled);
  for (std::size_t i = 0; i < styled.Scales.size(); ++i) {
    TCutStyle style = styled.Style;
    style.Scale = styled.Scales[i];
    if (!(styledLoad.Icon(i) == CutBaseIcon(picture, range, style))) Differ("styled pixels", "", "");
  }
  return 0;
}
