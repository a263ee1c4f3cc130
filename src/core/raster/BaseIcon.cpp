#include "raster/BaseIcon.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/Strip.h"

namespace {

// Truncation toward zero of a 32-bit float coordinate, held within the int range.
long long TruncCoordinate(float v) {
  if (!(v == v)) return 0;  // not a number
  if (v >= 4.0e9f) return 4000000000LL;
  if (v <= -4.0e9f) return -4000000000LL;
  return static_cast<long long>(v);
}

}  // namespace

TBaseIconCut PlanBaseIconCut(int pictureWidth, int pictureHeight, const TFloatRect& range) {
  TBaseIconCut cut;
  long long rl = TruncCoordinate(range.Left);
  long long rt = TruncCoordinate(range.Top);
  long long rr = TruncCoordinate(range.Right);
  long long rb = TruncCoordinate(range.Bottom);
  if (pictureWidth <= 0 || pictureHeight <= 0 || rr <= rl || rb <= rt) return cut;

  long long dl = 0, dt = 0, dr = kIconSize, db = kIconSize;
  const double rx = static_cast<double>(kIconSize) / static_cast<double>(rr - rl);
  const double ry = static_cast<double>(kIconSize) / static_cast<double>(rb - rt);
  const long long w = pictureWidth;
  const long long h = pictureHeight;
  if (rl < 0) {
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
  if (rr <= rl || rb <= rt || dr <= dl || db <= dt) return cut;

  cut.Left = static_cast<int>(dl);
  cut.Top = static_cast<int>(dt);
  if (rr - rl == dr - dl && rb - rt == db - dt) {
    // One to one.
    for (long long x = 0; x < dr - dl; ++x) cut.Columns.push_back(static_cast<int>(rl + x));
    for (long long y = 0; y < db - dt; ++y) cut.Rows.push_back(static_cast<int>(rt + y));
    return cut;
  }

  // The step through the picture per icon pixel is held in single precision; the positions are then computed
  // in double, so a step such as 100/44 lands on whole columns the same way each time.
  const float sx = static_cast<float>(rr - rl) / static_cast<float>(dr - dl);
  const float sy = static_cast<float>(rb - rt) / static_cast<float>(db - dt);
  for (long long x = dl; x < dr; ++x) {
    long long px = static_cast<long long>(static_cast<double>(rl) + static_cast<double>(x - dl) * sx);
    if (px >= rr) px = rr - 1;
    cut.Columns.push_back(static_cast<int>(px));
  }
  for (long long y = dt; y < db; ++y) {
    long long py = static_cast<long long>(static_cast<double>(rt) + static_cast<double>(y - dt) * sy);
    if (py >= rb) py = rb - 1;
    cut.Rows.push_back(static_cast<int>(py));
  }
  return cut;
}

void CutBaseIcon(const TBitmap32& picture, const TFloatRect& range, TBitmap32& baseIcon) {
  baseIcon.SetSize(kIconSize, kIconSize);
  baseIcon.Clear();
  const TBaseIconCut cut = PlanBaseIconCut(picture.Width(), picture.Height(), range);
  for (std::size_t j = 0; j < cut.Rows.size(); ++j) CopyCutRow(cut, j, picture.ScanLine(cut.Rows[j]), baseIcon);
}

void CopyCutRow(const TBaseIconCut& cut, std::size_t j, const TColor32* pictureRow, TBitmap32& baseIcon) {
  TColor32* to = baseIcon.ScanLine(cut.Top + static_cast<int>(j)) + cut.Left;
  for (std::size_t i = 0; i < cut.Columns.size(); ++i) to[i] = pictureRow[cut.Columns[i]];
}

bool RangeCoversPicture(const TFloatRect& range, int width, int height) {
  const long long left = std::max(TruncCoordinate(range.Left), 0LL);
  const long long top = std::max(TruncCoordinate(range.Top), 0LL);
  const long long right = std::min<long long>(TruncCoordinate(range.Right), width);
  const long long bottom = std::min<long long>(TruncCoordinate(range.Bottom), height);
  return left < right && top < bottom;
}
