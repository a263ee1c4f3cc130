#include "LineBidi.h"

#include <fribidi.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <new>

namespace {

// The bidirectional classes, one byte each.
enum : std::uint8_t {
  cL,
  cR,
  cAL,
  cEN,
  cES,
  cET,
  cAN,
  cCS,
  cNSM,
  cBN,
  cB,
  cS,
  cWS,
  cON,
  cLRE,
  cRLE,
  cLRO,
  cRLO,
  cPDF,
  cLRI,
  cRLI,
  cFSI,
  cPDI
};
constexpr std::uint8_t kBracket = 0x80;  // beside the class: a paired bracket

constexpr std::uint32_t Bits(std::initializer_list<std::uint8_t> classes) {
  std::uint32_t bits = 0;
  for (std::uint8_t c : classes) bits |= 1u << c;
  return bits;
}
// The classes a piece of left-to-right text between left-to-right cuts may hold: all of it resolves to L.
constexpr std::uint32_t kLeftToRight = Bits({cL, cNSM, cBN, cWS, cON, cCS, cES, cET, cEN});
// Right-to-left text without numbers between right-to-left cuts: all of it resolves to R.
constexpr std::uint32_t kRightToLeft = Bits({cR, cAL, cNSM, cBN, cWS, cON, cCS, cES, cET});

std::uint8_t ClassOf(FriBidiCharType type) {
  switch (type) {
    case FRIBIDI_TYPE_LTR:
      return cL;
    case FRIBIDI_TYPE_RTL:
      return cR;
    case FRIBIDI_TYPE_AL:
      return cAL;
    case FRIBIDI_TYPE_EN:
      return cEN;
    case FRIBIDI_TYPE_ES:
      return cES;
    case FRIBIDI_TYPE_ET:
      return cET;
    case FRIBIDI_TYPE_AN:
      return cAN;
    case FRIBIDI_TYPE_CS:
      return cCS;
    case FRIBIDI_TYPE_NSM:
      return cNSM;
    case FRIBIDI_TYPE_BN:
      return cBN;
    case FRIBIDI_TYPE_BS:
      return cB;
    case FRIBIDI_TYPE_SS:
      return cS;
    case FRIBIDI_TYPE_WS:
      return cWS;
    case FRIBIDI_TYPE_LRE:
      return cLRE;
    case FRIBIDI_TYPE_RLE:
      return cRLE;
    case FRIBIDI_TYPE_LRO:
      return cLRO;
    case FRIBIDI_TYPE_RLO:
      return cRLO;
    case FRIBIDI_TYPE_PDF:
      return cPDF;
    case FRIBIDI_TYPE_LRI:
      return cLRI;
    case FRIBIDI_TYPE_RLI:
      return cRLI;
    case FRIBIDI_TYPE_FSI:
      return cFSI;
    case FRIBIDI_TYPE_PDI:
      return cPDI;
    default:
      return cON;
  }
}

std::uint8_t ClassOfPoint(std::uint32_t c) {
  const FriBidiCharType type = fribidi_get_bidi_type(c);
  std::uint8_t cls = ClassOf(type);
  if (type == FRIBIDI_TYPE_ON && fribidi_get_bracket(c) != FRIBIDI_NO_BRACKET) cls |= kBracket;
  return cls;
}

// The classes of the BMP, read from FriBidi once per process.
const std::array<std::uint8_t, 0x10000>& BmpClasses() {
  static std::array<std::uint8_t, 0x10000> table;
  static std::once_flag once;
  std::call_once(once, [] {
    for (std::uint32_t c = 0; c < 0x10000; ++c) table[c] = ClassOfPoint(c);
  });
  return table;
}

bool High(char16_t u) {
  return u >= 0xD800 && u < 0xDC00;
}
bool Low(char16_t u) {
  return u >= 0xDC00 && u < 0xE000;
}
bool Strong(std::uint8_t cls) {
  return cls == cL || cls == cR || cls == cAL;
}
bool Explicit(std::uint8_t cls) {
  return cls >= cLRE && cls <= cPDI;
}

// Whether a block of units may hold a screened one: a coarser test than Screened (every control character, both
// brackets' neighbours, the C1 controls), without branches, so that the compiler does it several units at a time.
// Once a tab has been seen, tabs need no closer look: `tabs` false passes over them too.
bool AnyScreened(const char16_t* units, std::size_t count, bool tabs) {
  unsigned any = 0;
  const std::uint16_t tab = tabs ? 0xFFFF : 0x09;
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint16_t u = units[k];
    any |= ((u < 0x20) & (u != tab)) | (static_cast<std::uint16_t>(u - 0x28) < 2) |
           (static_cast<std::uint16_t>((u & 0xFFDF) - 0x5B) < 3) | (static_cast<std::uint16_t>(u - 0x80) < 0x20) |
           (u >= 0x0F3A);
  }
  return any != 0;
}

}  // namespace

TLineBidi::TLineBidi(std::u16string_view text, bool padded, std::size_t chunkUnits)
    : classes_(BmpClasses().data()),
      text_(text),
      size_(text.size() + (padded ? 1 : 0)),
      chunkUnits_(std::max<std::size_t>(chunkUnits, 1)) {
  const std::uint8_t* classes = classes_;
  // The first pass: explicit formatting characters and paragraph separators (which rule the cutting out), tabs,
  // and the bracket pairs as FriBidi pairs them (a stack of 63 openers; past that it pairs no more, so the line
  // is not windowed).
  constexpr int kMaxOpen = 63;
  struct TOpen {
    FriBidiBracketType Id;
    std::size_t At;
  } open[kMaxOpen];
  int depth = 0;
  constexpr std::size_t kBlock = 64;
  const std::size_t n = text_.size();
  std::size_t i = 0;
  while (i < n) {
    if (i + kBlock <= n && !AnyScreened(text_.data() + i, kBlock, !tab_)) {
      i += kBlock;
      continue;
    }
    const std::size_t blockEnd = std::min(n, i + kBlock);
    while (i < blockEnd) {
      if (!Screened(text_[i])) {
        ++i;
        continue;
      }
      std::size_t length = 1;
      const std::uint32_t c = PointAt(i, length);
      const std::uint8_t cls = c < 0x10000 ? classes[c] : ClassOfPoint(c);
      const std::uint8_t plain = cls & ~kBracket;
      if (Explicit(plain) || plain == cB) {
        windowed_ = false;
        return;
      }
      if (c == 0x09) tab_ = true;
      if ((cls & kBracket) != 0 && !Absorbed(i)) {
        const FriBidiBracketType bracket = fribidi_get_bracket(c);
        const FriBidiBracketType id = FRIBIDI_BRACKET_ID(bracket);
        if (FRIBIDI_IS_BRACKET_OPEN(bracket)) {
          if (depth == kMaxOpen) {
            windowed_ = false;
            return;
          }
          open[depth++] = {id, i};
        } else {
          for (int k = depth - 1; k >= 0; --k) {
            if (open[k].Id != id) continue;
            depth = k;
            // The pair covers the line from just after its opener to its closer; pairs nest, so one that closes
            // covers every pair recorded since its opener.
            const std::size_t from = open[k].At + 1;
            while (!covered_.empty() && covered_.back().first >= from) covered_.pop_back();
            covered_.emplace_back(from, i);
            // Bounded however many pairs the line holds: neighbours merge, and the gaps they close lose their
            // cuts, which only makes the pieces larger.
            if (covered_.size() > (std::size_t{1} << 16)) {
              std::size_t w = 0;
              for (std::size_t r = 0; r < covered_.size(); r += 2)
                covered_[w++] = {covered_[r].first, covered_[std::min(r + 1, covered_.size() - 1)].second};
              covered_.resize(w);
            }
            break;
          }
        }
      }
      i += length;
    }
  }
  // The paragraph level: from the first strong character.
  for (std::size_t at = 0; at < size_;) {
    std::size_t length = 1;
    const std::uint8_t cls = ClassAt(at, length);
    if (cls == cL) break;
    if (cls == cR || cls == cAL) {
      paragraph_ = 1;
      break;
    }
    at += length;
  }
}

std::uint32_t TLineBidi::PointAt(std::size_t i, std::size_t& length) const {
  length = 1;
  const char16_t u = Unit(i);
  if (High(u) && i + 1 < text_.size() && Low(text_[i + 1])) {
    length = 2;
    return 0x10000 + ((static_cast<std::uint32_t>(u) - 0xD800) << 10) + (text_[i + 1] - 0xDC00u);
  }
  if (High(u) || Low(u)) return 0xFFFD;
  return u;
}

std::uint8_t TLineBidi::SurrogateClassAt(std::size_t i, std::size_t& length) const {
  const std::uint32_t c = PointAt(i, length);
  return static_cast<std::uint8_t>((c < 0x10000 ? classes_[c] : ClassOfPoint(c)) & ~kBracket);
}

template <typename TNever>
std::size_t TLineBidi::FindForward(std::size_t from, std::size_t to, std::uint32_t classes, TNever never) const {
  constexpr std::size_t kBlock = 64;
  std::size_t i = from;
  const std::size_t units = std::min(to, text_.size());
  while (i < to) {
    if (i + kBlock <= units) {
      unsigned some = 0;
      for (std::size_t k = 0; k < kBlock; ++k) some |= !never(text_[i + k]);
      if (some == 0) {
        i += kBlock;
        continue;
      }
    }
    const std::size_t blockEnd = std::min(to, i + kBlock);
    while (i < blockEnd) {
      std::size_t length = 1;
      if ((classes >> ClassAt(i, length) & 1) != 0) return i;
      i += length;
    }
  }
  return to;
}

template <typename TNever>
std::size_t TLineBidi::FindBackward(std::size_t before, std::size_t low, std::uint32_t classes, TNever never) const {
  constexpr std::size_t kBlock = 64;
  std::size_t i = std::min(before, size_);
  while (i > low) {
    if (i <= text_.size() && i >= low + kBlock) {
      unsigned some = 0;
      for (std::size_t k = 1; k <= kBlock; ++k) some |= !never(text_[i - k]);
      if (some == 0) {
        i -= kBlock;
        continue;
      }
    }
    const std::size_t blockStart = i >= low + kBlock ? i - kBlock : low;
    while (i > blockStart) {
      i = Previous(i);
      std::size_t length = 1;
      if ((classes >> ClassAt(i, length) & 1) != 0) return i;
    }
  }
  return kNone;
}

std::size_t TLineBidi::Previous(std::size_t i) const {
  if (i >= 2 && i - 1 < text_.size() && Low(text_[i - 1]) && High(text_[i - 2])) return i - 2;
  return i - 1;
}

bool TLineBidi::Absorbed(std::size_t i) const {
  bool marks = false;
  while (i > 0) {
    i = Previous(i);
    std::size_t length = 1;
    const std::uint8_t cls = ClassAt(i, length);
    if (cls == cBN) continue;
    if (cls != cNSM) return marks && cls == cON;
    marks = true;
  }
  return false;
}

bool TLineBidi::IsCut(std::size_t i) const {
  if (i == 0 || i >= size_) return false;
  if (i < text_.size() && Low(text_[i]) && High(text_[i - 1])) return false;
  std::size_t length = 1;
  if (!Strong(ClassAt(i, length))) return false;
  auto after = std::upper_bound(covered_.begin(), covered_.end(), i,
                                [](std::size_t at, const auto& span) { return at < span.first; });
  return after == covered_.begin() || std::prev(after)->second < i;
}

TLineBidi::TChunk TLineBidi::Forward(std::size_t begin) const {
  TChunk chunk;
  chunk.Begin = begin;
  std::size_t length = 1;
  chunk.First = ClassAt(begin, length);
  std::size_t i = begin + length;
  chunk.End = size_;
  while (i < size_) {
    const std::uint8_t cls = ClassAt(i, length);
    if (i - begin >= chunkUnits_ && Strong(cls) && IsCut(i)) {
      chunk.End = i;
      chunk.Last = cls;
      break;
    }
    chunk.Inside |= 1u << cls;
    i += length;
  }
  Classify(chunk);
  return chunk;
}

TLineBidi::TChunk TLineBidi::Backward(std::size_t end) const {
  TChunk chunk;
  chunk.End = end;
  std::size_t length = 1;
  if (end < size_) chunk.Last = ClassAt(end, length);
  std::size_t i = end;
  for (;;) {
    const std::size_t p = Previous(i);
    const std::uint8_t cls = ClassAt(p, length);
    if (p == 0 || (end - p >= chunkUnits_ && Strong(cls) && IsCut(p))) {
      chunk.Begin = p;
      chunk.First = cls;
      break;
    }
    chunk.Inside |= 1u << cls;
    i = p;
  }
  Classify(chunk);
  return chunk;
}

void TLineBidi::Classify(TChunk& chunk) const {
  // Bounded by cuts on both sides (not by the line's end, where the trailing spaces take the paragraph's level).
  if (chunk.Last == 0xFF) return;
  if (chunk.First == cL && chunk.Last == cL && (chunk.Inside & ~kLeftToRight) == 0) {
    chunk.Uniform = paragraph_ == 0 ? 0 : 2;
  } else if ((chunk.First == cR || chunk.First == cAL) && (chunk.Last == cR || chunk.Last == cAL) &&
             (chunk.Inside & ~kRightToLeft) == 0) {
    chunk.Uniform = 1;
  }
}

void TLineBidi::Resolve(TChunk& chunk) const {
  if (!chunk.Levels.empty()) return;
  if (chunk.Uniform >= 0) {
    chunk.Levels.assign(chunk.End - chunk.Begin, static_cast<std::uint8_t>(chunk.Uniform));
    return;
  }
  // The piece up to and including the next cut, whose strong character closes what lies before it.
  std::size_t stop = chunk.End;
  std::size_t length = 1;
  if (stop < size_) {
    PointAt(stop, length);
    stop += length;
  }
  std::vector<FriBidiChar> points;
  std::vector<std::uint8_t> lengths;
  points.reserve(stop - chunk.Begin);
  lengths.reserve(stop - chunk.Begin);
  for (std::size_t i = chunk.Begin; i < stop; i += length) {
    points.push_back(PointAt(i, length));
    lengths.push_back(static_cast<std::uint8_t>(length));
  }
  const auto count = static_cast<FriBidiStrIndex>(points.size());
  std::vector<FriBidiCharType> types(points.size());
  std::vector<FriBidiBracketType> brackets(points.size());
  std::vector<FriBidiLevel> levels(points.size());
  fribidi_get_bidi_types(points.data(), count, types.data());
  fribidi_get_bracket_types(points.data(), count, types.data(), brackets.data());
  FriBidiParType direction = paragraph_ == 1 ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_LTR;
  if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), count, &direction, levels.data()) == 0)
    throw std::bad_alloc();
  chunk.Levels.resize(chunk.End - chunk.Begin);
  std::size_t unit = 0;
  for (std::size_t k = 0; k < points.size() && unit < chunk.Levels.size(); ++k)
    for (std::uint8_t u = 0; u < lengths[k] && unit < chunk.Levels.size(); ++u)
      chunk.Levels[unit++] = static_cast<std::uint8_t>(levels[k]);
}

const TLineBidi::TChunk& TLineBidi::Keep(TChunk chunk) {
  Resolve(chunk);
  // A few pieces are enough: the walk moves steadily in one direction.
  constexpr std::size_t kKept = 16;
  if (chunks_.size() >= kKept) chunks_.erase(chunks_.begin());
  chunks_.push_back(std::move(chunk));
  return chunks_.back();
}

const TLineBidi::TChunk& TLineBidi::ChunkOf(std::size_t unit) {
  for (std::size_t k = chunks_.size(); k-- > 0;)
    if (chunks_[k].Begin <= unit && unit < chunks_[k].End) return chunks_[k];
  // Next to a piece the walk has just left, else from the last cut at or before the unit.
  for (std::size_t k = chunks_.size(); k-- > 0;) {
    std::size_t length = 1;
    if (chunks_[k].End < size_ && chunks_[k].End <= unit &&
        (PointAt(chunks_[k].End, length), unit < chunks_[k].End + length))
      return Keep(Forward(chunks_[k].End));
    if (chunks_[k].Begin > unit && Previous(chunks_[k].Begin) <= unit) return Keep(Backward(chunks_[k].Begin));
  }
  std::size_t begin = unit;
  while (begin > 0 && !IsCut(begin)) begin = Previous(begin);
  return Keep(Forward(begin));
}

int TLineBidi::Level(std::size_t unit) {
  const TChunk& chunk = ChunkOf(unit);
  return chunk.Levels[unit - chunk.Begin];
}

std::size_t TLineBidi::EndOfBlock(std::size_t from) {
  const TChunk* chunk = &ChunkOf(from);
  std::size_t i = from;
  for (;;) {
    for (; i < chunk->End; ++i)
      if (chunk->Levels[i - chunk->Begin] == 0) return i;
    if (chunk->End >= size_) return size_;
    // Up to the next character of class L or S, the line is right-to-left text and numbers between right-to-left
    // cuts: no rule resolves anything in it to L (neutrals lie between R, AL, AN or EN; an EN's last strong
    // character is R or AL; a bracket pair holds no L), so nothing in it is at level 0. The first unit at level 0
    // lies after the last cut before that character.
    const std::size_t next =
        FindForward(chunk->End, size_, (1u << cL) | (1u << cS), [](char16_t u) { return NeverLeftToRight(u); });
    std::size_t begin = chunk->End;
    for (std::size_t p = next; p > chunk->End;) {
      p = Previous(p);
      if (IsCut(p)) {
        begin = p;
        break;
      }
    }
    chunk = &Keep(Forward(begin));
    i = begin;
  }
}

std::size_t TLineBidi::StartOfStretch(std::size_t end, std::size_t low, int level) {
  const TChunk* chunk = &ChunkOf(Previous(end));
  std::size_t i = end;
  for (;;) {
    while (i > chunk->Begin && i > low) {
      const std::size_t p = Previous(i);
      if (chunk->Levels[p - chunk->Begin] <= level) return i;
      i = p;
    }
    if (i <= low || i == 0) return i;
    // Here i is a cut at level 2: in a right-to-left paragraph, a left-to-right character. Back to the last
    // character of class R, AL, AN or S, the line is left-to-right text between left-to-right cuts, each piece of it
    // at level 2 whole; the piece resolved next is the one that ends at the first cut after that character.
    std::size_t end2 = i;
    if (paragraph_ == 1) {
      const std::size_t last = FindBackward(i, low, (1u << cR) | (1u << cAL) | (1u << cAN) | (1u << cS),
                                            [](char16_t u) { return NeverRightToLeft(u); });
      if (last == kNone) return low;  // never so: the first strong character of the paragraph is R or AL
      std::size_t length = 1;
      PointAt(last, length);
      for (std::size_t p = last + length; p < i; p += length) {
        PointAt(p, length);
        if (IsCut(p)) {
          end2 = p;
          break;
        }
      }
    }
    i = end2;
    chunk = &Keep(Backward(end2));
  }
}

void TLineBidi::Walk(std::size_t most, const std::function<bool(const TLevelRun&)>& take) {
  most = std::max<std::size_t>(most, 1);
  std::size_t length = 1;
  // A run of level `level` from `last` (a character's start) backwards, no further than `low`.
  const auto backwards = [&](std::size_t end, std::size_t low, int level) {
    std::size_t s = Previous(end);
    bool cut = false;
    while (s > low) {
      const std::size_t p = Previous(s);
      if (Level(p) != level) break;
      if (end - s >= most) {
        cut = true;
        break;
      }
      s = p;
    }
    return TLevelRun{s, end, level, cut};
  };
  // A run at level `level` from `begin` forwards, no further than `high`.
  const auto forwards = [&](std::size_t begin, std::size_t high, int level, bool known) {
    std::size_t e = begin;
    PointAt(e, length);
    e += length;
    bool cut = false;
    while (e < high) {
      if (!known && Level(e) != level) break;
      if (e - begin >= most) {
        cut = true;
        break;
      }
      PointAt(e, length);
      e += length;
    }
    return TLevelRun{begin, e, level, cut};
  };
  if (paragraph_ == 1) {
    std::size_t pos = size_;
    while (pos > 0) {
      TLevelRun run;
      if (Level(Previous(pos)) == 1) {
        run = backwards(pos, 0, 1);
        pos = run.Begin;
      } else {
        const std::size_t start = StartOfStretch(pos, 0, 1);
        run = forwards(start, pos, 2, true);
        pos = start;
      }
      if (!take(run) || run.Cut) return;
    }
    return;
  }
  std::size_t pos = 0;
  while (pos < size_) {
    if (Level(pos) == 0) {
      const TLevelRun run = forwards(pos, size_, 0, false);
      if (!take(run) || run.Cut) return;
      pos = run.End;
      continue;
    }
    // A block above level 0 shows from its logical end: right-to-left text at level 1, numbers at level 2 in their
    // own order.
    const std::size_t block = EndOfBlock(pos);
    std::size_t q = block;
    while (q > pos) {
      TLevelRun run;
      if (Level(Previous(q)) == 1) {
        run = backwards(q, pos, 1);
        q = run.Begin;
      } else {
        const std::size_t start = StartOfStretch(q, pos, 1);
        run = forwards(start, q, 2, true);
        q = start;
      }
      if (!take(run) || run.Cut) return;
    }
    pos = block;
  }
}
