#pragma once

#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Bitmap32.h"
#include "Color.h"
#include "Font.h"
#include "Geometry.h"

class QObject;

// Everything the user can change in the main window, as one value: what undo and redo put back. The picture is
// held by shared pointer, so that a step never copies a large picture; the window replaces the pointer when a new
// picture comes in and never changes the pixels of a picture that a step may hold.
struct TWindowState {
  std::shared_ptr<TBitmap32> Picture;
  QString PictureName;  // the file the picture came from; empty for a pasted one
  TFloatRect SourceRect{0, 0, 44, 44};
  TBitmap32 BaseIcon;
  std::array<TFont, 2> Fonts;      // primary, secondary
  std::array<QString, 8> Texts;    // primary captions of icons 1-4, then the secondary ones
  std::array<bool, 8> Visible{};   // likewise
  std::array<int, 2> AALevels{};   // the two lists' selected entries (-1: none)
  std::array<TColor, 4> Colors{};  // primary font, secondary font, normal frame, highlighted frame
  std::array<bool, 3> Frame{};     // visible, double width, rounded corners
  std::array<bool, 3> Locks{};     // icons 2, 3 and 4
  std::array<std::int32_t, 4> Hue{}, Sat{}, Lum{};
  std::array<TFloatRect, 2> Boxes;   // the caption boxes over icon 1
  std::array<bool, 2> BoxesMoved{};  // whether the user moved or sized each box in this run
  // Which icon the track bars edit and what they show: restored with a step, but choosing another icon alone
  // changes nothing the strip or the settings file shows, so it makes no step of its own.
  int SelectedIcon = 1;
  std::array<int, 3> TrackBars{};

  friend bool operator==(const TWindowState&, const TWindowState&) = default;
  // Equal apart from the icon choice and the track bars' positions.
  bool SameContent(const TWindowState& other) const;
};

// The undo history of the main window: a list of steps, each a state before and after one change, and the place
// between the steps that are done and those that can be redone. A change whose key (the control it came from)
// is that of the last step extends that step instead of adding one, until BreakMerge is called (a new gesture:
// another control, a new press of the mouse, the keyboard focus moving) or a step is undone or redone; a step
// extended back to where it began disappears.
//
// The history is bounded: at most `maxSteps` steps, and the steps hold at most `maxPictures` different pictures
// of at most `maxPictureBytes` in all (the current one included), so a few large pictures cannot fill the memory;
// the oldest steps go first. The newest step always stays, even when its pictures alone are over the limits.
class TUndoHistory {
 public:
  static constexpr std::uint64_t kMaxPictureBytes = std::uint64_t{1} << 30;

  explicit TUndoHistory(std::size_t maxSteps = 200, std::size_t maxPictures = 4,
                        std::uint64_t maxPictureBytes = kMaxPictureBytes)
      : maxSteps_(maxSteps), maxPictures_(maxPictures), maxPictureBytes_(maxPictureBytes) {}

  void Record(const TWindowState& before, const TWindowState& after, const QObject* key);
  void BreakMerge() { mergeOpen_ = false; }

  bool CanUndo() const { return index_ > 0; }
  bool CanRedo() const { return index_ < steps_.size(); }
  // The state to put back; call only when CanUndo (CanRedo).
  const TWindowState& Undo();
  const TWindowState& Redo();

  std::size_t Size() const { return steps_.size(); }
  std::size_t Index() const { return index_; }

 private:
  struct TStep {
    TWindowState Before;
    TWindowState After;
    const QObject* Key;
  };
  void Trim();
  // The different pictures the steps hold, and their pixels' bytes in all.
  struct TPictureUse {
    std::size_t Count = 0;
    std::uint64_t Bytes = 0;
  };
  TPictureUse PictureUse() const;

  std::vector<TStep> steps_;
  std::size_t index_ = 0;  // steps before it are done, from it on they can be redone
  bool mergeOpen_ = false;
  std::size_t maxSteps_;
  std::size_t maxPictures_;
  std::uint64_t maxPictureBytes_;
};
