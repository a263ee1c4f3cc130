#include "Manifest.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "ShownText.h"
#include "caption/CaptionText.h"

namespace {

// TManifestError does not derive from std::exception, so a handler for that type does not catch
// it.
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

// Reads RFC 4180 records field by field, counting lines, with `separator` between fields (a comma, a semicolon or
// a tab). The text is UTF-8 (checked before).
class TCsvReader {
 public:
  TCsvReader(std::string_view text, char separator) : text_(text), separator_(separator) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  std::size_t Line() const { return line_; }

  // Reads the next field of the record under way into `field`, keeping at most `keep` of its bytes; the rest is
  // passed and counted. Returns true when another field of the same record follows (its separator passed), false
  // at the record's end (its line break passed) or at the end of the text.
  bool Next(TField& field, std::size_t keep) {
    field = TField{};
    keep_ = keep;
    if (pos_ < text_.size() && text_[pos_] == '"') {
      Quoted(field);
    } else {
      while (pos_ < text_.size() && text_[pos_] != separator_ && !AtLineBreak()) Add(field, text_.substr(pos_++, 1));
    }
    if (pos_ < text_.size() && text_[pos_] == separator_) {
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
    if (pos_ < text_.size() && text_[pos_] != separator_ && !AtLineBreak()) {
      Fail(line_, "text follows the closing quote of a field");
    }
  }

  std::string_view text_;
  char separator_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t keep_ = 0;
};

// The separator of a manifest: the first comma, semicolon or tab outside quotes on the header line (the first line
// that is not blank), as spreadsheets in many locales write semicolons; a comma when there is none.
char SeparatorOf(std::string_view text) {
  bool quoted = false;
  bool started = false;  // the header line has begun: something else than blanks and line breaks was seen
  for (const char c : text) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == ',' || c == ';' || c == '\t') return c;
    if (c == '\n' || c == '\r') {
      if (started) break;
      continue;
    }
    if (c != ' ') started = true;
  }
  return ',';
}

// The known columns, in the order the header message names them: a name, or a name and a count (primary1 to
// primary4), with where each cell goes in a row. A header name is matched without regard to case or blanks around it.
struct TColumn {
  std::string_view Name;
  int Count;     // 0: the name alone; n: the name followed by 1 to n
  bool Caption;  // its cells hold caption text (bounded by the caption limit), else a path or a value
  std::string& (*Cell)(TManifestRow&, int);
};
const TColumn kColumns[] = {
    {"picture", 0, false, [](TManifestRow& r, int) -> std::string& { return r.Picture; }},
    {"output", 0, false, [](TManifestRow& r, int) -> std::string& { return r.Output; }},
    {"range", 0, false, [](TManifestRow& r, int) -> std::string& { return r.Range; }},
    {"primary", 0, true, [](TManifestRow& r, int) -> std::string& { return r.PrimaryAll; }},
    {"primary", 4, true, [](TManifestRow& r, int i) -> std::string& { return r.Primary[static_cast<std::size_t>(i)]; }},
    {"secondary", 0, true, [](TManifestRow& r, int) -> std::string& { return r.SecondaryAll; }},
    {"secondary", 4, true,
     [](TManifestRow& r, int i) -> std::string& { return r.Secondary[static_cast<std::size_t>(i)]; }},
    {"settings", 0, false, [](TManifestRow& r, int) -> std::string& { return r.Settings; }},
    {"scale", 0, false, [](TManifestRow& r, int) -> std::string& { return r.Scale; }},
    {"background", 0, false, [](TManifestRow& r, int) -> std::string& { return r.Background; }},
    {"smooth", 0, false, [](TManifestRow& r, int) -> std::string& { return r.Smooth; }},
    {"svg-width", 0, false, [](TManifestRow& r, int) -> std::string& { return r.SvgWidth; }},
};

// A column of the header: which known column, and which of its numbered cells.
struct THeaderColumn {
  const TColumn* Column;
  int Index;
  std::string Name() const {
    return std::string(Column->Name) + (Column->Count == 0 ? std::string() : std::to_string(Index + 1));
  }
  bool operator==(const THeaderColumn& other) const { return Column == other.Column && Index == other.Index; }
};

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<THeaderColumn> ColumnNamed(std::string_view name) {
  const std::string wanted = Lower(Trimmed(name));
  for (const TColumn& c : kColumns) {
    if (c.Count == 0) {
      if (wanted == c.Name) return THeaderColumn{&c, 0};
      continue;
    }
    for (int i = 0; i < c.Count; ++i) {
      if (wanted == std::string(c.Name) + std::to_string(i + 1)) return THeaderColumn{&c, i};
    }
  }
  return std::nullopt;
}

// "picture, output, range, primary, primary1 to primary4, ... and smooth".
std::string KnownColumns() {
  std::string text;
  const std::size_t count = std::size(kColumns);
  for (std::size_t i = 0; i < count; ++i) {
    const TColumn& c = kColumns[i];
    if (i > 0) text += i + 1 == count ? " and " : ", ";
    text += c.Count == 0 ? std::string(c.Name)
                         : std::string(c.Name) + "1 to " + std::string(c.Name) + std::to_string(c.Count);
  }
  return text;
}

// Bytes of a header field that are kept: more than any column name, enough to quote it.
constexpr std::size_t kHeaderFieldBytes = 4 * kMaxQuotedCodePoints;

// The header: the first record that is not blank. Its names are checked as they come once the record is known
// not to be blank; blank fields ahead of that are held back (at most one more than there are columns: more are not
// needed to name the fault). Returns the column of each field, or nothing at the end of the text.
std::optional<std::vector<THeaderColumn>> ReadHeader(TCsvReader& reader) {
  constexpr std::size_t kColumnCount = 2 + 4 * 2 + 9;
  while (!reader.AtEnd()) {
    const std::size_t line = reader.Line();
    std::vector<std::string> pending;  // blank fields not yet checked
    std::vector<THeaderColumn> columns;
    bool blank = true;
    const auto check = [&](const std::string& name) {
      const std::optional<THeaderColumn> column = ColumnNamed(name);
      if (!column) Fail(line, "unknown column '" + CellExcerpt(name) + "' (the columns are " + KnownColumns() + ")");
      if (std::find(columns.begin(), columns.end(), *column) != columns.end()) {
        Fail(line, "the column '" + column->Name() + "' is named twice");
      }
      columns.push_back(*column);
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
    if (std::none_of(columns.begin(), columns.end(), [](const THeaderColumn& c) { return c.Column == &kColumns[0]; })) {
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

  TCsvReader reader(text, SeparatorOf(text));
  const std::optional<std::vector<THeaderColumn>> header = ReadHeader(reader);
  if (!header) Fail(1, "no header row: the first line names the columns, picture among them");
  const std::vector<THeaderColumn>& columns = *header;

  std::vector<TManifestRow> rows;
  TField field;
  while (!reader.AtEnd()) {
    TManifestRow row;
    row.Line = reader.Line();
    bool blank = true;
    std::size_t count = 0;
    for (bool more = true; more; ++count) {
      const THeaderColumn& column = columns[count];
      const bool caption = column.Column->Caption;
      more = reader.Next(field, caption ? 4 * kMaxCaptionUnits : kMaxPathCellBytes);
      if (caption && field.Units > kMaxCaptionUnits) {
        Fail(row.Line, "caption too long (" + std::to_string(field.Units) + " characters, at most " +
                           std::to_string(kMaxCaptionUnits) + ")");
      }
      if (!caption && field.Bytes > kMaxPathCellBytes) {
        Fail(row.Line, column.Name() + " too long (" + std::to_string(field.Bytes) + " bytes, at most " +
                           std::to_string(kMaxPathCellBytes) + ")");
      }
      if (!field.Blank) blank = false;
      column.Column->Cell(row, column.Index) = std::move(field.Text);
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
