#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "EditOptions.h"
#include "StripDocument.h"

// The undo history of the main window: a list of steps, each a state before and after one change, and the place
// between the steps that are done and those that can be redone. A change whose key (the option it edits) is
// that of the last step extends that step instead of adding one, until BreakMerge is called (a new gesture:
// another control, a new press of the mouse, the keyboard focus moving) or a step is undone or redone; a step
// extended back to where it began disappears.
//
// The history is bounded: at most `maxSteps` steps, and the steps hold at most `maxPictures` different pictures
// of at most `maxPictureBytes` in all (the current one included); the oldest steps go first. The newest step
// always stays, whatever its pictures weigh: it is what the window shows.
class TUndoHistory {
 public:
  static constexpr std::uint64_t kMaxPictureBytes = std::uint64_t{1} << 30;  // 1 GiB
  explicit TUndoHistory(std::size_t maxSteps = 200, std::size_t maxPictures = 4,
                        std::uint64_t maxPictureBytes = kMaxPictureBytes)
      : maxSteps_(maxSteps), maxPictures_(maxPictures), maxPictureBytes_(maxPictureBytes) {}

  void Record(const TStripDocument& before, const TStripDocument& after, TOptionId key);
  void BreakMerge() { mergeOpen_ = false; }

  bool CanUndo() const { return index_ > 0; }
  bool CanRedo() const { return index_ < steps_.size(); }
  // The state to put back; call only when CanUndo (CanRedo).
  const TStripDocument& Undo();
  const TStripDocument& Redo();

  std::size_t Size() const { return steps_.size(); }
  std::size_t Index() const { return index_; }

 private:
  struct TStep {
    TStripDocument Before;
    TStripDocument After;
    TOptionId Key;
  };
  void Trim();
  // The different pictures the steps hold, and their pixel bytes in all.
  struct TPictureLoad {
    std::size_t Count = 0;
    std::uint64_t Bytes = 0;
  };
  TPictureLoad Pictures() const;

  std::vector<TStep> steps_;
  std::size_t index_ = 0;  // steps before it are done, from it on they can be redone
  bool mergeOpen_ = false;
  std::size_t maxSteps_;
  std::size_t maxPictures_;
  std::uint64_t maxPictureBytes_;
};
