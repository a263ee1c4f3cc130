// The bidirectional levels of a line worked out in pieces, against FriBidi's levels of the whole line: seeded random
// lines of every class (strong letters of both directions, both kinds of numbers, separators, terminators, marks,
// boundary neutrals, brackets, tabs, characters beyond the BMP, unpaired surrogates), cut into the smallest pieces
// and into larger ones, each level and the visual order of the level runs compared.
#include <fribidi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "LineBidi.h"

namespace {

struct TReference {
  std::vector<int> Levels;  // per UTF-16 unit
  std::vector<TLineBidi::TLevelRun> Visual;
};

// FriBidi over the whole line, and the level runs reordered as the layout reorders its runs.
TReference Whole(const std::u16string& text, bool padded) {
  std::vector<FriBidiChar> points;
  std::vector<int> lengths;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      points.push_back(0x10000 + ((u - 0xD800u) << 10) + (text[i + 1] - 0xDC00u));
      lengths.push_back(2);
      ++i;
    } else {
      points.push_back(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
      lengths.push_back(1);
    }
  }
  if (padded) {
    points.push_back(0x20);
    lengths.push_back(1);
  }
  const auto n = static_cast<FriBidiStrIndex>(points.size());
  std::vector<FriBidiCharType> types(points.size());
  std::vector<FriBidiBracketType> brackets(points.size());
  std::vector<FriBidiLevel> levels(points.size());
  fribidi_get_bidi_types(points.data(), n, types.data());
  fribidi_get_bracket_types(points.data(), n, types.data(), brackets.data());
  FriBidiParType direction = FRIBIDI_PAR_ON;
  EXPECT_NE(fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &direction, levels.data()), 0);
  TReference r;
  for (std::size_t k = 0; k < points.size(); ++k)
    for (int u = 0; u < lengths[k]; ++u) r.Levels.push_back(levels[k]);
  for (std::size_t i = 0; i < r.Levels.size(); ++i) {
    if (r.Visual.empty() || r.Visual.back().Level != r.Levels[i])
      r.Visual.push_back({i, i + 1, r.Levels[i], false});
    else
      r.Visual.back().End = i + 1;
  }
  int highest = 0, lowestOdd = 1000;
  for (const auto& run : r.Visual) {
    highest = std::max(highest, run.Level);
    if (run.Level % 2 == 1) lowestOdd = std::min(lowestOdd, run.Level);
  }
  for (int level = highest; level >= lowestOdd && level > 0; --level) {
    for (std::size_t i = 0; i < r.Visual.size();) {
      if (r.Visual[i].Level < level) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < r.Visual.size() && r.Visual[j].Level >= level) ++j;
      std::reverse(r.Visual.begin() + static_cast<std::ptrdiff_t>(i),
                   r.Visual.begin() + static_cast<std::ptrdiff_t>(j));
      i = j;
    }
  }
  return r;
}

std::u16string RandomLine(std::mt19937& random, std::size_t pieces) {
  // Weighted towards letters, so that lines have long stretches of one direction as well as short ones.
  static const std::u16string kPieces[] = {
      u"abc",
      u"a",
      u"Wq",
      u"\u05d0\u05d1",
      u"\u05e9",
      u"\u0628\u0627",
      u"\u0645",
      u"12",
      u"3",
      u"\u0663\u0664",
      u"\u0660",
      u"\u06f1",
      u"+",
      u"-",
      u"$",
      u"%",
      u",",
      u".",
      u":",
      u"\u00a0",
      u"\u066b",
      u"\u0300",
      u"\u064b",
      u"\u200b",
      u"\u00ad",
      u" ",
      u"  ",
      u"!",
      u"\"",
      u"(",
      u")",
      u"[",
      u"]",
      u"{",
      u"}",
      u"\u2329",
      u"\u3009",
      u"\u300c",
      u"\u300d",
      u"\t",
      u"\U00010900",
      u"\U0001D7CE",
      u"\U0001F600",
      u"\u4e2d",
      u"abc def",
      u"\u05d0\u05d1 \u05d2",
      u"\u0645\u0631\u062d\u0628\u0627 ",
      u"(a)",
      u"(\u05d0)",
  };
  std::u16string line;
  for (std::size_t i = 0; i < pieces; ++i) {
    if (random() % 97 == 0) {
      line.push_back(static_cast<char16_t>(0xD800 + random() % 0x800));  // an unpaired surrogate
      continue;
    }
    // Now and then a long stretch of one direction, which the walk passes over a block at a time.
    static const std::u16string kStretches[] = {
        u"abc ", u"Wq, ", u"\u0645\u0631\u062d\u0628\u0627 ", u"\u05d0\u05d1 \u05d2", u"12 ", u"\u0663\u0664 "};
    if (random() % 25 == 0) {
      const std::u16string& stretch = kStretches[random() % std::size(kStretches)];
      for (std::size_t r = 20 + random() % 60; r > 0; --r) line += stretch;
      continue;
    }
    line += kPieces[random() % std::size(kPieces)];
  }
  return line;
}

// Every level and the whole visual order of a random line agree with FriBidi's whole line, for pieces as small as
// one character and for larger ones, padded or not.
TEST(LineBidi, PiecesGiveTheWholeLinesLevelsAndOrder) {
  std::mt19937 random(23);
  int windowed = 0;
  for (int n = 0; n < 4000; ++n) {
    const std::size_t pieces = n % 10 == 0 ? 200 + random() % 600 : random() % 40;
    const std::u16string line = RandomLine(random, pieces);
    const bool padded = random() % 2 == 0;
    const TReference whole = Whole(line, padded);
    for (std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{64}}) {
      TLineBidi bidi(line, padded, chunk);
      ASSERT_TRUE(bidi.Windowed()) << "line " << n;
      windowed += chunk == 1;
      EXPECT_EQ(bidi.HasTab(), line.find(u'\t') != std::u16string::npos);
      ASSERT_EQ(bidi.Size(), whole.Levels.size());
      std::vector<TLineBidi::TLevelRun> visual;
      bidi.Walk(1u << 30, [&](const TLineBidi::TLevelRun& run) {
        visual.push_back(run);
        return true;
      });
      ASSERT_EQ(visual.size(), whole.Visual.size()) << "line " << n << ", pieces of " << chunk;
      for (std::size_t k = 0; k < visual.size(); ++k) {
        EXPECT_EQ(visual[k].Begin, whole.Visual[k].Begin) << "line " << n << ", run " << k;
        EXPECT_EQ(visual[k].End, whole.Visual[k].End) << "line " << n << ", run " << k;
        EXPECT_EQ(visual[k].Level, whole.Visual[k].Level) << "line " << n << ", run " << k;
        EXPECT_FALSE(visual[k].Cut);
      }
      // Levels asked for out of order, after the walk.
      for (std::size_t i = whole.Levels.size(); i-- > 0;)
        ASSERT_EQ(bidi.Level(i), whole.Levels[i]) << "line " << n << ", unit " << i << ", pieces of " << chunk;
    }
    if (HasFailure()) break;
  }
  EXPECT_EQ(windowed, 4000);
}

// A walk with a bound gives the runs before the first long one whole, then the long one's part from its visual
// start, no shorter than the bound, and stops.
TEST(LineBidi, AWalkStopsAtARunLongerThanItsBound) {
  std::mt19937 random(7);
  for (int n = 0; n < 500; ++n) {
    const std::u16string line = RandomLine(random, 100 + random() % 300);
    const TReference whole = Whole(line, false);
    const std::size_t most = 1 + random() % 12;
    TLineBidi bidi(line, false, 1 + random() % 40);
    std::vector<TLineBidi::TLevelRun> visual;
    bidi.Walk(most, [&](const TLineBidi::TLevelRun& run) {
      visual.push_back(run);
      return true;
    });
    ASSERT_FALSE(visual.empty());
    for (std::size_t k = 0; k < visual.size(); ++k) {
      const auto& got = visual[k];
      const auto& want = whole.Visual[k];
      ASSERT_EQ(got.Level, want.Level) << "line " << n << ", run " << k;
      if (!got.Cut) {
        EXPECT_EQ(got.Begin, want.Begin);
        EXPECT_EQ(got.End, want.End);
        EXPECT_LE(want.End - want.Begin, most + 1);
        continue;
      }
      EXPECT_EQ(k + 1, visual.size()) << "the walk goes on after a cut run";
      EXPECT_GT(want.End - want.Begin, most);
      EXPECT_GE(got.End - got.Begin, most);
      if (want.Level % 2 == 0) {
        EXPECT_EQ(got.Begin, want.Begin);
        EXPECT_LT(got.End, want.End);
      } else {
        EXPECT_EQ(got.End, want.End);
        EXPECT_GT(got.Begin, want.Begin);
      }
    }
    if (!visual.back().Cut) {
      EXPECT_EQ(visual.size(), whole.Visual.size());
    }
  }
}

// Lines whose levels need the whole line: explicit embeddings, overrides and isolates, paragraph separators,
// brackets nested deeper than FriBidi pairs them. And the first pass looks at every character that rules this.
TEST(LineBidi, TellsTheLinesThatNeedTheWholeLine) {
  for (char16_t c : {u'\u202a', u'\u202b', u'\u202c', u'\u202d', u'\u202e', u'\u2066', u'\u2067', u'\u2068', u'\u2069',
                     u'\n', u'\r', u'\u2029', u'\u0085', u'\u001c'}) {
    std::u16string line = u"abc \u05d0\u05d1 ";
    line.push_back(c);
    line += u"def";
    EXPECT_FALSE(TLineBidi(line, false).Windowed()) << static_cast<int>(c);
  }
  EXPECT_TRUE(TLineBidi(std::u16string(63, u'(') + u"\u05d0", false).Windowed());
  EXPECT_FALSE(TLineBidi(std::u16string(64, u'(') + u"\u05d0", false).Windowed());
  for (std::uint32_t u = 0; u < 0x10000; ++u) {
    const FriBidiCharType type = fribidi_get_bidi_type(u);
    const bool rules = FRIBIDI_IS_EXPLICIT(type) || FRIBIDI_IS_ISOLATE(type) || type == FRIBIDI_TYPE_BS || u == 0x09 ||
                       fribidi_get_bracket(u) != FRIBIDI_NO_BRACKET;
    if (rules) {
      EXPECT_TRUE(TLineBidi::Screened(static_cast<char16_t>(u))) << std::hex << u;
    }
    // The units passed over a block at a time when the walk looks for the end of a stretch of one direction.
    if (u >= 0xD800 && u < 0xE000) continue;
    const bool separator = type == FRIBIDI_TYPE_SS || type == FRIBIDI_TYPE_BS;
    if (TLineBidi::NeverLeftToRight(static_cast<char16_t>(u))) {
      EXPECT_FALSE(type == FRIBIDI_TYPE_LTR || separator) << std::hex << u;
    }
    if (TLineBidi::NeverRightToLeft(static_cast<char16_t>(u))) {
      EXPECT_FALSE(FRIBIDI_IS_RTL(type) || type == FRIBIDI_TYPE_AN || separator) << std::hex << u;
    }
  }
}

}  // namespace
