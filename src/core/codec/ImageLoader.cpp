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
#include "codec/SvgText.h"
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

// An ICO or CUR header: reserved 0, type 1 (icon) or 2 (cursor), a count of 1 to 256 images.
TImageKind IconKind(const std::uint8_t* header, std::size_t size) {
  if (size < 6 || header[0] != 0 || header[1] != 0 || header[3] != 0 || (header[2] != 1 && header[2] != 2)) {
    return TImageKind::Unknown;
  }
  const unsigned count = header[4] | (header[5] << 8);
  if (count < 1 || count > 256) return TImageKind::Unknown;
  return header[2] == 1 ? TImageKind::Ico : TImageKind::Cur;
}

// The kind the binary signatures name (every kind but SVG).
TImageKind DetectBinaryKind(const std::uint8_t* header, std::size_t size) {
  if (header == nullptr) return TImageKind::Unknown;
  for (const TSignature& signature : kSignatures) {
    if (Matches(signature, header, size)) return signature.Kind;
  }
  return IconKind(header, size);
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
      case TImageKind::Ico:
      case TImageKind::Cur:
        return DecodeIco(input, sink, kind == TImageKind::Cur);
      case TImageKind::Svg:
      case TImageKind::Unknown:
        break;
    }
  } catch (const std::bad_alloc&) {
    throw EImageError("There is not enough memory to load the picture.");
  }
  throw EUnknownImageFormat();
}

// What a load does with an SVG document once its text is read (plain XML).
using TSvgRoute = std::function<void(std::string)>;

// Decodes the picture into the sink, or hands an SVG's text to `svg`; *kind is set to the file's kind before its
// decoder starts. Data that no signature names is read as far as telling whether it is an SVG.
void DecodeInput(TImageInput& input, TPictureSink& sink, const TSvgRoute& svg, TImageKind* kind = nullptr) {
  std::uint8_t header[kHeaderSize] = {};
  const std::size_t count = input.Peek(header, kHeaderSize);
  const TImageKind detected = DetectBinaryKind(header, count);
  if (detected != TImageKind::Unknown) {
    if (kind != nullptr) *kind = detected;
    DecodeKind(detected, input, sink);
    return;
  }
  std::string xml = ReadSvgText(input);
  if (kind != nullptr) *kind = TImageKind::Svg;
  try {
    svg(std::move(xml));
  } catch (const std::bad_alloc&) {
    throw EImageError("There is not enough memory to load the picture.");
  }
}

// An SVG document read and checked, and the helper run that holds it (its natural size read).
struct TSvgLoad {
  std::shared_ptr<TSvgDocument> Document;
  std::unique_ptr<TSvgHelperRun> Run;
};

TSvgLoad StartSvg(std::string xml, const TSvgOptions& svg, const TPictureLimits& limits,
                  const std::function<bool()>& cancelled) {
  TSvgLoad load;
  load.Document = std::make_shared<TSvgDocument>();
  load.Document->Xml = std::move(xml);
  CheckEmbeddedData(load.Document->Xml, limits);
  load.Run = std::make_unique<TSvgHelperRun>(load.Document->Xml, svg.Draw, &cancelled);
  load.Document->Natural = load.Run->Natural();
  return load;
}

TPicture LoadSvgPicture(std::string xml, const TLoadOptions& options) {
  TSvgLoad load = StartSvg(std::move(xml), options.Svg, options.Limits, options.Cancelled);
  return DrawSvgPicture(*load.Run, load.Document, options.Svg.Width, options.Limits);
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
  const TImageKind binary = DetectBinaryKind(header, size);
  if (binary != TImageKind::Unknown) return binary;
  return IsSvgData(header, size) ? TImageKind::Svg : TImageKind::Unknown;
}

namespace {

void LoadIntoSink(const std::string& fileName, TPictureSink& sink, const TSvgRoute& svg, TImageKind* kind = nullptr) {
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
    DecodeInput(input, sink, svg, kind);
  } catch (const EIconDirectoryError& e) {
    throw EImageError(e.Describe(fileName));
  } catch (const ESvgNoSize&) {
    throw;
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

namespace {

// The routes of the whole-picture loads: the picture as stored, or on black.
TSvgRoute SvgToPicture(const TLoadOptions& options, TPicture& picture) {
  return [&options, &picture](std::string xml) { picture = LoadSvgPicture(std::move(xml), options); };
}

TSvgRoute SvgToHeader(const TLoadOptions& options, TSize& size) {
  return [&options, &size](std::string xml) {
    const TSvgLoad load = StartSvg(std::move(xml), options.Svg, options.Limits, options.Cancelled);
    size = SvgPictureSize(load.Document, options.Svg.Width, options.Limits);
    throw TSizeKnown{};
  };
}

// Where a load's bytes come from. `Feed` decodes them into a sink; `Run` runs a whole load over them.
// A file is named in the messages it gets.
struct TFileBytes {
  const std::string& Name;
  void Feed(TPictureSink& sink, const TSvgRoute& svg, TImageKind* kind = nullptr) const {
    LoadIntoSink(Name, sink, svg, kind);
  }
  template <typename F>
  auto Run(F&& load) const {
    return load();
  }
};

// Bytes in memory: an ICO or CUR directory that lies there has no file to name.
struct TMemoryBytes {
  const std::uint8_t* Data;
  std::size_t Size;
  void Feed(TPictureSink& sink, const TSvgRoute& svg, TImageKind* kind = nullptr) const {
    TImageInput input(Data, Size);
    DecodeInput(input, sink, svg, kind);
  }
  template <typename F>
  auto Run(F&& load) const {
    try {
      return load();
    } catch (const EIconDirectoryError& e) {
      throw EImageError(e.Describe(""));
    }
  }
};

template <typename Bytes>
TBitmap32 OnBlackFrom(const Bytes& bytes, const TLoadOptions& options) {
  return bytes.Run([&] {
    TWholePictureSink sink(true);
    sink.Limits = options.Limits;
    sink.Cancelled = &options.Cancelled;
    TPicture svg;
    bytes.Feed(sink, SvgToPicture(options, svg));
    if (svg.Vector) return PictureOnBackground(svg, TBackground{});
    return sink.Take();
  });
}

template <typename Bytes>
TPicture PictureFrom(const Bytes& bytes, const TLoadOptions& options) {
  return bytes.Run([&] {
    TWholePictureSink sink;
    sink.Limits = options.Limits;
    sink.Cancelled = &options.Cancelled;
    TPicture svg;
    bytes.Feed(sink, SvgToPicture(options, svg));
    if (svg.Vector) return svg;
    return TPicture{sink.Take(), sink.Transparency(), nullptr};
  });
}

template <typename Bytes>
TImageHeader HeaderFrom(const Bytes& bytes, const TLoadOptions& options) {
  return bytes.Run([&] {
    THeaderSink sink;
    sink.Limits = options.Limits;
    sink.Cancelled = &options.Cancelled;
    TImageHeader header;
    try {
      bytes.Feed(sink, SvgToHeader(options, sink.Size), &header.Kind);
    } catch (const TSizeKnown&) {
      header.Size = sink.Size;
      return header;
    }
    throw EImageError("The picture's header gives no size.");  // every decoder names the size before its data
  });
}

}  // namespace

TBitmap32 LoadImageFile(const std::string& fileName, const TLoadOptions& options) {
  return OnBlackFrom(TFileBytes{fileName}, options);
}

TBitmap32 DecodeImage(const std::uint8_t* data, std::size_t size, const TLoadOptions& options) {
  return OnBlackFrom(TMemoryBytes{data, size}, options);
}

TPicture LoadPicture(const std::string& fileName, const TLoadOptions& options) {
  return PictureFrom(TFileBytes{fileName}, options);
}

TPicture DecodePicture(const std::uint8_t* data, std::size_t size, const TLoadOptions& options) {
  return PictureFrom(TMemoryBytes{data, size}, options);
}

TImageHeader ReadImageHeader(const std::string& fileName, const TLoadOptions& options) {
  return HeaderFrom(TFileBytes{fileName}, options);
}

TImageHeader ReadImageHeader(const std::uint8_t* data, std::size_t size, const TLoadOptions& options) {
  return HeaderFrom(TMemoryBytes{data, size}, options);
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

// The renderer's route for an SVG: the base icons drawn at each scale from the vector.
TSvgRoute SvgToBaseIcons(const TFloatRect& range, const TBaseIconOptions& options, TBaseIconLoad& result, bool& done) {
  return [&range, &options, &result, &done](std::string xml) {
    TSvgLoad load = StartSvg(std::move(xml), options.Svg, options.Limits, options.Cancelled);
    const TSize size = SvgPictureSize(load.Document, options.Svg.Width, options.Limits);
    if (options.OnSize) options.OnSize(size);
    std::vector<TCutStyle> styles;
    for (const int scale : options.Scales.empty() ? std::vector<int>{1} : options.Scales) {
      TCutStyle style = options.Style;
      style.Scale = scale;
      styles.push_back(style);
    }
    std::vector<TBitmap32> icons = CutSvgBaseIcons(*load.Run, size, range, styles);
    result.PictureSize = size;
    result.BaseIcon = std::move(icons.front());
    for (std::size_t i = 1; i < icons.size(); ++i) result.More.push_back(std::move(icons[i]));
    done = true;
  };
}

template <typename Bytes>
TBaseIconLoad BaseIconFrom(const Bytes& bytes, const TFloatRect& range, const TBaseIconOptions& options) {
  return bytes.Run([&] {
    TBaseIconSink sink(range, options);
    sink.Cancelled = &options.Cancelled;
    TBaseIconLoad svg;
    bool isSvg = false;
    bytes.Feed(sink, SvgToBaseIcons(range, options, svg, isSvg));
    return isSvg ? std::move(svg) : TakeLoad(sink);
  });
}

}  // namespace

TBaseIconLoad LoadBaseIcon(const std::string& fileName, const TFloatRect& range, const TBaseIconOptions& options) {
  return BaseIconFrom(TFileBytes{fileName}, range, options);
}

TBaseIconLoad DecodeBaseIcon(const std::uint8_t* data, std::size_t size, const TFloatRect& range,
                             const TBaseIconOptions& options) {
  return BaseIconFrom(TMemoryBytes{data, size}, range, options);
}
