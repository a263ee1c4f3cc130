// BMP, decoded here.
//
// Read: the 12-byte OS/2 core header, OS/2 2.x headers of 16 to 64 bytes, and the Windows headers
// of 40, 52, 56, 108 and 124 bytes; 1, 2, 4 and 8 bits per pixel through the palette, 16 and 32 bits
// with the default or the given bit fields (BI_BITFIELDS, BI_ALPHABITFIELDS, the masks of the
// V2 to V5 headers), 24 bits, RLE8 and RLE4; bottom-up and top-down rows. Refused: JPEG and PNG
// inside a BMP, OS/2 Huffman and RLE24, 64 bits per pixel, bit fields that are not one run of bits.
//
// The result is opaque (alpha 255), whatever a 32-bit or bit-field pixel holds beside its colour.
// Palette entries beyond those in the file, and indices beyond the palette, are black. A channel of
// n bits is widened to 8 as round(v * 255 / (2^n - 1)). Pixels that an RLE picture skips (delta,
// end of line, end of picture) take palette entry 0, as in a bitmap created zeroed; RLE runs that
// reach past the end of a row are clipped there, and top-down RLE is read like bottom-up RLE with
// the rows in the other order.
//
// Every size and offset is checked before it is used: header size, palette count (clipped to the
// bit depth and to the room before the pixel data), pixel data offset, and the length of
// uncompressed pixel data against the file's size before the picture is allocated.

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <vector>

#include "base/Errors.h"
#include "codec/DecodeCommon.h"

namespace {

constexpr const char* kKind = "BMP";

enum TCompression : std::uint32_t {
  kRgb = 0,
  kRle8 = 1,
  kRle4 = 2,
  kBitFields = 3,
  kJpeg = 4,
  kPng = 5,
  kAlphaBitFields = 6,
};

enum class TEncoding { Rgb, Rle8, Rle4, BitFields };

std::uint16_t Le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

std::string CompressionName(std::uint32_t compression, bool os2) {
  switch (compression) {
    case kRgb:
      return "uncompressed";
    case kRle8:
      return "RLE8";
    case kRle4:
      return "RLE4";
    case kBitFields:
      return os2 ? "Huffman compression" : "bit fields";
    case kJpeg:
      return os2 ? "RLE24" : "embedded JPEG";
    case kPng:
      return "embedded PNG";
    case kAlphaBitFields:
      return "alpha bit fields";
    default:
      return "compression " + std::to_string(compression);
  }
}

[[noreturn]] void Damaged(const TImageInput& input, const std::string& detail) {
  ThrowDecodeError(kKind, input, detail);
}

void ReadExact(TImageInput& input, void* dst, std::size_t count) {
  if (input.Read(dst, count) != count) Damaged(input, "");
}

// One colour channel of a bit-field pixel.
class TChannel {
 public:
  TChannel() = default;
  explicit TChannel(std::uint32_t mask) : mask_(mask) {
    if (mask == 0) return;
    shift_ = std::countr_zero(mask);
    max_ = std::uint64_t{mask} >> shift_;
  }
  // One run of bits (or none).
  bool Valid() const { return (max_ & (max_ + 1)) == 0; }
  std::uint8_t operator()(std::uint32_t pixel) const {
    if (max_ == 0) return 0;
    const std::uint64_t value = (pixel & mask_) >> shift_;
    return static_cast<std::uint8_t>((value * 255 + max_ / 2) / max_);
  }

 private:
  std::uint32_t mask_ = 0;
  int shift_ = 0;
  std::uint64_t max_ = 0;
};

struct TBitFields {
  TChannel Red, Green, Blue;
  TColor32 operator()(std::uint32_t pixel) const { return Color32(Red(pixel), Green(pixel), Blue(pixel)); }
};

struct TLayout {
  std::int64_t Width = 0;
  std::int64_t Height = 0;  // rows, always positive
  bool TopDown = false;
  int BitsPerPixel = 0;
  TEncoding Encoding = TEncoding::Rgb;
  TBitFields Fields;
  std::array<TColor32, 256> Palette{};
};

// Converts one stored row of an uncompressed picture to pixels.
void ConvertRow(const TLayout& layout, const std::uint8_t* row, TColor32* out) {
  const int width = static_cast<int>(layout.Width);
  switch (layout.BitsPerPixel) {
    case 1:
    case 2:
    case 4: {
      const int bits = layout.BitsPerPixel;
      const unsigned mask = (1u << bits) - 1;
      for (int x = 0; x < width; ++x) {
        const int bit = x * bits;
        const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & mask;
        out[x] = layout.Palette[index];
      }
      break;
    }
    case 8:
      for (int x = 0; x < width; ++x) out[x] = layout.Palette[row[x]];
      break;
    case 16:
      for (int x = 0; x < width; ++x) out[x] = layout.Fields(Le16(row + 2 * x));
      break;
    case 24:
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = row + 3 * x;
        out[x] = Color32(p[2], p[1], p[0]);
      }
      break;
    case 32:
      for (int x = 0; x < width; ++x) out[x] = layout.Fields(Le32(row + 4 * x));
      break;
    default:
      break;
  }
}

// Stored rows are bottom-up unless the picture is top-down.
int PictureRow(const TLayout& layout, std::int64_t storedRow) {
  return static_cast<int>(layout.TopDown ? storedRow : layout.Height - 1 - storedRow);
}

void ReadUncompressed(TImageInput& input, const TLayout& layout, TPictureSink& sink) {
  const std::uint64_t rowBytes = (static_cast<std::uint64_t>(layout.Width) * layout.BitsPerPixel + 7) / 8;
  const std::uint64_t stride = (rowBytes + 3) / 4 * 4;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(stride));
  const std::int64_t height = layout.Height;
  // Stored rows before the first and after the last wanted one are skipped over, not read; the data must
  // still hold them (the last row may lack its padding).
  std::int64_t first = height;
  std::int64_t last = -1;
  for (std::int64_t r = 0; r < height; ++r) {
    if (sink.Wants(PictureRow(layout, r))) {
      first = std::min(first, r);
      last = r;
    }
  }
  const auto skipRows = [&](std::int64_t from, std::int64_t to) {  // stored rows [from, to)
    if (from >= to) return;
    const std::uint64_t bytes = stride * static_cast<std::uint64_t>(to - from) - (to == height ? stride - rowBytes : 0);
    if (input.Skip(bytes) != bytes) Damaged(input, "");
  };
  if (last < 0) {
    skipRows(0, height);
    return;
  }
  skipRows(0, first);
  for (std::int64_t r = first; r <= last; ++r) {
    const int y = PictureRow(layout, r);
    ReadExact(input, row.data(), static_cast<std::size_t>(r + 1 < height ? stride : rowBytes));
    if (!sink.Wants(y)) continue;
    ConvertRow(layout, row.data(), sink.Row(y));
    sink.RowDone(y);
  }
  skipRows(last + 1, height);
}

void ReadRle(TImageInput& input, const TLayout& layout, TPictureSink& sink) {
  // Pixels the codes skip (delta, end of line, end of picture) take palette entry 0. Rows the sink does not
  // want are decoded all the same, only not written.
  const bool four = layout.Encoding == TEncoding::Rle4;
  const int width = static_cast<int>(layout.Width);
  const int height = static_cast<int>(layout.Height);
  const TColor32 blank = layout.Palette[0];
  int x = 0;
  int r = 0;  // row in stored order
  TColor32* line = nullptr;
  // Starts stored row r: its buffer when wanted, cleared to palette entry 0.
  const auto open = [&] {
    line = nullptr;
    if (r < height && sink.Wants(PictureRow(layout, r))) {
      line = sink.Row(PictureRow(layout, r));
      std::fill(line, line + width, blank);
    }
  };
  const auto close = [&] {
    if (line != nullptr) sink.RowDone(PictureRow(layout, r));
    line = nullptr;
  };
  // Moves to `column` of stored row `storedRow`; rows passed over stay blank.
  const auto moveTo = [&](int column, int storedRow) {
    x = std::min(column, width);
    if (storedRow != r) {
      close();
      for (++r; r < std::min(storedRow, height); ++r) {
        const int y = PictureRow(layout, r);
        if (!sink.Wants(y)) continue;
        TColor32* blankRow = sink.Row(y);
        std::fill(blankRow, blankRow + width, blank);
        sink.RowDone(y);
      }
      r = storedRow;
      open();
    }
  };
  const auto put = [&](unsigned index) {
    if (x < width) {
      if (line != nullptr) line[x] = layout.Palette[index];
      ++x;
    }
  };
  open();
  std::uint8_t literal[256];
  while (r < height) {
    std::uint8_t code[2];
    ReadExact(input, code, 2);
    if (code[0] > 0) {
      // A run: one index repeated (RLE8), or two alternating (RLE4).
      for (int i = 0; i < code[0] && x < width; ++i) put(four ? (i % 2 == 0 ? code[1] >> 4 : code[1] & 0x0F) : code[1]);
      continue;
    }
    switch (code[1]) {
      case 0:  // end of line
        moveTo(0, r + 1);
        break;
      case 1:  // end of picture
        moveTo(0, height);
        return;
      case 2: {  // delta: move right and down
        std::uint8_t delta[2];
        ReadExact(input, delta, 2);
        moveTo(x + delta[0], r + delta[1]);
        break;
      }
      default: {  // literal indices, padded to a 16-bit boundary
        const int count = code[1];
        const std::size_t bytes =
            four ? static_cast<std::size_t>(((count + 1) / 2 + 1) & ~1) : static_cast<std::size_t>((count + 1) & ~1);
        ReadExact(input, literal, bytes);
        for (int i = 0; i < count && x < width; ++i) {
          put(four ? (i % 2 == 0 ? literal[i / 2] >> 4 : literal[i / 2] & 0x0F) : literal[i]);
        }
        break;
      }
    }
  }
}

}  // namespace

void DecodeBmp(TImageInput& input, TPictureSink& sink) {
  std::uint8_t fileHeader[14];
  ReadExact(input, fileHeader, sizeof fileHeader);
  const std::uint32_t dataOffset = Le32(fileHeader + 10);

  std::uint8_t header[124] = {};
  ReadExact(input, header, 4);
  const std::uint32_t headerSize = Le32(header);
  const bool core = headerSize == 12;
  const bool windows =
      headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 108 || headerSize == 124;
  const bool os2 = !windows && headerSize >= 16 && headerSize <= 64;
  if (!core && !windows && !os2) Damaged(input, "header size " + std::to_string(headerSize));
  ReadExact(input, header + 4, headerSize - 4);
  std::uint64_t position = 14 + std::uint64_t{headerSize};

  TLayout layout;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint32_t compression = kRgb;
  std::uint32_t colorsUsed = 0;
  if (core) {
    width = Le16(header + 4);
    height = Le16(header + 6);
    layout.BitsPerPixel = Le16(header + 10);
  } else {
    width = static_cast<std::int32_t>(Le32(header + 4));
    height = static_cast<std::int32_t>(Le32(header + 8));
    layout.BitsPerPixel = Le16(header + 14);
    if (headerSize >= 20) compression = Le32(header + 16);
    if (headerSize >= 36) colorsUsed = Le32(header + 32);
  }
  if (width <= 0 || height == 0) {
    Damaged(input, "picture of " + std::to_string(width) + "x" + std::to_string(height) + " pixels");
  }
  layout.TopDown = height < 0;
  layout.Height = height < 0 ? -height : height;
  layout.Width = width;
  sink.CheckSize(layout.Width, layout.Height);

  // The masks of bit fields: in the header from 52 bytes on, after a 40-byte header otherwise.
  std::uint32_t masks[3] = {};
  const int bits = layout.BitsPerPixel;
  if (compression == kRgb && (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 24)) {
    layout.Encoding = TEncoding::Rgb;
  } else if (compression == kRgb && bits == 16) {
    layout.Encoding = TEncoding::BitFields;
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  } else if (compression == kRgb && bits == 32) {
    layout.Encoding = TEncoding::BitFields;
    masks[0] = 0xFF0000, masks[1] = 0x00FF00, masks[2] = 0x0000FF;
  } else if (compression == kRle8 && bits == 8) {
    layout.Encoding = TEncoding::Rle8;
  } else if (compression == kRle4 && bits == 4) {
    layout.Encoding = TEncoding::Rle4;
  } else if (windows && (compression == kBitFields || compression == kAlphaBitFields) && (bits == 16 || bits == 32)) {
    layout.Encoding = TEncoding::BitFields;
    if (headerSize >= 52) {
      for (int i = 0; i < 3; ++i) masks[i] = Le32(header + 40 + 4 * i);
    } else {
      std::uint8_t extra[16];
      const std::size_t count = compression == kAlphaBitFields ? 16 : 12;
      ReadExact(input, extra, count);
      position += count;
      for (int i = 0; i < 3; ++i) masks[i] = Le32(extra + 4 * i);
    }
  } else {
    Damaged(input, std::to_string(bits) + " bits per pixel, " + CompressionName(compression, os2));
  }
  if (layout.Encoding == TEncoding::BitFields) {
    layout.Fields = {TChannel(masks[0]), TChannel(masks[1]), TChannel(masks[2])};
    if (!layout.Fields.Red.Valid() || !layout.Fields.Green.Valid() || !layout.Fields.Blue.Valid()) {
      Damaged(input, "bit fields that are not one run of bits");
    }
  }

  if (dataOffset < position) Damaged(input, "pixel data offset " + std::to_string(dataOffset));
  if (bits <= 8) {
    const std::uint64_t entrySize = core ? 3 : 4;
    std::uint64_t count = std::uint64_t{1} << bits;
    if (colorsUsed != 0 && colorsUsed < count) count = colorsUsed;
    count = std::min(count, (dataOffset - position) / entrySize);
    std::uint8_t entries[256 * 4];
    ReadExact(input, entries, static_cast<std::size_t>(count * entrySize));
    position += count * entrySize;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint8_t* e = entries + i * entrySize;
      layout.Palette[i] = Color32(e[2], e[1], e[0]);
    }
    for (std::uint64_t i = count; i < 256; ++i) layout.Palette[i] = Color32(0, 0, 0);
  }
  if (input.Skip(dataOffset - position) != dataOffset - position) Damaged(input, "");

  const bool compressed = layout.Encoding == TEncoding::Rle8 || layout.Encoding == TEncoding::Rle4;
  if (!compressed && input.KnownSize() >= 0) {
    const std::uint64_t rowBytes = (static_cast<std::uint64_t>(layout.Width) * bits + 7) / 8;
    const std::uint64_t stride = (rowBytes + 3) / 4 * 4;
    const std::uint64_t needed = dataOffset + stride * static_cast<std::uint64_t>(layout.Height - 1) + rowBytes;
    if (needed > static_cast<std::uint64_t>(input.KnownSize())) throw EImageError("The BMP file is truncated.");
  }

  sink.Header(static_cast<int>(layout.Width), static_cast<int>(layout.Height));
  sink.Start(static_cast<int>(layout.Width), static_cast<int>(layout.Height));
  if (compressed) {
    ReadRle(input, layout, sink);
  } else {
    ReadUncompressed(input, layout, sink);
  }
}
