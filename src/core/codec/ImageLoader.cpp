#include "codec/ImageLoader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "base/Errors.h"
#include "base/Strip.h"
#include "codec/DecodeCommon.h"
#include "files/SafeFile.h"
#include "raster/BaseIcon.h"

namespace {

struct TSignature {
  std::array<std::uint8_t, 12> Bytes;
  std::uint16_t Compared;  // bit i: byte i is compared
  TImageKind Kind;
};

// Tested in this order; the first match wins.
constexpr std::array<TSignature, 5> kSignatures = {{
    {{0x42, 0x4D}, 0x003, TImageKind::Bmp},
    {{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, 0x0FF, TImageKind::Png},
    {{0x47, 0x49, 0x46}, 0x007, TImageKind::Gif},
    {{0xFF, 0xD8}, 0x003, TImageKind::Jpeg},
    {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, 0xF0F, TImageKind::Webp},
}};

constexpr std::size_t kHeaderSize = 12;

bool Matches(const TSignature& signature, const std::uint8_t* header, std::size_t size) {
  for (std::size_t i = 0; i < signature.Bytes.size(); ++i) {
    if ((signature.Compared >> i & 1) == 0) continue;
    if (i >= size || header[i] != signature.Bytes[i]) return false;
  }
  return true;
}

void DecodeKind(TImageKind kind, TImageInput& input, TPictureSink& sink) {
  try {
    switch (kind) {
      case TImageKind::Bmp:
        return DecodeBmp(input, sink);
      case TImageKind::Png:
        return DecodePng(input, sink);
      case TImageKind::Gif:
        return DecodeGif(input, sink);
      case TImageKind::Jpeg:
        return DecodeJpeg(input, sink);
      case TImageKind::Webp:
        return DecodeWebp(input, sink);
      case TImageKind::Unknown:
        break;
    }
  } catch (const std::bad_alloc&) {
    throw EImageError("There is not enough memory to load the picture.");
  }
  throw EUnknownImageFormat();
}

// Decodes the picture into the sink; *kind is set to the file's kind before its decoder starts.
void DecodeInput(TImageInput& input, TPictureSink& sink, TImageKind* kind = nullptr) {
  std::uint8_t header[kHeaderSize] = {};
  const std::size_t count = input.Peek(header, kHeaderSize);
  const TImageKind detected = DetectImageKind(header, count);
  if (detected == TImageKind::Unknown) throw EUnknownImageFormat();
  if (kind != nullptr) *kind = detected;
  DecodeKind(detected, input, sink);
}

// The sink of the renderer: keeps the base icons that the cuts of `range` make (one a scale), and no more of the
// picture than the rows in flight (one for most decoders, every wanted row at once for an interlaced PNG).
class TBaseIconSink final : public TPictureSink {
 public:
  TBaseIconSink(const TFloatRect& range, const TBaseIconOptions& options) : range_(range), options_(options) {
    Limits = options.Limits;
  }

  void Header(int width, int height) override {
    if (options_.OnSize) options_.OnSize({width, height});
  }

  void Start(int width, int height) override {
    Size = {width, height};
    cutters_.clear();
    const std::vector<int> one{1};
    for (const int scale : options_.Scales.empty() ? one : options_.Scales) {
      TCutStyle style = options_.Style;
      style.Scale = scale;
      cutters_.emplace_back(width, height, range_, style);
      cutters_.back().SetTransparency(Transparency());
    }
    // The rows and columns any of the cuts reads.
    beginRow_ = endRow_ = beginColumn_ = endColumn_ = 0;
    bool any = false;
    for (const TBaseIconCutter& cut : cutters_) {
      if (cut.BeginRow() >= cut.EndRow()) continue;
      beginRow_ = any ? std::min(beginRow_, cut.BeginRow()) : cut.BeginRow();
      endRow_ = any ? std::max(endRow_, cut.EndRow()) : cut.EndRow();
      beginColumn_ = any ? std::min(beginColumn_, cut.BeginColumn()) : cut.BeginColumn();
      endColumn_ = any ? std::max(endColumn_, cut.EndColumn()) : cut.EndColumn();
      any = true;
    }
  }
  bool Wants(int y) const override {
    return std::any_of(cutters_.begin(), cutters_.end(), [y](const TBaseIconCutter& cut) { return cut.Wants(y); });
  }
  int BeginRow() const override { return beginRow_; }
  int EndRow() const override { return endRow_; }
  int BeginColumn() const override { return beginColumn_; }
  int EndColumn() const override { return endColumn_; }

  TColor32* Row(int y) override {
    for (auto& [row, buffer] : inFlight_) {
      if (row == y) return buffer.data();
    }
    std::vector<TColor32> buffer;
    if (!spare_.empty()) {
      buffer = std::move(spare_.back());
      spare_.pop_back();
    } else {
      buffer.resize(static_cast<std::size_t>(Size.cx));
    }
    inFlight_.emplace_back(y, std::move(buffer));
    return inFlight_.back().second.data();
  }

  void RowDone(int y) override {
    const auto found = std::find_if(inFlight_.begin(), inFlight_.end(), [y](const auto& p) { return p.first == y; });
    if (found == inFlight_.end()) return;
    for (TBaseIconCutter& cut : cutters_) cut.AddRow(y, found->second.data());
    spare_.push_back(std::move(found->second));
    inFlight_.erase(found);
  }

  TDecodeBudget* Budget() const override { return options_.Budget; }

  // The base icons, in the order of the options' scales; a picture whose decoder never started gives empty ones.
  std::vector<TBitmap32> Take() {
    std::vector<TBitmap32> icons;
    for (TBaseIconCutter& cut : cutters_) icons.push_back(cut.Take());
    return icons;
  }

  TSize Size;

 protected:
  void TransparencyKnown() override {
    for (TBaseIconCutter& cut : cutters_) cut.SetTransparency(Transparency());
  }

 private:
  TFloatRect range_;
  const TBaseIconOptions& options_;
  std::vector<TBaseIconCutter> cutters_;
  int beginRow_ = 0;
  int endRow_ = 0;
  int beginColumn_ = 0;
  int endColumn_ = 0;
  std::vector<std::pair<int, std::vector<TColor32>>> inFlight_;
  std::vector<std::vector<TColor32>> spare_;
};

// The sink of a header-only read: the decoder stops as soon as the header has given the size.
struct TSizeKnown {};

class THeaderSink final : public TPictureSink {
 public:
  void Header(int width, int height) override {
    Size = {width, height};
    throw TSizeKnown{};
  }
  void Start(int, int) override { throw TSizeKnown{}; }
  bool Wants(int) const override { return false; }
  int BeginRow() const override { return 0; }
  int EndRow() const override { return 0; }
  int BeginColumn() const override { return 0; }
  int EndColumn() const override { return 0; }
  TColor32* Row(int) override { return nullptr; }
  void RowDone(int) override {}

  TSize Size;
};

}  // namespace

TImageKind DetectImageKind(const std::uint8_t* header, std::size_t size) {
  if (header == nullptr) return TImageKind::Unknown;
  for (const TSignature& signature : kSignatures) {
    if (Matches(signature, header, size)) return signature.Kind;
  }
  return TImageKind::Unknown;
}

namespace {

void LoadIntoSink(const std::string& fileName, TPictureSink& sink, TImageKind* kind = nullptr) {
  const auto openError = [&fileName](int error) {
    return EFileError("Cannot open file \"" + fileName + "\". " + SystemErrorText(error));
  };
  // Read as cat reads: a named pipe waits for its writer, then is read to its end; a load that can be cancelled
  // waits for the writer in steps, asking at each.
  static const std::function<bool()> kNever;
  TFd file;
  try {
    file = OpenForReading(fileName, sink.Cancelled != nullptr ? *sink.Cancelled : kNever);
  } catch (const std::system_error& e) {
    throw openError(e.code().value());
  }
  struct stat st {};
  if (::fstat(file.Get(), &st) != 0) throw openError(errno);
  const std::int64_t knownSize = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : -1;

  TImageInput input(file.Get(), knownSize, sink.Cancelled);
  try {
    DecodeInput(input, sink, kind);
  } catch (const EImageError&) {
    if (input.Error() == ECANCELED && sink.IsCancelled()) throw ELoadCancelled();
    // A failed read is the file's fault, not the picture's.
    if (input.Error() != 0) {
      throw EFileError("Cannot read file \"" + fileName + "\". " + SystemErrorText(input.Error()));
    }
    throw;
  }
}

}  // namespace

TBitmap32 LoadImageFile(const std::string& fileName, const TLoadOptions& options) {
  TWholePictureSink sink(true);
  sink.Limits = options.Limits;
  sink.Cancelled = &options.Cancelled;
  LoadIntoSink(fileName, sink);
  return sink.Take();
}

TBitmap32 DecodeImage(const std::uint8_t* data, std::size_t size, const TLoadOptions& options) {
  TImageInput input(data, size);
  TWholePictureSink sink(true);
  sink.Limits = options.Limits;
  sink.Cancelled = &options.Cancelled;
  DecodeInput(input, sink);
  return sink.Take();
}

TPicture LoadPicture(const std::string& fileName, const TLoadOptions& options) {
  TWholePictureSink sink;
  sink.Limits = options.Limits;
  sink.Cancelled = &options.Cancelled;
  LoadIntoSink(fileName, sink);
  return {sink.Take(), sink.Transparency()};
}

TPicture DecodePicture(const std::uint8_t* data, std::size_t size, const TLoadOptions& options) {
  TImageInput input(data, size);
  TWholePictureSink sink;
  sink.Limits = options.Limits;
  sink.Cancelled = &options.Cancelled;
  DecodeInput(input, sink);
  return {sink.Take(), sink.Transparency()};
}

TImageHeader ReadImageHeader(const std::string& fileName, const TLoadOptions& options) {
  THeaderSink sink;
  sink.Limits = options.Limits;
  sink.Cancelled = &options.Cancelled;
  TImageHeader header;
  try {
    LoadIntoSink(fileName, sink, &header.Kind);
  } catch (const TSizeKnown&) {
    header.Size = sink.Size;
    return header;
  }
  throw EImageError("The picture's header gives no size.");  // every decoder names the size before its data
}

TImageHeader ReadImageHeader(const std::uint8_t* data, std::size_t size, const TLoadOptions& options) {
  TImageInput input(data, size);
  THeaderSink sink;
  sink.Limits = options.Limits;
  sink.Cancelled = &options.Cancelled;
  TImageHeader header;
  try {
    DecodeInput(input, sink, &header.Kind);
  } catch (const TSizeKnown&) {
    header.Size = sink.Size;
    return header;
  }
  throw EImageError("The picture's header gives no size.");
}

namespace {

TBaseIconLoad TakeLoad(TBaseIconSink& sink) {
  TBaseIconLoad load;
  load.PictureSize = sink.Size;
  std::vector<TBitmap32> icons = sink.Take();
  for (std::size_t i = 0; i < icons.size(); ++i) {
    if (i == 0) {
      load.BaseIcon = std::move(icons[0]);
    } else {
      load.More.push_back(std::move(icons[i]));
    }
  }
  return load;
}

}  // namespace

TBaseIconLoad LoadBaseIcon(const std::string& fileName, const TFloatRect& range, const TBaseIconOptions& options) {
  TBaseIconSink sink(range, options);
  LoadIntoSink(fileName, sink);
  return TakeLoad(sink);
}

TBaseIconLoad DecodeBaseIcon(const std::uint8_t* data, std::size_t size, const TFloatRect& range,
                             const TBaseIconOptions& options) {
  TImageInput input(data, size);
  TBaseIconSink sink(range, options);
  DecodeInput(input, sink);
  return TakeLoad(sink);
}
