/*
 * Tests how settings text is parsed, edited in memory and written back to disk, through
 * ParseIniInteger and TIniFile. Parameterised tables feed literal text through LoadFromString and
 * compare single values or the whole of Text(), so those cases need no file on disk. The later
 * tests work in a temporary folder and follow the order construct, read or write, then UpdateFile,
 * since edits stay in memory until that last call. The refusal cases at the end expect UpdateFile
 * to throw an error naming the path and to leave the folder as it was.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "CoreTestSupport.h"
#include "base/Errors.h"
#include "files/SafeFile.h"
#include "settings/IniFile.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------------------
// Integer values

struct TIntegerCase {
  const char* Text;
  // nullopt means the text is refused. It is kept apart from 0, which is a valid result, so a
  // caller can tell "0" from "abc".
  std::optional<std::int32_t> Expected;
};

class IniIntegerTest : public ::testing::TestWithParam<TIntegerCase> {};

TEST_P(IniIntegerTest, Converts) {
  const TIntegerCase& c = GetParam();
  EXPECT_EQ(ParseIniInteger(c.Text), c.Expected) << "value \"" << c.Text << "\"";
}

// Hex is limited by value, not by digit count: 0x000000001 has nine digits and still gives 1,
// while 0x100000000 needs a 33rd bit and is refused. Up to 32 bits the pattern is taken as signed,
// so 0xFFFFFFFF (4294967295) becomes -1 and 0x80000000 the lowest integer. Decimal does not wrap:
// 2147483648 is refused. A sign may precede "$" but not "0x", so "-$1" gives -1 and "-0x5"
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Values, IniIntegerTest,
    ::testing::Values(
        // Decimal, signed, 32-bit range.
        TIntegerCase{"0", 0}, TIntegerCase{"3", 3}, TIntegerCase{"-5", -5}, TIntegerCase{"+7", 7},
        TIntegerCase{"007", 7}, TIntegerCase{"2147483647", 2147483647}, TIntegerCase{"-2147483648", -2147483647 - 1},
        TIntegerCase{"2147483648", std::nullopt}, TIntegerCase{"-2147483649", std::nullopt},
        TIntegerCase{"99999999999999999999", std::nullopt},
        // "0x" form: three or more characters, up to 32 bits, wrapping into the signed range.
        TIntegerCase{"0x3", 3}, TIntegerCase{"0XfF", 255}, TIntegerCase{"0xFFFFFFFF", -1},
        TIntegerCase{"0x80000000", -2147483647 - 1}, TIntegerCase{"0x000000001", 1},
        TIntegerCase{"0x100000000", std::nullopt}, TIntegerCase{"0x", std::nullopt}, TIntegerCase{"0x-1", std::nullopt},
        TIntegerCase{"0x1g", std::nullopt}, TIntegerCase{"-0x5", std::nullopt},
        // '$' form, after an optional sign.
        TIntegerCase{"$FF", 255}, TIntegerCase{"$ffffffff", -1}, TIntegerCase{"-$1", -1}, TIntegerCase{"+$10", 16},
        TIntegerCase{"$", std::nullopt}, TIntegerCase{"$1FFFFFFFF", std::nullopt},
        // Nothing else converts.
        TIntegerCase{"", std::nullopt}, TIntegerCase{"-", std::nullopt}, TIntegerCase{"abc", std::nullopt},
        TIntegerCase{"yes", std::nullopt}, TIntegerCase{"12a", std::nullopt}, TIntegerCase{"1.5", std::nullopt},
        TIntegerCase{" 5", std::nullopt}, TIntegerCase{"--5", std::nullopt}, TIntegerCase{"x10", std::nullopt}));

// A bool is read as an integer and is true for any value but 0, so 2 and -1 are both true. A
// stored 0 must beat a default of true. The key "bad" is read with both defaults to show that the
// result is the caller's default and not a fixed value.
TEST(IniFileTest, ReadIntegerAndBoolFallBackToTheirDefaultsOnlyWhenNothingConverts) {
  TIniFile ini("unused.ini");
  ini.LoadFromString("[s]\nnum=0x10\nempty=\nbad=abc\nzero=0\ntwo=2\nneg=-1\n");
  EXPECT_EQ(ini.ReadInteger("s", "num", 7), 16);
  EXPECT_EQ(ini.ReadInteger("s", "empty", 7), 7);
  EXPECT_EQ(ini.ReadInteger("s", "bad", 7), 7);
  EXPECT_EQ(ini.ReadInteger("s", "missing", 7), 7);
  EXPECT_FALSE(ini.ReadBool("s", "zero", true));
  EXPECT_TRUE(ini.ReadBool("s", "two", false));
  EXPECT_TRUE(ini.ReadBool("s", "neg", false));
  EXPECT_TRUE(ini.ReadBool("s", "bad", true));
  EXPECT_FALSE(ini.ReadBool("s", "bad", false));
  EXPECT_FALSE(ini.ReadBool("s", "empty", false));
}

// ---------------------------------------------------------------------------------------------------------
// Reading

struct TReadCase {
  const char* Name;
  const char* Text;
  const char* Section;
  const char* Key;
  // The marker separates a key that is missing from one whose value is empty: "k=" must give ""
  // and a line holding just "k" must give the marker.
  const char* Expected;  // "<default>" when the key is not found
};

class IniReadTest : public ::testing::TestWithParam<TReadCase> {};

TEST_P(IniReadTest, FindsTheValue) {
  const TReadCase& c = GetParam();
  TIniFile ini("unused.ini");
  ini.LoadFromString(c.Text);
  EXPECT_EQ(ini.ReadString(c.Section, c.Key, "<default>"), c.Expected);
}

// Lookup stops at the first section whose name matches, ignoring case. In FirstSectionWins the
// first [a] has no k, and the k=1 under the later [A] is not used, so the default comes back. In
// UnclosedHeaderOpensNoSection "[b" is no header, so k still belongs to [a]. Blanks are trimmed
// before a matching pair of quotes is removed, which is how a quoted " v " keeps its inner blanks.
INSTANTIATE_TEST_SUITE_P(
    Lines, IniReadTest,
    ::testing::Values(TReadCase{"Plain", "[a]\nk=v\n", "a", "k", "v"},
                      TReadCase{"SectionCaseIgnored", "[FRAMES]\nvisible=0\n", "frames", "visible", "0"},
                      TReadCase{"KeyCaseIgnored", "[a]\nZoom_Level=3\n", "A", "zoom_level", "3"},
                      TReadCase{"BlanksTrimmed", "  [ a ]  \n\t k \t=  v w \t\n", "a", "k", "v w"},
                      TReadCase{"TextAfterHeaderIgnored", "[a] ; comment\nk=v\n", "a", "k", "v"},
                      TReadCase{"DoubleQuotesRemoved", "[a]\nk=\" v \"\n", "a", "k", " v "},
                      TReadCase{"SingleQuotesRemoved", "[a]\nk='v'\n", "a", "k", "v"},
                      TReadCase{"UnmatchedQuotesKept", "[a]\nk=\"v'\n", "a", "k", "\"v'"},
                      TReadCase{"LoneQuoteKept", "[a]\nk=\"\n", "a", "k", "\""},
                      TReadCase{"EmptyQuotes", "[a]\nk=\"\"\n", "a", "k", ""},
                      TReadCase{"EmptyValueStaysEmpty", "[a]\nk=\n", "a", "k", ""},
                      TReadCase{"OnlyFirstEqualsSplits", "[a]\nk=x=y\n", "a", "k", "x=y"},
                      TReadCase{"FirstKeyWins", "[a]\nk=1\nK=2\n", "a", "k", "1"},
                      TReadCase{"FirstSectionWins", "[a]\nx=0\n[b]\nk=2\n[A]\nk=1\n", "a", "k", "<default>"},
                      TReadCase{"KeyOfOtherSection", "[a]\n[b]\nk=v\n", "a", "k", "<default>"},
                      TReadCase{"KeyBeforeAnySection", "k=v\n[a]\n", "a", "k", "<default>"},
                      TReadCase{"CommentIsNoKey", "[a]\n;k=v\n", "a", "k", "<default>"},
                      TReadCase{"LineWithoutEqualsIsNoKey", "[a]\nk\n", "a", "k", "<default>"},
                      TReadCase{"UnclosedHeaderOpensNoSection", "[a]\n[b\nk=v\n", "a", "k", "v"},
                      TReadCase{"CrLfNotPartOfValue", "[a]\r\nk=v\r\n", "a", "k", "v"},
                      TReadCase{"LastLineWithoutBreak", "[a]\nk=v", "a", "k", "v"},
                      TReadCase{"ByteOrderMarkSkipped", "\xEF\xBB\xBF[a]\nk=v\n", "a", "k", "v"},
                      TReadCase{"NonAsciiBytesKept", "[a]\nk=Schrift \xC3\xA4\xE5\xAD\x97\n", "a", "k",
                                "Schrift \xC3\xA4\xE5\xAD\x97"},
                      TReadCase{"MissingSection", "", "a", "k", "<default>"}),
    TCaseName());

// ---------------------------------------------------------------------------------------------------------
// Writing

TEST(IniFileTest, WritesTouchOnlyTheirOwnLines) {
  TIniFile ini("unused.ini");
  ini.LoadFromString(
      "; settings of someone's own\n"
      "stray=1\n"
      "[Frames]\n"
      "  Visible = 1   \n"
      "unknown=keep me\n"
      "; last comment of frames\n"
      "\n"
      "\n"
      "[other]\n"
      "x=y\n");
  // The write replaces everything after the blanks that follow "=", so the three trailing blanks
  // of the old line go as well.
  ini.WriteBool("frames", "visible", false);       // in place, spelling and blanks before the value kept
  ini.WriteInteger("frames", "color_normal", -5);  // appended after the section's last non-blank line
  ini.WriteString("graphics", "icon2_lock", "1");  // a new section at the end, after one blank line
  // The section now exists from the write before, so this key joins it without a second header or
  // another blank line.
  ini.WriteString("graphics", "icon3_lock", "0");
  EXPECT_EQ(ini.Text(),
            "; settings of someone's own\n"
            "stray=1\n"
            "[Frames]\n"
            "  Visible = 0\n"
            "unknown=keep me\n"
            "; last comment of frames\n"
            "color_normal=-5\n"
            "\n"
            "\n"
            "[other]\n"
            "x=y\n"
            "\n"
            "[graphics]\n"
            "icon2_lock=1\n"
            "icon3_lock=0\n");
}

// Writes must land where reads look. "K" matches the first k of the first [a], whose spelling in
// the file stays. The key j exists only under the second [A], which a read never reaches, so j=y
// is added to the first section instead of changing j=4.
TEST(IniFileTest, WritesGoToTheFirstOfDuplicates) {
  TIniFile ini("unused.ini");
  ini.LoadFromString("[a]\nk=1\nk=2\n[A]\nk=3\nj=4\n");
  ini.WriteString("A", "K", "x");
  ini.WriteString("a", "j", "y");
  EXPECT_EQ(ini.Text(), "[a]\nk=x\nk=2\nj=y\n[A]\nk=3\nj=4\n");
  EXPECT_EQ(ini.ReadString("a", "j", ""), "y");
}

struct TLayoutCase {
  const char* Name;
  const char* Before;
  const char* After;  // after writing [a] k=1 and [b] k=2
};

class IniLayoutTest : public ::testing::TestWithParam<TLayoutCase> {};

// Added lines take the file's first line break, or a plain LF if it has none. In FirstBreakDecides
// the first break is CRLF, so new lines end in CRLF although ";d" keeps its LF.
TEST_P(IniLayoutTest, KeepsLineEndingsAndByteOrderMark) {
  const TLayoutCase& c = GetParam();
  TIniFile ini("unused.ini");
  ini.LoadFromString(c.Before);
  ini.WriteInteger("a", "k", 1);
  ini.WriteInteger("b", "k", 2);
  EXPECT_EQ(ini.Text(), c.After);
}

// A new section is set off by one blank line only where text stands before it and no blank line
// does: NewFile starts straight with [a], and OnlyBlankLines gets no third blank line. In
// NoFinalBreak the header "[a]" must first be given a break, or the key would be glued to it.
INSTANTIATE_TEST_SUITE_P(Files, IniLayoutTest,
                         ::testing::Values(TLayoutCase{"NewFile", "", "[a]\nk=1\n\n[b]\nk=2\n"},
                                           TLayoutCase{"CrLf", "[a]\r\nk=0\r\n", "[a]\r\nk=1\r\n\r\n[b]\r\nk=2\r\n"},
                                           TLayoutCase{"ByteOrderMarkCrLf", "\xEF\xBB\xBF; c\r\n",
                                                       "\xEF\xBB\xBF; c\r\n\r\n[a]\r\nk=1\r\n\r\n[b]\r\nk=2\r\n"},
                                           TLayoutCase{"FirstBreakDecides", "; c\r\n;d\n",
                                                       "; c\r\n;d\n\r\n[a]\r\nk=1\r\n\r\n[b]\r\nk=2\r\n"},
                                           TLayoutCase{"NoFinalBreak", "[a]", "[a]\nk=1\n\n[b]\nk=2\n"},
                                           TLayoutCase{"KeysGoBeforeTrailingBlankLines", "[b]\nj=0\n[a]\n\n",
                                                       "[b]\nj=0\nk=2\n[a]\nk=1\n\n"},
                                           TLayoutCase{"OnlyBlankLines", "\n\n", "\n\n[a]\nk=1\n\n[b]\nk=2\n"}),
                         TCaseName());

TEST(IniFileTest, TextWithoutWritesIsTheFileByteForByte) {
  // Mixed line breaks, stray carriage returns, bytes that are not UTF-8 and a last line without a
  // break. The zero byte is added as a char because a string literal converted to std::string
  // would end at it.
  const std::string text = std::string("\xEF\xBB\xBF[a]\r\nk=v\n\r\n x \r\r\n;\xFF\xFE") + '\0' + "\nlast";
  TIniFile ini("unused.ini");
  ini.LoadFromString(text);
  // Reading first makes the text be parsed, so the next check also shows that parsing normalises
  // nothing.
  EXPECT_EQ(ini.ReadString("a", "k", ""), "v");
  EXPECT_EQ(ini.Text(), text);
}

// Reading trims blanks and strips one matching pair of quotes, so " leading" or "\"quoted\""
// written bare would come back changed. The written form has to shield such values. Each value is
// checked in the same object and again in a fresh one loaded from Text(), which proves the text
// itself carries it.
TEST(IniFileTest, StringsReadBackAsWritten) {
  TIniFile ini("unused.ini");
  ini.LoadFromString("[s]\nk=old\n");
  for (const std::string value :
       {"", " leading", "trailing\t", "\"quoted\"", "'single'", "\"", "a=b", "Ærial Ünïcode 字体", "; not a comment"}) {
    ini.WriteString("s", "k", value);
    EXPECT_EQ(ini.ReadString("s", "k", "<default>"), value);
    TIniFile reread("unused.ini");
    reread.LoadFromString(ini.Text());
    EXPECT_EQ(reread.ReadString("s", "k", "<default>"), value);
  }
  // A value is one line: a line break cannot open a new key.
  ini.WriteString("s", "k", "a\nzoom_level=4");
  // The line break has become a single space, so the rest stays part of k.
  EXPECT_EQ(ini.ReadString("s", "k", ""), "a zoom_level=4");
  EXPECT_EQ(ini.ReadString("s", "zoom_level", "none"), "none");
}

// ---------------------------------------------------------------------------------------------------------
// The file on disk

TEST(IniFileTest, ReadsTheFileWhenFirstNeededAndWritesItOnUpdate) {
  TTempDir dir;
  const std::string path = dir / "settings.ini";
  TIniFile ini(path);
  EXPECT_FALSE(fs::exists(path));  // creating the object touches nothing
  // The file appears only after the object was constructed. Had the constructor read it, the next
  // line would give the default 0 instead of 1.
  WriteFile(path, "[a]\r\nk=1\r\n; note\r\n");
  EXPECT_EQ(ini.ReadInteger("a", "k", 0), 1);
  ini.WriteInteger("a", "k", 2);
  EXPECT_EQ(ReadFileContents(path), "[a]\r\nk=1\r\n; note\r\n");  // nothing written before UpdateFile
  ini.UpdateFile();
  EXPECT_EQ(ReadFileContents(path), "[a]\r\nk=2\r\n; note\r\n");
}

// A missing file is no error for reading: the default is returned. The key then goes into a new
// file, with its section header and LF line breaks.
TEST(IniFileTest, MissingFileIsEmptyAndUpdateCreatesIt) {
  TTempDir dir;
  const std::string path = dir / "settings.ini";
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("a", "k", "d"), "d");
  ini.WriteString("a", "k", "v");
  ini.UpdateFile();
  EXPECT_EQ(ReadFileContents(path), "[a]\nk=v\n");
}

TEST(IniFileTest, ReloadTakesTheFileAgainAndDropsUnsavedWrites) {
  TTempDir dir;
  const std::string path = dir / "settings.ini";
  WriteFile(path, "[a]\nk=1\n");
  TIniFile ini(path);
  // This 5 is never saved. It must be gone after Reload, which also has to pick up the section
  // that was added on disk in the meantime.
  ini.WriteInteger("a", "k", 5);
  WriteFile(path, "[a]\nk=1\n[added]\nby=someone\n");
  ini.Reload();
  EXPECT_EQ(ini.ReadInteger("a", "k", 0), 1);
  ini.WriteInteger("a", "k", 2);
  ini.UpdateFile();
  // The last update writes the reloaded text with one value changed, so the section added from
  // outside survives.
  EXPECT_EQ(ReadFileContents(path), "[a]\nk=2\n[added]\nby=someone\n");
}

// Refusals that hold for every user, root included (CI runs as root, whom permission bits do not stop).
struct TRefusalCase {
  const char* Name;
  // A plain function pointer, so the lambdas in the table cannot capture anything. It fills the
  // empty temporary folder before the settings path is used.
  void (*Prepare)(const TTempDir& dir);
  std::string SettingsName;
};

class IniRefusalTest : public ::testing::TestWithParam<TRefusalCase> {};

TEST_P(IniRefusalTest, NamesTheFileAndChangesNothing) {
  const TRefusalCase& c = GetParam();
  TTempDir dir;
  c.Prepare(dir);
  const std::string path = dir / c.SettingsName;
  // Lists each path below the folder, with the content for a regular file and "/" for anything
  // else. A pipe is thus never opened, which could block waiting for a writer. Comparing two lists
  // also reveals a leftover temporary file, or a pipe or folder replaced by a regular file.
  const auto snapshot = [&] {
    std::set<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "")) {
      entries.insert(entry.path().string() + (entry.is_regular_file() ? "=" + ReadFileContents(entry.path()) : "/"));
    }
    return entries;
  };
  const auto before = snapshot();
  TIniFile ini(path);
  // Stands outside the try block: an edit in memory must succeed even for a path that cannot be
  // written, and the refusal has to come from UpdateFile.
  ini.WriteString("a", "k", "v");
  try {
    ini.UpdateFile();
    FAIL() << "no error for " << path;
  } catch (const EIniFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
  }
  EXPECT_EQ(snapshot(), before);
}

// FolderIsAFile puts a regular file where the path needs a folder. SettingsIsAFolder holds a file
// inside, so the snapshot would show its loss. TooLargeToBeSettings is one byte over
// kMaxIniFileSize, the smallest size that must be refused.
INSTANTIATE_TEST_SUITE_P(
    Paths, IniRefusalTest,
    ::testing::Values(
        TRefusalCase{"FolderIsAFile", [](const TTempDir& d) { WriteFile(d / "afile", "not a folder\n"); },
                     "afile/settings.ini"},
        TRefusalCase{"SettingsIsAFolder",
                     [](const TTempDir& d) {
                       fs::create_directory(d / "settings.ini");
                       WriteFile(d / "settings.ini/inside", "x");
                     },
                     "settings.ini"},
        // Far too large for a settings file: read as empty, so writing would lose its content.
        TRefusalCase{"TooLargeToBeSettings",
                     [](const TTempDir& d) { WriteFile(d / "settings.ini", std::string(kMaxIniFileSize + 1, ';')); },
                     "settings.ini"},
        // Never opened, so neither read (which could wait forever) nor replaced.
        TRefusalCase{"SettingsIsAPipe",
                     [](const TTempDir& d) { ASSERT_EQ(::mkfifo((d / "settings.ini").c_str(), 0600), 0); },
                     "settings.ini"}),
    TCaseName());

}  // namespace
