/*
 * Paints a magnified bitmap with a stack of layers over it in a scroll area, and hands mouse input
 * to the topmost layer under the pointer. Scale, viewport size and scroll bars combine into one
 * transform, computed afresh whenever it is needed, so painting, hit testing and coordinate
 * conversion agree. Layers enter the view's list when constructed and leave it when destroyed;
 * list order is stacking order, the last on top. Changes pass through a repaint request that
 * BeginUpdate and EndUpdate can hold back. A change of bitmap, scale or size must update the
 * scroll ranges before it repaints.
 */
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

// QRect::right() is left + width - 1, while TRect's right and bottom edges are exclusive, so the
// edges are built from the width and height: a QRect at (10, 5) sized 20 x 8 becomes 10, 5, 30,
// 13.
TRect ToTRect(const QRect& r) {
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// The view shows only opaque pixels, which a QImage in Format_RGB32 requires. The renderer gives picture pixels
// alpha 255 and the background is passed opaque, so only blended layers can leave a lower alpha behind.
void MakeOpaque(TBitmap32& target, const TRect& clip, const std::vector<TLayerRef>& layers,
                const TViewTransform& transform) {
  for (const TLayerRef& layer : layers) {
    const TRect r = LayerViewRect(layer.Location, transform);
    // Cut to the layer, the clip and the target together, so that the row writes below stay inside
    // the raster; a layer outside the clip gives an empty range.
    const int left = std::max({r.Left, clip.Left, 0});
    const int right = std::min({r.Right, clip.Right, target.Width()});
    for (int y = std::max({r.Top, clip.Top, 0}); y < std::min({r.Bottom, clip.Bottom, target.Height()}); ++y) {
      TColor32* row = target.ScanLine(y);
      for (int x = left; x < right; ++x) row[x] |= 0xFF000000u;
    }
  }
}

// The largest scroll range the view offers: keeps every view coordinate far inside int.
constexpr double kMaxContentExtent = 1 << 30;

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// TCustomLayer

TCustomLayer::TCustomLayer(TLayeredView* view) : QObject(view), view_(view) {
  if (view_ != nullptr) view_->AddLayer(this);
}

// Requires the view's list to be alive still, which is why the view deletes its layers in its own
// destructor body.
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

// The area is requested twice, before and after the move: the first call clears the old place, the
// second draws the new one.
void TCustomLayer::SetLocation(const TFloatRect& location) {
  if (location == location_) return;
  Changed();
  location_ = location;
  Changed();
}

// Requests a repaint of the layer's rectangle widened by its margin on all sides. The first cut
// leaves margin + 1 pixels around the viewport, so a layer just outside still counts when its
// margin reaches in: with a viewport 100 wide and a margin of 3, a layer starting at 102 passes,
// one starting at 200 does not.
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

// Right and bottom edges are exclusive, so two layers that touch never both claim the same point.
bool TCustomLayer::HitTest(QPointF viewPos) const {
  const TRect r = ViewRect();
  return viewPos.x() >= r.Left && viewPos.x() < r.Right && viewPos.y() >= r.Top && viewPos.y() < r.Bottom;
}

// ---------------------------------------------------------------------------------------------------------------
// TLayeredView

TLayeredView::TLayeredView(QWidget* parent) : QAbstractScrollArea(parent) {
  // Moves must arrive with no button held too, since the cursor follows the layer under the
  // pointer.
  viewport()->setMouseTracking(true);
  // The view paints every pixel of the viewport itself.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setAutoFillBackground(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// Each delete calls RemoveLayer, which shortens the list and so ends the loop. Left to QObject's
// deletion of children, the layers would go after the list itself had been destroyed.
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
  // A layer may be deleted in the middle of its own drag; forgetting it here keeps later mouse
  // events from reaching a dead pointer.
  if (mouseLayer_ == layer) {
    mouseLayer_ = nullptr;
    mouseButton_ = Qt::NoButton;
  }
  if (!destroying_) RequestRepaint();
}

void TLayeredView::ShowBitmap(std::shared_ptr<const TBitmap32> bitmap) {
  bitmap_.Show(std::move(bitmap));
  BitmapChanged();
}

void TLayeredView::BitmapChanged() {
  UpdateScrollRange();
  RequestRepaint();
}

// Keeps the bitmap point in the middle of the viewport where it is. Zero, negative and non-finite
// scales are ignored.
void TLayeredView::SetScale(float scale) {
  if (!std::isfinite(scale) || !(scale > 0.0f) || scale == scale_) return;
  const QSize port = viewport()->size();
  // Must be read before the scale changes, as the conversion uses the current one.
  const QPointF middle = ViewToBitmap(QPointF(port.width() / 2.0, port.height() / 2.0));
  scale_ = scale;
  // The range comes first because a scroll bar limits its value to the range it has. The viewport
  // is then measured again, since bars may have appeared or gone. With bitmap x 300 in the middle,
  // scale 2 and a viewport 400 wide, the bar goes to 300 * 2 - 200 = 400.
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

// In view pixels, not bitmap pixels; the bars limit values outside their range.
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
    // Clamped as a double before rounding, so a huge magnification cannot overflow int. A width of
    // 101 at scale 1.5 gives 151.5, rounded to 152.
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
    // Centring uses the unrounded extent: 151.5 in a viewport of 400 gives floor(124.25 + 0.5) =
    // 124. Otherwise a bar at 30 puts the origin at -30.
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

// Bottom to top, as the renderer receives them. The result borrows the layers' bitmaps, so use it
// at once and do not keep it. Layers without a bitmap are left out; paintEvent draws those as
// overlays.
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

// Only the outermost call of a nested pair repaints, and only when something was requested
// meanwhile; a call without its BeginUpdate does nothing.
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

// While updates are held back the area is not remembered, and EndUpdate repaints the whole
// viewport instead.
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
  // For example, content of 500 x 300 in a view that holds exactly that without bars: measured
  // against a viewport of 485 x 285 the ranges would be 15 and both bars would stay.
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

// Gives the same pixels as paintEvent for the blended layers, without the overlays; `clip` is in
// view coordinates.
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
  // Sized before the QImage below is made, because that image points straight at the buffer's
  // memory.
  if (buffer_.Width() != width || buffer_.Height() != height) buffer_.SetSize(width, height);

  const TViewTransform transform = Transform();
  const std::vector<TLayerRef> layers = BlendedLayers();
  // The buffer is shown as it is: no copy, and no blending by Qt (its rounding is not the core's).
  const QImage image(reinterpret_cast<const uchar*>(buffer_.Bits()), width, height, static_cast<qsizetype>(width) * 4,
                     QImage::Format_RGB32);
  QPainter painter(port);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  // Each exposed rectangle is rendered and copied separately, so pixels between them cost nothing.
  for (const QRect& exposed : event->region()) {
    const QRect area = exposed & port->rect();
    if (area.isEmpty()) continue;
    const TRect clip = ToTRect(area);
    RenderLayeredView(buffer_, clip, ShownBitmap(), transform, background_ | 0xFF000000u, layers);
    MakeOpaque(buffer_, clip, layers, transform);
    painter.drawImage(area.topLeft(), image, area);
  }

  // Overlays come after all the bitmaps, so they cover blended layers even where those stand
  // higher in the list; among themselves they keep list order.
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

// Nothing is shifted by the distance: the next paint reads the bars' new values through Transform.
void TLayeredView::scrollContentsBy(int /*dx*/, int /*dy*/) {
  RequestRepaint();
}

// Searches from the end of the list, so the layer added last wins where several overlap.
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
  // Emitted for each press, even during a drag, and before the layer is looked up, so changes made
  // by a handler count in the lookup.
  emit MousePressed(event);
  if (mouseLayer_ != nullptr) return;  // a drag is under way: other buttons do not start another
  const QPointF pos = event->position();
  TCustomLayer* layer = TopLayerAt(pos);
  if (layer == nullptr) return;
  // Set before MouseDown, so that RemoveLayer can clear it should the layer be deleted in there.
  mouseLayer_ = layer;
  mouseButton_ = event->button();
  layer->MouseDown(pos, event->button(), event->modifiers());
}

void TLayeredView::mouseMoveEvent(QMouseEvent* event) {
  const QPointF pos = event->position();
  if (mouseLayer_ != nullptr) {
    // The layer that took the press gets the moves even when the pointer has left it.
    mouseLayer_->MouseMove(pos, event->modifiers());
  } else {
    UpdateCursor(pos);
  }
}

void TLayeredView::mouseReleaseEvent(QMouseEvent* event) {
  // Only the button that began the drag ends it.
  if (mouseLayer_ == nullptr || event->button() != mouseButton_) return;
  TCustomLayer* layer = mouseLayer_;
  // The drag is over before MouseUp runs, so whatever that call does finds the view without an
  // active layer.
  mouseLayer_ = nullptr;
  mouseButton_ = Qt::NoButton;
  layer->MouseUp(event->position());
  UpdateCursor(event->position());
}

void TLayeredView::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt delivers the second press of a double click as this event alone; without passing it on, a
  // quick second click would not reach the layer.
  mousePressEvent(event);
}

void TLayeredView::wheelEvent(QWheelEvent* event) {
  // The view does not scroll by itself here; what the wheel does is up to the signal's receivers.
  emit WheelTurned(event);
}

void TLayeredView::enterEvent(QEnterEvent* event) {
  QAbstractScrollArea::enterEvent(event);
  emit Entered();
}
