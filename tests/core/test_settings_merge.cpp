// Two programs on one settings file (two windows open side by side): a save merges with what the file holds now,
// so closing one never undoes the other's changes, and a key both changed keeps the last save's value.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "CoreTestSupport.h"
#include "files/SafeFile.h"
#include "settings/BrenvaleConfigU.h"

namespace {

struct TMergeCase {
  const char* Name;
  bool FirstClosesFirst;
};

class SettingsMerge : public ::testing::TestWithParam<TMergeCase> {};

TEST_P(SettingsMerge, BothProgramsChangesSurviveAndTheLastWinsOnAKeyBothChanged) {
  TTempDir dir;
  const std::string path = dir / "settings.ini";
  WriteFile(path, "[caption_primary]\nfontname=Arial\n[graphics]\nicon2_hue=5\n");
  TConfig first(path), second(path);
  first.Load();
  second.Load();
  first.PrimaryFontName = "DejaVu Serif";
  first.IconHue[1] = 20;
  second.FrameVisible = false;
  second.IconHue[1] = 30;
  TConfig& earlier = GetParam().FirstClosesFirst ? first : second;
  TConfig& later = GetParam().FirstClosesFirst ? second : first;
  earlier.Save(TConfig::TSaveForm::Window);
  later.Save(TConfig::TSaveForm::Window);

  TConfig result(path);
  result.Load();
  EXPECT_EQ(result.PrimaryFontName, "DejaVu Serif");
  EXPECT_FALSE(result.FrameVisible);
  EXPECT_EQ(result.IconHue[1], GetParam().FirstClosesFirst ? 30 : 20);
  // Nothing is left beside the file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(Orders, SettingsMerge,
                         ::testing::Values(TMergeCase{"FirstClosesFirst", true},
                                           TMergeCase{"SecondClosesFirst", false}),
                         TCaseName());

// A program that changed nothing writes the file as it is now, in the form a window writes: a lock of 2 as 1, a
// zoom out of range as 1, a level outside the lists as -1, rounded corners off under double width.
TEST(SettingsMergeTest, UnchangedKeysAreWrittenAsTheFileHoldsThemNowInTheWindowsForm) {
  TTempDir dir;
  const std::string path = dir / "settings.ini";
  WriteFile(path, "[frames]\nvisible=1\n");
  TConfig idle(path);
  idle.Load();
  WriteFile(path,
            "[caption_primary]\naa_level=9\nfontname=Courier New\n[frames]\ndouble_width=1\nrounded_corners=1\n"
            "[graphics]\nicon3_lock=2\nicon4_lock=0\n[settings]\nzoom_level=7\n");
  idle.Save(TConfig::TSaveForm::Window);
  const std::string text = ReadFileContents(path);
  for (const char* line : {"\naa_level=-1\n", "\nfontname=Courier New\n", "\nrounded_corners=0\n", "\nicon3_lock=1\n",
                           "\nicon4_lock=0\n", "\nzoom_level=1\n", "\ndouble_width=1\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  }
  // Without the window's form, a key is written as the settings take it.
  WriteFile(path, "[caption_primary]\naa_level=9\n");
  TConfig renderer(path);
  renderer.Load();
  renderer.Save();
  EXPECT_NE(ReadFileContents(path).find("\naa_level=9\n"), std::string::npos);
}

// Programs saving at the same moment take turns: every round ends with both changes.
TEST(SettingsMergeTest, ProgramsSavingTogetherKeepBothChanges) {
  TTempDir dir;
  const std::string path = dir / "settings.ini";
  for (int round = 0; round < 20; ++round) {
    WriteFile(path, "");
    const pid_t children[2] = {::fork(), 0};
    if (children[0] == 0) {
      TConfig config(path);
      config.Load();
      config.IconHue[0] = round + 1;
      config.Save(TConfig::TSaveForm::Window);
      ::_exit(0);
    }
    TConfig config(path);
    config.Load();
    config.IconLum[3] = -(round + 1);
    config.Save(TConfig::TSaveForm::Window);
    int status = 0;
    ASSERT_EQ(::waitpid(children[0], &status, 0), children[0]);
    TConfig result(path);
    result.Load();
    ASSERT_EQ(result.IconHue[0], round + 1) << "round " << round;
    ASSERT_EQ(result.IconLum[3], -(round + 1)) << "round " << round;
  }
}

}  // namespace
