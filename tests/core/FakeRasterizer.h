#pragma once

#include <functional>
#include <string_view>

#include "caption/CaptionText.h"

// A rasteriser with a made-up font for exact coverage tests: every character advances 8 x scale pixels, the
// cell is 12 x scale pixels high, and a glyph covers whatever `Shape` says for the pixel (px, py) of its own
// 8x12 cell at that scale. The default shape is a solid block in columns 1..5 and rows 2..9 (scaled).
class TFakeRasterizer : public TGlyphRasterizer {
 public:
  using TShape = std::function<bool(char16_t ch, int px, int py, int scale)>;

  TFakeRasterizer()
      : Shape([](char16_t ch, int px, int py, int s) {
          return ch != u' ' && px >= 1 * s && px < 6 * s && py >= 2 * s && py < 10 * s;
        }) {}

  TSize MeasureText(const TFont&, int scale, std::u16string_view text) override {
    ++Measures;
    return {static_cast<int>(text.size()) * 8 * scale, 12 * scale};
  }

  void RenderText(const TFont&, int scale, std::u16string_view text, int left, int top, int width, int height,
                  std::uint8_t* coverage) override {
    ++Renders;
    LastWindow = {left, top, left + width, top + height};
    const int advance = 8 * scale;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const int cx = left + x;
        const int cy = top + y;
        if (cx < 0 || cy < 0 || cy >= 12 * scale) continue;
        const auto index = static_cast<std::size_t>(cx / advance);
        if (index >= text.size()) continue;
        if (Shape(text[index], cx % advance, cy, scale)) coverage[y * width + x] = 255;
      }
    }
  }

  TShape Shape;
  int Measures = 0;
  int Renders = 0;
  TRect LastWindow;
};
