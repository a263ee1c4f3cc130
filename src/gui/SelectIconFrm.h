#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <memory>

#include "base/Bitmap32.h"
#include "base/Geometry.h"

namespace Ui {
class T_SelectIconForm;
}

class QAction;
class QLineEdit;
class QMouseEvent;
class QWheelEvent;
class TBitmapLayer;
class TLayeredView;
class TRubberbandLayer;
enum class TDragState;

// The modal window in which the user marks the range of the loaded picture that becomes the base icon: a box of
// 44x44 picture pixels dragged over the picture, or, with "Allow free selection rectangle" ticked, a box sized
// freely (the open command scales whatever it covers to 44x44). The mouse wheel zooms the picture; the caption
// shows the zoom and the box size.
//
// Use: create, set InitialSelection, SetSourceImage, show modally, read GetSelection (and the picture back) after
// Select, destroy. Destroying the window stores the check box in Config->FreeSelection, whatever the result.
//
// The caption's box size is kept as a number (SelectionSize) rather than as the size of the transparent overlay's
// raster: sizing a raster to the box on every drag step would cost time and memory in proportion to the box, which
// over a large picture in free mode can be the whole picture. The overlay keeps its 44x44 transparent raster and
// only follows the box.
//
// Select is disabled while the box covers less than one whole pixel along an axis (a box handed in that way), so an
// accepted window never hands back a box without area.
//
// Keys: Return and Enter press Select, Escape cancels; the arrow keys move the box by a picture pixel (with Shift
// by ten) under the same rules as a drag; Ctrl+plus, Ctrl+minus and Ctrl+0 zoom in, out and back to 100 %; F zooms
// so that the whole picture fits the view (never beyond the wheel's range), keeping the box in view.
//
// The range as numbers: fields beside the picture show the box's left, top, width and height in picture pixels,
// each the shortest decimal that reads back as the box's float, and a line shows it as L,T,R,B for the renderer's
// --range and the button set's range column. A number typed into a field (applied by Return, by leaving the field
// or by Select) takes the box there as a drag would: left and top move the box, width and height drag its right or
// bottom edge (in the fixed mode they cannot be typed). A value the rules refuse, or text that is no number, leaves
// the box where it is and the field shows its value again, with a tip that says why. Up and Down in a field step
// its value by one pixel (with Shift by ten); Return in a field with nothing typed presses Select.
class T_SelectIconForm : public QDialog {
  Q_OBJECT

 public:
  explicit T_SelectIconForm(QWidget* parent = nullptr);
  ~T_SelectIconForm() override;

  // Where the box starts; set before SetSourceImage.
  TFloatRect InitialSelection{0, 0, 44, 44};
  // Copies the picture into the view, places the box at InitialSelection and sizes the window from the picture
  // (nothing for a null picture). The caption keeps the size it showed until the user first changes the box.
  void SetSourceImage(const TBitmap32* picture);
  // The same, taking the picture over instead of copying it (the caller gets it back with TakeSourceBitmap).
  void SetSourceImage(TBitmap32&& picture);
  // The same, showing a picture shared with its owner (never changed while the window is open) without a copy.
  void ShareSourceImage(std::shared_ptr<const TBitmap32> picture);
  // The box's location in picture pixels.
  void GetSelection(TFloatRect& rect) const;
  // The view's copy of the picture.
  const TBitmap32& GetSourceBitmap() const;
  // Moves the view's copy of the picture out (the view is left empty), so that the caller takes it back without a
  // second copy of a large picture; a shared picture is copied.
  TBitmap32 TakeSourceBitmap();

  // Handlers: the check box, the two actions (Tag 1 Select, Tag 99 Cancel), and the derived state (button widths,
  // the Select action's enabled state, the caption).
  void ctrlChange(QObject* sender);
  void actnExec(QAction* action);
  void UpdateTitle();

  // The controls and layers, for the tests.
  Ui::T_SelectIconForm& Form() { return *ui_; }
  TLayeredView* SourcePreview() const;
  TRubberbandLayer* SelectionRubberband() const { return SelectionRubberband_; }
  TBitmapLayer* SelectionBitmapLayer() const { return SelectionBitmapLayer_; }
  // The box size the caption shows, in whole pixels: 44x44 until the user first changes the box.
  TSize SelectionSize() const { return SelectionSize_; }

  // A vector picture (an SVG) is drawn at a width the user may change in the window's size field: `draw` gives the
  // picture drawn at a width (or throws with the reason, which is shown). When the width changes the box's
  // coordinates are scaled with it (in the fixed mode its size stays 44x44), then kept on the picture. Set after
  // SetSourceImage; the field is hidden for other pictures.
  using TVectorDraw = std::function<std::shared_ptr<const TBitmap32>(int width)>;
  void SetVectorPicture(int width, TVectorDraw draw);
  // The width the vector picture is drawn at now; 0 for another picture.
  int VectorWidth() const { return vectorWidth_; }
  // Draws the vector picture at `width`, as the size field does; false when it could not be drawn.
  bool ChangeVectorWidth(int width);

  // The range fields: left, top, width, height.
  enum TSelectionNumber { snLeft, snTop, snWidth, snHeight };
  QLineEdit* NumberField(TSelectionNumber number) const;
  // Takes the number typed into a field to the box, as Return does; false (with the tip) when it was refused.
  bool ApplyNumberField(TSelectionNumber number);

  // The tips the range fields show for a value that is refused.
  static QString NotANumberTip(const QString& text);
  QString RefusedNumberTip() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void done(int result) override;

 private:
  void PlaceSourceImage();
  void FormCreate();
  void FormDestroy();
  void SetupActions();
  bool FreeSelectionAllowed() const;
  void ApplySelectionMode();
  bool SelectionRubberbandConstrain(TFloatRect& newRect) const;
  void SelectionRubberbandUserChange();
  void SelectionRubberbandResizing();
  void imgSourcePreviewMouseDown(QMouseEvent* event);
  void imgSourcePreviewMouseEnter();
  void imgSourcePreviewMouseWheel(QWheelEvent* event);
  void imgSourcePreviewMouseWheelUp(QPointF viewPos);
  void imgSourcePreviewMouseWheelDown(QPointF viewPos);
  void ZoomAround(float scale, QPointF viewPos);
  void MoveSelectionByKeys(int dx, int dy);
  void KeepSelectionInView();
  void ZoomByKeys(int direction);
  void ZoomToFit();
  void ScrollSelectionIntoView();
  void ApplyOuterSize();
  // The width at which the opening title shows whole, with room for the title bar's icon and buttons.
  int TitleFitWidth() const;
  void SetupNumberFields();
  void ShowVectorSize();
  // Shows the box's numbers in the fields and the range line, and whether width and height may be typed.
  void ShowSelectionNumbers();
  // Applies every field with a typed, not yet applied number; false when one was refused.
  bool ApplyTypedNumbers();
  void StepNumberField(TSelectionNumber number, int step);
  bool ApplyNumber(TSelectionNumber number, float value);

  std::unique_ptr<Ui::T_SelectIconForm> ui_;
  TBitmapLayer* SelectionBitmapLayer_ = nullptr;
  TRubberbandLayer* SelectionRubberband_ = nullptr;
  TSize SelectionSize_{44, 44};
  int wheelRemainder_ = 0;          // wheel angle not yet turned into zoom steps (fine-grained wheels)
  bool scrollToSelection_ = false;  // place the view over the box once the window has its size
  bool centred_ = false;
  QSize outerSize_;  // the window's outer size from the picture, until it has been shown
  std::array<QLineEdit*, 4> numberFields_{};
  bool closing_ = false;  // Select or Cancel has ended the window: a field left now applies nothing
  TVectorDraw vectorDraw_;
  int vectorWidth_ = 0;
};
