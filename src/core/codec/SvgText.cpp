/*
 * Recognises SVG text, plain or gzip-compressed, reads it whole within a size limit and checks the
 * pictures it carries in data: URLs. Recognition looks only at a window at the start, where a
 * scanner steps over the prolog to the root element. Reading applies the same test first, so data
 * of another kind is turned away before the rest is fetched, and one inflater keeps its state from
 * chunk to chunk. The embedded check works on the finished text: it decodes each payload, tests it
 * against the limits, and descends into embedded SVGs to a fixed depth.
 */
#include "codec/SvgText.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/Errors.h"
#include "codec/DecodeCommon.h"
#include "codec/ImageLoader.h"

namespace {

constexpr const char* kKind = "SVG";

bool IsSpace(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A scanner over the first kSvgSniffBytes of the data.
class TProlog {
 public:
  // The view does not own the bytes, so the data must outlive the scanner.
  TProlog(const std::uint8_t* data, std::size_t size)
      : text_(reinterpret_cast<const char*>(data), std::min(size, kSvgSniffBytes)) {}

  // Steps over one prolog item per turn until a tag or something unexpected decides the answer.
  // Each skip moves at_ forward and never past the end of the window, so the loop ends and Starts
  // always compares from a valid position.
  bool RootIsSvg() {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
    bool doctypeSeen = false;
    for (;;) {
      while (at_ < text_.size() && IsSpace(static_cast<std::uint8_t>(text_[at_]))) ++at_;
      // The longer openings are tested before the bare "<", which would otherwise take a comment
      // or an XML declaration for the root tag and answer false.
      if (Starts("<!--")) {
        if (!SkipPast(at_ + 4, "-->")) return false;
      } else if (Starts("<?")) {
        if (!SkipPast(at_ + 2, "?>")) return false;
      } else if (Starts("<!DOCTYPE") && !doctypeSeen) {
        doctypeSeen = true;
        if (!SkipDoctype()) return false;
      } else if (Starts("<")) {
        return RootName() == "svg";
      } else {
        return false;  // text, a second doctype, or the end of the window
      }
    }
  }

 private:
  // compare shortens its range at the end of the window, so an opening that is cut off there
  // simply does not match.
  bool Starts(std::string_view s) const { return text_.compare(at_, s.size(), s) == 0; }

  // Moves past the next `end` at or after `from`; false when the window holds none.
  bool SkipPast(std::size_t from, std::string_view end) {
    const std::size_t found = text_.find(end, from);
    if (found == std::string_view::npos) return false;
    at_ = found + end.size();
    return true;
  }

  // A doctype: its name and external identifiers (quoted strings may hold '>'), and an internal subset in
  // brackets whose declarations, comments and processing instructions may hold ']' and '>' in quotes.
  bool SkipDoctype() {
    // 9 is the length of "<!DOCTYPE". From here quoted strings are jumped over as a unit: in
    // <!DOCTYPE svg [<!ENTITY a "]>">]> the quoted ]> closes neither the subset nor the doctype.
    std::size_t i = at_ + 9;
    bool inSubset = false;
    while (i < text_.size()) {
      const char c = text_[i];
      if (c == '"' || c == '\'') {
        const std::size_t close = text_.find(c, i + 1);
        if (close == std::string_view::npos) return false;
        // The search began one past the opening quote and looked for the same character, so the
        // other kind of quote may stand inside the string.
        i = close + 1;
      } else if (inSubset && text_.compare(i, 4, "<!--") == 0) {
        // A comment is skipped whole because an apostrophe in it, as in "don't", would otherwise
        // open a string and swallow the declarations after it.
        const std::size_t close = text_.find("-->", i + 4);
        if (close == std::string_view::npos) return false;
        i = close + 3;
      } else if (inSubset && text_.compare(i, 2, "<?") == 0) {
        const std::size_t close = text_.find("?>", i + 2);
        if (close == std::string_view::npos) return false;
        i = close + 2;
      } else if (c == '[' && !inSubset) {
        inSubset = true;
        ++i;
      } else if (c == ']' && inSubset) {
        inSubset = false;
        ++i;
      } else if (c == '>' && !inSubset) {
        at_ = i + 1;
        return true;
      } else {
        ++i;
      }
    }
    return false;
  }

  // The local name of the element whose tag starts at at_ (after a prefix and its colon); empty when the window
  // ends before the name does or no name follows.
  std::string_view RootName() const {
    std::size_t i = at_ + 1;
    const std::size_t start = i;
    while (i < text_.size()) {
      const auto c = static_cast<std::uint8_t>(text_[i]);
      if (IsSpace(c) || c == '>' || c == '/') break;
      if (c == '<' || c == '!' || c == '?' || c == '=' || c == '"' || c == '\'') return {};
      ++i;
    }
    // A name that reaches the end of the window may go on beyond it: a cut-off "<svg" could be the
    // start of a longer name, so it does not count.
    if (i == start || i >= text_.size()) return {};
    std::string_view name = text_.substr(start, i - start);
    const std::size_t colon = name.find(':');
    if (colon != std::string_view::npos) {
      // "svg:svg" leaves "svg"; an empty prefix or a second colon is not a valid qualified name
      // and gives no name.
      if (colon == 0 || name.find(':', colon + 1) != std::string_view::npos) return {};
      name.remove_prefix(colon + 1);
    }
    return name;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

bool IsSvgText(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr) return false;
  return TProlog(data, size).RootIsSvg();
}

bool IsGzip(const std::uint8_t* data, std::size_t size) {
  // 1F 8B are the two bytes that open every gzip member.
  return data != nullptr && size >= 2 && data[0] == 0x1F && data[1] == 0x8B;
}

bool IsSvgData(const std::uint8_t* data, std::size_t size) {
  if (!IsGzip(data, size)) return IsSvgText(data, size);
  // The limit is the sniffing window, so ending as TooLarge is normal here and means that there is
  // enough text to look at. Only Damaged rules the data out.
  TGzipInflater inflater(kSvgSniffBytes);
  inflater.Feed(data, size);
  if (inflater.State() == TGzipInflater::TState::Damaged) return false;
  const std::string& text = inflater.Output();
  return IsSvgText(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

struct TGzipInflater::TStream {
  // The braces zero the stream, and its null allocator fields make zlib use its own allocation.
  z_stream Z{};
};

// When zlib cannot be set up the state starts as Damaged, so Feed never enters its loop and
// callers see the failure through the state.
TGzipInflater::TGzipInflater(std::size_t limit) : stream_(new TStream), limit_(limit) {
  // 16 + MAX_WBITS: a gzip wrapper, nothing else.
  if (inflateInit2(&stream_->Z, 16 + MAX_WBITS) != Z_OK) state_ = TState::Damaged;
}

TGzipInflater::~TGzipInflater() {
  inflateEnd(&stream_->Z);
  delete stream_;
}

// Appends to the output until this input is used up or the state leaves Running; after that,
// further calls change nothing. Nothing points into the caller's data between calls, so the buffer
// may be reused as soon as Feed returns.
TGzipInflater::TState TGzipInflater::Feed(const std::uint8_t* data, std::size_t size) {
  z_stream& z = stream_->Z;
  std::uint8_t chunk[16384];
  while (state_ == TState::Running && size > 0) {
    // zlib counts input in a uInt, which may be narrower than size_t, so larger input goes in by
    // pieces of at most 1 GiB.
    const auto piece = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = piece;
    while (state_ == TState::Running) {
      z.next_out = chunk;
      z.avail_out = sizeof chunk;
      const int status = inflate(&z, Z_NO_FLUSH);
      const std::size_t produced = sizeof chunk - z.avail_out;
      // The output never grows past the limit: with a limit of 100 and 90 bytes held, a chunk of
      // 20 adds 10 and ends as TooLarge. Output of exactly the limit is accepted.
      if (out_.size() + produced > limit_) {
        out_.append(reinterpret_cast<const char*>(chunk), limit_ - out_.size());
        state_ = TState::TooLarge;
      } else {
        out_.append(reinterpret_cast<const char*>(chunk), produced);
        if (status == Z_STREAM_END) {
          state_ = TState::Done;
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
          state_ = TState::Damaged;
        } else if (status == Z_BUF_ERROR || (z.avail_in == 0 && z.avail_out != 0)) {
          break;  // every byte of this piece is taken: more input is needed
        }
      }
    }
    data += piece - z.avail_in;
    size -= piece - z.avail_in;
    if (z.avail_in != 0) break;  // the stream ended (or failed) inside the piece
  }
  return state_;
}

std::string ReadSvgText(TImageInput& input) {
  // Enough of the data to see its root element, then (for an SVG only) the rest.
  std::string raw;
  std::uint8_t chunk[65536];
  const auto readMore = [&]() {
    const std::size_t n = input.Read(chunk, sizeof chunk);
    raw.append(reinterpret_cast<const char*>(chunk), n);
    return n;
  };
  const auto bytes = [&](const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); };
  // The first chunk decides between gzip and plain text; both branches then read on only until the
  // root element can be judged.
  readMore();
  const bool gzip = IsGzip(bytes(raw), raw.size());
  TGzipInflater inflater(kMaxSvgBytes);
  if (gzip) {
    std::size_t fed = 0;
    for (;;) {
      // Only the bytes added since the last turn are fed. Each way out of this loop comes after a
      // Feed, so all of raw is in the inflater by then and can be dropped below.
      inflater.Feed(bytes(raw) + fed, raw.size() - fed);
      fed = raw.size();
      if (inflater.State() != TGzipInflater::TState::Running || inflater.Output().size() >= kSvgSniffBytes) break;
      if (raw.size() >= kMaxSvgBytes || readMore() == 0) break;
    }
    if (!IsSvgText(bytes(inflater.Output()), inflater.Output().size())) throw EUnknownImageFormat();
  } else {
    while (raw.size() < kSvgSniffBytes && !input.Ended() && input.Error() == 0) {
      if (readMore() == 0) break;
    }
    if (!IsSvgText(bytes(raw), raw.size())) throw EUnknownImageFormat();
  }

  const auto tooLarge = [] {
    throw EImageError("The SVG file is too large: at most " + std::to_string(kMaxSvgBytes >> 20) +
                      " MiB of SVG text are supported.");
  };
  if (!gzip) {
    while (readMore() > 0) {
      // Tested after each chunk, so the text passes the limit by less than one chunk before it is
      // refused.
      if (raw.size() > kMaxSvgBytes) tooLarge();
    }
    if (input.Error() != 0) ThrowDamagedError(kKind, "");  // the loader names the read error
    return raw;
  }
  // gzip: inflate as the data comes, dropping what has been inflated.
  std::size_t consumedRaw = raw.size();
  while (inflater.State() == TGzipInflater::TState::Running) {
    raw.clear();
    if (readMore() == 0) break;
    consumedRaw += raw.size();
    // The inflater limits only its output. Compressed input can run on while producing next to
    // nothing, so the input read is capped separately, at twice the text limit.
    if (consumedRaw > 2 * kMaxSvgBytes) tooLarge();
    inflater.Feed(bytes(raw), raw.size());
  }
  // Tested before the state: a failed read also leaves the inflater Running, and would otherwise
  // be reported as a truncated file.
  if (input.Error() != 0) ThrowDamagedError(kKind, "");
  switch (inflater.State()) {
    case TGzipInflater::TState::Done:
      break;
    case TGzipInflater::TState::TooLarge:
      tooLarge();
      break;
    case TGzipInflater::TState::Damaged:
      ThrowDamagedError(kKind, "its gzip data is damaged");
    // The input ended before the gzip stream did.
    case TGzipInflater::TState::Running:
      throw EImageError("The SVG file is truncated.");
  }
  return std::move(inflater.Output());
}

namespace {

// Takes both the standard base64 alphabet and the URL-safe one, which has - and _ in place of +
// and /. Any other character, the padding = included, gives -1.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The payload of a data: URL as the document writes it (between its comma and the end of the attribute or CSS
// value) decoded: base64 skipping whitespace and character references, or percent-encoded text.
std::vector<std::uint8_t> DecodePayload(std::string_view payload, bool base64) {
  std::vector<std::uint8_t> out;
  if (base64) {
    out.reserve(payload.size() / 4 * 3);
    std::uint32_t bits = 0;
    int count = 0;
    for (std::size_t i = 0; i < payload.size(); ++i) {
      const char c = payload[i];
      if (c == '&') {  // a character reference such as &#10; in the attribute
        const std::size_t semicolon = payload.find(';', i);
        if (semicolon == std::string_view::npos) break;
        i = semicolon;
        continue;
      }
      if (IsSpace(static_cast<std::uint8_t>(c)) || c == '\\') continue;
      const int v = Base64Value(c);
      if (v < 0) break;  // padding or the end
      // Four characters of 6 bits fill 24 bits, which leave as three bytes: TWFu has the values
      // 19, 22, 5, 46 and gives 77, 97, 110.
      bits = bits << 6 | static_cast<std::uint32_t>(v);
      if (++count == 4) {
        out.push_back(static_cast<std::uint8_t>(bits >> 16));
        out.push_back(static_cast<std::uint8_t>(bits >> 8));
        out.push_back(static_cast<std::uint8_t>(bits));
        bits = 0;
        count = 0;
      }
    }
    // A short last group drops its unused low bits: TQ== holds 12 bits, 1232, and 1232 >> 4 is 77;
    // three characters hold 18 bits and give two bytes. A single leftover character has too few
    // bits for a byte and is ignored.
    if (count == 2) out.push_back(static_cast<std::uint8_t>(bits >> 4));
    if (count == 3) {
      out.push_back(static_cast<std::uint8_t>(bits >> 10));
      out.push_back(static_cast<std::uint8_t>(bits >> 2));
    }
    return out;
  }
  out.reserve(payload.size());
  for (std::size_t i = 0; i < payload.size(); ++i) {
    // %3C becomes 3 * 16 + 12 = 60. A percent sign without two hex digits after it is kept as it
    // stands.
    if (payload[i] == '%' && i + 2 < payload.size() && HexValue(payload[i + 1]) >= 0 && HexValue(payload[i + 2]) >= 0) {
      out.push_back(static_cast<std::uint8_t>(HexValue(payload[i + 1]) * 16 + HexValue(payload[i + 2])));
      i += 2;
    } else {
      out.push_back(static_cast<std::uint8_t>(payload[i]));
    }
  }
  return out;
}

// Folds only the ASCII letters, so the result does not depend on the locale.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

// Declared ahead because the two functions call each other: CheckEmbedded finds payloads, and
// CheckDecoded returns to it for a payload that is itself an SVG.
void CheckEmbedded(std::string_view xml, const TPictureLimits& limits, int depth);

// depth is 0 for payloads of the document itself and grows by one with each embedded SVG entered.
// At depth 2 an SVG is no longer scanned, which bounds the recursion, while compressed data and
// raster pictures are still checked.
void CheckDecoded(const std::vector<std::uint8_t>& data, const TPictureLimits& limits, int depth) {
  if (IsGzip(data.data(), data.size())) {
    TGzipInflater inflater(kMaxSvgBytes);
    if (inflater.Feed(data.data(), data.size()) == TGzipInflater::TState::TooLarge) {
      throw EImageError("The SVG file embeds compressed data that inflates to more than " +
                        std::to_string(kMaxSvgBytes >> 20) + " MiB.");
    }
    const std::string& text = inflater.Output();
    // Compressed data that is not SVG text was inflated only to test its size.
    if (depth < 2 && IsSvgText(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) {
      CheckEmbedded(text, limits, depth + 1);
    }
    return;
  }
  const TImageKind kind = DetectImageKind(data.data(), data.size());
  if (kind == TImageKind::Unknown) return;
  if (kind == TImageKind::Svg) {
    if (depth < 2)
      CheckEmbedded(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), limits, depth + 1);
    return;
  }
  TLoadOptions options;
  options.Limits = limits;
  try {
    // Called only for its exceptions; the header it returns is not used.
    ReadImageHeader(data.data(), data.size(), options);
  } catch (const EPictureTooLarge& e) {
    std::string reason = e.what();
    const std::string prefix = "The picture is too large";
    // The usual opening is cut off so that the rest, which gives the details, can follow the new
    // wording without saying "too large" twice.
    if (reason.rfind(prefix, 0) == 0) reason = reason.substr(prefix.size());
    throw EPictureTooLarge("The SVG file embeds a picture that is too large" + reason);
  } catch (const EImageError&) {
    // librsvg draws nothing for a picture it cannot read.
  }
}

void CheckEmbedded(std::string_view xml, const TPictureLimits& limits, int depth) {
  // Looks for the colon and then compares the four characters before it, because "data" may be
  // written in any case. Testing at < 4 first keeps at - 4 from wrapping around.
  for (std::size_t at = 0; (at = xml.find(':', at)) != std::string_view::npos; ++at) {
    if (at < 4 || !EqualsIgnoringCase(xml.substr(at - 4, 4), "data")) continue;
    // The media type and its parameters run to the comma; the payload to the end of the value.
    const std::size_t comma = xml.find_first_of(",\"'<>() \t\r\n", at + 1);
    // A quote, bracket or space before any comma means that this is not a data: URL, as in running
    // text such as "data: see below".
    if (comma == std::string_view::npos || xml[comma] != ',') continue;
    // In data:image/png;base64,... the colon is at 4 and the comma at 21, so the header is the 16
    // characters "image/png;base64" and the payload starts at 22.
    const std::string_view header = xml.substr(at + 1, comma - at - 1);
    const bool base64 = header.size() >= 7 && EqualsIgnoringCase(header.substr(header.size() - 7), ";base64");
    // Whitespace does not end the payload, since base64 is often wrapped over several lines.
    std::size_t end = xml.find_first_of("\"'<>)", comma + 1);
    if (end == std::string_view::npos) end = xml.size();
    CheckDecoded(DecodePayload(xml.substr(comma + 1, end - comma - 1), base64), limits, depth);
    // The loop's ++at resumes at end, so a payload is not searched again. end is at least comma +
    // 1, so the position always advances, even after an empty payload.
    at = end - 1;
  }
}

}  // namespace

void CheckEmbeddedData(const std::string& xml, const TPictureLimits& limits) {
  CheckEmbedded(xml, limits, 0);
}
