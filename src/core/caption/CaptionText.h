#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/Bitmap32.h"
#include "raster/Blend.h"

// Text goes through a small rasteriser interface so that the core stays free of any window toolkit.
// A glyph pixel is either fully on or fully off; the smoothing of the caption levels is computed here.
class TGlyphRasterizer {
 public:
  virtual ~TGlyphRasterizer() = default;

  // The text cell of `text` in `font` with its point size multiplied by `scale` (1, 2, 4, 8 or 16): the advance
  // width of the string by the height of the font, in pixels.
  virtual TSize MeasureText(const TFont& font, int scale, std::u16string_view text) = 0;

  // The cell of `text` followed by one space, as MeasureText gives it, except that a width of `limit` or more may
  // be given as any width from `limit` on: the drawing needs no more, so a long text need not be laid out whole.
  virtual TSize MeasurePaddedText(const TFont& font, int scale, std::u16string_view text, int limit) {
    (void)limit;
    std::u16string padded(text);
    padded.push_back(u' ');
    return MeasureText(font, scale, padded);
  }

  // Renders `text` as one line, without antialiasing, in `font` at `scale` times its point size, into an 8-bit
  // coverage window of `width` x `height` bytes (row after row, zero on entry): a byte becomes 255 where a glyph
  // covers the pixel. The window shows the cell's pixels from (`left`, `top`) on, i.e. the text cell's top-left
  // corner lies at (-left, -top) of the window. Nothing is written outside the window.
  virtual void RenderText(const TFont& font, int scale, std::u16string_view text, int left, int top, int width,
                          int height, std::uint8_t* coverage) = 0;
};

// The lowest and highest caption antialiasing levels. A level outside them is drawn as level 0.
inline constexpr int kMinAALevel = 0;
inline constexpr int kMaxAALevel = 4;

// Draws one line of `text` into `target`, in the target's own font, with the top-left corner of the text cell
// at (x, y), blended over what is there. Level 0 draws the glyph pixels in `color`; level N (1 to 4) renders the
// glyphs at 2^N times the point size and averages each 2^N x 2^N block into the pixel's coverage. The text cell is
// measured on `text` followed by one space. Pixels that fall outside the target are dropped.
void DrawAntialiasedText(TBitmap32& target, int x, int y, std::u16string_view text, int level, TColor32 color,
                         TGlyphRasterizer& rasterizer);

// The same, for the target pixels inside `clip` only: the others are left as they are, and only the glyph samples
// that feed the pixels inside are rendered, so the cost follows the clip, not the size of the text or the target.
// Each pixel inside is exactly the pixel the whole drawing gives.
void DrawAntialiasedText(TBitmap32& target, const TRect& clip, int x, int y, std::u16string_view text, int level,
                         TColor32 color, TGlyphRasterizer& rasterizer);

// Caption text as the rasteriser takes it: UTF-16 from UTF-8. Each maximal part of an ill-formed sequence (a stray
// byte, a cut sequence, an overlong form, a surrogate, a value beyond U+10FFFF) becomes one U+FFFD.
std::u16string ToU16(std::string_view utf8);
