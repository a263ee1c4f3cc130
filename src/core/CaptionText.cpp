#include "CaptionText.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

void DrawAntialiasedText(TBitmap32& target, int x, int y, std::u16string_view text, int level, TColor32 color,
                         TGlyphRasterizer& rasterizer) {
  DrawAntialiasedText(target, TRect{0, 0, target.Width(), target.Height()}, x, y, text, level, color, rasterizer);
}

void DrawAntialiasedText(TBitmap32& target, const TRect& clip, int x, int y, std::u16string_view text, int level,
                         TColor32 color, TGlyphRasterizer& rasterizer) {
  if (target.Empty() || text.empty()) return;  // an empty text draws nothing
  const TRect area{std::max(clip.Left, 0), std::max(clip.Top, 0), std::min(clip.Right, target.Width()),
                   std::min(clip.Bottom, target.Height())};
  if (area.Left >= area.Right || area.Top >= area.Bottom) return;
  if (level < kMinAALevel || level > kMaxAALevel) level = 0;

  std::u16string padded(text);
  padded.push_back(u' ');
  const int factor = 1 << level;
  const TSize cell = rasterizer.MeasureText(target.Font, factor, padded);
  if (cell.cx <= 0 || cell.cy <= 0) return;
  // No font engine measures beyond 2^30 pixels; held there, the sample positions below stay within an int.
  const TSize held{std::min(cell.cx, 1 << 30), std::min(cell.cy, 1 << 30)};

  // The text raster: the cell itself at level 0, the cell in whole blocks (plus one) at the other levels.
  const int textWidth = level == 0 ? held.cx : (held.cx >> level) + 1;
  const int textHeight = level == 0 ? held.cy : (held.cy >> level) + 1;

  // Only the part of the text raster that lands inside the area is rendered: a long text or a large font costs
  // no more than the area's own size. Text pixel (i, j) lands on target pixel (x + i, y + j).
  const auto span = [](int origin, int extent, int from, int to) {
    const long long lo = std::max<long long>(0, static_cast<long long>(from) - origin);
    const long long hi = std::min<long long>(extent, static_cast<long long>(to) - origin);
    return std::pair<int, int>{static_cast<int>(lo), static_cast<int>(std::max(lo, hi))};
  };
  const auto [i0, i1] = span(x, textWidth, area.Left, area.Right);
  const auto [j0, j1] = span(y, textHeight, area.Top, area.Bottom);
  if (i0 >= i1 || j0 >= j1) return;

  const int windowWidth = (i1 - i0) * factor;
  const int windowHeight = (j1 - j0) * factor;
  std::vector<std::uint8_t> coverage(static_cast<std::size_t>(windowWidth) * static_cast<std::size_t>(windowHeight));
  rasterizer.RenderText(target.Font, factor, text, i0 * factor, j0 * factor, windowWidth, windowHeight,
                        coverage.data());

  const TColor32 rgb = color & 0x00FFFFFFu;
  const int shift = 2 * level;
  for (int j = j0; j < j1; ++j) {
    TColor32* row = target.ScanLine(y + j);
    const std::uint8_t* block = coverage.data() + static_cast<std::size_t>(j - j0) * factor * windowWidth;
    for (int i = i0; i < i1; ++i) {
      TColor32 pixel;
      if (level == 0) {
        pixel = block[i - i0] != 0 ? (rgb | 0xFF000000u) : 0u;
      } else {
        // Sum of 255 per covered sample over the block, divided by the number of samples.
        std::uint32_t sum = 0;
        const std::uint8_t* sample = block + static_cast<std::size_t>(i - i0) * factor;
        for (int v = 0; v < factor; ++v, sample += windowWidth) {
          for (int u = 0; u < factor; ++u) sum += sample[u] != 0 ? 255u : 0u;
        }
        pixel = ((sum >> shift) << 24) | rgb;
      }
      TColor32& dst = row[x + i];
      dst = BlendPixel(pixel, dst);
    }
  }
}
