#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "base/Color.h"
#include "base/Geometry.h"
#include "settings/IniFile.h"

// Every setting that survives between runs. The rest of the program reads and writes the fields of the
// global `Config` in place; only `Load` and `Save` touch the settings file.
class TConfig {
 public:
  // No file access happens here; every field takes its built-in value.
  explicit TConfig(std::string fileName);
  virtual ~TConfig() = default;
  TConfig(const TConfig&) = delete;
  TConfig& operator=(const TConfig&) = delete;

  // Puts the built-in value into every field.
  void SetDefaults();
  // Reads every key, each with its read default (a missing or unconvertible value gives the default). A file
  // that is there but cannot be used (see `FileUnusable`) reads as empty. `source` says what the file may be:
  // the settings file kept between runs is a regular file; a file named to be read once (the renderer's
  // --settings) may be anything `cat` reads, within the same size limit.
  void Load(TIniSource source = TIniSource::RegularFile);
  // Re-reads the file (keeping lines added to it meanwhile), writes every key and puts the file in place.
  // Throws EIniFileError "Unable to write to <file name>" when the file cannot be written.
  void Save();

  // The same work on a given settings text, without reading or writing the file: `Load` is
  // `ReadFrom(*IniFile)`; `Save` writes through `WriteTo`. Keys go in the order of the settings table.
  void ReadFrom(TIniFile& ini);
  void WriteTo(TIniFile& ini) const;

  const std::string& FileName() const { return IniFile->FileName(); }
  // The settings file was there at `Load` but could not be used (a folder, a pipe, a device, over 16 MiB,
  // unreadable): this session runs on the read defaults and the file is left as it is (`FinalizeConfig` does not
  // write it). `LoadError` says why.
  bool FileUnusable() const { return fileUnusable_; }
  std::error_code LoadError() const { return loadError_; }

  std::unique_ptr<TIniFile> IniFile;

  std::string PrimaryFontName{};    // UTF-8
  std::uint8_t PrimaryFontStyle{};  // TFontStyle bits; bits 4 to 7 carry no style
  std::int32_t PrimaryFontSize{};   // points
  TColor PrimaryFontColor{};
  std::uint8_t PrimaryFontCharset{};
  std::string SecondaryFontName{};
  std::uint8_t SecondaryFontStyle{};
  std::int32_t SecondaryFontSize{};
  TColor SecondaryFontColor{};
  std::uint8_t SecondaryFontCharset{};
  // Caption boxes in pixels of one 44x44 icon: where the boxes start out; moving a box does not change them.
  std::int32_t PrimaryCaptionLeft{};
  std::int32_t PrimaryCaptionTop{};
  std::int32_t PrimaryCaptionWidth{};
  std::int32_t PrimaryCaptionHeight{};
  std::int32_t SecondaryCaptionLeft{};
  std::int32_t SecondaryCaptionTop{};
  std::int32_t SecondaryCaptionWidth{};
  std::int32_t SecondaryCaptionHeight{};
  // A caption box that does not lie on whole pixels, exactly (left, top, right, bottom): the "box" key of the
  // caption's section, "box=L,T,W,H" in decimals. It counts only while each of its values rounds to the matching
  // integer field (a hand-edited integer key wins); see CaptionBoxOf. Unset when there is none.
  std::optional<TFloatRect> PrimaryCaptionBox;
  std::optional<TFloatRect> SecondaryCaptionBox;
  // Icon n is index n-1.
  std::array<bool, 4> PrimaryCaptionVisible{};
  std::array<bool, 4> SecondaryCaptionVisible{};
  std::int32_t PrimaryAALevel{};  // 0 no antialiasing, 1 to 4 antialiasing x1 to x4
  std::int32_t SecondaryAALevel{};
  bool FrameVisible{};
  bool FrameDoubleWidth{};
  bool FrameRoundedCorners{};
  TColor FrameColorNormal{};
  TColor FrameColorHighlighted{};
  // Icons 2 to 4 follow icon 1's shifts: indices 1 to 3; index 0 is unused and stays false.
  std::array<bool, 4> IconLock{};
  // Shifts of icon n (index n-1), -100 to 100.
  std::array<std::int32_t, 4> IconHue{};
  std::array<std::int32_t, 4> IconSat{};
  std::array<std::int32_t, 4> IconLum{};
  bool FreeSelection{};  // the range selection window allows a free rectangle
  // What a picture's transparency stands on: 0 black (the classic rules), 1 the colour BackgroundColor, 2 kept
  // transparent (TBackgroundKind); and whether a range larger than the icon is averaged into it. Both programs take
  // them from the settings; a file is given these keys only once they are chosen.
  std::int32_t Background{};
  TColor BackgroundColor{};
  bool Smooth{};
  // The character the currency command inserts (the section sign); never read from or written to the file.
  char16_t CurrencyChar{};
  std::int32_t ZoomLevel{};  // 1 to 4

 private:
  bool fileUnusable_ = false;
  std::error_code loadError_;
};

// A caption box of the settings (caption 1 the primary, 2 the secondary), as both programs take it: the exact box
// when it agrees with the integer keys (each of its left, top, width and height rounds to the matching key),
// else the integer keys.
TFloatRect CaptionBoxOf(const TConfig& config, int caption);
// Keeps a box the user placed: the integer keys take its left, top, width and height rounded to the nearest
// (halves away from zero), and a box off whole pixels is kept exactly besides; a box on whole pixels drops it.
void StoreCaptionBox(TConfig& config, int caption, const TFloatRect& box);
// A value as a settings integer: rounded to the nearest, halves away from zero, held within the 32-bit range.
std::int32_t SettingsInteger(double value);

// The one settings object, owned by this unit; it exists between `InitializeConfig` and `FinalizeConfig`.
extern TConfig* Config;

// Creates `Config` for `fileName` and loads it. An existing `Config` is freed first, without saving.
void InitializeConfig(const std::string& fileName);
// If `Config` exists: saves it (unless its file was unusable at start, see `FileUnusable`), sets `Config` to null
// and frees the object. When saving fails the object is freed all the same and the EIniFileError passes on.
void FinalizeConfig();

// Why a settings file cannot be used, as a sentence part for a message: the system's reason, or a plain word on
// a file that is not a regular file or is beyond the size limit.
std::string SettingsProblemText(const std::error_code& error);
// The message the window shows at start about a settings file that is there but unusable; empty when it is fine.
std::string UnusableSettingsMessage(const TConfig& config);

// What decides where the settings file lives, handed in whole so that the rule can be tried with any folder and
// environment (tests may run as root, for whom every folder is writable).
struct TSettingsLocation {
  std::string ExecutableDir;           // the folder of the executable, without a trailing separator
  bool FileBesideExecutable = false;   // a settings.ini is there (whatever kind of file it is)
  bool ExecutableDirWritable = false;  // the user may make new files in that folder
  std::string XdgConfigHome;           // $XDG_CONFIG_HOME as set; empty when unset
  std::string Home;  // $HOME, or the home of the password database when HOME is unset, empty or not absolute
};

// The settings file of both programs. "settings.ini" beside the executable when it is there or when its folder
// is writable (a copy run from its build or unpacked folder keeps its settings beside it); otherwise
// "$XDG_CONFIG_HOME/brenvale/settings.ini", with "~/.config" when XDG_CONFIG_HOME is unset, empty or not an
// absolute path. With neither an absolute XDG_CONFIG_HOME nor an absolute home, beside the executable after all
// (a save then fails with "Unable to write to" that path).
std::string ResolveSettingsPath(const TSettingsLocation& where);
// The location as this process sees it: the executable's folder, its settings.ini and writability, the environment.
TSettingsLocation CurrentSettingsLocation();
// ResolveSettingsPath(CurrentSettingsLocation()).
std::string DefaultSettingsPath();
