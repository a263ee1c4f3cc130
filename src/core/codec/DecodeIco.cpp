// ICO and CUR, decoded here on the PNG and BMP decoders.
//
// The file: a 6-byte header (reserved 0, type 1 for an icon or 2 for a cursor, a count of 1 to 256 images), a
// directory of 16 bytes an image (width, height, colours, reserved, then planes and bit count for an icon where a
// cursor holds its hotspot, the image's size in bytes and its offset), then the images. The directory's own sizes
// (0 meaning 256) are not trusted: the image is chosen by each image's own header, a PNG's IHDR or a DIB's
// BITMAPINFOHEADER (whose height counts the colour rows and the AND mask's rows, so it is twice the picture's),
// the largest first (most pixels), then the deepest (bits per pixel: a PNG's sample depth times its channels, a
// DIB's bit count), then the first in the directory.
//
// A directory that lies is refused before any image is read: an entry of size 0, an entry that reaches beyond the
// file or into the directory, two entries that overlap, a count of entries the file cannot hold.
//
// A PNG image is decoded as a PNG file (gamma, transparency and all). A DIB image is decoded as a BMP file of its
// colour rows (1, 2, 4, 8, 16, 24 or 32 bits, uncompressed or with bit fields), and its pixels get their alpha
// from the AND mask that follows them (a set bit: the pixel is 0,0,0,0; otherwise alpha 255) or, for 32 bits
// without bit fields whose alpha bytes are not all 0, from those alpha bytes; the picture then follows the rule
// of a PNG with an alpha channel.

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "base/Errors.h"
#include "codec/DecodeCommon.h"

namespace {

// A file read from a pipe is held whole to reach its images; this much at most.
constexpr std::uint64_t kMaxStreamedIconBytes = std::uint64_t{256} << 20;

std::uint16_t Le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

constexpr std::uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

struct TEntry {
  int Number = 0;  // 1-based, in directory order
  std::uint64_t Offset = 0;
  std::uint64_t Size = 0;
  bool Png = false;
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  int BitsPerPixel = 0;
};

// The bytes of the file, reachable at any offset.
class TIconBytes {
 public:
  explicit TIconBytes(TImageInput& input) : input_(input) {
    if (input.CanReadAt() && input.KnownSize() >= 0) {
      size_ = static_cast<std::uint64_t>(input.KnownSize());
      return;
    }
    // A pipe: read it whole.
    std::uint8_t chunk[65536];
    for (;;) {
      const std::size_t n = input.Read(chunk, sizeof chunk);
      if (n == 0) break;
      if (held_.size() + n > kMaxStreamedIconBytes) {
        throw EImageError("The icon file is too large: at most " + std::to_string(kMaxStreamedIconBytes >> 20) +
                          " MiB are read from a pipe.");
      }
      held_.insert(held_.end(), chunk, chunk + n);
    }
    if (input.Error() != 0) ThrowDamagedError("icon", "");  // the loader names the read error
    streamed_ = true;
    size_ = held_.size();
  }

  std::uint64_t Size() const { return size_; }

  // Copies [offset, offset + count) into `dst`; false when the file ends first.
  bool Read(std::uint64_t offset, void* dst, std::size_t count) const {
    if (offset > size_ || count > size_ - offset) return false;
    if (streamed_) {
      std::memcpy(dst, held_.data() + offset, count);
      return true;
    }
    auto* out = static_cast<std::uint8_t*>(dst);
    while (count > 0) {
      const std::size_t n = input_.ReadAt(offset, out, count);
      if (n == 0) return false;
      out += n;
      offset += n;
      count -= n;
    }
    return true;
  }

 private:
  TImageInput& input_;
  bool streamed_ = false;
  std::vector<std::uint8_t> held_;
  std::uint64_t size_ = 0;
};

int PngChannels(int colorType) {
  switch (colorType) {
    case 0:
    case 3:
      return 1;
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 0;
  }
}

bool IsWindowsHeader(std::uint32_t size) {
  return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// Passes the BMP decoder's rows on to the load's sink, giving each pixel its alpha from the AND mask or from the
// 32-bit pixels' alpha bytes of the entry.
class TIconAlphaSink final : public TPictureSink {
 public:
  TIconAlphaSink(TPictureSink& target, const std::vector<std::uint8_t>& entry, int width, int height,
                 std::uint64_t colorBytes, std::uint64_t colorStride, bool alphaBytes)
      : target_(target),
        entry_(entry),
        width_(width),
        height_(height),
        colorBytes_(colorBytes),
        colorStride_(colorStride),
        maskStride_((static_cast<std::uint64_t>(width) + 31) / 32 * 4),
        alphaBytes_(alphaBytes) {
    Limits = target.Limits;
    Cancelled = target.Cancelled;
  }

  void Header(int width, int height) override { target_.Header(width, height); }
  void Start(int width, int height) override {
    target_.SetTransparency({TTransparency::Alpha, 0});
    target_.Start(width, height);
  }
  bool Wants(int y) const override { return target_.Wants(y); }
  int BeginRow() const override { return target_.BeginRow(); }
  int EndRow() const override { return target_.EndRow(); }
  int BeginColumn() const override { return target_.BeginColumn(); }
  int EndColumn() const override { return target_.EndColumn(); }
  TColor32* Row(int y) override { return target_.Row(y); }
  TBitmap32* Whole() override { return nullptr; }  // every row passes RowDone
  TDecodeBudget* Budget() const override { return target_.Budget(); }

  void RowDone(int y) override {
    TColor32* row = target_.Row(y);
    const std::uint64_t stored = static_cast<std::uint64_t>(height_ - 1 - y);  // rows are stored bottom-up
    if (alphaBytes_) {
      const std::uint8_t* pixels = entry_.data() + colorBytes_ + stored * colorStride_;
      for (int x = 0; x < width_; ++x) {
        const std::uint8_t a = pixels[4 * x + 3];
        row[x] = a == 0 ? 0 : (row[x] & 0x00FFFFFFu) | (TColor32{a} << 24);
      }
    } else {
      const std::uint8_t* mask =
          entry_.data() + colorBytes_ + colorStride_ * static_cast<std::uint64_t>(height_) + stored * maskStride_;
      for (int x = 0; x < width_; ++x) {
        if ((mask[x / 8] >> (7 - x % 8)) & 1) row[x] = 0;
      }
    }
    target_.RowDone(y);
  }

 private:
  TPictureSink& target_;
  const std::vector<std::uint8_t>& entry_;  // the whole DIB: header, palette, colour rows, mask
  int width_;
  int height_;
  std::uint64_t colorBytes_;  // where the colour rows start in the entry
  std::uint64_t colorStride_;
  std::uint64_t maskStride_;
  bool alphaBytes_;
};

class TIconDecoder {
 public:
  TIconDecoder(TImageInput& input, TPictureSink& sink, bool cursor)
      : input_(input), sink_(sink), kind_(cursor ? "CUR" : "ICO") {}

  void Decode() {
    const TIconBytes bytes(input_);
    std::uint8_t header[6];
    if (!bytes.Read(0, header, sizeof header)) Truncated();
    const unsigned count = Le16(header + 4);
    const std::uint64_t directoryEnd = 6 + 16 * std::uint64_t{count};
    if (directoryEnd > bytes.Size()) {
      Lies("its " + std::to_string(count) + " entries need " + std::to_string(directoryEnd) +
           " bytes, but the file has " + std::to_string(bytes.Size()));
    }
    std::vector<std::uint8_t> directory(static_cast<std::size_t>(directoryEnd - 6));
    if (!bytes.Read(6, directory.data(), directory.size())) Truncated();

    std::vector<TEntry> entries(count);
    for (unsigned i = 0; i < count; ++i) {
      const std::uint8_t* d = directory.data() + 16 * i;
      TEntry& e = entries[i];
      e.Number = static_cast<int>(i) + 1;
      e.Size = Le32(d + 8);
      e.Offset = Le32(d + 12);
      const std::string name = "entry " + std::to_string(e.Number);
      if (e.Size == 0) Lies(name + " has a size of 0");
      if (e.Offset < directoryEnd)
        Lies(name + " starts inside the directory (at byte " + std::to_string(e.Offset) + ")");
      if (e.Offset + e.Size > bytes.Size()) {
        Lies(name + " reaches beyond the end of the file (" + std::to_string(e.Size) + " bytes at byte " +
             std::to_string(e.Offset) + " of " + std::to_string(bytes.Size()) + ")");
      }
    }
    std::vector<const TEntry*> byOffset;
    for (const TEntry& e : entries) byOffset.push_back(&e);
    std::sort(byOffset.begin(), byOffset.end(), [](const TEntry* a, const TEntry* b) { return a->Offset < b->Offset; });
    for (std::size_t i = 1; i < byOffset.size(); ++i) {
      const TEntry& a = *byOffset[i - 1];
      const TEntry& b = *byOffset[i];
      if (b.Offset < a.Offset + a.Size) {
        Lies("entries " + std::to_string(std::min(a.Number, b.Number)) + " and " +
             std::to_string(std::max(a.Number, b.Number)) + " overlap");
      }
    }

    for (TEntry& e : entries) ReadEntryHeader(bytes, e);
    // Sides beyond 2^31 (a PNG header may claim up to 2^32 - 1) compare as 2^31: the limits refuse them all alike.
    const auto area = [](const TEntry& e) {
      return std::min<std::int64_t>(e.Width, std::int64_t{1} << 31) *
             std::min<std::int64_t>(e.Height, std::int64_t{1} << 31);
    };
    const TEntry* chosen = &entries.front();
    for (const TEntry& e : entries) {
      const std::int64_t pixels = area(e);
      const std::int64_t best = area(*chosen);
      if (pixels > best || (pixels == best && e.BitsPerPixel > chosen->BitsPerPixel)) chosen = &e;
    }
    sink_.CheckSize(chosen->Width, chosen->Height);

    std::vector<std::uint8_t> entry;
    try {
      entry.resize(static_cast<std::size_t>(chosen->Size));
    } catch (const std::bad_alloc&) {
      throw EImageError("There is not enough memory to load the picture.");
    }
    if (!bytes.Read(chosen->Offset, entry.data(), entry.size())) Truncated();
    if (chosen->Png) {
      TImageInput png(entry.data(), entry.size());
      Inner(*chosen, [&] { DecodePng(png, sink_); });
    } else {
      DecodeDib(*chosen, entry);
    }
  }

 private:
  // Runs the PNG or BMP decoder on the image; what it refuses is named as this file's image.
  template <typename F>
  void Inner(const TEntry& e, F&& decode) const {
    try {
      decode();
    } catch (const EPictureTooLarge&) {
      throw;
    } catch (const EImageError& error) {
      throw EImageError("The " + kind_ + " file's image " + std::to_string(e.Number) + " (" + std::to_string(e.Width) +
                        "x" + std::to_string(e.Height) + ") cannot be read: " + error.what());
    }
  }

  [[noreturn]] void Lies(const std::string& detail) const { throw EIconDirectoryError(kind_.c_str(), detail); }
  [[noreturn]] void Truncated() const { throw EImageError("The " + kind_ + " file is truncated."); }
  [[noreturn]] void Damaged(const TEntry& e, const std::string& detail) const {
    ThrowDamagedError(kind_.c_str(), "image " + std::to_string(e.Number) + ": " + detail);
  }

  // The entry's size and depth from its own header.
  void ReadEntryHeader(const TIconBytes& bytes, TEntry& e) const {
    std::uint8_t head[40] = {};
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(e.Size, sizeof head));
    if (!bytes.Read(e.Offset, head, count)) Truncated();
    if (count >= 8 && std::memcmp(head, kPngSignature, 8) == 0) {
      if (count < 26 || std::memcmp(head + 12, "IHDR", 4) != 0) Damaged(e, "a PNG image without its header");
      e.Png = true;
      e.Width = Be32(head + 16);
      e.Height = Be32(head + 20);
      e.BitsPerPixel = head[24] * PngChannels(head[25]);
      if (e.Width == 0 || e.Height == 0 || e.BitsPerPixel == 0) Damaged(e, "a PNG image with an invalid header");
      return;
    }
    const std::uint32_t headerSize = count >= 4 ? Le32(head) : 0;
    if (count < 16 || !(IsWindowsHeader(headerSize) || headerSize == 12)) {
      Damaged(e, "neither a PNG image nor a bitmap");
    }
    std::int64_t width = 0, height = 0;
    if (headerSize == 12) {
      width = Le16(head + 4);
      height = Le16(head + 6);
      e.BitsPerPixel = Le16(head + 10);
    } else {
      width = static_cast<std::int32_t>(Le32(head + 4));
      height = static_cast<std::int32_t>(Le32(head + 8));
      e.BitsPerPixel = Le16(head + 14);
    }
    if (width <= 0 || height <= 1) {
      Damaged(e, "a bitmap of " + std::to_string(width) + "x" + std::to_string(height) + " rows of colour and mask");
    }
    e.Width = width;
    e.Height = height / 2;
  }

  // A DIB entry as the BMP file of its colour rows, then its alpha.
  void DecodeDib(const TEntry& e, const std::vector<std::uint8_t>& dib) {
    const std::uint32_t headerSize = Le32(dib.data());
    if (headerSize > dib.size()) Truncated();
    const bool core = headerSize == 12;
    const int bits = e.BitsPerPixel;
    const std::uint32_t compression = core || headerSize < 20 ? 0 : Le32(dib.data() + 16);
    if (compression != 0 && !(compression == 3 && (bits == 16 || bits == 32))) {
      Damaged(e, std::to_string(bits) + " bits per pixel with compression " + std::to_string(compression));
    }
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
      Damaged(e, std::to_string(bits) + " bits per pixel");
    }
    // Where the colour rows start: after the header, the bit fields of a 40-byte header and the palette.
    std::uint64_t colorStart = headerSize + (compression == 3 && headerSize == 40 ? 12 : 0);
    if (bits <= 8) {
      const std::uint32_t used = !core && headerSize >= 36 ? Le32(dib.data() + 32) : 0;
      const std::uint64_t entries = used != 0 && used < (1u << bits) ? used : (std::uint64_t{1} << bits);
      colorStart += entries * (core ? 3 : 4);
    }
    const auto width = static_cast<std::uint64_t>(e.Width);
    const auto height = static_cast<std::uint64_t>(e.Height);
    const std::uint64_t colorStride = (width * static_cast<unsigned>(bits) + 31) / 32 * 4;
    const std::uint64_t maskBytes = (width + 31) / 32 * 4 * height;
    const std::uint64_t colorEnd = colorStart + colorStride * height;
    if (colorEnd > dib.size()) Truncated();
    bool alphaBytes = false;
    if (bits == 32 && compression == 0) {
      for (std::uint64_t i = colorStart + 3; i < colorEnd && !alphaBytes; i += 4) alphaBytes = dib[i] != 0;
    }
    if (!alphaBytes && colorEnd + maskBytes > dib.size()) Truncated();

    // BITMAPFILEHEADER + the entry's header with the picture's own height + palette + colour rows.
    std::vector<std::uint8_t> bmp(14);
    bmp[0] = 'B';
    bmp[1] = 'M';
    PutLe32(bmp.data() + 2, static_cast<std::uint32_t>(14 + colorEnd));
    PutLe32(bmp.data() + 10, static_cast<std::uint32_t>(14 + colorStart));
    bmp.insert(bmp.end(), dib.begin(), dib.begin() + static_cast<std::ptrdiff_t>(colorEnd));
    if (core) {
      bmp[14 + 6] = static_cast<std::uint8_t>(height);
      bmp[14 + 7] = static_cast<std::uint8_t>(height >> 8);
    } else {
      PutLe32(bmp.data() + 14 + 8, static_cast<std::uint32_t>(height));
    }
    TImageInput input(bmp.data(), bmp.size());
    TIconAlphaSink alpha(sink_, dib, static_cast<int>(e.Width), static_cast<int>(e.Height), colorStart, colorStride,
                         alphaBytes);
    Inner(e, [&] { DecodeBmp(input, alpha); });
  }

  TImageInput& input_;
  TPictureSink& sink_;
  std::string kind_;
};

}  // namespace

void DecodeIco(TImageInput& input, TPictureSink& sink, bool cursor) {
  TIconDecoder(input, sink, cursor).Decode();
}
