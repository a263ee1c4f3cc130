/*
 * Builds the four-icon strip from one base icon and draws the two captions as separate layers that
 * are blended over it. Both the preview path (ComposeComposition) and the saved image
 * (RenderComposition, RenderStrip) go through ComposeStrip and DrawCompositionCaptions. A
 * TCaptionLayerSet carries rasters, cuts and scale between the steps, so captions must be drawn
 * before FindCaptionCuts or RenderStrip reads it. Scales are clamped on entry to the steps that
 * size or place anything.
 */
#include "compose/Compose.h"

#include <algorithm>
#include <stdexcept>

#include "raster/GRUtilsU.h"

namespace {

// Clamping twice changes nothing, so a held scale can be passed on to functions that hold it
// again; 0 becomes 1.
int HeldScale(int scale) {
  return std::clamp(scale, 1, kMaxStripScale);
}

}  // namespace

bool ComposeStrip(const TBitmap32& baseIcon, const TStripSettings& settings, TBitmap32& strip, int scale) {
  if (baseIcon.Empty()) return false;
  const int k = HeldScale(scale);
  const int side = kIconSize * k;
  const bool kept = settings.Background.Kept();
  TBitmap32 work(side, side);
  strip.SetSize(kStripWidth * k, kStripHeight * k);
  for (int n = 1; n <= kIconCount; ++n) {
    // The one work bitmap serves all four icons, so each starts from a cleared raster and a fresh
    // copy of the base icon, not from the previous icon's shifted and framed pixels.
    work.Clear();
    work.Draw(0, 0, baseIcon);
    if (IconStartsGrey(n)) ConvertToGrey(work, kept);
    const int i = n - 1;
    // Each quotient is taken in single precision, as the track bars' hundredths.
    AdjustHSL(work, work, static_cast<float>(settings.Hue[i]) / 100.0f, static_cast<float>(settings.Sat[i]) / 100.0f,
              static_cast<float>(settings.Lum[i]) / 100.0f, kept);
    // The frame goes on last: drawn earlier, its colours would be greyed and shifted along with
    // the picture.
    DrawIconFrame(&work, IconIsHighlighted(n) ? settings.FrameColorHighlighted : settings.FrameColorNormal,
                  settings.Frame, k);
    // At scale 2 a side is 88 pixels, so icon 3 (i = 2) lands at x = 176.
    strip.Draw(side * i, 0, work);
  }
  return true;
}

namespace {

// Both caption steps: with a box, each layer is drawn only where it can show in the strip.
void DrawLayers(const TCaptionSettings& caption, const TFloatRect* icon1Box,
                const std::array<TBitmap32*, kIconCount>& layers, TGlyphRasterizer& rasterizer, int scale) {
  const TColor32 color = ColorToPixel(caption.Font.Color);
  for (int i = 0; i < kIconCount; ++i) {
    TBitmap32& layer = *layers[static_cast<std::size_t>(i)];
    layer.Clear();
    // Icon 1's raster was sized by the caller and sets the size of the other three, so this must
    // run even for a hidden caption, which leaves a cleared layer of the right size.
    if (i > 0) layer.SetSize(layers[0]->Width(), layers[0]->Height());
    if (!caption.Visible[static_cast<std::size_t>(i)]) continue;
    layer.Font = caption.Font;
    const std::u16string& text = caption.Text[static_cast<std::size_t>(i)];
    if (icon1Box == nullptr) {
      DrawAntialiasedText(layer, 0, 0, text, caption.AALevel, color, rasterizer, scale);
    } else {
      // Worked out for each icon, because the same box can lie inside the strip over icon 1 and
      // run past its right edge over icon 4.
      const TRect part = CaptionVisiblePart(CaptionBoxOfIcon(*icon1Box, i + 1, scale), layer.Size(), scale);
      DrawAntialiasedText(layer, part, 0, 0, text, caption.AALevel, color, rasterizer, scale);
    }
  }
}

}  // namespace

void DrawCaptionLayers(const TCaptionSettings& caption, const std::array<TBitmap32*, kIconCount>& layers,
                       TGlyphRasterizer& rasterizer) {
  DrawLayers(caption, nullptr, layers, rasterizer, 1);
}

void DrawCaptionLayers(const TCaptionSettings& caption, const TFloatRect& icon1Box,
                       const std::array<TBitmap32*, kIconCount>& layers, TGlyphRasterizer& rasterizer, int scale) {
  DrawLayers(caption, &icon1Box, layers, rasterizer, HeldScale(scale));
}

TCaptionCuts CaptionCuts(const TCaptionSettings& caption, const std::array<const TBitmap32*, kIconCount>& layers,
                         TGlyphRasterizer& rasterizer, int scale) {
  // Hidden captions keep the value-initialised entry.
  TCaptionCuts cuts{};
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    if (!caption.Visible[i]) continue;
    cuts[i] = TextCut(layers[i]->Size(), caption.Font, caption.Text[i], caption.AALevel, rasterizer, scale);
  }
  return cuts;
}

// Unites what each zoom level samples from the raster, since one layer raster serves them all and
// a pixel skipped at one zoom may be taken at another.
TRect CaptionVisiblePart(const TFloatRect& box, TSize raster, int scale) {
  // The view at zoom z samples its pixels [0, 176 k z) x [0, 44 k z) for the strip (the window's view origin is a
  // whole view pixel, which moves the layer and the strip alike); the saved image samples a subset of zoom 4's.
  const int k = HeldScale(scale);
  TRect part;
  // Tells "nothing found yet" from a real rectangle; uniting with the initial `part` instead would
  // pull the result towards the origin.
  bool any = false;
  for (int zoom = 1; zoom <= kMaxZoomLevel; ++zoom) {
    const TRect r = LayerSampledRect(box, raster, TViewTransform{static_cast<double>(zoom), 0.0, 0.0},
                                     TRect{0, 0, kStripWidth * k * zoom, kStripHeight * k * zoom});
    if (r.Left >= r.Right || r.Top >= r.Bottom) continue;
    part = any ? TRect{std::min(part.Left, r.Left), std::min(part.Top, r.Top), std::max(part.Right, r.Right),
                       std::max(part.Bottom, r.Bottom)}
               : r;
    any = true;
  }
  if (!any) return {};
  // The extra pixel stays inside the raster: {0, 3, 20, 10} in a 20 x 14 raster becomes {0, 2, 20,
  // 11}.
  return {std::max(part.Left - 1, 0), std::max(part.Top - 1, 0), std::min(part.Right + 1, raster.cx),
          std::min(part.Bottom + 1, raster.cy)};
}

TSize CaptionBitmapSize(const TFloatRect& box) {
  // Truncation toward zero; a box turned inside out gives no raster, and a box far larger than any icon (a
  // settings file may say anything) gets a raster of bounded size, stretched over the box like any other.
  const auto trunc = [](float v) {
    // Written as a negation so that NaN gives 0 too. The limit is compared as a float before the
    // cast, because converting a float beyond the range of int is undefined. 15.9 gives 15.
    if (!(v > 0)) return 0;
    return v >= static_cast<float>(kMaxCaptionBitmapSide) ? kMaxCaptionBitmapSide : static_cast<int>(v);
  };
  return {trunc(box.Width()), trunc(box.Height())};
}

TFloatRect CaptionBoxOfIcon(const TFloatRect& icon1Box, int icon, int scale) {
  // Only the horizontal position changes: at scale 1 a box starting at x = 10 starts at 10 + 44 *
  // 3 = 142 over icon 4.
  return icon1Box.Offset(static_cast<float>(kIconSize * HeldScale(scale) * (icon - 1)), 0.0f);
}

TFloatRect ScaledCaptionBox(const TFloatRect& box, int scale) {
  const auto k = static_cast<float>(HeldScale(scale));
  // {10, 26, 36, 40} at scale 2 becomes {20, 52, 72, 80}, a raster of 52 x 28.
  return {box.Left * k, box.Top * k, box.Right * k, box.Bottom * k};
}

void DrawCompositionCaptions(const TComposition& composition, TCaptionLayerSet& layers, TGlyphRasterizer& rasterizer,
                             int scale) {
  const int k = HeldScale(scale);
  const TFloatRect primaryBox = ScaledCaptionBox(composition.PrimaryBox, k);
  const TFloatRect secondaryBox = ScaledCaptionBox(composition.SecondaryBox, k);
  // Sizes come from the scaled boxes, so fractions are cut after multiplying: a width of 10.5 at
  // scale 2 gives 21 pixels, not 20.
  const TSize primary = CaptionBitmapSize(primaryBox);
  const TSize secondary = CaptionBitmapSize(secondaryBox);
  // Recorded for FindCaptionCuts, which measures at this scale, and for RenderStrip, which refuses
  // any other. The cuts in `layers` are not touched here and stay those of an earlier drawing
  // until FindCaptionCuts runs.
  layers.Scale = k;
  // Only the first raster of each caption is sized; DrawLayers passes its size on to the other
  // three.
  layers.Primary[0].SetSize(primary.cx, primary.cy);
  layers.Secondary[0].SetSize(secondary.cx, secondary.cy);
  DrawCaptionLayers(composition.Primary, primaryBox,
                    {&layers.Primary[0], &layers.Primary[1], &layers.Primary[2], &layers.Primary[3]}, rasterizer, k);
  DrawCaptionLayers(composition.Secondary, secondaryBox,
                    {&layers.Secondary[0], &layers.Secondary[1], &layers.Secondary[2], &layers.Secondary[3]},
                    rasterizer, k);
}

void FindCaptionCuts(const TComposition& composition, TCaptionLayerSet& layers, TGlyphRasterizer& rasterizer) {
  layers.PrimaryCuts =
      CaptionCuts(composition.Primary, {&layers.Primary[0], &layers.Primary[1], &layers.Primary[2], &layers.Primary[3]},
                  rasterizer, layers.Scale);
  layers.SecondaryCuts = CaptionCuts(
      composition.Secondary, {&layers.Secondary[0], &layers.Secondary[1], &layers.Secondary[2], &layers.Secondary[3]},
      rasterizer, layers.Scale);
}

// The entries point into `layers`, which must outlive them and keep its rasters in place. All
// primary layers come before the secondary ones, so icon 2's secondary caption is at index 5.
std::array<TLayerRef, 2 * kIconCount> CompositionLayerRefs(const TComposition& composition,
                                                           const TCaptionLayerSet& layers, int scale) {
  const int k = HeldScale(scale);
  const TFloatRect primaryBox = ScaledCaptionBox(composition.PrimaryBox, k);
  const TFloatRect secondaryBox = ScaledCaptionBox(composition.SecondaryBox, k);
  std::array<TLayerRef, 2 * kIconCount> refs;
  for (int n = 1; n <= kIconCount; ++n) {
    const auto i = static_cast<std::size_t>(n - 1);
    refs[i] = {&layers.Primary[i], CaptionBoxOfIcon(primaryBox, n, k)};
    refs[kIconCount + i] = {&layers.Secondary[i], CaptionBoxOfIcon(secondaryBox, n, k)};
  }
  return refs;
}

bool ComposeComposition(const TBitmap32& baseIcon, const TComposition& composition, TBitmap32& strip,
                        TCaptionLayerSet& layers, TGlyphRasterizer& rasterizer, int scale) {
  // The strip comes first because it fails on an empty base icon, before any layer has been
  // changed.
  if (!ComposeStrip(baseIcon, composition.Strip, strip, scale)) return false;
  DrawCompositionCaptions(composition, layers, rasterizer, scale);
  FindCaptionCuts(composition, layers, rasterizer);
  return true;
}

TBitmap32 RenderStrip(const TBitmap32& baseIcon, const TComposition& composition, const TCaptionLayerSet& layers,
                      int scale) {
  const int k = HeldScale(scale);
  // Layers drawn at another scale would be stretched over boxes computed for this one. Both sides
  // are clamped values, so layers asked for at scale 0 match a strip asked for at scale 0. The
  // test precedes the one for an empty icon, so a mismatch throws even then.
  if (layers.Scale != k) throw std::invalid_argument("caption layers drawn at another scale than the strip's");
  TBitmap32 strip;
  if (!ComposeStrip(baseIcon, composition.Strip, strip, k)) return {};
  const auto refs = CompositionLayerRefs(composition, layers, k);
  return CaptureComposite(strip, refs, composition.Strip.Background.Kept());
}

TBitmap32 RenderComposition(const TBitmap32& baseIcon, const TComposition& composition, TGlyphRasterizer& rasterizer,
                            int scale) {
  // Tested here as well as in ComposeStrip, to spare drawing captions for nothing.
  if (baseIcon.Empty()) return {};
  TCaptionLayerSet layers;
  // The cuts are not computed, since RenderStrip does not read them.
  DrawCompositionCaptions(composition, layers, rasterizer, scale);
  return RenderStrip(baseIcon, composition, layers, scale);
}
