#pragma once

// An SVG document as text: recognising it by its content, inflating an SVGZ with a bound of our own (librsvg's
// inflate has none), and the checks made on the text before anything is drawn. Internal to the core library;
// callers use ImageLoader.h and SvgPicture.h.

#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/PictureKinds.h"

class TImageInput;

// How much of the data (inflated, for gzip data) may come before the root element's name.
inline constexpr std::size_t kSvgSniffBytes = 64 * 1024;
// The largest SVG document drawn, as plain XML (an SVGZ inflated): far beyond any icon or illustration.
inline constexpr std::size_t kMaxSvgBytes = std::size_t{64} << 20;

// Whether `data` is the text of an SVG document: within its first kSvgSniffBytes, after an optional UTF-8
// byte-order mark, whitespace, comments, processing instructions (the XML declaration) and one doctype (with its
// internal subset), the root element's local name is `svg` (`<svg`, `<svg:svg`). A page that merely holds an
// `<svg` further on (HTML with an inline drawing) is not one.
bool IsSvgText(const std::uint8_t* data, std::size_t size);

// Whether `data` begins as gzip data does.
bool IsGzip(const std::uint8_t* data, std::size_t size);

// Whether `data` is an SVG document, plain or gzip-compressed: for gzip data, IsSvgText of what its first bytes
// inflate to (at most kSvgSniffBytes of it).
bool IsSvgData(const std::uint8_t* data, std::size_t size);

// gzip data inflated by zlib, fed in pieces, into at most `limit` bytes.
class TGzipInflater {
 public:
  enum class TState { Running, Done, Damaged, TooLarge };
  explicit TGzipInflater(std::size_t limit);
  ~TGzipInflater();
  TGzipInflater(const TGzipInflater&) = delete;
  TGzipInflater& operator=(const TGzipInflater&) = delete;

  // Inflates the next compressed bytes into Output(). Once the state leaves Running, further bytes are ignored
  // (bytes after the end of the gzip member too).
  TState Feed(const std::uint8_t* data, std::size_t size);
  TState State() const { return state_; }
  std::string& Output() { return out_; }

 private:
  struct TStream;
  TStream* stream_;
  std::size_t limit_;
  TState state_ = TState::Running;
  std::string out_;
};

// Reads an SVG document from the start of `input` (after the binary picture signatures have not matched) and
// gives it as plain XML. Reads no more than kSvgSniffBytes (plus the gzip data they inflate from) before
// throwing EUnknownImageFormat for data that is not an SVG; throws EImageError for a document beyond kMaxSvgBytes,
// truncated or damaged gzip data, and EFileError-worthy read failures through the input's Error().
std::string ReadSvgText(TImageInput& input);

// Checks what the document embeds as data: URLs before it is drawn: a picture whose header claims more than the
// limits is refused with EPictureTooLarge naming its size, gzip data that inflates beyond kMaxSvgBytes with
// EImageError; an embedded SVG document is checked the same way. Pictures that cannot be read are left to librsvg
// (which draws nothing for them).
void CheckEmbeddedData(const std::string& xml, const TPictureLimits& limits);
