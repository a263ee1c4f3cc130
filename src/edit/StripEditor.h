#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "EditOptions.h"
#include "StripDocument.h"
#include "UndoHistory.h"

class TConfig;

// The parts of the document an edit changed, for the views that show them.
enum TDocumentPart : unsigned {
  dpOptions = 1u << 0,    // the values of the bound options (frame, colours, levels, visibility, texts, locks)
  dpSelection = 1u << 1,  // the icon the track bars edit and what they show
  dpStrip = 1u << 2,      // anything the strip is composed of: shifts, frame, captions, boxes, the base icon
  dpFont1 = 1u << 3,      // the primary caption's font, colour or level (its sample)
  dpFont2 = 1u << 4,      // the secondary caption's
  dpBox1 = 1u << 5,       // the primary caption's box
  dpBox2 = 1u << 6,       // the secondary caption's box
  dpPicture = 1u << 7,    // the picture, its name, the range
  dpHistory = 1u << 8,    // what can be undone and redone
  dpAll = (1u << 9) - 1,
};

// Told of every change of the document, once the edit (the outermost scope) is complete.
class TDocumentObserver {
 public:
  virtual ~TDocumentObserver() = default;
  virtual void DocumentChanged(unsigned parts) = 0;
};

// The one writer of the strip's document, and its undo history. Every edit of the window comes here as a command
// on an option or a named edit; the editor applies the editing rules (locks following icon 1, double width
// unticking rounded corners, the open command's reset and range, the cut of the base icon), records the change as
// an undo step and tells its observers what changed. Nothing here knows a window.
//
// The settings object follows the document in one direction only: the shifts of the four icons are written into it
// whenever they change (a track bar's move, a lock, undo and redo, a reset); everything else reaches it at close
// through StoreInSettings.
class TStripEditor {
 public:
  // `config` is the settings object of the run (it must outlive the editor); it may be null, then nothing is
  // written to settings.
  explicit TStripEditor(TConfig* config);
  TStripEditor(const TStripEditor&) = delete;
  TStripEditor& operator=(const TStripEditor&) = delete;

  const TStripDocument& Document() const { return doc_; }
  void Observe(TDocumentObserver* observer);
  void Forget(TDocumentObserver* observer);

  // The document of a fresh window: no picture, the caption boxes where the settings put them, everything else from
  // the settings (ResetFromSettings). The history is empty.
  void Start();

  // Runs around every edit: when the outermost scope ends, the change it made becomes a step of the history (or
  // extends the last one when `key` is that step's key and the gesture goes on), and the observers are told.
  // Nested edits (a command that makes several) run inside it and make no steps of their own.
  class TScope {
   public:
    TScope(TStripEditor& editor, TOptionId key);
    // An observer's failure passes on, unless another exception is on its way already.
    ~TScope() noexcept(false);
    TScope(const TScope&) = delete;
    TScope& operator=(const TScope&) = delete;

   private:
    TStripEditor& editor_;
    int exceptions_;
  };
  // A new gesture begins (the focus moved, a press or release of the mouse): the next change is a new step.
  void BreakMerge() { history_.BreakMerge(); }

  // Options, by id (see EditOptions.h for each option's value kind). Get of an unknown id gives false.
  TOptionValue Get(TOptionId id) const;
  void Set(TOptionId id, const TOptionValue& value);

  // Named edits.
  // The caption's font, keeping the caption's colour (the colour button's), whatever colour `font` has.
  void SetCaptionFont(int caption, const TFont& font);
  // The caption's box over icon 1, exactly as given (a drag steps in 1/z pixel); the box is marked as moved.
  void SetCaptionBox(int caption, const TFloatRect& box);
  // Icon 1's text of a caption given to icons 2 to 4.
  void CopyCaptionToAll(int caption);
  // A character added at the end of a caption's text on an icon (the currency command); it extends the typing in
  // that caption's edit, so it merges with it.
  void AppendToCaption(int caption, int icon, char16_t character);
  // The open command's reset: every option from the settings (shifts as they stand there), caption texts emptied,
  // the caption boxes where they are; icon 1 chosen. Double width unticks rounded corners here too.
  void ResetFromSettings();
  // A style opened: every style option of `style` (fonts, boxes, levels, visibility, frame, shifts) replaces the
  // document's, as one step; both boxes count as moved, so they are kept at close. The picture, its range, the
  // caption texts, the locks and the icon choice stay.
  void ApplyStyle(const TComposition& style);
  // A new picture (its file name as the file system gives it; empty for a pasted one). The range and the base icon
  // stay until a range is accepted.
  void SetPicture(std::shared_ptr<const TPicture> picture, std::string name);
  // The range a new picture starts with: (0, 0, 44, 44).
  void ResetRange();
  // The range chosen in the range window: it becomes SourceRect and the base icon is cut from the picture.
  void AcceptRange(const TFloatRect& range);

  // Undo and redo put a recorded state back. While a picture loads they are held back (SetHistoryHeld), so that
  // the load never writes its picture over a step the user went back to.
  bool CanUndo() const { return !historyHeld_ && history_.CanUndo(); }
  bool CanRedo() const { return !historyHeld_ && history_.CanRedo(); }
  void Undo();
  void Redo();
  void SetHistoryHeld(bool held);

  // The file the base icon was cut from: the document's picture name, but after a new picture whose range was not
  // accepted (yet), the earlier one's.
  const std::string& IconPictureName() const { return doc_.IconPictureName; }
  // The base icon at scale k (the document's BaseIcon at 1), cut from where the strip's icon comes from with the
  // composition's background and smooth choice; empty before a range is accepted.
  TBitmap32 BaseIconAt(int scale) const;

  // What the window keeps at close: the options, the locks, and each caption box the user moved (exactly; a box
  // never touched keeps its stored values as they were read). The zoom is the view's.
  void StoreInSettings(TConfig& config) const;

 private:
  void Begin(TOptionId key);
  // Ends a scope; for the outermost one records the change and gives the parts to tell the observers (0: none).
  unsigned End();
  void Changed(unsigned parts) { pending_ |= parts; }
  void Notify(unsigned parts);
  void ApplyState(const TStripDocument& state);
  void WriteShifts();
  // The track bars show icon n's shifts, at the nearer end for a stored value beyond -100..100.
  void ShowIconOnTrackBars(int icon);
  void ApplyTrackBars();
  // The base icon cut again after its picture's background or smoothing changed.
  void RecutBaseIcon();

  TConfig* config_;
  TStripDocument doc_;
  TStripDocument committed_;  // the document after the last step (or at start)
  TUndoHistory history_;
  int depth_ = 0;
  TOptionId key_;  // the outermost scope's
  unsigned pending_ = 0;
  bool historyHeld_ = false;
  std::vector<TDocumentObserver*> observers_;
  // The base icons at the scales above 1 cut last, with what they were cut from: a vector picture is drawn again
  // for each, so a recomposition (a track bar's step) must not cut them again.
  struct TCutIcon {
    std::shared_ptr<const TPicture> Picture;
    TFloatRect Range;
    TCutStyle Style;
    TBitmap32 Icon;
  };
  mutable std::array<TCutIcon, kMaxStripScale + 1> cutIcons_{};
};
