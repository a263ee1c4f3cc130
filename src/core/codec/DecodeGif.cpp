// GIF, decoded here: the first image of the file, streamed row by row; everything after it is never read.
//
// The picture: when the first image covers the whole logical screen (it starts at 0,0 and is at least as
// wide and as tall) and has no transparent colour, the image's own pixels at its own size, larger than the
// screen or not. Otherwise a picture of the screen's size, filled with the background colour when the image
// has a transparent colour (the global colour table's entry at the header's background index; white, the
// window colour, without a global table) and with white when it has none, with the image drawn at its place
// without its transparent pixels and clipped to the screen. A screen of no area is taken to be the image's
// own rectangle. When the image has a transparent colour, the fill has alpha 0 (the rule TTransparency::GifFill:
// on black it shows the background colour); every other pixel is opaque.
//
// Colours come from the image's local colour table, else the global one. A file with neither gets a fixed
// grey ramp, index i -> (i, i, i). Indices beyond the table in use are black, and so is a background index
// beyond the global table. An LZW minimum code size above 8 (up to 11, so codes start at 12 bits) gives
// indices beyond any colour table: they are black too. The last Graphic Control Extension before the image says whether
// it has a transparent colour.
//
// The image data is decoded up to the last row that lands on the picture (in the stream's order, so an
// interlaced image is read through its passes). It must hold every pixel up to there: a stream that ends
// early is damaged. The LZW decoder takes codes up to 12 bits; once the 4096-entry table is full, codes go
// on at 12 bits against the table as it stands until a clear code (the "deferred clear code" of GIF89a).
//
// Rows a sink does not want are still decoded (so the verdict on a file never depends on the sink), but only
// counted, never written.

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "base/Errors.h"
#include "codec/DecodeCommon.h"

namespace {

constexpr const char* kKind = "GIF";
constexpr int kMaxCodes = 4096;
constexpr int kMaxCodeSize = 12;

[[noreturn]] void Damaged(const TImageInput& input, const std::string& detail) {
  ThrowDecodeError(kKind, input, detail);
}

void ReadExact(TImageInput& input, void* dst, std::size_t count) {
  if (input.Read(dst, count) != count) Damaged(input, "");
}

std::uint8_t ReadByte(TImageInput& input) {
  std::uint8_t b = 0;
  ReadExact(input, &b, 1);
  return b;
}

std::uint16_t Le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Reads a colour table of `count` entries; the rest of the 256 entries are black.
std::array<TColor32, 256> ReadColorTable(TImageInput& input, int count) {
  std::uint8_t rgb[256 * 3];
  ReadExact(input, rgb, static_cast<std::size_t>(count) * 3);
  std::array<TColor32, 256> colors{};
  for (int i = 0; i < 256; ++i)
    colors[i] = i < count ? Color32(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]) : Color32(0, 0, 0);
  return colors;
}

std::array<TColor32, 256> GreyRamp() {
  std::array<TColor32, 256> colors{};
  for (int i = 0; i < 256; ++i) colors[i] = Color32(i, i, i);
  return colors;
}

struct TGraphicControl {
  bool Transparent = false;
  int TransparentIndex = -1;
};

// Reads one extension after its introducer; a Graphic Control Extension updates `control`.
void ReadExtension(TImageInput& input, TGraphicControl& control) {
  const std::uint8_t label = ReadByte(input);
  std::uint8_t block[256];
  bool first = true;
  for (;;) {
    const std::uint8_t size = ReadByte(input);
    if (size == 0) return;
    ReadExact(input, block, size);
    if (first && label == 0xF9 && size >= 4) {
      control.Transparent = (block[0] & 0x01) != 0;
      control.TransparentIndex = control.Transparent ? block[3] : -1;
    }
    first = false;
  }
}

// The LZW stream of one image: hands out its pixels (colour indices) in order.
class TLzwDecoder {
 public:
  TLzwDecoder(TImageInput& input, int minCodeSize) : input_(input), minCodeSize_(minCodeSize) {
    clear_ = 1 << minCodeSize;
    for (int i = 0; i < clear_; ++i) {
      suffix_[i] = first_[i] = static_cast<std::uint16_t>(i);
      length_[i] = 1;
      prefix_[i] = 0;
    }
    Reset();
  }

  // The next `count` pixels, written to `out`, or only counted when `out` is nullptr.
  void Pixels(std::uint16_t* out, std::size_t count) {
    while (count > 0) {
      if (pendingAt_ < pendingEnd_) {
        const std::size_t take = std::min(count, pendingEnd_ - pendingAt_);
        if (out != nullptr) {
          std::copy_n(pending_.data() + pendingAt_, take, out);
          out += take;
        }
        pendingAt_ += take;
        count -= take;
        continue;
      }
      const int code = NextString();
      const std::size_t length = length_[code];
      if (length <= count) {
        if (out != nullptr) {
          Spell(code, out);
          out += length;
        }
        count -= length;
      } else {
        // The string runs on past what was asked for: keep it, the next rows take the rest.
        Spell(code, pending_.data());
        pendingAt_ = 0;
        pendingEnd_ = length;
      }
    }
  }

 private:
  void Reset() {
    next_ = clear_ + 2;
    codeSize_ = minCodeSize_ + 1;
    previous_ = -1;
  }

  // Reads the next code (codeSize_ bits, least significant first, across the data sub-blocks).
  int ReadCode() {
    while (bitCount_ < codeSize_) {
      if (blockAt_ == blockEnd_) {
        if (blocksEnded_) Damaged(input_, "the image data ends before its last pixel");
        const std::uint8_t size = ReadByte(input_);
        if (size == 0) {
          blocksEnded_ = true;
          Damaged(input_, "the image data ends before its last pixel");
        }
        ReadExact(input_, block_.data(), size);
        blockAt_ = 0;
        blockEnd_ = size;
      }
      bits_ |= std::uint32_t{block_[blockAt_++]} << bitCount_;
      bitCount_ += 8;
    }
    const int code = static_cast<int>(bits_ & ((1u << codeSize_) - 1));
    bits_ >>= codeSize_;
    bitCount_ -= codeSize_;
    return code;
  }

  // Reads codes up to the next one that stands for a string, adds to the table, and returns that string's code.
  int NextString() {
    for (;;) {
      const int code = ReadCode();
      if (code == clear_) {
        Reset();
        continue;
      }
      if (code == clear_ + 1) Damaged(input_, "the image data ends before its last pixel");
      if (previous_ < 0) {
        if (code >= clear_) Damaged(input_, "LZW code " + std::to_string(code) + " without a string before it");
        previous_ = code;
        return code;
      }
      int firstOfNew = 0;
      if (code < next_) {
        firstOfNew = first_[code];
      } else if (code == next_ && next_ < kMaxCodes) {
        firstOfNew = first_[previous_];  // the string just added: the previous one and its own first pixel
      } else {
        Damaged(input_, "LZW code " + std::to_string(code) + " beyond the table");
      }
      if (next_ < kMaxCodes) {
        prefix_[next_] = static_cast<std::uint16_t>(previous_);
        suffix_[next_] = static_cast<std::uint16_t>(firstOfNew);
        first_[next_] = first_[previous_];
        length_[next_] = static_cast<std::uint16_t>(length_[previous_] + 1);
        ++next_;
        if (next_ >= (1 << codeSize_) && codeSize_ < kMaxCodeSize) ++codeSize_;
      }
      // A full table stays as it is, and codes stay at 12 bits, until a clear code.
      previous_ = code;
      return code;
    }
  }

  // Writes the string of `code` to out[0, length).
  void Spell(int code, std::uint16_t* out) const {
    for (int at = length_[code] - 1; at > 0; --at) {
      out[at] = suffix_[code];
      code = prefix_[code];
    }
    out[0] = suffix_[code];
  }

  TImageInput& input_;
  const int minCodeSize_;
  int clear_ = 0;
  int next_ = 0;
  int codeSize_ = 0;
  int previous_ = -1;

  std::array<std::uint16_t, kMaxCodes> prefix_{};
  // Colour indices are up to 11 bits wide (the largest minimum code size).
  std::array<std::uint16_t, kMaxCodes> suffix_{};
  std::array<std::uint16_t, kMaxCodes> first_{};
  std::array<std::uint16_t, kMaxCodes> length_{};
  std::array<std::uint16_t, kMaxCodes> pending_{};
  std::size_t pendingAt_ = 0;
  std::size_t pendingEnd_ = 0;

  std::array<std::uint8_t, 255> block_{};
  std::size_t blockAt_ = 0;
  std::size_t blockEnd_ = 0;
  bool blocksEnded_ = false;
  std::uint32_t bits_ = 0;
  int bitCount_ = 0;
};

// Image rows in the order the stream holds them.
std::vector<int> RowOrder(int height, bool interlaced) {
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(height));
  if (!interlaced) {
    for (int y = 0; y < height; ++y) order.push_back(y);
    return order;
  }
  static constexpr int kStart[4] = {0, 4, 2, 1};
  static constexpr int kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = kStart[pass]; y < height; y += kStep[pass]) order.push_back(y);
  }
  return order;
}

}  // namespace

void DecodeGif(TImageInput& input, TPictureSink& sink) {
  std::uint8_t header[13];
  ReadExact(input, header, sizeof header);  // "GIF", the version (any), the logical screen
  const int screenWidth = Le16(header + 6);
  const int screenHeight = Le16(header + 8);
  const std::uint8_t screenFlags = header[10];
  const int backgroundIndex = header[11];

  const bool hasGlobalTable = (screenFlags & 0x80) != 0;
  const int globalCount = 2 << (screenFlags & 0x07);
  const std::array<TColor32, 256> globalColors = hasGlobalTable ? ReadColorTable(input, globalCount) : GreyRamp();

  TGraphicControl control;
  for (;;) {
    const std::uint8_t record = ReadByte(input);
    if (record == 0x21) {
      ReadExtension(input, control);
    } else if (record == 0x2C) {
      break;
    } else if (record == 0x3B) {
      Damaged(input, "no image");
    } else {
      Damaged(input, "unknown record");
    }
  }

  std::uint8_t descriptor[9];
  ReadExact(input, descriptor, sizeof descriptor);
  const int left = Le16(descriptor);
  const int top = Le16(descriptor + 2);
  const int width = Le16(descriptor + 4);
  const int height = Le16(descriptor + 6);
  const std::uint8_t imageFlags = descriptor[8];
  if (width == 0 || height == 0) {
    Damaged(input, "empty image of " + std::to_string(width) + "x" + std::to_string(height) + " pixels");
  }
  const bool interlaced = (imageFlags & 0x40) != 0;
  const std::array<TColor32, 256> colors =
      (imageFlags & 0x80) != 0 ? ReadColorTable(input, 2 << (imageFlags & 0x07)) : globalColors;
  const int minCodeSize = ReadByte(input);
  if (minCodeSize < 1 || minCodeSize > kMaxCodeSize - 1) Damaged(input, "LZW code size " + std::to_string(minCodeSize));

  const bool transparent = control.Transparent;
  const int transparentIndex = control.TransparentIndex;
  const bool emptyScreen = screenWidth == 0 || screenHeight == 0;
  const bool covers = emptyScreen || (left == 0 && top == 0 && width >= screenWidth && height >= screenHeight);
  const bool ownPixels = covers && !transparent;
  // The picture, and where the image lands on it.
  const int pictureWidth = emptyScreen || ownPixels ? width : screenWidth;
  const int pictureHeight = emptyScreen || ownPixels ? height : screenHeight;
  const int imageLeft = emptyScreen || ownPixels ? 0 : left;
  const int imageTop = emptyScreen || ownPixels ? 0 : top;
  sink.CheckSize(pictureWidth, pictureHeight);

  TColor32 fill = ColorToPixel(clWindow);
  if (transparent && hasGlobalTable) {
    fill = backgroundIndex < globalCount ? globalColors[static_cast<std::size_t>(backgroundIndex)] : Color32(0, 0, 0);
  }
  if (transparent) {
    fill &= 0x00FFFFFFu;
    sink.SetTransparency({TTransparency::GifFill, 0});
  }

  const int visibleRows = std::max(0, std::min(height, pictureHeight - imageTop));
  const int visibleColumns = std::max(0, std::min(width, pictureWidth - imageLeft));
  const bool drawn = visibleRows > 0 && visibleColumns > 0;

  sink.Header(pictureWidth, pictureHeight);
  sink.Start(pictureWidth, pictureHeight);
  const auto fillRow = [&](TColor32* row) { std::fill(row, row + pictureWidth, fill); };

  // Rows of the picture that the image does not reach, filled once the image data has been read (a file
  // whose image data fails costs no picture).
  const auto fillOtherRows = [&] {
    for (int y = sink.BeginRow(); y < sink.EndRow(); ++y) {
      if (drawn && y >= imageTop && y < imageTop + visibleRows) continue;
      if (!sink.Wants(y)) continue;
      fillRow(sink.Row(y));
      sink.RowDone(y);
    }
  };
  if (!drawn) {
    fillOtherRows();
    return;
  }

  const bool rowCovered = ownPixels || (!transparent && imageLeft == 0 && visibleColumns == pictureWidth);
  TLzwDecoder lzw(input, minCodeSize);
  std::vector<std::uint16_t> indices(static_cast<std::size_t>(width));
  int visibleDone = 0;
  for (const int r : RowOrder(height, interlaced)) {
    if (r >= visibleRows) {
      lzw.Pixels(nullptr, static_cast<std::size_t>(width));
      continue;
    }
    const int y = imageTop + r;
    if (!sink.Wants(y)) {
      lzw.Pixels(nullptr, static_cast<std::size_t>(width));
    } else {
      lzw.Pixels(indices.data(), indices.size());
      TColor32* row = sink.Row(y);
      if (!rowCovered) fillRow(row);
      TColor32* out = row + imageLeft;
      for (int x = 0; x < visibleColumns; ++x) {
        const unsigned index = indices[static_cast<std::size_t>(x)];
        if (transparent && static_cast<int>(index) == transparentIndex) continue;
        out[x] = index < colors.size() ? colors[index] : Color32(0, 0, 0);
      }
      sink.RowDone(y);
    }
    // Rows below the picture are never needed: decoding ends with the last row that lands on it.
    if (++visibleDone == visibleRows) break;
  }
  fillOtherRows();
}
