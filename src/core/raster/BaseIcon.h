#pragma once

#include <cstddef>
#include <vector>

#include "base/Bitmap32.h"
#include "base/Geometry.h"
#include "base/Strip.h"
#include "raster/Background.h"

// Where the pixels of the base icon come from: the part D of the icon (44x44, or 44k x 44k at scale k) that the
// range covers, and for each column and row of D the picture's column and row that fills it by nearest neighbour.
// Empty when the cut copies nothing.
struct TBaseIconCut {
  int Left = 0;              // D's left column in the icon
  int Top = 0;               // D's top row in the icon
  std::vector<int> Columns;  // picture column of icon column Left + i
  std::vector<int> Rows;     // picture row of icon row Top + j
  bool Empty() const { return Columns.empty() || Rows.empty(); }
};

// A range in whole picture pixels, right and bottom exclusive, held within +-4e9.
struct TWholeRange {
  long long Left = 0;
  long long Top = 0;
  long long Right = 0;
  long long Bottom = 0;
  friend bool operator==(const TWholeRange&, const TWholeRange&) = default;
};

// The whole pixels of a range, each coordinate truncated toward zero: the range the cut takes.
TWholeRange TruncRange(const TFloatRect& range);
// Trunc(scale x range), computed in double from the 32-bit floats: the range of a picture drawn again at `scale`
// times its size (a vector picture), which the cut at that scale takes from the drawing.
TWholeRange ScaledRange(const TFloatRect& range, int scale);

// Plans the cut of `range` (picture pixels, truncated toward zero) out of a picture of the given size, scaled to
// side x side (44 at scale 1) by nearest neighbour. Parts of the range outside the picture are dropped and the
// destination shrinks in proportion; a range with no width or height, or an empty picture, copies nothing. The
// columns and rows of the plan never decrease.
TBaseIconCut PlanBaseIconCut(int pictureWidth, int pictureHeight, const TFloatRect& range, int side = 44);
TBaseIconCut PlanBaseIconCut(int pictureWidth, int pictureHeight, const TWholeRange& range, int side = 44);

// Fills row `j` of the cut's part of `baseIcon` (icon row cut.Top + j) from `pictureRow`, picture row
// cut.Rows[j]: the one copy step shared by the whole-picture cut and the renderer's row-by-row cut.
void CopyCutRow(const TBaseIconCut& cut, std::size_t j, const TColor32* pictureRow, TBitmap32& baseIcon);

// Cuts the base icon out of a picture along PlanBaseIconCut. `baseIcon` becomes 44x44 and is cleared first, so the
// part a range does not cover (a picture smaller than the range) is 0, whatever an earlier picture left there.
void CutBaseIcon(const TBitmap32& picture, const TFloatRect& range, TBitmap32& baseIcon);

// Whether `range`, truncated to whole pixels as CutBaseIcon takes it, covers at least one pixel of a picture of
// `width` x `height` pixels. A range that covers none would cut an empty base icon.
bool RangeCoversPicture(const TFloatRect& range, int width, int height);

// How a base icon is cut out of a picture held as straight colour and alpha (see Background.h).
struct TCutStyle {
  // The icon is 44k x 44k pixels, cut from the same whole-pixel range with the destination (0, 0, 44k, 44k); 1 to 4.
  int Scale = 1;
  // What the picture's transparency and the part of the icon the range does not cover become.
  TBackground Background;
  // Along each axis where the range (within the picture) is longer than its part D of the icon, icon pixel x
  // covers [R.Left + (x - D.Left) W_R / W_D, R.Left + (x - D.Left + 1) W_R / W_D) of the picture and averages
  // the picture pixels it covers, each weighted exactly by its overlap (integer weights in units of 1 / W_D);
  // with the transparency kept, alpha = Sum(w a) / Sum(w) and colour = Sum(w a c) / Sum(w a) (0 when Sum(w a) is
  // 0), otherwise the plain mean of the pixels as they stand on the background; every value rounded to the
  // nearest, halves up. Along an axis where the range is not longer, and always when false: nearest neighbour.
  bool Smooth = false;
  friend bool operator==(const TCutStyle&, const TCutStyle&) = default;
};

// One base icon cut row by row out of a picture of straight pixels: the whole-picture cut and the renderer's
// row-by-row cut share it. Give it the picture's transparency, then every row it wants (in any order, each once),
// then take the icon. It holds no row of the picture: at most the icon and, for an averaging cut, one sum of 4
// channels a pixel of it.
class TBaseIconCutter {
 public:
  TBaseIconCutter(int pictureWidth, int pictureHeight, const TFloatRect& range, const TCutStyle& style);
  // The same from a whole-pixel range.
  TBaseIconCutter(int pictureWidth, int pictureHeight, const TWholeRange& range, const TCutStyle& style);

  void SetTransparency(const TPictureTransparency& transparency) { transparency_ = transparency; }

  // The rows and columns of the picture that the cut reads: BeginRow() to EndRow() (equal when none), and of
  // those the ones Wants says; BeginColumn() to EndColumn() of each.
  bool Wants(int y) const;
  int BeginRow() const { return rows_.Empty() ? 0 : rows_.SourceBegin; }
  int EndRow() const { return rows_.Empty() ? 0 : rows_.SourceEnd; }
  int BeginColumn() const { return columns_.Empty() ? 0 : columns_.SourceBegin; }
  int EndColumn() const { return columns_.Empty() ? 0 : columns_.SourceEnd; }

  // Row `y` of the picture, straight pixels indexed by the picture's column (at least the wanted columns).
  void AddRow(int y, const TColor32* row);

  // The base icon, 44k x 44k: the part the range covers from the rows given, the rest UncoveredPixel.
  TBitmap32 Take();

 private:
  // One axis of the cut: nearest neighbour (a picture index for every icon index of D) or averaging.
  struct TAxis {
    bool Average = false;
    int DestBegin = 0;
    int DestEnd = 0;
    int SourceBegin = 0;  // the picture indices read: [SourceBegin, SourceEnd)
    int SourceEnd = 0;
    std::vector<int> Index;      // nearest: the picture index of icon index DestBegin + i
    long long SourceLength = 0;  // averaging: W_R
    long long DestLength = 0;    // averaging: W_D
    bool Empty() const { return DestBegin >= DestEnd; }
    // The sum of the weights of one icon index: W_R when averaging, 1 for nearest neighbour.
    long long WeightSum() const { return Average ? SourceLength : 1; }
  };
  static TAxis NearestAxis(const std::vector<int>& index, int destBegin);
  static TAxis AveragingAxis(long long source0, long long source1, long long dest0, long long dest1);
  void AccumulateRow(int y, const TColor32* row);

  TCutStyle style_;
  TPictureTransparency transparency_;
  TAxis columns_;
  TAxis rows_;
  bool copy_ = true;  // nearest neighbour on both axes: pixels are copied as they stand on the background
  TBitmap32 icon_;
  // Averaging: for every pixel of D, four sums of weighted values (kept: w a, w a r, w a g, w a b; otherwise w r,
  // w g, w b), and the weighted row of the picture row being added. The taps of each icon column: picture columns
  // tapColumn_[tapBegin_[i]...tapBegin_[i + 1]) with weights tapWeight_.
  std::vector<std::uint64_t> sums_;
  std::vector<std::uint64_t> rowSums_;
  std::vector<int> tapBegin_;
  std::vector<int> tapColumn_;
  std::vector<std::uint32_t> tapWeight_;
  std::vector<TColor32> resolved_;
};

// The base icon of `style` cut out of a picture of straight pixels `picture` whose transparency is `transparency`.
TBitmap32 CutBaseIcon(const TBitmap32& picture, const TPictureTransparency& transparency, const TFloatRect& range,
                      const TCutStyle& style);
