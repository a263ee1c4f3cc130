#pragma once

#include <QWidget>
#include <array>
#include <memory>

#include "Bitmap32.h"
#include "Font.h"
#include "Geometry.h"
#include "QtGlyphRasterizer.h"

namespace Ui {
class T_MainFrm;
}

class QAction;
class QCheckBox;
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
  // Opens `fileName` as the open command does after its file dialog (a dropped file takes this road).
  void OpenImageFile(const QString& fileName);

  // Takes a chosen range of a picture as the open command does after the range window's Select: the range
  // becomes SourceRect, the base icon is cut and the strip composed.
  void AcceptSelection(const TBitmap32& picture, const TFloatRect& range);

  // State, read by tests and the open command.
  const TBitmap32& SourceImage() const { return SourceImage_; }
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

  Ui::T_MainFrm& Form() { return *ui_; }

 protected:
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

  std::unique_ptr<Ui::T_MainFrm> ui_;
  TBitmap32 SourceImage_;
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
  bool centred_ = false;
  QString lastOpenName_;
  QString lastSaveName_;
  TQtGlyphRasterizer rasterizer_;

  std::array<QLineEdit*, 4> primaryEdits_{};
  std::array<QLineEdit*, 4> secondaryEdits_{};
  std::array<QCheckBox*, 4> primaryVisible_{};
  std::array<QCheckBox*, 4> secondaryVisible_{};
  std::array<QRadioButton*, 4> iconRadios_{};
  std::array<QToolButton*, 4> lockButtons_{};  // index 0 unused: icon 1 has no lock
};
