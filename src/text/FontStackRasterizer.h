#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Font.h"
#include "caption/CaptionText.h"
#include "caption/RememberedText.h"

// Glyphs on the system's font stack: fontconfig finds the face, HarfBuzz shapes, FriBidi orders right-to-left
// runs, FreeType draws each glyph with every pixel fully on or off. One line, in the font's face, style and size.
//
// Sizes in points are converted at 96 pixels per inch as the icon tool has always measured them: the em height in
// pixels is points x 96 / 72 rounded to the nearest pixel (10 pt is 13 px). A face name is matched as fontconfig
// matches it (its aliases make Arial Liberation Sans, Times New Roman Liberation Serif, Courier New Liberation
// Mono; a name that is not installed gets the default face), a character the face lacks comes from the first face
// of fontconfig's ordered list for that family, style and script that has it, and a face without a bold or italic
// style is emboldened or slanted by FreeType. Glyphs up to 64 pixels are hinted for monochrome output as screen
// text is; larger ones are drawn from their unhinted outlines.
//
// Fontconfig's configuration and font list are loaded once per process, on the first measurement or drawing:
// constructing the rasteriser costs nothing, so a run without any caption text never touches the fonts.
//
// The strip is composed on every keystroke and every step of a drag, mostly with the same captions, so the
// rasteriser remembers its last measurements and coverage windows (results are exact copies: the same text, font
// and window always give the same pixels). What it remembers is bounded in bytes, whatever it is asked to draw: a
// window larger than the bound is drawn but not remembered.
class TFontStackRasterizer final : public TGlyphRasterizer {
 public:
  // The most bytes the remembered measurements and windows hold together, each counted with its text, font name
  // and coverage bytes.
  static constexpr std::size_t kCacheBytes = TRememberedText::kMaxBytes;

  // Long texts are laid out only as far as they show: from FromUnits UTF-16 units on (kWholeTextUnits by default),
  // with the bidirectional levels of a text with right-to-left characters resolved in pieces of at least PieceUnits
  // units where its visual order needs them, each run read first in a stretch of FirstUnits units from its visual
  // start, and the text since a tab (whose advance it gives) read 16 x FirstUnits units at a time. The pixels are the
  // same whatever the sizes; tests make them small to put the edges of the pieces and stretches everywhere.
  struct TLongText {
    std::size_t FromUnits, PieceUnits, FirstUnits;
  };
  static constexpr TLongText kLongText{4096, 1024, 256};

  TFontStackRasterizer();
  explicit TFontStackRasterizer(TLongText longText);
  ~TFontStackRasterizer() override;
  TFontStackRasterizer(const TFontStackRasterizer&) = delete;
  TFontStackRasterizer& operator=(const TFontStackRasterizer&) = delete;

  TSize MeasureText(const TFont& font, int scale, std::u16string_view text) override;
  // A text longer than kWholeTextUnits is measured only as far as `limit` and neither measured nor drawn from
  // memory: it is shaped only up to the visible part, at a point where the shaper says the line may be broken.
  TSize MeasurePaddedText(const TFont& font, int scale, std::u16string_view text, int limit) override;
  static constexpr std::size_t kWholeTextUnits = 4096;
  void RenderText(const TFont& font, int scale, std::u16string_view text, int left, int top, int width, int height,
                  std::uint8_t* coverage) override;
  // Answered from the glyphs' outlines, row by row, without filling the window: a window far beyond the size of a
  // strip (a long caption at a large size and level) costs no more than its rows.
  bool CoversAny(const TFont& font, int scale, std::u16string_view text, int left, int top, int width,
                 int height) override;

  // The bytes remembered now (at most kCacheBytes).
  std::size_t CachedBytes() const { return remembered_.Bytes(); }

  // The em height in pixels of `points` at `scale` times its size: Round(|points| x scale x 96 / 72), half away
  // from zero, at least 1 and at most kMaxPixelSize.
  static int PixelSize(int points, int scale) { return CaptionPixelSize(points, scale); }
  static constexpr int kMaxPixelSize = kMaxCaptionPixelSize;

  // The face that draws `font`'s own characters: its family and style names, its file and the face's index in it.
  struct TFaceName {
    std::string Family, Style, File;
    int Index = 0;
  };
  TFaceName PrimaryFace(const TFont& font);
  // The faces that draw each character of `text` in `font`, in logical order, one per UTF-16 unit.
  std::vector<TFaceName> FacesOfText(const TFont& font, std::u16string_view text);

  // Whether fontconfig's configuration has been loaded in this process.
  static bool FontConfigLoaded();

 private:
  struct TImpl;
  TImpl& Impl();
  TLongText longText_ = kLongText;
  std::unique_ptr<TImpl> impl_;

  TRememberedText remembered_;
};
