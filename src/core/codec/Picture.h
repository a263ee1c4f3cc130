#pragma once

#include "base/Bitmap32.h"

// A picture as it was loaded, as the window's document holds it: shared by the steps of the undo history and never
// changed once made. The strip is cut from it.
struct TPicture {
  // The decoded picture (see ImageLoader.h for how each kind's transparency is resolved).
  TBitmap32 Pixels;

  bool Empty() const { return Pixels.Empty(); }
  friend bool operator==(const TPicture&, const TPicture&) = default;
};
