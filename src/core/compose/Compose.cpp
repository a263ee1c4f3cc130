#include "compose/Compose.h"

#include <algorithm>

#include "raster/GRUtilsU.h"

bool ComposeStrip(const TBitmap32& baseIcon, const TStripSettings& settings, TBitmap32& strip) {
  if (baseIcon.Empty()) return false;
  TBitmap32 work(kIconSize, kIconSize);
  strip.SetSize(kStripWidth, kStripHeight);
  for (int n = 1; n <= kIconCount; ++n) {
    work.Clear();
    work.Draw(0, 0, baseIcon);
    if (IconStartsGrey(n)) ConvertToGrey(work);
    const int i = n - 1;
    // Each quotient is taken in single precision, as the track bars' hundredths.
    AdjustHSL(work, work, static_cast<float>(settings.Hue[i]) / 100.0f, static_cast<float>(settings.Sat[i]) / 100.0f,
              static_cast<float>(settings.Lum[i]) / 100.0f);
    DrawIconFrame(&work, IconIsHighlighted(n) ? settings.FrameColorHighlighted : settings.FrameColorNormal,
                  settings.Frame);
    strip.Draw(kIconSize * i, 0, work);
  }
  return true;
}

namespace {

// Both caption steps: with a box, each layer is drawn only where it can show in the strip.
void DrawLayers(const TCaptionSettings& caption, const TFloatRect* icon1Box,
                const std::array<TBitmap32*, kIconCount>& layers, TGlyphRasterizer& rasterizer) {
  const TColor32 color = ColorToPixel(caption.Font.Color);
  for (int i = 0; i < kIconCount; ++i) {
    TBitmap32& layer = *layers[static_cast<std::size_t>(i)];
    layer.Clear();
    if (i > 0) layer.SetSize(layers[0]->Width(), layers[0]->Height());
    if (!caption.Visible[static_cast<std::size_t>(i)]) continue;
    layer.Font = caption.Font;
    const std::u16string& text = caption.Text[static_cast<std::size_t>(i)];
    if (icon1Box == nullptr) {
      DrawAntialiasedText(layer, 0, 0, text, caption.AALevel, color, rasterizer);
    } else {
      const TRect part = CaptionVisiblePart(CaptionBoxOfIcon(*icon1Box, i + 1), layer.Size());
      DrawAntialiasedText(layer, part, 0, 0, text, caption.AALevel, color, rasterizer);
    }
  }
}

}  // namespace

void DrawCaptionLayers(const TCaptionSettings& caption, const std::array<TBitmap32*, kIconCount>& layers,
                       TGlyphRasterizer& rasterizer) {
  DrawLayers(caption, nullptr, layers, rasterizer);
}

void DrawCaptionLayers(const TCaptionSettings& caption, const TFloatRect& icon1Box,
                       const std::array<TBitmap32*, kIconCount>& layers, TGlyphRasterizer& rasterizer) {
  DrawLayers(caption, &icon1Box, layers, rasterizer);
}

TCaptionCuts CaptionCuts(const TCaptionSettings& caption, const std::array<const TBitmap32*, kIconCount>& layers,
                         TGlyphRasterizer& rasterizer) {
  TCaptionCuts cuts{};
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    if (!caption.Visible[i]) continue;
    cuts[i] = TextCut(layers[i]->Size(), caption.Font, caption.Text[i], caption.AALevel, rasterizer);
  }
  return cuts;
}

TRect CaptionVisiblePart(const TFloatRect& box, TSize raster) {
  // The view at zoom z samples its pixels [0, 176 z) x [0, 44 z) for the strip (the window's view origin is a
  // whole view pixel, which moves the layer and the strip alike); the saved image samples a subset of zoom 4's.
  TRect part;
  bool any = false;
  for (int zoom = 1; zoom <= kMaxZoomLevel; ++zoom) {
    const TRect r = LayerSampledRect(box, raster, TViewTransform{static_cast<double>(zoom), 0.0, 0.0},
                                     TRect{0, 0, kStripWidth * zoom, kStripHeight * zoom});
    if (r.Left >= r.Right || r.Top >= r.Bottom) continue;
    part = any ? TRect{std::min(part.Left, r.Left), std::min(part.Top, r.Top), std::max(part.Right, r.Right),
                       std::max(part.Bottom, r.Bottom)}
               : r;
    any = true;
  }
  if (!any) return {};
  return {std::max(part.Left - 1, 0), std::max(part.Top - 1, 0), std::min(part.Right + 1, raster.cx),
          std::min(part.Bottom + 1, raster.cy)};
}

TSize CaptionBitmapSize(const TFloatRect& box) {
  // Truncation toward zero; a box turned inside out gives no raster, and a box far larger than any icon (a
  // settings file may say anything) gets a raster of bounded size, stretched over the box like any other.
  const auto trunc = [](float v) {
    if (!(v > 0)) return 0;
    return v >= static_cast<float>(kMaxCaptionBitmapSide) ? kMaxCaptionBitmapSide : static_cast<int>(v);
  };
  return {trunc(box.Width()), trunc(box.Height())};
}

TFloatRect CaptionBoxOfIcon(const TFloatRect& icon1Box, int icon) {
  return icon1Box.Offset(static_cast<float>(kIconSize * (icon - 1)), 0.0f);
}

void DrawCompositionCaptions(const TComposition& composition, TCaptionLayerSet& layers, TGlyphRasterizer& rasterizer) {
  const TSize primary = CaptionBitmapSize(composition.PrimaryBox);
  const TSize secondary = CaptionBitmapSize(composition.SecondaryBox);
  layers.Primary[0].SetSize(primary.cx, primary.cy);
  layers.Secondary[0].SetSize(secondary.cx, secondary.cy);
  DrawCaptionLayers(composition.Primary, composition.PrimaryBox,
                    {&layers.Primary[0], &layers.Primary[1], &layers.Primary[2], &layers.Primary[3]}, rasterizer);
  DrawCaptionLayers(composition.Secondary, composition.SecondaryBox,
                    {&layers.Secondary[0], &layers.Secondary[1], &layers.Secondary[2], &layers.Secondary[3]},
                    rasterizer);
}

void FindCaptionCuts(const TComposition& composition, TCaptionLayerSet& layers, TGlyphRasterizer& rasterizer) {
  layers.PrimaryCuts =
      CaptionCuts(composition.Primary, {&layers.Primary[0], &layers.Primary[1], &layers.Primary[2], &layers.Primary[3]},
                  rasterizer);
  layers.SecondaryCuts =
      CaptionCuts(composition.Secondary,
                  {&layers.Secondary[0], &layers.Secondary[1], &layers.Secondary[2], &layers.Secondary[3]}, rasterizer);
}

std::array<TLayerRef, 2 * kIconCount> CompositionLayerRefs(const TComposition& composition,
                                                           const TCaptionLayerSet& layers) {
  std::array<TLayerRef, 2 * kIconCount> refs;
  for (int n = 1; n <= kIconCount; ++n) {
    const auto i = static_cast<std::size_t>(n - 1);
    refs[i] = {&layers.Primary[i], CaptionBoxOfIcon(composition.PrimaryBox, n)};
    refs[kIconCount + i] = {&layers.Secondary[i], CaptionBoxOfIcon(composition.SecondaryBox, n)};
  }
  return refs;
}

bool ComposeComposition(const TBitmap32& baseIcon, const TComposition& composition, TBitmap32& strip,
                        TCaptionLayerSet& layers, TGlyphRasterizer& rasterizer) {
  if (!ComposeStrip(baseIcon, composition.Strip, strip)) return false;
  DrawCompositionCaptions(composition, layers, rasterizer);
  FindCaptionCuts(composition, layers, rasterizer);
  return true;
}

TBitmap32 RenderStrip(const TBitmap32& baseIcon, const TComposition& composition, const TCaptionLayerSet& layers) {
  TBitmap32 strip;
  if (!ComposeStrip(baseIcon, composition.Strip, strip)) return {};
  const auto refs = CompositionLayerRefs(composition, layers);
  return CaptureComposite(strip, refs);
}

TBitmap32 RenderComposition(const TBitmap32& baseIcon, const TComposition& composition, TGlyphRasterizer& rasterizer) {
  if (baseIcon.Empty()) return {};
  TCaptionLayerSet layers;
  DrawCompositionCaptions(composition, layers, rasterizer);
  return RenderStrip(baseIcon, composition, layers);
}
