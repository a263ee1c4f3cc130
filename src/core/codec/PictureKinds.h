#pragma once

// The kinds of picture file and the size limits of a picture: shared by the loader's interface and the decoders.

#include <cstdint>

enum class TImageKind { Unknown, Bmp, Png, Gif, Jpeg, Webp, Ico, Cur, Svg };

// The largest picture accepted: at most this many pixels on a side and in all. Checked before
// anything of the picture's size is allocated.
constexpr std::int64_t kMaxPictureSide = 65535;
constexpr std::int64_t kMaxPicturePixels = std::int64_t{1} << 28;  // 268435456

// The size limits of one load. Values above the built-in limits (or below 1) are taken as those limits; the
// fuzz targets lower them to keep each input quick under the sanitizers.
struct TPictureLimits {
  std::int64_t MaxSide = kMaxPictureSide;
  std::int64_t MaxPixels = kMaxPicturePixels;
};
