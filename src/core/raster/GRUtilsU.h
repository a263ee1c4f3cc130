#pragma once

#include <array>
#include <utility>

#include "base/Bitmap32.h"

// Raster routines of the icon composer.

// The five pixels of each corner that thicken a single-width frame into a rounded one, in a 44x44 icon:
// top left, bottom left, top right, bottom right; each the pixel diagonally inside the corner and its two
// neighbours along the edges. All lie on the second ring from the edge.
inline constexpr std::array<std::pair<int, int>, 20> FrameCornerPixels = {{
    {1, 1},   {2, 1},   {3, 1},   {1, 2},   {1, 3},   //
    {1, 42},  {2, 42},  {3, 42},  {1, 41},  {1, 40},  //
    {40, 1},  {41, 1},  {42, 1},  {42, 2},  {42, 3},  //
    {42, 42}, {41, 42}, {40, 42}, {42, 41}, {42, 40}  //
}};

// Grey value of a pixel: (61 R + 174 G + 21 B) >> 8 (the weights add up to 256).
constexpr int GreyLevel(TColor32 c) {
  return (61 * RedOf(c) + 174 * GreenOf(c) + 21 * BlueOf(c)) >> 8;
}

// Turns every pixel into its opaque grey; with `keepAlpha`, the grey keeps the pixel's alpha.
void ConvertToGrey(TBitmap32& bitmap, bool keepAlpha = false);

// Gives `dst` the size of `src` and writes into every pixel the colour of the same `src` pixel shifted in hue,
// saturation and lightness by the fractions dH, dS, dL (hue wraps round the circle, the other two are limited to
// 0..1). Computed in single precision exactly as the formulas are written; the result is opaque, or with
// `keepAlpha` keeps each pixel's alpha (the shift acts on the colour alone). `src` and `dst` may be the same raster.
void AdjustHSL(const TBitmap32& src, TBitmap32& dst, float dH, float dS, float dL, bool keepAlpha = false);

// The colour of one pixel after AdjustHSL (alpha 255).
TColor32 AdjustPixelHSL(TColor32 c, float dH, float dS, float dL);

// How the icons are framed. Double width leaves no room for rounded corners: ApplyFrameRule unticks them, and the
// settings, the window and the renderer all go through it.
struct TFrameOptions {
  bool Visible = true;
  bool DoubleWidth = false;
  bool RoundedCorners = true;
  friend bool operator==(const TFrameOptions&, const TFrameOptions&) = default;
};
constexpr TFrameOptions ApplyFrameRule(TFrameOptions frame) {
  if (frame.DoubleWidth) frame.RoundedCorners = false;
  return frame;
}

// Draws the one-pixel frame of a 44x44 icon in `color`: the outer ring, the second ring too when double width is
// asked for, the corner pixels when rounded corners are. Nothing when the frame is not visible or there is no raster.
// At `scale` k the icon is 44k x 44k and each pixel of that frame is drawn as a k x k block. Frame pixels are opaque.
void DrawIconFrame(TBitmap32* bitmap, TColor color, const TFrameOptions& frame, int scale = 1);
// The same with the options one by one.
void DrawIconFrame(TBitmap32* bitmap, TColor color, bool doubleWidth, bool rounded, bool visible);

// Black or white, whichever contrasts with a caption colour: black when 2R + 5G + B >= 1024. The bytes of the
// value are taken as they stand (a system colour value is not looked up).
TColor GetContrastColor(TColor color);
