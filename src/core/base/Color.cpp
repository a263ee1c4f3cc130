#include "base/Color.h"

#include <array>

namespace {

// The standard system colours, indexed as the window system numbers them (scroll bar 0 to menu bar 30).
constexpr std::array<TColor32, 31> kSystemColors = {
    Color32(200, 200, 200),  // 0 scroll bar
    Color32(0, 0, 0),        // 1 desktop
    Color32(153, 180, 209),  // 2 active caption
    Color32(191, 205, 219),  // 3 inactive caption
    Color32(240, 240, 240),  // 4 menu
    Color32(255, 255, 255),  // 5 window
    Color32(100, 100, 100),  // 6 window frame
    Color32(0, 0, 0),        // 7 menu text
    Color32(0, 0, 0),        // 8 window text
    Color32(0, 0, 0),        // 9 caption text
    Color32(180, 180, 180),  // 10 active border
    Color32(244, 247, 252),  // 11 inactive border
    Color32(171, 171, 171),  // 12 application workspace
    Color32(0, 120, 215),    // 13 highlight
    Color32(255, 255, 255),  // 14 highlight text
    Color32(240, 240, 240),  // 15 button face
    Color32(160, 160, 160),  // 16 button shadow
    Color32(109, 109, 109),  // 17 grey text
    Color32(0, 0, 0),        // 18 button text
    Color32(0, 0, 0),        // 19 inactive caption text
    Color32(255, 255, 255),  // 20 button highlight
    Color32(105, 105, 105),  // 21 3D dark shadow
    Color32(227, 227, 227),  // 22 3D light
    Color32(0, 0, 0),        // 23 tool-tip text
    Color32(255, 255, 225),  // 24 tool-tip background
    Color32(0, 0, 0),        // 25 (unused)
    Color32(0, 102, 204),    // 26 hot-tracked item
    Color32(185, 209, 234),  // 27 active caption gradient
    Color32(215, 228, 242),  // 28 inactive caption gradient
    Color32(51, 153, 255),   // 29 menu highlight
    Color32(240, 240, 240),  // 30 menu bar
};

}  // namespace

TColor32 ColorToPixel(TColor color) {
  if (color & clSystemColor) {
    const unsigned index = color & 0xFFu;
    return index < kSystemColors.size() ? kSystemColors[index] : Color32(0, 0, 0);
  }
  return Color32(static_cast<std::uint8_t>(color), static_cast<std::uint8_t>(color >> 8),
                 static_cast<std::uint8_t>(color >> 16));
}
