/*
 * Keeps the steps in one vector, with index_ as a cursor between done and redoable ones. Record
 * cuts off the redoable tail before it appends, then lets Trim drop steps from the front and move
 * the cursor with them. Undo and Redo only move the cursor and return a reference into the vector,
 * good until the next Record.
 */
#include "UndoHistory.h"

#include <algorithm>

bool TWindowState::SameContent(const TWindowState& other) const {
  TWindowState view = other;
  view.SelectedIcon = SelectedIcon;
  view.TrackBars = TrackBars;
  return *this == view;
}

void TUndoHistory::Record(const TWindowState& before, const TWindowState& after, const QObject* key) {
  if (mergeOpen_ && key != nullptr && index_ == steps_.size() && !steps_.empty() && steps_.back().Key == key) {
    TStep& last = steps_.back();
    // Before stays as first recorded: changes 1 to 2 and 2 to 5 become one step, 1 to 5.
    last.After = after;
    if (last.After == last.Before) {
      steps_.pop_back();
      --index_;
      // Otherwise the next change could merge into the older step now at the back, if the keys
      // match.
      mergeOpen_ = false;
    }
    return;
  }
  steps_.erase(steps_.begin() + static_cast<std::ptrdiff_t>(index_), steps_.end());
  steps_.push_back(TStep{before, after, key});
  index_ = steps_.size();
  mergeOpen_ = true;
  Trim();
}

const TWindowState& TUndoHistory::Undo() {
  mergeOpen_ = false;
  --index_;
  return steps_[index_].Before;
}

const TWindowState& TUndoHistory::Redo() {
  mergeOpen_ = false;
  return steps_[index_++].After;
}

TUndoHistory::TPictureUse TUndoHistory::PictureUse() const {
  std::vector<const TBitmap32*> pictures;
  TPictureUse use;
  for (const TStep& step : steps_) {
    for (const TBitmap32* p : {step.Before.Picture.get(), step.After.Picture.get()}) {
      if (p != nullptr && !p->Empty() && std::find(pictures.begin(), pictures.end(), p) == pictures.end()) {
        pictures.push_back(p);
        // Widened before multiplying: 40000 x 30000 x 4 exceeds 32 bits.
        use.Bytes += static_cast<std::uint64_t>(p->Width()) * static_cast<std::uint64_t>(p->Height()) * 4;
      }
    }
  }
  use.Count = pictures.size();
  return use;
}

void TUndoHistory::Trim() {
  // The newest step always stays: it is what the window shows.
  std::size_t drop = 0;
  while (steps_.size() - drop > 1 && steps_.size() - drop > maxSteps_) ++drop;
  steps_.erase(steps_.begin(), steps_.begin() + static_cast<std::ptrdiff_t>(drop));
  index_ -= std::min(index_, drop);
  while (steps_.size() > 1) {
    // Recounted after each drop, since a later step may still hold the dropped step's picture.
    const TPictureUse use = PictureUse();
    if (use.Count <= maxPictures_ && use.Bytes <= maxPictureBytes_) break;
    steps_.erase(steps_.begin());
    if (index_ > 0) --index_;
  }
}
