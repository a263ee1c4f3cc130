#include "settings/IniFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "base/Errors.h"
#include "files/SafeFile.h"

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char FoldCase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

bool IsQuote(char c) {
  return c == '"' || c == '\'';
}

bool IsQuoted(std::string_view s) {
  return s.size() >= 2 && IsQuote(s.front()) && s.front() == s.back();
}

// The name of a section header line ("[name]", blanks allowed around the line and the name; text after
// the closing bracket is ignored), or nothing for any other line.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  const auto close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return Trim(line.substr(1, close - 1));
}

// The position of the '=' of a key line, or npos for a line that holds no key (a blank line, a comment,
// a section header, a line without '=').
std::size_t KeySeparator(std::string_view line) {
  const std::string_view trimmed = Trim(line);
  if (trimmed.empty() || trimmed.front() == ';' || SectionName(line)) return std::string_view::npos;
  return line.find('=');
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hexadecimal digits (at least one) whose value fits in 32 bits.
std::optional<std::uint32_t> ParseHex(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    const int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(d);
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Decimal digits (at least one); the magnitude, or nothing beyond 2^31.
std::optional<std::uint32_t> ParseDecimal(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0x80000000u) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The value as it is written: one line, and quoted when reading would otherwise trim or unquote it.
std::string EncodeValue(std::string_view value) {
  std::string text(value);
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  if (!text.empty() && (IsBlank(text.front()) || IsBlank(text.back()) || IsQuoted(text))) {
    return '"' + text + '"';
  }
  return text;
}

}  // namespace

std::optional<std::int32_t> ParseIniInteger(std::string_view value) {
  if (value.size() >= 3 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
    const auto hex = ParseHex(value.substr(2));
    if (!hex) return std::nullopt;
    return static_cast<std::int32_t>(*hex);
  }
  bool negative = false;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  if (!value.empty() && value.front() == '$') {
    const auto hex = ParseHex(value.substr(1));
    if (!hex) return std::nullopt;
    // Two's complement: "-$1" is -1, "-$FFFFFFFF" is 1.
    return static_cast<std::int32_t>(negative ? 0u - *hex : *hex);
  }
  const auto magnitude = ParseDecimal(value);
  if (!magnitude || (!negative && *magnitude > 0x7FFFFFFFu)) return std::nullopt;
  return static_cast<std::int32_t>(negative ? 0u - *magnitude : *magnitude);
}

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

void TIniFile::EnsureLoaded() {
  if (!loaded_) Reload();
}

void TIniFile::Reload() {
  std::string content;
  std::error_code error;
  try {
    content = source_ == TIniSource::AnyStream ? ReadStreamFile(fileName_, kMaxIniFileSize)
                                               : ReadRegularFile(fileName_, kMaxIniFileSize);
  } catch (const std::system_error& e) {
    error = e.code();
  }
  Parse(content);
  readError_ = error;
  // Missing (also when a folder on the way is missing or is a file) is simply empty; anything else that is there
  // but cannot be read (a folder, a device, a pipe, far too large, refused) is left alone.
  unreadable_ = error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory;
  // Refused on the way: a folder that may not be searched hides whether the file is there at all, and nothing
  // could be written behind it either, so it is as good as missing. (A file that is there and refuses reading
  // is told by stat succeeding.)
  struct stat st {};
  if (error == std::errc::permission_denied && ::stat(fileName_.c_str(), &st) != 0 && errno == EACCES) {
    unreadable_ = false;
  }
}

void TIniFile::LoadFromString(std::string_view text) {
  Parse(text);
  unreadable_ = false;
  readError_.clear();
}

void TIniFile::Parse(std::string_view text) {
  lines_.clear();
  bom_ = text.substr(0, kBom.size()) == kBom;
  if (bom_) text.remove_prefix(kBom.size());
  const auto firstBreak = text.find('\n');
  eol_ = firstBreak != std::string_view::npos && firstBreak > 0 && text[firstBreak - 1] == '\r' ? "\r\n" : "\n";
  while (!text.empty()) {
    const auto lineBreak = text.find('\n');
    if (lineBreak == std::string_view::npos) {
      lines_.push_back({std::string(text), ""});
      break;
    }
    std::string_view line = text.substr(0, lineBreak);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
      lines_.push_back({std::string(line), "\r\n"});
    } else {
      lines_.push_back({std::string(line), "\n"});
    }
    text.remove_prefix(lineBreak + 1);
  }
  loaded_ = true;
}

std::string TIniFile::Text() {
  EnsureLoaded();
  std::string text = bom_ ? std::string(kBom) : std::string();
  for (const TLine& line : lines_) {
    text += line.Text;
    text += line.Eol;
  }
  return text;
}

std::optional<std::size_t> TIniFile::FindSection(std::string_view section) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const auto name = SectionName(lines_[i].Text);
    if (name && SameText(*name, section)) return i;
  }
  return std::nullopt;
}

std::size_t TIniFile::SectionEnd(std::size_t header) const {
  std::size_t end = header + 1;
  while (end < lines_.size() && !SectionName(lines_[end].Text)) ++end;
  return end;
}

std::optional<std::size_t> TIniFile::FindKey(std::string_view section, std::string_view key) const {
  const auto header = FindSection(section);
  if (!header) return std::nullopt;
  const std::size_t end = SectionEnd(*header);
  for (std::size_t i = *header + 1; i < end; ++i) {
    const std::string_view line = lines_[i].Text;
    const auto separator = KeySeparator(line);
    if (separator != std::string_view::npos && SameText(Trim(line.substr(0, separator)), key)) return i;
  }
  return std::nullopt;
}

bool TIniFile::HasKey(std::string_view section, std::string_view key) {
  EnsureLoaded();
  return FindKey(section, key).has_value();
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) {
  EnsureLoaded();
  const auto index = FindKey(section, key);
  if (!index) return std::string(defaultValue);
  const std::string_view line = lines_[*index].Text;
  std::string_view value = Trim(line.substr(KeySeparator(line) + 1));
  if (IsQuoted(value)) value = value.substr(1, value.size() - 2);
  return std::string(value);
}

std::int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, std::int32_t defaultValue) {
  return ParseIniInteger(ReadString(section, key, "")).value_or(defaultValue);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) {
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::InsertLine(std::size_t index, std::string text) {
  // The line before the new one may be the last of the file, without a line break of its own.
  if (index > 0 && lines_[index - 1].Eol.empty()) lines_[index - 1].Eol = eol_;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(index), TLine{std::move(text), eol_});
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  EnsureLoaded();
  const std::string encoded = EncodeValue(value);
  if (const auto index = FindKey(section, key)) {
    // Keep everything up to the value (indentation, the key as spelled, blanks around '=').
    std::string& line = lines_[*index].Text;
    std::size_t start = KeySeparator(line) + 1;
    while (start < line.size() && IsBlank(line[start])) ++start;
    line = line.substr(0, start) + encoded;
    return;
  }
  const std::string keyLine = std::string(key) + "=" + encoded;
  if (const auto header = FindSection(section)) {
    std::size_t last = SectionEnd(*header) - 1;
    while (last > *header && Trim(lines_[last].Text).empty()) --last;
    InsertLine(last + 1, keyLine);
    return;
  }
  if (!lines_.empty() && !Trim(lines_.back().Text).empty()) InsertLine(lines_.size(), "");
  InsertLine(lines_.size(), "[" + std::string(section) + "]");
  InsertLine(lines_.size(), keyLine);
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void TIniFile::DeleteKey(std::string_view section, std::string_view key) {
  EnsureLoaded();
  while (const auto index = FindKey(section, key)) lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*index));
}

void TIniFile::UpdateFile() {
  EnsureLoaded();
  const std::string message = "Unable to write to " + fileName_;
  // A file whose content could not be read would lose that content: leave it as it is.
  if (unreadable_) throw EIniFileError(message);
  const std::string text = Text();
  // The next start would refuse a file over the limit: the one there stays as it is.
  if (text.size() > kMaxIniFileSize) throw EIniFileError(message);
  try {
    ReplaceFileContents(fileName_, text, {.Special = TSpecialTarget::Refuse, .CreateFolders = true});
  } catch (const std::system_error&) {
    throw EIniFileError(message);
  }
}
