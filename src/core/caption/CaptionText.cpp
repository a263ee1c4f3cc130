#include "caption/CaptionText.h"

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

  const int factor = 1 << level;
  // Only a width up to the area's right edge matters: text pixel i lands on target pixel x + i.
  const long long room = (static_cast<long long>(area.Right) - x) * factor;
  const int limit = static_cast<int>(std::clamp<long long>(room, 0, 1 << 30));
  const TSize cell = rasterizer.MeasurePaddedText(target.Font, factor, text, limit);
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

std::u16string ToU16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  const auto byte = [&utf8](std::size_t i) { return static_cast<std::uint8_t>(utf8[i]); };
  std::size_t i = 0;
  while (i < utf8.size()) {
    const std::uint8_t lead = byte(i);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    // The length of the sequence and the range of its second byte (which rules out overlong forms, surrogates and
    // values beyond U+10FFFF).
    int length = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    std::uint32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, value = lead & 0x0Fu;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, value = lead & 0x07u;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    std::size_t next = i + 1;
    int k = 1;
    while (k < length && next < utf8.size() && byte(next) >= (k == 1 ? low : 0x80) &&
           byte(next) <= (k == 1 ? high : 0xBF)) {
      value = (value << 6) | (byte(next) & 0x3Fu);
      ++k, ++next;
    }
    if (length == 0 || k < length) {
      out.push_back(u'\uFFFD');
      i = next;  // the valid start of the sequence is one replaced part; the byte that broke it starts afresh
      continue;
    }
    if (value >= 0x10000) {
      value -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(value));
    }
    i = next;
  }
  return out;
}
