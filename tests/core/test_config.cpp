/*
 * Checks TConfig from its built-in values through Load and Save, comparing both the fields and the
 * exact text of the settings file. Later tests follow the global Config through InitializeConfig
 * and FinalizeConfig, then the rule that picks the settings path, then files that are there but
 * cannot be used. Tests that need a file work in a TTempDir, mostly in the order write, load,
 * change, save, read back. Config and the environment variables outlive a single test, so the
 * fixtures free the one and the environment test puts back the other.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "CoreTestSupport.h"
#include "base/Errors.h"
#include "base/Font.h"
#include "files/SafeFile.h"
#include "settings/BrenvaleConfigU.h"
#include "settings/IniFile.h"

namespace {

namespace fs = std::filesystem;

// What a save writes when there was no settings file: the read defaults, five sections, 50 keys.
const std::string kFreshFile =
    "[caption_primary]\n"
    "fontname=Arial\n"
    "fontstyle=0\n"
    "fontheight=10\n"
    "fontcolor=0\n"
    "fontcharset=0\n"
    "left=10\n"
    "top=26\n"
    "width=26\n"
    "height=14\n"
    "aa_level=1\n"
    "icon1_vis=1\n"
    "icon2_vis=1\n"
    "icon3_vis=1\n"
    "icon4_vis=1\n"
    "\n"
    "[caption_secondary]\n"
    "fontname=Arial\n"
    "fontstyle=0\n"
    "fontheight=10\n"
    "fontcolor=0\n"
    "fontcharset=0\n"
    "left=4\n"
    "top=6\n"
    "width=16\n"
    "height=10\n"
    "aa_level=1\n"
    "icon1_vis=1\n"
    "icon2_vis=1\n"
    "icon3_vis=1\n"
    "icon4_vis=1\n"
    "\n"
    "[frames]\n"
    "visible=1\n"
    "double_width=0\n"
    "rounded_corners=1\n"
    "color_normal=0\n"
    "color_highlighted=33023\n"
    "\n"
    "[graphics]\n"
    "icon2_lock=1\n"
    "icon3_lock=1\n"
    "icon4_lock=1\n"
    "icon1_hue=0\n"
    "icon1_sat=0\n"
    "icon1_lum=0\n"
    "icon2_hue=0\n"
    "icon2_sat=0\n"
    "icon2_lum=0\n"
    "icon3_hue=0\n"
    "icon3_sat=0\n"
    "icon3_lum=0\n"
    "icon4_hue=0\n"
    "icon4_sat=0\n"
    "icon4_lum=0\n"
    "\n"
    "[settings]\n"
    "free_selection=1\n"
    "zoom_level=1\n";

// Leaves out FrameColorNormal, whose built-in value and read default differ. Callers have to check
// or set that field themselves.
void ExpectReadDefaults(const TConfig& c) {
  EXPECT_EQ(c.PrimaryFontName, "Arial");
  EXPECT_EQ(c.PrimaryFontStyle, 0);
  EXPECT_EQ(c.PrimaryFontSize, 10);
  EXPECT_EQ(c.PrimaryFontColor, 0u);
  EXPECT_EQ(c.PrimaryFontCharset, 0);
  EXPECT_EQ(c.SecondaryFontName, "Arial");
  EXPECT_EQ(c.SecondaryFontStyle, 0);
  EXPECT_EQ(c.SecondaryFontSize, 10);
  EXPECT_EQ(c.SecondaryFontColor, 0u);
  EXPECT_EQ(c.SecondaryFontCharset, 0);
  EXPECT_EQ(c.PrimaryCaptionLeft, 10);
  EXPECT_EQ(c.PrimaryCaptionTop, 26);
  EXPECT_EQ(c.PrimaryCaptionWidth, 26);
  EXPECT_EQ(c.PrimaryCaptionHeight, 14);
  EXPECT_EQ(c.SecondaryCaptionLeft, 4);
  EXPECT_EQ(c.SecondaryCaptionTop, 6);
  EXPECT_EQ(c.SecondaryCaptionWidth, 16);
  EXPECT_EQ(c.SecondaryCaptionHeight, 10);
  EXPECT_EQ(c.PrimaryCaptionVisible, (std::array<bool, 4>{true, true, true, true}));
  EXPECT_EQ(c.SecondaryCaptionVisible, (std::array<bool, 4>{true, true, true, true}));
  EXPECT_EQ(c.PrimaryAALevel, 1);
  EXPECT_EQ(c.SecondaryAALevel, 1);
  EXPECT_TRUE(c.FrameVisible);
  EXPECT_FALSE(c.FrameDoubleWidth);
  EXPECT_TRUE(c.FrameRoundedCorners);
  // 0x0080FF is 128 x 256 + 255 = 33023, the decimal that kFreshFile holds for color_highlighted.
  EXPECT_EQ(c.FrameColorHighlighted, 0x0080FFu);
  // The first icon starts unlocked and has no lock line in kFreshFile; the other three start
  // locked.
  EXPECT_EQ(c.IconLock, (std::array<bool, 4>{false, true, true, true}));
  EXPECT_EQ(c.IconHue, (std::array<std::int32_t, 4>{}));
  EXPECT_EQ(c.IconSat, (std::array<std::int32_t, 4>{}));
  EXPECT_EQ(c.IconLum, (std::array<std::int32_t, 4>{}));
  EXPECT_TRUE(c.FreeSelection);
  // Checked with the rest although kFreshFile has no key for it, so a load must leave it at this
  // value.
  EXPECT_EQ(c.CurrencyChar, u'\u00A7');
  EXPECT_EQ(c.ZoomLevel, 1);
}

// Neither Load nor Save is called, so everything seen here comes from the constructor and
// SetDefaults, and no file may appear at the path.
TEST(ConfigTest, BuiltInValuesWithoutTouchingTheFile) {
  TTempDir dir;
  const std::string path = dir / "settings.ini";
  TConfig config(path);
  EXPECT_EQ(config.FileName(), path);
  EXPECT_EQ(config.FrameColorNormal, 0xC0C0C0u);  // silver, the one value that differs from its read default
  // With the one differing field set to its read default, the shared check fits the built-in
  // values too.
  config.FrameColorNormal = 0;
  ExpectReadDefaults(config);
  config.PrimaryFontName = "Courier";
  config.IconHue[2] = 40;
  config.SetDefaults();
  EXPECT_EQ(config.PrimaryFontName, "Arial");
  EXPECT_EQ(config.IconHue[2], 0);
  EXPECT_FALSE(fs::exists(path));
}

// Loading a missing file is not a no-op: every key reads as absent and takes its read default,
// which turns the silver normal frame colour into 0. The save then writes color_normal=0.
TEST(ConfigTest, MissingFileGivesReadDefaultsAndSaveWritesAllKeys) {
  TTempDir dir;
  const std::string path = dir / "settings.ini";
  TConfig config(path);
  config.Load();
  ExpectReadDefaults(config);
  EXPECT_EQ(config.FrameColorNormal, 0u);  // black, not the built-in silver
  config.Save();
  // Comparing the whole file fixes the order of sections and keys, the blank lines between
  // sections and the single line feed at the end.
  EXPECT_EQ(ReadFileContents(path), kFreshFile);
}

// Gives fields values away from their defaults, including negative, empty and out-of-range ones,
// and expects them all to survive a save and a load by a second TConfig.
TEST(ConfigTest, SaveWritesEveryFieldUnderItsKey) {
  TTempDir dir;
  const std::string path = dir / "settings.ini";
  TConfig config(path);
  config.PrimaryFontName = "Ærial Ünicode 字体";
  config.PrimaryFontStyle = fsBold | fsStrikeOut;
  config.PrimaryFontSize = 12;
  // Colours are unsigned in memory but written as signed 32-bit decimals, so this one becomes -1
  // in the file and must come back as 0xFFFFFFFF.
  config.PrimaryFontColor = 0xFFFFFFFF;
  config.PrimaryFontCharset = 204;
  config.SecondaryFontName = "";
  config.SecondaryFontSize = -9;
  config.SecondaryFontColor = 0x123456;
  config.PrimaryCaptionLeft = -1;
  config.SecondaryCaptionHeight = 77;
  config.PrimaryCaptionVisible = {false, true, false, true};
  config.SecondaryCaptionVisible = {true, false, true, false};
  config.PrimaryAALevel = 9;
  config.SecondaryAALevel = 0;
  config.FrameVisible = false;
  config.FrameDoubleWidth = true;
  config.FrameRoundedCorners = false;
  // With the top bit set this is 2147483653, written as 2147483653 - 4294967296 = -2147483643.
  config.FrameColorNormal = 0x80000005;
  // The first entry stays false because a fresh file has no icon1_lock line to carry a true back.
  config.IconLock = {false, false, true, false};
  config.IconHue = {1, 2, 3, 500};
  config.IconSat = {-100, 0, 100, 4};
  config.IconLum = {5, -6, 7, -8};
  config.FreeSelection = false;
  config.ZoomLevel = 4;
  config.Save();

  TConfig reread(path);
  reread.Load();
  // These two only collect what WriteTo produces and are not saved here. Comparing their texts
  // covers each key that is written, without naming the fields one by one.
  TIniFile expected("unused.ini");
  TIniFile actual("unused.ini");
  config.WriteTo(expected);
  reread.WriteTo(actual);
  EXPECT_EQ(actual.Text(), expected.Text());
  EXPECT_EQ(reread.PrimaryFontName, "Ærial Ünicode 字体");
  EXPECT_EQ(reread.PrimaryFontColor, 0xFFFFFFFFu);
  EXPECT_EQ(reread.FrameColorNormal, 0x80000005u);
  EXPECT_EQ(reread.IconHue[3], 500);
  EXPECT_EQ(reread.IconLock, (std::array<bool, 4>{false, false, true, false}));
  // The two configs would also agree if reading and writing shared the same mistake, so the raw
  // lines are checked as well: signed colours, and an empty font name written as a key without a
  // value.
  const std::string text = ReadFileContents(path);
  EXPECT_NE(text.find("\nfontcolor=-1\n"), std::string::npos);
  EXPECT_NE(text.find("\ncolor_normal=-2147483643\n"), std::string::npos);
  EXPECT_NE(text.find("\n[caption_secondary]\nfontname=\n"), std::string::npos);
}

// One settings file line, what Load makes of it, and the line Save writes back for it.
struct TValueCase {
  const char* Name;
  const char* File;
  // Judges the config right after Load, before the save rewrites the file.
  std::function<bool(const TConfig&)> Loaded;
  // Searched for as a part of the saved file, not compared with all of it. The line feeds around a
  // key make it match a whole line, so zoom_level=1 would not be found in zoom_level=12.
  const char* Saved;
};

class ConfigValueTest : public ::testing::TestWithParam<TValueCase> {};

// Runs one case through a real file: what the load accepts or corrects is also what the save must
// write, so a refused zoom of 5 is gone from the file afterwards.
TEST_P(ConfigValueTest, LoadsAndSavesBack) {
  const TValueCase& c = GetParam();
  TTempDir dir;
  const std::string path = dir / "settings.ini";
  WriteFile(path, c.File);
  TConfig config(path);
  config.Load();
  EXPECT_TRUE(c.Loaded(config)) << "file:\n" << c.File;
  config.Save();
  EXPECT_NE(ReadFileContents(path).find(c.Saved), std::string::npos) << ReadFileContents(path);
}

// Zoom 3 and 4 are kept, while 0, 5, -3 and text give 1; icon1_hue=500 and aa_level=9 stay as they
// are. Integers may be decimal, 0x hex or $ hex: $C0C0C0 is saved as 12632256. A charset of -1
// becomes 255, its low byte, and a font style of 256 becomes 0. Section and key names match in
// either case and keep the file's spelling. Missing keys go after the lines a section already has,
// so icon2_lock lands behind icon3_sat.
INSTANTIATE_TEST_SUITE_P(
    Keys, ConfigValueTest,
    ::testing::Values(
        TValueCase{"Zoom0", "[settings]\nzoom_level=0\n", [](const TConfig& c) { return c.ZoomLevel == 1; },
                   "\nzoom_level=1\n"},
        TValueCase{"Zoom5", "[settings]\nzoom_level=5\n", [](const TConfig& c) { return c.ZoomLevel == 1; },
                   "\nzoom_level=1\n"},
        TValueCase{"ZoomNegative", "[settings]\nzoom_level=-3\n", [](const TConfig& c) { return c.ZoomLevel == 1; },
                   "\nzoom_level=1\n"},
        TValueCase{"ZoomText", "[settings]\nzoom_level=abc\n", [](const TConfig& c) { return c.ZoomLevel == 1; },
                   "\nzoom_level=1\n"},
        TValueCase{"Zoom3", "[settings]\nzoom_level=3\n", [](const TConfig& c) { return c.ZoomLevel == 3; },
                   "\nzoom_level=3\n"},
        TValueCase{"Zoom4Hex", "[settings]\nzoom_level=0x4\n", [](const TConfig& c) { return c.ZoomLevel == 4; },
                   "\nzoom_level=4\n"},
        TValueCase{
            "FontStyleAll", "[caption_primary]\nfontstyle=15\n",
            [](const TConfig& c) { return c.PrimaryFontStyle == (fsBold | fsItalic | fsUnderline | fsStrikeOut); },
            "\nfontstyle=15\n"},
        TValueCase{"FontStyle256", "[caption_primary]\nfontstyle=256\n",
                   [](const TConfig& c) { return c.PrimaryFontStyle == 0; }, "\nfontstyle=0\n"},
        TValueCase{"FontStyleHex", "[caption_secondary]\nfontstyle=0x3\n",
                   [](const TConfig& c) { return c.SecondaryFontStyle == (fsBold | fsItalic); }, "\nfontstyle=3\n"},
        TValueCase{"CharsetLowByte", "[caption_secondary]\nfontcharset=-1\n",
                   [](const TConfig& c) { return c.SecondaryFontCharset == 255; }, "\nfontcharset=255\n"},
        TValueCase{"ColorHex", "[frames]\ncolor_highlighted=0xFF\n",
                   [](const TConfig& c) { return c.FrameColorHighlighted == 255u; }, "\ncolor_highlighted=255\n"},
        TValueCase{"ColorDollar", "[caption_primary]\nfontcolor=$C0C0C0\n",
                   [](const TConfig& c) { return c.PrimaryFontColor == 0xC0C0C0u; }, "\nfontcolor=12632256\n"},
        TValueCase{"ColorNormalExplicit", "[frames]\ncolor_normal=12632256\n",
                   [](const TConfig& c) { return c.FrameColorNormal == 0xC0C0C0u; }, "\ncolor_normal=12632256\n"},
        TValueCase{"Lock2", "[graphics]\nicon2_lock=2\n", [](const TConfig& c) { return c.IconLock[1]; },
                   "[graphics]\nicon2_lock=1\n"},
        TValueCase{"LockYes", "[graphics]\nicon2_lock=yes\n", [](const TConfig& c) { return c.IconLock[1]; },
                   "[graphics]\nicon2_lock=1\n"},
        TValueCase{"LockOff", "[graphics]\nicon3_lock=0\n",
                   [](const TConfig& c) { return c.IconLock[1] && !c.IconLock[2] && c.IconLock[3]; },
                   "\nicon3_lock=0\n"},
        TValueCase{"CapitalSection", "[FRAMES]\nVisible=0\n", [](const TConfig& c) { return !c.FrameVisible; },
                   "[FRAMES]\nVisible=0\ndouble_width=0\n"},
        TValueCase{"EmptyFontName", "[caption_primary]\nfontname=\n",
                   [](const TConfig& c) { return c.PrimaryFontName.empty() && c.SecondaryFontName == "Arial"; },
                   "[caption_primary]\nfontname=\n"},
        TValueCase{"EmptyInteger", "[caption_primary]\nfontheight=\n",
                   [](const TConfig& c) { return c.PrimaryFontSize == 10; }, "\nfontheight=10\n"},
        TValueCase{"OutOfRangeKept", "[graphics]\nicon1_hue=500\n[caption_primary]\naa_level=9\n",
                   [](const TConfig& c) { return c.IconHue[0] == 500 && c.PrimaryAALevel == 9; }, "\nicon1_hue=500\n"},
        TValueCase{"HueOrder", "[graphics]\nicon3_sat=-42\n",
                   [](const TConfig& c) { return c.IconSat[2] == -42 && c.IconHue[2] == 0 && c.IconLum[2] == 0; },
                   "[graphics]\nicon3_sat=-42\nicon2_lock=1\n"},
        TValueCase{"CaptionBox", "[caption_secondary]\nleft=-7\n",
                   [](const TConfig& c) { return c.SecondaryCaptionLeft == -7 && c.PrimaryCaptionLeft == 10; },
                   "[caption_secondary]\nleft=-7\n"},
        TValueCase{"Visibility", "[caption_secondary]\nicon4_vis=0\n",
                   [](const TConfig& c) { return !c.SecondaryCaptionVisible[3] && c.PrimaryCaptionVisible[3]; },
                   "\nicon4_vis=0\n"},
        TValueCase{"FreeSelection", "[settings]\nfree_selection=0\n", [](const TConfig& c) { return !c.FreeSelection; },
                   "\nfree_selection=0\n"}),
    TCaseName());

// A face name longer than the caption edits hold (32767 UTF-16 units) reads as the read default, as a value that
// does not convert does, so no such text reaches the font stack; one at the limit is kept. The limit counts units:
// a character beyond the basic plane is two, a byte that is not UTF-8 one.
TEST(ConfigTest, AFontNameBeyondTheCaptionLimitReadsAsTheDefault) {
  const auto repeat = [](const std::string& text, std::size_t times) {
    std::string all;
    for (std::size_t i = 0; i < times; ++i) all += text;
    return all;
  };
  // One character beyond the basic plane: four bytes in UTF-8, two units in UTF-16.
  const std::string smile = "\xF0\x9F\x98\x80";
  // In units the cases are 32767, 32768, 2 x 16383 + 1 = 32767, 2 x 16384 = 32768, and 32768
  // single stray bytes. The third is kept although it is 65533 bytes long, so a limit on bytes
  // would fail here.
  const struct {
    std::string Name;
    bool Kept;
  } cases[] = {
      {std::string(32767, 'A'), true}, {std::string(32768, 'A'), false},    {repeat(smile, 16383) + "A", true},
      {repeat(smile, 16384), false},   {std::string(32768, '\xFF'), false},
  };
  TTempDir dir;
  const std::string path = dir / "settings.ini";
  for (const auto& c : cases) {
    WriteFile(path, "[caption_secondary]\nfontname=" + c.Name + "\n");
    TConfig config(path);
    config.Load();
    EXPECT_EQ(config.SecondaryFontName, c.Kept ? c.Name : "Arial") << c.Name.size() << " bytes";
  }
}

// A save edits the text that is there instead of writing a new file. Only the digit behind
// "Zoom_Level = " changes; the spacing, the spelling, the comment and the unknown key and section
// stay.
TEST(ConfigTest, SaveKeepsForeignLinesLineEndingsAndByteOrderMark) {
  TTempDir dir;
  const std::string path = dir / "settings.ini";
  WriteFile(path,
            "\xEF\xBB\xBF; written by hand\r\n"
            "[Settings]\r\n"
            "Zoom_Level = 2\r\n"
            "theme=dark\r\n"
            "\r\n"
            "[plugins]\r\n"
            "enabled=0\r\n");
  TConfig config(path);
  config.Load();
  EXPECT_EQ(config.ZoomLevel, 2);
  config.ZoomLevel = 3;
  config.Save();
  const std::string text = ReadFileContents(path);
  // The missing free_selection goes behind the last line of its section, before the blank line,
  // and sections the file lacks follow at the end after a blank line of their own.
  const std::string start =
      "\xEF\xBB\xBF; written by hand\r\n"
      "[Settings]\r\n"
      "Zoom_Level = 3\r\n"
      "theme=dark\r\n"
      "free_selection=1\r\n"
      "\r\n"
      "[plugins]\r\n"
      "enabled=0\r\n"
      "\r\n"
      "[caption_primary]\r\n"
      "fontname=Arial\r\n";
  EXPECT_EQ(text.substr(0, start.size()), start);
  // The added lines must use the file's own line endings too, so each line feed to the end of the
  // file needs a carriage return before it.
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    ASSERT_EQ(text[at - 1], '\r') << "bare line feed at " << at;
  }
}

// The first save puts all known keys into the file, so the second has nothing to add and the whole
// text can be compared. The four added lines look like currency settings, yet they are neither
// read nor changed.
TEST(ConfigTest, CurrencyCharacterNeverTouchesTheFile) {
  TTempDir dir;
  const std::string path = dir / "settings.ini";
  TConfig fresh(path);
  fresh.Load();
  fresh.Save();
  const std::string withKeys = ReadFileContents(path) + "currency=36\ncurrencychar=$24\n[currency]\nchar=36\n";
  WriteFile(path, withKeys);
  TConfig config(path);
  config.Load();
  EXPECT_EQ(config.CurrencyChar, u'\u00A7');
  // Changing the field gives the save a value it could write; the unchanged file shows that it
  // does not.
  config.CurrencyChar = u'$';
  config.Save();
  EXPECT_EQ(ReadFileContents(path), withKeys);
}

// The save merges into the file as it is on disk at that moment, not as it was at Load. Building
// on the loaded text would lose the comment and the [notes] section written in between.
TEST(ConfigTest, SaveTakesLinesAddedWhileTheProgramRan) {
  TTempDir dir;
  const std::string path = dir / "settings.ini";
  WriteFile(path, "[frames]\nvisible=1\n");
  TConfig config(path);
  config.Load();
  WriteFile(path, "[frames]\nvisible=1\n; added meanwhile\n[notes]\ntext=hello\n");
  config.FrameVisible = false;
  config.Save();
  const std::string start =
      "[frames]\nvisible=0\n; added meanwhile\ndouble_width=0\nrounded_corners=1\ncolor_normal=0\n"
      "color_highlighted=33023\n[notes]\ntext=hello\n\n[caption_primary]\nfontname=Arial\n";
  EXPECT_EQ(ReadFileContents(path).substr(0, start.size()), start);
}

TEST(ConfigTest, RefusedSaveNamesTheFileAndKeepsTheOldOne) {
  TTempDir dir;
  const std::string path = dir / "settings.ini";
  const std::string old = "[settings]\nzoom_level=2\n; mine\n";
  WriteFile(path, old);
  TConfig config(path);
  config.Load();
  EXPECT_EQ(config.ZoomLevel, 2);
  config.ZoomLevel = 4;
  // The limit stops the write only if the new text is longer than the old one, which it is: the
  // save also adds all the keys that the old file lacks.
  try {
    // The disk takes no more than the old file's size: a refusal that holds for root as well.
    const TFileSizeLimit full(old.size());
    config.Save();
    FAIL() << "saved to " << path;
  } catch (const EIniFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
  }
  EXPECT_EQ(ReadFileContents(path), old);
  // A single entry in the folder means that the failed save left no second file beside the
  // settings file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / ""), fs::directory_iterator()), 1);
}

// The file a save writes is one the next start can read: up to the size limit it is written, one byte beyond it
// the file stays as it was and the save fails as any refused write does.
TEST(ConfigTest, SaveNeverWritesAFileTheReaderWouldRefuse) {
  TTempDir dir;
  const std::string path = dir / "settings.ini";
  TConfig config(path);
  config.Load();
  config.Save();
  const std::string keys = ReadFileContents(path);
  // The padding is one comment line. Its semicolon and line feed are the 2 taken off, so keys,
  // padding and those two bytes add up to exactly kMaxIniFileSize.
  const std::string full = keys + ";" + std::string(kMaxIniFileSize - keys.size() - 2, 'x') + "\n";
  ASSERT_EQ(full.size(), kMaxIniFileSize);
  WriteFile(path, full);
  config.Load();
  // The limit is inclusive: a file of exactly that size still loads.
  EXPECT_FALSE(config.FileUnusable());
  config.Save();
  // Saving unchanged values must not add a byte, as there is no room left for one.
  EXPECT_EQ(ReadFileContents(path), full);

  // Arial becomes Arialx, one byte more, which puts the file one byte over the limit.
  config.PrimaryFontName += "x";
  try {
    config.Save();
    FAIL() << "saved " << kMaxIniFileSize + 1 << " bytes";
  } catch (const EIniFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
  }
  EXPECT_EQ(ReadFileContents(path), full);
}

// For tests that use the global Config. A failed assertion can leave a test before FinalizeConfig,
// so TearDown deletes what is left; after a normal run the pointer is null and the delete does
// nothing.
class ConfigUnitTest : public ::testing::Test {
 protected:
  void TearDown() override {
    delete Config;
    Config = nullptr;
  }
};

TEST_F(ConfigUnitTest, InitializeLoadsAndFinalizeSavesAndFrees) {
  TTempDir dir;
  const std::string path = dir / "settings.ini";
  WriteFile(path, "[settings]\nzoom_level=2\n");
  InitializeConfig(path);
  ASSERT_NE(Config, nullptr);
  EXPECT_EQ(Config->FileName(), path);
  EXPECT_EQ(Config->ZoomLevel, 2);
  // Black instead of the built-in silver shows that InitializeConfig has loaded and not just
  // constructed the object.
  EXPECT_EQ(Config->FrameColorNormal, 0u);
  Config->ZoomLevel = 3;
  FinalizeConfig();
  EXPECT_EQ(Config, nullptr);
  EXPECT_NE(ReadFileContents(path).find("zoom_level=3"), std::string::npos);
  FinalizeConfig();  // nothing left to do
  EXPECT_EQ(Config, nullptr);
}

// A regular file stands where the settings folder should be, so the folder cannot be made, not
// even by root. Loading treats this like a missing file and gives the defaults, so the failure
// comes out only at the save.
TEST_F(ConfigUnitTest, FinalizeFreesConfigEvenWhenSavingFails) {
  TTempDir dir;
  WriteFile(dir / "afile", "x");
  const std::string path = dir / "afile/settings.ini";
  InitializeConfig(path);
  ASSERT_NE(Config, nullptr);
  EXPECT_EQ(Config->ZoomLevel, 1);
  try {
    FinalizeConfig();
    FAIL() << "saved to " << path;
  } catch (const EIniFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
  }
  // The pointer must be null although the call threw, or a second FinalizeConfig would try the
  // same save again.
  EXPECT_EQ(Config, nullptr);
  EXPECT_EQ(ReadFileContents(dir / "afile"), "x");
}

TEST(ConfigTest, DefaultSettingsPathIsBesideTheExecutable) {
  // The test's own folder is writable (it is a build folder).
  EXPECT_EQ(DefaultSettingsPath(), ExecutableDirectory() + "/settings.ini");
  EXPECT_EQ(DefaultSettingsPath().front(), '/');
}

struct TLocationCase {
  const char* Name;
  // The cases fill this in order: the executable's folder, whether a settings file lies there,
  // whether the folder is writable, XDG_CONFIG_HOME and HOME.
  TSettingsLocation Where;
  std::string Expected;
};

class SettingsLocationTest : public ::testing::TestWithParam<TLocationCase> {};

TEST_P(SettingsLocationTest, FollowsTheRule) {
  // All the facts are passed in as values, so made-up folders such as /opt/bv serve for the cases.
  EXPECT_EQ(ResolveSettingsPath(GetParam().Where), GetParam().Expected);
}

// The first rule that fits wins: a file beside the executable, even in an unwritable folder; a
// writable folder; an absolute XDG path; .config under the home; and last the executable's folder
// again. A trailing slash is not doubled, so /xdg/ gives /xdg/brenvale and a home of / gives
// /.config.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsLocationTest,
    ::testing::Values(
        // A copy run from its build or unpacked folder keeps its settings beside it.
        TLocationCase{"FileBesideIsUsed", {"/opt/bv/bin", true, false, "/xdg", "/home/u"}, "/opt/bv/bin/settings.ini"},
        TLocationCase{"WritableFolderGetsTheFile", {"/opt/bv", false, true, "/xdg", "/home/u"}, "/opt/bv/settings.ini"},
        // An installed copy: the folder is the system's.
        TLocationCase{
            "UnwritableFolderGoesToXdg", {"/usr/bin", false, false, "/xdg/", "/home/u"}, "/xdg/brenvale/settings.ini"},
        TLocationCase{"XdgUnset", {"/usr/bin", false, false, "", "/home/u"}, "/home/u/.config/brenvale/settings.ini"},
        TLocationCase{
            "XdgNotAbsolute", {"/usr/bin", false, false, "cfg", "/home/u/"}, "/home/u/.config/brenvale/settings.ini"},
        TLocationCase{"RootFolderAsHome", {"/usr/bin", false, false, "", "/"}, "/.config/brenvale/settings.ini"},
        // Nowhere better to go: beside the executable, where a save says it cannot write.
        TLocationCase{"NoHomeAtAll", {"/usr/bin", false, false, "", ""}, "/usr/bin/settings.ini"}),
    TCaseName());

// The environment as the programs read it: XDG_CONFIG_HOME and HOME, the password database without HOME.
TEST(SettingsLocationTest, ReadsTheEnvironment) {
  // Copies the value, since the pointer from getenv may not outlast a later setenv. An empty
  // optional means unset, which has to be told apart from set but empty when the variable is put
  // back.
  const auto keep = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  };
  const auto xdg = keep("XDG_CONFIG_HOME");
  const auto home = keep("HOME");
  ::setenv("XDG_CONFIG_HOME", "/somewhere/cfg", 1);
  ::setenv("HOME", "/somewhere/home", 1);
  TSettingsLocation where = CurrentSettingsLocation();
  EXPECT_EQ(where.ExecutableDir, ExecutableDirectory());
  EXPECT_TRUE(where.ExecutableDirWritable);
  EXPECT_EQ(where.XdgConfigHome, "/somewhere/cfg");
  EXPECT_EQ(where.Home, "/somewhere/home");
  // An empty or relative HOME counts as no HOME, so the result must still be an absolute path.
  for (const char* unusable : {"", "relative/home"}) {
    ::setenv("HOME", unusable, 1);
    EXPECT_EQ(CurrentSettingsLocation().Home.front(), '/') << "HOME=" << unusable;
  }
  ::unsetenv("HOME");
  where = CurrentSettingsLocation();
  EXPECT_EQ(where.Home.front(), '/');
  EXPECT_NE(where.Home, "/somewhere/home");
  // Later tests in this process see the same environment. The checks above are EXPECTs, which
  // carry on after a failure, so this loop is still reached.
  for (const auto& [name, value] : {std::pair{"XDG_CONFIG_HOME", xdg}, std::pair{"HOME", home}}) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
}

// A settings file that is there but cannot be used: the session runs on the read defaults, the user is told,
// and the file is left exactly as it is at the end.
struct TUnusableCase {
  const char* Name;
  // An empty path means that the file could not be made here, and the test is skipped.
  std::function<std::string(const TTempDir&)> Make;  // gives the path of the settings file
  // The middle sentence of the message, without its full stop, which the test adds.
  std::string Reason;
};

// Frees the global Config when a failed assertion ends a test before FinalizeConfig.
class UnusableSettingsTest : public ::testing::TestWithParam<TUnusableCase> {
 protected:
  void TearDown() override {
    delete Config;
    Config = nullptr;
  }
};

TEST_P(UnusableSettingsTest, IsSaidAndLeftAsItIs) {
  TTempDir dir;
  const std::string path = GetParam().Make(dir);
  if (path.empty()) GTEST_SKIP() << "no device nodes here (mknod)";
  struct stat before {};
  // stat looks at the file without opening it. That matters for the pipe, where a blocking open
  // for reading waits until someone opens the other end to write.
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  InitializeConfig(path);
  ASSERT_NE(Config, nullptr);
  EXPECT_TRUE(Config->FileUnusable());
  // The oversized file says zoom_level=2, so 1 shows that nothing is taken from a file found
  // unusable.
  EXPECT_EQ(Config->ZoomLevel, 1);
  EXPECT_EQ(UnusableSettingsMessage(*Config), "The settings file " + path + " cannot be used. " + GetParam().Reason +
                                                  ".\n\nThe file is left as it is; the settings of this session "
                                                  "will not be kept");
  // Gives the session a change that a normal save would write. FinalizeConfig has to drop it
  // without an exception, unlike for a path that merely cannot be written.
  Config->ZoomLevel = 3;
  EXPECT_NO_THROW(FinalizeConfig());
  EXPECT_EQ(Config, nullptr);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // A new inode would show that the file was replaced, a new time or size that it was written in
  // place.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_size, before.st_size);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnusableSettingsTest,
    ::testing::Values(TUnusableCase{"Pipe",
                                    [](const TTempDir& d) {
                                      ::mkfifo((d / "settings.ini").c_str(), 0600);
                                      return d / "settings.ini";
                                    },
                                    "It is a named pipe, not a regular file"},
                      TUnusableCase{"Folder",
                                    [](const TTempDir& d) {
                                      fs::create_directory(d / "settings.ini");
                                      return d / "settings.ini";
                                    },
                                    "Is a directory"},
                      // A null device of our own, so that no fault here can touch the system's.
                      TUnusableCase{"Device",
                                    [](const TTempDir& d) {
                                      // Making a device node needs privileges that an ordinary
                                      // user lacks; the failure turns into the empty path that
                                      // skips the test.
                                      const bool made =
                                          ::mknod((d / "settings.ini").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
                                      return made ? d / "settings.ini" : std::string();
                                    },
                                    "It is a character device, not a regular file"},
                      TUnusableCase{"TooLarge",
                                    [](const TTempDir& d) {
                                      // The semicolons alone reach the limit, so the two lines
                                      // before them push the file over it.
                                      WriteFile(d / "settings.ini",
                                                "[settings]\nzoom_level=2\n" + std::string(kMaxIniFileSize, ';'));
                                      return d / "settings.ini";
                                    },
                                    "It is larger than 16 MiB, far more than any settings file"},
                      // A regular file whose reading fails, for root as well: memory at address 0 of this process.
                      TUnusableCase{"Unreadable", [](const TTempDir&) { return std::string("/proc/self/mem"); },
                                    "Input/output error"}),
    TCaseName());

// A folder on the way that may not be searched (the user nobody with HOME=/root) hides whether a file is there:
// the session runs on the defaults, as without a file. A file that is there but may not be read is unusable.
TEST(UnusableSettingsTest, AFolderThatCannotBeSearchedIsNoProblem) {
  TTempDir dir;
  // Opens the temporary folder to other users, so that only the modes set below decide what the
  // other user can reach.
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  fs::create_directories(dir / "root/.config/brenvale");
  WriteFile(dir / "root/.config/brenvale/settings.ini", "[settings]\nzoom_level=2\n");
  ASSERT_EQ(::chmod((dir / "root").c_str(), 0700), 0);
  // This file lies in a folder that may be searched: the other user can see that it exists but
  // cannot read it, which is the unusable case.
  WriteFile(dir / "secret.ini", "[settings]\nzoom_level=2\n");
  ASSERT_EQ(::chmod((dir / "secret.ini").c_str(), 0600), 0);
  // Root passes over permission bits, so the loads have to run as another user. The outcome comes
  // back as a single number.
  const int status = AsNobody([&] {
    TConfig hidden(dir / "root/.config/brenvale/settings.ini");
    hidden.Load();
    TConfig unreadable(dir / "secret.ini");
    unreadable.Load();
    // Each failed expectation has its own bit, so sums stay readable: 5 means that the hidden file
    // counted as unusable and the unreadable one did not.
    return (hidden.FileUnusable() ? 1 : 0) | (hidden.ZoomLevel != 1 ? 2 : 0) | (unreadable.FileUnusable() ? 0 : 4);
  });
  if (status < 0) GTEST_SKIP() << "cannot run as another user (needs root and the user nobody)";
  EXPECT_EQ(status, 0) << "1: a hidden file was unusable, 2: not the defaults, 4: an unreadable file was used";
}

TEST(UnusableSettingsTest, AMissingFileIsNoProblem) {
  TTempDir dir;
  TConfig config(dir / "missing/settings.ini");
  config.Load();
  EXPECT_FALSE(config.FileUnusable());
  // The reason for the failed load is still recorded, but a missing file does not count as
  // unusable, so there is no message and saving stays allowed.
  EXPECT_EQ(config.LoadError(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(UnusableSettingsMessage(config), "");
  config.Save();  // its folder is made on the first save
  EXPECT_TRUE(fs::is_regular_file(dir / "missing/settings.ini"));
}

}  // namespace
