#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/Bitmap32.h"
#include "base/Strip.h"
#include "caption/CaptionText.h"
#include "raster/Background.h"
#include "raster/BaseIcon.h"
#include "raster/GRUtilsU.h"
#include "raster/LayerRender.h"

// Every strip is made at a scale k from 1 to kMaxStripScale: 176k x 44k, drawn afresh at that size (the base icon
// cut at 44k x 44k, each frame pixel a k x k block, the captions drawn at k times their size in boxes whose
// coordinates are multiplied by k). At scale 1 it is the classic 176x44 strip.

// What the four icons are made of besides the base icon. Icon n is index n-1.
struct TStripSettings {
  std::array<std::int32_t, kIconCount> Hue{};
  std::array<std::int32_t, kIconCount> Sat{};
  std::array<std::int32_t, kIconCount> Lum{};
  TFrameOptions Frame;
  TColor FrameColorNormal = 0;
  TColor FrameColorHighlighted = 0x0080FF;
  // What the picture's transparency stands on; when it is kept, the strip keeps its alpha (grey and the shifts act
  // on the colour alone, frame pixels are opaque, captions are laid over by OverPixel) and is saved as RGBA.
  TBackground Background;
  // The base icon averages the picture where its range is larger than the icon (see TCutStyle).
  bool Smooth = false;
  friend bool operator==(const TStripSettings&, const TStripSettings&) = default;

  // How the base icon of this strip at `scale` is cut.
  TCutStyle CutStyle(int scale = 1) const { return {scale, Background, Smooth}; }
};

// Builds the four icons of `baseIcon` into `strip` (176k x 44k at scale k): for icon n, a copy of the base icon
// (44k x 44k), grey for icons 1 and 3, shifted by Hue/Sat/Lum[n-1] / 100, framed. Returns false and touches nothing
// when `baseIcon` is empty.
bool ComposeStrip(const TBitmap32& baseIcon, const TStripSettings& settings, TBitmap32& strip, int scale = 1);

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
// At scale k, `icon1Box` is the box at that scale (ScaledCaptionBox) and the text is drawn at k times its size.
void DrawCaptionLayers(const TCaptionSettings& caption, const TFloatRect& icon1Box,
                       const std::array<TBitmap32*, kIconCount>& layers, TGlyphRasterizer& rasterizer, int scale = 1);

// Where the text of a caption is cut off by the layer rasters it is drawn into (icon n's raster is layers[n - 1]),
// as DrawCaptionLayers draws it at `scale`. Nothing is drawn.
TCaptionCuts CaptionCuts(const TCaptionSettings& caption, const std::array<const TBitmap32*, kIconCount>& layers,
                         TGlyphRasterizer& rasterizer, int scale = 1);

// The raster size that belongs to a caption box: the whole-pixel parts of its width and height, each at most
// kMaxCaptionBitmapSide.
inline constexpr int kMaxCaptionBitmapSide = 2048;
TSize CaptionBitmapSize(const TFloatRect& box);

// The box of a caption over icon n (1..4): icon 1's box moved right by 44 (n - 1), or at scale k icon 1's box at that
// scale moved right by 44k (n - 1).
TFloatRect CaptionBoxOfIcon(const TFloatRect& icon1Box, int icon, int scale = 1);

// A caption box (in pixels of the strip at scale 1) at scale k: its four coordinates multiplied by k.
TFloatRect ScaledCaptionBox(const TFloatRect& box, int scale);

// The part of a caption layer raster of size `raster`, stretched over `box`, that can show in the strip (at
// `scale`): every raster pixel that the saved image or the preview at any zoom level takes for a strip pixel, and
// one pixel more on each side. Empty when none can show.
TRect CaptionVisiblePart(const TFloatRect& box, TSize raster, int scale = 1);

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
// where each caption's text is cut off by its layer raster on each icon (FindCaptionCuts; none until then), and the
// scale they were drawn at.
struct TCaptionLayerSet {
  std::array<TBitmap32, kIconCount> Primary;
  std::array<TBitmap32, kIconCount> Secondary;
  TCaptionCuts PrimaryCuts{};
  TCaptionCuts SecondaryCuts{};
  int Scale = 1;

  // Caption 1 is the primary one, 2 the secondary one.
  const TCaptionCuts& Cuts(int caption) const { return caption == 1 ? PrimaryCuts : SecondaryCuts; }
};

// Draws both captions of `composition` at `scale` into freshly sized layers, each only where it can show in the
// strip: the boxes at that scale (ScaledCaptionBox), the text at k times its size.
void DrawCompositionCaptions(const TComposition& composition, TCaptionLayerSet& layers, TGlyphRasterizer& rasterizer,
                             int scale = 1);

// Says in `layers` (drawn for `composition`) where the text of each caption is cut off by its raster: those parts
// never show, whatever the zoom. Changes no pixel; costs in proportion to the text beyond the rasters. The cuts are
// those of the layers' scale.
void FindCaptionCuts(const TComposition& composition, TCaptionLayerSet& layers, TGlyphRasterizer& rasterizer);

// The layers to blend over the strip at `scale`, in drawing order, with the boxes of `composition` at that scale.
std::array<TLayerRef, 2 * kIconCount> CompositionLayerRefs(const TComposition& composition,
                                                           const TCaptionLayerSet& layers, int scale = 1);

// Everything a composition shows over `baseIcon` at `scale`: the strip and both captions' layers, each layer drawn
// only where it can show, with the captions' cuts (FindCaptionCuts). The window's preview composes through here, and
// the renderer through the same steps, so what one shows the other makes. Returns false and touches nothing when
// `baseIcon` is empty.
bool ComposeComposition(const TBitmap32& baseIcon, const TComposition& composition, TBitmap32& strip,
                        TCaptionLayerSet& layers, TGlyphRasterizer& rasterizer, int scale = 1);

// The image that is saved, 176k x 44k at `scale` k: the strip of `baseIcon` (cut at that scale, see
// TStripSettings::CutStyle) under `composition` with the composition's caption layers (drawn by
// DrawCompositionCaptions at the same scale) over it, captured as the preview shows it; with the background kept
// transparent it has its alpha (StripPngColor says how it is written). Empty when `baseIcon` is empty. Every strip
// that leaves the program is made here: the window's save, copy and save-dialog preview, the renderer and every row
// of a button set. Throws std::invalid_argument when the layers were drawn at another scale.
TBitmap32 RenderStrip(const TBitmap32& baseIcon, const TComposition& composition, const TCaptionLayerSet& layers,
                      int scale = 1);

// RenderStrip with the caption layers drawn for it.
TBitmap32 RenderComposition(const TBitmap32& baseIcon, const TComposition& composition, TGlyphRasterizer& rasterizer,
                            int scale = 1);
