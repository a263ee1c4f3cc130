#include "Manifest.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace {

[[noreturn]] void Fail(std::size_t line, std::string reason) {
  throw TManifestError{line, std::move(reason)};
}

// The length of the UTF-8 sequence at `s` (shortest form, no surrogates, at most U+10FFFF), or 0.
std::size_t Utf8Length(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b = byte(0);
  if (b < 0x80) return b == 0 ? 0 : 1;  // a NUL byte ends every path and is no text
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
  if (s.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// The line of the first byte that is not UTF-8 text, if any.
std::optional<std::size_t> FirstBadLine(std::string_view text) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++line;
    const std::size_t length = Utf8Length(text.substr(i));
    if (length == 0) return line;
    i += length;
  }
  return std::nullopt;
}

struct TRecord {
  std::size_t Line = 0;
  std::vector<std::string> Fields;
};

// Reads RFC 4180 records one at a time, counting lines.
class TCsvReader {
 public:
  explicit TCsvReader(std::string_view text) : text_(text) {}

  bool Next(TRecord& record) {
    if (pos_ >= text_.size()) return false;
    record.Line = line_;
    record.Fields.clear();
    for (;;) {
      record.Fields.push_back(Field());
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size()) LineBreak();
      return true;
    }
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

  std::string Field() {
    std::string field;
    if (pos_ >= text_.size() || text_[pos_] != '"') {
      while (pos_ < text_.size() && text_[pos_] != ',' && !AtLineBreak()) field += text_[pos_++];
      return field;
    }
    const std::size_t opened = line_;
    ++pos_;
    for (;;) {
      if (pos_ >= text_.size()) Fail(opened, "a quoted field is not closed");
      if (text_[pos_] == '"') {
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
          field += '"';
          pos_ += 2;
          continue;
        }
        ++pos_;
        break;
      }
      if (AtLineBreak()) {
        field += LineBreak();
      } else {
        field += text_[pos_++];
      }
    }
    if (pos_ < text_.size() && text_[pos_] != ',' && !AtLineBreak()) {
      Fail(line_, "text follows the closing quote of a field");
    }
    return field;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

bool Blank(const TRecord& record) {
  return std::all_of(record.Fields.begin(), record.Fields.end(),
                     [](const std::string& field) { return field.find_first_not_of(" \t") == std::string::npos; });
}

// The known columns, in the order the header message names them: a name, or a name and a count (primary1 to
// primary4), with where each cell goes in a row.
struct TColumn {
  const char* Name;
  int Count;  // 0: the name alone; n: the name followed by 1 to n
  std::string* (*Cell)(TManifestRow&, int);
};
const TColumn kColumns[] = {
    {"picture", 0, [](TManifestRow& r, int) { return &r.Picture; }},
    {"output", 0, [](TManifestRow& r, int) { return &r.Output; }},
    {"range", 0, [](TManifestRow& r, int) { return &r.Range; }},
    {"primary", 4, [](TManifestRow& r, int i) { return &r.Primary[static_cast<std::size_t>(i)]; }},
    {"secondary", 4, [](TManifestRow& r, int i) { return &r.Secondary[static_cast<std::size_t>(i)]; }},
    {"settings", 0, [](TManifestRow& r, int) { return &r.Settings; }},
    {"scale", 0, [](TManifestRow& r, int) { return &r.Scale; }},
    {"background", 0, [](TManifestRow& r, int) { return &r.Background; }},
    {"smooth", 0, [](TManifestRow& r, int) { return &r.Smooth; }},
    {"svg-width", 0, [](TManifestRow& r, int) { return &r.SvgWidth; }},
};

// Where each column's cell goes in a row.
std::string* CellOf(TManifestRow& row, const std::string& column) {
  for (const TColumn& c : kColumns) {
    if (c.Count == 0) {
      if (column == c.Name) return c.Cell(row, 0);
      continue;
    }
    for (int i = 0; i < c.Count; ++i) {
      if (column == c.Name + std::to_string(i + 1)) return c.Cell(row, i);
    }
  }
  return nullptr;
}

// "picture, output, range, primary1 to primary4, ... and smooth".
std::string KnownColumns() {
  std::string text;
  const std::size_t count = std::size(kColumns);
  for (std::size_t i = 0; i < count; ++i) {
    const TColumn& c = kColumns[i];
    if (i > 0) text += i + 1 == count ? " and " : ", ";
    text += c.Count == 0 ? std::string(c.Name) : c.Name + std::string("1 to ") + c.Name + std::to_string(c.Count);
  }
  return text;
}

}  // namespace

std::vector<TManifestRow> ParseManifest(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
  if (const auto line = FirstBadLine(text)) Fail(*line, "the manifest is not UTF-8 text");

  TCsvReader reader(text);
  TRecord record;
  std::vector<std::string> columns;
  while (columns.empty() && reader.Next(record)) {
    if (Blank(record)) continue;
    TManifestRow probe;
    for (const std::string& name : record.Fields) {
      if (CellOf(probe, name) == nullptr) {
        Fail(record.Line, "unknown column '" + name + "' (the columns are " + KnownColumns() + ", in lower case)");
      }
      if (std::find(columns.begin(), columns.end(), name) != columns.end()) {
        Fail(record.Line, "the column '" + name + "' is named twice");
      }
      columns.push_back(name);
    }
    if (std::find(columns.begin(), columns.end(), "picture") == columns.end()) {
      Fail(record.Line, "the header row has no picture column");
    }
  }
  if (columns.empty()) Fail(1, "no header row: the first line names the columns, picture among them");

  std::vector<TManifestRow> rows;
  while (reader.Next(record)) {
    if (Blank(record)) continue;
    if (rows.size() == kMaxManifestRows) {
      Fail(record.Line, "more than " + std::to_string(kMaxManifestRows) + " rows: split the manifest");
    }
    if (record.Fields.size() != columns.size()) {
      Fail(record.Line, "the row has " + std::to_string(record.Fields.size()) + " fields, the header " +
                            std::to_string(columns.size()));
    }
    TManifestRow row;
    row.Line = record.Line;
    for (std::size_t i = 0; i < columns.size(); ++i) *CellOf(row, columns[i]) = std::move(record.Fields[i]);
    if (row.Picture.empty()) Fail(record.Line, "the row names no picture");
    rows.push_back(std::move(row));
  }
  return rows;
}
