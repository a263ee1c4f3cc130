#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Font.h"
#include "base/Geometry.h"

// The em height in pixels of a caption font of `points` at `scale` times its size, as the icon tool has always
// measured text (96 pixels per inch): Round(|points| x scale x 96 / 72), half away from zero, at least 1 and at
// most kMaxCaptionPixelSize.
inline constexpr int kMaxCaptionPixelSize = 32000;
int CaptionPixelSize(int points, int scale);

// What a glyph rasteriser remembers of its recent work. The strip is composed on every keystroke and every step
// of a drag, mostly with the same captions, so the last text cells and coverage windows are kept (a result is an
// exact copy: the same text, font and window always give the same pixels). The memory is bounded in bytes,
// whatever is asked for: each entry counts with its text, font name and coverage, a window larger than the bound
// is not kept, and the oldest results go first, windows before answers about windows, those before cells. Most
// recently used first.
class TRememberedText {
 public:
  static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;
  static constexpr std::size_t kMaxCells = 64;
  static constexpr std::size_t kMaxWindows = 32;
  static constexpr std::size_t kMaxInks = 64;

  // The remembered cell of `text`, if any.
  std::optional<TSize> Cell(const TFont& font, int scale, std::u16string_view text);
  void RememberCell(const TFont& font, int scale, std::u16string_view text, TSize cell);

  // Copies the remembered coverage window into `coverage` (width x height bytes) and says so, if there is one.
  bool Window(const TFont& font, int scale, std::u16string_view text, int left, int top, int width, int height,
              std::uint8_t* coverage);
  void RememberWindow(const TFont& font, int scale, std::u16string_view text, int left, int top, int width, int height,
                      const std::uint8_t* coverage);

  // The remembered answer to whether a glyph covers a pixel of a window, if any.
  std::optional<bool> Ink(const TFont& font, int scale, std::u16string_view text, int left, int top, int width,
                          int height);
  void RememberInk(const TFont& font, int scale, std::u16string_view text, int left, int top, int width, int height,
                   bool covered);

  // The bytes remembered now (at most kMaxBytes).
  std::size_t Bytes() const { return bytes_; }

 private:
  struct TCell {
    TFont Font;
    int Scale;
    std::u16string Text;
    TSize Cell;
  };
  struct TWindow {
    TFont Font;
    int Scale;
    std::u16string Text;
    int Left, Top, Width, Height;
    std::vector<std::uint8_t> Coverage;
  };
  struct TInk {
    TFont Font;
    int Scale;
    std::u16string Text;
    int Left, Top, Width, Height;
    bool Covered;
  };
  static std::size_t BytesOf(const TCell& entry);
  static std::size_t BytesOf(const TWindow& entry);
  static std::size_t BytesOf(const TInk& entry);
  // Forgets the oldest results, windows first, then answers, then cells, until `bytes` more fit under kMaxBytes.
  void MakeRoom(std::size_t bytes);
  // Puts `entry` first in `list`, forgetting what must go to keep within `maxEntries` and kMaxBytes; an entry
  // larger than kMaxBytes alone is not remembered.
  template <typename TEntry>
  void Remember(std::deque<TEntry>& list, TEntry entry, std::size_t maxEntries);

  std::deque<TCell> cells_;
  std::deque<TWindow> windows_;
  std::deque<TInk> inks_;
  std::size_t bytes_ = 0;  // the sum of BytesOf over both lists
};
