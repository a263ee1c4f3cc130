/*
 * Manages the memory and size of a 32-bit pixel raster and copies one raster into another, clipped
 * to the destination. Resizing discards the old picture, while drawing overwrites pixels without
 * blending.
 */
#include "base/Bitmap32.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include "base/Errors.h"

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kHugeFrom = std::size_t{4} << 20;

}  // namespace

template <typename T>
T* TPixelAllocator<T>::allocate(std::size_t count) {
  const std::size_t bytes = count * sizeof(T);
  void* p = nullptr;
  if (bytes >= kHugeFrom) {
    // aligned_alloc is given a whole multiple of the alignment: 5 MiB becomes 6 MiB.
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    p = std::aligned_alloc(kHugePage, rounded);
    // Only a hint, so its result is ignored; the block works with ordinary pages too.
    if (p != nullptr) ::madvise(p, rounded, MADV_HUGEPAGE);
  } else {
    p = std::malloc(bytes);
  }
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<T*>(p);
}

template <typename T>
void TPixelAllocator<T>::deallocate(T* p, std::size_t) noexcept {
  // free takes blocks from both malloc and aligned_alloc, so the size isn't needed.
  std::free(p);
}

template struct TPixelAllocator<TColor32>;

void TBitmap32::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // An empty raster is always 0x0, so 0x5 is stored as 0x0.
  if (width == 0 || height == 0) width = height = 0;
  if (width == width_ && height == height_) return;
  // Widened before multiplying; 65536x65536 would overflow an int and defeat the limit check.
  const std::int64_t count = std::int64_t{width} * height;
  if (count > kMaxPixels) {
    throw EBrenvaleError("Cannot allocate a raster of " + std::to_string(width) + "x" + std::to_string(height) +
                         " pixels.");
  }
  // Allocated before any member changes, so a throw leaves the old raster intact.
  decltype(pixels_) fresh(static_cast<std::size_t>(count), 0u);
  pixels_.swap(fresh);
  width_ = width;
  height_ = height;
}

void TBitmap32::Clear(TColor32 color) {
  std::fill(pixels_.begin(), pixels_.end(), color);
}

void TBitmap32::Draw(int x, int y, const TBitmap32& src) {
  const int x0 = std::max(x, 0);
  const int y0 = std::max(y, 0);
  const int x1 = std::min(x + src.Width(), width_);
  const int y1 = std::min(y + src.Height(), height_);
  if (x0 >= x1 || y0 >= y1) return;
  for (int row = y0; row < y1; ++row) {
    // With x = -3, x0 is 0 and copying starts at source column 3.
    const TColor32* from = src.ScanLine(row - y) + (x0 - x);
    std::copy(from, from + (x1 - x0), ScanLine(row) + x0);
  }
}
