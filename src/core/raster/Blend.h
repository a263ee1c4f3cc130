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
