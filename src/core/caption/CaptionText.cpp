#include "caption/CaptionText.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/Strip.h"

bool TGlyphRasterizer::CoversAny(const TFont& font, int scale, std::u16string_view text, int left, int top, int width,
                                 int height) {
  // Parts of at most a mebibyte of coverage, whatever the window's shape.
  constexpr int kPartSide = 1024;
  std::vector<std::uint8_t> part;
  for (long long y = 0; y < height; y += kPartSide) {
    for (long long x = 0; x < width; x += kPartSide) {
      const int w = static_cast<int>(std::min<long long>(kPartSide, width - x));
      const int h = static_cast<int>(std::min<long long>(kPartSide, height - y));
      part.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
      RenderText(font, scale, text, static_cast<int>(left + x), static_cast<int>(top + y), w, h, part.data());
      if (std::any_of(part.begin(), part.end(), [](std::uint8_t b) { return b != 0; })) return true;
    }
  }
  return false;
}

namespace {

// The text raster of a line of text at a level: its size in pixels, and how many glyph samples each pixel's side
// holds. Empty when there is nothing to draw.
// `Factor` samples a side make one text pixel; the glyphs are drawn at `RasterScale` times the point size (the
// factor times the strip's scale). A width of `limit` samples or more may come out as any width from `limit` on,
// so that a long text is laid out only as far as the drawing needs.
struct TTextRaster {
  int Width = 0, Height = 0, Factor = 1, Level = 0, RasterScale = 1;
};

TTextRaster TextRasterOf(const TFont& font, std::u16string_view text, int level, TGlyphRasterizer& rasterizer,
                         int scale, int limit = std::numeric_limits<int>::max()) {
  if (level < kMinAALevel || level > kMaxAALevel) level = 0;
  const int factor = 1 << level;
  const int rasterScale = factor * std::clamp(scale, 1, kMaxStripScale);
  const TSize cell = rasterizer.MeasurePaddedText(font, rasterScale, text, limit);
  if (cell.cx <= 0 || cell.cy <= 0) return {};
  // No font engine measures beyond 2^30 pixels; held there, the sample positions stay within an int.
  const TSize held{std::min(cell.cx, 1 << 30), std::min(cell.cy, 1 << 30)};
  // The cell itself at level 0, the cell in whole blocks (plus one) at the other levels.
  return {level == 0 ? held.cx : (held.cx >> level) + 1, level == 0 ? held.cy : (held.cy >> level) + 1, factor, level,
          rasterScale};
}

}  // namespace

TTextCut TextCut(TSize raster, const TFont& font, std::u16string_view text, int level, TGlyphRasterizer& rasterizer,
                 int scale) {
  TTextCut cut;
  if (text.empty()) return cut;
  const TTextRaster t = TextRasterOf(font, text, level, rasterizer, scale);
  if (t.Width <= 0 || t.Height <= 0) return cut;
  const int f = t.Factor;
  const int across = std::clamp(raster.cx, 0, t.Width);  // the text pixels inside, along each axis
  const int down = std::clamp(raster.cy, 0, t.Height);
  // Right of the raster: the text's columns beyond its right edge. Below: the text's rows beyond its bottom edge.
  // Text beyond the corner is both.
  if (across < t.Width) {
    cut.Right = rasterizer.CoversAny(font, t.RasterScale, text, across * f, 0, (t.Width - across) * f, t.Height * f);
  }
  if (down < t.Height) {
    cut.Below = rasterizer.CoversAny(font, t.RasterScale, text, 0, down * f, t.Width * f, (t.Height - down) * f);
  }
  return cut;
}

void DrawAntialiasedText(TBitmap32& target, int x, int y, std::u16string_view text, int level, TColor32 color,
                         TGlyphRasterizer& rasterizer, int scale) {
  DrawAntialiasedText(target, TRect{0, 0, target.Width(), target.Height()}, x, y, text, level, color, rasterizer,
                      scale);
}

void DrawAntialiasedText(TBitmap32& target, const TRect& clip, int x, int y, std::u16string_view text, int level,
                         TColor32 color, TGlyphRasterizer& rasterizer, int scale) {
  if (target.Empty() || text.empty()) return;  // an empty text draws nothing
  const TRect area{std::max(clip.Left, 0), std::max(clip.Top, 0), std::min(clip.Right, target.Width()),
                   std::min(clip.Bottom, target.Height())};
  if (area.Left >= area.Right || area.Top >= area.Bottom) return;
  // Only a width up to the area's right edge matters: text pixel i lands on target pixel x + i.
  const int limitFactor = 1 << ((level < kMinAALevel || level > kMaxAALevel) ? 0 : level);
  const long long room = (static_cast<long long>(area.Right) - x) * limitFactor;
  const int limit = static_cast<int>(std::clamp<long long>(room, 0, 1 << 30));
  const TTextRaster t = TextRasterOf(target.Font, text, level, rasterizer, scale, limit);
  if (t.Width <= 0 || t.Height <= 0) return;
  level = t.Level;
  const int factor = t.Factor;
  const int rasterScale = t.RasterScale;
  const int textWidth = t.Width;
  const int textHeight = t.Height;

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
  rasterizer.RenderText(target.Font, rasterScale, text, i0 * factor, j0 * factor, windowWidth, windowHeight,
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

namespace {

// Decodes UTF-8 as ToU16 says, handing each UTF-16 code unit to `unit`.
template <typename TUnit>
void DecodeUtf8(std::string_view utf8, TUnit unit) {
  const auto byte = [&utf8](std::size_t i) { return static_cast<std::uint8_t>(utf8[i]); };
  std::size_t i = 0;
  while (i < utf8.size()) {
    const std::uint8_t lead = byte(i);
    if (lead < 0x80) {
      unit(lead);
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
      unit(u'\uFFFD');
      i = next;  // the valid start of the sequence is one replaced part; the byte that broke it starts afresh
      continue;
    }
    if (value >= 0x10000) {
      value -= 0x10000;
      unit(static_cast<char16_t>(0xD800 + (value >> 10)));
      unit(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
    } else {
      unit(static_cast<char16_t>(value));
    }
    i = next;
  }
}

}  // namespace

std::u16string ToU16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  DecodeUtf8(utf8, [&out](char16_t unit) { out.push_back(unit); });
  return out;
}

std::size_t Utf16Length(std::string_view utf8) {
  std::size_t count = 0;
  DecodeUtf8(utf8, [&count](char16_t) { ++count; });
  return count;
}

std::string ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    std::uint32_t c = utf16[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00u);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}
