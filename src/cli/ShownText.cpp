/*
 * Turns arbitrary bytes into text that can be printed or quoted in a message. Utf8SequenceLength
 * is the one validator: ShownText and CellExcerpt both step through their input by its result and
 * take a 0 as a single stray byte, so the walk moves on at malformed input too. CodePoint checks
 * nothing itself and relies on a non-zero length from the validator.
 */
#include "ShownText.h"

#include <cstdint>

namespace {

// The code point of the well-formed sequence of `length` bytes at `s`.
std::uint32_t CodePoint(std::string_view s, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i])); };
  if (length == 1) return byte(0);
  // The lead byte keeps the bits below its length marker: for C3 A9 the mask is 0x7F >> 2 = 0x1F,
  // which leaves 3, and (3 << 6) | 0x29 gives U+00E9.
  std::uint32_t value = byte(0) & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (byte(i) & 0x3Fu);
  return value;
}

bool Escaped(std::uint32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

std::size_t Utf8SequenceLength(std::string_view s) {
  if (s.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b = byte(0);
  if (b < 0x80) return b == 0 ? 0 : 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;   // no overlong forms
    if (b == 0xED) high = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return 0;
  }
  // This test has to precede byte(1), as a sequence may be cut off by the end of `s`.
  if (s.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

std::string ShownText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8SequenceLength(text.substr(i));
    if (length == 0) {
      // A NUL byte is a control as well, but shown by its byte like anything that is no text.
      const auto b = static_cast<unsigned char>(text[i]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
      ++i;
      continue;
    }
    const std::uint32_t c = CodePoint(text.substr(i), length);
    if (c == '\\') {
      out += "\\\\";
    } else if (Escaped(c)) {
      char digits[8];
      int n = 0;
      // Digits come out lowest first, so U+202E is stored as e, 2, 0, 2 and then copied backwards.
      for (std::uint32_t v = c; n == 0 || v != 0; v >>= 4) digits[n++] = kHex[v & 0xF];
      out += "\\u{";
      while (n > 0) out += digits[--n];
      out += '}';
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

std::string CellExcerpt(std::string_view cell) {
  std::size_t at = 0;
  for (std::size_t points = 0; at < cell.size(); ++points) {
    // Reached only while bytes remain, so a cell of exactly 200 code points comes back whole,
    // without the dots.
    if (points == kMaxQuotedCodePoints) return std::string(cell.substr(0, at)) + "...";
    const std::size_t length = Utf8SequenceLength(cell.substr(at));
    at += length == 0 ? 1 : length;
  }
  return std::string(cell);
}
