#pragma once

// What the programs and the SVG drawing helper (src/svg) say to each other over the helper's standard input and
// output. Both ends are built from this tree for the same machine, so the words are in its own byte order.
//
//   program -> helper  TDocumentHeader, then the document's Length bytes (plain XML: an SVGZ is inflated first)
//   helper -> program  TLoadReply, then MessageLength bytes of librsvg's reason when Status is not kOk
//   then, as often as the program likes:
//   program -> helper  TDrawRequest
//   helper -> program  for each band of the region, top to bottom: TBandReply, then Rows x RegionWidth pixels
//                      (straight 0xAARRGGBB words) when Status is kOk, or MessageLength bytes of the reason
//   program -> helper  TDrawRequest with Command kEnd: the helper exits 0.

#include <cstdint>

namespace svgproto {

inline constexpr char kMagic[8] = {'B', 'R', 'V', 'S', 'V', 'G', '1', '\n'};

struct TDocumentHeader {
  char Magic[8];
  std::uint64_t Length;
};

enum TStatus : std::uint32_t {
  kOk = 0,
  kDamaged = 1,      // librsvg refused the document or a drawing; the message says why
  kOutOfMemory = 2,  // a surface could not be made within the helper's memory
};

// Where the natural size came from.
enum TSizeSource : std::uint32_t {
  kSizeNone = 0,        // nothing gives one (or it is zero)
  kSizeAttributes = 1,  // width and height, or a viewBox for a side in percent or missing
  kSizeInk = 2,         // only the extents of what is drawn (no viewBox, a side in percent or missing)
};

struct TLoadReply {
  std::uint32_t Status;
  std::uint32_t MessageLength;
  std::uint32_t Source;  // TSizeSource
  std::uint32_t Reserved;
  // The natural size in pixels at 96 dpi, as rsvg-convert takes it: the document is drawn into the viewport
  // (0, 0, Width, Height) and that is scaled to the picture's size.
  double Width;
  double Height;
};

enum TCommand : std::uint32_t {
  kEnd = 0,
  kDraw = 1,
};

struct TDrawRequest {
  std::uint32_t Command;
  std::uint32_t Width;  // the picture's size: the whole drawing, of which a region is wanted
  std::uint32_t Height;
  std::uint32_t Left;  // the region, inside the picture
  std::uint32_t Top;
  std::uint32_t RegionWidth;
  std::uint32_t RegionHeight;
  std::uint32_t BandPixels;  // the most pixels drawn at once; a band holds at least one row
};

struct TBandReply {
  std::uint32_t Status;
  std::uint32_t Count;  // kOk: rows that follow; otherwise the length of the message that follows
};

}  // namespace svgproto
