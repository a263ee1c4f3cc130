#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// A private-profile settings file ("[section]" lines opening sections, "key=value" lines holding values),
// read and written in the manner of the Windows profile functions:
//
// - Sections and keys are found without regard to ASCII case; when a section or a key occurs twice,
//   the first occurrence is the one read and written. Key lines before the first section belong to none.
// - A value is the text after the first '=', trimmed of blanks; a value enclosed in a matching pair of
//   double or single quotes loses them when read. A line starting with ';' is a comment.
// - A write replaces the value where it stands and leaves every other line as it is; a missing key is
//   appended to its section after the section's last non-blank line; a missing section is appended to
//   the end of the file, after one blank line when the file has any content.
// - The file's line ending (taken from its first line break; LF for a new file) and a UTF-8 byte-order
//   mark are kept. Text is handled as UTF-8 bytes.
//
// The file is read when first needed; a missing file reads as empty, and so does one that cannot be read
// (refused, not a regular file, or over kMaxIniFileSize, far beyond any settings file); that one is then never
// overwritten, since its content is unknown. A file behind a folder that may not be searched (EACCES on the way)
// cannot be told from a missing one, and cannot be written either: it reads as missing. Reading a regular file
// never waits: a named pipe or a device is refused unopened (see TIniSource for the other way).
// Writes stay in memory until `UpdateFile`, which puts the whole new text in place in one atomic step; a text
// over kMaxIniFileSize is never written, since reading would refuse it.
// The largest file taken as a settings file (16 MiB).
constexpr std::uint64_t kMaxIniFileSize = std::uint64_t{16} << 20;

// What a settings file may be when it is read.
enum class TIniSource {
  RegularFile,  // a regular file only, never waiting: the settings both programs keep
  AnyStream,    // whatever `cat` reads (a pipe or FIFO once its writer comes, /dev/null, a /dev/fd entry),
                // bounded by kMaxIniFileSize all the same; a folder or a terminal is refused. For a file named to be
                // read once (the renderer's --settings): a pipe cannot be read a second time, so never saved.
};

class TIniFile {
 public:
  // No file access happens here.
  explicit TIniFile(std::string fileName);

  // How the file is read from now on (RegularFile unless set).
  void SetSource(TIniSource source) { source_ = source; }

  const std::string& FileName() const { return fileName_; }

  std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue);
  // Whether the key stands in its section (whatever its value).
  bool HasKey(std::string_view section, std::string_view key);
  // The value converted by `ParseIniInteger`; a value that does not convert gives `defaultValue`.
  std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t defaultValue);
  // Read as an integer whose default is 0 or 1; any non-zero value is true.
  bool ReadBool(std::string_view section, std::string_view key, bool defaultValue);

  // A value with line breaks gets blanks in their place (a value is one line); one whose blanks or
  // quotes at either end would be lost on reading is written inside double quotes, so that reading
  // gives back exactly what was written.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);
  // Removes the key's lines from its section, so that reading it gives its default again; every other line stays.
  void DeleteKey(std::string_view section, std::string_view key);

  // Writes the complete text to the file through ReplaceFileContents, making missing folders on the way
  // (0700). Throws EIniFileError "Unable to write to <file name>" on any failure, the earlier file staying
  // byte for byte intact; a file that is not a regular file is never written, nor a text over kMaxIniFileSize.
  void UpdateFile();

  // Why the last read found no content: ENOENT or ENOTDIR for a missing file, EISDIR, a TFileProblem or another
  // errno for a file that is there but cannot be used. Empty when the file was read (or text was given).
  std::error_code ReadError() const { return readError_; }
  // The file is there but could not be read: it reads as empty and is never overwritten.
  bool Unusable() const { return unreadable_; }

  // Reads the file from disk again, dropping writes not yet put in the file by `UpdateFile`.
  void Reload();

  // Takes `text` as the file's content instead of reading the file (as if the file held it).
  void LoadFromString(std::string_view text);

  // The complete text `UpdateFile` would write. Without writes, it is the text that was read, byte for byte.
  std::string Text();

 private:
  struct TLine {
    std::string Text;  // without its line break
    std::string Eol;   // "\r\n", "\n", or "" for a last line without a break
  };

  void EnsureLoaded();
  void Parse(std::string_view text);
  // The index of the first header line of `section`, if any.
  std::optional<std::size_t> FindSection(std::string_view section) const;
  // One past the last line of the section whose header is at `header`.
  std::size_t SectionEnd(std::size_t header) const;
  std::optional<std::size_t> FindKey(std::string_view section, std::string_view key) const;
  void InsertLine(std::size_t index, std::string text);

  std::string fileName_;
  TIniSource source_ = TIniSource::RegularFile;
  std::vector<TLine> lines_;
  std::string eol_ = "\n";
  bool bom_ = false;
  bool loaded_ = false;
  bool unreadable_ = false;  // the file exists but its content could not be read
  std::error_code readError_;
};

// The integer of a value as `ReadInteger` reads it. A value of three or more characters beginning with
// "0x" or "0X" is hexadecimal; any other is an optional sign followed by decimal digits or, after a '$',
// hexadecimal digits. Hexadecimal values of up to 32 bits wrap into the signed range ("0xFFFFFFFF" is -1);
// decimal ones must lie in the signed 32-bit range. Anything else, an empty value included, has no integer.
std::optional<std::int32_t> ParseIniInteger(std::string_view value);
