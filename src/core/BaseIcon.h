#pragma once

#include "Bitmap32.h"
#include "Geometry.h"

// Cuts the base icon out of a picture: the range `range` of `picture` (picture pixels, truncated toward zero)
// scaled to 44x44 by nearest neighbour into `baseIcon`. `baseIcon` becomes 44x44 and is cleared first, so the
// part a range does not cover (a picture smaller than the range) is 0, whatever an earlier picture left there.
// Parts of the range outside the picture are dropped and the destination shrinks in proportion; a range with no
// width or height, or an empty picture, copies nothing.
void CutBaseIcon(const TBitmap32& picture, const TFloatRect& range, TBitmap32& baseIcon);

// Whether `range`, truncated to whole pixels as CutBaseIcon takes it, covers at least one pixel of a picture of
// `width` x `height` pixels. A range that covers none would cut an empty base icon.
bool RangeCoversPicture(const TFloatRect& range, int width, int height);
