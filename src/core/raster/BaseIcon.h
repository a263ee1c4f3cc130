#pragma once

#include <cstddef>
#include <vector>

#include "base/Bitmap32.h"
#include "base/Geometry.h"

// Where the pixels of the base icon come from: the part D of the 44x44 icon that the range covers, and for
// each column and row of D the picture's column and row that fills it. Empty when the cut copies nothing.
struct TBaseIconCut {
  int Left = 0;              // D's left column in the icon
  int Top = 0;               // D's top row in the icon
  std::vector<int> Columns;  // picture column of icon column Left + i
  std::vector<int> Rows;     // picture row of icon row Top + j
  bool Empty() const { return Columns.empty() || Rows.empty(); }
};

// Plans the cut of `range` (picture pixels, truncated toward zero) out of a picture of the given size, scaled to
// 44x44 by nearest neighbour. Parts of the range outside the picture are dropped and the destination shrinks in
// proportion; a range with no width or height, or an empty picture, copies nothing. The columns and rows of the
// plan never decrease.
TBaseIconCut PlanBaseIconCut(int pictureWidth, int pictureHeight, const TFloatRect& range);

// Fills row `j` of the cut's part of `baseIcon` (icon row cut.Top + j) from `pictureRow`, picture row
// cut.Rows[j]: the one copy step shared by the whole-picture cut and the renderer's row-by-row cut.
void CopyCutRow(const TBaseIconCut& cut, std::size_t j, const TColor32* pictureRow, TBitmap32& baseIcon);

// Cuts the base icon out of a picture along PlanBaseIconCut. `baseIcon` becomes 44x44 and is cleared first, so the
// part a range does not cover (a picture smaller than the range) is 0, whatever an earlier picture left there.
void CutBaseIcon(const TBitmap32& picture, const TFloatRect& range, TBitmap32& baseIcon);

// Whether `range`, truncated to whole pixels as CutBaseIcon takes it, covers at least one pixel of a picture of
// `width` x `height` pixels. A range that covers none would cut an empty base icon.
bool RangeCoversPicture(const TFloatRect& range, int width, int height);
