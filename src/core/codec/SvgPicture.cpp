/*
 * Turns SVG data into pictures and base icons of a size in whole pixels. Data is first read into a
 * TSvgDocument: its text is extracted, what it embeds is checked, and a helper run gives its
 * natural size. The size rules turn that into pixels held to the limits, and a helper run then
 * draws them. The overloads that take no run start one and hand over to those that do, so the
 * drawing steps exist once. A picture keeps its document in Vector, which is what lets a later cut
 * at another scale draw again.
 */
#include "codec/SvgPicture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codec/DecodeCommon.h"
#include "codec/SvgText.h"

namespace {

// A side in whole pixels: rounded up, past the last bits of noise that unit conversions leave (12pt is 16 pixels,
// not 17), and at least 1. Far beyond the limits it is held at a value the limits refuse.
std::int64_t UpToPixels(double v) {
  // The negated test also catches NaN, which compares false with everything; casting NaN or a
  // value too large for the integer would be undefined.
  if (!(v < 1e12)) return std::int64_t{1000000000000};
  // Taking a millionth off first makes 16.0000004 come out as 16, while 16.01 still becomes 17.
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(v - 1e-6)));
}

TSize CheckedSize(std::int64_t width, std::int64_t height, const TPictureLimits& limits) {
  // The check must come before the casts: UpToPixels can return 1000000000000, which an int cannot
  // hold.
  CheckPictureSize(width, height, limits);
  return {static_cast<int>(width), static_cast<int>(height)};
}

}  // namespace

TSize SvgDefaultSize(const std::shared_ptr<const TSvgDocument>& document, const TPictureLimits& limits) {
  if (!document->Natural.Given) throw ESvgNoSize(document);
  std::int64_t width = UpToPixels(document->Natural.Width);
  std::int64_t height = UpToPixels(document->Natural.Height);
  const std::int64_t larger = std::max(width, height);
  if (larger < kIconSize) {
    // The quotient is rounded up so that the larger side reaches kIconSize: 20 x 10 gets (44 + 19)
    // / 20 = 3 and becomes 60 x 30. UpToPixels returns at least 1, so the divisor is never zero.
    const std::int64_t times = (kIconSize + larger - 1) / larger;
    width *= times;
    height *= times;
  }
  return CheckedSize(width, height, limits);
}

TSize SvgSizeForWidth(const TSvgDocument& document, int width, const TPictureLimits& limits) {
  if (width < 1) throw EImageError("The width of an SVG picture must be at least 1 pixel.");
  const TSvgNaturalSize& n = document.Natural;
  // Width is a divisor below, so zero must be refused here; written this way the test refuses NaN
  // too.
  if (!(n.Width > 0 && n.Height > 0)) throw EImageError("The SVG file draws nothing, so it has no size.");
  // Width 100 for a 30 x 20 document gives a height of 66.67, so 67.
  return CheckedSize(width, UpToPixels(static_cast<double>(width) * n.Height / n.Width), limits);
}

TSize SvgPictureSize(const std::shared_ptr<const TSvgDocument>& document, int width, const TPictureLimits& limits) {
  // Only 0 selects the default size; a negative width goes on to SvgSizeForWidth, which refuses
  // it.
  return width == 0 ? SvgDefaultSize(document, limits) : SvgSizeForWidth(*document, width, limits);
}

std::shared_ptr<const TSvgDocument> ReadSvgDocument(const std::uint8_t* data, std::size_t size,
                                                    const TSvgDrawOptions& options, const TPictureLimits& limits,
                                                    const std::function<bool()>* cancelled) {
  TImageInput input(data, size);
  auto document = std::make_shared<TSvgDocument>();
  document->Xml = ReadSvgText(input);
  CheckEmbeddedData(document->Xml, limits);
  // This run only measures and ends when the function returns. It starts after the embedded data
  // has passed its check, so a refused document costs no helper process.
  const TSvgHelperRun run(document->Xml, options, cancelled);
  document->Natural = run.Natural();
  return document;
}

TPicture DrawSvgPicture(TSvgHelperRun& run, const std::shared_ptr<const TSvgDocument>& document, int width,
                        const TPictureLimits& limits) {
  const TSize size = SvgPictureSize(document, width, limits);
  TPicture picture;
  // Only the drawing is inside the try: the size errors above keep their own types, and a failed
  // allocation becomes a message for the user.
  try {
    picture.Straight = run.DrawWhole(size);
  } catch (const std::bad_alloc&) {
    throw EImageError("There is not enough memory to load the picture.");
  }
  picture.Transparency = {TTransparency::Alpha, 0};
  picture.Vector = document;
  return picture;
}

TPicture DrawSvgPicture(const std::shared_ptr<const TSvgDocument>& document, int width, const TSvgDrawOptions& options,
                        const TPictureLimits& limits, const std::function<bool()>* cancelled) {
  SvgPictureSize(document, width, limits);  // refused before the helper starts
  TSvgHelperRun run(document->Xml, options, cancelled);
  return DrawSvgPicture(run, document, width, limits);
}

std::vector<TBitmap32> CutSvgBaseIcons(TSvgHelperRun& run, TSize size, const TFloatRect& range,
                                       const std::vector<TCutStyle>& styles) {
  std::vector<TBitmap32> icons;
  for (const TCutStyle& style : styles) {
    const int k = std::clamp(style.Scale, 1, kMaxStripScale);
    const TSize drawn{size.cx * k, size.cy * k};
    TBaseIconCutter cutter(drawn.cx, drawn.cy, ScaledRange(range, k), style);
    cutter.SetTransparency({TTransparency::Alpha, 0});
    // A cut that reads no rows draws nothing, but Take below still adds its icon, so the icons
    // stay in step with the styles.
    if (cutter.BeginRow() < cutter.EndRow()) {
      const auto area = static_cast<std::uint64_t>(drawn.cx) * static_cast<std::uint64_t>(drawn.cy);
      // With the default options a 3000 x 3000 picture is drawn whole at k = 1 (9,000,000 pixels
      // against 16,777,216); at k = 2 it has 36,000,000, so only the cutter's region is drawn, in
      // bands.
      const bool whole = area <= run.Options().WholeDrawingPixels;
      const TRect region = whole ? TRect{0, 0, drawn.cx, drawn.cy}
                                 : TRect{cutter.BeginColumn(), cutter.BeginRow(), cutter.EndColumn(), cutter.EndRow()};
      // The cutter reads rows by the picture's column.
      std::vector<TColor32> line(static_cast<std::size_t>(region.Right));
      // Giving the full area as the band limit keeps a whole drawing in a single band. The lambda
      // runs during Draw, so it can hold the cutter and the line by reference.
      run.Draw(drawn, region, whole ? area : run.Options().BandPixels, [&](int y, const TColor32* pixels) {
        if (!cutter.Wants(y)) return;
        std::memcpy(line.data() + region.Left, pixels, static_cast<std::size_t>(region.Width()) * sizeof(TColor32));
        cutter.AddRow(y, line.data());
      });
    }
    icons.push_back(cutter.Take());
  }
  return icons;
}

std::vector<TBitmap32> CutSvgBaseIcons(const TSvgDocument& document, TSize size, const TFloatRect& range,
                                       const std::vector<TCutStyle>& styles, const TSvgDrawOptions& options,
                                       const std::function<bool()>* cancelled) {
  TSvgHelperRun run(document.Xml, options, cancelled);
  return CutSvgBaseIcons(run, size, range, styles);
}

TBitmap32 CutPictureBaseIcon(const TPicture& picture, const TFloatRect& range, const TCutStyle& style,
                             const TSvgDrawOptions& options, const std::function<bool()>* cancelled) {
  if (!picture.Vector) return CutBaseIcon(picture.Straight, picture.Transparency, range, style);
  const TSize size = picture.Size();
  // The scale is clamped just as the cut clamps it, so a scale below 1 also counts as 1 here.
  if (std::clamp(style.Scale, 1, kMaxStripScale) == 1 &&
      static_cast<std::uint64_t>(size.cx) * static_cast<std::uint64_t>(size.cy) <= options.WholeDrawingPixels) {
    // The picture's pixels are the very drawing the cut would make.
    return CutBaseIcon(picture.Straight, picture.Transparency, range, style);
  }
  // One style yields exactly one icon, so front() has an element to move from.
  return std::move(CutSvgBaseIcons(*picture.Vector, size, range, {style}, options, cancelled).front());
}
