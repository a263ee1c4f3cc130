#include "raster/LayerRender.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "raster/Blend.h"

namespace {

// Nearest view pixel, held within +-2^30 so that absurd boxes (a settings file may hold any numbers) stay defined.
int RoundToPixel(double v) {
  constexpr double kLimit = 1073741824.0;
  if (!(v == v)) return 0;
  return static_cast<int>(std::floor(std::clamp(v, -kLimit, kLimit) + 0.5));
}

// The picture column (or row) shown by view pixel v: the picture coordinate under the pixel's centre.
long long PictureIndex(int v, double origin, double scale) {
  return static_cast<long long>(std::floor((static_cast<double>(v) + 0.5 - origin) / scale));
}

// The raster column (or row) that view pixel v shows of a layer raster `size` pixels wide, stretched over the view
// pixels [start, start + extent). Only called for v inside that span.
int LayerIndex(long long v, long long start, long long extent, long long size) {
  return static_cast<int>((v - start) * size / extent);
}

// Renders the view pixels (xs[i], ys[j]) into target pixel (x0 + i, y0 + j). The view of the screen and the
// saved image's capture (every 4th view pixel) share this one path, so they cannot disagree. The picture is drawn
// opaque and the layers blended by BlendPixel; with `keepAlpha` the picture keeps its alpha and the layers are laid
// over it by OverPixel.
void RenderViewPixels(TBitmap32& target, int x0, int y0, const std::vector<int>& xs, const std::vector<int>& ys,
                      const TBitmap32& picture, const TViewTransform& transform, TColor32 background,
                      std::span<const TLayerRef> layers, bool keepAlpha = false) {
  const TColor32 opaque = keepAlpha ? 0u : 0xFF000000u;
  std::vector<int> columns(xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const long long sx = PictureIndex(xs[i], transform.OriginX, transform.Scale);
    columns[i] = sx >= 0 && sx < picture.Width() ? static_cast<int>(sx) : -1;
  }
  for (std::size_t j = 0; j < ys.size(); ++j) {
    TColor32* row = target.ScanLine(y0 + static_cast<int>(j)) + x0;
    const long long sy = PictureIndex(ys[j], transform.OriginY, transform.Scale);
    if (sy < 0 || sy >= picture.Height()) {
      std::fill(row, row + xs.size(), background);
      continue;
    }
    const TColor32* source = picture.ScanLine(static_cast<int>(sy));
    for (std::size_t i = 0; i < columns.size(); ++i) {
      row[i] = columns[i] >= 0 ? (source[columns[i]] | opaque) : background;
    }
  }

  std::vector<int> layerColumns(xs.size());
  for (const TLayerRef& layer : layers) {
    if (layer.Bitmap == nullptr || layer.Bitmap->Empty()) continue;
    const TRect dst = LayerViewRect(layer.Location, transform);
    // Edges lie within +-2^30, so the extents need more than an int.
    const long long dw = static_cast<long long>(dst.Right) - dst.Left;
    const long long dh = static_cast<long long>(dst.Bottom) - dst.Top;
    if (dw <= 0 || dh <= 0) continue;
    const TBitmap32& bitmap = *layer.Bitmap;
    const long long bw = bitmap.Width();
    const long long bh = bitmap.Height();
    // The view pixels are in ascending order: find the ones inside the layer's rectangle.
    const auto xBegin = std::lower_bound(xs.begin(), xs.end(), dst.Left) - xs.begin();
    const auto xEnd = std::lower_bound(xs.begin(), xs.end(), dst.Right) - xs.begin();
    const auto yBegin = std::lower_bound(ys.begin(), ys.end(), dst.Top) - ys.begin();
    const auto yEnd = std::lower_bound(ys.begin(), ys.end(), dst.Bottom) - ys.begin();
    if (xBegin >= xEnd || yBegin >= yEnd) continue;
    for (auto i = xBegin; i < xEnd; ++i) {
      layerColumns[static_cast<std::size_t>(i)] = LayerIndex(xs[static_cast<std::size_t>(i)], dst.Left, dw, bw);
    }
    for (auto j = yBegin; j < yEnd; ++j) {
      const int by = LayerIndex(ys[static_cast<std::size_t>(j)], dst.Top, dh, bh);
      const TColor32* source = bitmap.ScanLine(by);
      TColor32* row = target.ScanLine(y0 + static_cast<int>(j)) + x0;
      if (keepAlpha) {
        for (auto i = xBegin; i < xEnd; ++i) {
          row[i] = OverPixel(source[layerColumns[static_cast<std::size_t>(i)]], row[i]);
        }
      } else {
        for (auto i = xBegin; i < xEnd; ++i) {
          row[i] = BlendPixel(source[layerColumns[static_cast<std::size_t>(i)]], row[i]);
        }
      }
    }
  }
}

std::vector<int> Steps(int from, int count, int step) {
  std::vector<int> v(static_cast<std::size_t>(std::max(count, 0)));
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = from + static_cast<int>(i) * step;
  return v;
}

}  // namespace

TRect LayerViewRect(const TFloatRect& location, const TViewTransform& transform) {
  return {RoundToPixel(transform.ToViewX(location.Left)), RoundToPixel(transform.ToViewY(location.Top)),
          RoundToPixel(transform.ToViewX(location.Right)), RoundToPixel(transform.ToViewY(location.Bottom))};
}

TRect LayerSampledRect(const TFloatRect& location, TSize bitmap, const TViewTransform& transform,
                       const TRect& viewArea) {
  if (bitmap.cx <= 0 || bitmap.cy <= 0) return {};
  const TRect dst = LayerViewRect(location, transform);
  const long long dw = static_cast<long long>(dst.Right) - dst.Left;
  const long long dh = static_cast<long long>(dst.Bottom) - dst.Top;
  if (dw <= 0 || dh <= 0) return {};
  const int x0 = std::max(dst.Left, viewArea.Left);
  const int x1 = std::min(dst.Right, viewArea.Right);
  const int y0 = std::max(dst.Top, viewArea.Top);
  const int y1 = std::min(dst.Bottom, viewArea.Bottom);
  if (x0 >= x1 || y0 >= y1) return {};
  // The mapping never decreases, so the first and last view pixels give the ends.
  return {LayerIndex(x0, dst.Left, dw, bitmap.cx), LayerIndex(y0, dst.Top, dh, bitmap.cy),
          LayerIndex(x1 - 1, dst.Left, dw, bitmap.cx) + 1, LayerIndex(y1 - 1, dst.Top, dh, bitmap.cy) + 1};
}

void RenderLayeredView(TBitmap32& target, const TRect& clip, const TBitmap32& picture, const TViewTransform& transform,
                       TColor32 background, std::span<const TLayerRef> layers) {
  const TRect area{std::max(clip.Left, 0), std::max(clip.Top, 0), std::min(clip.Right, target.Width()),
                   std::min(clip.Bottom, target.Height())};
  if (area.Width() <= 0 || area.Height() <= 0 || !(transform.Scale > 0.0)) return;
  RenderViewPixels(target, area.Left, area.Top, Steps(area.Left, area.Width(), 1), Steps(area.Top, area.Height(), 1),
                   picture, transform, background, layers);
}

TBitmap32 CaptureComposite(const TBitmap32& strip, std::span<const TLayerRef> layers, bool keepAlpha) {
  constexpr int kCaptureScale = 4;
  TBitmap32 result(strip.Width(), strip.Height());
  if (result.Empty()) return result;
  RenderViewPixels(result, 0, 0, Steps(0, strip.Width(), kCaptureScale), Steps(0, strip.Height(), kCaptureScale), strip,
                   {kCaptureScale, 0.0, 0.0}, 0xFF000000u, layers, keepAlpha);
  for (int y = 0; y < result.Height(); ++y) {
    TColor32* row = result.ScanLine(y);
    for (int x = 0; x < result.Width(); ++x) {
      if (!keepAlpha) {
        row[x] |= 0xFF000000u;
      } else if (row[x] >> 24 == 0) {
        row[x] = 0;
      }
    }
  }
  return result;
}
