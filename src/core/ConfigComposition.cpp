/*
 * Translates the stored settings into the composition that is drawn, without changing the
 * settings. Most values pass straight through, including the colour shifts, for which IconLock is
 * not consulted. Rounded corners, font styles and caption boxes are adapted on the way.
 */
#include "ConfigComposition.h"

TComposition CompositionFromConfig(const TConfig& c) {
  TComposition result;
  result.Strip.Hue = c.IconHue;
  result.Strip.Sat = c.IconSat;
  result.Strip.Lum = c.IconLum;
  result.Strip.FrameVisible = c.FrameVisible;
  result.Strip.FrameDoubleWidth = c.FrameDoubleWidth;
  // Double width leaves no room for rounded corners: the window unticks them, so they are off here too.
  result.Strip.FrameRoundedCorners = c.FrameRoundedCorners && !c.FrameDoubleWidth;
  result.Strip.FrameColorNormal = c.FrameColorNormal;
  result.Strip.FrameColorHighlighted = c.FrameColorHighlighted;

  // Only the bits in kFontStyleMask reach the font. The stored byte keeps its other bits, so a
  // later save writes them back unchanged.
  result.Primary.Font = TFont{c.PrimaryFontName, static_cast<std::uint8_t>(c.PrimaryFontStyle & kFontStyleMask),
                              c.PrimaryFontSize, c.PrimaryFontColor, c.PrimaryFontCharset};
  result.Primary.AALevel = c.PrimaryAALevel;
  result.Primary.Visible = c.PrimaryCaptionVisible;
  result.Secondary.Font = TFont{c.SecondaryFontName, static_cast<std::uint8_t>(c.SecondaryFontStyle & kFontStyleMask),
                                c.SecondaryFontSize, c.SecondaryFontColor, c.SecondaryFontCharset};
  result.Secondary.AALevel = c.SecondaryAALevel;
  result.Secondary.Visible = c.SecondaryCaptionVisible;

  // Turns a position and size into edges: 10, 26, 26, 14 becomes left 10, top 26, right 36, bottom
  // 40. The sums are made in float, so large stored values cannot overflow an int.
  const auto box = [](std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height) {
    const auto l = static_cast<float>(left);
    const auto t = static_cast<float>(top);
    return TFloatRect{l, t, l + static_cast<float>(width), t + static_cast<float>(height)};
  };
  result.PrimaryBox = box(c.PrimaryCaptionLeft, c.PrimaryCaptionTop, c.PrimaryCaptionWidth, c.PrimaryCaptionHeight);
  result.SecondaryBox =
      box(c.SecondaryCaptionLeft, c.SecondaryCaptionTop, c.SecondaryCaptionWidth, c.SecondaryCaptionHeight);
  return result;
}
