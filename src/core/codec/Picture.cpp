#include "codec/Picture.h"

#include "codec/SvgPicture.h"

TBitmap32 PictureOnBackground(const TPicture& picture, const TBackground& background) {
  TBitmap32 result(picture.Straight.Width(), picture.Straight.Height());
  for (int y = 0; y < result.Height(); ++y) {
    RowOnBackground(picture.Straight.ScanLine(y), result.ScanLine(y), result.Width(), picture.Transparency, background);
  }
  return result;
}

TBitmap32 CutBaseIcon(const TPicture& picture, const TFloatRect& range, const TCutStyle& style) {
  if (picture.Vector) return CutPictureBaseIcon(picture, range, style);
  return CutBaseIcon(picture.Straight, picture.Transparency, range, style);
}
