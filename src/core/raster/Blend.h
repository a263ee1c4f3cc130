#pragma once

#include <cstdint>

#include "base/Color.h"

// Blends pixel `f` over pixel `b` and gives the new `b`: with a the alpha of `f`, `b` is kept for a = 0, becomes
// `f` for a = 255, and otherwise each channel k (alpha too) becomes (f_k a + b_k (256 - a) + 128) >> 8.
constexpr TColor32 BlendPixel(TColor32 f, TColor32 b) {
  const std::uint32_t a = f >> 24;
  if (a == 0) return b;
  if (a == 255) return f;
  const std::uint32_t na = 256 - a;
  std::uint32_t result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const std::uint32_t fk = (f >> shift) & 0xFFu;
    const std::uint32_t bk = (b >> shift) & 0xFFu;
    result |= ((fk * a + bk * na + 128) >> 8) << shift;
  }
  return result;
}

// Lays a caption layer pixel `f` (colour F, alpha a, as the caption layer holds it) over a strip pixel `b` (colour B,
// alpha b) whose transparency is kept. a = 0 leaves `b`; b = 255 gives BlendPixel's composite with alpha 255;
// otherwise, with Dn = 255 a + b (255 - a), the alpha is Dn / 255 and each colour channel
// (255 F a + B b (255 - a)) / Dn, both rounded to the nearest, halves up.
constexpr TColor32 OverPixel(TColor32 f, TColor32 b) {
  const std::uint32_t a = f >> 24;
  if (a == 0) return b;
  const std::uint32_t ba = b >> 24;
  if (ba == 255) return BlendPixel(f, b) | 0xFF000000u;
  const std::uint32_t dn = 255 * a + ba * (255 - a);
  std::uint32_t result = ((2 * dn + 255) / 510) << 24;
  for (int shift = 0; shift < 24; shift += 8) {
    const std::uint32_t fk = (f >> shift) & 0xFFu;
    const std::uint32_t bk = (b >> shift) & 0xFFu;
    const std::uint32_t n = 255 * fk * a + bk * ba * (255 - a);
    result |= ((2 * n + dn) / (2 * dn)) << shift;
  }
  return result;
}
