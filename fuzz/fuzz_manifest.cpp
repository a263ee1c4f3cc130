// Parses arbitrary bytes as a button-set manifest and checks what must hold for any input: either a manifest error
// with a line inside the text, or rows in line order whose cells are within their bounds, each naming a picture;
// and that every cell, and every error reason, prints as escaped text with nothing a terminal acts on.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Manifest.h"
#include "ShownText.h"
#include "caption/CaptionText.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Printable text: well-formed UTF-8 without controls; ShownText's output must always be such.
void CheckPrintable(const std::string& shown) {
  for (std::size_t i = 0; i < shown.size();) {
    const std::size_t length = Utf8SequenceLength(std::string_view(shown).substr(i));
    Check(length > 0);
    const auto b = static_cast<unsigned char>(shown[i]);
    Check(length > 1 || (b >= 0x20 && b != 0x7F));
    if (length == 2) Check(!(b == 0xC2 && static_cast<unsigned char>(shown[i + 1]) <= 0x9F));
    if (length == 3 && b == 0xE2) {
      const auto b1 = static_cast<unsigned char>(shown[i + 1]);
      const auto b2 = static_cast<unsigned char>(shown[i + 2]);
      Check(!(b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) && !(b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9));
    }
    i += length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckPrintable(ShownText(input));
  Check(CellExcerpt(input).size() <= input.size() + 3);
  std::size_t lines = 1;
  for (const char c : input) lines += c == '\n' || c == '\r';
  try {
    const std::vector<TManifestRow> rows = ParseManifest(input);
    Check(rows.size() <= kMaxManifestRows);
    std::size_t previous = 0;
    for (const TManifestRow& row : rows) {
      Check(row.Line > previous && row.Line <= lines);
      previous = row.Line;
      Check(!row.Picture.empty());
      for (const std::string* path : {&row.Picture, &row.Output, &row.Range, &row.Settings}) {
        Check(path->size() <= kMaxPathCellBytes);
        CheckPrintable(ShownText(*path));
      }
      for (const auto* captions : {&row.Primary, &row.Secondary}) {
        for (const std::string& caption : *captions) Check(Utf16Length(caption) <= kMaxCaptionUnits);
      }
    }
  } catch (const TManifestError& e) {
    Check(e.Line >= 1 && e.Line <= lines);
    Check(!e.Reason.empty());
    CheckPrintable(ShownText(e.Reason));
  }
  return 0;
}
