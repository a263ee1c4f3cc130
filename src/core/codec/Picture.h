#pragma once

#include <memory>

#include "base/Bitmap32.h"
#include "base/Geometry.h"
#include "raster/Background.h"
#include "raster/BaseIcon.h"

struct TSvgDocument;

// A picture as it was loaded, as the window's document holds it: shared by the steps of the undo history and never
// changed once made. The strip is cut from it, onto whichever background the user chooses, without decoding again
// (a pasted picture or a pipe cannot be read twice).
struct TPicture {
  // The pixels as stored: straight (not premultiplied) colour and alpha (see Background.h and ImageLoader.h).
  TBitmap32 Straight;
  // Which of the loading rules settles its transparency.
  TPictureTransparency Transparency;
  // A vector picture (SVG): its document, from which it is drawn again at another size or scale (SvgPicture.h);
  // Straight is its drawing at the size it was given. Null for every other picture.
  std::shared_ptr<const TSvgDocument> Vector = nullptr;

  bool Empty() const { return Straight.Empty(); }
  TSize Size() const { return Straight.Size(); }
  friend bool operator==(const TPicture&, const TPicture&) = default;
};

// The picture as it stands on `background`: on black exactly what LoadImageFile gives (alpha bytes included), onto
// a colour opaque, kept transparent its straight pixels. The range window shows this.
TBitmap32 PictureOnBackground(const TPicture& picture, const TBackground& background);

// The base icon of `style` (scale, background, averaging) cut out of `range` of the picture: 44k x 44k. At scale 1,
// black and nearest neighbour it is CutBaseIcon(LoadImageFile(...), range) exactly. A vector picture is drawn again
// at the style's scale by the SVG helper (CutPictureBaseIcon in SvgPicture.h, with the default drawing options), so
// for one this may throw EImageError as the helper does.
TBitmap32 CutBaseIcon(const TPicture& picture, const TFloatRect& range, const TCutStyle& style);
