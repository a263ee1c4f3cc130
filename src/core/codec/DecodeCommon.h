#pragma once

// Shared pieces of the picture decoders: the byte source they read from, the size limits and the
// error messages. Internal to the core library; callers use ImageLoader.h.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/Bitmap32.h"
#include "base/Errors.h"
#include "codec/PictureKinds.h"
#include "raster/Background.h"

class TDecodeBudget;

static_assert(kMaxPicturePixels <= TBitmap32::kMaxPixels);
static_assert(kMaxPictureSide <= 0x7FFFFFFF / 4, "a row of pixels, in bytes, must fit an int");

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
  // `cancelled`, when given (it must outlive the input and never throw), is asked before each read; a pipe's
  // data is then waited for in short steps, and once it answers true reads fail with ECANCELED.
  TImageInput(int fd, std::int64_t knownSize, const std::function<bool()>* cancelled = nullptr) noexcept;
  TImageInput(const TImageInput&) = delete;
  TImageInput& operator=(const TImageInput&) = delete;

  // Copies up to `count` of the next bytes into `dst` and consumes them; returns how many.
  std::size_t Read(void* dst, std::size_t count) noexcept;
  // Consumes up to `count` bytes without copying them; returns how many. A regular file is skipped by
  // seeking, without reading what is skipped.
  std::uint64_t Skip(std::uint64_t count) noexcept;
  // Hands out the next run of bytes without copying and consumes it: *data points at them and the
  // result is their count, 0 at the end of the data. Valid until the next call.
  std::size_t Next(const std::uint8_t** data) noexcept;
  // Copies up to `count` of the next bytes without consuming them (count <= kPeekMax).
  std::size_t Peek(std::uint8_t* dst, std::size_t count) noexcept;

  // Whether ReadAt works: the data is in memory or a regular file that can be read at any offset.
  bool CanReadAt() const noexcept { return fd_ < 0 || fileStart_ >= 0; }
  // Copies up to `count` bytes from `offset` (from the start of the data) without consuming anything; returns how
  // many (0 at the end, on an error, or when !CanReadAt()). Does not change Ended() or Error().
  std::size_t ReadAt(std::uint64_t offset, void* dst, std::size_t count) const noexcept;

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
  // file input: waits until the descriptor has data (or its end) unless the load is cancelled first
  bool WaitReadable() noexcept;

  const std::uint8_t* data_ = nullptr;  // memory input: all of it; file input: the buffer
  std::size_t size_ = 0;                // memory input: total; file input: bytes in the buffer
  std::size_t offset_ = 0;              // next unread byte in data_
  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
  std::int64_t knownSize_ = -1;
  std::uint64_t position_ = 0;
  std::uint64_t fileRead_ = 0;   // bytes taken from the descriptor
  std::int64_t fileStart_ = -1;  // where a regular file was when reading began; -1: cannot seek
  const std::function<bool()>* cancelled_ = nullptr;
  bool ended_ = false;
  int error_ = 0;
};

// Refuses (EImageError naming the size) a picture wider or taller than the limits' side or with more
// pixels than they allow. Sizes are taken as they stand in the file (and are not negative).
void CheckPictureSize(std::int64_t width, std::int64_t height, const TPictureLimits& limits);

// Where a decoder puts the rows of its picture. The window's sink keeps the whole picture; the renderer's
// keeps only what the cut of the base icon reads, so a decoder asks the sink which rows and columns it
// wants and may skip the work (never the checks) for the others.
//
// Rows hold straight colour and alpha, as stored (see Background.h); the decoder says which transparency rule the
// picture follows by SetTransparency before its first RowDone, and the sink resolves the pixels for its background.
//
// A decoder calls Start once, with the picture's size, after the size limits are checked and before any
// row (or once more to start over: the rows given before are then forgotten). For each wanted row it writes at least
// the columns [BeginColumn(), EndColumn()) into Row(y), in any order and over several passes if it must, then calls
// RowDone(y). Rows at or beyond EndRow() are never wanted, so a decoder may stop producing pixels there; it must still
// read and check whatever the decoding of the whole picture would read and check, so that both give the same verdict on
// a file.
class TPictureSink {
 public:
  virtual ~TPictureSink() = default;
  // Called once, with the picture's size, as soon as the header gives it and the limits are checked: before
  // the picture's data is read (a progressive JPEG's scans included), and before Start.
  virtual void Header(int /*width*/, int /*height*/) {}
  virtual void Start(int width, int height) = 0;
  virtual bool Wants(int y) const = 0;
  // The first wanted row and one past the last; equal when no row is wanted.
  virtual int BeginRow() const = 0;
  virtual int EndRow() const = 0;
  virtual int BeginColumn() const = 0;
  virtual int EndColumn() const = 0;
  // A buffer of one pixel per column of the picture for wanted row y; it keeps what is written into it
  // until RowDone(y).
  virtual TColor32* Row(int y) = 0;
  virtual void RowDone(int y) = 0;
  // The whole picture when the sink keeps it (a decoder may then write into it at once), else nullptr.
  virtual TBitmap32* Whole() { return nullptr; }
  // The memory budget for decoders that must hold a whole picture at once; nullptr: none.
  virtual TDecodeBudget* Budget() const { return nullptr; }

  // The picture's transparency rule (Opaque unless the decoder says otherwise before its first RowDone).
  void SetTransparency(const TPictureTransparency& transparency) {
    transparency_ = transparency;
    TransparencyKnown();
  }
  const TPictureTransparency& Transparency() const { return transparency_; }

  // CheckPictureSize against this load's limits.
  void CheckSize(std::int64_t width, std::int64_t height) const { CheckPictureSize(width, height, Limits); }
  // Whether the load has been cancelled (never throws), and the same as an ELoadCancelled.
  bool IsCancelled() const noexcept;
  void CheckCancelled() const;

  TPictureLimits Limits;
  // The load's cancel predicate (it must not throw), or nullptr.
  const std::function<bool()>* Cancelled = nullptr;

 protected:
  // Called when the decoder has set the transparency.
  virtual void TransparencyKnown() {}

 private:
  TPictureTransparency transparency_;
};

// The sink that keeps every row: the picture the window shows. The picture is allocated when the first row
// is asked for, so a file whose data fails before its first row (a GIF's image data, for one) costs nothing
// of the size its header claims. It keeps the straight pixels, or with `onBlack` each row as it stands on black,
// as the classic loading rules give it.
class TWholePictureSink final : public TPictureSink {
 public:
  explicit TWholePictureSink(bool onBlack = false) : onBlack_(onBlack) {}
  void Start(int width, int height) override {
    width_ = width;
    height_ = height;
  }
  bool Wants(int) const override { return true; }
  int BeginRow() const override { return 0; }
  int EndRow() const override { return height_; }
  int BeginColumn() const override { return 0; }
  int EndColumn() const override { return width_; }
  TColor32* Row(int y) override { return Whole()->ScanLine(y); }
  void RowDone(int y) override {
    if (onBlack_ && Transparency().Rule != TTransparency::Opaque) {
      TColor32* row = picture_.ScanLine(y);
      RowOnBackground(row, row, width_, Transparency(), TBackground{});
    }
    CheckCancelled();
  }
  TBitmap32* Whole() override {
    if (picture_.Width() != width_ || picture_.Height() != height_) picture_.SetSize(width_, height_);
    return &picture_;
  }
  // The decoded picture.
  TBitmap32 Take() { return std::move(*Whole()); }

 private:
  bool onBlack_;
  int width_ = 0;
  int height_ = 0;
  TBitmap32 picture_;
};

// An ICO or CUR file whose directory lies (entries beyond the file, overlapping each other or the directory, of size
// 0, or more of them than the file holds). The loader names the file in the message, which reads "The ICO file
// "<name>" has a damaged directory: <detail>." (without the name when the data came from memory).
class EIconDirectoryError : public EImageError {
 public:
  EIconDirectoryError(const char* kind, const std::string& detail)
      : EImageError(Text(kind, "", detail)), kind_(kind), detail_(detail) {}
  std::string Describe(const std::string& fileName) const { return Text(kind_, fileName, detail_); }

 private:
  static std::string Text(const std::string& kind, const std::string& fileName, const std::string& detail) {
    return "The " + kind + " file " + (fileName.empty() ? "" : "\"" + fileName + "\" ") +
           "has a damaged directory: " + detail + ".";
  }
  std::string kind_;
  std::string detail_;
};

// "The <kind> file is truncated." when the input ended early, otherwise
// "The <kind> file is damaged or not supported (<detail>)." (without the parenthesis if detail is empty).
[[noreturn]] void ThrowDecodeError(const char* kind, const TImageInput& input, const std::string& detail);
// The second form alone, whether or not the input has ended.
[[noreturn]] void ThrowDamagedError(const char* kind, const std::string& detail);

// The decoders, each reading its kind from the start of `input` into `sink`. They throw EImageError for
// a damaged, truncated or unsupported file and for a picture beyond the size limits; the rows have the
// colours the caller hands on as the source picture.
void DecodeBmp(TImageInput& input, TPictureSink& sink);
void DecodePng(TImageInput& input, TPictureSink& sink);
void DecodeGif(TImageInput& input, TPictureSink& sink);
void DecodeJpeg(TImageInput& input, TPictureSink& sink);
void DecodeWebp(TImageInput& input, TPictureSink& sink);
void DecodeIco(TImageInput& input, TPictureSink& sink, bool cursor);
