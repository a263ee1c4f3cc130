#include "settings/Style.h"

#include <system_error>
#include <vector>

#include "base/Errors.h"
#include "files/SafeFile.h"
#include "settings/BrenvaleConfigU.h"
#include "settings/ConfigComposition.h"
#include "settings/IniFile.h"
#include "settings/OptionTable.h"

namespace {

using options::TRule;

// Removes every key that is not a style key from a settings text.
class TDropWindowKeys {
 public:
  explicit TDropWindowKeys(TIniFile& ini) : ini_(ini) {}
  template <typename F, typename M, typename D, typename B>
  void String(std::string_view s, std::string_view k, F&, M&, D, B, TRule) {
    Drop(s, k);
  }
  template <typename F, typename M, typename D, typename B>
  void Byte(std::string_view s, std::string_view k, F&, M&, D, B, TRule) {
    Drop(s, k);
  }
  template <typename F, typename M, typename D, typename B>
  void Integer(std::string_view s, std::string_view k, F&, M&, D, B, TRule) {
    Drop(s, k);
  }
  template <typename F, typename M, typename D, typename B>
  void Color(std::string_view s, std::string_view k, F&, M&, D, B, TRule) {
    Drop(s, k);
  }
  template <typename F, typename M, typename D, typename B>
  void Bool(std::string_view s, std::string_view k, F&, M&, D, B, TRule) {
    Drop(s, k);
  }
  void Box(std::string_view, int, const TConfig&, const TFloatRect&) {}

 private:
  void Drop(std::string_view s, std::string_view k) {
    if (!options::IsStyleKey(s, k)) ini_.DeleteKey(s, k);
  }
  TIniFile& ini_;
};

}  // namespace

std::string StyleText(const TComposition& composition) {
  TConfig config("style.ini");
  StoreCompositionInConfig(composition, config);
  StoreCaptionBox(config, 1, composition.PrimaryBox);
  StoreCaptionBox(config, 2, composition.SecondaryBox);
  TIniFile text(config.FileName());
  text.LoadFromString("");
  config.WriteTo(text);
  TDropWindowKeys drop(text);
  const TComposition none;
  options::VisitOptions(config, none, drop);
  return text.Text();
}

TComposition ReadStyleFile(const std::string& fileName) {
  TConfig config(fileName);
  config.Load(TIniSource::AnyStream);
  if (config.FileUnusable() || config.LoadError()) {
    throw EBrenvaleError("The style file " + fileName + " cannot be used. " + SettingsProblemText(config.LoadError()) +
                         ".");
  }
  return CompositionFromConfig(config);
}

void WriteStyleFile(const std::string& fileName, const std::string& text) {
  try {
    ReplaceFileContents(fileName, text);
  } catch (const std::system_error& e) {
    throw EFileError("Cannot create file \"" + fileName + "\". " + e.code().message());
  }
}
