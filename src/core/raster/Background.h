#pragma once

#include <cstdint>

#include "base/Color.h"

// What a picture's transparency is and what it stands on.
//
// A picture is held as it was stored: straight (not premultiplied) colour and alpha in every pixel, with the rule
// its decoder found for its transparency. The rule says what the classic strip makes of each pixel (the loading
// rules every strip has always followed), so the strip can be made onto black, onto a colour or with its
// transparency kept from the one decoded picture, without decoding it again.

// Which loading rule settles a picture's transparency.
enum class TTransparency : std::uint8_t {
  // Every pixel has alpha 255: BMP, JPEG, PNG without tRNS, WebP without alpha, a GIF without a transparent colour.
  Opaque,
  // An alpha channel: PNG colour types 4 and 6, WebP with alpha or an animation (whose canvas is transparent
  // outside its first frame). On black: (a c + 127) div 255, alpha a.
  Alpha,
  // A PNG palette whose tRNS chunk holds two or more entries other than 255; every entry's alpha is its tRNS value
  // (255 beyond the chunk). On black: (t c + 255) div 256, alpha t.
  PaletteAlpha,
  // A single transparent colour: a tRNS grey or RGB value (whose pixels have alpha 0), or a palette whose tRNS holds
  // exactly one entry other than 255 (every entry's alpha its tRNS value). On black, every pixel of the key colour
  // becomes black, with alpha 0 when the key is itself black and 255 otherwise; every other pixel is opaque.
  KeyColor,
  // A GIF whose first image has a transparent colour: its transparent pixels and the parts of the screen it leaves
  // uncovered have alpha 0 and hold the fill colour (the header's background colour, white without a global
  // table); on black they show that colour, opaque.
  GifFill,
};

struct TPictureTransparency {
  TTransparency Rule = TTransparency::Opaque;
  TColor32 Key = 0;  // KeyColor: the transparent colour (its red, green and blue count)
  friend bool operator==(const TPictureTransparency&, const TPictureTransparency&) = default;
};

// What a picture's transparency stands on in the strip, and what the part of the base icon that the range does not
// cover becomes.
enum class TBackgroundKind : std::uint8_t {
  // The classic rules above (a GIF on its fill colour); the uncovered part is the zero pixel. The default.
  Black = 0,
  // Onto the colour K: alpha gives (a c + (255 - a) K + 127) div 255, palette alpha (t c + (255 - t) K + 255) div
  // 256; the pixels of a key colour and a GIF's transparent and uncovered pixels become K, and so does the
  // uncovered part of the base icon. Every pixel is opaque.
  Color = 1,
  // Kept: the straight colour and alpha go on into the strip, which is saved with its alpha channel; the uncovered
  // part of the base icon is 0,0,0,0.
  Transparent = 2,
};
inline constexpr int kBackgroundKindCount = 3;

struct TBackground {
  TBackgroundKind Kind = TBackgroundKind::Black;
  TColor Color = 0xFFFFFF;  // K for TBackgroundKind::Color (0x00BBGGRR; a system colour is looked up)
  constexpr bool Kept() const { return Kind == TBackgroundKind::Transparent; }
  friend bool operator==(const TBackground&, const TBackground&) = default;
};

// The pixels `straight[0, count)` of a picture of `transparency` as they stand on `background`, into `out` (which may
// be `straight`). On black this is exactly what the classic loading rules give, alpha bytes included.
void RowOnBackground(const TColor32* straight, TColor32* out, int count, const TPictureTransparency& transparency,
                     const TBackground& background);

// One pixel of the same.
TColor32 PixelOnBackground(TColor32 straight, const TPictureTransparency& transparency, const TBackground& background);

// What the base icon holds where its range does not cover the picture.
TColor32 UncoveredPixel(const TBackground& background);
