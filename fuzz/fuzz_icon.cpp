// ICO and CUR decoding: the directory's checks, the choice of the image, PNG images and DIB images with their AND
// mask or 32-bit alpha, through the whole decode and the renderer's range-limited one. The input is the file from
// its fourth byte on: its first bytes are always an icon's (reserved 0, the type from the input's first byte), so
// every input reaches the icon decoder. Every input must decode or be refused with an EImageError, and both ways
// must agree; anything else is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "codec/ImageLoader.h"
#include "raster/BaseIcon.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::vector<std::uint8_t> file = {0, 0, static_cast<std::uint8_t>((data[0] & 1) != 0 ? 2 : 1), 0};
  file.insert(file.end(), data + 1, data + size);
  const TPictureLimits limits{4096, std::int64_t{1} << 22};
  TLoadOptions options;
  options.Limits = limits;
  TBaseIconOptions rangeOptions;
  rangeOptions.Limits = limits;

  std::string wholeError;
  TBitmap32 wholeIcon;
  const TFloatRect range{1.5f, 0, 30, 20.25f};
  try {
    const TBitmap32 picture = DecodeImage(file.data(), file.size(), options);
    CutBaseIcon(picture, range, wholeIcon);
  } catch (const EImageError& e) {
    wholeError = e.what();
  }
  std::string rangedError;
  TBitmap32 rangedIcon;
  try {
    rangedIcon = DecodeBaseIcon(file.data(), file.size(), range, rangeOptions).BaseIcon;
  } catch (const EImageError& e) {
    rangedError = e.what();
  }
  if (wholeError != rangedError || (wholeError.empty() && !(wholeIcon == rangedIcon))) {
    std::fprintf(stderr, "icon decodes differ: whole '%s', ranged '%s'\n", wholeError.c_str(), rangedError.c_str());
    std::abort();
  }
  return 0;
}
