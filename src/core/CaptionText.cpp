#include "CaptionText.h"

#include <algorithm>
#include <string>
#include <vector>

void DrawAntialiasedText(TBitmap32& target, int x, int y, std::u16string_view text, int level, TColor32 color,
                         TGlyphRasterizer& rasterizer) {
  if (target.Empty() || text.empty()) return;  // an empty text draws nothing
  if (level < kMinAALevel || level > kMaxAALevel) level = 0;

  std::u16string padded(text);
  padded.push_back(u' ');
  const int factor = 1 << level;
  const TSize cell = rasterizer.MeasureText(target.Font, factor, padded);
  if (cell.cx <= 0 || cell.cy <= 0) return;

  // The text raster: the cell itself at level 0, the cell in whole blocks (plus one) at the other levels.
  const int textWidth = level == 0 ? cell.cx : (cell.cx >> level) + 1;
  const int textHeight = level == 0 ? cell.cy : (cell.cy >> level) + 1;

  // Only the part of the text raster that lands on the target is rendered: a long text or a large font costs
  // no more than the target's own size.
  const int i0 = std::max(0, -x);
  const int j0 = std::max(0, -y);
  const int i1 = std::min(textWidth, target.Width() - x);
  const int j1 = std::min(textHeight, target.Height() - y);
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
