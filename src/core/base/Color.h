#pragma once

#include <cstdint>

// A pixel: 0xAARRGGBB. The zero pixel is fully transparent black.
using TColor32 = std::uint32_t;

// A user colour as the colour buttons and fonts hold it: 0x00BBGGRR, red in the low byte.
// A value with the top bit set names a system colour whose index is the low byte.
using TColor = std::uint32_t;

constexpr TColor32 Color32(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  return (TColor32{a} << 24) | (TColor32{r} << 16) | (TColor32{g} << 8) | TColor32{b};
}
constexpr std::uint8_t AlphaOf(TColor32 c) {
  return static_cast<std::uint8_t>(c >> 24);
}
constexpr std::uint8_t RedOf(TColor32 c) {
  return static_cast<std::uint8_t>(c >> 16);
}
constexpr std::uint8_t GreenOf(TColor32 c) {
  return static_cast<std::uint8_t>(c >> 8);
}
constexpr std::uint8_t BlueOf(TColor32 c) {
  return static_cast<std::uint8_t>(c);
}

constexpr TColor RGBColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return TColor{r} | (TColor{g} << 8) | (TColor{b} << 16);
}

// System colour values (top bit set, index in the low byte).
constexpr TColor clSystemColor = 0x80000000u;
constexpr TColor clWindow = clSystemColor | 5u;
constexpr TColor clBtnFace = clSystemColor | 15u;

// The red, green and blue of a user colour, a system colour looked up first in a fixed table of the
// standard system colours (the window colour white, the button face 240,240,240; an index outside
// the table gives black). Alpha is 255.
TColor32 ColorToPixel(TColor color);

// The user colour (0x00BBGGRR) of a pixel's red, green and blue.
constexpr TColor PixelToColor(TColor32 pixel) {
  return RGBColor(RedOf(pixel), GreenOf(pixel), BlueOf(pixel));
}
