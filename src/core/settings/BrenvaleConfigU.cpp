#include "settings/BrenvaleConfigU.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "caption/CaptionText.h"
#include "files/SafeFile.h"

TConfig* Config = nullptr;

namespace {

constexpr std::string_view kCaptionPrimary = "caption_primary";
constexpr std::string_view kCaptionSecondary = "caption_secondary";
constexpr std::string_view kFrames = "frames";
constexpr std::string_view kGraphics = "graphics";
constexpr std::string_view kSettings = "settings";

constexpr const char* kVisibleKeys[4] = {"icon1_vis", "icon2_vis", "icon3_vis", "icon4_vis"};
constexpr const char* kLockKeys[4] = {nullptr, "icon2_lock", "icon3_lock", "icon4_lock"};
constexpr const char* kHueKeys[4] = {"icon1_hue", "icon2_hue", "icon3_hue", "icon4_hue"};
constexpr const char* kSatKeys[4] = {"icon1_sat", "icon2_sat", "icon3_sat", "icon4_sat"};
constexpr const char* kLumKeys[4] = {"icon1_lum", "icon2_lum", "icon3_lum", "icon4_lum"};

// The settings table: every key, in the order in which the file is read and written, with its field and its
// read default. `Load` and `Save` both walk it, so the two can never disagree on order, names or forms.
template <typename TConfigRef, typename TVisitor>
void VisitKeys(TConfigRef& c, TVisitor& v) {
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

class TReader {
 public:
  explicit TReader(TIniFile& ini) : ini_(ini) {}
  // A text longer than any caption edit holds is no face name: it reads as the default, as a value that does not
  // convert does.
  void String(std::string_view s, std::string_view k, std::string& field, std::string_view def) {
    field = ini_.ReadString(s, k, def);
    if (field.size() > kMaxCaptionUnits && Utf16Length(field) > kMaxCaptionUnits) field = def;
  }
  // 8-bit fields keep the low byte of what is read.
  void Byte(std::string_view s, std::string_view k, std::uint8_t& field, std::int32_t def) {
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

// A caption box's four values as the "box" key holds them: left and top as the box's own floats, width and
// height as the exact differences of its edges.
struct TBoxValues {
  double Left, Top, Width, Height;
};

TBoxValues ValuesOf(const TFloatRect& box) {
  return {box.Left, box.Top, static_cast<double>(box.Right) - box.Left, static_cast<double>(box.Bottom) - box.Top};
}

bool IsWhole(double v) {
  return std::isfinite(v) && v == std::trunc(v) && v >= INT32_MIN && v <= INT32_MAX;
}

bool OnWholePixels(const TFloatRect& box) {
  const TBoxValues v = ValuesOf(box);
  return IsWhole(v.Left) && IsWhole(v.Top) && IsWhole(v.Width) && IsWhole(v.Height);
}

std::optional<TFloatRect>& ExactBox(TConfig& c, int caption) {
  return caption == 1 ? c.PrimaryCaptionBox : c.SecondaryCaptionBox;
}
const std::optional<TFloatRect>& ExactBox(const TConfig& c, int caption) {
  return caption == 1 ? c.PrimaryCaptionBox : c.SecondaryCaptionBox;
}

struct TIntegerBox {
  std::int32_t Left, Top, Width, Height;
};
TIntegerBox IntegerBox(const TConfig& c, int caption) {
  return caption == 1
             ? TIntegerBox{c.PrimaryCaptionLeft, c.PrimaryCaptionTop, c.PrimaryCaptionWidth, c.PrimaryCaptionHeight}
             : TIntegerBox{c.SecondaryCaptionLeft, c.SecondaryCaptionTop, c.SecondaryCaptionWidth,
                           c.SecondaryCaptionHeight};
}

// The exact box of a caption when there is one that agrees with the integer keys.
std::optional<TFloatRect> AgreeingBox(const TConfig& c, int caption) {
  const std::optional<TFloatRect>& box = ExactBox(c, caption);
  if (!box) return std::nullopt;
  const TBoxValues v = ValuesOf(*box);
  const TIntegerBox keys = IntegerBox(c, caption);
  if (SettingsInteger(v.Left) != keys.Left || SettingsInteger(v.Top) != keys.Top ||
      SettingsInteger(v.Width) != keys.Width || SettingsInteger(v.Height) != keys.Height) {
    return std::nullopt;
  }
  return box;
}

template <typename T>
std::string Decimal(T value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// "L,T,W,H": the shortest decimals that give back the box's floats exactly.
std::string BoxText(const TFloatRect& box) {
  const TBoxValues v = ValuesOf(box);
  return Decimal(box.Left) + "," + Decimal(box.Top) + "," + Decimal(v.Width) + "," + Decimal(v.Height);
}

template <typename T>
bool ParseDecimal(std::string_view text, T& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// A "box" value: four decimals separated by commas; anything else is no box.
std::optional<TFloatRect> ParseBox(std::string_view text) {
  std::string_view parts[4];
  for (int i = 0; i < 4; ++i) {
    const std::size_t comma = i < 3 ? text.find(',') : std::string_view::npos;
    if (i < 3 && comma == std::string_view::npos) return std::nullopt;
    parts[i] = text.substr(0, comma);
    if (i < 3) text.remove_prefix(comma + 1);
  }
  float left = 0, top = 0;
  double width = 0, height = 0;
  if (!ParseDecimal(parts[0], left) || !ParseDecimal(parts[1], top) || !ParseDecimal(parts[2], width) ||
      !ParseDecimal(parts[3], height)) {
    return std::nullopt;
  }
  // Right and bottom must be floats too (a larger double does not convert).
  const double right = left + width;
  const double bottom = top + height;
  constexpr double kLargest = std::numeric_limits<float>::max();
  if (!(std::fabs(right) <= kLargest && std::fabs(bottom) <= kLargest)) return std::nullopt;
  return TFloatRect{left, top, static_cast<float>(right), static_cast<float>(bottom)};
}

constexpr std::string_view kBoxKey = "box";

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
  PrimaryCaptionBox.reset();
  SecondaryCaptionBox.reset();
  PrimaryCaptionVisible = {true, true, true, true};
  SecondaryCaptionVisible = {true, true, true, true};
  PrimaryAALevel = 1;
  SecondaryAALevel = 1;
  FrameVisible = true;
  FrameDoubleWidth = false;
  FrameRoundedCorners = true;
  FrameColorNormal = 0xC0C0C0;
  FrameColorHighlighted = 0x0080FF;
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
  PrimaryCaptionBox = ParseBox(ini.ReadString(kCaptionPrimary, kBoxKey, ""));
  SecondaryCaptionBox = ParseBox(ini.ReadString(kCaptionSecondary, kBoxKey, ""));
  if (ZoomLevel < 1 || ZoomLevel > 4) ZoomLevel = 1;
}

void TConfig::WriteTo(TIniFile& ini) const {
  TWriter writer(ini);
  VisitKeys(*this, writer);
  // The exact box only beside integer keys it agrees with, and only off whole pixels: a file without such boxes
  // keeps exactly its table of keys.
  for (int caption = 1; caption <= 2; ++caption) {
    const std::string_view section = caption == 1 ? kCaptionPrimary : kCaptionSecondary;
    const std::optional<TFloatRect> box = AgreeingBox(*this, caption);
    if (box && !OnWholePixels(*box)) {
      ini.WriteString(section, kBoxKey, BoxText(*box));
    } else {
      ini.DeleteKey(section, kBoxKey);
    }
  }
}

void TConfig::Load(TIniSource source) {
  IniFile->SetSource(source);
  ReadFrom(*IniFile);
  fileUnusable_ = IniFile->Unusable();
  loadError_ = IniFile->ReadError();
}

void TConfig::Save() {
  IniFile->Reload();
  WriteTo(*IniFile);
  IniFile->UpdateFile();
}

std::int32_t SettingsInteger(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<std::int32_t>(std::lround(std::clamp(value, double{INT32_MIN}, double{INT32_MAX})));
}

TFloatRect CaptionBoxOf(const TConfig& config, int caption) {
  if (const auto box = AgreeingBox(config, caption)) return *box;
  const TIntegerBox keys = IntegerBox(config, caption);
  const auto l = static_cast<float>(keys.Left);
  const auto t = static_cast<float>(keys.Top);
  return {l, t, l + static_cast<float>(keys.Width), t + static_cast<float>(keys.Height)};
}

void StoreCaptionBox(TConfig& config, int caption, const TFloatRect& box) {
  const TBoxValues v = ValuesOf(box);
  const TIntegerBox keys{SettingsInteger(v.Left), SettingsInteger(v.Top), SettingsInteger(v.Width),
                         SettingsInteger(v.Height)};
  if (caption == 1) {
    config.PrimaryCaptionLeft = keys.Left, config.PrimaryCaptionTop = keys.Top;
    config.PrimaryCaptionWidth = keys.Width, config.PrimaryCaptionHeight = keys.Height;
  } else {
    config.SecondaryCaptionLeft = keys.Left, config.SecondaryCaptionTop = keys.Top;
    config.SecondaryCaptionWidth = keys.Width, config.SecondaryCaptionHeight = keys.Height;
  }
  ExactBox(config, caption) = OnWholePixels(box) ? std::nullopt : std::optional<TFloatRect>(box);
}

void InitializeConfig(const std::string& fileName) {
  auto config = std::make_unique<TConfig>(fileName);
  config->Load();
  delete Config;
  Config = config.release();
}

void FinalizeConfig() {
  if (Config == nullptr) return;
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
  if (base != "/") base += '/';
  return base + "brenvale/settings.ini";
}

TSettingsLocation CurrentSettingsLocation() {
  TSettingsLocation where;
  where.ExecutableDir = ExecutableDirectory();
  struct stat st {};
  where.FileBesideExecutable = ::lstat((where.ExecutableDir + "/settings.ini").c_str(), &st) == 0;
  // Making a file there needs both writing and searching the folder; a read-only file system refuses root too.
  where.ExecutableDirWritable = ::faccessat(AT_FDCWD, where.ExecutableDir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) where.XdgConfigHome = xdg;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    where.Home = home;
  } else {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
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
