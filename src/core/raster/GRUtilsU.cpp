#include "raster/GRUtilsU.h"

#include <algorithm>
#include <cmath>
#include <vector>

// This file is built with -ffp-contract=off: every float operation below is rounded on its own, in the order
// written, so that the colours match the reference arithmetic exactly.

namespace {

// Round to nearest, ties to even, for 0 <= v < 2^23 (the channel values): the fraction v - trunc(v) is exact.
int RoundEven(float v) {
  const int i = static_cast<int>(v);
  const float fraction = v - static_cast<float>(i);
  if (fraction > 0.5f) return i + 1;
  if (fraction == 0.5f) return i + (i & 1);
  return i;
}

int ToChannel(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return RoundEven(255.0f * v);
}

// floor(h) for any hue the shifts can produce (|h| < 2^31): exact, and without a library call.
float Floor(float h) {
  const auto i = static_cast<float>(static_cast<long long>(h));
  return i > h ? i - 1.0f : i;
}

float Limit01(float v) {
  if (!(v >= 0.0f)) return 0.0f;  // below 0, or not a number
  return v > 1.0f ? 1.0f : v;
}

float HueToValue(float m1, float m2, float h) {
  h = h - Floor(h);
  if (6.0f * h < 1.0f) return m1 + (m2 - m1) * 6.0f * h;
  if (2.0f * h < 1.0f) return m2;
  if (3.0f * h < 2.0f) return m1 + (m2 - m1) * (2.0f / 3.0f - h) * 6.0f;
  return m1;
}

// R / 255 for every byte, each quotient the single-precision one.
struct TUnitTable {
  float Value[256];
  TUnitTable() {
    for (int i = 0; i < 256; ++i) Value[i] = static_cast<float>(i) / 255.0f;
  }
};
const TUnitTable kUnit;

}  // namespace

void ConvertToGrey(TBitmap32& bitmap, bool keepAlpha) {
  TColor32* p = bitmap.Bits();
  const TColor32* end = p + static_cast<std::ptrdiff_t>(bitmap.Width()) * bitmap.Height();
  for (; p != end; ++p) {
    const auto i = static_cast<std::uint8_t>(GreyLevel(*p));
    *p = Color32(i, i, i, keepAlpha ? AlphaOf(*p) : 255);
  }
}

TColor32 AdjustPixelHSL(TColor32 c, float dH, float dS, float dL) {
  const float r = kUnit.Value[RedOf(c)];
  const float g = kUnit.Value[GreenOf(c)];
  const float b = kUnit.Value[BlueOf(c)];
  const float mx = std::max(std::max(r, g), b);
  const float mn = std::min(std::min(r, g), b);
  float l = (mx + mn) / 2.0f;
  float h = 0.0f;
  float s = 0.0f;
  if (mx != mn) {
    const float d = mx - mn;
    s = l < 0.5f ? d / (mx + mn) : d / (2.0f - mx - mn);
    if (r == mx) {
      h = (g - b) / d;
    } else if (g == mx) {
      h = (b - r) / d + 2.0f;
    } else {
      h = (r - g) / d + 4.0f;
    }
    h = h / 6.0f;
    if (h < 0.0f) h = h + 1.0f;
  }

  h = h + dH;
  s = Limit01(s + dS);
  l = Limit01(l + dL);

  if (s == 0.0f) {
    const auto v = static_cast<std::uint8_t>(ToChannel(l));
    return Color32(v, v, v);
  }
  const float m2 = l <= 0.5f ? l * (1.0f + s) : l + s - l * s;
  const float m1 = 2.0f * l - m2;
  const auto red = static_cast<std::uint8_t>(ToChannel(HueToValue(m1, m2, h + 1.0f / 3.0f)));
  const auto green = static_cast<std::uint8_t>(ToChannel(HueToValue(m1, m2, h)));
  const auto blue = static_cast<std::uint8_t>(ToChannel(HueToValue(m1, m2, h - 1.0f / 3.0f)));
  return Color32(red, green, blue);
}

void AdjustHSL(const TBitmap32& src, TBitmap32& dst, float dH, float dS, float dL, bool keepAlpha) {
  dst.SetSize(src.Width(), src.Height());
  const TColor32* from = src.Bits();
  TColor32* to = dst.Bits();
  const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(src.Width()) * src.Height();
  const TColor32 alphaMask = keepAlpha ? 0xFF000000u : 0u;
  if (dH == 0.0f && dS == 0.0f && dL == 0.0f) {
    // Without a shift every one of the 2^24 colours converts back to itself (checked exhaustively by the tests).
    if (keepAlpha) {
      if (to != from) std::copy(from, from + count, to);
      return;
    }
    for (std::ptrdiff_t i = 0; i < count; ++i) to[i] = from[i] | 0xFF000000u;
    return;
  }
  // Icons repeat their colours (a grey icon has at most 256), so each call remembers the colours it converted.
  constexpr std::size_t kSlots = 4096;
  std::vector<TColor32> keys(kSlots, 0xFFFFFFFFu);  // no colour has alpha bits in its key
  std::vector<TColor32> values(kSlots);
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    // from[i] is read before to[i] is written: the two may be the same pixel.
    const TColor32 rgb = from[i] & 0x00FFFFFFu;
    const std::size_t slot = ((rgb * 2654435761u) >> 20) & (kSlots - 1);
    if (keys[slot] != rgb) {
      keys[slot] = rgb;
      values[slot] = AdjustPixelHSL(rgb, dH, dS, dL);
    }
    to[i] = (values[slot] & ~alphaMask) | (from[i] & alphaMask);
  }
}

void DrawIconFrame(TBitmap32* bitmap, TColor color, bool doubleWidth, bool rounded, bool visible) {
  DrawIconFrame(bitmap, color, TFrameOptions{visible, doubleWidth, rounded});
}

void DrawIconFrame(TBitmap32* bitmap, TColor color, const TFrameOptions& frame, int scale) {
  if (!frame.Visible || bitmap == nullptr || bitmap->Empty()) return;
  const TColor32 c = ColorToPixel(color);
  const int k = std::max(scale, 1);
  // The frame is drawn on the grid of frame pixels, each a k x k block of the raster.
  const int w = bitmap->Width() / k;
  const int h = bitmap->Height() / k;
  const auto block = [&](int x, int y) {
    for (int v = y * k; v < (y + 1) * k; ++v) {
      TColor32* row = bitmap->ScanLine(v);
      std::fill(row + x * k, row + (x + 1) * k, c);
    }
  };
  auto ring = [&](int inset) {
    if (w - 2 * inset <= 0 || h - 2 * inset <= 0) return;
    for (int x = inset; x < w - inset; ++x) {
      block(x, inset);
      block(x, h - 1 - inset);
    }
    for (int y = inset; y < h - inset; ++y) {
      block(inset, y);
      block(w - 1 - inset, y);
    }
  };
  ring(0);
  if (frame.DoubleWidth) ring(1);
  if (frame.RoundedCorners) {
    for (const auto& [x, y] : FrameCornerPixels) {
      if (x < w && y < h) block(x, y);
    }
  }
}

TColor GetContrastColor(TColor color) {
  const unsigned r = color & 0xFFu;
  const unsigned g = (color >> 8) & 0xFFu;
  const unsigned b = (color >> 16) & 0xFFu;
  return 2 * r + 5 * g + b >= 1024 ? 0x000000u : 0xFFFFFFu;
}
