#include "settings/ConfigComposition.h"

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

  result.Primary.Font = TFont{c.PrimaryFontName, static_cast<std::uint8_t>(c.PrimaryFontStyle & kFontStyleMask),
                              c.PrimaryFontSize, c.PrimaryFontColor, c.PrimaryFontCharset};
  result.Primary.AALevel = c.PrimaryAALevel;
  result.Primary.Visible = c.PrimaryCaptionVisible;
  result.Secondary.Font = TFont{c.SecondaryFontName, static_cast<std::uint8_t>(c.SecondaryFontStyle & kFontStyleMask),
                                c.SecondaryFontSize, c.SecondaryFontColor, c.SecondaryFontCharset};
  result.Secondary.AALevel = c.SecondaryAALevel;
  result.Secondary.Visible = c.SecondaryCaptionVisible;

  result.PrimaryBox = CaptionBoxOf(c, 1);
  result.SecondaryBox = CaptionBoxOf(c, 2);
  return result;
}

void StoreCompositionInConfig(const TComposition& composition, TConfig& c) {
  c.IconHue = composition.Strip.Hue;
  c.IconSat = composition.Strip.Sat;
  c.IconLum = composition.Strip.Lum;
  c.FrameVisible = composition.Strip.FrameVisible;
  c.FrameDoubleWidth = composition.Strip.FrameDoubleWidth;
  c.FrameRoundedCorners = composition.Strip.FrameRoundedCorners;
  c.FrameColorNormal = composition.Strip.FrameColorNormal;
  c.FrameColorHighlighted = composition.Strip.FrameColorHighlighted;

  const TFont& primary = composition.Primary.Font;
  c.PrimaryFontColor = primary.Color;
  c.PrimaryFontStyle = primary.Style;
  c.PrimaryFontSize = primary.Size;
  c.PrimaryFontName = primary.Name;
  c.PrimaryFontCharset = primary.Charset;
  const TFont& secondary = composition.Secondary.Font;
  c.SecondaryFontColor = secondary.Color;
  c.SecondaryFontStyle = secondary.Style;
  c.SecondaryFontSize = secondary.Size;
  c.SecondaryFontName = secondary.Name;
  c.SecondaryFontCharset = secondary.Charset;
  c.PrimaryCaptionVisible = composition.Primary.Visible;
  c.SecondaryCaptionVisible = composition.Secondary.Visible;
  c.PrimaryAALevel = composition.Primary.AALevel;
  c.SecondaryAALevel = composition.Secondary.AALevel;
}
