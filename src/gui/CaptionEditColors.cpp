/*
 * Recolours a line edit through its palette, taking the program's colours to Qt's by way of a
 * 32-bit pixel.
 */
#include "CaptionEditColors.h"

#include <QLineEdit>
#include <QPalette>

#include "raster/GRUtilsU.h"

namespace {

QColor ToQColor(TColor color) {
  const TColor32 pixel = ColorToPixel(color);
  return {RedOf(pixel), GreenOf(pixel), BlueOf(pixel)};
}

}  // namespace

void SetCaptionEditBackground(QLineEdit* edit, TColor background) {
  // Starting from the current palette keeps its other roles.
  QPalette palette = edit->palette();
  palette.setColor(QPalette::Base, ToQColor(background));
  palette.setColor(QPalette::Text, ToQColor(GetContrastColor(background)));
  edit->setPalette(palette);
}
