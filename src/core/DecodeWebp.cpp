// WebP through libwebp: lossy, lossless, with or without alpha; of an animation, the first frame on its
// canvas (outside the frame the canvas is transparent, as libwebp's own animation decoder starts it).
//
// The colours follow the rule for PNG pictures with an alpha channel: composed onto black, each colour
// channel c becomes (a * c + 127) / 255 and the alpha byte is a. A picture without alpha comes out as
// decoded, alpha 255.
//
// libwebp decodes from memory, so the file is read into memory first (up to the size its RIFF header
// gives; bytes after that are ignored, a file shorter than that is truncated). The picture is decoded
// whole: libwebp has no row-by-row output, and it finds damage anywhere in the data only when it decodes
// all of it. A sink that keeps only some rows gets them copied out of a whole picture, held under the
// sink's memory budget.

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "DecodeBudget.h"
#include "DecodeCommon.h"
#include "Errors.h"

namespace {

constexpr const char* kKind = "WebP";

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "MODE_BGRA gives 0xAARRGGBB words on little-endian only");

[[noreturn]] void Damaged(const TImageInput& input, const std::string& detail) {
  ThrowDecodeError(kKind, input, detail);
}

std::string StatusText(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported feature";
    case VP8_STATUS_SUSPENDED:
      return "suspended";
    case VP8_STATUS_USER_ABORT:
      return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "not enough data";
    default:
      return "status " + std::to_string(static_cast<int>(status));
  }
}

// The file's bytes, from "RIFF" to the end its header gives.
std::vector<std::uint8_t> ReadRiff(TImageInput& input) {
  std::uint8_t header[12];
  if (input.Read(header, sizeof header) != sizeof header) Damaged(input, "");
  const std::uint64_t riffSize = std::uint64_t{header[4]} | (std::uint64_t{header[5]} << 8) |
                                 (std::uint64_t{header[6]} << 16) | (std::uint64_t{header[7]} << 24);
  const std::uint64_t total = riffSize + 8;
  if (total < sizeof header) Damaged(input, "RIFF size " + std::to_string(riffSize));
  // Grown as the data comes, so a header claiming gigabytes costs nothing unless they are there.
  std::vector<std::uint8_t> data(header, header + sizeof header);
  while (data.size() < total) {
    const std::size_t at = data.size();
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(total - at, std::uint64_t{1} << 20));
    data.resize(at + want);
    const std::size_t got = input.Read(data.data() + at, want);
    data.resize(at + got);
    if (got < want) Damaged(input, "");  // the input ended: truncated
  }
  return data;
}

// Decodes one VP8/VP8L bitstream (with its alpha) of `width` x `height` into `out`, rows `stride` bytes apart.
VP8StatusCode DecodeInto(const std::uint8_t* data, std::size_t size, std::uint8_t* out, int stride, int width,
                         int height) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return VP8_STATUS_INVALID_PARAM;
  config.output.colorspace = MODE_BGRA;
  config.output.is_external_memory = 1;
  config.output.width = width;
  config.output.height = height;
  config.output.u.RGBA.rgba = out;
  config.output.u.RGBA.stride = stride;
  config.output.u.RGBA.size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height - 1) +
                              static_cast<std::size_t>(width) * 4;
  const VP8StatusCode status = WebPDecode(data, size, &config);
  WebPFreeDecBuffer(&config.output);  // frees nothing of external memory, but is the documented pairing
  return status;
}

// (a * c + 127) / 255 on each colour channel of B, G, R, A bytes.
void ComposeOntoBlack(TColor32* row, int count) {
  auto* bytes = reinterpret_cast<std::uint8_t*>(row);
  for (int x = 0; x < count; ++x) {
    std::uint8_t* p = bytes + 4 * x;
    const unsigned a = p[3];
    if (a == 255) continue;
    p[0] = static_cast<std::uint8_t>((a * p[0] + 127) / 255);
    p[1] = static_cast<std::uint8_t>((a * p[1] + 127) / 255);
    p[2] = static_cast<std::uint8_t>((a * p[2] + 127) / 255);
  }
}

struct TDemuxDeleter {
  void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};

}  // namespace

void DecodeWebp(TImageInput& input, TPictureSink& sink) {
  const std::vector<std::uint8_t> file = ReadRiff(input);

  WebPBitstreamFeatures features;
  const VP8StatusCode featureStatus = WebPGetFeatures(file.data(), file.size(), &features);
  if (featureStatus != VP8_STATUS_OK) Damaged(input, StatusText(featureStatus));
  sink.CheckSize(features.width, features.height);  // the canvas of an animation

  // What to decode: the picture itself, or the first frame of an animation at its place on the canvas.
  int width = features.width;
  int height = features.height;
  const std::uint8_t* bitstream = file.data();
  std::size_t bitstreamSize = file.size();
  int frameLeft = 0;
  int frameTop = 0;
  int frameWidth = width;
  int frameHeight = height;
  std::unique_ptr<WebPDemuxer, TDemuxDeleter> demux;
  WebPIterator frame{};
  if (features.has_animation) {
    WebPData data = {file.data(), file.size()};
    demux.reset(WebPDemux(&data));
    if (!demux) Damaged(input, "animation that cannot be read");
    width = static_cast<int>(std::min<std::uint32_t>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH), 0x7FFFFFFF));
    height = static_cast<int>(std::min<std::uint32_t>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT), 0x7FFFFFFF));
    sink.CheckSize(width, height);
    if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) Damaged(input, "animation without a frame");
    bitstream = frame.fragment.bytes;
    bitstreamSize = frame.fragment.size;
    frameLeft = frame.x_offset;
    frameTop = frame.y_offset;
    frameWidth = frame.width;
    frameHeight = frame.height;
    WebPDemuxReleaseIterator(&frame);
    if (frameLeft < 0 || frameTop < 0 || frameWidth <= 0 || frameHeight <= 0 || frameLeft > width - frameWidth ||
        frameTop > height - frameHeight) {
      Damaged(input, "frame outside the canvas");
    }
  }
  sink.CheckSize(width, height);
  if (width <= 0 || height <= 0) Damaged(input, "empty picture");

  // The decoded picture (libwebp's output), held whole: in the sink's own picture when it keeps one, else
  // in a picture of our own under the budget. A lossless bitstream holds its pixels once more inside libwebp.
  const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
  const std::uint64_t framePixels = std::uint64_t(frameWidth) * std::uint64_t(frameHeight);
  sink.Header(width, height);
  sink.Start(width, height);
  TBitmap32* whole = sink.Whole();
  TBudgetClaim claim;
  TBitmap32 own;
  if (whole == nullptr) claim.Take(sink.Budget(), pixels * 4 + framePixels * 5);
  // A fresh picture holds zero pixels: outside an animation's first frame the canvas is transparent.
  TBitmap32* picture = whole;
  if (picture == nullptr) {
    own.SetSize(width, height);
    picture = &own;
  }

  const int stride = width * 4;
  auto* out = reinterpret_cast<std::uint8_t*>(picture->ScanLine(frameTop) + frameLeft);
  const VP8StatusCode status = DecodeInto(bitstream, bitstreamSize, out, stride, frameWidth, frameHeight);
  if (status != VP8_STATUS_OK) Damaged(input, StatusText(status));

  const bool alpha = features.has_alpha || features.has_animation;
  for (int y = sink.BeginRow(); y < sink.EndRow(); ++y) {
    if (!sink.Wants(y)) continue;
    TColor32* row = sink.Row(y);
    if (picture != whole) std::memcpy(row, picture->ScanLine(y), static_cast<std::size_t>(stride));
    if (alpha) ComposeOntoBlack(row, width);
    sink.RowDone(y);
  }
}
