#pragma once

// Shared pieces of the picture decoders: the byte source they read from, the size limits and the
// error messages. Internal to the core library; callers use ImageLoader.h.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Bitmap32.h"

// The largest picture accepted: at most this many pixels on a side and in all. Checked before
// anything of the picture's size is allocated.
constexpr std::int64_t kMaxPictureSide = 32768;
constexpr std::int64_t kMaxPicturePixels = std::int64_t{1} << 28;  // 268435456
static_assert(kMaxPicturePixels <= TBitmap32::kMaxPixels);

// The bytes of one picture file, read front to back, from memory or from an open file descriptor.
// Reads never throw: a short count means the data ended (Ended()) or the system refused a read
// (Error()); the decoders turn that into their own failure. The decoders call these from inside
// C library callbacks, so nothing here may throw or own anything that needs unwinding.
class TImageInput {
 public:
  // Reads `size` bytes at `data`; they must stay valid while the input is used.
  TImageInput(const std::uint8_t* data, std::size_t size) noexcept;
  // Reads from `fd` (not owned) from its current position. `knownSize` is the file's size when it
  // is a regular file, -1 otherwise; data of unknown size is cut off at kMaxUnknownSizeBytes.
  TImageInput(int fd, std::int64_t knownSize) noexcept;
  TImageInput(const TImageInput&) = delete;
  TImageInput& operator=(const TImageInput&) = delete;

  // Copies up to `count` of the next bytes into `dst` and consumes them; returns how many.
  std::size_t Read(void* dst, std::size_t count) noexcept;
  // Consumes up to `count` bytes without copying them; returns how many.
  std::size_t Skip(std::uint64_t count) noexcept;
  // Hands out the next run of bytes without copying and consumes it: *data points at them and the
  // result is their count, 0 at the end of the data. Valid until the next call.
  std::size_t Next(const std::uint8_t** data) noexcept;
  // Copies up to `count` of the next bytes without consuming them (count <= kPeekMax).
  std::size_t Peek(std::uint8_t* dst, std::size_t count) noexcept;

  // A read came up short because the data ended.
  bool Ended() const noexcept { return ended_; }
  // The errno of a failed read, 0 if none failed.
  int Error() const noexcept { return error_; }
  // The total size of the data if known, else -1 (a device or pipe).
  std::int64_t KnownSize() const noexcept { return knownSize_; }
  // Bytes consumed so far.
  std::uint64_t Position() const noexcept { return position_; }

  static constexpr std::size_t kPeekMax = 64;
  static constexpr std::uint64_t kMaxUnknownSizeBytes = std::uint64_t{4} << 30;

 private:
  bool Refill() noexcept;  // file input: make buffered bytes available; false at end or on error

  const std::uint8_t* data_ = nullptr;  // memory input: all of it; file input: the buffer
  std::size_t size_ = 0;                // memory input: total; file input: bytes in the buffer
  std::size_t offset_ = 0;              // next unread byte in data_
  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
  std::int64_t knownSize_ = -1;
  std::uint64_t position_ = 0;
  std::uint64_t fileRead_ = 0;  // bytes taken from the descriptor
  bool ended_ = false;
  int error_ = 0;
};

// Refuses (EImageError naming the size) a picture wider or taller than kMaxPictureSide or with more
// than kMaxPicturePixels pixels. Sizes are taken as they stand in the file.
void CheckPictureSize(std::int64_t width, std::int64_t height);

// "The <kind> file is truncated." when the input ended early, otherwise
// "The <kind> file is damaged or not supported (<detail>)." (without the parenthesis if detail is empty).
[[noreturn]] void ThrowDecodeError(const char* kind, const TImageInput& input, const std::string& detail);

// The decoders, each reading its kind from the start of `input`. They throw EImageError for a
// damaged, truncated or unsupported file and for a picture beyond the size limits; the result has
// the colours the caller hands on as the source picture.
TBitmap32 DecodeBmp(TImageInput& input);
TBitmap32 DecodePng(TImageInput& input);
TBitmap32 DecodeGif(TImageInput& input);
TBitmap32 DecodeJpeg(TImageInput& input);
