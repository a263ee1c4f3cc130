#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "base/Color.h"

// The document's options as the window's controls edit them, each named by one id: the control bound to an option
// shows TStripEditor::Get(id) and hands its new value to TStripEditor::Set(id, value). The same ids name the steps
// of the undo history: consecutive changes of one id in one gesture are one step.
enum class TOption : std::uint8_t {
  None,  // a change that never merges with another (a new picture, a range, a reset)
  // bool
  FrameVisible,
  FrameDoubleWidth,  // ticking it unticks the rounded corners, in the same step
  FrameRoundedCorners,
  CaptionVisible,  // of a caption on an icon
  Lock,            // of an icon (2 to 4); locking copies icon 1's shifts to it once
  Smooth,          // a range larger than the icon is averaged into it
  // TColor
  FrameColorNormal,
  FrameColorHighlighted,
  CaptionColor,     // of a caption
  BackgroundColor,  // what the picture's transparency stands on, when that is a colour
  // int
  CaptionLevel,  // of a caption: the antialiasing list's entry, -1 for none
  SelectedIcon,  // 1 to 4: which icon the track bars edit
  TrackBar,      // Index 0 hue, 1 saturation, 2 luminance: the selected icon's shift (and its followers')
  Background,    // what the picture's transparency stands on: a TBackgroundKind (black, a colour, kept)
  OutputScales,  // the scales the save writes: bit k - 1 for scale k, never none
  // text
  CaptionText,  // of a caption on an icon
  // Edits with values of their own kinds (TStripEditor's named methods).
  CaptionFont,
  CaptionBox,
  CopyCaption,  // icon 1's text of a caption given to the other icons
};

// One option: a caption (1 primary, 2 secondary) and an icon (1 to 4) where the option has them; for the track
// bars, Index is the bar.
struct TOptionId {
  TOption Option = TOption::None;
  int Caption = 0;
  int Icon = 0;
  int Index = 0;
  constexpr TOptionId() = default;
  // No option: the change of a command that stands alone.
  constexpr TOptionId(std::nullptr_t) {}
  constexpr explicit TOptionId(TOption option, int caption = 0, int icon = 0, int index = 0)
      : Option(option), Caption(caption), Icon(icon), Index(index) {}
  friend bool operator==(const TOptionId&, const TOptionId&) = default;
};

inline TOptionId CaptionOption(TOption option, int caption, int icon = 0) {
  return TOptionId(option, caption, icon);
}
inline TOptionId IconOption(TOption option, int icon) {
  return TOptionId(option, 0, icon);
}
inline TOptionId TrackBarOption(int bar) {
  return TOptionId(TOption::TrackBar, 0, 0, bar);
}

using TOptionValue = std::variant<bool, int, TColor, std::u16string>;
