#pragma once

#include <cstdint>

#include "base/Bitmap32.h"

// What a strip (or picture) with its transparency kept is shown over in the window, never saved: a checkerboard, the
// light and dark window colours of the common desktop themes, or a colour of the user's, so that the disabled and
// highlighted states can be judged on the toolbar they are for.
enum class TBackdropKind : std::uint8_t { Checkerboard, BreezeLight, BreezeDark, AdwaitaLight, AdwaitaDark, Color };
inline constexpr int kBackdropKindCount = 6;

struct TBackdrop {
  TBackdropKind Kind = TBackdropKind::Checkerboard;
  TColor Color = 0xFFFFFF;  // for TBackdropKind::Color (0x00BBGGRR)
  friend bool operator==(const TBackdrop&, const TBackdrop&) = default;
};

// The solid colour of a backdrop (Breeze #EFF0F1 and #31363B, Adwaita #EBEBEB and #303030, or the user's), alpha
// 255; the checkerboard's light squares for the checkerboard.
TColor32 BackdropColor(const TBackdrop& backdrop);

// `image` (straight colour and alpha) laid over `backdrop`, opaque: each channel (a c + (255 - a) b + 127) div 255.
// The checkerboard's squares are `square` pixels a side, light (#FFFFFF) and dark (#CCCCCC), the top-left one light.
TBitmap32 OnBackdrop(const TBitmap32& image, const TBackdrop& backdrop, int square = 8);
