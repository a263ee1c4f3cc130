// The picture's choices in the settings file ([picture] background, background_color, smooth): each key written only
// once chosen or when the file holds it, and what the composition makes of them.
#include <gtest/gtest.h>

#include <string>

#include "CoreTestSupport.h"
#include "settings/BrenvaleConfigU.h"
#include "settings/ConfigComposition.h"
#include "settings/IniFile.h"

namespace {

// The settings text a user's file holds, read and written back after `change`.
std::string RoundTrip(const std::string& text, const std::function<void(TConfig&)>& change = {}) {
  TIniFile in("unused.ini");
  in.LoadFromString(text);
  TConfig config("unused.ini");
  config.ReadFrom(in);
  if (change) change(config);
  config.WriteTo(in);
  return in.Text();
}

// Every key the window writes, as a file of a user who never met the new choices holds it.
std::string ClassicFile() {
  TIniFile fresh("unused.ini");
  TConfig config("unused.ini");
  config.ReadFrom(fresh);
  config.WriteTo(fresh);
  return fresh.Text();
}

struct TSettingsCase {
  const char* Name;
  std::string Added;  // lines added to the classic file
  std::function<void(TConfig&)> Change;
  std::string Saved;  // what follows the classic file's keys after the save
  TBackground Background;
  bool Smooth;
};

class PictureSettings : public testing::TestWithParam<TSettingsCase> {};

TEST_P(PictureSettings, WrittenOnlyWhenChosenOrPresent) {
  const TSettingsCase& c = GetParam();
  const std::string classic = ClassicFile();
  ASSERT_EQ(classic.find("[picture]"), std::string::npos);
  EXPECT_EQ(RoundTrip(classic + c.Added, c.Change), classic + c.Saved);

  TIniFile in("unused.ini");
  in.LoadFromString(classic + c.Added);
  TConfig config("unused.ini");
  config.ReadFrom(in);
  if (c.Change) c.Change(config);
  const TComposition composition = CompositionFromConfig(config);
  EXPECT_EQ(composition.Strip.Background, c.Background);
  EXPECT_EQ(composition.Strip.Smooth, c.Smooth);
  // And back: the composition's choices are the settings' again.
  TConfig back("unused.ini");
  StoreCompositionInConfig(composition, back);
  EXPECT_EQ(back.Background, config.Background);
  EXPECT_EQ(back.BackgroundColor, config.BackgroundColor);
  EXPECT_EQ(back.Smooth, config.Smooth);
}

const TBackground kClassic{};

INSTANTIATE_TEST_SUITE_P(Cases, PictureSettings,
                         testing::Values(
                             // Never chosen: not one byte more.
                             TSettingsCase{"Untouched", "", {}, "", kClassic, false},
                             TSettingsCase{"KeptTransparent",
                                           "",
                                           [](TConfig& c) { c.Background = 2; },
                                           "\n[picture]\nbackground=2\n",
                                           {TBackgroundKind::Transparent, 0xFFFFFF},
                                           false},
                             TSettingsCase{"OntoAColourAndSmooth",
                                           "",
                                           [](TConfig& c) {
                                             c.Background = 1;
                                             c.BackgroundColor = RGBColor(0xEF, 0xF0, 0xF1);
                                             c.Smooth = true;
                                           },
                                           "\n[picture]\nbackground=1\nbackground_color=15855855\nsmooth=1\n",
                                           {TBackgroundKind::Color, RGBColor(0xEF, 0xF0, 0xF1)},
                                           true},
                             // A key the file holds stays, its value written back even when it is the default again.
                             TSettingsCase{"PresentStaysAtTheDefault", "\n[picture]\nsmooth=1\nbackground=2\n",
                                           [](TConfig& c) {
                                             c.Smooth = false;
                                             c.Background = 0;
                                           },
                                           "\n[picture]\nsmooth=0\nbackground=0\n", kClassic, false},
                             // A background that is none of the three reads as black.
                             TSettingsCase{"UnknownBackgroundIsBlack",
                                           "\n[picture]\nbackground=7\n",
                                           {},
                                           "\n[picture]\nbackground=0\n",
                                           kClassic,
                                           false},
                             TSettingsCase{"ColourWithoutTheChoiceWaits",
                                           "\n[picture]\nbackground_color=255\n",
                                           {},
                                           "\n[picture]\nbackground_color=255\n",
                                           {TBackgroundKind::Black, 255},
                                           false}),
                         TCaseName());

}  // namespace
