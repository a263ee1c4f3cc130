// The layered image view: magnification and placement of the bitmap, the exact layer blend, the rubber bands'
// hit order, dragging rules and handlers, and their look. Mouse input goes through real events on the viewport.
#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <limits>
#include <memory>

#include "LayeredView.h"
#include "caption/CaptionText.h"

Q_DECLARE_METATYPE(TFloatRect)
Q_DECLARE_METATYPE(TDragState)

namespace {

constexpr TColor32 kBackground = 0xFF102030u;

// Every pixel its own colour, so that a wrong column or row shows.
TBitmap32 Pattern(int width, int height) {
  TBitmap32 b(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      b.SetPixel(x, y, Color32(static_cast<std::uint8_t>(x * 7 + 1), static_cast<std::uint8_t>(y * 5 + 2), 99));
  return b;
}

// A view shown on the offscreen platform whose viewport is `width` x `height` pixels while no scroll bar shows.
std::unique_ptr<TLayeredView> MakeView(int width, int height, const TBitmap32& bitmap, float scale) {
  auto view = std::make_unique<TLayeredView>();
  view->setFrameShape(QFrame::NoFrame);
  view->SetBackground(kBackground);
  view->resize(width, height);
  view->Bitmap() = bitmap;
  view->SetScale(scale);
  view->BitmapChanged();
  view->show();
  if (!QTest::qWaitForWindowExposed(view.get())) qWarning("view not exposed");
  return view;
}

TBitmap32 Rendered(const TLayeredView& view) {
  TBitmap32 target(view.viewport()->width(), view.viewport()->height());
  view.RenderTo(target, {0, 0, target.Width(), target.Height()});
  return target;
}

QImage Grabbed(TLayeredView& view) {
  return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QPoint ToView(const TLayeredView& view, double x, double y) {
  return view.BitmapToView(QPointF(x, y)).toPoint();
}

bool Near(const TFloatRect& a, const TFloatRect& b) {
  const auto near = [](float p, float q) { return std::abs(p - q) < 1e-4f; };
  return near(a.Left, b.Left) && near(a.Top, b.Top) && near(a.Right, b.Right) && near(a.Bottom, b.Bottom);
}

QByteArray Describe(const TFloatRect& r) {
  return QByteArray::number(r.Left) + "," + QByteArray::number(r.Top) + "," + QByteArray::number(r.Right) + "," +
         QByteArray::number(r.Bottom);
}

#define COMPARE_RECT(actual, expected) \
  QVERIFY2(Near((actual), (expected)), ("got " + Describe(actual) + ", want " + Describe(expected)).constData())

// The layers of the caption preview: per caption a bitmap layer and a rubber band over icon 1, then three copies
// of the bitmap layer over icons 2 to 4; the secondary caption's layers above the primary's.
struct TCaptionScene {
  std::unique_ptr<TLayeredView> View;
  TRubberbandLayer* Primary = nullptr;
  TRubberbandLayer* Secondary = nullptr;

  explicit TCaptionScene(float scale) : View(MakeView(800, 200, TBitmap32(176, 44), scale)) {
    Primary = AddCaption({10, 26, 36, 40});
    Secondary = AddCaption({4, 6, 20, 30});
  }

  TRubberbandLayer* AddCaption(const TFloatRect& box) {
    auto* bitmap = new TBitmapLayer(View.get());
    bitmap->SetLocation(box);
    bitmap->Bitmap().SetSize(static_cast<int>(box.Width()), static_cast<int>(box.Height()));
    auto* band = new TRubberbandLayer(View.get());
    band->SetChildLayer(bitmap);
    for (int n = 1; n <= 3; ++n) {
      auto* copy = new TBitmapLayer(View.get());
      copy->SetLocation(box.Offset(44.0f * n, 0));
      copy->Bitmap().SetSize(12, 6);
    }
    return band;
  }
};

// Counts the paint events of a widget.
class TPaintCounter : public QObject {
 public:
  int Count = 0;
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++Count;
    return false;
  }
};

}  // namespace

class TestLayeredView : public QObject {
  Q_OBJECT

 private slots:
  void magnifiesAndCentres_data();
  void magnifiesAndCentres();
  void scrollBarsOnlyWhenNeeded_data();
  void scrollBarsOnlyWhenNeeded();
  void scrollsWhereLarger();
  void layersBlendWithTheCoreRule();
  void overlaysLook();
  void dragStateOrder_data();
  void dragStateOrder();
  void hitOrder_data();
  void hitOrder();
  void movesKeepingTheGrabOffset_data();
  void movesKeepingTheGrabOffset();
  void edgeDragsHeldToLimits_data();
  void edgeDragsHeldToLimits();
  void constrainAdjustsAndRefuses_data();
  void constrainAdjustsAndRefuses();
  void childFollowsAndHandlersRunOnChangeOnly();
  void keyRunIsOneDrag();
  void sizingPointers_data();
  void sizingPointers();
  void signalsReachTheWindowFirst();
  void layersBelongToTheView();
  void badScaleIsIgnored();
  void beginUpdateHoldsRepaints();
};

void TestLayeredView::magnifiesAndCentres_data() {
  QTest::addColumn<float>("scale");
  QTest::addColumn<int>("portWidth");
  QTest::addColumn<int>("portHeight");
  QTest::addColumn<int>("originX");
  QTest::addColumn<int>("originY");
  // The bitmap is 4x3. Half-pixel centring offsets are rounded up to whole pixels.
  QTest::newRow("scale 1") << 1.0f << 20 << 10 << 8 << 4;
  QTest::newRow("scale 2, odd room") << 2.0f << 21 << 11 << 7 << 3;
  QTest::newRow("scale 3") << 3.0f << 20 << 20 << 4 << 6;
  QTest::newRow("scale 2.5") << 2.5f << 21 << 12 << 6 << 2;
}

void TestLayeredView::magnifiesAndCentres() {
  QFETCH(float, scale);
  QFETCH(int, portWidth);
  QFETCH(int, portHeight);
  QFETCH(int, originX);
  QFETCH(int, originY);
  const TBitmap32 bitmap = Pattern(4, 3);
  auto view = MakeView(portWidth, portHeight, bitmap, scale);
  QCOMPARE(view->viewport()->size(), QSize(portWidth, portHeight));
  QCOMPARE(view->Transform().OriginX, double(originX));
  QCOMPARE(view->Transform().OriginY, double(originY));

  const TBitmap32 frame = Rendered(*view);
  const QImage painted = Grabbed(*view);
  const auto z = static_cast<int>(scale);
  for (int y = 0; y < portHeight; ++y) {
    for (int x = 0; x < portWidth; ++x) {
      QCOMPARE(painted.pixel(x, y), frame.Pixel(x, y));  // painting shows exactly what RenderTo gives
      if (static_cast<float>(z) != scale) continue;
      const int bx = x - originX >= 0 ? (x - originX) / z : -1;
      const int by = y - originY >= 0 ? (y - originY) / z : -1;
      const TColor32 expected = bitmap.Contains(bx, by) ? bitmap.Pixel(bx, by) : kBackground;
      QCOMPARE(frame.Pixel(x, y), expected);
    }
  }
  QCOMPARE(frame.Pixel(originX, originY), bitmap.Pixel(0, 0));
  QCOMPARE(frame.Pixel(originX - 1, originY), kBackground);
}

void TestLayeredView::scrollBarsOnlyWhenNeeded_data() {
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");
  QTest::addColumn<float>("scale");
  QTest::addColumn<bool>("asNeeded");
  QTest::addColumn<bool>("horizontal");
  QTest::addColumn<bool>("vertical");
  // The viewport is 120x120 without bars.
  QTest::newRow("fits") << 100 << 100 << 1.0f << true << false << false;
  QTest::newRow("fits exactly") << 60 << 60 << 2.0f << true << false << false;
  QTest::newRow("wide") << 300 << 20 << 1.0f << true << true << false;
  QTest::newRow("tall") << 20 << 300 << 1.0f << true << false << true;
  QTest::newRow("both") << 300 << 300 << 1.0f << true << true << true;
  QTest::newRow("zoomed past the view") << 50 << 50 << 3.0f << true << true << true;
  QTest::newRow("zoomed out into the view") << 500 << 500 << 0.2f << true << false << false;
  QTest::newRow("never shown") << 300 << 300 << 1.0f << false << false << false;
}

void TestLayeredView::scrollBarsOnlyWhenNeeded() {
  QFETCH(int, width);
  QFETCH(int, height);
  QFETCH(float, scale);
  QFETCH(bool, asNeeded);
  QFETCH(bool, horizontal);
  QFETCH(bool, vertical);
  auto view = MakeView(120, 120, TBitmap32(width, height), scale);
  view->SetScrollBarsShown(asNeeded);
  QTRY_COMPARE(view->horizontalScrollBar()->isVisible(), horizontal);
  QTRY_COMPARE(view->verticalScrollBar()->isVisible(), vertical);

  // A bar shown once goes again when the bitmap fits again, also where it would not fit beside the bars.
  view->SetScale(1.0f);
  view->Bitmap().SetSize(115, 115);
  view->BitmapChanged();
  QTRY_VERIFY(!view->horizontalScrollBar()->isVisible());
  QTRY_VERIFY(!view->verticalScrollBar()->isVisible());
  QCOMPARE(view->viewport()->size(), QSize(120, 120));
}

void TestLayeredView::scrollsWhereLarger() {
  // 100x20 at scale 2 in a 60x80 view: scrolled horizontally, centred vertically.
  const TBitmap32 bitmap = Pattern(100, 20);
  auto view = MakeView(60, 80, bitmap, 2.0f);
  view->SetScrollBarsShown(true);
  QTRY_VERIFY(view->horizontalScrollBar()->isVisible());
  QCOMPARE(view->horizontalScrollBar()->maximum(), 200 - 60);
  view->ScrollTo(31, 500);
  const int originY = (view->viewport()->height() - 40 + 1) / 2;
  QCOMPARE(view->Transform().OriginX, -31.0);
  QCOMPARE(view->Transform().OriginY, double(originY));
  const TBitmap32 frame = Rendered(*view);
  QCOMPARE(frame.Pixel(0, originY), bitmap.Pixel(15, 0));  // view x 0 is magnified x 31, the right half of 15
  QCOMPARE(frame.Pixel(1, originY), bitmap.Pixel(16, 0));
  QCOMPARE(frame.Pixel(0, originY - 1), kBackground);
  QCOMPARE(Grabbed(*view).pixel(1, originY + 39), bitmap.Pixel(16, 19));

  // A new scale keeps the bitmap point in the middle of the view where it was, along the scrolled axis.
  const double middleX = view->ViewToBitmap(QPointF(30, 0)).x();
  view->SetScale(3.0f);
  QCOMPARE(std::round(view->ViewToBitmap(QPointF(30, 0)).x() * 3), std::round(middleX * 3));

  // Without bars the view still scrolls where the bitmap is larger.
  view->SetScrollBarsShown(false);
  view->ScrollTo(1000, 0);
  QTRY_VERIFY(!view->horizontalScrollBar()->isVisible());
  QCOMPARE(view->Transform().OriginX, -(300.0 - 60.0));
}

void TestLayeredView::layersBlendWithTheCoreRule() {
  TBitmap32 bitmap(4, 4);
  bitmap.Clear(Color32(200, 100, 50));
  auto view = MakeView(40, 40, bitmap, 2.0f);  // origin (16, 16)
  auto* lower = new TBitmapLayer(view.get());
  lower->Bitmap().SetSize(1, 1);
  lower->Bitmap().Clear(Color32(10, 220, 131, 128));
  lower->SetLocation({1, 1, 2, 2});
  auto* upper = new TBitmapLayer(view.get());
  upper->Bitmap().SetSize(2, 2);
  upper->Bitmap().Clear(Color32(250, 3, 77, 64));
  upper->SetLocation({1, 1, 3, 3});
  auto* hidden = new TBitmapLayer(view.get());
  hidden->Bitmap().SetSize(1, 1);
  hidden->Bitmap().Clear(0xFFFF0000u);
  hidden->SetLocation({0, 0, 4, 4});
  hidden->SetVisible(false);
  auto* band = new TRubberbandLayer(view.get());  // no handles: draws nothing
  band->SetLocation({0, 0, 4, 4});
  band->SetHandles(0);

  const TColor32 base = bitmap.Pixel(0, 0);
  const TColor32 both = BlendPixel(upper->Bitmap().Pixel(0, 0), BlendPixel(lower->Bitmap().Pixel(0, 0), base));
  const TColor32 upperOnly = BlendPixel(upper->Bitmap().Pixel(0, 0), base);
  const TBitmap32 frame = Rendered(*view);
  QCOMPARE(frame.Pixel(16 + 2, 16 + 2), both | 0xFF000000u);
  QCOMPARE(frame.Pixel(16 + 5, 16 + 5), upperOnly | 0xFF000000u);
  QCOMPARE(frame.Pixel(16 + 7, 16 + 7), base);
  QTRY_COMPARE(Grabbed(*view).pixel(16 + 3, 16 + 3), both | 0xFF000000u);
  const QImage painted = Grabbed(*view);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) QCOMPARE(painted.pixel(x, y), frame.Pixel(x, y));
}

void TestLayeredView::overlaysLook() {
  TBitmap32 bitmap(20, 20);
  bitmap.Clear(Color32(128, 128, 128));
  auto view = MakeView(200, 200, bitmap, 4.0f);  // origin (60, 60)
  auto* band = new TRubberbandLayer(view.get());
  band->SetLocation({2, 2, 10, 6});  // view pixels 68..99 x 68..83
  band->SetHandles(TRubberbandLayer::rhFrame);
  QImage painted = Grabbed(*view);
  // Two white, two black, clockwise from the top-left pixel: along the top, then down the right side.
  for (int i = 0; i < 32; ++i) QCOMPARE(painted.pixel(68 + i, 68), (i / 2) % 2 == 0 ? 0xFFFFFFFFu : 0xFF000000u);
  for (int i = 1; i < 16; ++i) QCOMPARE(painted.pixel(99, 68 + i), ((31 + i) / 2) % 2 == 0 ? 0xFFFFFFFFu : 0xFF000000u);
  QCOMPARE(painted.pixel(69, 69), 0xFF808080u);  // inside untouched

  band->HandleFill = Color32(0, 128, 0);
  band->SetHandles(TRubberbandLayer::kAllHandles);
  painted = Grabbed(*view);
  // Filled: 7x7 around the handle point, black ring, fill inside. Right-side middle point: (99, 75).
  QCOMPARE(painted.pixel(99, 75), 0xFF008000u);
  QCOMPARE(painted.pixel(99 - 2, 75 + 2), 0xFF008000u);
  QCOMPARE(painted.pixel(99 - 3, 75), 0xFF000000u);
  QCOMPARE(painted.pixel(99 + 3, 75 + 3), 0xFF000000u);
  QCOMPARE(painted.pixel(99 + 4, 75), 0xFF808080u);

  band->HandleStyle = TRubberbandLayer::THandleStyle::Square6;
  band->Changed();
  painted = Grabbed(*view);
  // Square6: from 3 before to 2 after the point, white inside a black outline. Bottom-right point: (99, 83).
  QCOMPARE(painted.pixel(99 - 3, 83 - 3), 0xFF000000u);
  QCOMPARE(painted.pixel(99 + 2, 83 + 2), 0xFF000000u);
  QCOMPARE(painted.pixel(99, 83), 0xFFFFFFFFu);
  QCOMPARE(painted.pixel(99 - 2, 83 + 1), 0xFFFFFFFFu);
  QCOMPARE(painted.pixel(99 + 3, 83), 0xFF808080u);

  // No handles: no frame or handles at all, as RenderTo gives it.
  band->SetHandles(0);
  painted = Grabbed(*view);
  const TBitmap32 frame = Rendered(*view);
  for (int y = 60; y < 100; ++y)
    for (int x = 60; x < 110; ++x) QCOMPARE(painted.pixel(x, y), frame.Pixel(x, y));
}

void TestLayeredView::dragStateOrder_data() {
  QTest::addColumn<TFloatRect>("box");
  QTest::addColumn<unsigned>("handles");
  QTest::addColumn<QPoint>("at");
  QTest::addColumn<TDragState>("expected");
  // At scale 4 and origin (0, 0) the box (5, 5, 15, 10) covers view pixels 20..59 x 20..39; its handle points
  // lie on those outermost pixels.
  const TFloatRect box{5, 5, 15, 10};
  const unsigned all = TRubberbandLayer::kAllHandles;
  QTest::newRow("bottom-right") << box << all << QPoint(59, 39) << TDragState::BottomRight;
  QTest::newRow("bottom-left") << box << all << QPoint(20, 39) << TDragState::BottomLeft;
  QTest::newRow("top-right") << box << all << QPoint(59, 20) << TDragState::TopRight;
  QTest::newRow("top-left") << box << all << QPoint(20, 20) << TDragState::TopLeft;
  QTest::newRow("right") << box << all << QPoint(59, 29) << TDragState::Right;
  QTest::newRow("bottom") << box << all << QPoint(39, 39) << TDragState::Bottom;
  QTest::newRow("left") << box << all << QPoint(20, 29) << TDragState::Left;
  QTest::newRow("top") << box << all << QPoint(39, 20) << TDragState::Top;
  QTest::newRow("within tolerance") << box << all << QPoint(63, 43) << TDragState::BottomRight;
  QTest::newRow("beyond tolerance") << box << all << QPoint(64, 39) << TDragState::None;
  QTest::newRow("inside") << box << all << QPoint(30, 25) << TDragState::Move;
  QTest::newRow("outside") << box << all << QPoint(70, 25) << TDragState::None;
  // A box two view pixels small: every handle is in reach, the corners win in their order.
  QTest::newRow("tiny box, corners first")
      << TFloatRect{5, 5, 5.5f, 5.5f} << all << QPoint(21, 21) << TDragState::BottomRight;
  QTest::newRow("tiny box, sides only") << TFloatRect{5, 5, 5.5f, 5.5f} << unsigned{TRubberbandLayer::rhSides}
                                        << QPoint(21, 21) << TDragState::Right;
  QTest::newRow("move only, on a corner")
      << box << unsigned{TRubberbandLayer::rhFrame | TRubberbandLayer::rhMove} << QPoint(59, 39) << TDragState::Move;
  QTest::newRow("no moving inside") << box << unsigned{TRubberbandLayer::rhCorners} << QPoint(30, 25)
                                    << TDragState::None;
  QTest::newRow("no handles") << box << 0u << QPoint(59, 39) << TDragState::None;
}

void TestLayeredView::dragStateOrder() {
  QFETCH(TFloatRect, box);
  QFETCH(unsigned, handles);
  QFETCH(QPoint, at);
  QFETCH(TDragState, expected);
  auto view = MakeView(80, 80, TBitmap32(20, 20), 4.0f);
  auto* band = new TRubberbandLayer(view.get());
  band->SetLocation(box);
  band->SetHandles(handles);
  QCOMPARE(band->DragStateAt(at), expected);
  QCOMPARE(band->HitTest(at), expected != TDragState::None);
}

void TestLayeredView::hitOrder_data() {
  QTest::addColumn<QPointF>("press");  // strip pixels
  QTest::addColumn<unsigned>("handles");
  QTest::addColumn<bool>("coverBoxes");  // a bitmap layer over both boxes, on top of the list
  QTest::addColumn<int>("grabbed");      // 0 nothing, 1 the primary box, 2 the secondary box
  const unsigned all = TRubberbandLayer::kAllHandles;
  QTest::newRow("primary alone") << QPointF(30, 35) << all << false << 1;
  QTest::newRow("secondary alone") << QPointF(8, 12) << all << false << 2;
  QTest::newRow("overlap: the secondary box") << QPointF(15, 28) << all << false << 2;
  QTest::newRow("copy over icon 2") << QPointF(44 + 30, 35) << all << false << 0;
  QTest::newRow("bitmap layer above") << QPointF(30, 35) << all << true << 0;
  QTest::newRow("no handles") << QPointF(30, 35) << 0u << false << 0;
}

void TestLayeredView::hitOrder() {
  QFETCH(QPointF, press);
  QFETCH(unsigned, handles);
  QFETCH(bool, coverBoxes);
  QFETCH(int, grabbed);
  TCaptionScene scene(4.0f);
  TLayeredView& view = *scene.View;
  scene.Primary->SetHandles(handles);
  scene.Secondary->SetHandles(handles);
  if (coverBoxes) {
    auto* cover = new TBitmapLayer(&view);
    cover->SetLocation({0, 0, 44, 44});
    cover->Bitmap().SetSize(1, 1);
  }
  const TFloatRect primaryBefore = scene.Primary->Location();
  const TFloatRect secondaryBefore = scene.Secondary->Location();
  const QPoint at = ToView(view, press.x(), press.y());
  QTest::mousePress(view.viewport(), Qt::LeftButton, {}, at);
  QTest::mouseMove(view.viewport(), at + QPoint(8, 4));
  QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, at + QPoint(8, 4));
  COMPARE_RECT(scene.Primary->Location(), grabbed == 1 ? primaryBefore.Offset(2, 1) : primaryBefore);
  COMPARE_RECT(scene.Secondary->Location(), grabbed == 2 ? secondaryBefore.Offset(2, 1) : secondaryBefore);
  // The bitmap layers follow their boxes; the copies only move through the window's change handler.
  COMPARE_RECT(view.Layer(0)->Location(), scene.Primary->Location());
  COMPARE_RECT(view.Layer(5)->Location(), scene.Secondary->Location());
}

void TestLayeredView::movesKeepingTheGrabOffset_data() {
  QTest::addColumn<float>("zoom");
  QTest::newRow("zoom 2") << 2.0f;
  QTest::newRow("zoom 3") << 3.0f;
  QTest::newRow("zoom 4") << 4.0f;
}

void TestLayeredView::movesKeepingTheGrabOffset() {
  QFETCH(float, zoom);
  auto view = MakeView(400, 300, TBitmap32(60, 40), zoom);
  auto* band = new TRubberbandLayer(view.get());
  const TFloatRect start{10, 10, 22, 16};
  band->SetLocation(start);
  const QPoint press = ToView(*view, 13.3, 12.6);  // off the handles, between whole pixels
  QTest::mousePress(view->viewport(), Qt::LeftButton, {}, press);
  QCOMPARE(band->CurrentDrag(), TDragState::Move);
  QTest::mouseMove(view->viewport(), press + QPoint(1, 0));
  COMPARE_RECT(band->Location(), start.Offset(1 / zoom, 0));
  QTest::mouseMove(view->viewport(), press + QPoint(5, -3));
  COMPARE_RECT(band->Location(), start.Offset(5 / zoom, -3 / zoom));
  QTest::mouseMove(view->viewport(), press);
  COMPARE_RECT(band->Location(), start);
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, press);
  QCOMPARE(band->CurrentDrag(), TDragState::None);
  QTest::mouseMove(view->viewport(), press + QPoint(7, 7));  // no longer dragging
  COMPARE_RECT(band->Location(), start);
}

void TestLayeredView::edgeDragsHeldToLimits_data() {
  QTest::addColumn<QPointF>("grab");  // strip pixels of the handle
  QTest::addColumn<QPointF>("to");
  QTest::addColumn<float>("maxWidth");
  QTest::addColumn<TFloatRect>("expected");
  // The box (20, 20, 40, 30) with least size 4x6 and largest 30x24 (unless the row says otherwise for widths).
  const QPointF right(40, 25), left(20, 25), bottom(30, 30), top(30, 20);
  QTest::newRow("right, free") << right << QPointF(30.5, 0) << 30.0f << TFloatRect{20, 20, 30.5f, 30};
  QTest::newRow("right, to the largest") << right << QPointF(60, 0) << 30.0f << TFloatRect{20, 20, 50, 30};
  QTest::newRow("right, past the left edge") << right << QPointF(10, 0) << 30.0f << TFloatRect{20, 20, 24, 30};
  QTest::newRow("right, no largest") << right << QPointF(90, 0) << 0.0f << TFloatRect{20, 20, 90, 30};
  QTest::newRow("right, largest below least") << right << QPointF(90, 0) << 2.0f << TFloatRect{20, 20, 90, 30};
  QTest::newRow("left, to the largest") << left << QPointF(0, 0) << 30.0f << TFloatRect{10, 20, 40, 30};
  QTest::newRow("left, to the least") << left << QPointF(38, 0) << 30.0f << TFloatRect{36, 20, 40, 30};
  QTest::newRow("bottom, to the largest") << bottom << QPointF(0, 70) << 30.0f << TFloatRect{20, 20, 40, 44};
  QTest::newRow("bottom, to the least") << bottom << QPointF(0, 21) << 30.0f << TFloatRect{20, 20, 40, 26};
  QTest::newRow("top, to the least") << top << QPointF(0, 29) << 30.0f << TFloatRect{20, 24, 40, 30};
  QTest::newRow("bottom-right corner") << QPointF(40, 30) << QPointF(5, 5) << 30.0f << TFloatRect{20, 20, 24, 26};
  QTest::newRow("top-left corner") << QPointF(20, 20) << QPointF(0, 0) << 30.0f << TFloatRect{10, 6, 40, 30};
}

void TestLayeredView::edgeDragsHeldToLimits() {
  QFETCH(QPointF, grab);
  QFETCH(QPointF, to);
  QFETCH(float, maxWidth);
  QFETCH(TFloatRect, expected);
  auto view = MakeView(300, 220, TBitmap32(100, 100), 2.0f);
  auto* band = new TRubberbandLayer(view.get());
  band->SetLocation({20, 20, 40, 30});
  band->MinWidth = 4;
  band->MinHeight = 6;
  band->MaxWidth = maxWidth;
  band->MaxHeight = 24;
  const QPoint press = ToView(*view, grab.x(), grab.y());
  QTest::mousePress(view->viewport(), Qt::LeftButton, {}, press);
  QVERIFY(band->CurrentDrag() != TDragState::None && band->CurrentDrag() != TDragState::Move);
  QTest::mouseMove(view->viewport(), ToView(*view, to.x(), to.y()));
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, ToView(*view, to.x(), to.y()));
  COMPARE_RECT(band->Location(), expected);
}

void TestLayeredView::constrainAdjustsAndRefuses_data() {
  QTest::addColumn<bool>("throws");
  QTest::newRow("refused by returning false") << false;
  QTest::newRow("refused by the abort exception") << true;
}

void TestLayeredView::constrainAdjustsAndRefuses() {
  QFETCH(bool, throws);
  auto view = MakeView(800, 200, TBitmap32(176, 44), 4.0f);  // origin (48, 12)
  auto* band = new TRubberbandLayer(view.get());
  const TFloatRect start{10, 26, 36, 40};
  band->SetLocation(start);
  int resized = 0;
  int changed = 0;
  TFloatRect seenByResizing;
  // The caption rule: keep the box inside icon 1, refuse a box below 12x6.
  band->OnConstrain = [throws](TRubberbandLayer*, const TFloatRect&, TFloatRect& r, TDragState, Qt::KeyboardModifiers) {
    r.Left = std::max(r.Left, 0.0f);
    r.Right = std::min(r.Right, 44.0f);
    r.Top = std::max(r.Top, 0.0f);
    r.Bottom = std::min(r.Bottom, 44.0f);
    if (r.Width() >= 12 && r.Height() >= 6) return true;
    if (throws) throw EDragStepRefused();
    return false;
  };
  band->OnResizing = [&](TRubberbandLayer*, const TFloatRect&, TFloatRect& r, TDragState, Qt::KeyboardModifiers) {
    ++resized;
    seenByResizing = r;
  };
  band->OnUserChange = [&](TRubberbandLayer*) { ++changed; };

  const QPoint press = ToView(*view, 20, 30);
  QTest::mousePress(view->viewport(), Qt::LeftButton, {}, press);
  QTest::mouseMove(view->viewport(), press + QPoint(-4 * 15, 0));  // left edge to -5: clamped, the box narrows
  const TFloatRect narrowed{0, 26, 21, 40};
  COMPARE_RECT(band->Location(), narrowed);
  COMPARE_RECT(seenByResizing, narrowed);
  QCOMPARE(resized, 1);
  QCOMPARE(changed, 1);

  QTest::mouseMove(view->viewport(), press + QPoint(-4 * 26, 0));  // would be 10 wide: refused
  COMPARE_RECT(band->Location(), narrowed);
  QCOMPARE(resized, 1);
  QCOMPARE(changed, 1);
  QCOMPARE(band->CurrentDrag(), TDragState::Move);  // the drag goes on

  QTest::mouseMove(view->viewport(), press + QPoint(4 * 2, -4 * 3));  // afresh from the start rectangle
  COMPARE_RECT(band->Location(), start.Offset(2, -3));
  QCOMPARE(resized, 2);
  QCOMPARE(changed, 2);

  band->Constrained = false;  // the handler is not asked any more
  QTest::mouseMove(view->viewport(), press + QPoint(-4 * 20, 0));
  COMPARE_RECT(band->Location(), start.Offset(-20, 0));
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, press);
}

// A run of keys is one drag from where it began: a box cut at the border gets its size back inside again, a step
// refused as a whole is taken as far as the rules allow, and a box moved by other means starts a new run.
void TestLayeredView::keyRunIsOneDrag() {
  auto view = MakeView(300, 200, TBitmap32(60, 40), 2.0f);
  auto* band = new TRubberbandLayer(view.get());
  band->SetLocation({3, 5, 19, 15});
  int changed = 0;
  TDragState seen = TDragState::None;
  // Kept inside 0..40 along x; refused below 12 wide.
  band->OnConstrain = [&seen](TRubberbandLayer*, const TFloatRect&, TFloatRect& r, TDragState drag,
                              Qt::KeyboardModifiers) {
    seen = drag;
    r.Left = std::max(r.Left, 0.0f);
    r.Right = std::min(r.Right, 40.0f);
    return r.Width() >= 12;
  };
  band->OnUserChange = [&](TRubberbandLayer*) { ++changed; };

  QVERIFY(band->MoveByKeys(-1, 0));
  QCOMPARE(seen, TDragState::Move);
  for (int i = 0; i < 5; ++i) band->MoveByKeys(-1, 0);  // cut at 0 from the fourth key on, down to 13 wide
  COMPARE_RECT(band->Location(), (TFloatRect{0, 5, 13, 15}));
  QVERIFY(band->MoveByKeys(-1, 0));   // 12 wide
  QVERIFY(!band->MoveByKeys(-1, 0));  // 11 wide: refused, the run stays
  COMPARE_RECT(band->Location(), (TFloatRect{0, 5, 12, 15}));
  QCOMPARE(changed, 7);
  band->MoveByKeys(10, 0);  // back inside at once: the whole size again
  COMPARE_RECT(band->Location(), (TFloatRect{6, 5, 22, 15}));
  band->MoveByKeys(30, 0);  // refused as a whole: as far as the border lets the box keep its least width
  COMPARE_RECT(band->Location(), (TFloatRect{28, 5, 40, 15}));

  band->SetLocation({10, 5, 22, 15});  // moved by the program: a new run from here
  band->MoveByKeys(0, 2);
  COMPARE_RECT(band->Location(), (TFloatRect{10, 7, 22, 17}));
}

void TestLayeredView::childFollowsAndHandlersRunOnChangeOnly() {
  auto view = MakeView(300, 200, TBitmap32(60, 40), 2.0f);
  auto* child = new TBitmapLayer(view.get());
  child->SetLocation({5, 5, 25, 15});
  auto* band = new TRubberbandLayer(view.get());
  band->SetChildLayer(child);
  COMPARE_RECT(band->Location(), child->Location());  // the box takes the child's place

  int resized = 0;
  int changed = 0;
  band->OnResizing = [&](TRubberbandLayer*, const TFloatRect&, TFloatRect&, TDragState, Qt::KeyboardModifiers) {
    ++resized;
  };
  band->OnUserChange = [&](TRubberbandLayer*) { ++changed; };

  band->SetLocation({1, 2, 21, 12});  // set by the program: the child follows, no handler runs
  COMPARE_RECT(child->Location(), (TFloatRect{1, 2, 21, 12}));
  QCOMPARE(changed, 0);

  const QPoint press = ToView(*view, 10, 7);
  QTest::mousePress(view->viewport(), Qt::LeftButton, {}, press);
  QTest::mouseMove(view->viewport(), press);  // no change: resizing runs, the change handler does not
  QCOMPARE(resized, 1);
  QCOMPARE(changed, 0);
  QTest::mouseMove(view->viewport(), press + QPoint(6, 2));
  COMPARE_RECT(child->Location(), (TFloatRect{4, 3, 24, 13}));
  QCOMPARE(resized, 2);
  QCOMPARE(changed, 1);
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, press + QPoint(30, 30));
  QCOMPARE(resized, 2);
  QCOMPARE(changed, 1);
  COMPARE_RECT(band->Location(), (TFloatRect{4, 3, 24, 13}));
}

void TestLayeredView::sizingPointers_data() {
  QTest::addColumn<bool>("square6");
  QTest::addColumn<QPoint>("at");
  QTest::addColumn<int>("shape");
  // The box (5, 5, 15, 10) at scale 4, origin (20, 20): view pixels 40..79 x 40..59.
  QTest::newRow("right") << true << QPoint(79, 49) << int(Qt::SizeHorCursor);
  QTest::newRow("top") << true << QPoint(59, 40) << int(Qt::SizeVerCursor);
  QTest::newRow("bottom-right") << true << QPoint(79, 59) << int(Qt::SizeFDiagCursor);
  QTest::newRow("top-left") << true << QPoint(40, 40) << int(Qt::SizeFDiagCursor);
  QTest::newRow("top-right") << true << QPoint(79, 40) << int(Qt::SizeBDiagCursor);
  QTest::newRow("bottom-left") << true << QPoint(40, 59) << int(Qt::SizeBDiagCursor);
  QTest::newRow("inside") << true << QPoint(60, 50) << int(Qt::ArrowCursor);
  QTest::newRow("outside") << true << QPoint(10, 10) << int(Qt::ArrowCursor);
  QTest::newRow("filled style") << false << QPoint(79, 49) << int(Qt::ArrowCursor);
}

void TestLayeredView::sizingPointers() {
  QFETCH(bool, square6);
  QFETCH(QPoint, at);
  QFETCH(int, shape);
  auto view = MakeView(120, 120, TBitmap32(20, 20), 4.0f);
  auto* band = new TRubberbandLayer(view.get());
  band->SetLocation({5, 5, 15, 10});
  if (square6) band->HandleStyle = TRubberbandLayer::THandleStyle::Square6;
  QTest::mouseMove(view->viewport(), QPoint(0, 0));
  QTest::mouseMove(view->viewport(), at);
  QCOMPARE(int(view->viewport()->cursor().shape()), shape);
}

void TestLayeredView::signalsReachTheWindowFirst() {
  auto view = MakeView(120, 120, TBitmap32(20, 20), 4.0f);
  auto* band = new TRubberbandLayer(view.get());
  band->SetLocation({5, 5, 15, 10});
  std::vector<std::pair<Qt::MouseButton, TDragState>> seen;
  connect(view.get(), &TLayeredView::MousePressed,
          [&](QMouseEvent* e) { seen.emplace_back(e->button(), band->CurrentDrag()); });
  int wheel = 0;
  connect(view.get(), &TLayeredView::WheelTurned, [&wheel](QWheelEvent*) { ++wheel; });
  QSignalSpy entered(view.get(), &TLayeredView::Entered);

  const QPoint inside(60, 50);
  QTest::mousePress(view->viewport(), Qt::LeftButton, {}, inside);
  QCOMPARE(band->CurrentDrag(), TDragState::Move);
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, inside);
  // The middle button reaches the window and grabs nothing.
  QTest::mousePress(view->viewport(), Qt::MiddleButton, {}, inside);
  QCOMPARE(band->CurrentDrag(), TDragState::None);
  QTest::mouseMove(view->viewport(), inside + QPoint(12, 0));
  QTest::mouseRelease(view->viewport(), Qt::MiddleButton, {}, inside + QPoint(12, 0));
  COMPARE_RECT(band->Location(), (TFloatRect{5, 5, 15, 10}));
  QCOMPARE(seen.size(), std::size_t{2});
  QCOMPARE(seen[0].first, Qt::LeftButton);
  QCOMPARE(seen[0].second, TDragState::None);  // the signal came before the box took the press
  QCOMPARE(seen[1].first, Qt::MiddleButton);
  // The second press of a double click is a press too.
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, inside);
  QCOMPARE(seen.size(), std::size_t{3});
  QCOMPARE(band->CurrentDrag(), TDragState::Move);
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, inside);
  QCOMPARE(band->CurrentDrag(), TDragState::None);

  QWheelEvent turn(QPointF(inside), view->viewport()->mapToGlobal(QPointF(inside)), QPoint(), QPoint(0, 120),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view->viewport(), &turn);
  QCOMPARE(wheel, 1);
  const QPointF spot = inside;
  QEnterEvent enter(spot, spot, view->mapToGlobal(spot));
  QApplication::sendEvent(view.get(), &enter);
  QCOMPARE(entered.count(), 1);
}

void TestLayeredView::layersBelongToTheView() {
  auto view = MakeView(120, 120, TBitmap32(20, 20), 4.0f);
  QPointer<TCustomLayer> first = new TBitmapLayer(view.get());
  auto* band = new TRubberbandLayer(view.get());
  QPointer<TCustomLayer> child = new TBitmapLayer(view.get());
  child->SetLocation({5, 5, 15, 10});
  band->SetChildLayer(child);
  QCOMPARE(view->LayerCount(), 3);
  QCOMPARE(band->Index(), 1);

  delete child.data();  // a deleted layer leaves the list and the box lets go of it
  QCOMPARE(view->LayerCount(), 2);
  QVERIFY(band->ChildLayer() == nullptr);
  delete first.data();
  QCOMPARE(band->Index(), 0);

  // Deleting the layer being dragged ends the drag quietly.
  QTest::mousePress(view->viewport(), Qt::LeftButton, {}, QPoint(60, 50));
  QCOMPARE(band->CurrentDrag(), TDragState::Move);
  delete band;
  QTest::mouseMove(view->viewport(), QPoint(70, 50));
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, QPoint(70, 50));
  QCOMPARE(view->LayerCount(), 0);

  QPointer<TCustomLayer> last = new TRubberbandLayer(view.get());
  view.reset();
  QVERIFY(last.isNull());
}

void TestLayeredView::badScaleIsIgnored() {
  auto view = MakeView(120, 120, TBitmap32(20, 20), 3.0f);
  for (const float bad :
       {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    view->SetScale(bad);
    QCOMPARE(view->Scale(), 3.0f);
  }
  view->SetScale(20.0f);
  QCOMPARE(view->Scale(), 20.0f);
}

void TestLayeredView::beginUpdateHoldsRepaints() {
  auto view = MakeView(60, 60, TBitmap32(10, 10), 2.0f);
  TPaintCounter counter;
  view->viewport()->installEventFilter(&counter);
  QCoreApplication::processEvents();
  counter.Count = 0;

  view->BeginUpdate();
  view->BeginUpdate();
  view->SetBackground(0xFF00FF00u);
  auto* layer = new TBitmapLayer(view.get());
  layer->SetLocation({1, 1, 4, 4});
  view->EndUpdate();
  QTest::qWait(30);
  QCOMPARE(counter.Count, 0);
  view->EndUpdate();
  QTRY_VERIFY(counter.Count > 0);
  QTRY_COMPARE(Grabbed(*view).pixel(0, 0), 0xFF00FF00u);
}

QTEST_MAIN(TestLayeredView)
#include "test_layered_view.moc"
