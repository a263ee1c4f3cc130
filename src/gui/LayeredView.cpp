#include "LayeredView.h"

#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace {

TRect ToTRect(const QRect& r) {
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// The view shows only opaque pixels, which a QImage in Format_RGB32 requires. The renderer gives picture pixels
// alpha 255 and the background is passed opaque, so only blended layers can leave a lower alpha behind.
void MakeOpaque(TBitmap32& target, const TRect& clip, const std::vector<TLayerRef>& layers,
                const TViewTransform& transform) {
  for (const TLayerRef& layer : layers) {
    const TRect r = LayerViewRect(layer.Location, transform);
    const int left = std::max({r.Left, clip.Left, 0});
    const int right = std::min({r.Right, clip.Right, target.Width()});
    for (int y = std::max({r.Top, clip.Top, 0}); y < std::min({r.Bottom, clip.Bottom, target.Height()}); ++y) {
      TColor32* row = target.ScanLine(y);
      for (int x = left; x < right; ++x) row[x] |= 0xFF000000u;
    }
  }
}

// One handle of a rubber band: the drag it starts and its point in view pixels.
struct THandlePoint {
  TDragState State;
  int X;
  int Y;
};

// The handle points of a box covering the view pixels `r`: they lie on the box's outermost pixels (where the
// frame is drawn), corners first, then the middles of the sides, in the order in which a press tries them.
std::array<THandlePoint, 8> HandlePoints(const TRect& r) {
  const int left = r.Left;
  const int top = r.Top;
  const int right = std::max(r.Right - 1, left);
  const int bottom = std::max(r.Bottom - 1, top);
  const int midX = left + (right - left) / 2;
  const int midY = top + (bottom - top) / 2;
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
  return most > 0 && most >= least;
}

// A dragged low edge (left or top) at `edge`, held so that the extent up to `opposite` stays within the limits.
float HoldLowEdge(float edge, float opposite, float least, float most) {
  if (opposite - edge < least) return opposite - least;
  if (HasMaximum(least, most) && opposite - edge > most) return opposite - most;
  return edge;
}

// A dragged high edge (right or bottom) at `edge`, measured from the low edge `opposite`.
float HoldHighEdge(float edge, float opposite, float least, float most) {
  if (edge - opposite < least) return opposite + least;
  if (HasMaximum(least, most) && edge - opposite > most) return opposite + most;
  return edge;
}

// The largest scroll range the view offers: keeps every view coordinate far inside int.
constexpr double kMaxContentExtent = 1 << 30;

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// TCustomLayer

TCustomLayer::TCustomLayer(TLayeredView* view) : QObject(view), view_(view) {
  if (view_ != nullptr) view_->AddLayer(this);
}

TCustomLayer::~TCustomLayer() {
  if (view_ != nullptr) view_->RemoveLayer(this);
}

int TCustomLayer::Index() const {
  if (view_ == nullptr) return -1;
  const auto& layers = view_->layers_;
  const auto it = std::find(layers.begin(), layers.end(), this);
  return it == layers.end() ? -1 : static_cast<int>(it - layers.begin());
}

void TCustomLayer::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  Changed();
}

void TCustomLayer::SetLocation(const TFloatRect& location) {
  if (location == location_) return;
  Changed();
  location_ = location;
  Changed();
}

void TCustomLayer::Changed() {
  if (view_ == nullptr) return;
  const TRect r = ViewRect();
  const int margin = RepaintMargin();
  // Edges far outside the view are cut first, so that the margin cannot overflow.
  const QRect port = view_->viewport()->rect();
  const int left = std::max(r.Left, port.left() - margin - 1);
  const int top = std::max(r.Top, port.top() - margin - 1);
  const int right = std::min(r.Right, port.right() + margin + 2);
  const int bottom = std::min(r.Bottom, port.bottom() + margin + 2);
  if (right < left || bottom < top) return;
  view_->RequestRepaint(QRect(left - margin, top - margin, right - left + 2 * margin, bottom - top + 2 * margin));
}

TRect TCustomLayer::ViewRect() const {
  if (view_ == nullptr) return {};
  return LayerViewRect(location_, view_->Transform());
}

TBitmap32& TBitmapLayer::Bitmap() {
  if (shown_ != nullptr) {
    bitmap_ = *shown_;
    shown_.reset();
  }
  return bitmap_;
}

void TBitmapLayer::ShowBitmap(std::shared_ptr<const TBitmap32> bitmap) {
  shown_ = std::move(bitmap);
  bitmap_.Delete();
}

void TBitmapLayer::SizeBitmap(TSize size) {
  shown_.reset();
  bitmap_.SetSize(size.cx, size.cy);
}

bool TCustomLayer::HitTest(QPointF viewPos) const {
  const TRect r = ViewRect();
  return viewPos.x() >= r.Left && viewPos.x() < r.Right && viewPos.y() >= r.Top && viewPos.y() < r.Bottom;
}

// ---------------------------------------------------------------------------------------------------------------
// TRubberbandLayer

TRubberbandLayer::TRubberbandLayer(TLayeredView* view) : TCustomLayer(view) {}

void TRubberbandLayer::SetHandles(unsigned handles) {
  if (handles_ == handles) return;
  handles_ = handles;
  Changed();
}

void TRubberbandLayer::SetChildLayer(TCustomLayer* child) {
  child_ = child;
  if (child != nullptr) TCustomLayer::SetLocation(child->Location());
}

void TRubberbandLayer::SetLocation(const TFloatRect& location) {
  TCustomLayer::SetLocation(location);
  if (child_ != nullptr) child_->SetLocation(location);
}

int TRubberbandLayer::RepaintMargin() const {
  return std::max({HandleReach, HitTolerance, 3}) + 2;
}

TDragState TRubberbandLayer::DragStateAt(QPointF viewPos) const {
  if (handles_ == 0 || View() == nullptr) return TDragState::None;
  const TRect r = ViewRect();
  const double tolerance = HitTolerance;
  for (const THandlePoint& handle : HandlePoints(r)) {
    const bool present = (handles_ & (IsCorner(handle.State) ? rhCorners : rhSides)) != 0;
    if (present && std::abs(viewPos.x() - handle.X) <= tolerance && std::abs(viewPos.y() - handle.Y) <= tolerance)
      return handle.State;
  }
  if ((handles_ & rhMove) != 0 && TCustomLayer::HitTest(viewPos)) return TDragState::Move;
  return TDragState::None;
}

bool TRubberbandLayer::HitTest(QPointF viewPos) const {
  return DragStateAt(viewPos) != TDragState::None;
}

void TRubberbandLayer::MouseDown(QPointF viewPos, Qt::MouseButton button, Qt::KeyboardModifiers /*modifiers*/) {
  drag_ = button == Qt::LeftButton ? DragStateAt(viewPos) : TDragState::None;
  if (drag_ == TDragState::None) return;
  startRect_ = Location();
  const QPointF pointer = View()->ViewToBitmap(viewPos);
  grabOffset_ = QPointF(pointer.x() - startRect_.Left, pointer.y() - startRect_.Top);
  if (OnGrab) OnGrab(this);
}

void TRubberbandLayer::MouseMove(QPointF viewPos, Qt::KeyboardModifiers modifiers) {
  if (drag_ == TDragState::None || View() == nullptr) return;
  const QPointF pointer = View()->ViewToBitmap(viewPos);
  const auto px = static_cast<float>(pointer.x());
  const auto py = static_cast<float>(pointer.y());

  // Every step starts from the rectangle at the press, so a refused step leaves no trace in the next one.
  TFloatRect next = startRect_;
  if (drag_ == TDragState::Move) {
    next.Left = static_cast<float>(pointer.x() - grabOffset_.x());
    next.Top = static_cast<float>(pointer.y() - grabOffset_.y());
    next.Right = next.Left + startRect_.Width();
    next.Bottom = next.Top + startRect_.Height();
  } else {
    if (MovesLeft(drag_)) next.Left = HoldLowEdge(px, next.Right, MinWidth, MaxWidth);
    if (MovesRight(drag_)) next.Right = HoldHighEdge(px, next.Left, MinWidth, MaxWidth);
    if (MovesTop(drag_)) next.Top = HoldLowEdge(py, next.Bottom, MinHeight, MaxHeight);
    if (MovesBottom(drag_)) next.Bottom = HoldHighEdge(py, next.Top, MinHeight, MaxHeight);
  }

  TakeStep(startRect_, next, drag_, modifiers);
}

bool TRubberbandLayer::TakeStep(const TFloatRect& start, TFloatRect next, TDragState drag,
                                Qt::KeyboardModifiers modifiers) {
  try {
    if (Constrained && OnConstrain && !OnConstrain(this, start, next, drag, modifiers)) {
      Changed();
      return false;
    }
    if (OnResizing) OnResizing(this, start, next, drag, modifiers);
  } catch (const EDragStepRefused&) {
    Changed();
    return false;
  }
  if (next != Location()) {
    SetLocation(next);
    if (OnUserChange) OnUserChange(this);
  }
  return true;
}

bool TRubberbandLayer::MoveByKeys(int dx, int dy) {
  if (!keyRunLast_ || Location() != *keyRunLast_) {
    keyRunStart_ = Location();
    keyRunX_ = keyRunY_ = 0;
  }
  const int steps = std::max(std::abs(dx), std::abs(dy));
  const int sx = (dx > 0) - (dx < 0);
  const int sy = (dy > 0) - (dy < 0);
  for (int n = steps; n >= 1; --n) {
    const float x = keyRunX_ + static_cast<float>(sx * n);
    const float y = keyRunY_ + static_cast<float>(sy * n);
    if (!TakeStep(keyRunStart_, keyRunStart_.Offset(x, y), TDragState::Move, Qt::NoModifier)) continue;
    keyRunX_ = x;
    keyRunY_ = y;
    keyRunLast_ = Location();
    return true;
  }
  return false;
}

void TRubberbandLayer::MouseUp(QPointF /*viewPos*/) {
  const bool dragging = drag_ != TDragState::None;
  drag_ = TDragState::None;
  if (dragging && OnRelease) OnRelease(this);
}

Qt::CursorShape TRubberbandLayer::CursorAt(QPointF viewPos) const {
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
  if (handles_ == 0 || View() == nullptr) return;
  const TRect r = ViewRect();
  const int left = r.Left;
  const int top = r.Top;
  const int right = std::max(r.Right - 1, left);
  const int bottom = std::max(r.Bottom - 1, top);

  // Only what can show is drawn: the frame of a box at a high zoom may be far longer than the view.
  const QRect visible = painter.hasClipping() ? painter.clipBoundingRect().toAlignedRect()
                                              : QRect(0, 0, painter.device()->width(), painter.device()->height());
  const int minX = std::max(left, visible.left() - 1);
  const int maxX = std::min(right, visible.right() + 1);
  const int minY = std::max(top, visible.top() - 1);
  const int maxY = std::min(bottom, visible.bottom() + 1);

  if ((handles_ & rhFrame) != 0) {
    // Two white and two black pixels in turn, counted clockwise round the frame from its top-left pixel.
    const int width = right - left;
    const int height = bottom - top;
    const auto dot = [&painter](int x, int y, long long index) {
      painter.fillRect(QRect(x, y, 1, 1), (index / 2) % 2 == 0 ? Qt::white : Qt::black);
    };
    if (top >= visible.top() - 1 && top <= visible.bottom() + 1)
      for (int x = minX; x <= maxX; ++x) dot(x, top, x - left);
    if (right >= visible.left() - 1 && right <= visible.right() + 1)
      for (int y = std::max(minY, top + 1); y <= maxY; ++y) dot(right, y, static_cast<long long>(width) + (y - top));
    if (bottom > top && bottom >= visible.top() - 1 && bottom <= visible.bottom() + 1)
      for (int x = minX; x <= std::min(maxX, right - 1); ++x)
        dot(x, bottom, static_cast<long long>(width) + height + (right - x));
    if (right > left && left >= visible.left() - 1 && left <= visible.right() + 1)
      for (int y = std::max(minY, top + 1); y <= std::min(maxY, bottom - 1); ++y)
        dot(left, y, 2LL * width + height + (bottom - y));
  }

  const QColor fill = QColor::fromRgb(HandleFill | 0xFF000000u);
  for (const THandlePoint& handle : HandlePoints(r)) {
    if ((handles_ & (IsCorner(handle.State) ? rhCorners : rhSides)) == 0) continue;
    if (HandleStyle == THandleStyle::Square6) {
      painter.fillRect(QRect(handle.X - 3, handle.Y - 3, 6, 6), Qt::black);
      painter.fillRect(QRect(handle.X - 2, handle.Y - 2, 4, 4), Qt::white);
    } else {
      const int reach = std::max(HandleReach, 1);
      painter.fillRect(QRect(handle.X - reach, handle.Y - reach, 2 * reach + 1, 2 * reach + 1), Qt::black);
      painter.fillRect(QRect(handle.X - reach + 1, handle.Y - reach + 1, 2 * reach - 1, 2 * reach - 1), fill);
    }
  }
}

// ---------------------------------------------------------------------------------------------------------------
// TLayeredView

TLayeredView::TLayeredView(QWidget* parent) : QAbstractScrollArea(parent) {
  viewport()->setMouseTracking(true);
  // The view paints every pixel of the viewport itself.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setAutoFillBackground(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

TLayeredView::~TLayeredView() {
  destroying_ = true;
  while (!layers_.empty()) delete layers_.back();
}

void TLayeredView::AddLayer(TCustomLayer* layer) {
  layers_.push_back(layer);
  RequestRepaint();
}

void TLayeredView::RemoveLayer(TCustomLayer* layer) {
  std::erase(layers_, layer);
  if (mouseLayer_ == layer) {
    mouseLayer_ = nullptr;
    mouseButton_ = Qt::NoButton;
  }
  if (!destroying_) RequestRepaint();
}

TBitmap32& TLayeredView::Bitmap() {
  if (shown_ != nullptr) {
    bitmap_ = *shown_;
    shown_.reset();
  }
  return bitmap_;
}

void TLayeredView::ShowBitmap(std::shared_ptr<const TBitmap32> bitmap) {
  shown_ = std::move(bitmap);
  bitmap_.Delete();
  BitmapChanged();
}

void TLayeredView::BitmapChanged() {
  UpdateScrollRange();
  RequestRepaint();
}

void TLayeredView::SetScale(float scale) {
  if (!std::isfinite(scale) || !(scale > 0.0f) || scale == scale_) return;
  const QSize port = viewport()->size();
  const QPointF middle = ViewToBitmap(QPointF(port.width() / 2.0, port.height() / 2.0));
  scale_ = scale;
  UpdateScrollRange();
  const QSize after = viewport()->size();
  const double x = std::clamp(middle.x() * scale_ - after.width() / 2.0, 0.0, kMaxContentExtent);
  const double y = std::clamp(middle.y() * scale_ - after.height() / 2.0, 0.0, kMaxContentExtent);
  horizontalScrollBar()->setValue(static_cast<int>(std::lround(x)));
  verticalScrollBar()->setValue(static_cast<int>(std::lround(y)));
  RequestRepaint();
}

void TLayeredView::SetScrollBarsShown(bool asNeeded) {
  scrollBarsAsNeeded_ = asNeeded;
  const Qt::ScrollBarPolicy policy = asNeeded ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
  setHorizontalScrollBarPolicy(policy);
  setVerticalScrollBarPolicy(policy);
  UpdateScrollRange();
}

void TLayeredView::ScrollTo(int x, int y) {
  horizontalScrollBar()->setValue(x);
  verticalScrollBar()->setValue(y);
}

void TLayeredView::SetBackground(TColor32 color) {
  if (background_ == color) return;
  background_ = color;
  RequestRepaint();
}

QSize TLayeredView::ContentSize() const {
  const auto extent = [this](int pixels) {
    return static_cast<int>(std::lround(std::clamp(pixels * static_cast<double>(scale_), 0.0, kMaxContentExtent)));
  };
  return {extent(ShownBitmap().Width()), extent(ShownBitmap().Height())};
}

TViewTransform TLayeredView::Transform() const {
  TViewTransform t;
  t.Scale = scale_;
  const QSize content = ContentSize();
  const QSize port = viewport()->size();
  // Centred where the magnified bitmap fits, on a whole view pixel; else placed by the scroll bar.
  const auto origin = [](int contentExtent, double exactExtent, int portExtent, int scrolled) {
    if (contentExtent <= portExtent) return std::floor((portExtent - exactExtent) / 2.0 + 0.5);
    return -static_cast<double>(scrolled);
  };
  t.OriginX = origin(content.width(), ShownBitmap().Width() * t.Scale, port.width(), horizontalScrollBar()->value());
  t.OriginY = origin(content.height(), ShownBitmap().Height() * t.Scale, port.height(), verticalScrollBar()->value());
  return t;
}

QPointF TLayeredView::ViewToBitmap(QPointF viewPos) const {
  const TViewTransform t = Transform();
  return {t.ToPictureX(viewPos.x()), t.ToPictureY(viewPos.y())};
}

QPointF TLayeredView::BitmapToView(QPointF bitmapPos) const {
  const TViewTransform t = Transform();
  return {t.ToViewX(bitmapPos.x()), t.ToViewY(bitmapPos.y())};
}

std::vector<TLayerRef> TLayeredView::BlendedLayers() const {
  std::vector<TLayerRef> result;
  for (const TCustomLayer* layer : layers_) {
    if (!layer->Visible()) continue;
    if (const TBitmap32* bitmap = layer->BlendedBitmap()) result.push_back({bitmap, layer->Location()});
  }
  return result;
}

void TLayeredView::BeginUpdate() {
  ++updateCount_;
}

void TLayeredView::EndUpdate() {
  if (updateCount_ == 0) return;
  if (--updateCount_ == 0 && pendingRepaint_) {
    pendingRepaint_ = false;
    viewport()->update();
  }
}

void TLayeredView::RequestRepaint() {
  if (updateCount_ > 0) {
    pendingRepaint_ = true;
    return;
  }
  viewport()->update();
}

void TLayeredView::RequestRepaint(const QRect& area) {
  if (updateCount_ > 0) {
    pendingRepaint_ = true;
    return;
  }
  const QRect visible = area & viewport()->rect();
  if (!visible.isEmpty()) viewport()->update(visible);
}

void TLayeredView::UpdateScrollRange() {
  const QSize content = ContentSize();
  QSize port = viewport()->size();
  // When everything fits without scroll bars, the room they would take counts too; otherwise a bar shown once
  // would keep itself shown.
  const QSize most = maximumViewportSize();
  if (content.width() <= most.width() && content.height() <= most.height()) port = most;
  QScrollBar* h = horizontalScrollBar();
  QScrollBar* v = verticalScrollBar();
  h->setRange(0, std::max(0, content.width() - port.width()));
  h->setPageStep(std::max(1, port.width()));
  h->setSingleStep(std::max(1, port.width() / 20));
  v->setRange(0, std::max(0, content.height() - port.height()));
  v->setPageStep(std::max(1, port.height()));
  v->setSingleStep(std::max(1, port.height() / 20));
}

void TLayeredView::RenderTo(TBitmap32& target, const TRect& clip) const {
  const std::vector<TLayerRef> layers = BlendedLayers();
  const TViewTransform transform = Transform();
  RenderLayeredView(target, clip, ShownBitmap(), transform, background_ | 0xFF000000u, layers);
  MakeOpaque(target, clip, layers, transform);
}

void TLayeredView::paintEvent(QPaintEvent* event) {
  QWidget* port = viewport();
  const int width = port->width();
  const int height = port->height();
  if (width <= 0 || height <= 0) return;
  if (buffer_.Width() != width || buffer_.Height() != height) buffer_.SetSize(width, height);

  const TViewTransform transform = Transform();
  const std::vector<TLayerRef> layers = BlendedLayers();
  // The buffer is shown as it is: no copy, and no blending by Qt (its rounding is not the core's).
  const QImage image(reinterpret_cast<const uchar*>(buffer_.Bits()), width, height, static_cast<qsizetype>(width) * 4,
                     QImage::Format_RGB32);
  QPainter painter(port);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  for (const QRect& exposed : event->region()) {
    const QRect area = exposed & port->rect();
    if (area.isEmpty()) continue;
    const TRect clip = ToTRect(area);
    RenderLayeredView(buffer_, clip, ShownBitmap(), transform, background_ | 0xFF000000u, layers);
    MakeOpaque(buffer_, clip, layers, transform);
    painter.drawImage(area.topLeft(), image, area);
  }

  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter.setClipRegion(event->region());
  for (const TCustomLayer* layer : layers_) {
    if (layer->Visible() && layer->BlendedBitmap() == nullptr) layer->PaintOverlay(painter);
  }
}

void TLayeredView::resizeEvent(QResizeEvent* /*event*/) {
  UpdateScrollRange();
  RequestRepaint();
}

QSize TLayeredView::viewportSizeHint() const {
  return ContentSize();
}

void TLayeredView::scrollContentsBy(int /*dx*/, int /*dy*/) {
  RequestRepaint();
}

TCustomLayer* TLayeredView::TopLayerAt(QPointF viewPos) const {
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
    if ((*it)->Visible() && (*it)->HitTest(viewPos)) return *it;
  }
  return nullptr;
}

void TLayeredView::UpdateCursor(QPointF viewPos) {
  const TCustomLayer* layer = TopLayerAt(viewPos);
  const Qt::CursorShape shape = layer != nullptr ? layer->CursorAt(viewPos) : Qt::ArrowCursor;
  if (viewport()->cursor().shape() != shape) viewport()->setCursor(shape);
}

void TLayeredView::mousePressEvent(QMouseEvent* event) {
  emit MousePressed(event);
  if (mouseLayer_ != nullptr) return;  // a drag is under way: other buttons do not start another
  const QPointF pos = event->position();
  TCustomLayer* layer = TopLayerAt(pos);
  if (layer == nullptr) return;
  mouseLayer_ = layer;
  mouseButton_ = event->button();
  layer->MouseDown(pos, event->button(), event->modifiers());
}

void TLayeredView::mouseMoveEvent(QMouseEvent* event) {
  const QPointF pos = event->position();
  if (mouseLayer_ != nullptr) {
    mouseLayer_->MouseMove(pos, event->modifiers());
  } else {
    UpdateCursor(pos);
  }
}

void TLayeredView::mouseReleaseEvent(QMouseEvent* event) {
  if (mouseLayer_ == nullptr || event->button() != mouseButton_) return;
  TCustomLayer* layer = mouseLayer_;
  mouseLayer_ = nullptr;
  mouseButton_ = Qt::NoButton;
  layer->MouseUp(event->position());
  UpdateCursor(event->position());
}

void TLayeredView::mouseDoubleClickEvent(QMouseEvent* event) {
  mousePressEvent(event);
}

void TLayeredView::wheelEvent(QWheelEvent* event) {
  emit WheelTurned(event);
}

void TLayeredView::enterEvent(QEnterEvent* event) {
  QAbstractScrollArea::enterEvent(event);
  emit Entered();
}
