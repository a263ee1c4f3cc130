#include "SetRow.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Decimal.h"

namespace {

// Whether `text` is well-formed UTF-8 (the manifest refuses anything else).
bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// UTF-16 caption text as UTF-8; a lone surrogate (which no text the user typed holds) gives nothing.
std::optional<std::string> Utf8(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A cell as RFC 4180 writes it: in quotes, with quotes doubled, when it holds a separator, a quote or a line break
// (or starts or ends with a blank, which some spreadsheets trim).
std::string CsvCell(const std::string& text) {
  const bool quote = text.find_first_of(",;\t\"\r\n") != std::string::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) return text;
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// A word for a POSIX shell: in single quotes where it needs any, a single quote as '\''.
std::string ShellWord(const std::string& text) {
  if (!text.empty() && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                                              "@%+=:,./-_") == std::string::npos) {
    return text;
  }
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The eight caption texts in UTF-8, primary 1 to 4 then secondary 1 to 4; nothing when one is not text.
std::optional<std::array<std::string, 8>> CaptionTexts(const TStripDocument& document) {
  std::array<std::string, 8> texts;
  for (int caption = 1; caption <= 2; ++caption) {
    for (std::size_t i = 0; i < kIconCount; ++i) {
      const auto text = Utf8(document.Composition.Caption(caption).Text[i]);
      if (!text) return std::nullopt;
      texts[static_cast<std::size_t>(caption - 1) * kIconCount + i] = *text;
    }
  }
  return texts;
}

}  // namespace

bool RowMakesTheStrip(const TStripDocument& document) {
  return !document.PictureName.empty() && !document.BaseIcon.Empty() && document.IconPicture == document.Picture &&
         document.IconRange == document.SourceRect;
}

std::string SetHeader() {
  return "picture,range,primary1,primary2,primary3,primary4,secondary1,secondary2,secondary3,secondary4,settings,"
         "scale\n";
}

namespace {

// The scales the save writes, as --scale and the scale column take them: "1", "1,2".
std::string ScalesText(int scales) {
  std::string text;
  for (int k = 1; k <= kMaxStripScale; ++k) {
    if ((scales & (1 << (k - 1))) == 0) continue;
    if (!text.empty()) text += ',';
    text += std::to_string(k);
  }
  return text.empty() ? "1" : text;
}

}  // namespace

std::string SetRow(const TStripDocument& document, const std::string& styleFile) {
  const auto texts = CaptionTexts(document);
  if (document.PictureName.empty() || !texts || !IsUtf8(document.PictureName) || !IsUtf8(styleFile)) return {};
  std::string row = CsvCell(document.PictureName) + "," + CsvCell(RangeText(document.SourceRect));
  for (const std::string& text : *texts) row += "," + CsvCell(text);
  return row + "," + CsvCell(styleFile) + "," + CsvCell(ScalesText(document.OutputScales)) + "\n";
}

std::string RenderCommand(const TStripDocument& document, const std::string& styleFile, const std::string& output) {
  const auto texts = CaptionTexts(document);
  if (document.PictureName.empty() || !texts) return {};
  std::string command =
      "brenvale-render --settings " + ShellWord(styleFile) + " --range " + ShellWord(RangeText(document.SourceRect));
  for (std::size_t i = 0; i < texts->size(); ++i) {
    if ((*texts)[i].empty()) continue;
    command += i < kIconCount ? " --primary " : " --secondary ";
    command += ShellWord(std::to_string(i % kIconCount + 1) + "=" + (*texts)[i]);
  }
  if (document.OutputScales != 1) command += " --scale " + ShellWord(ScalesText(document.OutputScales));
  // A picture or output named like an option would be taken for one: "--" ends the options.
  return command + " -o " + ShellWord(output) + " -- " + ShellWord(document.PictureName) + "\n";
}
