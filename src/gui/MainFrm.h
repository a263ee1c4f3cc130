#pragma once

#include <QWidget>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "FontStackRasterizer.h"
#include "StripDocument.h"
#include "UndoHistory.h"
#include "base/Bitmap32.h"
#include "base/Font.h"
#include "base/Geometry.h"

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
class TPictureLoader;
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
  const TStripDocument& Document() const { return doc_; }
  const TBitmap32& SourceImage() const { return *doc_.Picture; }
  const TBitmap32& BaseIcon() const { return doc_.BaseIcon; }
  const TBitmap32& IconStrip() const { return IconStrip_; }
  TFloatRect SourceRect() const { return doc_.SourceRect; }
  const TFont& PrimaryFont() const { return doc_.Composition.Primary.Font; }
  const TFont& SecondaryFont() const { return doc_.Composition.Secondary.Font; }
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
  const TStripDocument& State() const { return doc_; }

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
  int SelectedIcon() const { return doc_.SelectedIcon; }
  bool IconLocked(int icon) const;
  void BindControls();
  void ConnectControls();
  void SetupActions();
  bool LoadSelectedFile(const QString& fileName);
  void OpenRangeWindow();
  void OpenOutsidePicture(const std::function<TBitmap32(const std::atomic<bool>&)>& load, const QString& fileName);
  // Decodes a picture off the interface thread while the window goes on (see TPictureLoader); null when the user
  // cancelled the load. Throws the loader's error.
  std::shared_ptr<TBitmap32> LoadPicture(const QString& fileName, const QString& shownName,
                                         const std::function<TBitmap32(const std::atomic<bool>&)>& load);
  // Why `fileName` may not be saved to (it is the picture the strip was made from, the open picture or the one
  // being loaded), or an empty string.
  QString SaveTargetRefusal(const QString& fileName) const;
  void SetupKeyboard();
  // Shows the whole document: every bound control (without running its handler), the track bars, the font
  // samples, the caption boxes and the composed strip, then the derived states.
  void ShowDocument();
  void ShowCaptionBox(int caption);
  // Stores the value of a bound control into the document; false for a control that is not bound.
  bool StoreControl(QObject* control);
  // Sets icon n's shifts in the document and in Config, which follows them during the run.
  void SetIconShifts(int icon, int hue, int sat, int lum);
  // Config holds the shifts while the program runs (the open command's reset relies on that): the document takes
  // them from it at the start of every change, so a shift stored there by other code is seen.
  void FollowConfigShifts();

  // The undo history. Each user action runs inside a change scope; when the outermost scope ends, the document is
  // compared with the one after the last step and a change becomes a step (or extends the last one).
  friend class TChangeScope;
  void ApplyState(const TStripDocument& state);
  void RecordChange(const QObject* key);
  void UpdateHistoryActions();

  // A control bound to one value of the document: shown from it, stored into it when the user changes it.
  template <typename TControl, typename TValue>
  struct TBinding {
    TControl* Control;
    std::function<TValue&(TStripDocument&)> Field;
  };

  std::unique_ptr<Ui::T_MainFrm> ui_;
  TStripDocument doc_;  // the picture is never null
  // The file the base icon was cut from: the document's picture name, but after a new picture whose range
  // selection was cancelled, the earlier one's.
  QString IconPictureName_;
  QString LoadingName_;  // the file being loaded, if any
  TBitmap32 IconStrip_;
  TBitmapLayer* PrimaryCaptionBitmapLayer_ = nullptr;
  TBitmapLayer* SecondaryCaptionBitmapLayer_ = nullptr;
  TRubberbandLayer* PrimaryCaptionRubberband_ = nullptr;
  TRubberbandLayer* SecondaryCaptionRubberband_ = nullptr;
  TRubberbandLayer* nudged_ = nullptr;
  TRubberbandLayer* nudgeBand_ = nullptr;  // the box the last arrow key moved
  QFrame* previewFocus_ = nullptr;
  TUndoHistory history_;
  TStripDocument committed_;  // the document after the last step (or at start)
  int changeDepth_ = 0;
  bool centred_ = false;
  QString lastOpenName_;
  QString lastSaveName_;
  TFontStackRasterizer rasterizer_;
  TPictureLoader* loader_ = nullptr;  // child of the window

  std::array<QLineEdit*, 4> primaryEdits_{};
  std::array<QLineEdit*, 4> secondaryEdits_{};
  std::array<QCheckBox*, 4> primaryVisible_{};
  std::array<QCheckBox*, 4> secondaryVisible_{};
  std::array<QRadioButton*, 4> iconRadios_{};
  std::array<QToolButton*, 4> lockButtons_{};  // index 0 unused: icon 1 has no lock
  std::vector<TBinding<QCheckBox, bool>> checkBindings_;
  std::vector<TBinding<QToolButton, bool>> lockBindings_;
  std::vector<TBinding<QLineEdit, std::u16string>> editBindings_;
  std::vector<TBinding<TColorPickerButton, TColor>> colourBindings_;
  std::vector<TBinding<QComboBox, int>> levelBindings_;
};
