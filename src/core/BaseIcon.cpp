/*
 * Maps a range of a picture onto the fixed 44x44 icon: the range is clipped to the picture, the
 * destination shrinks to match, and the pixels are then copied or sampled. Both public functions
 * take their coordinates through TruncCoordinate, so the coverage test and the cut see the same
 * whole pixels.
 */
#include "BaseIcon.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Compose.h"

namespace {

// Truncation toward zero of a 32-bit float coordinate, held within the int range.
long long TruncCoordinate(float v) {
  // NaN is the one value unequal to itself. It and huge values are dealt with before the cast,
  // which is undefined for a float that long long cannot hold.
  if (!(v == v)) return 0;  // not a number
  if (v >= 4.0e9f) return 4000000000LL;
  if (v <= -4.0e9f) return -4000000000LL;
  return static_cast<long long>(v);
}

}  // namespace

void CutBaseIcon(const TBitmap32& picture, const TFloatRect& range, TBitmap32& baseIcon) {
  baseIcon.SetSize(kIconSize, kIconSize);
  baseIcon.Clear();

  long long rl = TruncCoordinate(range.Left);
  long long rt = TruncCoordinate(range.Top);
  long long rr = TruncCoordinate(range.Right);
  long long rb = TruncCoordinate(range.Bottom);
  if (picture.Empty() || rr <= rl || rb <= rt) return;

  long long dl = 0, dt = 0, dr = kIconSize, db = kIconSize;
  // The scale belongs to the whole range, so it is taken before the edges are clipped below.
  const double rx = static_cast<double>(kIconSize) / static_cast<double>(rr - rl);
  const double ry = static_cast<double>(kIconSize) / static_cast<double>(rb - rt);
  const long long w = picture.Width();
  const long long h = picture.Height();
  if (rl < 0) {
    // A range from -10 to 90 has a scale of 0.44, so the left edge moves to ceil(4.4) = 5 and icon
    // columns 0 to 4 stay 0.
    dl += static_cast<long long>(std::ceil(static_cast<double>(-rl) * rx));
    rl = 0;
  }
  if (rt < 0) {
    dt += static_cast<long long>(std::ceil(static_cast<double>(-rt) * ry));
    rt = 0;
  }
  if (rr > w) {
    dr -= static_cast<long long>(std::floor(static_cast<double>(rr - w) * rx));
    rr = w;
  }
  if (rb > h) {
    db -= static_cast<long long>(std::floor(static_cast<double>(rb - h) * ry));
    rb = h;
  }
  // A thin overlap can round away: a range from -1000 to 1 gives dl = ceil(43.96) = 44, equal to
  // dr, and the icon stays cleared.
  if (rr <= rl || rb <= rt || dr <= dl || db <= dt) return;

  if (rr - rl == dr - dl && rb - rt == db - dt) {
    for (long long y = 0; y < db - dt; ++y) {
      for (long long x = 0; x < dr - dl; ++x) {
        baseIcon.SetPixel(static_cast<int>(dl + x), static_cast<int>(dt + y),
                          picture.Pixel(static_cast<int>(rl + x), static_cast<int>(rt + y)));
      }
    }
    return;
  }

  // The step through the picture per icon pixel is held in single precision; the positions are then computed
  // in double, so a step such as 100/44 lands on whole columns the same way each time.
  const float sx = static_cast<float>(rr - rl) / static_cast<float>(dr - dl);
  const float sy = static_cast<float>(rb - rt) / static_cast<float>(db - dt);
  for (long long y = dt; y < db; ++y) {
    long long py = static_cast<long long>(static_cast<double>(rt) + static_cast<double>(y - dt) * sy);
    // Keeps a step that was rounded up in single precision from reaching past the last row.
    if (py >= rb) py = rb - 1;
    for (long long x = dl; x < dr; ++x) {
      long long px = static_cast<long long>(static_cast<double>(rl) + static_cast<double>(x - dl) * sx);
      if (px >= rr) px = rr - 1;
      baseIcon.SetPixel(static_cast<int>(x), static_cast<int>(y),
                        picture.Pixel(static_cast<int>(px), static_cast<int>(py)));
    }
  }
}

bool RangeCoversPicture(const TFloatRect& range, int width, int height) {
  const long long left = std::max(TruncCoordinate(range.Left), 0LL);
  const long long top = std::max(TruncCoordinate(range.Top), 0LL);
  const long long right = std::min<long long>(TruncCoordinate(range.Right), width);
  const long long bottom = std::min<long long>(TruncCoordinate(range.Bottom), height);
  return left < right && top < bottom;
}
