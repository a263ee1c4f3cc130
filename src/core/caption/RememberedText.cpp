/*
 * Keeps recent text measurements, rendered coverage windows and covered-or-not answers in three
 * lists, each ordered from most to least recently used. A lookup scans its list for an exact match
 * and moves a hit to the front; a store goes through Remember, which evicts from the back. The
 * lists share one byte budget, counted in bytes_, so storing in one can evict from another. Stores
 * do not look for an equal entry, so one made without a missed lookup first adds a duplicate.
 */
#include "caption/RememberedText.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

int CaptionPixelSize(int points, int scale) {
  const long long scaled = std::llabs(static_cast<long long>(points)) * std::max(scale, 1);
  // Adding 36, half the divisor, rounds to nearest: 10 points at scale 1 give (960 + 36) / 72 =
  // 13. Zero points give 0, which the clamp raises to 1.
  const long long px = (scaled * 96 + 36) / 72;  // nearest, half away from zero
  return static_cast<int>(std::clamp<long long>(px, 1, kMaxCaptionPixelSize));
}

std::size_t TRememberedText::BytesOf(const TCell& entry) {
  return sizeof(TCell) + entry.Font.Name.capacity() + entry.Text.capacity() * sizeof(char16_t);
}

std::size_t TRememberedText::BytesOf(const TWindow& entry) {
  return sizeof(TWindow) + entry.Font.Name.capacity() + entry.Text.capacity() * sizeof(char16_t) +
         entry.Coverage.capacity();
}

std::size_t TRememberedText::BytesOf(const TInk& entry) {
  return sizeof(TInk) + entry.Font.Name.capacity() + entry.Text.capacity() * sizeof(char16_t);
}

// Windows go first, then inks, and cells only when both other lists are empty. The emptiness test
// ends the loop even if the request can never fit.
void TRememberedText::MakeRoom(std::size_t bytes) {
  while (bytes_ + bytes > kMaxBytes && !(windows_.empty() && inks_.empty() && cells_.empty())) {
    if (!windows_.empty()) {
      bytes_ -= BytesOf(windows_.back());
      windows_.pop_back();
    } else if (!inks_.empty()) {
      bytes_ -= BytesOf(inks_.back());
      inks_.pop_back();
    } else {
      bytes_ -= BytesOf(cells_.back());
      cells_.pop_back();
    }
  }
}

template <typename TEntry>
void TRememberedText::Remember(std::deque<TEntry>& list, TEntry entry, std::size_t maxEntries) {
  // Measured before the move below, after which the contents of `entry` are unspecified.
  const std::size_t bytes = BytesOf(entry);
  // Refused before anything is evicted; otherwise MakeRoom would empty all three lists for an
  // entry that still does not fit.
  if (bytes > kMaxBytes) return;
  if (list.size() >= maxEntries) {
    bytes_ -= BytesOf(list.back());
    list.pop_back();
  }
  MakeRoom(bytes);
  list.push_front(std::move(entry));
  bytes_ += bytes;
}

std::optional<TSize> TRememberedText::Cell(const TFont& font, int scale, std::u16string_view text) {
  for (auto it = cells_.begin(); it != cells_.end(); ++it) {
    if (it->Scale == scale && it->Text == text && it->Font == font) {
      // Copied before the rotate, which turns A B C with a hit on C into C A B and leaves `it` on
      // B.
      const TSize cell = it->Cell;
      if (it != cells_.begin()) std::rotate(cells_.begin(), it, it + 1);
      return cell;
    }
  }
  return std::nullopt;
}

void TRememberedText::RememberCell(const TFont& font, int scale, std::u16string_view text, TSize cell) {
  Remember(cells_, TCell{font, scale, std::u16string(text), cell}, kMaxCells);
}

bool TRememberedText::Window(const TFont& font, int scale, std::u16string_view text, int left, int top, int width,
                             int height, std::uint8_t* coverage) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    // Only the identical window matches, not one lying inside a larger remembered one; the cheap
    // integer tests come before the string comparisons.
    if (it->Scale == scale && it->Left == left && it->Top == top && it->Width == width && it->Height == height &&
        it->Text == text && it->Font == font) {
      std::memcpy(coverage, it->Coverage.data(), it->Coverage.size());
      if (it != windows_.begin()) std::rotate(windows_.begin(), it, it + 1);
      return true;
    }
  }
  return false;
}

void TRememberedText::RememberWindow(const TFont& font, int scale, std::u16string_view text, int left, int top,
                                     int width, int height, const std::uint8_t* coverage) {
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (bytes > kMaxBytes) return;  // too large to remember; not even copied
  TWindow entry{font, scale, std::u16string(text), left, top, width, height, {}};
  entry.Coverage.assign(coverage, coverage + bytes);
  Remember(windows_, std::move(entry), kMaxWindows);
}

std::optional<bool> TRememberedText::Ink(const TFont& font, int scale, std::u16string_view text, int left, int top,
                                         int width, int height) {
  for (auto it = inks_.begin(); it != inks_.end(); ++it) {
    if (it->Scale == scale && it->Left == left && it->Top == top && it->Width == width && it->Height == height &&
        it->Text == text && it->Font == font) {
      const bool covered = it->Covered;
      if (it != inks_.begin()) std::rotate(inks_.begin(), it, it + 1);
      return covered;
    }
  }
  // No value means not remembered, which differs from a remembered false: that window is known to
  // hold no covered pixel.
  return std::nullopt;
}

void TRememberedText::RememberInk(const TFont& font, int scale, std::u16string_view text, int left, int top, int width,
                                  int height, bool covered) {
  Remember(inks_, TInk{font, scale, std::u16string(text), left, top, width, height, covered}, kMaxInks);
}
