/*
 * Feeds the picture decoders bytes from memory or a descriptor through one window, data_ with
 * offset_ and size_, and turns failures into exceptions. For memory the window is the whole data;
 * for a descriptor it is a buffer that Refill replaces once it is used up. Read, Skip and Next
 * consume from the window and advance position_, while Peek and ReadAt leave the reading position
 * alone. The input methods report trouble by short counts and stored state, which ThrowDecodeError
 * later turns into a message.
 */
#include "codec/DecodeCommon.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/Errors.h"

namespace {

constexpr std::size_t kFileBufferSize = 64 * 1024;

}  // namespace

// A null pointer counts as empty data whatever `size` says. knownSize_ is built from size_, so
// size_ must stay declared before it.
TImageInput::TImageInput(const std::uint8_t* data, std::size_t size) noexcept
    : data_(data), size_(data != nullptr ? size : 0), knownSize_(static_cast<std::int64_t>(size_)) {}

// An empty std::function is treated like no predicate, since calling one would throw inside
// noexcept code.
TImageInput::TImageInput(int fd, std::int64_t knownSize, const std::function<bool()>* cancelled) noexcept
    : fd_(fd), knownSize_(knownSize), cancelled_(cancelled != nullptr && *cancelled ? cancelled : nullptr) {
  // Seeking by 0 only asks for the current offset. If that fails, fileStart_ stays -1, so ReadAt
  // gives nothing and Skip has to read its way forward.
  if (knownSize_ >= 0) {
    const off_t start = ::lseek(fd_, 0, SEEK_CUR);
    if (start >= 0) fileStart_ = static_cast<std::int64_t>(start);
  }
  // An exception leaving this noexcept constructor would end the process, so a failed allocation
  // becomes ENOMEM and Refill then refuses to read.
  try {
    buffer_.resize(kFileBufferSize);
    data_ = buffer_.data();
  } catch (...) {
    error_ = ENOMEM;
  }
}

bool TImageInput::WaitReadable() noexcept {
  if (cancelled_ == nullptr) return true;
  for (;;) {
    if ((*cancelled_)()) {
      error_ = ECANCELED;
      return false;
    }
    // A regular file is always readable; a pipe or device is waited for in steps short enough to answer a
    // cancel at once.
    if (knownSize_ >= 0) return true;
    // The 50 ms timeout bounds the wait before the predicate is asked again; an interrupted poll
    // also goes back to it.
    pollfd p{fd_, POLLIN, 0};
    const int n = ::poll(&p, 1, 50);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the read that follows reports the error
  }
}

bool TImageInput::Refill() noexcept {
  if (offset_ < size_) return true;
  if (fd_ < 0 || buffer_.empty() || error_ != 0) return false;
  if (!WaitReadable()) return false;
  std::size_t capacity = buffer_.size();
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
    // The window changes only after a successful read, so after a failure it is still empty and
    // offset_ equals size_.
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
  // Reached only when the buffer is used up, so the descriptor stands exactly at the next unread
  // byte.
  if (done < count && fd_ >= 0 && fileStart_ >= 0 && error_ == 0) {
    // A regular file: seek over what is left, up to the file's end.
    const std::uint64_t consumed = static_cast<std::uint64_t>(fileStart_) + fileRead_;
    const std::uint64_t available =
        static_cast<std::uint64_t>(knownSize_) > consumed ? static_cast<std::uint64_t>(knownSize_) - consumed : 0;
    // lseek would go past the end without complaint, so the jump is clamped. With 34464 bytes left
    // in the file, a skip of 50000 jumps 34464, then the loop below finds the end and the short
    // count shows it.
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

std::size_t TImageInput::Peek(std::uint8_t* dst, std::size_t count) noexcept {
  count = std::min(count, kPeekMax);
  if (fd_ >= 0 && size_ - offset_ < count && !buffer_.empty() && error_ == 0) {
    // Gather the first bytes in the buffer without consuming them.
    std::memmove(buffer_.data(), buffer_.data() + offset_, size_ - offset_);
    size_ -= offset_;
    offset_ = 0;
    while (size_ < count) {
      if (!WaitReadable()) break;
      const ssize_t n = ::read(fd_, buffer_.data() + size_, buffer_.size() - size_);
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        break;
      }
      if (n == 0) break;
      size_ += static_cast<std::size_t>(n);
      // The descriptor has moved although nothing was consumed, so fileRead_ grows and position_
      // does not; Skip relies on fileRead_ for its offset.
      fileRead_ += static_cast<std::uint64_t>(n);
    }
  }
  const std::size_t n = std::min(count, size_ - offset_);
  if (n > 0) std::memcpy(dst, data_ + offset_, n);
  return n;
}

std::size_t TImageInput::ReadAt(std::uint64_t offset, void* dst, std::size_t count) const noexcept {
  if (fd_ < 0) {
    if (offset >= size_) return 0;
    const std::size_t n = std::min<std::size_t>(count, size_ - static_cast<std::size_t>(offset));
    std::memcpy(dst, data_ + offset, n);
    return n;
  }
  if (fileStart_ < 0) return 0;
  for (;;) {
    // pread leaves the descriptor's own offset alone, so sequential reading carries on
    // undisturbed.
    const ssize_t n = ::pread(fd_, dst, count, static_cast<off_t>(static_cast<std::uint64_t>(fileStart_) + offset));
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? 0 : static_cast<std::size_t>(n);
  }
}

void CheckPictureSize(std::int64_t width, std::int64_t height, const TPictureLimits& limits) {
  const std::int64_t side = std::clamp<std::int64_t>(limits.MaxSide, 1, kMaxPictureSide);
  const std::int64_t pixels = std::clamp<std::int64_t>(limits.MaxPixels, 1, kMaxPicturePixels);
  // The sides are tested before the product, which therefore cannot overflow 64 bits.
  if (width < 0 || height < 0 || width > side || height > side || width * height > pixels) {
    throw EPictureTooLarge("The picture is too large (" + std::to_string(width) + "x" + std::to_string(height) +
                           " pixels); at most " + std::to_string(side) + " pixels on a side and " +
                           std::to_string(pixels) + " pixels in all are supported.");
  }
}

void ThrowDecodeError(const char* kind, const TImageInput& input, const std::string& detail) {
  // Truncation takes precedence, and `detail` is then dropped.
  if (input.Ended()) throw EImageError(std::string("The ") + kind + " file is truncated.");
  ThrowDamagedError(kind, detail);
}

void ThrowDamagedError(const char* kind, const std::string& detail) {
  std::string message = std::string("The ") + kind + " file is damaged or not supported";
  if (!detail.empty()) message += " (" + detail + ")";
  throw EImageError(message + ".");
}

bool TPictureSink::IsCancelled() const noexcept {
  return Cancelled != nullptr && *Cancelled && (*Cancelled)();
}

// TWholePictureSink calls this at the end of RowDone, so a cancelled load stops between rows.
void TPictureSink::CheckCancelled() const {
  if (IsCancelled()) throw ELoadCancelled();
}
