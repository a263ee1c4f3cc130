#pragma once

// What the main window's source files share: its title, the commands' tags, the caption layers' places in the
// preview's list and small helpers. Internal to the window.

#include <QImage>
#include <QString>

#include "base/Bitmap32.h"
#include "base/Strip.h"

namespace mainfrm {

inline const QString kTitle = QStringLiteral("Brenvale");

// The commands' tags, as the form gives them to its actions.
enum TCommandTag : int {
  tagOpenImage = 1,
  tagSaveImage = 2,
  tagOptions = 4,
  tagScaleUp = 10,
  tagScaleDown = 11,
  tagPrimaryCopyCaption = 20,
  tagSecondaryCopyCaption = 21,
  tagPrimaryFontSelect = 30,
  tagSecondaryFontSelect = 31,
  tagInsertCurrency = 51,
  tagUndo = 60,
  tagRedo = 61,
  tagCopyImage = 62,
  tagPasteImage = 63,
  tagSaveStyle = 70,
  tagOpenStyle = 71,
  tagCopySetRow = 72,
  tagCopySetHeaderAndRow = 73,
  tagCopyCommand = 74,
  tagClose = 99,
};

// The caption layers' positions in the preview's list: for each caption (the primary one first), the layer over
// icon 1, its rubber band right above it, then the copies over icons 2, 3 and 4.
constexpr int kLayersPerCaption = 5;
constexpr int kCaptionLayerCount = 2 * kLayersPerCaption;
constexpr int CaptionLayerPosition(int caption, int icon) {
  return (caption - 1) * kLayersPerCaption + (icon == 1 ? 0 : icon);
}
constexpr int CaptionBandPosition(int caption) {
  return (caption - 1) * kLayersPerCaption + 1;
}

// The set-row commands' tool tip, and why they are disabled or refused.
inline const QString kSetRowTip =
    QStringLiteral("Copy the strip on screen as a row of a button set, or as a brenvale-render command");
inline const QString kPastedHasNoRowTip = QStringLiteral(
    "A pasted picture has no file for a row to name: save it as a picture file and open that to copy its row");
inline const QString kStripNotFromRangeMessage = QStringLiteral(
    "The strip on screen was not cut from the open picture's range (its range selection was cancelled). Choose the "
    "range with Open image, then copy the row.");
inline const QString kNotTextMessage = QStringLiteral(
    "The picture's file name, the style file's name or a caption is not text that a manifest can hold (UTF-8).");

// The checkerboard behind a kept strip: squares of this many strip pixels at scale 1.
inline constexpr int kBackdropSquare = 4;

inline int ZoomLevelOf(float scale) {
  return static_cast<int>(scale);
}

// The strip as a picture for the clipboard and the save dialog: its red, green and blue as the PNG file holds them,
// opaque, or with its alpha when the strip keeps its transparency.
inline QImage StripImage(const TBitmap32& strip, bool withAlpha = false) {
  QImage image(strip.Width(), strip.Height(), withAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  for (int y = 0; y < strip.Height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    const TColor32* source = strip.ScanLine(y);
    for (int x = 0; x < strip.Width(); ++x) line[x] = withAlpha ? source[x] : source[x] | 0xFF000000u;
  }
  return image;
}

}  // namespace mainfrm
