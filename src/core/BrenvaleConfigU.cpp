/*
 * Keeps the program's settings in memory and moves them to and from an ini file, whose place it
 * also works out. One table, VisitKeys, names the keys; ReadFrom walks it with a TReader and
 * WriteTo with a TWriter. InitializeConfig loads the global Config, the program changes its fields
 * in place, and FinalizeConfig saves and frees it. The path comes from two steps:
 * CurrentSettingsLocation gathers facts from the system, and ResolveSettingsPath decides from
 * those facts alone.
 */
#include "BrenvaleConfigU.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "SafeFile.h"

TConfig* Config = nullptr;

namespace {

constexpr std::string_view kCaptionPrimary = "caption_primary";
constexpr std::string_view kCaptionSecondary = "caption_secondary";
constexpr std::string_view kFrames = "frames";
constexpr std::string_view kGraphics = "graphics";
constexpr std::string_view kSettings = "settings";

constexpr const char* kVisibleKeys[4] = {"icon1_vis", "icon2_vis", "icon3_vis", "icon4_vis"};
// Icon 1 has no lock key. The null must never reach a visitor, whose key parameter is a
// string_view, so loops over this array start at 1.
constexpr const char* kLockKeys[4] = {nullptr, "icon2_lock", "icon3_lock", "icon4_lock"};
constexpr const char* kHueKeys[4] = {"icon1_hue", "icon2_hue", "icon3_hue", "icon4_hue"};
constexpr const char* kSatKeys[4] = {"icon1_sat", "icon2_sat", "icon3_sat", "icon4_sat"};
constexpr const char* kLumKeys[4] = {"icon1_lum", "icon2_lum", "icon3_lum", "icon4_lum"};

// The settings table: every key, in the order in which the file is read and written, with its field and its
// read default. `Load` and `Save` both walk it, so the two can never disagree on order, names or forms.
template <typename TConfigRef, typename TVisitor>
void VisitKeys(TConfigRef& c, TVisitor& v) {
  // `c` is a const TConfig when writing and a plain one when reading, so a line added here covers
  // both directions. The defaults in this table repeat the values of SetDefaults, except for the
  // normal frame colour; a change to one usually needs the same change in the other.
  v.String(kCaptionPrimary, "fontname", c.PrimaryFontName, "Arial");
  v.Byte(kCaptionPrimary, "fontstyle", c.PrimaryFontStyle, 0);
  v.Integer(kCaptionPrimary, "fontheight", c.PrimaryFontSize, 10);
  v.Color(kCaptionPrimary, "fontcolor", c.PrimaryFontColor, 0);
  v.Byte(kCaptionPrimary, "fontcharset", c.PrimaryFontCharset, 0);
  v.String(kCaptionSecondary, "fontname", c.SecondaryFontName, "Arial");
  v.Byte(kCaptionSecondary, "fontstyle", c.SecondaryFontStyle, 0);
  v.Integer(kCaptionSecondary, "fontheight", c.SecondaryFontSize, 10);
  v.Color(kCaptionSecondary, "fontcolor", c.SecondaryFontColor, 0);
  v.Byte(kCaptionSecondary, "fontcharset", c.SecondaryFontCharset, 0);
  v.Integer(kCaptionPrimary, "left", c.PrimaryCaptionLeft, 10);
  v.Integer(kCaptionPrimary, "top", c.PrimaryCaptionTop, 26);
  v.Integer(kCaptionPrimary, "width", c.PrimaryCaptionWidth, 26);
  v.Integer(kCaptionPrimary, "height", c.PrimaryCaptionHeight, 14);
  v.Integer(kCaptionPrimary, "aa_level", c.PrimaryAALevel, 1);
  v.Integer(kCaptionSecondary, "left", c.SecondaryCaptionLeft, 4);
  v.Integer(kCaptionSecondary, "top", c.SecondaryCaptionTop, 6);
  v.Integer(kCaptionSecondary, "width", c.SecondaryCaptionWidth, 16);
  v.Integer(kCaptionSecondary, "height", c.SecondaryCaptionHeight, 10);
  v.Integer(kCaptionSecondary, "aa_level", c.SecondaryAALevel, 1);
  for (int i = 0; i < 4; ++i) v.Bool(kCaptionPrimary, kVisibleKeys[i], c.PrimaryCaptionVisible[i], true);
  for (int i = 0; i < 4; ++i) v.Bool(kCaptionSecondary, kVisibleKeys[i], c.SecondaryCaptionVisible[i], true);
  v.Bool(kFrames, "visible", c.FrameVisible, true);
  v.Bool(kFrames, "double_width", c.FrameDoubleWidth, false);
  v.Bool(kFrames, "rounded_corners", c.FrameRoundedCorners, true);
  // The built-in colour is silver, but a file without this key gives black frames.
  v.Color(kFrames, "color_normal", c.FrameColorNormal, 0);
  v.Color(kFrames, "color_highlighted", c.FrameColorHighlighted, 0x0080FF);
  for (int i = 1; i < 4; ++i) v.Bool(kGraphics, kLockKeys[i], c.IconLock[i], true);
  for (int i = 0; i < 4; ++i) {
    v.Integer(kGraphics, kHueKeys[i], c.IconHue[i], 0);
    v.Integer(kGraphics, kSatKeys[i], c.IconSat[i], 0);
    v.Integer(kGraphics, kLumKeys[i], c.IconLum[i], 0);
  }
  v.Bool(kSettings, "free_selection", c.FreeSelection, true);
  v.Integer(kSettings, "zoom_level", c.ZoomLevel, 1);
}

// Visitor for the reading walk. Each method overwrites its field, so nothing the field held before
// survives, and none of them checks a range.
class TReader {
 public:
  explicit TReader(TIniFile& ini) : ini_(ini) {}
  void String(std::string_view s, std::string_view k, std::string& field, std::string_view def) {
    field = ini_.ReadString(s, k, def);
  }
  // 8-bit fields keep the low byte of what is read.
  void Byte(std::string_view s, std::string_view k, std::uint8_t& field, std::int32_t def) {
    // For example, 300 (0x12C) is stored as 44 (0x2C), and -1 as 255.
    field = static_cast<std::uint8_t>(ini_.ReadInteger(s, k, def));
  }
  void Integer(std::string_view s, std::string_view k, std::int32_t& field, std::int32_t def) {
    field = ini_.ReadInteger(s, k, def);
  }
  // Any 32-bit value is a colour, kept bit for bit.
  void Color(std::string_view s, std::string_view k, TColor& field, TColor def) {
    field = static_cast<TColor>(ini_.ReadInteger(s, k, static_cast<std::int32_t>(def)));
  }
  void Bool(std::string_view s, std::string_view k, bool& field, bool def) { field = ini_.ReadBool(s, k, def); }

 private:
  TIniFile& ini_;
};

// Visitor for the writing walk. Its methods match those of TReader in name and parameter order
// because VisitKeys calls either one; the default is accepted but ignored, so a key is written
// even when its value equals the default.
class TWriter {
 public:
  explicit TWriter(TIniFile& ini) : ini_(ini) {}
  void String(std::string_view s, std::string_view k, const std::string& field, std::string_view) {
    ini_.WriteString(s, k, field);
  }
  void Byte(std::string_view s, std::string_view k, std::uint8_t field, std::int32_t) {
    ini_.WriteInteger(s, k, field);
  }
  void Integer(std::string_view s, std::string_view k, std::int32_t field, std::int32_t) {
    ini_.WriteInteger(s, k, field);
  }
  void Color(std::string_view s, std::string_view k, TColor field, TColor) {
    // A colour with its top bit set is written as a negative number; the cast in TReader::Color
    // brings the same bits back.
    ini_.WriteInteger(s, k, static_cast<std::int32_t>(field));
  }
  void Bool(std::string_view s, std::string_view k, bool field, bool) { ini_.WriteBool(s, k, field); }

 private:
  TIniFile& ini_;
};

}  // namespace

TConfig::TConfig(std::string fileName) : IniFile(std::make_unique<TIniFile>(std::move(fileName))) {
  SetDefaults();
}

void TConfig::SetDefaults() {
  PrimaryFontName = "Arial";
  PrimaryFontStyle = 0;
  PrimaryFontSize = 10;
  PrimaryFontColor = 0;
  PrimaryFontCharset = 0;
  SecondaryFontName = "Arial";
  SecondaryFontStyle = 0;
  SecondaryFontSize = 10;
  SecondaryFontColor = 0;
  SecondaryFontCharset = 0;
  PrimaryCaptionLeft = 10;
  PrimaryCaptionTop = 26;
  PrimaryCaptionWidth = 26;
  PrimaryCaptionHeight = 14;
  SecondaryCaptionLeft = 4;
  SecondaryCaptionTop = 6;
  SecondaryCaptionWidth = 16;
  SecondaryCaptionHeight = 10;
  PrimaryCaptionVisible = {true, true, true, true};
  SecondaryCaptionVisible = {true, true, true, true};
  PrimaryAALevel = 1;
  SecondaryAALevel = 1;
  FrameVisible = true;
  FrameDoubleWidth = false;
  FrameRoundedCorners = true;
  // This silver lasts only until ReadFrom runs: the table then stores the file's colour, or 0 when
  // the key is missing.
  FrameColorNormal = 0xC0C0C0;
  FrameColorHighlighted = 0x0080FF;
  // Index 0 is not in the table, so the walk leaves the value set here. The same holds for
  // CurrencyChar below.
  IconLock = {false, true, true, true};
  IconHue = {};
  IconSat = {};
  IconLum = {};
  FreeSelection = true;
  CurrencyChar = 167;
  ZoomLevel = 1;
}

void TConfig::ReadFrom(TIniFile& ini) {
  TReader reader(ini);
  VisitKeys(*this, reader);
  // A zoom outside 1 to 4 falls back to 1 rather than to the nearest bound, so 7 gives 1, not 4.
  // The other fields stay as they were read.
  if (ZoomLevel < 1 || ZoomLevel > 4) ZoomLevel = 1;
}

void TConfig::WriteTo(TIniFile& ini) const {
  TWriter writer(ini);
  VisitKeys(*this, writer);
}

// The source has to be set before the keys are read, and the two status values are copied
// afterwards so that they describe this load. Save does not refresh them.
void TConfig::Load(TIniSource source) {
  IniFile->SetSource(source);
  ReadFrom(*IniFile);
  fileUnusable_ = IniFile->Unusable();
  loadError_ = IniFile->ReadError();
}

void TConfig::Save() {
  // Reloading comes first so that the values are put onto the current text of the file. Save does
  // not ask whether the file was found unusable at load; FinalizeConfig makes that check before
  // calling it.
  IniFile->Reload();
  WriteTo(*IniFile);
  IniFile->UpdateFile();
}

// The new object is built and loaded before the old one is deleted, so an exception on the way
// leaves the previous Config in place. Pointers to the old object's fields are invalid after a
// successful call.
void InitializeConfig(const std::string& fileName) {
  auto config = std::make_unique<TConfig>(fileName);
  config->Load();
  delete Config;
  Config = config.release();
}

void FinalizeConfig() {
  if (Config == nullptr) return;
  // From here the object is freed on every way out. Config still points to it during the save and
  // is set to null before `owned` destroys it, so it is not left dangling, even when Save throws.
  std::unique_ptr<TConfig> owned(Config);
  if (owned->FileUnusable()) {
    // The user was told at start that this file stays as it is.
    Config = nullptr;
    return;
  }
  try {
    owned->Save();
  } catch (...) {
    Config = nullptr;
    throw;
  }
  Config = nullptr;
}

// The text carries no final full stop, because UnusableSettingsMessage appends one. The shift by
// 20 turns bytes into MiB.
std::string SettingsProblemText(const std::error_code& error) {
  if (error == TFileProblem::TooLarge) {
    return "It is larger than " + std::to_string(kMaxIniFileSize >> 20) + " MiB, far more than any settings file";
  }
  return error.message();
}

std::string UnusableSettingsMessage(const TConfig& config) {
  if (!config.FileUnusable()) return {};
  return "The settings file " + config.FileName() + " cannot be used. " + SettingsProblemText(config.LoadError()) +
         ".\n\nThe file is left as it is; the settings of this session will not be kept";
}

// Picks the first place that fits: beside the executable if the file exists there or the folder is
// writable, then XdgConfigHome, then .config under Home, and beside the executable again when
// neither is an absolute path. An empty ExecutableDir gives "/settings.ini".
std::string ResolveSettingsPath(const TSettingsLocation& where) {
  std::string beside = where.ExecutableDir;
  if (beside.empty() || beside.back() != '/') beside += '/';
  beside += "settings.ini";
  if (where.FileBesideExecutable || where.ExecutableDirWritable) return beside;

  const auto absolute = [](const std::string& path) { return !path.empty() && path.front() == '/'; };
  std::string base;
  if (absolute(where.XdgConfigHome)) {
    base = where.XdgConfigHome;
  } else if (absolute(where.Home)) {
    base = where.Home;
    if (base.back() != '/') base += '/';
    base += ".config";
  } else {
    return beside;
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // The root keeps its own slash: "/" gives "/brenvale/settings.ini", while "/cfg//" is first cut
  // to "/cfg" and gives "/cfg/brenvale/settings.ini".
  if (base != "/") base += '/';
  return base + "brenvale/settings.ini";
}

TSettingsLocation CurrentSettingsLocation() {
  TSettingsLocation where;
  where.ExecutableDir = ExecutableDirectory();
  // lstat does not follow links, so a symbolic link named settings.ini counts as present even when
  // its target is missing.
  struct stat st {};
  where.FileBesideExecutable = ::lstat((where.ExecutableDir + "/settings.ini").c_str(), &st) == 0;
  // Making a file there needs both writing and searching the folder; a read-only file system refuses root too.
  where.ExecutableDirWritable = ::faccessat(AT_FDCWD, where.ExecutableDir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  // getenv returns null for an unset variable, which must not be assigned to a string; the field
  // then stays empty and ResolveSettingsPath passes over it.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) where.XdgConfigHome = xdg;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    where.Home = home;
  } else {
    // The strings of `entry` live in this buffer, so the home folder is copied out before the
    // buffer goes. If the entry does not fit, the call fails and Home stays empty.
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // A user without an entry is no error: the call returns 0 and leaves `found` null, so both are
    // tested.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
      where.Home = found->pw_dir;
    }
  }
  return where;
}

std::string DefaultSettingsPath() {
  return ResolveSettingsPath(CurrentSettingsLocation());
}
