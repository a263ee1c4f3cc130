#pragma once

#include <QWidget>
#include <array>
#include <memory>

#include "Bitmap32.h"
#include "Font.h"
#include "Geometry.h"
#include "FontStackRasterizer.h"
#include "UndoHistory.h"

namespace Ui {
class T_MainFrm;
}

class QAction;
class QCheckBox;
class QFrame;
class QMimeData;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QSlider;
class QToolButton;
class TBitmapLayer;
class TColorPickerButton;
class TLayeredView;
class TRubberbandLayer;
enum class TDragState;

// The main window: the magnified preview of the strip with its draggable caption boxes, the caption, frame and
// icon options, and the commands. Every change recomposes the strip at once.
class T_MainFrm : public QWidget {
  Q_OBJECT

 public:
  explicit T_MainFrm(QWidget* parent = nullptr);
  ~T_MainFrm() override;

  // Commands and controls.
  void actnExec(QAction* action);
  void ctrlChange(QObject* sender);
  void ctrlHSLChange(QObject* sender);
  void RefreshControlState();
  void ComposeIcons();
  void RenderFontPreview(int caption);
  void SelectCaptionFont(int caption);
  void InsertCurrencyChar();
  void ApplyConfigToControls();

  // The open and save commands.
  void OpenImage();
  void SaveImage();
  // A picture from outside the open command (a dropped or pasted file, the file named on the command line, image
  // data on the clipboard) takes the open command's road for a new picture without its questions: the picture is
  // loaded, the range starts at (0, 0, 44, 44) and the range window opens. A picture that cannot be loaded shows
  // the loader's message and changes nothing.
  void OpenImageFile(const QString& fileName);
  void OpenImageData(const QByteArray& bytes);
  // The name the save dialog suggests: the last saved name, else <picture base name>.png beside the picture
  // (<base name>-strip.png where that is the picture itself), else pasted.png in the pictures folder.
  QString SaveSuggestion() const;

  // Undo and redo of the user's changes (controls, caption texts and boxes, an accepted range or a new picture).
  void Undo();
  void Redo();
  bool CanUndo() const { return history_.CanUndo(); }
  bool CanRedo() const { return history_.CanRedo(); }
  // The clipboard: the strip as "Save image" writes it, and a picture (a copied file or image data) to open.
  void CopyImage();
  void PasteImage();
  // Moves the last grabbed caption box (the primary one until a box is grabbed) by whole strip pixels, under the
  // same rules as a drag.
  void NudgeCaptionBox(int dx, int dy);
  TRubberbandLayer* NudgedCaptionBox() const { return nudged_; }

  // Takes a chosen range of a picture as the open command does after the range window's Select: the range
  // becomes SourceRect, the base icon is cut and the strip composed.
  void AcceptSelection(const TBitmap32& picture, const TFloatRect& range);

  // State, read by tests and the open command.
  const TBitmap32& SourceImage() const { return *SourceImage_; }
  const TBitmap32& BaseIcon() const { return BaseIcon_; }
  const TBitmap32& IconStrip() const { return IconStrip_; }
  TFloatRect SourceRect() const { return SourceRect_; }
  const TFont& PrimaryFont() const { return PrimaryFont_; }
  const TFont& SecondaryFont() const { return SecondaryFont_; }
  TLayeredView* Preview() const;
  TRubberbandLayer* PrimaryCaptionRubberband() const { return PrimaryCaptionRubberband_; }
  TRubberbandLayer* SecondaryCaptionRubberband() const { return SecondaryCaptionRubberband_; }
  TBitmapLayer* PrimaryCaptionBitmapLayer() const { return PrimaryCaptionBitmapLayer_; }
  TBitmapLayer* SecondaryCaptionBitmapLayer() const { return SecondaryCaptionBitmapLayer_; }
  // The caption layer at a position of the preview's list (0..9).
  TBitmapLayer* CaptionLayer(int index) const;
  // The 176x44 image that "Save image" writes, as the preview shows it now (empty before a picture).
  TBitmap32 CaptureImage() const;
  // Everything the user can change, as undo and redo see it.
  TWindowState State() const { return Snapshot(); }

  Ui::T_MainFrm& Form() { return *ui_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void FormCreate();
  void FormDestroy();
  bool FormCloseQuery();
  void CreatePrimaryCaptionLayers();
  void CreateSecondaryCaptionLayers();
  void CreateCaptionLayers(int caption);
  bool CaptionRubberbandConstrain(TRubberbandLayer* sender, TFloatRect& newRect);
  void CaptionRubberbandResizing(TRubberbandLayer* sender, const TFloatRect& newRect);
  void CaptionRubberbandUserChange(TRubberbandLayer* sender);
  void ShowIconValues(int icon);
  int SelectedIcon() const;
  bool IconLocked(int icon) const;
  void ConnectControls();
  void SetupActions();
  bool LoadSelectedFile(const QString& fileName);
  void OpenRangeWindow();
  template <typename TLoad>
  void OpenOutsidePicture(TLoad load, const QString& fileName);
  void SetupKeyboard();

  // The undo history. Each user action runs inside a change scope; when the outermost scope ends, the state is
  // compared with the one after the last step and a change becomes a step (or extends the last one).
  friend class TChangeScope;
  TWindowState Snapshot() const;
  void ApplyState(const TWindowState& state);
  void RecordChange(const QObject* key);
  void UpdateHistoryActions();
  std::unique_ptr<Ui::T_MainFrm> ui_;
  std::shared_ptr<TBitmap32> SourceImage_;  // never null; shared with the undo history, never changed in place
  QString PictureName_;                     // the file the picture came from; empty for a pasted one
  TBitmap32 BaseIcon_;
  TBitmap32 IconStrip_;
  TFloatRect SourceRect_{0, 0, 44, 44};
  TFont PrimaryFont_;
  TFont SecondaryFont_;
  TBitmapLayer* PrimaryCaptionBitmapLayer_ = nullptr;
  TBitmapLayer* SecondaryCaptionBitmapLayer_ = nullptr;
  TRubberbandLayer* PrimaryCaptionRubberband_ = nullptr;
  TRubberbandLayer* SecondaryCaptionRubberband_ = nullptr;
  bool Initializing = false;
  // Set while the program puts stored values on the track bars: their change handler then stores nothing.
  bool FillingTrackBars = false;
  bool destroyed_ = false;
  std::array<bool, 2> boxMoved_{};  // whether the user moved or sized each caption box in this run
  TRubberbandLayer* nudged_ = nullptr;
  TRubberbandLayer* nudgeBand_ = nullptr;
  // A run of arrow-key nudges is a drag by keys: each nudge starts from the box where the run began.
  TFloatRect nudgeStart_, nudgeLast_;
  float nudgeX_ = 0, nudgeY_ = 0;
  QFrame* previewFocus_ = nullptr;
  TUndoHistory history_;
  TWindowState committed_;  // the state after the last step (or at start)
  bool historyReady_ = false;
  bool restoring_ = false;
  int changeDepth_ = 0;
  bool centred_ = false;
  QString lastOpenName_;
  QString lastSaveName_;
  TFontStackRasterizer rasterizer_;

  std::array<QLineEdit*, 4> primaryEdits_{};
  std::array<QLineEdit*, 4> secondaryEdits_{};
  std::array<QCheckBox*, 4> primaryVisible_{};
  std::array<QCheckBox*, 4> secondaryVisible_{};
  std::array<QRadioButton*, 4> iconRadios_{};
  std::array<QToolButton*, 4> lockButtons_{};  // index 0 unused: icon 1 has no lock
};
