#pragma once

// The shape of the strip, which every level shares: four 44x44 icons side by side, icon n (1 to 4) at the columns
// 44 (n - 1) to 44 n - 1, and the icon plan that tells them apart.

inline constexpr int kIconSize = 44;
inline constexpr int kIconCount = 4;
inline constexpr int kStripWidth = kIconSize * kIconCount;  // 176
inline constexpr int kStripHeight = kIconSize;              // 44

// The strip is made at the scales 1 to kMaxStripScale: at scale k every length is multiplied by k (176k x 44k, icons
// of 44k x 44k), the strip drawn afresh at that size.
inline constexpr int kMaxStripScale = 4;

// The window shows the strip at the zoom levels 1 to kMaxZoomLevel; the saved image is taken at the largest.
inline constexpr int kMaxZoomLevel = 4;

// The icon plan: icons 1 and 3 start grey; icons 1 and 2 take the normal frame colour, 3 and 4 the highlighted.
constexpr bool IconStartsGrey(int icon) {
  return icon == 1 || icon == 3;
}
constexpr bool IconIsHighlighted(int icon) {
  return icon >= 3;
}
