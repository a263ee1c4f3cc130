#pragma once

#include <QString>
#include <array>
#include <memory>

#include "base/Bitmap32.h"
#include "base/Geometry.h"
#include "compose/Compose.h"

// What the main window shows, saves and keeps: the picture and its chosen range, the base icon cut from it, the
// composition the core makes the strip of (shifts, frames, fonts, caption texts, visibility, levels, boxes), and
// the window's own choices around it. The window's handlers change it, the window shows it, an undo step is a copy
// of it, and the settings written at close come from it.
//
// The picture is held by shared pointer, so that a copy never copies a large picture; a picture that a copy may
// hold is never changed in place, another one replaces it.
struct TStripDocument {
  std::shared_ptr<TBitmap32> Picture;
  QString PictureName;  // the file the picture came from; empty for a pasted one
  TFloatRect SourceRect{0, 0, 44, 44};
  TBitmap32 BaseIcon;  // empty until a range is chosen
  TComposition Composition;
  std::array<bool, kIconCount> Locks{};  // icon n (2 to 4) follows icon 1's shifts: index n - 1
  std::array<bool, 2> BoxesMoved{};      // whether the user moved or sized each caption box in this run
  // Which icon the track bars edit and what they show (a locked icon's bars keep what they showed): restored with
  // a step, but choosing another icon alone changes nothing the strip or the settings file shows.
  int SelectedIcon = 1;
  std::array<int, 3> TrackBars{};  // hue, saturation, luminance

  friend bool operator==(const TStripDocument&, const TStripDocument&) = default;
  // Equal apart from the icon choice and the track bars' positions.
  bool SameContent(const TStripDocument& other) const {
    TStripDocument view = other;
    view.SelectedIcon = SelectedIcon;
    view.TrackBars = TrackBars;
    return *this == view;
  }
};
