#include "ImageLoader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <new>

#include "DecodeCommon.h"
#include "Errors.h"
#include "SafeFile.h"

namespace {

struct TSignature {
  std::array<std::uint8_t, 8> Bytes;
  std::size_t Length;
  TImageKind Kind;
};

// Tested in this order; the first match wins.
constexpr std::array<TSignature, 4> kSignatures = {{
    {{0x42, 0x4D}, 2, TImageKind::Bmp},
    {{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, 8, TImageKind::Png},
    {{0x47, 0x49, 0x46}, 3, TImageKind::Gif},
    {{0xFF, 0xD8}, 2, TImageKind::Jpeg},
}};

constexpr std::size_t kHeaderSize = 8;

TBitmap32 DecodeKind(TImageKind kind, TImageInput& input) {
  try {
    switch (kind) {
      case TImageKind::Bmp:
        return DecodeBmp(input);
      case TImageKind::Png:
        return DecodePng(input);
      case TImageKind::Gif:
        return DecodeGif(input);
      case TImageKind::Jpeg:
        return DecodeJpeg(input);
      case TImageKind::Unknown:
        break;
    }
  } catch (const std::bad_alloc&) {
    throw EImageError("There is not enough memory to load the picture.");
  }
  throw EUnknownImageFormat();
}

TBitmap32 DecodeInput(TImageInput& input) {
  std::uint8_t header[kHeaderSize] = {};
  const std::size_t count = input.Peek(header, kHeaderSize);
  const TImageKind kind = DetectImageKind(header, count);
  if (kind == TImageKind::Unknown) throw EUnknownImageFormat();
  return DecodeKind(kind, input);
}

// Closes a descriptor on every path.
class TDescriptor {
 public:
  explicit TDescriptor(int fd) : fd_(fd) {}
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  ~TDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

TImageKind DetectImageKind(const std::uint8_t* header, std::size_t size) {
  if (header == nullptr) return TImageKind::Unknown;
  for (const TSignature& signature : kSignatures) {
    if (size >= signature.Length && std::memcmp(header, signature.Bytes.data(), signature.Length) == 0) {
      return signature.Kind;
    }
  }
  return TImageKind::Unknown;
}

TBitmap32 LoadImageFile(const std::string& fileName) {
  const auto openError = [&fileName](int error) {
    return EFileError("Cannot open file \"" + fileName + "\". " + SystemErrorText(error));
  };
  // Not blocking: a pipe without a writer must not hang the open (or a later read).
  TDescriptor file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.Fd() < 0) throw openError(errno);
  struct stat st {};
  if (::fstat(file.Fd(), &st) != 0) throw openError(errno);
  if (S_ISDIR(st.st_mode)) throw openError(EISDIR);
  if (!S_ISREG(st.st_mode)) {
    // Opened without waiting for a writer; from here on a pipe's data is waited for to its end (a slow writer
    // would otherwise read as "Resource temporarily unavailable").
    const int flags = ::fcntl(file.Fd(), F_GETFL);
    if (flags < 0 || ::fcntl(file.Fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) throw openError(errno);
  }
  const std::int64_t knownSize = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : -1;

  TImageInput input(file.Fd(), knownSize);
  try {
    return DecodeInput(input);
  } catch (const EImageError&) {
    // A failed read is the file's fault, not the picture's.
    if (input.Error() != 0) {
      throw EFileError("Cannot read file \"" + fileName + "\". " + SystemErrorText(input.Error()));
    }
    throw;
  }
}

TBitmap32 DecodeImage(const std::uint8_t* data, std::size_t size) {
  TImageInput input(data, size);
  return DecodeInput(input);
}
