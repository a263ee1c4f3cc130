#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A button set: a CSV file (RFC 4180, UTF-8, an optional byte-order mark) whose header row names its columns, in
// any order and without regard to case or blanks around the names: picture (required), output, range, primary
// (the primary caption of all four icons), primary1 to primary4 (of one icon, where the cell is not empty),
// secondary and secondary1 to secondary4 likewise, settings, scale, background, smooth, svg-width. Each further row
// is one strip (at each of its scales). A missing column reads as empty cells. The fields are separated by the
// first comma, semicolon or tab on the header line (a comma when there is none), as spreadsheets in many locales
// write them; cells are taken as they stand, blanks included.
struct TManifestRow {
  std::size_t Line = 0;  // the line the row starts on, counting from 1
  std::string Picture;   // never empty
  std::string Output;
  std::string Range;
  std::array<std::string, 4> Primary;
  std::array<std::string, 4> Secondary;
  std::string Settings;
  std::string Scale = {};         // as --scale takes it
  std::string Background = {};    // as --background takes it
  std::string Smooth = {};        // 1 or 0 (yes or no)
  std::string PrimaryAll = {};    // the primary caption of every icon whose own cell is empty
  std::string SecondaryAll = {};  // likewise the secondary caption
  std::string SvgWidth = {};      // as --svg-width takes it
};

// The most rows a manifest may have: a button set of far more is a mistake, and each row holds memory until the
// batch ends.
inline constexpr std::size_t kMaxManifestRows = 10000;

// Why a manifest cannot be used, and the line that shows it.
struct TManifestError {
  std::size_t Line;
  std::string Reason;
};

// The longest path a cell may hold (picture, output, settings), in bytes: the system's own limit on a path. A
// range cell has the same bound.
inline constexpr std::size_t kMaxPathCellBytes = 4095;

// The rows of a manifest, in file order. Records end at a line break (CR LF, LF or a lone CR); a field in double
// quotes may hold commas, line breaks and doubled quotes. Lines and rows whose cells are all empty (or blanks) are
// skipped, before the header too. Throws TManifestError for text that is not UTF-8 (or holds a NUL), an
// unclosed quote, text after a closing quote, an unknown, repeated or missing picture column, a row whose number
// of fields is not the header's, a row without a picture, a row beyond kMaxManifestRows, a caption cell of more
// than kMaxCaptionUnits UTF-16 code units and any other cell of more than kMaxPathCellBytes bytes. The text is
// read once, field by field: a row with more fields than the header fails as soon as the extra field starts, and
// no cell costs more memory than its bound, so what a manifest costs follows its rows, not its size.
std::vector<TManifestRow> ParseManifest(std::string_view text);
