#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

// The bidirectional levels of one line of text, exactly as FriBidi gives them for the whole line, worked out only
// where they are asked for, so that a very long line can be followed in visual order from its left edge without
// resolving all of it.
//
// Why pieces give the whole line's levels: in a line without explicit embeddings, overrides, isolates and paragraph
// separators, every character lies at the paragraph's embedding level, and each rule of the algorithm looks only as
// far as the nearest strong character (L, R or AL) on either side, except the pairing of brackets. So the line is cut
// at strong characters that no bracket pair spans; a piece from one cut up to and including the next is resolved on
// its own, with the paragraph's direction, and its levels up to the next cut are those of the whole line. Only a
// first pass reads the whole line (a quick screen of its UTF-16 units, with a closer look at brackets and the rare
// characters that rule the cutting out); pieces are resolved only where the walk or a caller asks.
//
// The levels are those of a line without explicit formatting characters: the paragraph level P and at most P + 2.
// A line that holds explicit formatting characters, paragraph separators, or brackets nested deeper than FriBidi's
// limit is not windowed (Windowed() is false): its levels need the whole line, and the caller resolves it whole.
class TLineBidi {
 public:
  // `text` as UTF-16 (an unpaired surrogate counts as U+FFFD, as the layout decodes it), followed by one space when
  // `padded`. A piece is resolved from at least `chunkUnits` units (1 or more; small values are for tests, which put
  // the cuts everywhere).
  TLineBidi(std::u16string_view text, bool padded, std::size_t chunkUnits = 1024);

  bool Windowed() const { return windowed_; }
  // Whether the line holds a tab (U+0009).
  bool HasTab() const { return tab_; }
  // The paragraph level: 1 when the first strong character is right to left, else 0.
  int ParagraphLevel() const { return paragraph_; }
  std::size_t Size() const { return size_; }

  // The level of the UTF-16 unit `unit` (both units of a surrogate pair have the character's level). Only for a
  // windowed line.
  int Level(std::size_t unit);

  // A maximal run of units of one level, in the line's logical order.
  struct TLevelRun {
    std::size_t Begin, End;
    int Level;
    // The run goes on past the part given: it was cut at `most` units from its visual start (its Begin at an even
    // level, its End at an odd one).
    bool Cut;
  };
  // Gives `take` the level runs in visual order from the left edge of the line, each cut to at most `most` units
  // (or a little more, to keep a surrogate pair whole) from its visual start, until `take` returns false or a cut
  // run has been given. Only for a windowed line.
  void Walk(std::size_t most, const std::function<bool(const TLevelRun&)>& take);

  // 1 when low <= unit <= high, else 0, in 16-bit arithmetic, which the compiler does several units at a time.
  static std::uint16_t InRange(char16_t unit, std::uint16_t low, std::uint16_t high) {
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(unit - low) <= static_cast<std::uint16_t>(high - low));
  }
  // Whether the first pass looks closely at a UTF-16 unit: every bracket, explicit formatting character, paragraph
  // separator and tab is among those it looks at (a test checks that over the whole BMP).
  static bool Screened(char16_t unit) {
    return unit >= 0x0F3A || unit == 0x09 || unit == 0x0A || unit == 0x0D || (unit >= 0x1C && unit <= 0x1E) ||
           unit == 0x85 || unit == 0x28 || unit == 0x29 || unit == 0x5B || unit == 0x5D || unit == 0x7B || unit == 0x7D;
  }
  // Units that are no character of class L, S or B: the ASCII signs and digits, the Hebrew, Arabic, Syriac, Thaana,
  // N'Ko, Samaritan and Mandaic blocks, the Hebrew and Arabic presentation forms. Long stretches of them are passed
  // over several units at a time when the walk looks for the end of right-to-left text (a test checks the ranges).
  static bool NeverLeftToRight(char16_t unit) {
    const auto in = [unit](std::uint16_t low, std::uint16_t high) { return InRange(unit, low, high); };
    return (in(0x20, 0x40) | in(0x5B, 0x60) | in(0x7B, 0x7E) | in(0x0590, 0x08FF) | in(0xFB1D, 0xFDFF) |
            in(0xFE70, 0xFEFF)) != 0;
  }
  // Units that are no character of class R, AL, AN, S or B: the printable ones below U+0590 but the C1 controls.
  static bool NeverRightToLeft(char16_t unit) {
    const auto in = [unit](std::uint16_t low, std::uint16_t high) { return InRange(unit, low, high); };
    return (in(0x20, 0x7E) | in(0xA0, 0x058F)) != 0;
  }

 private:
  struct TChunk {
    std::size_t Begin = 0, End = 0;    // a cut (or the line's start) and the next cut (or the line's end)
    std::uint8_t First = 0;            // the class of the character at Begin
    std::uint8_t Last = 0xFF;          // the class of the character at End, 0xFF at the line's end
    std::uint32_t Inside = 0;          // the classes of the characters after Begin, before End, one bit each
    int Uniform = -1;                  // the level of every unit, when it follows from the classes alone
    std::vector<std::uint8_t> Levels;  // per unit from Begin, once resolved
  };

  char16_t Unit(std::size_t i) const { return i < text_.size() ? text_[i] : u' '; }
  // The class of the character that starts at unit `i`, and its length in units.
  std::uint8_t ClassAt(std::size_t i, std::size_t& length) const {
    const char16_t u = Unit(i);
    length = 1;
    if (u < 0xD800 || u >= 0xE000) return classes_[u] & 0x7F;
    return SurrogateClassAt(i, length);
  }
  std::uint8_t SurrogateClassAt(std::size_t i, std::size_t& length) const;
  // The first character from `from` on, before `to`, whose class is one of `classes` (bits), else `to`; the start of
  // the last one before `before`, from `low` on, else kNone. `never` tells units that are none of them, which are
  // passed over a block at a time.
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  template <typename TNever>
  std::size_t FindForward(std::size_t from, std::size_t to, std::uint32_t classes, TNever never) const;
  template <typename TNever>
  std::size_t FindBackward(std::size_t before, std::size_t low, std::uint32_t classes, TNever never) const;
  std::uint32_t PointAt(std::size_t i, std::size_t& length) const;
  // Whether FriBidi takes the bracket at unit `i` into the run before it, so that it pairs with nothing: it merges
  // a run of marks into the run before it, and the run after the marks too when both are other neutrals (ON), and a
  // bracket merged so is no bracket to its pairing.
  bool Absorbed(std::size_t i) const;
  // Whether the line may be cut before unit `i`.
  bool IsCut(std::size_t i) const;
  // The start of the character before unit `i`.
  std::size_t Previous(std::size_t i) const;

  // A piece from `begin` (a cut or 0) to the first cut at least chunkUnits on; one ending at `end` (a cut or the
  // line's end) from the last cut at least chunkUnits before it.
  TChunk Forward(std::size_t begin) const;
  TChunk Backward(std::size_t end) const;
  void Classify(TChunk& chunk) const;
  void Resolve(TChunk& chunk) const;
  // The resolved piece that holds `unit`, from the cache.
  const TChunk& ChunkOf(std::size_t unit);
  const TChunk& Keep(TChunk chunk);

  // The first unit from `from` on at level `paragraph`, or the line's end; the first unit of the maximal stretch
  // at levels above `level` that ends at `end` and starts no earlier than `low`.
  std::size_t EndOfBlock(std::size_t from);
  std::size_t StartOfStretch(std::size_t end, std::size_t low, int level);

  const std::uint8_t* classes_;  // the class of each BMP character (a bracket flagged in the top bit)
  std::u16string_view text_;
  std::size_t size_;
  std::size_t chunkUnits_;
  bool windowed_ = true;
  bool tab_ = false;
  int paragraph_ = 0;
  // The spans that bracket pairs cover: no cut lies in [first, second], kept sorted and apart.
  std::vector<std::pair<std::size_t, std::size_t>> covered_;
  std::vector<TChunk> chunks_;  // the resolved pieces, the last used first
};
