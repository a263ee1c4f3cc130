// The font-stack rasteriser against the Qt path on cases nobody chose: seeded random captions over every face that
// fontconfig lists on this machine (the faces ./dev.sh installs), with random styles, sizes, levels and texts of many
// scripts. Each case first compares which faces the two sides draw with:
//   - the same faces: the cell and every glyph pixel must be the same, byte for byte;
//   - different faces, in a class where the font stack's answer is the right one: counted, not compared (a real
//     bold or italic that fontconfig offers where Qt emboldened or slanted the regular; another installed file of the
//     same family and style, as fontconfig chooses it; the style of glyphs taken from a fallback face);
//   - different faces otherwise: a failure.
// Two faces are known not to match yet, counted and printed: Noto Nastaliq Urdu and the symbol faces.
// BRENVALE_RANDOM_CASES (default 2500) and BRENVALE_RANDOM_SEED (default 23) choose the run; CTest runs it over the
// faces ./dev.sh installs only (FONTCONFIG_FILE=tests/text/dev-fonts.conf), and so does the longer run, the soak:
// `FONTCONFIG_FILE=tests/text/dev-fonts.conf BRENVALE_RANDOM_CASES=40000 build/tests/text/text_tests
// --gtest_filter='*Random*'`.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include "FontStackRasterizer.h"
#include "QtGlyphRasterizer.h"

namespace {

long EnvNumber(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtol(value, nullptr, 10) : fallback;
}

// Every family fontconfig lists, by its first name, sorted.
std::vector<std::string> InstalledFamilies() {
  std::set<std::string> names;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = FcFontList(nullptr, pattern, objects);
  for (int i = 0; set != nullptr && i < set->nfont; ++i) {
    FcChar8* family = nullptr;
    if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch)
      names.insert(reinterpret_cast<const char*>(family));
  }
  if (set != nullptr) FcFontSetDestroy(set);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return {names.begin(), names.end()};
}

// Pieces of text the captions are made of: words of many scripts, digits, signs, and the characters with rules of
// their own (tab, zero-width space, no-break space).
const char16_t* const kPieces[] = {
    u"Save",
    u"OK",
    u"LOT info",
    u"Wq\u00a7",
    u"gjpqy",
    u"1,50",
    u"45.99",
    u"AV Ta fi",
    u"Go",
    u"ij",
    u"\u00a7",
    u"%",
    u"(1)",
    u"-",
    u"\u00c7a d\u00e9j\u00e0 vu",
    u"\u00c5\u00e7\u00f1\u00fc\u00df",
    u"\u041f\u0440\u0438\u0432\u0435\u0442",
    u"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac",
    u"\u05e9\u05dc\u05d5\u05dd",
    u"\u0645\u0631\u062d\u0628\u0627",
    u"\u0663\u0664\u0665",
    u"\u0631\u064a\u0627\u0644",
    u"\u8a2d\u5b9a",
    u"\u4e2d\u6587",
    u"\u65e5\u672c\u8a9e \u304b\u306a",
    u"\uc124\uc815",
    u"\u0938\u0947\u091f\u093f\u0902\u0917",
    u"\u0e01\u0e32\u0e23\u0e15\u0e31\u0e49\u0e07\u0e04\u0e48\u0e32",
    u"\u0cb8\u0cc6\u0c9f\u0ccd\u0c9f\u0cbf\u0c82\u0c97\u0ccd",
    u"\u0996\u09cb\u09b2\u09be",
    u"\u10d2\u10d0\u10db\u10d0\u10e0\u10ef\u10dd\u10d1\u10d0",
    u"\t",
    u"\u200b",
    u"\u00a0",
    u" ",
};

struct TRandomCase {
  std::string Face;
  std::uint8_t Style = 0;
  int Size = 10;
  int Scale = 1;
  std::u16string Text;
};

std::string Describe(const TRandomCase& c) {
  std::string text;
  for (char16_t u : c.Text) {
    if (u >= 0x20 && u < 0x7f && u != '\\') {
      text += static_cast<char>(u);
    } else {
      char buffer[12];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(u));
      text += buffer;
    }
  }
  return "\"" + c.Face + "\" style " + std::to_string(c.Style) + ", " + std::to_string(c.Size) + " pt, scale " +
         std::to_string(c.Scale) + ", \"" + text + "\"";
}

TRandomCase MakeCase(std::mt19937& random, const std::vector<std::string>& families) {
  const auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  TRandomCase c;
  const int which = pick(20);
  static const char* const kNames[] = {"Arial", "Times New Roman", "Courier New", "Helvetica", "No Such Face 12345"};
  c.Face = which == 0 ? kNames[pick(5)] : families[static_cast<std::size_t>(pick(static_cast<int>(families.size())))];
  c.Style = static_cast<std::uint8_t>(pick(4));  // bold and italic in all combinations
  if (pick(6) == 0) c.Style |= fsUnderline;
  if (pick(8) == 0) c.Style |= fsStrikeOut;
  const int level = std::min(pick(7), 4);  // level 4 drawn the most: it holds the most samples
  c.Scale = 1 << level;
  c.Size = pick(4) == 0 ? 6 + pick(42) : 6 + pick(14);
  if (pick(12) == 0) c.Size = -c.Size;
  // Kept to glyphs of at most about a thousand pixels, where a test case costs milliseconds.
  while (c.Scale > 1 && TFontStackRasterizer::PixelSize(c.Size, c.Scale) > 1100) c.Scale /= 2;
  const int pieces = 1 + pick(3);
  for (int i = 0; i < pieces; ++i) {
    if (i > 0 && pick(2) == 0) c.Text += u' ';
    c.Text += kPieces[pick(static_cast<int>(std::size(kPieces)))];
  }
  return c;
}

// Whether every character of `text` has a glyph in the face of `file`.
bool FaceHasAll(FT_Library library, const std::string& file, int index, std::u16string_view text) {
  FT_Face face = nullptr;
  if (FT_New_Face(library, file.c_str(), index, &face) != 0) return false;
  bool all = true;
  for (std::size_t i = 0; i < text.size() && all; ++i) {
    std::uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00u);
    all = c == 0x09 || c == 0x200b || FT_Get_Char_Index(face, c) != 0;
  }
  FT_Done_Face(face);
  return all;
}

// What identifies a face file on both sides: its family, its style, and its head table's revision and checksum.
struct TFaceKey {
  std::string Family, Style, Head;
  friend bool operator<(const TFaceKey& a, const TFaceKey& b) {
    return std::tie(a.Head, a.Family, a.Style) < std::tie(b.Head, b.Family, b.Style);
  }
  friend bool operator==(const TFaceKey& a, const TFaceKey& b) { return a.Head == b.Head && a.Family == b.Family; }
};

class TFaceFiles {
 public:
  TFaceFiles() { FT_Init_FreeType(&library_); }
  ~TFaceFiles() { FT_Done_FreeType(library_); }
  TFaceKey Key(const TFontStackRasterizer::TFaceName& name) {
    const auto known = keys_.find({name.File, name.Index});
    if (known != keys_.end()) return known->second;
    TFaceKey key{name.Family, {}, {}};
    FT_Face face = nullptr;
    if (FT_New_Face(library_, name.File.c_str(), name.Index, &face) == 0) {
      key.Style = face->style_name != nullptr ? face->style_name : "";
      FT_ULong length = 0;
      if (FT_Load_Sfnt_Table(face, TTAG_head, 0, nullptr, &length) == 0 && length >= 12) {
        std::string head(length, '\0');
        FT_Load_Sfnt_Table(face, TTAG_head, 0, reinterpret_cast<FT_Byte*>(head.data()), &length);
        key.Head = head.substr(4, 8);
      }
      FT_Done_Face(face);
    }
    return keys_.emplace(std::make_pair(name.File, name.Index), key).first->second;
  }

 private:
  FT_Library library_ = nullptr;
  std::map<std::pair<std::string, int>, TFaceKey> keys_;
};

TFaceKey QtKey(const QRawFont& raw) {
  const QByteArray head = raw.fontTable("head");
  std::string family = raw.familyName().toStdString();
  // A family of several foundries is named with its foundry: "Standard Symbols PS [URW ]".
  if (const auto bracket = family.find(" ["); bracket != std::string::npos) family.resize(bracket);
  return {family, raw.styleName().toStdString(), head.size() >= 12 ? head.mid(4, 8).toStdString() : std::string{}};
}

// The faces Qt draws `text` with: the font of every glyph run of the laid-out line.
std::set<TFaceKey> QtFaces(const TFont& font, const std::u16string& text) {
  QTextLayout layout(QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size())),
                     TQtGlyphRasterizer::MakeQFont(font, 1));
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  std::set<TFaceKey> faces;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    // A run that draws nothing (spaces, zero-width characters) does not count.
    const QRawFont raw = run.rawFont();
    const auto glyphs = run.glyphIndexes();
    if (std::any_of(glyphs.begin(), glyphs.end(), [&raw](quint32 g) { return !raw.boundingRect(g).isEmpty(); }))
      faces.insert(QtKey(raw));
  }
  return faces;
}

std::vector<std::uint8_t> Render(TGlyphRasterizer& r, const TFont& f, int scale, std::u16string_view text, int left,
                                 int top, int w, int h) {
  std::vector<std::uint8_t> cov(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  r.RenderText(f, scale, text, left, top, w, h, cov.data());
  return cov;
}

bool DrawsNothing(char16_t c) {
  return c <= 0x20 || c == 0xa0 || c == 0x200b || c == 0x200c || c == 0x200d || c == 0xfeff;
}

enum class TOutcome {
  Same,
  RealStyleOffered,
  OtherFileOfTheFace,
  FallbackStyle,
  KnownNastaliq,
  KnownSymbol,
  FaceDiffers,
  PixelsDiffer
};
const char* const kOutcomeNames[] = {"pixel-identical",
                                     "ours: a real bold or italic offered",
                                     "ours: another file of the same face",
                                     "ours: the style of fallback glyphs",
                                     "known, not matched yet: Noto Nastaliq Urdu",
                                     "known, not matched yet: a symbol face (the Qt path never falls back from it)",
                                     "FAIL: another face",
                                     "FAIL: other pixels"};

// The differences from the Qt path that are known and not matched yet: the cursive Nastaliq face, and the symbol
// faces, from which the Qt path never falls back. Counted and printed, not failed; every other difference fails
// (the lines under no-break and zero-width spaces, the texts of blanks and the large glyphs filled from their
// outlines, known before, now match).
TOutcome KnownDifference(const TRandomCase& c, TOutcome otherwise) {
  if (c.Face == "Noto Nastaliq Urdu") return TOutcome::KnownNastaliq;
  if (c.Face == "Standard Symbols PS" || c.Face == "D050000L") return TOutcome::KnownSymbol;
  return otherwise;
}

TEST(FontStackRandomDifferential, MatchesQtWhereQtIsRight) {
  const std::vector<std::string> families = InstalledFamilies();
  ASSERT_GT(families.size(), 3u);
  const long count = EnvNumber("BRENVALE_RANDOM_CASES", 2500);
  std::mt19937 random(static_cast<std::uint32_t>(EnvNumber("BRENVALE_RANDOM_SEED", 23)));
  const bool verbose = std::getenv("BRENVALE_RANDOM_VERBOSE") != nullptr;
  const bool mixed = std::getenv("BRENVALE_RANDOM_MIXED") != nullptr;
  FT_Library library = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  TQtGlyphRasterizer qt;
  TFontStackRasterizer stack;
  TFaceFiles files;
  std::map<TOutcome, long> tally;
  std::vector<std::string> failures;
  const auto started = std::chrono::steady_clock::now();
  for (long n = 0; n < count; ++n) {
    TRandomCase c = MakeCase(random, families);
    TFont font;
    font.Name = c.Face;
    font.Style = c.Style;
    font.Size = c.Size;
    if (!mixed) {
      // The face's own glyphs: a text of pieces the face has every character of.
      const auto face = stack.PrimaryFace(font);
      std::vector<const char16_t*> fitting;
      for (const char16_t* piece : kPieces)
        if (FaceHasAll(library, face.File, face.Index, piece)) fitting.push_back(piece);
      if (fitting.empty()) {
        --n;
        continue;
      }
      c.Text.clear();
      const int pieces = 1 + static_cast<int>(random() % 3);
      for (int i = 0; i < pieces; ++i) {
        if (i > 0 && random() % 2 == 0) c.Text += u' ';
        c.Text += fitting[random() % fitting.size()];
      }
    }

    // Which faces draw the text.
    const TFaceKey primary = files.Key(stack.PrimaryFace(font));
    std::set<TFaceKey> ours;
    bool fallback = false;
    // A text of blanks only, some taken from a fallback face in the caption's bold or italic (the style of fallback
    // glyphs, where ours is kept): their advances are that face's.
    bool styledBlankFallback = false;
    std::u16string withSpace = c.Text;
    withSpace.push_back(u' ');  // the cell is measured with it
    const auto paddedFaces = stack.FacesOfText(font, withSpace);
    if ((c.Style & (fsBold | fsItalic)) != 0 && !(files.Key(paddedFaces.back()) == primary)) styledBlankFallback = true;
    const auto used = stack.FacesOfText(font, c.Text);
    for (std::size_t i = 0; i < used.size(); ++i) {
      if (DrawsNothing(c.Text[i])) {
        styledBlankFallback =
            styledBlankFallback || ((c.Style & (fsBold | fsItalic)) != 0 && !(files.Key(used[i]) == primary));
        continue;
      }
      const TFaceKey key = files.Key(used[i]);
      fallback = fallback || !(key == primary);
      ours.insert(key);
    }
    std::set<TFaceKey> theirs;
    for (const TFaceKey& key : QtFaces(font, c.Text))
      if (!key.Family.empty()) theirs.insert(key);
    // A text without ink is drawn in the primary faces only.
    if (ours.empty()) ours.insert(primary);
    if (theirs.empty()) theirs.insert(QtKey(QRawFont::fromFont(TQtGlyphRasterizer::MakeQFont(font, 1))));

    TOutcome outcome = TOutcome::Same;
    const bool sameFaces =
        std::equal(ours.begin(), ours.end(), theirs.begin(), theirs.end()) || (theirs.empty() && ours.size() == 1);
    if (!sameFaces) {
      // Another installed file of a face drawn on both sides (another version of the family: the other's character
      // set differs too, so the fallbacks may differ with it).
      bool otherFile = false;
      for (const TFaceKey& a : ours)
        for (const TFaceKey& b : theirs)
          otherFile = otherFile || (a.Family == b.Family && a.Style == b.Style && a.Head != b.Head);
      // Or both sides start from other files of the font's own face, whose characters differ: the fallbacks differ
      // with them (Hebrew in Liberation Serif Bold: fonts-liberation2's file has it, fonts-liberation's has not).
      const TFaceKey theirPrimary = QtKey(QRawFont::fromFont(TQtGlyphRasterizer::MakeQFont(font, 1)));
      otherFile = otherFile || (theirPrimary.Family == primary.Family && theirPrimary.Style == primary.Style &&
                                theirPrimary.Head != primary.Head);
      if (otherFile) {
        outcome = TOutcome::OtherFileOfTheFace;
      } else if (fallback && (c.Style & (fsBold | fsItalic)) != 0) {
        outcome = TOutcome::FallbackStyle;
      } else if (ours.size() == 1 && theirs.size() == 1) {
        const TFaceKey& a = *ours.begin();
        const TFaceKey& b = *theirs.begin();
        if (a.Family == b.Family && a.Style == b.Style)
          outcome = TOutcome::OtherFileOfTheFace;
        else if (a.Family == b.Family && (c.Style & (fsBold | fsItalic)) != 0)
          outcome = TOutcome::RealStyleOffered;
        else
          outcome = TOutcome::FaceDiffers;
      } else {
        outcome = TOutcome::FaceDiffers;
      }
    }
    std::string detail;
    if (outcome == TOutcome::Same || outcome == TOutcome::FaceDiffers) {
      std::u16string padded = c.Text;
      padded.push_back(u' ');
      const TSize cell = qt.MeasureText(font, c.Scale, padded);
      const TSize mine = stack.MeasureText(font, c.Scale, padded);
      const int margin = 4 * c.Scale;
      const int w = std::max(cell.cx, mine.cx) + 2 * margin, h = std::max(cell.cy, mine.cy) + 2 * margin;
      const auto expected = Render(qt, font, c.Scale, c.Text, -margin, -margin, w, h);
      const auto actual = Render(stack, font, c.Scale, c.Text, -margin, -margin, w, h);
      long differences = 0;
      for (std::size_t i = 0; i < expected.size(); ++i) differences += expected[i] != actual[i];
      if (cell.cx != mine.cx || cell.cy != mine.cy || differences != 0) {
        detail = "cell " + std::to_string(cell.cx) + "x" + std::to_string(cell.cy) + " against ours " +
                 std::to_string(mine.cx) + "x" + std::to_string(mine.cy) + ", " + std::to_string(differences) +
                 " pixels differ";
        outcome = styledBlankFallback && std::all_of(c.Text.begin(), c.Text.end(), DrawsNothing)
                      ? TOutcome::FallbackStyle
                      : KnownDifference(c, outcome == TOutcome::Same ? TOutcome::PixelsDiffer : outcome);
      } else if (outcome == TOutcome::FaceDiffers) {
        outcome = TOutcome::Same;  // other faces by name, the same pixels
      }
    }
    if (outcome == TOutcome::FaceDiffers) {
      std::string faces;
      for (const auto* side : {&theirs, &ours}) {
        faces += side == &theirs ? " Qt:" : "; ours:";
        for (const TFaceKey& k : *side) faces += " [" + k.Family + " " + k.Style + "]";
      }
      detail += faces;
    }
    ++tally[outcome];
    if (outcome == TOutcome::FaceDiffers || outcome == TOutcome::PixelsDiffer)
      failures.push_back("case " + std::to_string(n) + ": " + Describe(c) + ": " + detail);
    else if (outcome >= TOutcome::KnownNastaliq || (verbose && outcome != TOutcome::Same))
      std::printf("case %ld: %s: %s %s\n", n, Describe(c).c_str(), kOutcomeNames[static_cast<int>(outcome)],
                  detail.c_str());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%ld random captions over %zu families in %.1f s:\n", count, families.size(), seconds);
  for (const auto& [outcome, number] : tally)
    std::printf("  %6ld %s\n", number, kOutcomeNames[static_cast<int>(outcome)]);
  for (std::size_t i = 0; i < std::min<std::size_t>(failures.size(), 60); ++i) ADD_FAILURE() << failures[i];
  EXPECT_EQ(failures.size(), 0u);
  FT_Done_FreeType(library);
}

// BRENVALE_CASE="FACE|STYLE|SIZE|SCALE|TEXT" (TEXT in UTF-8) prints both drawings of one case, the Qt one first, and
// the faces each side draws with.
TEST(FontStackRandomDifferential, OneCase) {
  const char* caseText = std::getenv("BRENVALE_CASE");
  if (caseText == nullptr) GTEST_SKIP() << "BRENVALE_CASE is not set";
  std::vector<std::string> parts;
  std::string s = caseText;
  for (std::size_t at = 0; parts.size() < 4;) {
    const std::size_t bar = s.find('|', at);
    ASSERT_NE(bar, std::string::npos);
    parts.push_back(s.substr(at, bar - at));
    at = bar + 1;
    if (parts.size() == 4) parts.push_back(s.substr(at));
  }
  TFont font;
  font.Name = parts[0];
  font.Style = static_cast<std::uint8_t>(std::stoi(parts[1]));
  font.Size = std::stoi(parts[2]);
  const int scale = std::stoi(parts[3]);
  const std::u16string text = ToU16(parts[4]);
  TQtGlyphRasterizer qt;
  TFontStackRasterizer stack;
  TFaceFiles files;
  for (const TFaceKey& k : QtFaces(font, text)) std::printf("Qt face: %s / %s\n", k.Family.c_str(), k.Style.c_str());
  for (const auto& f : stack.FacesOfText(font, text))
    std::printf("our face: %s / %s (%s %d)\n", f.Family.c_str(), f.Style.c_str(), f.File.c_str(), f.Index);
  std::u16string padded = text;
  padded.push_back(u' ');
  const TSize cell = qt.MeasureText(font, scale, padded);
  const TSize mine = stack.MeasureText(font, scale, padded);
  std::printf("cell: Qt %dx%d, ours %dx%d\n", cell.cx, cell.cy, mine.cx, mine.cy);
  const int margin = 4 * scale;
  const int w = std::max(cell.cx, mine.cx) + 2 * margin, h = std::max(cell.cy, mine.cy) + 2 * margin;
  const auto expected = Render(qt, font, scale, text, -margin, -margin, w, h);
  const auto actual = Render(stack, font, scale, text, -margin, -margin, w, h);
  for (int y = 0; y < h; ++y) {
    std::string line;
    for (int x = 0; x < std::min(w, 150); ++x) {
      const bool a = expected[static_cast<std::size_t>(y * w + x)] != 0,
                 b = actual[static_cast<std::size_t>(y * w + x)] != 0;
      line += a && b ? '#' : a ? 'Q' : b ? 'o' : '.';
    }
    std::printf("%s\n", line.c_str());
  }
}

}  // namespace
