#pragma once

#include <array>
#include <memory>
#include <string>

#include "base/Bitmap32.h"
#include "base/Geometry.h"
#include "base/Strip.h"
#include "codec/Picture.h"
#include "compose/Compose.h"

// What the main window shows, saves and keeps: the picture and its chosen range, the base icon cut from it, the
// composition the core makes the strip of (shifts, frames, fonts, caption texts, visibility, levels, boxes), and
// the window's own choices around it. Only TStripEditor changes it; the window shows it, an undo step is a copy of
// it, and the settings written at close come from it.
//
// The picture is held by shared pointer, so that a copy never copies a large picture; a picture that a copy may
// hold is never changed in place, another one replaces it. It is never null: before a picture it is an empty one.
// The empty picture a document starts with, shared by all.
inline const std::shared_ptr<const TPicture>& NoPicture() {
  static const std::shared_ptr<const TPicture> none = std::make_shared<const TPicture>();
  return none;
}

struct TStripDocument {
  std::shared_ptr<const TPicture> Picture = NoPicture();
  // The file the picture came from, as the file system names it (bytes, not text); empty for a pasted one.
  std::string PictureName;
  TFloatRect SourceRect{0, 0, 44, 44};
  // Where the strip's icon was cut from: the picture, its file name and the range accepted last. After a new picture
  // whose range selection was cancelled these are the earlier picture's, which the strip still shows. The icon at
  // every scale is cut from them (with the composition's background and smooth choice).
  std::shared_ptr<const TPicture> IconPicture = NoPicture();
  std::string IconPictureName;
  TFloatRect IconRange{0, 0, 44, 44};
  TBitmap32 BaseIcon;  // at scale 1; empty until a range is chosen
  // The scales the save writes, bit k - 1 for scale k (1 to kMaxStripScale): the window's output choice.
  int OutputScales = 1;
  TComposition Composition;
  std::array<bool, kIconCount> Locks{};  // icon n (2 to 4) follows icon 1's shifts: index n - 1
  std::array<bool, 2> BoxesMoved{};      // whether the user moved or sized each caption box in this run
  // Which icon the track bars edit and what they show (a locked icon's bars keep what they showed): restored with
  // a step, but choosing another icon alone changes nothing the strip or the settings file shows.
  int SelectedIcon = 1;
  std::array<int, 3> TrackBars{};  // hue, saturation, luminance

  friend bool operator==(const TStripDocument& a, const TStripDocument& b) {
    return SamePicture(a.Picture, b.Picture) && a.PictureName == b.PictureName && a.SourceRect == b.SourceRect &&
           SamePicture(a.IconPicture, b.IconPicture) && a.IconPictureName == b.IconPictureName &&
           a.IconRange == b.IconRange && a.BaseIcon == b.BaseIcon && a.OutputScales == b.OutputScales &&
           a.Composition == b.Composition && a.Locks == b.Locks && a.BoxesMoved == b.BoxesMoved &&
           a.SelectedIcon == b.SelectedIcon && a.TrackBars == b.TrackBars;
  }
  // Equal apart from the icon choice and the track bars' positions.
  bool SameContent(const TStripDocument& other) const {
    TStripDocument view = other;
    view.SelectedIcon = SelectedIcon;
    view.TrackBars = TrackBars;
    return *this == view;
  }

 private:
  // The same picture object, or two empty ones; pictures are never compared pixel by pixel.
  static bool SamePicture(const std::shared_ptr<const TPicture>& a, const std::shared_ptr<const TPicture>& b) {
    if (a == b) return true;
    return (a == nullptr || a->Empty()) && (b == nullptr || b->Empty());
  }
};
