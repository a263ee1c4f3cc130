/*
 * Flattens an image with straight alpha onto a solid colour or a two-tone checkerboard. OnBackdrop
 * asks BackdropColor once for the light colour, chooses light or dark at each pixel and mixes the
 * channels into a new bitmap. The input image is left unchanged.
 */
#include "raster/Backdrop.h"

#include <algorithm>

TColor32 BackdropColor(const TBackdrop& backdrop) {
  switch (backdrop.Kind) {
    case TBackdropKind::BreezeLight:
      return Color32(0xEF, 0xF0, 0xF1);
    case TBackdropKind::BreezeDark:
      return Color32(0x31, 0x36, 0x3B);
    case TBackdropKind::AdwaitaLight:
      return Color32(0xEB, 0xEB, 0xEB);
    case TBackdropKind::AdwaitaDark:
      return Color32(0x30, 0x30, 0x30);
    case TBackdropKind::Color:
      return ColorToPixel(backdrop.Color);
    case TBackdropKind::Checkerboard:
    default:
      return Color32(0xFF, 0xFF, 0xFF);
  }
}

TBitmap32 OnBackdrop(const TBitmap32& image, const TBackdrop& backdrop, int square) {
  TBitmap32 out(image.Width(), image.Height());
  const TColor32 light = BackdropColor(backdrop);
  const TColor32 dark = Color32(0xCC, 0xCC, 0xCC);
  const bool checkered = backdrop.Kind == TBackdropKind::Checkerboard;
  // Held to at least 1 because the checkerboard divides by it.
  square = std::max(square, 1);
  const auto over = [](std::uint32_t c, std::uint32_t b, std::uint32_t a) {
    // Adding 127 rounds to the nearest: black at alpha 128 over a 204 square gives (25908 + 127) /
    // 255 = 102, not 101.
    return (a * c + (255 - a) * b + 127) / 255;
  };
  for (int y = 0; y < image.Height(); ++y) {
    const TColor32* source = image.ScanLine(y);
    TColor32* row = out.ScanLine(y);
    for (int x = 0; x < image.Width(); ++x) {
      const TColor32 b = checkered && ((x / square + y / square) % 2 != 0) ? dark : light;
      const TColor32 c = source[x];
      const std::uint32_t a = AlphaOf(c);
      row[x] = Color32(static_cast<std::uint8_t>(over(RedOf(c), RedOf(b), a)),
                       static_cast<std::uint8_t>(over(GreenOf(c), GreenOf(b), a)),
                       static_cast<std::uint8_t>(over(BlueOf(c), BlueOf(b), a)));
    }
  }
  return out;
}
