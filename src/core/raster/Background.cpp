/*
 * Works out how straight pixels look on black, on a solid colour or with their transparency kept.
 * RowOnBackground chooses by the background's kind, then OntoBlack or OntoColor chooses a loop by
 * the picture's transparency rule. An output pixel depends only on the input pixel at the same
 * index, which is what lets a row be converted in place. PixelOnBackground runs the same path on a
 * row of one, so single pixels and whole rows agree.
 */
#include "raster/Background.h"

namespace {

constexpr TColor32 kOpaque = 0xFF000000u;
constexpr TColor32 kRgb = 0x00FFFFFFu;

std::uint32_t Channel(TColor32 c, int shift) {
  return (c >> shift) & 0xFFu;
}

// Each colour channel through `f(c, k)`, where k is the same channel of `k`; alpha `alpha`.
template <typename TFormula>
TColor32 PerChannel(TColor32 c, TColor32 k, std::uint32_t alpha, TFormula f) {
  // The results of `f` are shifted into place without a mask, so a formula must stay within 0 to
  // 255 or it would spill into the next channel.
  return (alpha << 24) | (f(Channel(c, 16), Channel(k, 16)) << 16) | (f(Channel(c, 8), Channel(k, 8)) << 8) |
         f(Channel(c, 0), Channel(k, 0));
}

void OntoBlack(const TColor32* in, TColor32* out, int count, const TPictureTransparency& t) {
  switch (t.Rule) {
    case TTransparency::Opaque:
      for (int x = 0; x < count; ++x) out[x] = in[x];
      return;
    case TTransparency::Alpha:
      for (int x = 0; x < count; ++x) {
        const TColor32 p = in[x];
        const std::uint32_t a = p >> 24;
        // Only a shortcut: at alpha 255 the formula gives (255 c + 127) / 255 = c anyway.
        if (a == 255) {
          out[x] = p;
          continue;
        }
        out[x] = PerChannel(p, 0, a, [a](std::uint32_t c, std::uint32_t) { return (a * c + 127) / 255; });
      }
      return;
    case TTransparency::PaletteAlpha:
      for (int x = 0; x < count; ++x) {
        const TColor32 p = in[x];
        const std::uint32_t a = p >> 24;
        // This rounds up where the Alpha rule rounds to the nearest: c = 1 at alpha 1 gives (1 +
        // 255) >> 8 = 1 here but (1 + 127) / 255 = 0 there. Alpha 255 still returns c exactly, so
        // the two formulas must not be merged.
        out[x] = PerChannel(p, 0, a, [a](std::uint32_t c, std::uint32_t) { return (a * c + 255) >> 8; });
      }
      return;
    case TTransparency::KeyColor: {
      // The key's pixels were left out of a zero raster and then made opaque, so they are black; only a black key
      // still matches them afterwards and takes their alpha to 0.
      const TColor32 key = t.Key & kRgb;
      const TColor32 keyed = key == 0 ? 0u : kOpaque;
      // Only the colour is compared, so a pixel matches the key whatever its alpha byte holds.
      for (int x = 0; x < count; ++x) out[x] = (in[x] & kRgb) == key ? keyed : in[x] | kOpaque;
      return;
    }
    case TTransparency::GifFill:
      for (int x = 0; x < count; ++x) out[x] = in[x] | kOpaque;
      return;
  }
}

void OntoColor(const TColor32* in, TColor32* out, int count, const TPictureTransparency& t, TColor32 k) {
  switch (t.Rule) {
    case TTransparency::Opaque:
      for (int x = 0; x < count; ++x) out[x] = in[x] | kOpaque;
      return;
    case TTransparency::Alpha:
      for (int x = 0; x < count; ++x) {
        const TColor32 p = in[x];
        const std::uint32_t a = p >> 24;
        out[x] = PerChannel(p, k, 255,
                            [a](std::uint32_t c, std::uint32_t kc) { return (a * c + (255 - a) * kc + 127) / 255; });
      }
      return;
    case TTransparency::PaletteAlpha:
      for (int x = 0; x < count; ++x) {
        const TColor32 p = in[x];
        const std::uint32_t a = p >> 24;
        // The ends are exact despite the division by 256: alpha 255 gives c and alpha 0 gives the
        // background's channel.
        out[x] = PerChannel(p, k, 255,
                            [a](std::uint32_t c, std::uint32_t kc) { return (a * c + (255 - a) * kc + 255) >> 8; });
      }
      return;
    case TTransparency::KeyColor: {
      const TColor32 key = t.Key & kRgb;
      for (int x = 0; x < count; ++x) out[x] = (in[x] & kRgb) == key ? k : in[x] | kOpaque;
      return;
    }
    case TTransparency::GifFill:
      // Tested by alpha, not by colour, because an opaque pixel may happen to have the same colour
      // as the fill.
      for (int x = 0; x < count; ++x) out[x] = (in[x] >> 24) == 0 ? k : in[x] | kOpaque;
      return;
  }
}

}  // namespace

void RowOnBackground(const TColor32* straight, TColor32* out, int count, const TPictureTransparency& transparency,
                     const TBackground& background) {
  switch (background.Kind) {
    case TBackgroundKind::Black:
      OntoBlack(straight, out, count, transparency);
      return;
    case TBackgroundKind::Color:
      // The colour is made opaque here, since OntoColor writes it unchanged for key and GIF
      // pixels.
      OntoColor(straight, out, count, transparency, ColorToPixel(background.Color) | kOpaque);
      return;
    case TBackgroundKind::Transparent:
      for (int x = 0; x < count; ++x) out[x] = straight[x];
      return;
  }
}

TColor32 PixelOnBackground(TColor32 straight, const TPictureTransparency& transparency, const TBackground& background) {
  TColor32 out = 0;
  RowOnBackground(&straight, &out, 1, transparency, background);
  return out;
}

TColor32 UncoveredPixel(const TBackground& background) {
  return background.Kind == TBackgroundKind::Color ? ColorToPixel(background.Color) | kOpaque : 0u;
}
