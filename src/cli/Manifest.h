#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A button set: a CSV file (RFC 4180, UTF-8, an optional byte-order mark) whose header row names its columns, in
// any order: picture (required), output, range, primary1 to primary4, secondary1 to secondary4, settings, scale,
// background, smooth, svg-width. Each further row is one strip (at each of its scales). A missing column reads as empty
// cells.
struct TManifestRow {
  std::size_t Line = 0;  // the line the row starts on, counting from 1
  std::string Picture;   // never empty
  std::string Output;
  std::string Range;
  std::array<std::string, 4> Primary;
  std::array<std::string, 4> Secondary;
  std::string Settings;
  std::string Scale = {};       // as --scale takes it
  std::string Background = {};  // as --background takes it
  std::string Smooth = {};      // 1 or 0 (yes or no)
  std::string SvgWidth = {};    // as --svg-width takes it
};

// The most rows a manifest may have: a button set of far more is a mistake, and each row holds memory until the
// batch ends.
inline constexpr std::size_t kMaxManifestRows = 10000;

// Why a manifest cannot be used, and the line that shows it.
struct TManifestError {
  std::size_t Line;
  std::string Reason;
};

// The rows of a manifest, in file order. Records end at a line break (CR LF, LF or a lone CR); a field in double
// quotes may hold commas, line breaks and doubled quotes. Lines and rows whose cells are all empty (or blanks) are
// skipped, before the header too. Throws TManifestError for text that is not UTF-8 (or holds a NUL), an
// unclosed quote, text after a closing quote, an unknown, repeated or missing picture column, a row whose number
// of fields is not the header's, a row without a picture, and a row beyond kMaxManifestRows.
std::vector<TManifestRow> ParseManifest(std::string_view text);
