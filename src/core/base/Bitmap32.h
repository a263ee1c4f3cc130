#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/Color.h"
#include "base/Font.h"
#include "base/Geometry.h"

// Memory for the pixels of a raster. Large rasters (a whole picture) ask the system for huge pages: a fresh 8 MB
// picture then costs a handful of page faults instead of two thousand, which is most of the time a one-picture
// run of the renderer would otherwise spend before decoding starts.
template <typename T>
struct TPixelAllocator {
  using value_type = T;
  TPixelAllocator() = default;
  template <typename U>
  TPixelAllocator(const TPixelAllocator<U>&) noexcept {}
  T* allocate(std::size_t count);
  void deallocate(T* p, std::size_t count) noexcept;
  friend bool operator==(const TPixelAllocator&, const TPixelAllocator&) { return true; }
};

// A raster of width x height 32-bit pixels (0xAARRGGBB), rows top to bottom. It may be empty (0x0).
// A raster that is created or given a new size holds only zero pixels; every raster carries the font
// used when text is drawn into it.
class TBitmap32 {
 public:
  TBitmap32() = default;
  TBitmap32(int width, int height) { SetSize(width, height); }

  int Width() const { return width_; }
  int Height() const { return height_; }
  TSize Size() const { return {width_, height_}; }
  bool Empty() const { return width_ == 0 || height_ == 0; }

  // Gives the raster a new size; its pixels become zero. Keeping the same size keeps the pixels.
  // Negative sizes count as 0. Throws EBrenvaleError when the size is beyond what a raster may hold.
  void SetSize(int width, int height);
  void Delete() { SetSize(0, 0); }
  void Clear(TColor32 color = 0);

  TColor32* Bits() { return pixels_.data(); }
  const TColor32* Bits() const { return pixels_.data(); }
  TColor32* ScanLine(int y) { return pixels_.data() + static_cast<std::ptrdiff_t>(y) * width_; }
  const TColor32* ScanLine(int y) const { return pixels_.data() + static_cast<std::ptrdiff_t>(y) * width_; }
  TColor32 Pixel(int x, int y) const { return ScanLine(y)[x]; }
  void SetPixel(int x, int y, TColor32 c) { ScanLine(y)[x] = c; }
  bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

  // Copies `src` (all pixels, any size) with its top-left corner at (x, y); what falls outside is dropped.
  void Draw(int x, int y, const TBitmap32& src);

  friend bool operator==(const TBitmap32& a, const TBitmap32& b) {
    return a.width_ == b.width_ && a.height_ == b.height_ && a.pixels_ == b.pixels_;
  }

  TFont Font;

  // The most pixels one raster may hold (1 GiB of pixels); larger sizes are refused before allocation.
  static constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28;

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<TColor32, TPixelAllocator<TColor32>> pixels_;
};
