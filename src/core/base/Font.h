#pragma once

#include <cstdint>
#include <string>

#include "base/Color.h"

// Font styles, as the bits of the settings file's fontstyle value.
enum TFontStyle : std::uint8_t {
  fsBold = 1,
  fsItalic = 2,
  fsUnderline = 4,
  fsStrikeOut = 8,
};
constexpr std::uint8_t kFontStyleMask = fsBold | fsItalic | fsUnderline | fsStrikeOut;

// A caption font: face name, style, size in points, colour and character set.
struct TFont {
  std::string Name = "Arial";  // UTF-8
  std::uint8_t Style = 0;      // TFontStyle bits
  int Size = 10;               // points
  TColor Color = 0;
  std::uint8_t Charset = 0;
  friend bool operator==(const TFont&, const TFont&) = default;
};
