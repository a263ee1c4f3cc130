/*
 * Keeps the program's settings in memory, reads and writes them as an INI file, and picks the path
 * of that file. Three visitors (TBuiltIn, TReader, TWriter) go through options::VisitOptions, so
 * defaults, loading and saving follow one table of keys. A caption box is held twice, as four
 * integer keys and as an optional exact float box, and the exact one counts only while it rounds
 * to the integers. InitializeConfig must run before Config is used; FinalizeConfig saves and frees
 * it, but leaves a file that Load found unusable untouched.
 */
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

#include "files/SafeFile.h"
#include "settings/OptionTable.h"

// Owning pointer, null before InitializeConfig and after FinalizeConfig; a second InitializeConfig
// replaces the object, so pointers into the old one must not be kept.
TConfig* Config = nullptr;

namespace {

// A caption box's four values as the "box" key holds them: left and top as the box's own floats, width and
// height as the exact differences of its edges.
struct TBoxValues {
  double Left, Top, Width, Height;
};

TBoxValues ValuesOf(const TFloatRect& box) {
  // Widened before subtracting, because a float difference may round: edges 0.5 and 16777216 are
  // 16777215.5 apart, which a float would turn into 16777216.
  return {box.Left, box.Top, static_cast<double>(box.Right) - box.Left, static_cast<double>(box.Bottom) - box.Top};
}

bool IsWhole(double v) {
  // The range test matters as much as the fraction: 2147483648 is whole but does not fit an
  // integer key, so such a box needs its exact form.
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
  // The integer keys win over the exact box. An exact left of 10.25 agrees with key 10 and is
  // used; once the key is changed to 12, the exact box is ignored.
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
  // to_chars ignores the locale, so a decimal comma can never mix with the commas between the
  // values. The longest double in this form takes 24 characters, well within the buffer.
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// "L,T,W,H": the shortest decimals that give back the box's floats exactly.
std::string BoxText(const TFloatRect& box) {
  const TBoxValues v = ValuesOf(box);
  // Left and top are printed as floats, not from the widened values: 0.1f gives "0.1", where its
  // double would give 0.10000000149011612.
  return Decimal(box.Left) + "," + Decimal(box.Top) + "," + Decimal(v.Width) + "," + Decimal(v.Height);
}

template <typename T>
bool ParseDecimal(std::string_view text, T& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed, so "12px" fails, and the finite test is needed because
  // from_chars also accepts "inf" and "nan".
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// A "box" value: four decimals separated by commas; anything else is no box.
std::optional<TFloatRect> ParseBox(std::string_view text) {
  std::string_view parts[4];
  for (int i = 0; i < 4; ++i) {
    // The last part takes all that remains, so a fifth value is not dropped silently: "1,2,3,4,5"
    // leaves "4,5", which ParseDecimal refuses.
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
  // Written as a negated "within range" so that a sum that overflowed to infinity fails too; a
  // width of 1e300 makes the text no box.
  if (!(std::fabs(right) <= kLargest && std::fabs(bottom) <= kLargest)) return std::nullopt;
  return TFloatRect{left, top, static_cast<float>(right), static_cast<float>(bottom)};
}

constexpr std::string_view kBoxKey = "box";

using options::TRule;
using options::TWritten;

// Reads every key with its read default.
class TReader {
 public:
  explicit TReader(TIniFile& ini) : ini_(ini) {}
  // An option carries two values: `def`, used here when the key is absent, and a built-in one,
  // unnamed here, which TBuiltIn uses. The two may differ.
  template <typename M>
  void String(std::string_view s, std::string_view k, std::string& field, M&, std::string_view def, std::string_view,
              TRule) {
    field = ini_.ReadString(s, k, def);
  }
  // 8-bit fields keep the low byte of what is read.
  template <typename M>
  void Byte(std::string_view s, std::string_view k, std::uint8_t& field, M&, std::int32_t def, std::int32_t, TRule) {
    // A value outside 0..255 wraps instead of being limited: 300 becomes 44 and -1 becomes 255.
    field = static_cast<std::uint8_t>(ini_.ReadInteger(s, k, def));
  }
  template <typename M>
  void Integer(std::string_view s, std::string_view k, std::int32_t& field, M&, std::int32_t def, std::int32_t,
               TRule rule, TWritten = TWritten::Always) {
    field = ini_.ReadInteger(s, k, def);
    // Out of range means back to the first choice, not the nearest one: zoom level 9 becomes 1,
    // not 4.
    if (rule == TRule::ZoomLevel && (field < 1 || field > 4)) field = 1;
    if (rule == TRule::BackgroundKind && (field < 0 || field >= kBackgroundKindCount)) field = 0;
  }
  // Any 32-bit value is a colour, kept bit for bit.
  template <typename M>
  void Color(std::string_view s, std::string_view k, TColor& field, M&, TColor def, TColor, TRule,
             TWritten = TWritten::Always) {
    field = static_cast<TColor>(ini_.ReadInteger(s, k, static_cast<std::int32_t>(def)));
  }
  template <typename M>
  void Bool(std::string_view s, std::string_view k, bool& field, M&, bool def, bool, TRule,
            TWritten = TWritten::Always) {
    field = ini_.ReadBool(s, k, def);
  }
  void Box(std::string_view s, int caption, TConfig& c, const TFloatRect&) {
    // Text that is no box clears any earlier exact box. Agreement with the integer keys is left to
    // AgreeingBox at the time of use, so the order in which the keys are read does not matter.
    ExactBox(c, caption) = ParseBox(ini_.ReadString(s, kBoxKey, ""));
  }

 private:
  TIniFile& ini_;
};

// Writes every key as the settings hold it.
class TWriter {
 public:
  explicit TWriter(TIniFile& ini) : ini_(ini) {}
  template <typename M>
  void String(std::string_view s, std::string_view k, const std::string& field, M&, std::string_view, std::string_view,
              TRule) {
    ini_.WriteString(s, k, field);
  }
  template <typename M>
  void Byte(std::string_view s, std::string_view k, std::uint8_t field, M&, std::int32_t, std::int32_t, TRule) {
    ini_.WriteInteger(s, k, field);
  }
  template <typename M>
  void Integer(std::string_view s, std::string_view k, std::int32_t field, M&, std::int32_t def, std::int32_t, TRule,
               TWritten written = TWritten::Always) {
    // Compared with the read default, not the built-in value: a key left out reads back as `def`,
    // so nothing is lost by omitting it.
    if (Writes(s, k, field == def, written)) ini_.WriteInteger(s, k, field);
  }
  template <typename M>
  void Color(std::string_view s, std::string_view k, TColor field, M&, TColor def, TColor, TRule,
             TWritten written = TWritten::Always) {
    // The signed cast mirrors the one in TReader::Color: 0xFF000005 is handed over as -16777211
    // and comes back with the same bits.
    if (Writes(s, k, field == def, written)) ini_.WriteInteger(s, k, static_cast<std::int32_t>(field));
  }
  template <typename M>
  void Bool(std::string_view s, std::string_view k, bool field, M&, bool def, bool, TRule,
            TWritten written = TWritten::Always) {
    if (Writes(s, k, field == def, written)) ini_.WriteBool(s, k, field);
  }
  // The exact box only beside integer keys it agrees with, and only off whole pixels: a file without such boxes
  // keeps exactly its table of keys.
  void Box(std::string_view s, int caption, const TConfig& c, const TFloatRect&) {
    const std::optional<TFloatRect> box = AgreeingBox(c, caption);
    if (box && !OnWholePixels(*box)) {
      ini_.WriteString(s, kBoxKey, BoxText(*box));
    } else {
      // Removes a box left by an earlier save, which no longer describes the caption once it lies
      // on whole pixels or its keys disagree.
      ini_.DeleteKey(s, kBoxKey);
    }
  }

 private:
  // A key written only when chosen stays out of a file that does not hold it while it has its default.
  bool Writes(std::string_view s, std::string_view k, bool isDefault, TWritten written) {
    // A key the file already holds is written even at its default, or the old value would survive:
    // with default 0 and 3 in the file, going back to 0 must replace the 3.
    return written == TWritten::Always || !isDefault || ini_.HasKey(s, k);
  }

  TIniFile& ini_;
};

// Puts every key's built-in value into its field.
struct TBuiltIn {
  template <typename M>
  void String(std::string_view, std::string_view, std::string& field, M&, std::string_view, std::string_view value,
              TRule) {
    field = value;
  }
  template <typename M>
  void Byte(std::string_view, std::string_view, std::uint8_t& field, M&, std::int32_t, std::int32_t value, TRule) {
    field = static_cast<std::uint8_t>(value);
  }
  template <typename M>
  void Integer(std::string_view, std::string_view, std::int32_t& field, M&, std::int32_t, std::int32_t value, TRule,
               TWritten = TWritten::Always) {
    field = value;
  }
  template <typename M>
  void Color(std::string_view, std::string_view, TColor& field, M&, TColor, TColor value, TRule,
             TWritten = TWritten::Always) {
    field = value;
  }
  template <typename M>
  void Bool(std::string_view, std::string_view, bool& field, M&, bool, bool value, TRule, TWritten = TWritten::Always) {
    field = value;
  }
  // Without an exact box, CaptionBoxOf builds the caption's box from the integer keys alone.
  void Box(std::string_view, int caption, TConfig& c, const TFloatRect&) { ExactBox(c, caption).reset(); }
};

}  // namespace

TConfig::TConfig(std::string fileName) : IniFile(std::make_unique<TIniFile>(std::move(fileName))) {
  SetDefaults();
}

void TConfig::SetDefaults() {
  TBuiltIn builtIn;
  const TComposition none;
  options::VisitOptions(*this, none, builtIn);
  // Set after the visit, so these values stand whatever the table put there.
  IconLock[0] = false;  // icon 1 has no lock
  CurrencyChar = 167;
}

void TConfig::ReadFrom(TIniFile& ini) {
  TReader reader(ini);
  const TComposition none;
  options::VisitOptions(*this, none, reader);
}

void TConfig::WriteTo(TIniFile& ini) const {
  TWriter writer(ini);
  const TComposition none;
  options::VisitOptions(*this, none, writer);
}

void TConfig::Load(TIniSource source) {
  IniFile->SetSource(source);
  ReadFrom(*IniFile);
  // Recorded once the reading is done; Save does not change it, so FinalizeConfig decides by what
  // Load found.
  fileUnusable_ = IniFile->Unusable();
  loadError_ = IniFile->ReadError();
}

void TConfig::Save() {
  // Reload comes before the writing because TWriter asks HasKey, and the answer must fit the file
  // as it is now, not as it was at Load. UpdateFile comes last, after every key is set.
  IniFile->Reload();
  WriteTo(*IniFile);
  IniFile->UpdateFile();
}

std::int32_t SettingsInteger(double value) {
  if (std::isnan(value)) return 0;
  // Clamping first keeps lround and the cast in range, infinities included. Halves go away from
  // zero: 2.5 gives 3 and -2.5 gives -3.
  return static_cast<std::int32_t>(std::lround(std::clamp(value, double{INT32_MIN}, double{INT32_MAX})));
}

TFloatRect CaptionBoxOf(const TConfig& config, int caption) {
  if (const auto box = AgreeingBox(config, caption)) return *box;
  const TIntegerBox keys = IntegerBox(config, caption);
  // Integer keys beyond 2^24 may round here, as a float cannot hold each of them.
  const auto l = static_cast<float>(keys.Left);
  const auto t = static_cast<float>(keys.Top);
  return {l, t, l + static_cast<float>(keys.Width), t + static_cast<float>(keys.Height)};
}

// Updates both forms together so that they agree. A box from 10.25 to 50.75 stores left 10 and
// width 41 (from 40.5), and keeps the exact edges beside them.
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
  // Loaded before the old object is deleted, so an exception here leaves Config as it was.
  config->Load();
  delete Config;
  Config = config.release();
}

void FinalizeConfig() {
  if (Config == nullptr) return;
  // `owned` deletes the object on every way out, so each path below must also null Config, or it
  // would dangle.
  std::unique_ptr<TConfig> owned(Config);
  if (owned->FileUnusable()) {
    // The user was told at start that this file stays as it is.
    Config = nullptr;
    return;
  }
  try {
    owned->Save();
  } catch (...) {
    // The caller still gets the save error, but by then the settings are gone and a second call
    // does nothing.
    Config = nullptr;
    throw;
  }
  Config = nullptr;
}

std::string SettingsProblemText(const std::error_code& error) {
  if (error == TFileProblem::TooLarge) {
    // The shift turns bytes into MiB. The text has no full stop because UnusableSettingsMessage
    // adds one.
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
  // An existing file beside the program wins even in a folder that cannot be written.
  if (where.FileBesideExecutable || where.ExecutableDirWritable) return beside;

  // Relative paths are passed over, so the result never depends on the current directory through
  // these two variables.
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
  // The root already ends in a slash: "/" gives "/brenvale/settings.ini", and "/cfg//" gives
  // "/cfg/brenvale/settings.ini".
  if (base != "/") base += '/';
  return base + "brenvale/settings.ini";
}

TSettingsLocation CurrentSettingsLocation() {
  TSettingsLocation where;
  where.ExecutableDir = ExecutableDirectory();
  // lstat does not follow links, so even a link whose target is missing counts as a file beside
  // the program.
  struct stat st {};
  where.FileBesideExecutable = ::lstat((where.ExecutableDir + "/settings.ini").c_str(), &st) == 0;
  // Making a file there needs both writing and searching the folder; a read-only file system refuses root too.
  where.ExecutableDirWritable = ::faccessat(AT_FDCWD, where.ExecutableDir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) where.XdgConfigHome = xdg;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    where.Home = home;
  } else {
    // The strings of `entry` lie in this buffer, so pw_dir must be used before the block ends.
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry; only `found` tells. On failure Home
    // stays unset and ResolveSettingsPath does without it.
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
