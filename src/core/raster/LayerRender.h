#pragma once

#include <span>

#include "base/Bitmap32.h"
#include "base/Geometry.h"

// One bitmap layer as it is drawn: a raster blended over the picture, stretched over a rectangle given in
// picture pixels.
struct TLayerRef {
  const TBitmap32* Bitmap = nullptr;
  TFloatRect Location;
};

// Where a picture lies in a view: view pixel = Origin + picture coordinate x Scale.
struct TViewTransform {
  double Scale = 1.0;
  double OriginX = 0.0;
  double OriginY = 0.0;
  double ToViewX(double x) const { return OriginX + x * Scale; }
  double ToViewY(double y) const { return OriginY + y * Scale; }
  double ToPictureX(double vx) const { return (vx - OriginX) / Scale; }
  double ToPictureY(double vy) const { return (vy - OriginY) / Scale; }
};

// The view pixels a layer rectangle covers: each edge mapped to the view and rounded to the nearest pixel.
TRect LayerViewRect(const TFloatRect& location, const TViewTransform& transform);

// The pixels of a layer raster of `bitmap` size, stretched over `location`, that the view pixels inside `viewArea`
// show, exactly as RenderLayeredView picks them; an empty rectangle when the layer shows on none of them.
TRect LayerSampledRect(const TFloatRect& location, TSize bitmap, const TViewTransform& transform,
                       const TRect& viewArea);

// Renders the part `clip` of a view into `target` (whose pixel (0, 0) is view pixel (0, 0)): the picture magnified
// by nearest-neighbour sampling and drawn opaque, `background` where no picture pixel lies, then every layer in
// order, stretched by nearest neighbour over its view rectangle and blended with BlendPixel. Only the pixels inside
// `clip` are computed, so a huge picture at any zoom costs no more than the clip's size.
void RenderLayeredView(TBitmap32& target, const TRect& clip, const TBitmap32& picture, const TViewTransform& transform,
                       TColor32 background, std::span<const TLayerRef> layers);

// The saved image of a strip and its layers: the view rendered at scale 4 from (0, 0), one pixel taken from the
// top-left corner of every 4x4 block. For boxes at whole pixels this is exactly the strip with each layer pixel
// blended over its strip pixel. Alpha of the result is 255.
//
// With `keepAlpha` the strip's alpha counts: the layer pixels are laid over the strip's by OverPixel, and a pixel
// that ends fully transparent is 0,0,0,0.
TBitmap32 CaptureComposite(const TBitmap32& strip, std::span<const TLayerRef> layers, bool keepAlpha = false);
