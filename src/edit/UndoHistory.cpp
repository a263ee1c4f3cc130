/*
 * Keeps edits as before/after pairs in one vector, where index_ parts the done steps from those
 * that can be redone. Record either rewrites the newest step's After or cuts off the redoable
 * tail, appends a step and trims the oldest. Undo and Redo only move index_ and return a reference
 * into the vector, which a later Record can invalidate.
 */
#include "UndoHistory.h"

#include <algorithm>

#include "codec/SvgPicture.h"

void TUndoHistory::Record(const TStripDocument& before, const TStripDocument& after, TOptionId key) {
  if (mergeOpen_ && key.Option != TOption::None && index_ == steps_.size() && !steps_.empty() &&
      steps_.back().Key == key) {
    TStep& last = steps_.back();
    last.After = after;
    // The edit came back to its start, so the step goes. Closing the merge keeps the next change
    // out of the step before it, which may have the same key.
    if (last.After == last.Before) {
      steps_.pop_back();
      --index_;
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

const TStripDocument& TUndoHistory::Undo() {
  mergeOpen_ = false;
  --index_;
  return steps_[index_].Before;
}

const TStripDocument& TUndoHistory::Redo() {
  mergeOpen_ = false;
  return steps_[index_++].After;
}

TUndoHistory::TPictureLoad TUndoHistory::Pictures() const {
  std::vector<const TPicture*> pictures;
  TPictureLoad load;
  for (const TStep& step : steps_) {
    for (const TPicture* p : {step.Before.Picture.get(), step.After.Picture.get(), step.Before.IconPicture.get(),
                              step.After.IconPicture.get()}) {
      // Steps share pictures by pointer, so one held by many steps counts once.
      if (p == nullptr || p->Empty() || std::find(pictures.begin(), pictures.end(), p) != pictures.end()) continue;
      pictures.push_back(p);
      load.Bytes +=
          static_cast<std::uint64_t>(p->Straight.Width()) * static_cast<std::uint64_t>(p->Straight.Height()) * 4u;
      // A vector picture holds its document too.
      if (p->Vector != nullptr) load.Bytes += p->Vector->Xml.size();
    }
  }
  load.Count = pictures.size();
  return load;
}

void TUndoHistory::Trim() {
  // The newest step always stays: it is what the window shows.
  std::size_t drop = 0;
  while (steps_.size() - drop > 1 && steps_.size() - drop > maxSteps_) ++drop;
  steps_.erase(steps_.begin(), steps_.begin() + static_cast<std::ptrdiff_t>(drop));
  // With 201 steps and a limit of 200, drop is 1 and index_ goes from 201 to 200; the min stops it
  // wrapping below zero.
  index_ -= std::min(index_, drop);
  while (steps_.size() > 1) {
    const TPictureLoad load = Pictures();
    if (load.Count <= maxPictures_ && load.Bytes <= maxPictureBytes_) break;
    steps_.erase(steps_.begin());
    if (index_ > 0) --index_;
  }
}
