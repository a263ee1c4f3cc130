#pragma once

// Small files that cost a decoder far more than their size, made byte by byte: shared by the loader tests and the
// benchmark that measures the renderer on them.

#include <cstdint>
#include <vector>

namespace hostile {

using TBytes = std::vector<std::uint8_t>;

// Writes entropy-coded bits most significant first, stuffing a zero after each 0xFF byte.
class TBitWriter {
 public:
  explicit TBitWriter(TBytes& out) : out_(out) {}
  void Put(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      byte_ = static_cast<std::uint8_t>(byte_ << 1 | ((value >> i) & 1));
      if (++bits_ == 8) Flush();
    }
  }
  // Pads the last byte with one bits, as an encoder ends a scan.
  void End() {
    while (bits_ != 0) Put(1, 1);
  }

 private:
  void Flush() {
    out_.push_back(byte_);
    if (byte_ == 0xFF) out_.push_back(0);
    byte_ = 0;
    bits_ = 0;
  }
  TBytes& out_;
  std::uint8_t byte_ = 0;
  int bits_ = 0;
};

inline void PutMarker(TBytes& out, std::uint8_t marker, const TBytes& payload) {
  out.push_back(0xFF);
  out.push_back(marker);
  const std::size_t length = payload.size() + 2;
  out.push_back(static_cast<std::uint8_t>(length >> 8));
  out.push_back(static_cast<std::uint8_t>(length));
  out.insert(out.end(), payload.begin(), payload.end());
}

// A grey progressive JPEG of `width` x `height` (all mid grey): one DC scan, then `refinementScans` AC refinement
// scans that each cover every block with end-of-band runs of up to 32767 blocks, a few bytes per scan. Each
// refinement scan makes the decoder visit every block and look at its 63 coefficients.
inline TBytes EndOfBandRunJpeg(int width, int height, int refinementScans) {
  TBytes out = {0xFF, 0xD8};
  TBytes quant(65, 1);
  quant[0] = 0;
  PutMarker(out, 0xDB, quant);
  PutMarker(out, 0xC2,
            {8, static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
             static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width), 1, 1, 0x11, 0});
  // DC table: one code, "0", for difference category 0.
  TBytes dc(1 + 16 + 1, 0);  // class 0, table 0; one code of length 1; the symbol 0
  dc[1] = 1;
  PutMarker(out, 0xC4, dc);
  // AC table: the fifteen end-of-band runs EOB0..EOB14 (symbols 0x00..0xE0), 4-bit codes 0000..1110.
  TBytes ac(1 + 16 + 15, 0);  // class 1, table 0; fifteen codes of length 4; their symbols
  ac[0] = 0x10;
  ac[4] = 15;
  for (int n = 0; n <= 14; ++n) ac[static_cast<std::size_t>(17 + n)] = static_cast<std::uint8_t>(n << 4);
  PutMarker(out, 0xC4, ac);

  const std::uint64_t blocks = std::uint64_t((width + 7) / 8) * std::uint64_t((height + 7) / 8);
  PutMarker(out, 0xDA, {1, 1, 0x00, 0, 0, 0x00});
  {
    TBitWriter bits(out);
    for (std::uint64_t b = 0; b < blocks; ++b) bits.Put(0, 1);
    bits.End();
  }
  for (int scan = 0; scan < refinementScans; ++scan) {
    PutMarker(out, 0xDA, {1, 1, 0x00, 1, 63, 0x10});
    TBitWriter bits(out);
    for (std::uint64_t left = blocks; left > 0;) {
      const std::uint32_t run = static_cast<std::uint32_t>(left < 32767 ? left : 32767);
      int n = 0;
      while ((run >> (n + 1)) != 0) ++n;  // EOBn covers 2^n plus n extra bits' worth of blocks
      bits.Put(static_cast<std::uint32_t>(n), 4);
      if (n > 0) bits.Put(run - (1u << n), n);
      left -= run;
    }
    bits.End();
  }
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

}  // namespace hostile

namespace hostile {

// Writes bits least significant first, as a lossless WebP bitstream holds them.
class TLsbWriter {
 public:
  void Put(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
      if (bits_ % 8 == 0) Bytes.push_back(0);
      Bytes.back() = static_cast<std::uint8_t>(Bytes.back() | (((value >> i) & 1) << (bits_ % 8)));
      ++bits_;
    }
  }
  TBytes Bytes;

 private:
  int bits_ = 0;
};

inline void PutLe32(TBytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A lossless WebP of `width` x `height` opaque black pixels in under 30 bytes: every prefix code has a single
// symbol, so no pixel takes a bit.
inline TBytes SingleColourLosslessWebp(int width, int height) {
  TLsbWriter bits;
  bits.Put(0x2F, 8);  // the lossless signature
  bits.Put(static_cast<std::uint32_t>(width - 1), 14);
  bits.Put(static_cast<std::uint32_t>(height - 1), 14);
  bits.Put(0, 1);  // no alpha in use
  bits.Put(0, 3);  // version 0
  bits.Put(0, 1);  // no transform
  bits.Put(0, 1);  // no colour cache
  bits.Put(0, 1);  // one set of prefix codes for the whole picture
  // Green, red, blue: the single symbol 0; alpha: the single symbol 255; distance: the single symbol 0.
  for (int code = 0; code < 5; ++code) {
    bits.Put(1, 1);  // a simple code
    bits.Put(0, 1);  // of one symbol
    if (code == 3) {
      bits.Put(1, 1);
      bits.Put(255, 8);
    } else {
      bits.Put(0, 1);
      bits.Put(0, 1);
    }
  }
  TBytes out = {'R', 'I', 'F', 'F'};
  const std::uint32_t chunk = static_cast<std::uint32_t>(bits.Bytes.size());
  PutLe32(out, 4 + 8 + chunk + (chunk & 1));
  out.insert(out.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
  PutLe32(out, chunk);
  out.insert(out.end(), bits.Bytes.begin(), bits.Bytes.end());
  if (chunk & 1) out.push_back(0);
  return out;
}

// The same file with its RIFF header claiming `riffSize` bytes after its first 8.
inline TBytes WithRiffSize(TBytes file, std::uint32_t riffSize) {
  for (int i = 0; i < 4; ++i) file[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(riffSize >> (8 * i));
  return file;
}

}  // namespace hostile
