#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/Bitmap32.h"
#include "base/Strip.h"
#include "caption/CaptionText.h"
#include "raster/GRUtilsU.h"
#include "raster/LayerRender.h"

// What the four icons are made of besides the base icon. Icon n is index n-1.
struct TStripSettings {
  std::array<std::int32_t, kIconCount> Hue{};
  std::array<std::int32_t, kIconCount> Sat{};
  std::array<std::int32_t, kIconCount> Lum{};
  TFrameOptions Frame;
  TColor FrameColorNormal = 0;
  TColor FrameColorHighlighted = 0x0080FF;
  friend bool operator==(const TStripSettings&, const TStripSettings&) = default;
};

// Builds the four icons of `baseIcon` into `strip` (176x44): for icon n, a copy of the base icon, grey for icons
// 1 and 3, shifted by Hue/Sat/Lum[n-1] / 100, framed. Returns false and touches nothing when `baseIcon` is empty.
bool ComposeStrip(const TBitmap32& baseIcon, const TStripSettings& settings, TBitmap32& strip);

// One caption (primary or secondary) as the four icons show it.
struct TCaptionSettings {
  TFont Font;       // the caption colour is the font's colour
  int AALevel = 1;  // 0 = no antialiasing, 1..4 = x1..x4
  std::array<std::u16string, kIconCount> Text;
  std::array<bool, kIconCount> Visible{true, true, true, true};
  friend bool operator==(const TCaptionSettings&, const TCaptionSettings&) = default;
};

// Where the text of a caption is cut off on each icon (TextCut): icon n is index n - 1. A caption not shown on an
// icon, or without text there, is not cut.
using TCaptionCuts = std::array<TTextCut, kIconCount>;

// The caption step for one caption: for icons 1 to 4, clears the icon's layer raster, gives the rasters of icons
// 2 to 4 the size of icon 1's raster (sized by the caption box beforehand), and draws the icon's text at (0, 0)
// when the caption is shown on that icon.
void DrawCaptionLayers(const TCaptionSettings& caption, const std::array<TBitmap32*, kIconCount>& layers,
                       TGlyphRasterizer& rasterizer);

// The same for layers whose caption box over icon 1 is `icon1Box`: the text is drawn only into the part of each
// raster that can show in the strip (CaptionVisiblePart); the rest of every raster stays clear. Whatever the
// settings say about fonts and boxes, a caption then costs no more than the strip's own size.
void DrawCaptionLayers(const TCaptionSettings& caption, const TFloatRect& icon1Box,
                       const std::array<TBitmap32*, kIconCount>& layers, TGlyphRasterizer& rasterizer);

// Where the text of a caption is cut off by the layer rasters it is drawn into (icon n's raster is layers[n - 1]),
// as DrawCaptionLayers draws it. Nothing is drawn.
TCaptionCuts CaptionCuts(const TCaptionSettings& caption, const std::array<const TBitmap32*, kIconCount>& layers,
                         TGlyphRasterizer& rasterizer);

// The raster size that belongs to a caption box: the whole-pixel parts of its width and height, each at most
// kMaxCaptionBitmapSide.
inline constexpr int kMaxCaptionBitmapSide = 2048;
TSize CaptionBitmapSize(const TFloatRect& box);

// The box of a caption over icon n (1..4): icon 1's box moved right by 44 (n - 1).
TFloatRect CaptionBoxOfIcon(const TFloatRect& icon1Box, int icon);

// The part of a caption layer raster of size `raster`, stretched over `box`, that can show in the strip: every
// raster pixel that the saved image or the preview at any zoom level takes for a strip pixel, and one pixel
// more on each side. Empty when none can show.
TRect CaptionVisiblePart(const TFloatRect& box, TSize raster);

// Everything the saved image depends on, for a composition without a window.
struct TComposition {
  TStripSettings Strip;
  TCaptionSettings Primary;
  TCaptionSettings Secondary;
  TFloatRect PrimaryBox{10, 26, 36, 40};
  TFloatRect SecondaryBox{4, 6, 20, 16};
  friend bool operator==(const TComposition&, const TComposition&) = default;

  // Caption 1 is the primary one, 2 the secondary one.
  TCaptionSettings& Caption(int caption) { return caption == 1 ? Primary : Secondary; }
  const TCaptionSettings& Caption(int caption) const { return caption == 1 ? Primary : Secondary; }
  TFloatRect& Box(int caption) { return caption == 1 ? PrimaryBox : SecondaryBox; }
  const TFloatRect& Box(int caption) const { return caption == 1 ? PrimaryBox : SecondaryBox; }
};

// The caption layers of a composition, in the preview's order (primary icons 1..4, then secondary icons 1..4), and
// where each caption's text is cut off by its layer raster on each icon (FindCaptionCuts; none until then).
struct TCaptionLayerSet {
  std::array<TBitmap32, kIconCount> Primary;
  std::array<TBitmap32, kIconCount> Secondary;
  TCaptionCuts PrimaryCuts{};
  TCaptionCuts SecondaryCuts{};

  // Caption 1 is the primary one, 2 the secondary one.
  const TCaptionCuts& Cuts(int caption) const { return caption == 1 ? PrimaryCuts : SecondaryCuts; }
};

// Draws both captions of `composition` into freshly sized layers, each only where it can show in the strip.
void DrawCompositionCaptions(const TComposition& composition, TCaptionLayerSet& layers, TGlyphRasterizer& rasterizer);

// Says in `layers` (drawn for `composition`) where the text of each caption is cut off by its raster: those parts
// never show, whatever the zoom. Changes no pixel; costs in proportion to the text beyond the rasters.
void FindCaptionCuts(const TComposition& composition, TCaptionLayerSet& layers, TGlyphRasterizer& rasterizer);

// The layers to blend over the strip, in drawing order, with the boxes of `composition`.
std::array<TLayerRef, 2 * kIconCount> CompositionLayerRefs(const TComposition& composition,
                                                           const TCaptionLayerSet& layers);

// Everything a composition shows over `baseIcon`: the strip and both captions' layers, each layer drawn only
// where it can show, with the captions' cuts (FindCaptionCuts). The window's preview composes through here, and
// the renderer through the same steps, so what one shows the other makes. Returns false and touches nothing when
// `baseIcon` is empty.
bool ComposeComposition(const TBitmap32& baseIcon, const TComposition& composition, TBitmap32& strip,
                        TCaptionLayerSet& layers, TGlyphRasterizer& rasterizer);

// The 176x44 image that is saved: the strip of `baseIcon` under `composition` with the composition's caption layers
// (drawn by DrawCompositionCaptions) over it, captured as the preview shows it. Empty when `baseIcon` is empty.
// Every strip that leaves the program is made here: the window's save, copy and save-dialog preview, the renderer
// and every row of a button set.
TBitmap32 RenderStrip(const TBitmap32& baseIcon, const TComposition& composition, const TCaptionLayerSet& layers);

// RenderStrip with the caption layers drawn for it.
TBitmap32 RenderComposition(const TBitmap32& baseIcon, const TComposition& composition, TGlyphRasterizer& rasterizer);
