// The rubber band layer of TLayeredView: a box the user moves and sizes with the mouse or the keys.
#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "LayeredView.h"

namespace {
// One handle of a rubber band: the drag it starts and its point in view pixels.
struct THandlePoint {
  TDragState State;
  int X;
  int Y;
};

// The handle points of a box covering the view pixels `r`: they lie on the box's outermost pixels (where the
// frame is drawn), corners first, then the middles of the sides, in the order in which a press tries them.
std::array<THandlePoint, 8> HandlePoints(const TRect& r) {
  // Right and Bottom lie one past the box, hence the minus one: a box from 10 to 20 has its outer
  // columns at 10 and 19 and its middle at 14. The maximum keeps an empty box's handles on its
  // top-left pixel.
  const int left = r.Left;
  const int top = r.Top;
  const int right = std::max(r.Right - 1, left);
  const int bottom = std::max(r.Bottom - 1, top);
  const int midX = left + (right - left) / 2;
  const int midY = top + (bottom - top) / 2;
  // The order matters when handles overlap. On a box of one pixel all eight share a point, and a
  // press takes the bottom right corner if corners are shown, else the right side.
  return {{{TDragState::BottomRight, right, bottom},
           {TDragState::BottomLeft, left, bottom},
           {TDragState::TopRight, right, top},
           {TDragState::TopLeft, left, top},
           {TDragState::Right, right, midY},
           {TDragState::Bottom, midX, bottom},
           {TDragState::Left, left, midY},
           {TDragState::Top, midX, top}}};
}

bool IsCorner(TDragState state) {
  return state == TDragState::TopLeft || state == TDragState::TopRight || state == TDragState::BottomLeft ||
         state == TDragState::BottomRight;
}

// A corner answers to one horizontal and one vertical of these four tests, so DragRect treats it
// as two independent edges. Move and None answer to none of them.
bool MovesLeft(TDragState s) {
  return s == TDragState::Left || s == TDragState::TopLeft || s == TDragState::BottomLeft;
}
bool MovesRight(TDragState s) {
  return s == TDragState::Right || s == TDragState::TopRight || s == TDragState::BottomRight;
}
bool MovesTop(TDragState s) {
  return s == TDragState::Top || s == TDragState::TopLeft || s == TDragState::TopRight;
}
bool MovesBottom(TDragState s) {
  return s == TDragState::Bottom || s == TDragState::BottomLeft || s == TDragState::BottomRight;
}

bool HasMaximum(float least, float most) {
  // A maximum of zero or less, or one below the minimum, counts as no limit: with a minimum of 20,
  // a maximum of 10 is ignored.
  return most > 0 && most >= least;
}

// A dragged low edge (left or top) at `edge`, held so that the extent up to `opposite` stays within the limits.
float HoldLowEdge(float edge, float opposite, float least, float most) {
  // With the opposite edge at 100 and limits of 10 and 50, a pointer at 95 gives 90 and one at 30
  // gives 50. A pointer past the opposite edge, at 120, has an extent of -20 and also gives 90, so
  // the box does not turn inside out.
  if (opposite - edge < least) return opposite - least;
  if (HasMaximum(least, most) && opposite - edge > most) return opposite - most;
  return edge;
}

// A dragged high edge (right or bottom) at `edge`, measured from the low edge `opposite`.
float HoldHighEdge(float edge, float opposite, float least, float most) {
  // With the low edge at 100 and the same limits, a pointer at 80 gives 110 and one at 170 gives
  // 150.
  if (edge - opposite < least) return opposite + least;
  if (HasMaximum(least, most) && edge - opposite > most) return opposite + most;
  return edge;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// TRubberbandLayer

TRubberbandLayer::TRubberbandLayer(TLayeredView* view) : TCustomLayer(view) {}

// Without flags the layer takes no press and draws no frame or handles; marked edges can still
// show.
void TRubberbandLayer::SetHandles(unsigned handles) {
  if (handles_ == handles) return;
  handles_ = handles;
  Changed();
}

// Marks are only painted; they play no part in hit testing.
void TRubberbandLayer::SetMarkedEdges(unsigned edges) {
  if (marks_ == edges) return;
  marks_ = edges;
  Changed();
}

// The band takes over the child's place through the base class, since its own SetLocation would
// set the child again. The child is then used at every SetLocation until another child or null
// replaces it.
void TRubberbandLayer::SetChildLayer(TCustomLayer* child) {
  child_ = child;
  if (child != nullptr) TCustomLayer::SetLocation(child->Location());
}

void TRubberbandLayer::SetLocation(const TFloatRect& location) {
  TCustomLayer::SetLocation(location);
  if (child_ != nullptr) child_->SetLocation(location);
}

int TRubberbandLayer::RepaintMargin() const {
  // Covers what PaintOverlay draws outside the box: HandleReach for plain handles, 3 for the
  // Square6 ones and kMarkWidth for the marks, with two pixels to spare. Anything drawn farther
  // out needs a larger margin here.
  return std::max({HandleReach, HitTolerance, 3, kMarkWidth}) + 2;
}

TDragState TRubberbandLayer::DragStateAt(QPointF viewPos) const {
  if (handles_ == 0 || View() == nullptr) return TDragState::None;
  const TRect r = ViewRect();
  const double tolerance = HitTolerance;
  // The tolerance is in view pixels, so a handle is as easy to hit at every zoom. The first handle
  // in HandlePoints' order wins.
  for (const THandlePoint& handle : HandlePoints(r)) {
    const bool present = (handles_ & (IsCorner(handle.State) ? rhCorners : rhSides)) != 0;
    if (present && std::abs(viewPos.x() - handle.X) <= tolerance && std::abs(viewPos.y() - handle.Y) <= tolerance)
      return handle.State;
  }
  // The inside comes last; tested earlier, it would take presses meant for handles on the box's
  // own edge pixels.
  if ((handles_ & rhMove) != 0 && TCustomLayer::HitTest(viewPos)) return TDragState::Move;
  return TDragState::None;
}

bool TRubberbandLayer::HitTest(QPointF viewPos) const {
  return DragStateAt(viewPos) != TDragState::None;
}

void TRubberbandLayer::MouseDown(QPointF viewPos, Qt::MouseButton button, Qt::KeyboardModifiers /*modifiers*/) {
  // A button other than the left one ends up as None, as does a layer without a view, so the view
  // used below is there.
  drag_ = button == Qt::LeftButton ? DragStateAt(viewPos) : TDragState::None;
  if (drag_ == TDragState::None) return;
  startRect_ = Location();
  const QPointF pointer = View()->ViewToBitmap(viewPos);
  // Kept in bitmap coordinates for Move, so that the box does not jump to the pointer: grabbed at
  // 130 with its left edge at 100, it has an offset of 30, and a pointer at 150 puts the edge at
  // 120.
  grabOffset_ = QPointF(pointer.x() - startRect_.Left, pointer.y() - startRect_.Top);
  if (OnGrab) OnGrab(this);
}

void TRubberbandLayer::MouseMove(QPointF viewPos, Qt::KeyboardModifiers modifiers) {
  if (drag_ == TDragState::None || View() == nullptr) return;
  const QPointF pointer = View()->ViewToBitmap(viewPos);
  const auto px = static_cast<float>(pointer.x());
  const auto py = static_cast<float>(pointer.y());

  // Every step starts from the rectangle at the press, so a refused step leaves no trace in the next one.
  const TFloatRect next = drag_ == TDragState::Move ? DragRect(startRect_, drag_, pointer.x() - grabOffset_.x(),
                                                               pointer.y() - grabOffset_.y())
                                                    : DragRect(startRect_, drag_, px, py);
  TakeStep(startRect_, next, drag_, modifiers);
}

// Works out a rectangle without changing the layer. For Move, x and y are the new top-left corner
// and the size is kept; otherwise they are where the dragged edges should go, and a side ignores
// the coordinate it does not move along. Dragging the right side of a box from 10 to 50 to x = 25
// with a minimum width of 20 gives 30.
TFloatRect TRubberbandLayer::DragRect(const TFloatRect& start, TDragState drag, double x, double y) const {
  TFloatRect next = start;
  if (drag == TDragState::Move) {
    next.Left = static_cast<float>(x);
    next.Top = static_cast<float>(y);
    next.Right = next.Left + start.Width();
    next.Bottom = next.Top + start.Height();
    return next;
  }
  const auto fx = static_cast<float>(x);
  const auto fy = static_cast<float>(y);
  if (MovesLeft(drag)) next.Left = HoldLowEdge(fx, next.Right, MinWidth, MaxWidth);
  if (MovesRight(drag)) next.Right = HoldHighEdge(fx, next.Left, MinWidth, MaxWidth);
  if (MovesTop(drag)) next.Top = HoldLowEdge(fy, next.Bottom, MinHeight, MaxHeight);
  if (MovesBottom(drag)) next.Bottom = HoldHighEdge(fy, next.Top, MinHeight, MaxHeight);
  return next;
}

// Unlike a mouse drag, each call starts from the present location. For Move, x and y are the new
// top-left corner, with no grab offset taken off.
bool TRubberbandLayer::StepTo(TDragState drag, float x, float y) {
  if (drag == TDragState::None) return false;
  const TFloatRect start = Location();
  return TakeStep(start, DragRect(start, drag, x, y), drag, Qt::NoModifier);
}

// The common path of mouse, StepTo and key steps. True means that the step was not refused, even
// if the box stayed where it was.
bool TRubberbandLayer::TakeStep(const TFloatRect& start, TFloatRect next, TDragState drag,
                                Qt::KeyboardModifiers modifiers) {
  try {
    // A step can be refused in two ways, by OnConstrain returning false (asked only while
    // Constrained is set) or by a handler throwing EDragStepRefused. Both leave the location
    // alone; other exceptions pass to the caller.
    if (Constrained && OnConstrain && !OnConstrain(this, start, next, drag, modifiers)) {
      Changed();
      return false;
    }
    if (OnResizing) OnResizing(this, start, next, drag, modifiers);
  } catch (const EDragStepRefused&) {
    Changed();
    return false;
  }
  // OnUserChange runs only for a real change and after SetLocation, so it finds the band and its
  // child already in the new place.
  if (next != Location()) {
    SetLocation(next);
    if (OnUserChange) OnUserChange(this);
  }
  return true;
}

bool TRubberbandLayer::MoveByKeys(int dx, int dy) {
  // Successive key moves form a run measured from where it began: three presses of one pixel ask
  // for offsets 1, 2 and 3 from the same start. If the box is no longer where the last key step
  // left it, something else moved it and a new run begins.
  if (!keyRunLast_ || Location() != *keyRunLast_) {
    keyRunStart_ = Location();
    keyRunX_ = keyRunY_ = 0;
  }
  const int steps = std::max(std::abs(dx), std::abs(dy));
  const int sx = (dx > 0) - (dx < 0);
  const int sy = (dy > 0) - (dy < 0);
  // The longest step is tried first and then shorter ones, so a move of 10 that is refused may
  // still go 9 or fewer, up to an obstacle. With dx and dy both zero the loop does not run and the
  // result is false.
  for (int n = steps; n >= 1; --n) {
    const float x = keyRunX_ + static_cast<float>(sx * n);
    const float y = keyRunY_ + static_cast<float>(sy * n);
    if (!TakeStep(keyRunStart_, keyRunStart_.Offset(x, y), TDragState::Move, Qt::NoModifier)) continue;
    // Stored only after an accepted step, so refused presses do not add up in the run.
    keyRunX_ = x;
    keyRunY_ = y;
    keyRunLast_ = Location();
    return true;
  }
  return false;
}

void TRubberbandLayer::MouseUp(QPointF /*viewPos*/) {
  const bool dragging = drag_ != TDragState::None;
  // Cleared before the handler runs, so OnRelease finds the drag already over; a release without a
  // drag does not reach it.
  drag_ = TDragState::None;
  if (dragging && OnRelease) OnRelease(this);
}

Qt::CursorShape TRubberbandLayer::CursorAt(QPointF viewPos) const {
  // Only Square6 handles change the cursor; for other styles, and over the inside of a box that
  // can be moved, it stays an arrow.
  if (HandleStyle != THandleStyle::Square6) return Qt::ArrowCursor;
  switch (DragStateAt(viewPos)) {
    case TDragState::Left:
    case TDragState::Right:
      return Qt::SizeHorCursor;
    case TDragState::Top:
    case TDragState::Bottom:
      return Qt::SizeVerCursor;
    case TDragState::TopLeft:
    case TDragState::BottomRight:
      return Qt::SizeFDiagCursor;
    case TDragState::TopRight:
    case TDragState::BottomLeft:
      return Qt::SizeBDiagCursor;
    default:
      return Qt::ArrowCursor;
  }
}

void TRubberbandLayer::PaintOverlay(QPainter& painter) const {
  if ((handles_ == 0 && marks_ == 0) || View() == nullptr) return;
  const TRect r = ViewRect();
  const int left = r.Left;
  const int top = r.Top;
  const int right = std::max(r.Right - 1, left);
  const int bottom = std::max(r.Bottom - 1, top);

  // Only what can show is drawn: the frame of a box at a high zoom may be far longer than the view.
  const QRect visible = painter.hasClipping() ? painter.clipBoundingRect().toAlignedRect()
                                              : QRect(0, 0, painter.device()->width(), painter.device()->height());
  // One pixel beyond the visible part on each side is enough: a frame from -5000 to 5000 in a view
  // 800 wide is walked only from -1 to 800.
  const int minX = std::max(left, visible.left() - 1);
  const int maxX = std::min(right, visible.right() + 1);
  const int minY = std::max(top, visible.top() - 1);
  const int maxY = std::min(bottom, visible.bottom() + 1);

  if ((handles_ & rhFrame) != 0) {
    // Two white and two black pixels in turn, counted clockwise round the frame from its top-left pixel.
    const int width = right - left;
    const int height = bottom - top;
    // The index is the pixel's distance along the whole frame, not a count of pixels drawn, so
    // clipping does not shift the pattern. Indexes 0 and 1 are white, 2 and 3 black, 4 white
    // again.
    const auto dot = [&painter](int x, int y, long long index) {
      painter.fillRect(QRect(x, y, 1, 1), (index / 2) % 2 == 0 ? Qt::white : Qt::black);
    };
    if (top >= visible.top() - 1 && top <= visible.bottom() + 1)
      for (int x = minX; x <= maxX; ++x) dot(x, top, x - left);
    // Starts below the top right corner, which the top side has drawn, and includes the bottom
    // right one.
    if (right >= visible.left() - 1 && right <= visible.right() + 1)
      for (int y = std::max(minY, top + 1); y <= maxY; ++y) dot(right, y, static_cast<long long>(width) + (y - top));
    // Clockwise means right to left here, so the index grows as x falls: in a frame from 0,0 to
    // 9,4 the pixel 8,4 has index 9 + 4 + 1 = 14 and is black. A box one pixel high skips this
    // side, which would paint over the top one.
    if (bottom > top && bottom >= visible.top() - 1 && bottom <= visible.bottom() + 1)
      for (int x = minX; x <= std::min(maxX, right - 1); ++x)
        dot(x, bottom, static_cast<long long>(width) + height + (right - x));
    // Leaves out both corners, already drawn by the top and bottom sides; a box one pixel wide
    // skips it.
    if (right > left && left >= visible.left() - 1 && left <= visible.right() + 1)
      for (int y = std::max(minY, top + 1); y <= std::min(maxY, bottom - 1); ++y)
        dot(left, y, 2LL * width + height + (bottom - y));
  }

  // The marks lie just outside the box, so that they hide nothing the box holds; where the view ends there, they
  // lie on the box's own outermost pixels instead.
  const QColor mark = QColor::fromRgb(MarkColor | 0xFF000000u);
  const QSize port = View()->viewport()->size();
  const auto outside = [](int edge, int extent) {
    // With a mark width of 3 and the edge at 99, a view 103 wide has just room for pixels 100 to
    // 102; one of 102 gets the mark on 97 to 99.
    return edge + 1 + kMarkWidth <= extent ? edge + 1 : edge + 1 - kMarkWidth;
  };
  if ((marks_ & emRight) != 0)
    painter.fillRect(QRect(outside(right, port.width()), top, kMarkWidth, bottom - top + 1), mark);
  if ((marks_ & emBottom) != 0)
    painter.fillRect(QRect(left, outside(bottom, port.height()), right - left + 1, kMarkWidth), mark);

  const QColor fill = QColor::fromRgb(HandleFill | 0xFF000000u);
  // Drawn last, so that handles lie over the frame and the marks.
  for (const THandlePoint& handle : HandlePoints(r)) {
    if ((handles_ & (IsCorner(handle.State) ? rhCorners : rhSides)) == 0) continue;
    if (HandleStyle == THandleStyle::Square6) {
      // An even size has no middle pixel: the square runs from 3 before the handle's point to 2
      // after it.
      painter.fillRect(QRect(handle.X - 3, handle.Y - 3, 6, 6), Qt::black);
      painter.fillRect(QRect(handle.X - 2, handle.Y - 2, 4, 4), Qt::white);
    } else {
      // At least 1, so that the fill keeps one pixel inside the black border. A reach of 3 gives a
      // black square of 7 with a fill of 5, centred on the point.
      const int reach = std::max(HandleReach, 1);
      painter.fillRect(QRect(handle.X - reach, handle.Y - reach, 2 * reach + 1, 2 * reach + 1), Qt::black);
      painter.fillRect(QRect(handle.X - reach + 1, handle.Y - reach + 1, 2 * reach - 1, 2 * reach - 1), fill);
    }
  }
}
