#include "Manifest.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "ShownText.h"
#include "caption/CaptionText.h"

namespace {

[[noreturn]] void Fail(std::size_t line, std::string reason) {
  throw TManifestError{line, std::move(reason)};
}

// The line of the first byte that is not UTF-8 text, if any.
std::optional<std::size_t> FirstBadLine(std::string_view text) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++line;
    const std::size_t length = Utf8SequenceLength(text.substr(i));
    if (length == 0) return line;
    i += length;
  }
  return std::nullopt;
}

// One field as the reader passed it: the first bytes of its text, and what the whole of it holds.
struct TField {
  std::string Text;       // at most the bytes asked to keep
  std::size_t Bytes = 0;  // the whole field
  std::size_t Units = 0;  // the whole field in UTF-16 code units
  bool Blank = true;      // nothing but blanks (or nothing)
  bool Cut() const { return Bytes > Text.size(); }
};

// Reads RFC 4180 records field by field, counting lines. The text is UTF-8 (checked before).
class TCsvReader {
 public:
  explicit TCsvReader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  std::size_t Line() const { return line_; }

  // Reads the next field of the record under way into `field`, keeping at most `keep` of its bytes; the rest is
  // passed and counted. Returns true when another field of the same record follows (its comma passed), false at
  // the record's end (its line break passed) or at the end of the text.
  bool Next(TField& field, std::size_t keep) {
    field = TField{};
    keep_ = keep;
    if (pos_ < text_.size() && text_[pos_] == '"') {
      Quoted(field);
    } else {
      while (pos_ < text_.size() && text_[pos_] != ',' && !AtLineBreak()) Add(field, text_.substr(pos_++, 1));
    }
    if (pos_ < text_.size() && text_[pos_] == ',') {
      ++pos_;
      return true;
    }
    if (pos_ < text_.size()) LineBreak();
    return false;
  }

 private:
  bool AtLineBreak() const { return text_[pos_] == '\r' || text_[pos_] == '\n'; }

  // Passes a line break (CR LF counts once) and returns it as it stands.
  std::string_view LineBreak() {
    const std::size_t start = pos_;
    pos_ += text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n' ? 2 : 1;
    ++line_;
    return text_.substr(start, pos_ - start);
  }

  void Add(TField& field, std::string_view bytes) {
    for (const char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x80 || b >= 0xC0) ++field.Units;  // a sequence counts at its first byte...
      if (b >= 0xF0) ++field.Units;              // ...and one beyond the basic plane twice
      if (c != ' ' && c != '\t') field.Blank = false;
      if (field.Text.size() < keep_) field.Text += c;
      ++field.Bytes;
    }
  }

  void Quoted(TField& field) {
    const std::size_t opened = line_;
    ++pos_;
    for (;;) {
      if (pos_ >= text_.size()) Fail(opened, "a quoted field is not closed");
      if (text_[pos_] == '"') {
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
          Add(field, "\"");
          pos_ += 2;
          continue;
        }
        ++pos_;
        break;
      }
      if (AtLineBreak()) {
        Add(field, LineBreak());
      } else {
        Add(field, text_.substr(pos_++, 1));
      }
    }
    if (pos_ < text_.size() && text_[pos_] != ',' && !AtLineBreak()) {
      Fail(line_, "text follows the closing quote of a field");
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t keep_ = 0;
};

// The columns, in the order of TManifestRow's cells.
constexpr std::string_view kColumns[] = {"picture",    "output",     "range",      "primary1",
                                         "primary2",   "primary3",   "primary4",   "secondary1",
                                         "secondary2", "secondary3", "secondary4", "settings"};
constexpr std::size_t kColumnCount = std::size(kColumns);

std::optional<std::size_t> ColumnIndex(std::string_view name) {
  for (std::size_t i = 0; i < kColumnCount; ++i) {
    if (kColumns[i] == name) return i;
  }
  return std::nullopt;
}

std::string& CellOf(TManifestRow& row, std::size_t column) {
  switch (column) {
    case 0:
      return row.Picture;
    case 1:
      return row.Output;
    case 2:
      return row.Range;
    case 11:
      return row.Settings;
    default:
      return column < 7 ? row.Primary[column - 3] : row.Secondary[column - 7];
  }
}

bool IsCaption(std::size_t column) {
  return column >= 3 && column <= 10;
}

// Bytes of a header field that are kept: more than any column name, enough to quote it.
constexpr std::size_t kHeaderFieldBytes = 4 * kMaxQuotedCodePoints;

// The header: the first record that is not blank. Its names are checked as they come once the record is known
// not to be blank; blank fields ahead of that are held back (at most kColumnCount + 1 of them: more are not
// needed to name the fault). Returns the column index of each field, or nothing at the end of the text.
std::optional<std::vector<std::size_t>> ReadHeader(TCsvReader& reader) {
  while (!reader.AtEnd()) {
    const std::size_t line = reader.Line();
    std::vector<std::string> pending;  // blank fields not yet checked
    std::vector<std::size_t> columns;
    bool blank = true;
    const auto check = [&](const std::string& name) {
      const std::optional<std::size_t> index = ColumnIndex(name);
      if (!index) {
        Fail(line, "unknown column '" + CellExcerpt(name) +
                       "' (the columns are picture, output, range, primary1 to primary4, secondary1 to "
                       "secondary4 and settings, in lower case)");
      }
      if (std::find(columns.begin(), columns.end(), *index) != columns.end()) {
        Fail(line, "the column '" + name + "' is named twice");
      }
      columns.push_back(*index);
    };
    TField field;
    for (bool more = true; more;) {
      more = reader.Next(field, kHeaderFieldBytes);
      const std::string name = field.Cut() ? field.Text + "..." : field.Text;
      if (blank && field.Blank) {
        if (pending.size() <= kColumnCount) pending.push_back(name);
        continue;
      }
      if (blank) {
        blank = false;
        for (const std::string& earlier : pending) check(earlier);
      }
      check(name);
    }
    if (blank) continue;
    if (std::find(columns.begin(), columns.end(), 0) == columns.end()) {
      Fail(line, "the header row has no picture column");
    }
    return columns;
  }
  return std::nullopt;
}

}  // namespace

std::vector<TManifestRow> ParseManifest(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
  if (const auto line = FirstBadLine(text)) Fail(*line, "the manifest is not UTF-8 text");

  TCsvReader reader(text);
  const std::optional<std::vector<std::size_t>> header = ReadHeader(reader);
  if (!header) Fail(1, "no header row: the first line names the columns, picture among them");
  const std::vector<std::size_t>& columns = *header;

  std::vector<TManifestRow> rows;
  TField field;
  while (!reader.AtEnd()) {
    TManifestRow row;
    row.Line = reader.Line();
    bool blank = true;
    std::size_t count = 0;
    for (bool more = true; more; ++count) {
      const std::size_t column = columns[count];
      const bool caption = IsCaption(column);
      more = reader.Next(field, caption ? 4 * kMaxCaptionUnits : kMaxPathCellBytes);
      if (caption && field.Units > kMaxCaptionUnits) {
        Fail(row.Line, "caption too long (" + std::to_string(field.Units) + " characters, at most " +
                           std::to_string(kMaxCaptionUnits) + ")");
      }
      if (!caption && field.Bytes > kMaxPathCellBytes) {
        Fail(row.Line, std::string(kColumns[column]) + " too long (" + std::to_string(field.Bytes) +
                           " bytes, at most " + std::to_string(kMaxPathCellBytes) + ")");
      }
      if (!field.Blank) blank = false;
      CellOf(row, column) = std::move(field.Text);
      // The field after this one has no column: said before it is read, whatever it holds.
      if (more && count + 1 == columns.size()) {
        Fail(row.Line, "the row has " + std::to_string(columns.size() + 1) + " fields or more, the header " +
                           std::to_string(columns.size()));
      }
    }
    if (blank) continue;
    if (rows.size() == kMaxManifestRows) {
      Fail(row.Line, "more than " + std::to_string(kMaxManifestRows) + " rows: split the manifest");
    }
    if (count != columns.size()) {
      Fail(row.Line, "the row has " + std::to_string(count) + " fields, the header " + std::to_string(columns.size()));
    }
    if (row.Picture.empty()) Fail(row.Line, "the row names no picture");
    rows.push_back(std::move(row));
  }
  return rows;
}
