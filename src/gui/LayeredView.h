#pragma once

#include <QAbstractScrollArea>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/Bitmap32.h"
#include "base/Geometry.h"
#include "raster/LayerRender.h"

class TLayeredView;
class QPainter;
class QMouseEvent;
class QWheelEvent;
class QEnterEvent;

// Thrown by a rubber band's constrain (or resizing) handler to refuse the current drag step silently, as an
// alternative to returning false from the constrain handler: the box stays, nothing else of this mouse move runs,
// and the drag goes on. The rubber band catches it; it never leaves the view.
class EDragStepRefused {};

// A raster that is either the holder's own or shown from a shared one that is never changed meanwhile (a large
// picture, the composition's caption layers), without a copy. Changing it makes it the holder's own first.
class TShownBitmap {
 public:
  const TBitmap32& Get() const { return shown_ != nullptr ? *shown_ : own_; }
  TBitmap32& Own() {
    if (shown_ != nullptr) {
      own_ = *shown_;
      shown_.reset();
    }
    return own_;
  }
  void Show(std::shared_ptr<const TBitmap32> bitmap) {
    shown_ = std::move(bitmap);
    own_.Delete();
  }

 private:
  TBitmap32 own_;
  std::shared_ptr<const TBitmap32> shown_;
};

// One layer of a TLayeredView. Layers live in the view's ordered list (index 0 is drawn first, at the bottom);
// the view owns them: a layer created for a view is appended to its list and is freed with the view.
class TCustomLayer : public QObject {
  Q_OBJECT

 public:
  explicit TCustomLayer(TLayeredView* view);
  ~TCustomLayer() override;

  TLayeredView* View() const { return view_; }
  int Index() const;

  bool Visible() const { return visible_; }
  void SetVisible(bool visible);

  // Where the layer lies, in bitmap pixels (left, top, right, bottom; right and bottom exclusive). Layers scale
  // and scroll with the view's bitmap.
  TFloatRect Location() const { return location_; }
  virtual void SetLocation(const TFloatRect& location);

  // Asks the view to repaint the layer (also when it is hidden, so that what it showed is erased).
  void Changed();

  // The view pixels the layer covers.
  TRect ViewRect() const;

  // Whether a press at `viewPos` (view pixels) lands on this layer. Bitmap layers are hit anywhere inside
  // their rectangle.
  virtual bool HitTest(QPointF viewPos) const;

  // Mouse events of a press that landed on this layer (hit test from the top of the list down); the layer
  // keeps getting the moves until the button is released. Positions are in view pixels.
  virtual void MouseDown(QPointF /*viewPos*/, Qt::MouseButton /*button*/, Qt::KeyboardModifiers /*modifiers*/) {}
  virtual void MouseMove(QPointF /*viewPos*/, Qt::KeyboardModifiers /*modifiers*/) {}
  virtual void MouseUp(QPointF /*viewPos*/) {}
  // The mouse pointer to show over `viewPos`, for layers that show sizing pointers.
  virtual Qt::CursorShape CursorAt(QPointF /*viewPos*/) const { return Qt::ArrowCursor; }

  // Drawing: bitmap layers are blended into the view's buffer by the core renderer; other layers paint over
  // the buffer with a QPainter (frames, handles).
  virtual const TBitmap32* BlendedBitmap() const { return nullptr; }
  virtual void PaintOverlay(QPainter& /*painter*/) const {}

 protected:
  // View pixels beyond ViewRect() that the layer's drawing may reach (frames and handles); repaints cover them.
  virtual int RepaintMargin() const { return 1; }

 private:
  TLayeredView* view_;
  bool visible_ = true;
  TFloatRect location_;
};

// A raster drawn blended (BlendPixel) over the view's bitmap, stretched by nearest neighbour over its location.
// It is hit anywhere inside its rectangle and does nothing with the mouse, so it shields the layers below it.
class TBitmapLayer : public TCustomLayer {
  Q_OBJECT

 public:
  explicit TBitmapLayer(TLayeredView* view) : TCustomLayer(view) {}
  // The raster the layer shows. The changeable one is the layer's own: a raster shown by ShowBitmap is copied into
  // it first.
  TBitmap32& Bitmap() { return bitmap_.Own(); }
  const TBitmap32& Bitmap() const { return bitmap_.Get(); }
  const TBitmap32* BlendedBitmap() const override { return &bitmap_.Get(); }
  // Shows `bitmap` without copying it; the layer holds it until it is given another one.
  void ShowBitmap(std::shared_ptr<const TBitmap32> bitmap) { bitmap_.Show(std::move(bitmap)); }
  // A raster of its own of `size`, all zero pixels.
  void SizeBitmap(TSize size) {
    bitmap_.Show(nullptr);
    bitmap_.Own().SetSize(size.cx, size.cy);
  }

 private:
  TShownBitmap bitmap_;
};

// What a drag of a rubber band does: move the box, or move one edge or corner.
enum class TDragState { None, Move, Left, Top, Right, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };

// A box the user moves and sizes with the mouse. The drag is computed afresh from the box's rectangle at the
// press on every mouse move; the constrain handler may change the new rectangle or refuse the step (then the
// box stays and the drag goes on), the resizing handler sees the rectangle as it then stands, and when the
// rectangle differs from the box's current one it becomes the box's (and its child layer's) location and the
// user-change handler runs. Releasing the button runs nothing. Only the left button drags; a press of another
// button that lands on the box grabs nothing.
//
// A step is refused by returning false from OnConstrain or by throwing EDragStepRefused from OnConstrain or
// OnResizing: the box is repainted where it is, and the step's remaining handlers do not run.
class TRubberbandLayer : public TCustomLayer {
  Q_OBJECT

 public:
  enum THandle : unsigned {
    rhFrame = 1,    // the dashed frame
    rhCorners = 2,  // handles at the four corners
    rhSides = 4,    // handles at the middles of the sides
    rhMove = 8,     // moving by dragging inside the box
  };
  static constexpr unsigned kAllHandles = rhFrame | rhCorners | rhSides | rhMove;

  // How handles look: squares reaching `HandleReach` view pixels around the handle point, filled with
  // `HandleFill` and framed in black (the caption boxes), or 6x6 white squares outlined in black from 3 pixels
  // before to 2 after the point (the selection box, which also shows sizing pointers over its handles).
  enum class THandleStyle { Filled, Square6 };

  // Edges of the box that carry a mark: a bar in MarkColor along the outside of the edge, drawn whatever the
  // handles (the caption boxes mark where their text is cut off).
  enum TEdgeMark : unsigned {
    emRight = 1,
    emBottom = 2,
  };

  explicit TRubberbandLayer(TLayeredView* view);

  unsigned Handles() const { return handles_; }
  void SetHandles(unsigned handles);
  unsigned MarkedEdges() const { return marks_; }
  void SetMarkedEdges(unsigned edges);
  TColor32 MarkColor = 0xFFE00000u;
  static constexpr int kMarkWidth = 2;  // view pixels

  // Sizes that a drag of an edge or corner holds the box to, in bitmap pixels. A largest value of 0 (or below
  // the least one) means no largest size.
  float MinWidth = 0, MinHeight = 0, MaxWidth = 0, MaxHeight = 0;
  TColor32 HandleFill = 0xFFFFFFFFu;
  THandleStyle HandleStyle = THandleStyle::Filled;
  int HandleReach = 3;      // view pixels drawn around a handle point
  int HitTolerance = 4;     // view pixels within which a handle point is grabbed
  bool Constrained = true;  // whether OnConstrain is called while dragging

  // A layer that follows the box: it takes the child's location at once, and every new location of the box is
  // passed on to the child.
  void SetChildLayer(TCustomLayer* child);
  TCustomLayer* ChildLayer() const { return child_; }
  void SetLocation(const TFloatRect& location) override;

  // Handlers. Each receives the box, the rectangle at the press, the new rectangle (which it may change), the
  // kind of drag and the modifier keys. OnConstrain returns false to refuse the step.
  std::function<bool(TRubberbandLayer*, const TFloatRect&, TFloatRect&, TDragState, Qt::KeyboardModifiers)> OnConstrain;
  std::function<void(TRubberbandLayer*, const TFloatRect&, TFloatRect&, TDragState, Qt::KeyboardModifiers)> OnResizing;
  std::function<void(TRubberbandLayer*)> OnUserChange;
  // A press that starts a drag of the box, and the release that ends it.
  std::function<void(TRubberbandLayer*)> OnGrab;
  std::function<void(TRubberbandLayer*)> OnRelease;

  // The handle points lie on the box's outermost view pixels (where the frame is drawn): its corners and the
  // middles of its sides. A handle is grabbed within HitTolerance view pixels of its point along both axes.
  // The drag a press at `viewPos` would start with the current handles: corners first (bottom-right,
  // bottom-left, top-right, top-left), then the middles of the sides (right, bottom, left, top), then the inside
  // (moving); None when nothing is grabbed.
  TDragState DragStateAt(QPointF viewPos) const;
  TDragState CurrentDrag() const { return drag_; }

  // Moves the box by whole bitmap pixels from the keyboard, as a drag by keys: a run of calls is one drag, each step
  // computed from the box where the run began and passed through the constrain and resizing handlers as a mouse
  // move is, so a box cut at a border gets its size back when it comes inside again. A step the constrain handler
  // refuses is taken as far as it allows, one pixel less at a time. The run ends when the box is found elsewhere
  // than its last step left it (a drag, a program's change) or at EndKeyRun. Returns whether a step was taken.
  bool MoveByKeys(int dx, int dy);
  void EndKeyRun() { keyRunLast_.reset(); }

  // One step of a drag of the box from where it is now, as if the pointer had been pressed on the box's top-left
  // corner (a move) or on the dragged edge or corner, and moved to (`x`, `y`) in bitmap pixels: a move puts the
  // top-left corner there, keeping the size; an edge or corner goes there, held to the least and largest sizes. The
  // step passes the constrain and resizing handlers as a mouse move does, and the user-change handler runs when the
  // box changes. Returns false when the step is refused (the box stays).
  bool StepTo(TDragState drag, float x, float y);

  bool HitTest(QPointF viewPos) const override;
  void MouseDown(QPointF viewPos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) override;
  void MouseMove(QPointF viewPos, Qt::KeyboardModifiers modifiers) override;
  void MouseUp(QPointF viewPos) override;
  Qt::CursorShape CursorAt(QPointF viewPos) const override;
  void PaintOverlay(QPainter& painter) const override;

 protected:
  int RepaintMargin() const override;

 private:
  unsigned handles_ = kAllHandles;
  unsigned marks_ = 0;
  QPointer<TCustomLayer> child_;  // cleared when the child is deleted
  TDragState drag_ = TDragState::None;
  TFloatRect startRect_;
  QPointF grabOffset_;  // bitmap pixels from the box's top-left to the pointer at the press
  // The rectangle a drag of `drag` from `start` makes with the pointer at (`x`, `y`): for a move, the top-left corner
  // there; for an edge or a corner, the edges it controls there, held to the sizes.
  TFloatRect DragRect(const TFloatRect& start, TDragState drag, double x, double y) const;
  // One step of a drag from `start` to `next`: through the handlers, then the new location and the change handler.
  // False when the step is refused.
  bool TakeStep(const TFloatRect& start, TFloatRect next, TDragState drag, Qt::KeyboardModifiers modifiers);
  // The current run of keys: where the box stood when it began, how far the keys moved it, where they left it.
  TFloatRect keyRunStart_;
  std::optional<TFloatRect> keyRunLast_;
  float keyRunX_ = 0, keyRunY_ = 0;
};

// A view of a 32-bit bitmap with an ordered list of layers: the bitmap magnified by nearest neighbour, centred
// along an axis where it is smaller than the view, scrolled by that axis's scroll bar otherwise. The view
// composes its layers itself into a buffer of its own size, with the core's exact blend, and only then paints
// the buffer; only the part that needs painting is computed, so the bitmap's size does not matter.
class TLayeredView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit TLayeredView(QWidget* parent = nullptr);
  ~TLayeredView() override;

  // The bitmap the view shows. The changeable one is the view's own: a bitmap shown by ShowBitmap is copied into it
  // first.
  TBitmap32& Bitmap() { return bitmap_.Own(); }
  const TBitmap32& Bitmap() const { return ShownBitmap(); }
  // What the view shows, never copied.
  const TBitmap32& ShownBitmap() const { return bitmap_.Get(); }
  // Shows `bitmap` without copying it (a large picture shared with its owner, never changed while shown), and
  // tells the view as BitmapChanged does.
  void ShowBitmap(std::shared_ptr<const TBitmap32> bitmap);
  // Tell the view that the bitmap's pixels or size changed: it updates its scroll range and repaints.
  void BitmapChanged();

  float Scale() const { return scale_; }

  // A scale that is not a positive finite number is ignored. A new scale keeps the bitmap point at the middle of
  // the view where it is, along the axes that scroll.
  void SetScale(float scale);

  // Scroll bars: never shown (the main preview), or shown only when the magnified bitmap does not fit. Either way
  // the view scrolls (ScrollTo) along an axis where the magnified bitmap is larger than the view.
  void SetScrollBarsShown(bool asNeeded);
  void ScrollTo(int x, int y);  // view pixels of the magnified bitmap, held within the scroll range

  // The colour where no bitmap pixel lies, always shown opaque.
  TColor32 Background() const { return background_; }
  void SetBackground(TColor32 color);

  // Where the bitmap lies in the view now (its scale, the centring and the scroll positions).
  TViewTransform Transform() const;
  QPointF ViewToBitmap(QPointF viewPos) const;
  QPointF BitmapToView(QPointF bitmapPos) const;

  // The layer list, bottom first.
  int LayerCount() const { return static_cast<int>(layers_.size()); }
  TCustomLayer* Layer(int index) const { return layers_.at(static_cast<std::size_t>(index)); }
  // The visible blended bitmap layers in drawing order, as the core renderer takes them.
  std::vector<TLayerRef> BlendedLayers() const;

  // Holds repaints back until the matching EndUpdate.
  void BeginUpdate();
  void EndUpdate();

  // Renders what the view shows of its bitmap and blended layers into `target` (the view's own pixels), without
  // frames and handles. Only the pixels of `clip` inside `target` are written; they come out opaque (alpha 255),
  // exactly as the view paints them.
  void RenderTo(TBitmap32& target, const TRect& clip) const;

 signals:
  // Raised before the press reaches a layer, for every button.
  void MousePressed(QMouseEvent* event);
  // The wheel only raises this signal; the view itself neither scrolls nor zooms on it. A receiver that leaves
  // the event ignored lets it travel on to the parent widget.
  void WheelTurned(QWheelEvent* event);
  void Entered();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // The magnified bitmap's size, for a view whose size adjust policy follows its contents.
  QSize viewportSizeHint() const override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  // The second press of a double click is a press like any other (the scroll area would swallow it).
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void enterEvent(QEnterEvent* event) override;

 private:
  friend class TCustomLayer;
  void AddLayer(TCustomLayer* layer);
  void RemoveLayer(TCustomLayer* layer);
  void UpdateScrollRange();
  void RequestRepaint();
  void RequestRepaint(const QRect& area);
  QSize ContentSize() const;
  TCustomLayer* TopLayerAt(QPointF viewPos) const;
  void UpdateCursor(QPointF viewPos);

  TShownBitmap bitmap_;
  float scale_ = 1.0f;
  bool scrollBarsAsNeeded_ = false;
  TColor32 background_ = 0xFFF0F0F0u;
  std::vector<TCustomLayer*> layers_;
  TCustomLayer* mouseLayer_ = nullptr;  // the layer that got the press, until its button is released
  Qt::MouseButton mouseButton_ = Qt::NoButton;
  bool destroying_ = false;
  int updateCount_ = 0;
  bool pendingRepaint_ = false;
  TBitmap32 buffer_;  // the viewport-sized composition buffer
};
