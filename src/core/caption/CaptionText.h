#pragma once

#include <cstddef>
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

  // The text cell of `text` in `font` with its point size multiplied by `scale` (the antialiasing level's 1, 2, 4, 8
  // or 16 times the strip's scale 1 to 4): the advance width of the string by the height of the font, in pixels.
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

  // Whether a glyph covers any pixel of the window (`left`, `top`, `width`, `height`) of the cell: the answer that
  // RenderText into that window and a look for a covered byte give. The default does just that, a bounded part of
  // the window at a time, at a cost in proportion to the window; a rasteriser may answer without filling it.
  virtual bool CoversAny(const TFont& font, int scale, std::u16string_view text, int left, int top, int width,
                         int height);
};

// The lowest and highest caption antialiasing levels. A level outside them is drawn as level 0.
inline constexpr int kMinAALevel = 0;
inline constexpr int kMaxAALevel = 4;

// Draws one line of `text` into `target`, in the target's own font, with the top-left corner of the text cell
// at (x, y), blended over what is there. Level 0 draws the glyph pixels in `color`; level N (1 to 4) renders the
// glyphs at 2^N times the point size and averages each 2^N x 2^N block into the pixel's coverage. The text cell is
// measured on `text` followed by one space. Pixels that fall outside the target are dropped. At the strip's
// `scale` k (1 to 4) everything is drawn with the rasteriser's scale argument multiplied by k: k at level 0,
// k x 2^N at level N.
void DrawAntialiasedText(TBitmap32& target, int x, int y, std::u16string_view text, int level, TColor32 color,
                         TGlyphRasterizer& rasterizer, int scale = 1);

// The same, for the target pixels inside `clip` only: the others are left as they are, and only the glyph samples
// that feed the pixels inside are rendered, so the cost follows the clip, not the size of the text or the target.
// Each pixel inside is exactly the pixel the whole drawing gives.
void DrawAntialiasedText(TBitmap32& target, const TRect& clip, int x, int y, std::u16string_view text, int level,
                         TColor32 color, TGlyphRasterizer& rasterizer, int scale = 1);

// Where a line of text reaches beyond the raster it is drawn into: a glyph sample of the text raster (the cell in
// whole blocks at levels 1 to 4) that is covered and falls right of the raster's right edge, or below its bottom
// edge (beyond the corner, both), where DrawAntialiasedText drops it.
struct TTextCut {
  bool Right = false;
  bool Below = false;
  bool Any() const { return Right || Below; }
  friend bool operator==(const TTextCut&, const TTextCut&) = default;
};

// Where `text`, drawn as DrawAntialiasedText draws it at (0, 0) of a raster of `raster` size in `font` at `level`,
// is cut off. Nothing is drawn; the cost follows the part of the text outside the raster, not the raster.
TTextCut TextCut(TSize raster, const TFont& font, std::u16string_view text, int level, TGlyphRasterizer& rasterizer,
                 int scale = 1);

// Caption text as the rasteriser takes it: UTF-16 from UTF-8. Each maximal part of an ill-formed sequence (a stray
// byte, a cut sequence, an overlong form, a surrogate, a value beyond U+10FFFF) becomes one U+FFFD.
std::u16string ToU16(std::string_view utf8);
// The length in UTF-16 code units of ToU16(utf8), counted without making it. Never more than utf8.size().
std::size_t Utf16Length(std::string_view utf8);

// The longest caption text, in UTF-16 code units: what the window's caption edits take (a line edit's own
// maximum length). The renderer refuses a longer caption, and a longer font name in a settings file reads as its
// default, so no text that the window could not hold reaches the font stack.
inline constexpr std::size_t kMaxCaptionUnits = 32767;

// The other way: UTF-8 from UTF-16, a lone surrogate becoming U+FFFD.
std::string ToUtf8(std::u16string_view utf16);
