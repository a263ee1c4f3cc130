#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "FontStackRasterizer.h"
#include "StripEditor.h"
#include "base/Bitmap32.h"
#include "base/Font.h"
#include "base/Geometry.h"
#include "compose/Compose.h"
#include "raster/Backdrop.h"

namespace Ui {
class T_MainFrm;
}

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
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
struct TSvgDocument;
enum class TDragState;

// The main window: the magnified preview of the strip with its draggable caption boxes, the caption, frame and
// icon options, and the commands. It is a view of the strip's document and a dispatcher of commands: every control
// is bound to an option of the editor (TStripEditor), which alone changes the document; the window shows whatever
// the editor reports as changed, and every change recomposes the strip at once.
//
// The class is large, so its code is split by concern: MainFrm.cpp (creation, the controls and their commands, the
// view of the document), MainFrmCaptions.cpp (the caption layers and boxes, the font samples and fonts),
// MainFrmFiles.cpp (open, loads, save), MainFrmKeyboard.cpp (keys, the clipboard, drag and drop), MainFrmSets.cpp
// (styles, and the strip as a row of a button set).
class T_MainFrm : public QWidget, private TDocumentObserver {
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
  // The open command's reset: every control from the settings (see TStripEditor::ResetFromSettings).
  void ApplyConfigToControls();

  // The open and save commands.
  void OpenImage();
  void SaveImage();
  // A picture from outside the open command (a dropped or pasted file, the file named on the command line, image
  // data on the clipboard) takes the open command's road for a new picture without its questions: the picture is
  // loaded, the range starts at (0, 0, 44, 44) and the range window opens. A picture that cannot be loaded shows
  // the loader's message and changes nothing.
  //
  // Pictures are loaded off the interface thread: these calls (and the open command) start the load and return;
  // the window goes on meanwhile, and the load's end arrives as an event of its own (see Loading).
  void OpenImageFile(const QString& fileName);
  void OpenImageData(const QByteArray& bytes);
  // Whether a picture is being loaded.
  bool Loading() const;
  // The name the save dialog suggests: the last saved name, else <picture base name>.png beside the picture
  // (<base name>-strip.png where that is the picture itself), else pasted.png in the pictures folder.
  QString SaveSuggestion() const;

  // Styles and sets (MainFrmSets.cpp). Save style writes the style on screen as a file; Open style takes a style
  // (or settings) file's style as one undo step. The copy commands put on the clipboard the manifest row (with or
  // without the header line) or the brenvale-render command that makes the strip on screen; they name the style
  // file last saved or opened, and ask to save the style first when the one on screen differs from it.
  void SaveStyle();
  void OpenStyle();
  void OpenStyleFile(const QString& fileName);
  void CopySetRow(bool withHeader);
  void CopyCommand();

  // Undo and redo of the user's changes (controls, caption texts and boxes, an accepted range or a new picture).
  // Held back while a picture loads.
  void Undo();
  void Redo();
  bool CanUndo() const { return editor_.CanUndo(); }
  bool CanRedo() const { return editor_.CanRedo(); }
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
  const TStripDocument& Document() const { return editor_.Document(); }
  TStripEditor& Editor() { return editor_; }
  // The picture as the classic rules decode it (a transparent one on black).
  const TBitmap32& SourceImage() const;
  const TBitmap32& BaseIcon() const { return Document().BaseIcon; }
  const TBitmap32& IconStrip() const { return IconStrip_; }
  TFloatRect SourceRect() const { return Document().SourceRect; }
  const TFont& PrimaryFont() const { return Document().Composition.Primary.Font; }
  const TFont& SecondaryFont() const { return Document().Composition.Secondary.Font; }
  TLayeredView* Preview() const;
  TRubberbandLayer* PrimaryCaptionRubberband() const { return PrimaryCaptionRubberband_; }
  TRubberbandLayer* SecondaryCaptionRubberband() const { return SecondaryCaptionRubberband_; }
  TBitmapLayer* PrimaryCaptionBitmapLayer() const { return PrimaryCaptionBitmapLayer_; }
  TBitmapLayer* SecondaryCaptionBitmapLayer() const { return SecondaryCaptionBitmapLayer_; }
  // The caption layer at a position of the preview's list (0..9).
  TBitmapLayer* CaptionLayer(int index) const;
  // The 176x44 image that "Save image" writes, as the preview shows it now (empty before a picture).
  TBitmap32 CaptureImage() const { return CaptureImage(1); }
  // The strip that "Save image" writes at scale k (176k x 44k; with the background kept, with its alpha).
  TBitmap32 CaptureImage(int scale) const;

  // The output choices (MainFrmOutput.cpp). The preview shows one of the scales Save image writes, exactly, at the
  // zoom divided by that scale (at least 1); caption boxes are dragged at scale 1. With the background kept
  // transparent, the preview shows the saved strip over a backdrop that is never saved.
  int PreviewScale() const { return previewScale_; }
  void SetPreviewScale(int scale);
  const TBackdrop& Backdrop() const { return backdrop_; }
  void SetBackdrop(const TBackdrop& backdrop);
  // Everything the user can change, as undo and redo see it.
  const TStripDocument& State() const { return Document(); }

  Ui::T_MainFrm& Form() { return *ui_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // Creation and destruction (MainFrm.cpp).
  void FormCreate();
  void FormDestroy();
  bool FormCloseQuery();
  void BindControls();
  void ConnectControls();
  void SetupActions();

  // The view of the document (MainFrm.cpp): the editor reports what changed, the window shows it.
  void DocumentChanged(unsigned parts) override;
  void ShowOptions();
  void ShowSelection();
  // The value of each track bar, in its label.
  void ShowTrackBarValues();

  // Captions (MainFrmCaptions.cpp).
  void CreatePrimaryCaptionLayers();
  void CreateSecondaryCaptionLayers();
  void CreateCaptionLayers(int caption);
  bool CaptionRubberbandConstrain(TRubberbandLayer* sender, TFloatRect& newRect);
  void CaptionRubberbandResizing(TRubberbandLayer* sender, const TFloatRect& newRect);
  void CaptionRubberbandUserChange(TRubberbandLayer* sender);
  void ShowCaptionBox(int caption);
  // Where the composed captions' texts are cut off by their boxes: a mark on the box's edge, and a line in the tool
  // tip of each caption edit whose text is cut.
  void ShowCaptionCuts();
  // The caption and icon of a caption edit, if `control` is one.
  std::optional<std::pair<int, int>> CaptionEditOf(const QObject* control) const;

  // Open and save (MainFrmFiles.cpp).
  struct TLoadRequest;
  // Loads a picture off the interface thread; when it is done (and not cancelled or refused), `request` says what
  // to do with it. A load that fails shows the loader's message.
  void StartLoad(const QString& fileName, const QString& shownName,
                 std::function<TPicture(const std::atomic<bool>&)> load, TLoadRequest request);
  void LoadFinished(std::shared_ptr<const TPicture> picture, const TLoadRequest& request);
  // A drawing without a size of its own: the user is asked for a width, then it is drawn as a load is made.
  void AskSvgWidth(std::shared_ptr<const TSvgDocument> document, const TLoadRequest& request);
  void OpenRangeWindow();
  void OpenOutsidePicture(std::function<TPicture(const std::atomic<bool>&)> load, const QString& fileName);
  // Why `fileName` may not be saved to (it is the picture the strip was made from, the open picture or the one
  // being loaded), or an empty string.
  QString SaveTargetRefusal(const QString& fileName) const;

  // Keys and the clipboard (MainFrmKeyboard.cpp).
  void SetupKeyboard();

  // Styles and sets (MainFrmSets.cpp).
  void SetupSets();

  // Output choices (MainFrmOutput.cpp).
  void SetupOutput();
  void ShowOutputChoices();
  // The preview's scale from the zoom and the previewed scale.
  void ApplyViewScale();
  // The style file that holds the style on screen: the last one saved or opened while it still holds it, else one
  // the user saves now (asked first). Empty when there is none.
  QString CurrentStyleFile();
  bool SaveStyleAs(const QString& suggestion);

  bool IconLocked(int icon) const;
  int SelectedIcon() const { return Document().SelectedIcon; }

  // A control bound to one option of the document: shown from the editor, handed to it when the user changes it.
  template <typename TControl>
  struct TBinding {
    TControl* Control;
    TOptionId Option;
  };

  std::unique_ptr<Ui::T_MainFrm> ui_;
  TStripEditor editor_;
  QString LoadingName_;  // the file being loaded, if any
  TBitmap32 IconStrip_;
  // The caption layers of the composed strip as the core drew them: the preview shows them, the saved strip is made
  // of them.
  std::shared_ptr<const TCaptionLayerSet> captionLayers_ = std::make_shared<const TCaptionLayerSet>();
  TBitmapLayer* PrimaryCaptionBitmapLayer_ = nullptr;
  TBitmapLayer* SecondaryCaptionBitmapLayer_ = nullptr;
  TRubberbandLayer* PrimaryCaptionRubberband_ = nullptr;
  TRubberbandLayer* SecondaryCaptionRubberband_ = nullptr;
  TRubberbandLayer* nudged_ = nullptr;
  TRubberbandLayer* nudgeBand_ = nullptr;  // the box the last arrow key moved
  QFrame* previewFocus_ = nullptr;
  bool centred_ = false;
  int zoom_ = 1;          // the preview's zoom level, 1 to 4
  int previewScale_ = 1;  // the scale the preview shows, one of those the save writes
  TBackdrop backdrop_;
  // The picture on black, for SourceImage, made when it is asked for a picture with transparency.
  mutable std::shared_ptr<const TPicture> onBlackOf_;
  mutable TBitmap32 onBlack_;
  QString lastOpenName_;
  QString lastSaveName_;
  QString lastStyleName_;                    // the style file saved or opened last
  std::string lastStyleText_;                // the style it held then
  mutable TFontStackRasterizer rasterizer_;  // its memory of recent text changes, not what it draws
  TPictureLoader* loader_ = nullptr;         // child of the window

  std::array<QLineEdit*, 4> primaryEdits_{};
  std::array<QLineEdit*, 4> secondaryEdits_{};
  std::array<QCheckBox*, 4> primaryVisible_{};
  std::array<QCheckBox*, 4> secondaryVisible_{};
  std::array<QRadioButton*, 4> iconRadios_{};
  std::array<QToolButton*, 4> lockButtons_{};  // index 0 unused: icon 1 has no lock
  std::array<QSlider*, 3> trackBars_{};        // hue, saturation, luminance
  std::array<QLabel*, 3> trackBarValues_{};    // the value each track bar shows
  std::array<QString, 8> captionEditTips_;     // the caption edits' own tool tips, primary 1..4 then secondary
  std::vector<TBinding<QCheckBox>> checkBindings_;
  std::vector<TBinding<QToolButton>> lockBindings_;
  std::vector<TBinding<QLineEdit>> editBindings_;
  std::vector<TBinding<TColorPickerButton>> colourBindings_;
  std::vector<TBinding<QComboBox>> levelBindings_;
};
