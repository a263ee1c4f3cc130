// WebP through libwebp: lossy, lossless, with or without alpha; of an animation, the first frame on its
// canvas (outside the frame the canvas is transparent, as libwebp's own animation decoder starts it).
//
// The pixels are libwebp's straight colour and alpha; a picture with alpha (or an animation) follows the rule for
// PNG pictures with an alpha channel (TTransparency::Alpha: on black each colour channel c becomes (a * c + 127) /
// 255 and the alpha byte is a). A picture without alpha comes out as decoded, alpha 255.
//
// libwebp decodes from memory, so the file is read into memory first, but only the chunks the picture needs,
// in their order: the VP8X header, ALPH, ANIM, and the image itself (VP8 or VP8L), or an animation's first ANMF
// frame. Metadata and unknown chunks before the image are passed over unread, and nothing after the image is
// read (the RIFF header's size only bounds the walk), so a header claiming gigabytes costs nothing unless the
// image chunk itself is that large. The picture's size comes from the header before the image data is read:
// the limits are checked, the sink told, and the budget claimed first. The image chunk is read up to what a
// picture of that size can use (kMaxBytesPerPixel a pixel, plus kSlackBytes); libwebp is handed a RIFF that ends
// with the chunks kept.
//
// The picture is decoded by libwebp at once (it has no row-by-row output). A sink that keeps the whole picture
// gets it decoded in place. A sink that wants only some rows and columns gets them through libwebp's cropping:
// the wanted box with a margin of kCropMargin pixels on each side (the fancy upsampling of lossy pictures treats
// a crop's edges as the picture's own), so the pixels are the whole decode's. libwebp then decodes no further
// than the crop's last row; when that is above the picture's bottom, a second pass cropped to a column two pixels
// wide decodes every row of the bitstream without holding it, so that the verdict on a file damaged below the
// crop is the whole decode's. A lossless bitstream holds all of its pixels inside libwebp whichever way it is decoded
// (its back references reach anywhere above), so it costs 4 bytes a pixel under the sink's budget, and one whose
// pixels would take more than kMaxLosslessBytes is refused from its header, before its data is read: a file of a
// few bytes can claim 16384x16384 of them.

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "base/Errors.h"
#include "codec/DecodeBudget.h"
#include "codec/DecodeCommon.h"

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

constexpr std::uint64_t kMaxBytesPerPixel = 64;
constexpr std::uint64_t kSlackBytes = std::uint64_t{1} << 20;
constexpr int kCropMargin = 16;
// The most that the pixels of a lossless bitstream may take (4 bytes each): 64 Mi pixels, 8192x8192.
constexpr std::uint64_t kMaxLosslessBytes = std::uint64_t{256} << 20;

void CheckLosslessSize(std::uint64_t width, std::uint64_t height) {
  if (width * height * 4 <= kMaxLosslessBytes) return;
  throw EImageError("The lossless WebP picture is too large (" + std::to_string(width) + "x" + std::to_string(height) +
                    " pixels): a lossless WebP is decoded whole, at 4 bytes a pixel, and at "
                    "most " +
                    std::to_string(kMaxLosslessBytes >> 20) + " MiB (" + std::to_string(kMaxLosslessBytes / 4) +
                    " pixels) of it are supported.");
}

std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

void PutLe32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

bool IsTag(const std::uint8_t* p, const char* tag) {
  return std::memcmp(p, tag, 4) == 0;
}

// The bytes of a file that libwebp is given, and what its header told.
struct TWebpData {
  std::vector<std::uint8_t> Bytes;  // "RIFF", size, "WEBP", then the kept chunks
  int Width = 0;                    // the picture (the canvas of an animation)
  int Height = 0;
  bool Lossless = false;
};

class TWebpReader {
 public:
  TWebpReader(TImageInput& input, TPictureSink& sink) : input_(input), sink_(sink) {}

  // Reads the chunks the picture needs. Calls sized(width, height, image bytes to be read, lossless) once the
  // picture's size is known and checked, before the image data is read.
  template <class TSized>
  TWebpData Read(TSized sized) {
    std::uint8_t header[12];
    if (input_.Read(header, sizeof header) != sizeof header) Damaged(input_, "");
    const std::uint64_t riffSize = Le32(header + 4);
    if (riffSize + 8 < sizeof header) Damaged(input_, "RIFF size " + std::to_string(riffSize));
    end_ = riffSize + 8;
    data_.Bytes.assign(header, header + sizeof header);

    std::uint8_t chunk[8];
    ReadChunkHeader(chunk);
    if (IsTag(chunk, "VP8X")) {
      const std::uint32_t vp8xSize = Le32(chunk + 4);
      if (vp8xSize < 10) Damaged(input_, StatusText(VP8_STATUS_BITSTREAM_ERROR));
      Keep(chunk, vp8xSize);
      std::uint8_t* vp8x = data_.Bytes.data() + data_.Bytes.size() - Padded(vp8xSize);
      // The metadata that is not kept is not announced either.
      vp8x[0] = static_cast<std::uint8_t>(vp8x[0] & ~(0x20 | 0x08 | 0x04));  // ICC profile, EXIF, XMP
      // libwebp's own checks of the header come first (a canvas of 2^32 pixels or more is damage to it).
      WebPBitstreamFeatures features;
      const VP8StatusCode status = WebPGetFeatures(data_.Bytes.data(), data_.Bytes.size(), &features);
      if (status != VP8_STATUS_OK && status != VP8_STATUS_NOT_ENOUGH_DATA) Damaged(input_, StatusText(status));
      const bool animation = (vp8x[0] & 0x02) != 0;
      data_.Width = static_cast<int>(1 + (vp8x[4] | (vp8x[5] << 8) | (vp8x[6] << 16)));
      data_.Height = static_cast<int>(1 + (vp8x[7] | (vp8x[8] << 8) | (vp8x[9] << 16)));
      sink_.CheckSize(data_.Width, data_.Height);
      for (;;) {
        ReadChunkHeader(chunk);
        const std::uint32_t size = Le32(chunk + 4);
        if (IsTag(chunk, "VP8 ") || IsTag(chunk, "VP8L") || (animation && IsTag(chunk, "ANMF"))) {
          data_.Lossless = IsTag(chunk, "VP8L");
          ReadImage(chunk, sized);
          break;
        }
        if (IsTag(chunk, "ALPH") || IsTag(chunk, "ANIM")) {
          Keep(chunk, size);
        } else {
          Pass(size);
        }
      }
    } else if (IsTag(chunk, "VP8 ") || IsTag(chunk, "VP8L")) {
      data_.Lossless = IsTag(chunk, "VP8L");
      ReadImage(chunk, sized);
    } else {
      Damaged(input_, StatusText(VP8_STATUS_BITSTREAM_ERROR));
    }
    PutLe32(data_.Bytes.data() + 4, static_cast<std::uint32_t>(data_.Bytes.size() - 8));
    return std::move(data_);
  }

 private:
  static std::uint64_t Padded(std::uint64_t size) { return size + (size & 1); }

  // The next chunk's header, which must lie inside the RIFF.
  void ReadChunkHeader(std::uint8_t* chunk) {
    if (at_ + 8 > end_) Damaged(input_, StatusText(VP8_STATUS_BITSTREAM_ERROR));
    if (input_.Read(chunk, 8) != 8) Damaged(input_, "");
    at_ += 8;
  }

  void CheckInside(std::uint64_t size) const {
    if (at_ + Padded(size) > end_) Damaged(input_, StatusText(VP8_STATUS_BITSTREAM_ERROR));
  }

  // Appends the chunk (its header, then `size` bytes and the padding) to the kept bytes.
  void Keep(const std::uint8_t* chunk, std::uint64_t size) {
    CheckInside(size);
    data_.Bytes.insert(data_.Bytes.end(), chunk, chunk + 8);
    Append(Padded(size));
  }

  // Reads `count` bytes onto the kept ones, in steps, so that a chunk claiming more than the file holds costs
  // only what is there.
  void Append(std::uint64_t count) {
    while (count > 0) {
      const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(count, std::uint64_t{1} << 20));
      const std::size_t old = data_.Bytes.size();
      data_.Bytes.resize(old + step);
      const std::size_t got = input_.Read(data_.Bytes.data() + old, step);
      if (got != step) Damaged(input_, "");
      at_ += step;
      count -= step;
    }
  }

  void Pass(std::uint64_t size) {
    CheckInside(size);
    if (input_.Skip(Padded(size)) != Padded(size)) Damaged(input_, "");
    at_ += Padded(size);
  }

  // The image chunk (VP8, VP8L or an animation's first ANMF frame): the size first, from its first bytes or the
  // canvas, then the rest of it, up to what a picture of that size can use.
  template <class TSized>
  void ReadImage(const std::uint8_t* chunk, TSized sized) {
    const std::uint32_t size = Le32(chunk + 4);
    // The last chunk's padding byte may be missing.
    if (at_ + size > end_) Damaged(input_, StatusText(VP8_STATUS_BITSTREAM_ERROR));
    const std::uint64_t whole = std::min(Padded(size), end_ - at_);
    const std::size_t chunkAt = data_.Bytes.size();
    data_.Bytes.insert(data_.Bytes.end(), chunk, chunk + 8);
    const std::uint64_t first = std::min<std::uint64_t>(whole, 64);
    Append(first);
    std::uint64_t bitstreamWidth = 0;
    std::uint64_t bitstreamHeight = 0;
    if (IsTag(chunk, "ANMF")) {
      // The frame's own image chunk follows its 16-byte header (offsets, then width - 1 and height - 1 in three
      // bytes each): VP8L, or VP8 with or without ALPH.
      const std::uint8_t* frame = data_.Bytes.data() + chunkAt + 8;
      data_.Lossless = first >= 24 && IsTag(frame + 16, "VP8L");
      if (data_.Lossless) {
        bitstreamWidth = 1 + (frame[6] | (frame[7] << 8) | (frame[8] << 16));
        bitstreamHeight = 1 + (frame[9] | (frame[10] << 8) | (frame[11] << 16));
        // The bitstream's own header, should it claim more than the frame.
        WebPBitstreamFeatures own;
        if (WebPGetFeatures(frame + 16, static_cast<std::size_t>(first - 16), &own) == VP8_STATUS_OK) {
          bitstreamWidth = std::max<std::uint64_t>(bitstreamWidth, static_cast<std::uint64_t>(own.width));
          bitstreamHeight = std::max<std::uint64_t>(bitstreamHeight, static_cast<std::uint64_t>(own.height));
        }
      }
    }
    if (data_.Width == 0) {
      WebPBitstreamFeatures features;
      const VP8StatusCode status = WebPGetFeatures(data_.Bytes.data(), data_.Bytes.size(), &features);
      if (status != VP8_STATUS_OK) Damaged(input_, StatusText(status));
      data_.Width = features.width;
      data_.Height = features.height;
      sink_.CheckSize(data_.Width, data_.Height);
    }
    if (data_.Lossless) {
      // A still picture's bitstream is the picture (its size checked against the header's later on).
      if (bitstreamWidth == 0) {
        bitstreamWidth = static_cast<std::uint64_t>(data_.Width);
        bitstreamHeight = static_cast<std::uint64_t>(data_.Height);
      }
      CheckLosslessSize(bitstreamWidth, bitstreamHeight);
    }
    const std::uint64_t pixels = std::uint64_t(data_.Width) * std::uint64_t(data_.Height);
    const std::uint64_t keep = std::min<std::uint64_t>(whole, kSlackBytes + kMaxBytesPerPixel * pixels);
    sized(data_.Width, data_.Height, keep, data_.Lossless);
    Append(keep - first);
    if (keep < whole) PutLe32(data_.Bytes.data() + chunkAt + 4, static_cast<std::uint32_t>(keep));
  }

  TImageInput& input_;
  TPictureSink& sink_;
  TWebpData data_;
  std::uint64_t at_ = 12;  // the offset in the file of the next byte
  std::uint64_t end_ = 0;  // the end of the RIFF
};

// What one libwebp pass produces: the whole bitstream, a crop of it, or (for the verdict alone) nearly nothing.
struct TPass {
  std::uint8_t* Out = nullptr;  // nullptr: the pass for the verdict, which keeps a column of the bitstream's rows
  int Stride = 0;
  bool Crop = false;
  int Left = 0;
  int Top = 0;
  int Width = 0;  // of the output: the crop, or the whole bitstream (for the verdict pass too)
  int Height = 0;
};

// Decodes one VP8/VP8L bitstream (with its alpha) as `pass` says, in B, G, R, A bytes.
VP8StatusCode DecodePass(const std::uint8_t* data, std::size_t size, const TPass& pass) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return VP8_STATUS_INVALID_PARAM;
  config.output.colorspace = MODE_BGRA;
  std::vector<std::uint8_t> column;
  if (pass.Out == nullptr) {
    // Every row is decoded and checked; only a column of two pixels is kept. Filtering and fancy upsampling
    // change no verdict, so they are left out.
    column.resize(static_cast<std::size_t>(pass.Height) * 8);
    config.options.use_cropping = 1;
    config.options.crop_left = 0;
    config.options.crop_top = 0;
    config.options.crop_width = std::min(2, pass.Width);
    config.options.crop_height = pass.Height;
    config.options.bypass_filtering = 1;
    config.options.no_fancy_upsampling = 1;
    config.output.is_external_memory = 1;
    config.output.width = config.options.crop_width;
    config.output.height = pass.Height;
    config.output.u.RGBA.rgba = column.data();
    config.output.u.RGBA.stride = 8;
    config.output.u.RGBA.size = column.size();
  } else {
    if (pass.Crop) {
      config.options.use_cropping = 1;
      config.options.crop_left = pass.Left;
      config.options.crop_top = pass.Top;
      config.options.crop_width = pass.Width;
      config.options.crop_height = pass.Height;
    }
    config.output.is_external_memory = 1;
    config.output.width = pass.Width;
    config.output.height = pass.Height;
    config.output.u.RGBA.rgba = pass.Out;
    config.output.u.RGBA.stride = pass.Stride;
    config.output.u.RGBA.size = static_cast<std::size_t>(pass.Stride) * static_cast<std::size_t>(pass.Height - 1) +
                                static_cast<std::size_t>(pass.Width) * 4;
  }
  const VP8StatusCode status = WebPDecode(data, size, &config);
  WebPFreeDecBuffer(&config.output);  // frees nothing of external memory, but is the documented pairing
  return status;
}

struct TDemuxDeleter {
  void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};

}  // namespace

void DecodeWebp(TImageInput& input, TPictureSink& sink) {
  // What a sink that keeps part of the picture holds at once: the crop (the wanted box and its margins), libwebp's
  // own rows (some 64 bytes a column for lossy pictures), and for a lossless one all of its pixels inside libwebp.
  TBudgetClaim claim;
  const auto sized = [&](int width, int height, std::uint64_t dataBytes, bool lossless) {
    sink.Header(width, height);
    sink.Start(width, height);
    if (sink.Whole() != nullptr) return;
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    const bool anyRow = sink.BeginRow() < sink.EndRow();
    const std::uint64_t cropWidth = anyRow ? std::uint64_t(sink.EndColumn() - sink.BeginColumn()) + 2 * kCropMargin : 0;
    const std::uint64_t cropHeight = anyRow ? std::uint64_t(sink.EndRow() - sink.BeginRow()) + 2 * kCropMargin : 0;
    claim.Take(sink.Budget(),
               dataBytes + cropWidth * cropHeight * 4 + std::uint64_t(width) * 64 + (lossless ? pixels * 4 : 0));
  };
  TWebpReader reader(input, sink);
  const TWebpData file = reader.Read(sized);

  WebPBitstreamFeatures features;
  const VP8StatusCode featureStatus = WebPGetFeatures(file.Bytes.data(), file.Bytes.size(), &features);
  if (featureStatus != VP8_STATUS_OK) Damaged(input, StatusText(featureStatus));
  sink.CheckSize(features.width, features.height);  // the canvas of an animation

  // What to decode: the picture itself, or the first frame of an animation at its place on the canvas.
  const int width = file.Width;
  const int height = file.Height;
  if (width <= 0 || height <= 0 ||
      (!features.has_animation && (features.width != width || features.height != height))) {
    Damaged(input, "inconsistent size");
  }
  const std::uint8_t* bitstream = file.Bytes.data();
  std::size_t bitstreamSize = file.Bytes.size();
  int frameLeft = 0;
  int frameTop = 0;
  int frameWidth = width;
  int frameHeight = height;
  std::unique_ptr<WebPDemuxer, TDemuxDeleter> demux;
  WebPIterator frame{};
  if (features.has_animation) {
    WebPData data = {file.Bytes.data(), file.Bytes.size()};
    demux.reset(WebPDemux(&data));
    if (!demux) Damaged(input, "animation that cannot be read");
    if (static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH)) != width ||
        static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT)) != height) {
      Damaged(input, "inconsistent size");
    }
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
  const bool alpha = features.has_alpha || features.has_animation;
  if (alpha) sink.SetTransparency({TTransparency::Alpha, 0});

  if (TBitmap32* whole = sink.Whole()) {
    // A fresh picture holds zero pixels: outside an animation's first frame the canvas is transparent.
    TPass pass;
    pass.Out = reinterpret_cast<std::uint8_t*>(whole->ScanLine(frameTop) + frameLeft);
    pass.Stride = width * 4;
    pass.Width = frameWidth;
    pass.Height = frameHeight;
    const VP8StatusCode status = DecodePass(bitstream, bitstreamSize, pass);
    if (status != VP8_STATUS_OK) Damaged(input, StatusText(status));
    for (int y = 0; y < height; ++y) sink.RowDone(y);
    return;
  }

  // The wanted box in the frame's own coordinates, widened by the margin; the left and top even, as libwebp
  // crops lossy pictures at even offsets.
  const bool anyRow = sink.BeginRow() < sink.EndRow();
  const int left = std::max(0, sink.BeginColumn() - frameLeft - kCropMargin) & ~1;
  const int top = std::max(0, sink.BeginRow() - frameTop - kCropMargin) & ~1;
  const int right = std::min(frameWidth, sink.EndColumn() - frameLeft + kCropMargin);
  const int bottom = std::min(frameHeight, sink.EndRow() - frameTop + kCropMargin);
  const bool cropped = anyRow && left < right && top < bottom;
  std::vector<TColor32> crop;
  int decodedBottom = 0;  // the frame's rows that libwebp has decoded and checked
  if (cropped) {
    crop.resize(static_cast<std::size_t>(right - left) * static_cast<std::size_t>(bottom - top));
    TPass pass;
    pass.Out = reinterpret_cast<std::uint8_t*>(crop.data());
    pass.Stride = (right - left) * 4;
    pass.Crop = true;
    pass.Left = left;
    pass.Top = top;
    pass.Width = right - left;
    pass.Height = bottom - top;
    const VP8StatusCode status = DecodePass(bitstream, bitstreamSize, pass);
    if (status != VP8_STATUS_OK) Damaged(input, StatusText(status));
    decodedBottom = bottom;
  }
  if (decodedBottom < frameHeight) {
    TPass check;
    check.Width = frameWidth;
    check.Height = frameHeight;
    const VP8StatusCode status = DecodePass(bitstream, bitstreamSize, check);
    if (status != VP8_STATUS_OK) Damaged(input, StatusText(status));
  }

  const int cropStride = right - left;
  for (int y = sink.BeginRow(); y < sink.EndRow(); ++y) {
    if (!sink.Wants(y)) continue;
    TColor32* row = sink.Row(y);
    std::fill(row + sink.BeginColumn(), row + sink.EndColumn(), TColor32{0});
    const int fy = y - frameTop;
    if (cropped && fy >= top && fy < bottom) {
      const int from = std::max(sink.BeginColumn(), frameLeft + left);
      const int to = std::min(sink.EndColumn(), frameLeft + right);
      if (from < to) {
        const TColor32* source =
            crop.data() + static_cast<std::size_t>(fy - top) * static_cast<std::size_t>(cropStride);
        std::copy(source + (from - frameLeft - left), source + (to - frameLeft - left), row + from);
      }
    }
    sink.RowDone(y);
  }
}
