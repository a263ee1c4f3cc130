#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "Color.h"
#include "IniFile.h"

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
  // Reads every key, each with its read default (a missing or unconvertible value gives the default).
  void Load();
  // Re-reads the file (keeping lines added to it meanwhile), writes every key and puts the file in place.
  // Throws EIniFileError "Unable to write to <file name>" when the file cannot be written.
  void Save();

  // The same work on a given settings text, without reading or writing the file: `Load` is
  // `ReadFrom(*IniFile)`; `Save` writes through `WriteTo`. Keys go in the order of the settings table.
  void ReadFrom(TIniFile& ini);
  void WriteTo(TIniFile& ini) const;

  const std::string& FileName() const { return IniFile->FileName(); }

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
  // The character the currency command inserts (the section sign); never read from or written to the file.
  char16_t CurrencyChar{};
  std::int32_t ZoomLevel{};  // 1 to 4
};

// The one settings object, owned by this unit; it exists between `InitializeConfig` and `FinalizeConfig`.
extern TConfig* Config;

// Creates `Config` for `fileName` and loads it. An existing `Config` is freed first, without saving.
void InitializeConfig(const std::string& fileName);
// If `Config` exists: saves it, sets `Config` to null and frees the object. When saving fails the object is
// freed all the same and the EIniFileError passes on.
void FinalizeConfig();
// "settings.ini" in the folder of the executable.
std::string DefaultSettingsPath();
