/*
 * Feeds the decoders from one window of unread bytes, data_ from offset_ up to size_. For memory
 * input the window is the whole data; for a descriptor it is a buffer that Refill loads again once
 * it is used up. Read, Skip and Next consume from the window and advance position_, while Peek
 * leaves both the bytes and the position as they were. Failures are only recorded, and
 * ThrowDecodeError later picks its message from that state.
 */
#include "DecodeCommon.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "Errors.h"

namespace {

constexpr std::size_t kFileBufferSize = 64 * 1024;

}  // namespace

// knownSize_ is built from size_, which is declared before it, so a null pointer gives a known
// size of 0 as well.
TImageInput::TImageInput(const std::uint8_t* data, std::size_t size) noexcept
    : data_(data), size_(data != nullptr ? size : 0), knownSize_(static_cast<std::int64_t>(size_)) {}

TImageInput::TImageInput(int fd, std::int64_t knownSize) noexcept : fd_(fd), knownSize_(knownSize) {
  if (knownSize_ >= 0) {
    const off_t start = ::lseek(fd_, 0, SEEK_CUR);
    if (start >= 0) fileStart_ = static_cast<std::int64_t>(start);
  }
  // An exception leaving a noexcept constructor would end the process, so a failed allocation is
  // kept as ENOMEM and Refill then refuses to read.
  try {
    buffer_.resize(kFileBufferSize);
    data_ = buffer_.data();
  } catch (...) {
    error_ = ENOMEM;
  }
}

bool TImageInput::Refill() noexcept {
  if (offset_ < size_) return true;
  if (fd_ < 0 || buffer_.empty() || error_ != 0) return false;
  std::size_t capacity = buffer_.size();
  // The inner min keeps the subtraction from wrapping. With 10 bytes left under the limit,
  // capacity becomes 10; with none left the input looks ended and error_ stays 0.
  if (knownSize_ < 0) {
    // A device or pipe: never read without end.
    const std::uint64_t left = kMaxUnknownSizeBytes - std::min(fileRead_, kMaxUnknownSizeBytes);
    capacity = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, left));
    if (capacity == 0) return false;
  }
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data(), capacity);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    if (n == 0) return false;
    size_ = static_cast<std::size_t>(n);
    offset_ = 0;
    fileRead_ += static_cast<std::uint64_t>(n);
    return true;
  }
}

std::size_t TImageInput::Read(void* dst, std::size_t count) noexcept {
  auto* out = static_cast<std::uint8_t*>(dst);
  std::size_t done = 0;
  while (done < count) {
    // ended_ is set after a failed read too; error_ tells the two cases apart.
    if (offset_ == size_ && (fd_ < 0 || !Refill())) {
      ended_ = true;
      break;
    }
    const std::size_t take = std::min(count - done, size_ - offset_);
    std::memcpy(out + done, data_ + offset_, take);
    offset_ += take;
    done += take;
  }
  position_ += done;
  return done;
}

std::uint64_t TImageInput::Skip(std::uint64_t count) noexcept {
  std::uint64_t done = std::min<std::uint64_t>(count, size_ - offset_);
  offset_ += static_cast<std::size_t>(done);
  // The window is empty here, so the descriptor stands exactly at fileStart_ + fileRead_.
  if (done < count && fd_ >= 0 && fileStart_ >= 0 && error_ == 0) {
    // A regular file: seek over what is left, up to the file's end.
    const std::uint64_t consumed = static_cast<std::uint64_t>(fileStart_) + fileRead_;
    const std::uint64_t available =
        static_cast<std::uint64_t>(knownSize_) > consumed ? static_cast<std::uint64_t>(knownSize_) - consumed : 0;
    // Seeking past the end would succeed and hide a truncated file. With 200000 bytes, 65536 of
    // them read and used, a skip of 150000 jumps 134464; the loop below tries the other 15536,
    // meets the end and sets ended_.
    const std::uint64_t jump = std::min(count - done, available);
    if (jump > 0 && ::lseek(fd_, static_cast<off_t>(jump), SEEK_CUR) >= 0) {
      fileRead_ += jump;
      done += jump;
    }
  }
  while (done < count) {
    if (offset_ == size_ && (fd_ < 0 || !Refill())) {
      ended_ = true;
      break;
    }
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, size_ - offset_));
    offset_ += take;
    done += take;
  }
  position_ += done;
  return done;
}

std::size_t TImageInput::Next(const std::uint8_t** data) noexcept {
  if (offset_ == size_ && (fd_ < 0 || !Refill())) {
    ended_ = true;
    *data = nullptr;
    return 0;
  }
  *data = data_ + offset_;
  const std::size_t n = size_ - offset_;
  offset_ = size_;
  position_ += n;
  return n;
}

// A short result does not set ended_, so probing a tiny file does not mark it as truncated.
std::size_t TImageInput::Peek(std::uint8_t* dst, std::size_t count) noexcept {
  count = std::min(count, kPeekMax);
  if (fd_ >= 0 && size_ - offset_ < count && !buffer_.empty() && error_ == 0) {
    // Gather the first bytes in the buffer without consuming them.
    std::memmove(buffer_.data(), buffer_.data() + offset_, size_ - offset_);
    size_ -= offset_;
    offset_ = 0;
    while (size_ < count) {
      const ssize_t n = ::read(fd_, buffer_.data() + size_, buffer_.size() - size_);
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        break;
      }
      if (n == 0) break;
      size_ += static_cast<std::size_t>(n);
      fileRead_ += static_cast<std::uint64_t>(n);
    }
  }
  const std::size_t n = std::min(count, size_ - offset_);
  if (n > 0) std::memcpy(dst, data_ + offset_, n);
  return n;
}

namespace {

std::atomic<std::int64_t> gMaxSide{kMaxPictureSide};
std::atomic<std::int64_t> gMaxPixels{kMaxPicturePixels};

}  // namespace

void LowerPictureSizeLimits(std::int64_t maxSide, std::int64_t maxPixels) {
  // Clamped against the constants, not the current values, so a later call can raise a limit
  // again, up to the constant.
  gMaxSide = std::clamp<std::int64_t>(maxSide, 1, kMaxPictureSide);
  gMaxPixels = std::clamp<std::int64_t>(maxPixels, 1, kMaxPicturePixels);
}

void CheckPictureSize(std::int64_t width, std::int64_t height) {
  const std::int64_t side = gMaxSide;
  const std::int64_t pixels = gMaxPixels;
  // The side tests come first, which keeps the product at 2^30 or less. 32768x8192 is exactly 2^28
  // and passes by default, 32768x8193 does not; zero sides pass.
  if (width < 0 || height < 0 || width > side || height > side || width * height > pixels) {
    throw EImageError("The picture is too large (" + std::to_string(width) + "x" + std::to_string(height) +
                      " pixels); at most " + std::to_string(side) + " pixels on a side and " +
                      std::to_string(pixels) + " pixels in all are supported.");
  }
}

void ThrowDecodeError(const char* kind, const TImageInput& input, const std::string& detail) {
  if (input.Ended()) throw EImageError(std::string("The ") + kind + " file is truncated.");
  ThrowDamagedError(kind, detail);
}

void ThrowDamagedError(const char* kind, const std::string& detail) {
  std::string message = std::string("The ") + kind + " file is damaged or not supported";
  if (!detail.empty()) message += " (" + detail + ")";
  throw EImageError(message + ".");
}
