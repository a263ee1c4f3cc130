/*
 * Cuts a rectangular range of a picture into a square icon, by nearest neighbour or by averaging
 * areas with exact integer weights. ClipCut limits the range to the picture and shrinks the
 * destination to match, and PlanBaseIconCut turns that into lists of picture columns and rows.
 * TBaseIconCutter prepares both axes when constructed; AddRow then either writes icon pixels at
 * once or adds weighted sums that Take divides at the end. The transparency must be set before the
 * first row, and Take comes last because it moves the icon out.
 */
#include "raster/BaseIcon.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/Strip.h"

namespace {

// Truncation toward zero of a 32-bit float coordinate, held within the int range.
long long TruncCoordinate(float v) {
  // Only a NaN differs from itself. It is caught first because converting it to an integer is
  // undefined, as is converting a float beyond the integer's range; the limits below also keep
  // differences of coordinates far from overflow.
  if (!(v == v)) return 0;  // not a number
  if (v >= 4.0e9f) return 4000000000LL;
  if (v <= -4.0e9f) return -4000000000LL;
  return static_cast<long long>(v);
}

// The whole-pixel range R and its part D of the icon, both within their bounds: the destination shrinks in
// proportion where R reaches outside the picture, with rx = side / W_R and ry = side / H_R taken before any change.
struct TClip {
  long long Rl, Rt, Rr, Rb;  // R
  long long Dl, Dt, Dr, Db;  // D
};

// False when the cut copies nothing: an empty picture, a range with no width or height, or one that covers none
// of the picture.
bool ClipCut(int pictureWidth, int pictureHeight, const TWholeRange& range, int side, TClip& c) {
  long long rl = range.Left;
  long long rt = range.Top;
  long long rr = range.Right;
  long long rb = range.Bottom;
  // Past this test the range is at least one pixel wide and high, so the divisions below have a
  // nonzero divisor.
  if (pictureWidth <= 0 || pictureHeight <= 0 || rr <= rl || rb <= rt) return false;

  long long dl = 0, dt = 0, dr = side, db = side;
  const double rx = static_cast<double>(side) / static_cast<double>(rr - rl);
  const double ry = static_cast<double>(side) / static_cast<double>(rb - rt);
  const long long w = pictureWidth;
  const long long h = pictureHeight;
  // A range from -10 to 90 with side 44 has rx = 0.44, so the destination starts at ceil(4.4) = 5
  // and the range at 0.
  if (rl < 0) {
    dl += static_cast<long long>(std::ceil(static_cast<double>(-rl) * rx));
    rl = 0;
  }
  if (rt < 0) {
    dt += static_cast<long long>(std::ceil(static_cast<double>(-rt) * ry));
    rt = 0;
  }
  // A range from 0 to 120 on a picture 100 wide loses floor(20 x 0.367) = 7 icon columns and ends
  // at 37. Ceil on the left and floor on the right both move a fractional edge to the next higher
  // icon pixel.
  if (rr > w) {
    dr -= static_cast<long long>(std::floor(static_cast<double>(rr - w) * rx));
    rr = w;
  }
  if (rb > h) {
    db -= static_cast<long long>(std::floor(static_cast<double>(rb - h) * ry));
    rb = h;
  }
  // Tested again because clipping can empty either side. A range from -1000 to 1 still holds a
  // picture column, but its destination starts at ceil(43.96) = 44, which is also its end.
  if (rr <= rl || rb <= rt || dr <= dl || db <= dt) return false;
  c = {rl, rt, rr, rb, dl, dt, dr, db};
  return true;
}

// Rounded to the nearest, halves up.
std::uint64_t RoundedQuotient(std::uint64_t numerator, std::uint64_t denominator) {
  // Doubling both terms adds the half without fractions: 5 / 2 becomes (10 + 2) / 4 = 3. The
  // denominator must not be 0.
  return (2 * numerator + denominator) / (2 * denominator);
}

}  // namespace

TWholeRange TruncRange(const TFloatRect& range) {
  return {TruncCoordinate(range.Left), TruncCoordinate(range.Top), TruncCoordinate(range.Right),
          TruncCoordinate(range.Bottom)};
}

TWholeRange ScaledRange(const TFloatRect& range, int scale) {
  const auto trunc = [scale](float v) -> long long {
    // Scaled before truncating so that fractions count: 10.5 at scale 2 gives 21, where truncating
    // first would give 20.
    const double scaled = static_cast<double>(v) * scale;
    if (!(scaled == scaled)) return 0;
    return static_cast<long long>(std::clamp(scaled, -4.0e9, 4.0e9));
  };
  return {trunc(range.Left), trunc(range.Top), trunc(range.Right), trunc(range.Bottom)};
}

TBaseIconCut PlanBaseIconCut(int pictureWidth, int pictureHeight, const TFloatRect& range, int side) {
  return PlanBaseIconCut(pictureWidth, pictureHeight, TruncRange(range), side);
}

TBaseIconCut PlanBaseIconCut(int pictureWidth, int pictureHeight, const TWholeRange& range, int side) {
  TBaseIconCut cut;
  TClip c{};
  if (!ClipCut(pictureWidth, pictureHeight, range, side, c)) return cut;
  const long long rl = c.Rl, rt = c.Rt, rr = c.Rr, rb = c.Rb, dl = c.Dl, dt = c.Dt, dr = c.Dr, db = c.Db;

  cut.Left = static_cast<int>(dl);
  cut.Top = static_cast<int>(dt);
  // Both axes must match for this path; if only one does, the general path below handles both.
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
  // The step is positive, so the indices never decrease. The binary searches in TBaseIconCutter
  // and the source bounds in NearestAxis depend on that order.
  for (long long x = dl; x < dr; ++x) {
    // With 100 picture columns from 0 onto 44, the step is about 2.27: icon column 1 reads column
    // 2 and icon column 43 reads column 97. The check after it keeps the index inside the range
    // should rounding carry it to the end.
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
  // An empty plan has no rows, so the loop is skipped and the icon stays cleared. Pixels are
  // copied as stored, with no background applied.
  const TBaseIconCut cut = PlanBaseIconCut(picture.Width(), picture.Height(), range);
  for (std::size_t j = 0; j < cut.Rows.size(); ++j) CopyCutRow(cut, j, picture.ScanLine(cut.Rows[j]), baseIcon);
}

void CopyCutRow(const TBaseIconCut& cut, std::size_t j, const TColor32* pictureRow, TBitmap32& baseIcon) {
  TColor32* to = baseIcon.ScanLine(cut.Top + static_cast<int>(j)) + cut.Left;
  for (std::size_t i = 0; i < cut.Columns.size(); ++i) to[i] = pictureRow[cut.Columns[i]];
}

bool RangeCoversPicture(const TFloatRect& range, int width, int height) {
  // The range is clipped to the picture as in ClipCut. One that only touches an edge, such as a
  // range starting at `width`, leaves left equal to right and covers nothing.
  const long long left = std::max(TruncCoordinate(range.Left), 0LL);
  const long long top = std::max(TruncCoordinate(range.Top), 0LL);
  const long long right = std::min<long long>(TruncCoordinate(range.Right), width);
  const long long bottom = std::min<long long>(TruncCoordinate(range.Bottom), height);
  return left < right && top < bottom;
}

TBaseIconCutter::TAxis TBaseIconCutter::NearestAxis(const std::vector<int>& index, int destBegin) {
  TAxis axis;
  axis.DestBegin = destBegin;
  axis.DestEnd = destBegin + static_cast<int>(index.size());
  axis.Index = index;
  if (!index.empty()) {
    // The first and last entries bound the whole list because it is sorted.
    axis.SourceBegin = index.front();
    axis.SourceEnd = index.back() + 1;
  }
  return axis;
}

TBaseIconCutter::TAxis TBaseIconCutter::AveragingAxis(long long source0, long long source1, long long dest0,
                                                      long long dest1) {
  TAxis axis;
  axis.Average = true;
  axis.DestBegin = static_cast<int>(dest0);
  axis.DestEnd = static_cast<int>(dest1);
  axis.SourceBegin = static_cast<int>(source0);
  axis.SourceEnd = static_cast<int>(source1);
  axis.SourceLength = source1 - source0;
  axis.DestLength = dest1 - dest0;
  return axis;
}

TBaseIconCutter::TBaseIconCutter(int pictureWidth, int pictureHeight, const TFloatRect& range, const TCutStyle& style)
    : TBaseIconCutter(pictureWidth, pictureHeight, TruncRange(range), style) {}

TBaseIconCutter::TBaseIconCutter(int pictureWidth, int pictureHeight, const TWholeRange& range, const TCutStyle& style)
    : style_(style) {
  // The limited scale replaces the copied one, so the icon's size and everything later that reads
  // style_ agree.
  style_.Scale = std::clamp(style.Scale, 1, kMaxStripScale);
  const int side = kIconSize * style_.Scale;
  icon_.SetSize(side, side);
  // The whole icon is filled first; later steps write only inside D, which leaves the uncovered
  // part with this value.
  icon_.Clear(UncoveredPixel(style_.Background));
  TClip c{};
  // Returning here leaves both axes empty and copy_ true, so Wants refuses all rows and Take hands
  // back the filled icon.
  if (!ClipCut(pictureWidth, pictureHeight, range, side, c)) return;
  const TBaseIconCut nearest = PlanBaseIconCut(pictureWidth, pictureHeight, range, side);
  // Each axis is decided separately: a range 100 wide and 20 high cut to 44 x 44 averages its
  // columns and takes its rows by nearest neighbour.
  const bool averageColumns = style_.Smooth && c.Rr - c.Rl > c.Dr - c.Dl;
  const bool averageRows = style_.Smooth && c.Rb - c.Rt > c.Db - c.Dt;
  columns_ = averageColumns ? AveragingAxis(c.Rl, c.Rr, c.Dl, c.Dr) : NearestAxis(nearest.Columns, nearest.Left);
  rows_ = averageRows ? AveragingAxis(c.Rt, c.Rb, c.Dt, c.Db) : NearestAxis(nearest.Rows, nearest.Top);
  copy_ = !averageColumns && !averageRows;
  if (copy_) return;

  const auto width = static_cast<std::size_t>(columns_.DestEnd - columns_.DestBegin);
  const auto height = static_cast<std::size_t>(rows_.DestEnd - rows_.DestBegin);
  sums_.assign(width * height * 4, 0);
  rowSums_.assign(width * 4, 0);
  tapBegin_.reserve(width + 1);
  for (std::size_t i = 0; i < width; ++i) {
    tapBegin_.push_back(static_cast<int>(tapColumn_.size()));
    if (!columns_.Average) {
      // A nearest column is a single tap of weight 1, so AccumulateRow needs no separate case for
      // it.
      tapColumn_.push_back(columns_.Index[i]);
      tapWeight_.push_back(1);
      continue;
    }
    // Icon column i covers [lo, hi) in units of 1 / W_D; picture column p covers [p W_D, (p + 1) W_D).
    const long long wr = columns_.SourceLength;
    const long long wd = columns_.DestLength;
    const long long lo = columns_.SourceBegin * wd + static_cast<long long>(i) * wr;
    const long long hi = lo + wr;
    // With W_R = 100, W_D = 44 and the range starting at 0, icon column 0 covers [0, 100) and
    // takes columns 0, 1 and 2 with weights 44, 44 and 12. Column 1 covers [100, 200) and takes 2,
    // 3 and 4 with 32, 44 and 24. The weights of a column add up to W_R, which WeightSum relies
    // on. Clipping keeps lo from being negative, so the division rounds down.
    for (long long p = lo / wd; p <= (hi - 1) / wd; ++p) {
      const long long overlap = std::min(hi, (p + 1) * wd) - std::max(lo, p * wd);
      if (overlap <= 0) continue;
      tapColumn_.push_back(static_cast<int>(p));
      tapWeight_.push_back(static_cast<std::uint32_t>(overlap));
    }
  }
  // The closing entry lets the last column find the end of its taps at i + 1 like the others.
  tapBegin_.push_back(static_cast<int>(tapColumn_.size()));
}

bool TBaseIconCutter::Wants(int y) const {
  if (rows_.Empty()) return false;
  // Averaging reads all rows of the range, while nearest neighbour may skip rows, so only listed
  // ones are wanted.
  if (rows_.Average) return y >= rows_.SourceBegin && y < rows_.SourceEnd;
  return std::binary_search(rows_.Index.begin(), rows_.Index.end(), y);
}

void TBaseIconCutter::AddRow(int y, const TColor32* row) {
  if (!Wants(y)) return;
  if (!copy_) {
    AccumulateRow(y, row);
    return;
  }
  // When the icon is larger than the range, one picture row fills several icon rows: 22 rows onto
  // 44 list each row twice, and both copies are found here.
  const auto [first, last] = std::equal_range(rows_.Index.begin(), rows_.Index.end(), y);
  for (auto j = first; j != last; ++j) {
    TColor32* to = icon_.ScanLine(rows_.DestBegin + static_cast<int>(j - rows_.Index.begin())) + columns_.DestBegin;
    for (std::size_t i = 0; i < columns_.Index.size(); ++i) {
      to[i] = PixelOnBackground(row[columns_.Index[i]], transparency_, style_.Background);
    }
  }
}

void TBaseIconCutter::AccumulateRow(int y, const TColor32* row) {
  const bool kept = style_.Background.Kept();
  const TColor32* source = row;
  if (!kept) {
    // The picture as it stands on its background, opaque.
    const int begin = columns_.SourceBegin;
    // Only the columns the cut reads are converted, and the buffer is reused from row to row.
    resolved_.resize(static_cast<std::size_t>(columns_.SourceEnd - begin));
    RowOnBackground(row + begin, resolved_.data(), static_cast<int>(resolved_.size()), transparency_,
                    style_.Background);
    source = resolved_.data() - begin;
  }
  const std::size_t width = tapBegin_.size() - 1;
  for (std::size_t i = 0; i < width; ++i) {
    std::uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (int t = tapBegin_[i]; t < tapBegin_[i + 1]; ++t) {
      const TColor32 p = source[tapColumn_[static_cast<std::size_t>(t)]];
      const std::uint64_t w = tapWeight_[static_cast<std::size_t>(t)];
      if (kept) {
        // Colour is weighted by alpha as well as by area, so the hidden colour of a fully
        // transparent pixel does not tint the average.
        const std::uint64_t wa = w * (p >> 24);
        s0 += wa;
        s1 += wa * RedOf(p);
        s2 += wa * GreenOf(p);
        s3 += wa * BlueOf(p);
      } else {
        s1 += w * RedOf(p);
        s2 += w * GreenOf(p);
        s3 += w * BlueOf(p);
      }
    }
    // The columns are summed once per picture row and kept, because the row may go to more than
    // one icon row with different weights.
    std::uint64_t* to = rowSums_.data() + 4 * i;
    to[0] = s0, to[1] = s1, to[2] = s2, to[3] = s3;
  }

  // The icon rows this picture row reaches, with their weights.
  const auto add = [&](std::size_t j, std::uint64_t weight) {
    std::uint64_t* to = sums_.data() + j * width * 4;
    // Sums only accumulate, so giving the same picture row twice would count it twice.
    for (std::size_t k = 0; k < width * 4; ++k) to[k] += weight * rowSums_[k];
  };
  if (!rows_.Average) {
    const auto [first, last] = std::equal_range(rows_.Index.begin(), rows_.Index.end(), y);
    for (auto j = first; j != last; ++j) add(static_cast<std::size_t>(j - rows_.Index.begin()), 1);
    return;
  }
  const long long wr = rows_.SourceLength;
  const long long wd = rows_.DestLength;
  const long long o = y - rows_.SourceBegin;
  // The same overlap as for columns, seen from the picture row: `o` covers [o W_D, (o + 1) W_D)
  // and icon row j covers [j W_R, (j + 1) W_R). With 100 rows onto 44, row 2 covers [88, 132) and
  // adds weight 12 to icon row 0 and 32 to icon row 1.
  for (long long j = o * wd / wr; j <= ((o + 1) * wd - 1) / wr; ++j) {
    const long long overlap = std::min((j + 1) * wr, (o + 1) * wd) - std::max(j * wr, o * wd);
    if (overlap > 0) add(static_cast<std::size_t>(j), static_cast<std::uint64_t>(overlap));
  }
}

TBitmap32 TBaseIconCutter::Take() {
  if (!copy_ && !sums_.empty()) {
    const bool kept = style_.Background.Kept();
    // The full weight of one icon pixel, the same across D: 100 x 100 when both axes average 100
    // picture pixels. It assumes that all wanted rows were added; a missing one would lower the
    // result.
    const auto weights = static_cast<std::uint64_t>(columns_.WeightSum() * rows_.WeightSum());
    const std::size_t width = tapBegin_.size() - 1;
    const std::size_t height = sums_.size() / (4 * width);
    for (std::size_t j = 0; j < height; ++j) {
      TColor32* to = icon_.ScanLine(rows_.DestBegin + static_cast<int>(j)) + columns_.DestBegin;
      for (std::size_t i = 0; i < width; ++i) {
        const std::uint64_t* s = sums_.data() + (j * width + i) * 4;
        if (kept) {
          const std::uint64_t alpha = RoundedQuotient(s[0], weights);
          // A zero sum means that all the pixels covered were fully transparent; the test also
          // avoids dividing by 0. An opaque red and a transparent pixel of equal weight give pure
          // red with alpha 127.5, rounded to 128.
          to[i] = s[0] == 0 ? 0u
                            : Color32(static_cast<std::uint8_t>(RoundedQuotient(s[1], s[0])),
                                      static_cast<std::uint8_t>(RoundedQuotient(s[2], s[0])),
                                      static_cast<std::uint8_t>(RoundedQuotient(s[3], s[0])),
                                      static_cast<std::uint8_t>(alpha));
        } else {
          to[i] = Color32(static_cast<std::uint8_t>(RoundedQuotient(s[1], weights)),
                          static_cast<std::uint8_t>(RoundedQuotient(s[2], weights)),
                          static_cast<std::uint8_t>(RoundedQuotient(s[3], weights)));
        }
      }
    }
    // With the sums gone, another call would skip this block and not write into an icon already
    // moved out.
    sums_.clear();
  }
  return std::move(icon_);
}

TBitmap32 CutBaseIcon(const TBitmap32& picture, const TPictureTransparency& transparency, const TFloatRect& range,
                      const TCutStyle& style) {
  TBaseIconCutter cutter(picture.Width(), picture.Height(), range, style);
  // Set before any row is added, as AddRow applies the rule at once and the default one is Opaque.
  cutter.SetTransparency(transparency);
  // When the range covers nothing, both bounds are 0 and the loop does not run.
  for (int y = cutter.BeginRow(); y < cutter.EndRow(); ++y) {
    if (cutter.Wants(y)) cutter.AddRow(y, picture.ScanLine(y));
  }
  return cutter.Take();
}
