// Caption boxes off whole pixels in the settings file: the integer keys rounded, the exact box beside them, and
// which of the two both programs take.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "caption/CaptionText.h"
#include "settings/BrenvaleConfigU.h"
#include "settings/ConfigComposition.h"
#include "settings/IniFile.h"

namespace {

TFloatRect ReadPrimaryBox(const std::string& section) {
  TIniFile ini("unused.ini");
  ini.LoadFromString("[caption_primary]\n" + section);
  TConfig config("unused.ini");
  config.ReadFrom(ini);
  return CompositionFromConfig(config).PrimaryBox;
}

struct TBoxCase {
  const char* Name;
  const char* Section;
  TFloatRect Expected;
};

class CaptionBoxReadTest : public ::testing::TestWithParam<TBoxCase> {};

TEST_P(CaptionBoxReadTest, TakesTheExactBoxOnlyWhenItAgreesWithTheIntegerKeys) {
  const TFloatRect box = ReadPrimaryBox(GetParam().Section);
  EXPECT_EQ(box, GetParam().Expected) << box.Left << "," << box.Top << "," << box.Right << "," << box.Bottom;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptionBoxReadTest,
    ::testing::Values(
        TBoxCase{"Agrees", "left=9\ntop=27\nwidth=26\nheight=14\nbox=8.5,26.75,26,14\n", {8.5f, 26.75f, 34.5f, 40.75f}},
        // Halves round away from zero, also below zero.
        TBoxCase{"HalvesAwayFromZero",
                 "left=-1\ntop=1\nwidth=28\nheight=14\nbox=-0.5,0.5,27.5,13.5\n",
                 {-0.5f, 0.5f, 27.0f, 14.0f}},
        TBoxCase{
            "HalfBelowZeroIsNotZero", "left=0\ntop=1\nwidth=28\nheight=14\nbox=-0.5,0.5,27.5,13.5\n", {0, 1, 28, 15}},
        // A hand-edited integer key wins.
        TBoxCase{"LeftEditedByHand", "left=12\ntop=27\nwidth=26\nheight=14\nbox=8.5,26.75,26,14\n", {12, 27, 38, 41}},
        TBoxCase{"WidthEditedByHand", "left=9\ntop=27\nwidth=20\nheight=14\nbox=8.5,26.75,26,14\n", {9, 27, 29, 41}},
        TBoxCase{"NoBox", "left=9\ntop=27\nwidth=26\nheight=14\n", {9, 27, 35, 41}},
        TBoxCase{"ThreeValues", "left=9\ntop=27\nwidth=26\nheight=14\nbox=8.5,26.75,26\n", {9, 27, 35, 41}},
        TBoxCase{"NotANumber", "left=9\ntop=27\nwidth=26\nheight=14\nbox=nan,26.75,26,14\n", {9, 27, 35, 41}},
        TBoxCase{"Trailing", "left=9\ntop=27\nwidth=26\nheight=14\nbox=8.5,26.75,26,14x\n", {9, 27, 35, 41}},
        TBoxCase{"BeyondFloat", "left=9\ntop=27\nwidth=26\nheight=14\nbox=8.5,26.75,1e300,14\n", {9, 27, 35, 41}},
        TBoxCase{"Blanks",
                 "left=9\ntop=27\nwidth=26\nheight=14\nbox= 8.5 , 26.75 ,26, 14\n",
                 {8.5f, 26.75f, 34.5f, 40.75f}}),
    [](const auto& param) { return std::string(param.param.Name); });

std::string Section(const std::string& text, const std::string& name) {
  const std::size_t start = text.find("[" + name + "]");
  if (start == std::string::npos) return {};
  const std::size_t end = text.find("\n[", start + 1);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A box placed off whole pixels is written rounded with the exact box beside it; placed on whole pixels again, the
// exact box goes, and the file holds its 50 keys as before.
TEST(CaptionBoxSettingsTest, ExactBoxIsWrittenOnlyWhileTheBoxIsOffWholePixels) {
  TIniFile ini("unused.ini");
  ini.LoadFromString("");
  TConfig config("unused.ini");
  config.ReadFrom(ini);
  config.WriteTo(ini);
  const std::string plain = ini.Text();

  StoreCaptionBox(config, 2, {3.25f, 5.5f, 19.75f, 15.5f});
  config.WriteTo(ini);
  const std::string secondary = Section(ini.Text(), "caption_secondary");
  EXPECT_NE(secondary.find("left=3\ntop=6\nwidth=17\nheight=10\n"), std::string::npos) << secondary;
  EXPECT_NE(secondary.find("\nbox=3.25,5.5,16.5,10\n"), std::string::npos) << secondary;
  EXPECT_EQ(Section(ini.Text(), "caption_primary").find("box="), std::string::npos);

  StoreCaptionBox(config, 2, {4, 6, 20, 16});
  config.WriteTo(ini);
  EXPECT_EQ(ini.Text(), plain);
  EXPECT_EQ(std::count(plain.begin(), plain.end(), '='), 50);
}

// Whatever the zoom's steps (thirds are not decimal fractions), the box read back is the box written, bit for bit.
TEST(CaptionBoxSettingsTest, WrittenBoxReadsBackExactly) {
  const float third = 1.0f / 3.0f;
  for (const TFloatRect box : {TFloatRect{10 * third + 7, 2 * third + 20, 31 * third + 9, third + 38},
                               TFloatRect{0.25f, 0.75f, 43.5f, 44}, TFloatRect{41.0f / 3, 80.0f / 3, 127.0f / 3, 44}}) {
    TIniFile ini("unused.ini");
    ini.LoadFromString("");
    TConfig written("unused.ini");
    StoreCaptionBox(written, 1, box);
    written.WriteTo(ini);
    TConfig read("unused.ini");
    read.ReadFrom(ini);
    const TFloatRect back = CaptionBoxOf(read, 1);
    EXPECT_EQ(back, box) << ini.Text();
  }
}

TEST(ToU16Test, DecodesUtf8AndReplacesEachIllFormedPart) {
  const struct {
    std::string Utf8;
    std::u16string Expected;
  } cases[] = {
      {"Sale 9", u"Sale 9"},
      {"\xc2\xa7", u"\u00a7"},
      {"\xe2\x82\xac", u"\u20ac"},
      {"\xf0\x9f\x98\x80", u"\U0001F600"},
      {"a\xffz", u"a\uFFFDz"},
      {"\xe2\x82", u"\uFFFD"},                            // cut short at the end
      {"\xe2\x82z", u"\uFFFDz"},                          // cut short by another character
      {"\xc0\xaf", u"\uFFFD\uFFFD"},                      // overlong
      {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(ToU16(c.Utf8), c.Expected) << c.Utf8;
}

}  // namespace
