#pragma once

// SVG pictures: a vector document that becomes a picture of a size in pixels, drawn again at each size and scale
// so that every strip is drawn from the vector, never enlarged.
//
// Size rules, from the document's natural size w0 x h0 (pixels at 96 dpi, as librsvg and rsvg-convert take it:
// width and height, a side in percent or missing taken in the viewBox's proportion, both from the viewBox when
// neither is a length):
//   - by default ceil(w0) x ceil(h0); when the larger side is below 44, that size times the smallest whole number
//     that brings it to at least 44 (a 16x16 icon opens at 48x48). A document that gives no size (no viewBox and a
//     side in percent or missing) has no default size;
//   - at a chosen width W: W x ceil(W h0 / w0) (for a document that gives no size, w0 x h0 are the extents of what
//     it draws, as rsvg-convert takes them).
// The picture of size W x H is the document drawn as `rsvg-convert -w W -h H` draws it: its natural viewport
// scaled to W x H, onto transparency, with cairo's un-premultiplied colour and alpha (the PNG type 6 rules apply
// from there: TTransparency::Alpha). At strip scale k the document is drawn at kW x kH and the base icon cut from
// that drawing at R = Trunc(k x range).
//
// Everything is drawn by the helper process (SvgDraw.h) under its limits; what a picture's size is checked
// against (the picture limits) is checked before anything is drawn.
//
// How a window uses it (every call may block while the helper draws: make it off the interface thread, with a
// cancel predicate that ends the helper at once):
//   - recognise pasted data: DetectImageKind(data, size) == TImageKind::Svg (ImageLoader.h);
//   - open: LoadPicture(file, options) or DecodePicture(data, size, options), options.Svg.Width 0 for the default
//     size; the TPicture's Vector holds the document (its XML and natural size) and Straight its drawing. An SVG
//     that gives no size throws ESvgNoSize, whose Document the window draws once the user has chosen a width;
//   - a size field: SvgSizeForWidth(*picture.Vector, width) gives the size at once (and refuses it beyond the
//     limits), DrawSvgPicture(picture.Vector, width, ...) the picture at that width; the range is in its pixels;
//   - the base icon at scale k: CutPictureBaseIcon(picture, range, style, drawOptions, &cancelled), which draws the
//     document again at k times the size (CutBaseIcon(picture, range, style) does the same, uncancellable).

#include <memory>
#include <string>
#include <vector>

#include "base/Bitmap32.h"
#include "base/Errors.h"
#include "base/Geometry.h"
#include "codec/Picture.h"
#include "codec/PictureKinds.h"
#include "codec/SvgDraw.h"
#include "raster/BaseIcon.h"

// A vector picture's own bytes and what they say of its size: what the document holds so that a change of size or
// scale draws it again.
struct TSvgDocument {
  std::string Xml;  // the document as plain XML (an SVGZ file inflated)
  TSvgNaturalSize Natural;
};

// An SVG that gives no size when none was chosen: "The SVG file gives no size." The document is read (and checked)
// already, so a caller that asks the user for a width can draw it with DrawSvgPicture.
class ESvgNoSize : public EImageError {
 public:
  explicit ESvgNoSize(std::shared_ptr<const TSvgDocument> document)
      : EImageError("The SVG file gives no size."), Document(std::move(document)) {}
  std::shared_ptr<const TSvgDocument> Document;
};

// How SVG pictures are sized and drawn in one load.
struct TSvgOptions {
  int Width = 0;  // the picture's width; 0: the default size
  TSvgDrawOptions Draw;
};

// The size rules above; both throw EPictureTooLarge for a size beyond `limits`. SvgDefaultSize throws ESvgNoSize
// for a document that gives no size; SvgSizeForWidth throws EImageError for a width below 1 or a document that
// draws nothing.
TSize SvgDefaultSize(const std::shared_ptr<const TSvgDocument>& document, const TPictureLimits& limits = {});
TSize SvgSizeForWidth(const TSvgDocument& document, int width, const TPictureLimits& limits = {});
// SvgSizeForWidth for a width, SvgDefaultSize for 0.
TSize SvgPictureSize(const std::shared_ptr<const TSvgDocument>& document, int width, const TPictureLimits& limits = {});

// Reads a document from SVG or SVGZ data (already recognised, or not: EUnknownImageFormat otherwise), checks what
// it embeds and asks the helper for its natural size. Throws as the helper run does, and EImageError for damaged
// or too large data.
std::shared_ptr<const TSvgDocument> ReadSvgDocument(const std::uint8_t* data, std::size_t size,
                                                    const TSvgDrawOptions& options, const TPictureLimits& limits = {},
                                                    const std::function<bool()>* cancelled = nullptr);

// The picture of `document` at `width` (0: its default size), as the window's document holds it: the drawing's
// straight pixels, TTransparency::Alpha, and the document itself in Vector.
TPicture DrawSvgPicture(const std::shared_ptr<const TSvgDocument>& document, int width, const TSvgDrawOptions& options,
                        const TPictureLimits& limits = {}, const std::function<bool()>* cancelled = nullptr);

// The base icons of `range` of the picture of `size` (the size it was given: default or chosen), one for each style,
// each at its own scale k: drawn at kW x kH (whole when that is at most the options' WholeDrawingPixels, else only
// the region the cut reads, in bands) and cut at Trunc(k x range) with D = 44k. One helper run serves every style.
std::vector<TBitmap32> CutSvgBaseIcons(const TSvgDocument& document, TSize size, const TFloatRect& range,
                                       const std::vector<TCutStyle>& styles, const TSvgDrawOptions& options,
                                       const std::function<bool()>* cancelled = nullptr);

// The same steps on a helper run that already holds the document (the loader's way: one run reads the natural
// size and draws). `run` must hold `document`'s XML.
TPicture DrawSvgPicture(TSvgHelperRun& run, const std::shared_ptr<const TSvgDocument>& document, int width,
                        const TPictureLimits& limits = {});
std::vector<TBitmap32> CutSvgBaseIcons(TSvgHelperRun& run, TSize size, const TFloatRect& range,
                                       const std::vector<TCutStyle>& styles);

// The base icon of a picture that may be a vector one: for a raster picture CutBaseIcon(picture, range, style); for
// a vector picture the cut CutSvgBaseIcons makes at the style's scale (at scale 1 with a whole drawing, the cut of
// the picture's own pixels, which are that drawing).
TBitmap32 CutPictureBaseIcon(const TPicture& picture, const TFloatRect& range, const TCutStyle& style,
                             const TSvgDrawOptions& options = {}, const std::function<bool()>* cancelled = nullptr);
