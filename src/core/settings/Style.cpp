/*
 * Converts a composition to settings text and back, with a TConfig as the middle step both ways.
 * Building the text and putting it on disk are separate calls.
 */
#include "settings/Style.h"

#include <system_error>
#include <vector>

#include "base/Errors.h"
#include "files/SafeFile.h"
#include "settings/BrenvaleConfigU.h"
#include "settings/ConfigComposition.h"
#include "settings/IniFile.h"
#include "settings/OptionTable.h"

std::string StyleText(const TComposition& composition) {
  TConfig config("style.ini");
  StoreCompositionInConfig(composition, config);
  StoreCaptionBox(config, 1, composition.PrimaryBox);
  StoreCaptionBox(config, 2, composition.SecondaryBox);
  TIniFile text(config.FileName());
  // Supplying the content here keeps TIniFile from reading a style.ini on disk at first use.
  text.LoadFromString("");
  config.WriteTo(text);
  // Only the style's keys: the window's own choices are no part of a look.
  options::ForEachKey(config, [&text](std::string_view section, std::string_view key) {
    if (!options::IsStyleKey(section, key)) text.DeleteKey(section, key);
  });
  return text.Text();
}

TComposition ReadStyleFile(const std::string& fileName) {
  TConfig config(fileName);
  config.Load(TIniSource::AnyStream);
  // A missing file leaves an error without counting as unusable, so both are tested; otherwise it
  // would pass as a style of defaults.
  if (config.FileUnusable() || config.LoadError()) {
    throw EBrenvaleError("The style file " + fileName + " cannot be used. " + SettingsProblemText(config.LoadError()) +
                         ".");
  }
  return CompositionFromConfig(config);
}

void WriteStyleFile(const std::string& fileName, const std::string& text) {
  try {
    // Only std::system_error is translated below; other exceptions reach the caller unchanged.
    ReplaceFileContents(fileName, text);
  } catch (const std::system_error& e) {
    throw EFileError("Cannot create file \"" + fileName + "\". " + e.code().message());
  }
}
