#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Font.h"
#include "caption/CaptionText.h"
#include "caption/RememberedText.h"

// Glyphs through Qt Gui, one line, every pixel fully on or off, in the font's face, style and size. Sizes in
// points are converted at 96 pixels per inch as the icon tool has always measured them: the em height in
// pixels is points x 96 / 72 rounded to the nearest pixel (10 pt is 13 px). A face that is not installed falls
// back through the system's font matching (Arial becomes Liberation Sans). Needs a QGuiApplication (the
// offscreen platform serves).
//
// Text is shaped and drawn by Qt, which costs far more than the rest of a composition; the strip is composed on
// every keystroke and every step of a drag, mostly with the same captions, so the rasteriser remembers its last
// measurements and coverage windows (results are exact copies: the same text, font and window always give the
// same pixels). What it remembers is bounded in bytes, whatever it is asked to draw: a window larger than the
// bound is drawn but not remembered, and a large drawing canvas is given back once its drawing is done. Qt's
// own glyph cache stays small too: its raster engine keeps glyph images only up to 64 pixels (more with
// QT_MAX_CACHED_GLYPH_SIZE) and fills larger glyphs, such as every glyph of a level drawn at 16 times its size,
// as outlines that are not kept.
class TQtGlyphRasterizer final : public TGlyphRasterizer {
 public:
  // The most bytes the remembered measurements and windows hold together, each counted with its text, font name
  // and coverage bytes.
  static constexpr std::size_t kCacheBytes = TRememberedText::kMaxBytes;
  // The largest drawing canvas kept from one drawing to the next.
  static constexpr std::size_t kKeptCanvasBytes = std::size_t{4} << 20;

  // The bytes remembered now (at most kCacheBytes) and the bytes of the canvas kept now (at most kKeptCanvasBytes).
  std::size_t CachedBytes() const { return remembered_.Bytes(); }
  std::size_t CanvasBytes() const { return static_cast<std::size_t>(canvas_.sizeInBytes()); }

  TSize MeasureText(const TFont& font, int scale, std::u16string_view text) override;
  void RenderText(const TFont& font, int scale, std::u16string_view text, int left, int top, int width, int height,
                  std::uint8_t* coverage) override;

  // The em height in pixels of `points` at `scale` times its size: Round(|points| x scale x 96 / 72), half away
  // from zero, at least 1 and at most kMaxPixelSize.
  static int PixelSize(int points, int scale) { return CaptionPixelSize(points, scale); }
  static constexpr int kMaxPixelSize = kMaxCaptionPixelSize;

  // The Qt font that draws `font` at `scale` times its point size.
  static QFont MakeQFont(const TFont& font, int scale);

 private:
  struct TCachedFont {
    TFont Font;
    int Scale = 0;
    QFont QtFont;
    QFontMetrics Metrics;
  };
  const TCachedFont& Lookup(const TFont& font, int scale);

  std::optional<TCachedFont> cache_[2];
  int next_ = 0;
  QImage canvas_;
  TRememberedText remembered_;
};
