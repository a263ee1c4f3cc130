// The range selection window driven as a user drives it: drags on the view's viewport, wheel turns, clicks on the
// buttons and the check box, offscreen.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <cmath>
#include <cstring>
#include <memory>

#include "LayeredView.h"
#include "SelectIconFrm.h"
#include "WindowTips.h"
#include "base/Decimal.h"
#include "settings/BrenvaleConfigU.h"
#include "ui_SelectIconFrm.h"

Q_DECLARE_METATYPE(TFloatRect)

namespace {

TBitmap32 Pattern(int width, int height) {
  TBitmap32 b(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      b.SetPixel(x, y, Color32(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 77));
  return b;
}

QString Caption(int percent, int width, int height) {
  return QString("Brenvale - icon selection [%1%  sel size:%2x%3]").arg(percent).arg(width).arg(height);
}

}  // namespace

namespace QTest {
template <>
char* toString(const TFloatRect& r) {
  return QTest::toString(QString("(%1, %2, %3, %4)").arg(r.Left).arg(r.Top).arg(r.Right).arg(r.Bottom));
}
}  // namespace QTest

class TestSelectIconForm : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<T_SelectIconForm> window_;

  Ui::T_SelectIconForm& ui() { return window_->Form(); }
  TLayeredView* View() { return window_->SourcePreview(); }
  QWidget* Port() { return View()->viewport(); }
  TFloatRect Box() {
    TFloatRect r;
    window_->GetSelection(r);
    return r;
  }

  // Opens the window as the open command does, over a width x height picture, and shows it.
  void Open(int width, int height, TFloatRect initial = {0, 0, 44, 44}, bool freeSelection = false) {
    window_.reset();
    Config->FreeSelection = freeSelection;
    window_ = std::make_unique<T_SelectIconForm>();
    window_->InitialSelection = initial;
    const TBitmap32 picture = Pattern(width, height);
    window_->SetSourceImage(&picture);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }

  QPoint ToView(QPointF picturePoint) { return View()->BitmapToView(picturePoint).toPoint(); }

  // A left-button drag on the viewport from `from` through the points `to`, all in picture pixels.
  void Drag(QPointF from, std::initializer_list<QPointF> to) {
    QTest::mousePress(Port(), Qt::LeftButton, {}, ToView(from));
    QPoint last = ToView(from);
    for (const QPointF& p : to) {
      last = ToView(p);
      QTest::mouseMove(Port(), last);
    }
    QTest::mouseRelease(Port(), Qt::LeftButton, {}, last);
  }

  // Drags the box by its middle through the given offsets (picture pixels).
  void MoveBox(std::initializer_list<QPointF> offsets) {
    const TFloatRect r = Box();
    const QPointF grip((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
    QTest::mousePress(Port(), Qt::LeftButton, {}, ToView(grip));
    QPoint last = ToView(grip);
    for (const QPointF& d : offsets) {
      last = ToView(grip + d);
      QTest::mouseMove(Port(), last);
    }
    QTest::mouseRelease(Port(), Qt::LeftButton, {}, last);
  }

  // The view point of the box's right handle (the middle of its right side).
  QPoint RightHandle() {
    const TRect r = window_->SelectionRubberband()->ViewRect();
    return {r.Right - 1, r.Top + (r.Bottom - 1 - r.Top) / 2};
  }
  QPoint BottomRightHandle() {
    const TRect r = window_->SelectionRubberband()->ViewRect();
    return {r.Right - 1, r.Bottom - 1};
  }
  void DragHandle(QPoint handle, QPointF toPicture) {
    QTest::mousePress(Port(), Qt::LeftButton, {}, handle);
    QTest::mouseMove(Port(), ToView(toPicture));
    QTest::mouseRelease(Port(), Qt::LeftButton, {}, ToView(toPicture));
  }

  // The range fields: each reads back as the box's float exactly, and the line is the box's L,T,R,B.
  void CheckNumbersShowTheBox() {
    const TFloatRect r = Box();
    const float values[] = {r.Left, r.Top, r.Width(), r.Height()};
    const char* names[] = {"left", "top", "width", "height"};
    for (int k = 0; k < 4; ++k) {
      const QString text = window_->NumberField(static_cast<T_SelectIconForm::TSelectionNumber>(k))->text();
      const std::optional<float> value = ParseDecimal(text.toStdString());
      QVERIFY2(value && std::memcmp(&*value, &values[k], sizeof(float)) == 0,
               qPrintable(QString("%1 shows %2 for %3").arg(names[k], text).arg(values[k])));
    }
    QCOMPARE(ui().edtSelectionRange->text(), QString::fromStdString(RangeText(r)));
  }
  // Types `text` over a field's contents and presses Return.
  void Type(T_SelectIconForm::TSelectionNumber number, const QString& text) {
    QLineEdit* field = window_->NumberField(number);
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
  }

  void Wheel(int delta) {
    const QPointF pos(Port()->width() / 2.0, Port()->height() / 2.0);
    QWheelEvent event(pos, Port()->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(Port(), &event);
  }
  void MiddleClick() { QTest::mouseClick(Port(), Qt::MiddleButton, {}, QPoint(5, 5)); }
  int Percent() { return static_cast<int>(static_cast<double>(View()->Scale()) * 100.0); }

 private slots:
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    InitializeConfig(dir_->filePath("settings.ini").toStdString());
  }

  void cleanup() {
    window_.reset();
    FinalizeConfig();
    dir_.reset();
  }

  // Fixed mode: the box keeps its size and stops at the picture's edges; a step past an edge is refused silently
  // and the drag goes on from the last accepted place.
  void fixedBoxStopsAtEdges_data() {
    QTest::addColumn<TFloatRect>("start");
    QTest::addColumn<QList<QPointF>>("moves");
    QTest::addColumn<TFloatRect>("expected");
    QTest::newRow("right edge") << TFloatRect{200, 20, 244, 64} << QList<QPointF>{{30, 0}, {50, 0}, {60, 0}, {90, 0}}
                                << TFloatRect{250, 20, 294, 64};
    QTest::newRow("right edge reached") << TFloatRect{200, 20, 244, 64} << QList<QPointF>{{56, 0}}
                                        << TFloatRect{256, 20, 300, 64};
    QTest::newRow("left edge") << TFloatRect{10, 20, 54, 64} << QList<QPointF>{{-5, 0}, {-20, 0}}
                               << TFloatRect{5, 20, 49, 64};
    QTest::newRow("bottom and top edges")
        << TFloatRect{100, 20, 144, 64} << QList<QPointF>{{0, 30}, {0, 40}, {0, -20}} << TFloatRect{100, 0, 144, 44};
    QTest::newRow("corner") << TFloatRect{100, 20, 144, 64} << QList<QPointF>{{170, 50}}
                            << TFloatRect{100, 20, 144, 64};
  }
  void fixedBoxStopsAtEdges() {
    QFETCH(TFloatRect, start);
    QFETCH(QList<QPointF>, moves);
    QFETCH(TFloatRect, expected);
    Open(300, 100, start);
    const QPointF grip(start.Left + 22, start.Top + 22);
    QTest::mousePress(Port(), Qt::LeftButton, {}, ToView(grip));
    for (const QPointF& d : moves) {
      QTest::mouseMove(Port(), ToView(grip + d));
      QVERIFY(Box().Right <= 300 && Box().Left >= 0 && Box().Bottom <= 100 && Box().Top >= 0);
      QCOMPARE(Box().Width(), 44.0f);
    }
    QTest::mouseRelease(Port(), Qt::LeftButton);
    QCOMPARE(Box(), expected);
    QVERIFY(ui().actSelect->isEnabled());
  }

  // A picture narrower than the box: the box cannot be moved at all, and Select hands back where it stands.
  void boxLargerThanPictureStays() {
    Open(30, 30);
    MoveBox({{5, 5}, {-5, 0}, {0, 12}});
    QCOMPARE(Box(), (TFloatRect{0, 0, 44, 44}));
    QCOMPARE(window_->windowTitle(), Caption(100, 44, 44));
    QTest::mouseClick(ui().SpeedButton1, Qt::LeftButton);
    QCOMPARE(window_->result(), int(QDialog::Accepted));
    QVERIFY(!window_->isVisible());
    QCOMPARE(Box(), (TFloatRect{0, 0, 44, 44}));
  }

  // Free mode: handles at the corners and sides with sizing pointers, least size 10, edges cut at the picture; a
  // drag that would leave the box narrower than 10 is refused, so it never collapses and Select always has a range.
  void freeBoxIsCutAtEdges() {
    Open(300, 100, {100, 20, 160, 80}, true);
    QCOMPARE(window_->SelectionRubberband()->Handles(), TRubberbandLayer::kAllHandles);
    QTest::mouseMove(Port(), RightHandle());
    QCOMPARE(Port()->cursor().shape(), Qt::SizeHorCursor);
    QTest::mouseMove(Port(), BottomRightHandle());
    QCOMPARE(Port()->cursor().shape(), Qt::SizeFDiagCursor);

    DragHandle(RightHandle(), {20, 50});
    QCOMPARE(Box(), (TFloatRect{100, 20, 110, 80}));
    QCOMPARE(window_->windowTitle(), Caption(100, 10, 60));
    DragHandle(RightHandle(), {340, 50});
    QCOMPARE(Box(), (TFloatRect{100, 20, 300, 80}));

    MoveBox({{-150, 0}});
    QCOMPARE(Box(), (TFloatRect{0, 20, 150, 80}));
    QVERIFY(ui().actSelect->isEnabled());
    // Past the left edge it is cut there, down to 10 wide; a step beyond is refused and the box stays where the
    // last accepted step left it. Dragged back inside in the same drag, it regains its size, because every step
    // starts from the box at the press.
    QTest::mousePress(Port(), Qt::LeftButton, {}, ToView({75, 50}));
    QTest::mouseMove(Port(), ToView({-60, 50}));
    QCOMPARE(Box(), (TFloatRect{0, 20, 15, 80}));
    QCOMPARE(window_->windowTitle(), Caption(100, 15, 60));
    QTest::mouseMove(Port(), ToView({-125, 50}));
    QCOMPARE(Box(), (TFloatRect{0, 20, 15, 80}));
    QTest::mouseMove(Port(), ToView({95, 50}));
    QCOMPARE(Box(), (TFloatRect{20, 20, 170, 80}));
    QTest::mouseMove(Port(), ToView({-125, 50}));
    QTest::mouseRelease(Port(), Qt::LeftButton);
    QCOMPARE(Box(), (TFloatRect{20, 20, 170, 80}));
    QVERIFY(ui().actSelect->isEnabled());
    QTest::mouseClick(ui().SpeedButton1, Qt::LeftButton);
    QCOMPARE(window_->result(), int(QDialog::Accepted));
  }

  // The arrow keys move the box by a picture pixel (Shift: ten, as far as the rules allow) under the drag's rules,
  // wherever the focus is in the window; a run of keys is one drag, so a free box cut at an edge gets its size back.
  void arrowKeysMoveTheBox_data() {
    QTest::addColumn<TFloatRect>("start");
    QTest::addColumn<bool>("freeSelection");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<TFloatRect>("expected");
    QTest::newRow("fixed") << TFloatRect{0, 0, 44, 44} << false << "RRRDL" << TFloatRect{2, 1, 46, 45};
    QTest::newRow("fixed, shift") << TFloatRect{100, 20, 144, 64} << false << "rd" << TFloatRect{110, 30, 154, 74};
    QTest::newRow("fixed, stops at the edge")
        << TFloatRect{250, 20, 294, 64} << false << "rR" << TFloatRect{256, 20, 300, 64};
    QTest::newRow("fixed, at the top") << TFloatRect{10, 0, 54, 44} << false << "UUu" << TFloatRect{10, 0, 54, 44};
    QTest::newRow("free, cut and back") << TFloatRect{0, 20, 100, 80} << true << "LLLRR" << TFloatRect{0, 20, 99, 80};
    QTest::newRow("free, least width") << TFloatRect{0, 20, 12, 80} << true << "LLLLL" << TFloatRect{0, 20, 10, 80};
    QTest::newRow("free, least width, back")
        << TFloatRect{0, 20, 12, 80} << true << "LLLLLR" << TFloatRect{0, 20, 11, 80};
  }
  void arrowKeysMoveTheBox() {
    QFETCH(TFloatRect, start);
    QFETCH(bool, freeSelection);
    QFETCH(QString, keys);
    QFETCH(TFloatRect, expected);
    Open(300, 100, start, freeSelection);
    ui().chkAllowFreeSelection->setFocus();
    for (QChar k : keys) {
      const Qt::KeyboardModifiers shift = k.isLower() ? Qt::ShiftModifier : Qt::NoModifier;
      const QChar upper = k.toUpper();
      const Qt::Key key = upper == 'L'   ? Qt::Key_Left
                          : upper == 'R' ? Qt::Key_Right
                          : upper == 'U' ? Qt::Key_Up
                                         : Qt::Key_Down;
      QTest::keyClick(QApplication::focusWidget(), key, shift);
    }
    QCOMPARE(Box(), expected);
    QCOMPARE(ui().chkAllowFreeSelection->isChecked(), freeSelection);  // the keys never toggle the check box
    if (Box() != start) {
      QCOMPARE(window_->windowTitle(),
               Caption(100, static_cast<int>(expected.Width()), static_cast<int>(expected.Height())));
    }
  }

  // Return and Enter press Select wherever the focus is; Ctrl+plus, Ctrl+minus and Ctrl+0 zoom in, out and back.
  void keysSelectAndZoom_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
  }
  void keysSelectAndZoom() {
    QFETCH(int, key);
    Open(300, 100);
    ui().chkAllowFreeSelection->setFocus();
    QTest::keyClick(window_.get(), Qt::Key_Plus, Qt::ControlModifier);
    QTest::keyClick(window_.get(), Qt::Key_Equal, Qt::ControlModifier);
    QCOMPARE(Percent(), 121);
    QTest::keyClick(window_.get(), Qt::Key_Minus, Qt::ControlModifier);
    QCOMPARE(Percent(), 110);
    QTest::keyClick(window_.get(), Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(View()->Scale(), 1.0f);
    QCOMPARE(window_->windowTitle(), Caption(100, 44, 44));
    QVERIFY(window_->isVisible());
    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key));
    QVERIFY(!window_->isVisible());
    QCOMPARE(window_->result(), int(QDialog::Accepted));
  }

  // The mode switch keeps the rectangle; a box of at least 44 moves and is cut in fixed mode, a smaller one is stuck.
  void modeSwitchKeepsRectangle() {
    Open(300, 200, {20, 20, 64, 64});
    QCOMPARE(window_->SelectionRubberband()->Handles(), TRubberbandLayer::rhFrame | TRubberbandLayer::rhMove);
    DragHandle(BottomRightHandle(), {100, 100});  // no handles in fixed mode: this moves the box
    QCOMPARE(Box().Width(), 44.0f);

    const TFloatRect fixedBox = Box();
    ui().chkAllowFreeSelection->click();
    QCOMPARE(Box(), fixedBox);
    DragHandle(BottomRightHandle(), {fixedBox.Left + 100, fixedBox.Top + 60});
    const TFloatRect sized{fixedBox.Left, fixedBox.Top, fixedBox.Left + 100, fixedBox.Top + 60};
    QCOMPARE(Box(), sized);
    ui().chkAllowFreeSelection->click();
    QCOMPARE(Box(), sized);
    QCOMPARE(window_->windowTitle(), Caption(100, 100, 60));
    QCOMPARE(window_->SelectionRubberband()->Handles(), TRubberbandLayer::rhFrame | TRubberbandLayer::rhMove);

    MoveBox({{300 - sized.Right + 40, 0}, {300 - sized.Right + 70, 0}});
    QCOMPARE(Box(), (TFloatRect{sized.Left + 300 - sized.Right + 40, sized.Top, 300, sized.Bottom}));
    QCOMPARE(window_->windowTitle(), Caption(100, 60, 60));

    ui().chkAllowFreeSelection->click();
    DragHandle(RightHandle(), {Box().Left + 20, 50});
    const TFloatRect small = Box();
    QCOMPARE(small.Width(), 20.0f);
    ui().chkAllowFreeSelection->click();
    MoveBox({{-30, 0}, {0, 40}, {-60, -10}});
    QCOMPARE(Box(), small);
  }

  // Wheel steps of 1.1 between 0.2 and 20, the middle button back to 1, each shown in the caption.
  void zoom() {
    Open(300, 100);
    Wheel(120);
    QCOMPARE(window_->windowTitle(), Caption(110, 44, 44));
    Wheel(120);
    QCOMPARE(window_->windowTitle(), Caption(121, 44, 44));
    MiddleClick();
    QCOMPARE(View()->Scale(), 1.0f);
    QCOMPARE(window_->windowTitle(), Caption(100, 44, 44));
    Wheel(-120);
    QCOMPARE(window_->windowTitle(), Caption(90, 44, 44));
    MiddleClick();

    for (int i = 0; i < 31; ++i) Wheel(120);
    QVERIFY(Percent() < 2000);
    Wheel(120);
    QCOMPARE(View()->Scale(), 20.0f);
    QCOMPARE(window_->windowTitle(), Caption(2000, 44, 44));
    Wheel(120);
    QCOMPARE(Percent(), 2000);
    MiddleClick();
    for (int i = 0; i < 16; ++i) Wheel(-120);
    QVERIFY(Percent() > 20);
    Wheel(-120);
    QCOMPARE(View()->Scale(), 0.2f);
    QCOMPARE(window_->windowTitle(), Caption(20, 44, 44));
    Wheel(-120);
    QCOMPARE(Percent(), 20);
    MiddleClick();
    QCOMPARE(window_->windowTitle(), Caption(100, 44, 44));

    // A fine-grained wheel zooms once per whole notch.
    Wheel(60);
    QCOMPARE(Percent(), 100);
    Wheel(60);
    QCOMPARE(Percent(), 110);
  }

  // Zooming by wheel over a picture larger than the view keeps the picture point under the mouse in place, and
  // entering the view gives it the keyboard focus, so that the wheel reaches it.
  void zoomKeepsPointUnderMouse() {
    Open(3000, 3000, {1500, 1500, 1544, 1544});
    const QPointF mouse(Port()->width() / 4.0, Port()->height() / 3.0);
    const QPointF before = View()->ViewToBitmap(mouse);
    for (int i = 0; i < 3; ++i) {
      QWheelEvent event(mouse, Port()->mapToGlobal(mouse), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
      QApplication::sendEvent(Port(), &event);
    }
    QCOMPARE(Percent(), 133);
    const QPointF after = View()->ViewToBitmap(mouse);
    QVERIFY2(std::abs(after.x() - before.x()) < 1 && std::abs(after.y() - before.y()) < 1,
             qPrintable(QString("%1,%2 -> %3,%4").arg(before.x()).arg(before.y()).arg(after.x()).arg(after.y())));

    ui().chkAllowFreeSelection->setFocus();
    QCOMPARE(window_->focusWidget(), ui().chkAllowFreeSelection);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), View()->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(View(), &enter);
    QCOMPARE(window_->focusWidget(), View());
  }

  // The caption: the stored one is replaced at creation; opening with an earlier free range shows the box there
  // while the caption keeps 44x44 until the first drag.
  void captionShowsSizeAfterFirstDrag() {
    window_ = std::make_unique<T_SelectIconForm>();
    QCOMPARE(window_->windowTitle(), Caption(100, 44, 44));
    Open(300, 200, {10, 20, 110, 80}, true);
    QCOMPARE(Box(), (TFloatRect{10, 20, 110, 80}));
    QCOMPARE(window_->SelectionBitmapLayer()->Location(), Box());
    QCOMPARE(window_->windowTitle(), Caption(100, 44, 44));
    MoveBox({{1, 0}});
    QCOMPARE(Box(), (TFloatRect{11, 20, 111, 80}));
    QCOMPARE(window_->SelectionBitmapLayer()->Location(), Box());
    QCOMPARE(window_->windowTitle(), Caption(100, 100, 60));
  }

  // Config->FreeSelection is read at creation and written at destruction, whatever the result; the close box is
  // Cancel.
  void freeSelectionStored_data() {
    QTest::addColumn<bool>("before");
    QTest::addColumn<bool>("toggle");
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::newRow("close box") << false << true << "close" << int(QDialog::Rejected);
    QTest::newRow("select") << true << true << "select" << int(QDialog::Accepted);
    QTest::newRow("cancel") << true << false << "cancel" << int(QDialog::Rejected);
  }
  void freeSelectionStored() {
    QFETCH(bool, before);
    QFETCH(bool, toggle);
    QFETCH(QString, how);
    QFETCH(int, result);
    Open(300, 100, {0, 0, 44, 44}, before);
    QCOMPARE(ui().chkAllowFreeSelection->isChecked(), before);
    QCOMPARE(window_->SelectionRubberband()->Handles() == TRubberbandLayer::kAllHandles, before);
    if (toggle) QTest::mouseClick(ui().chkAllowFreeSelection, Qt::LeftButton, {}, QPoint(8, 8));
    if (how == "close") window_->close();
    if (how == "select") QTest::mouseClick(ui().SpeedButton1, Qt::LeftButton);
    if (how == "cancel") QTest::mouseClick(ui().SpeedButton2, Qt::LeftButton);
    QVERIFY(!window_->isVisible());
    QCOMPARE(window_->result(), result);
    QCOMPARE(Config->FreeSelection, before);
    window_.reset();
    QCOMPARE(Config->FreeSelection, before != toggle);
  }

  // The fields follow the box however it moves (a drag at a fractional zoom, the keys, a mode switch), as exact
  // decimals; width and height can be typed only in the free mode.
  void rangeNumbersFollowTheBox_data() {
    QTest::addColumn<bool>("freeSelection");
    QTest::newRow("fixed") << false;
    QTest::newRow("free") << true;
  }
  void rangeNumbersFollowTheBox() {
    QFETCH(bool, freeSelection);
    Open(300, 200, {2.5f, 3.125f, 46.5f, 47.125f}, freeSelection);
    QCOMPARE(ui().edtSelectionLeft->text(), QString("2.5"));
    QCOMPARE(ui().edtSelectionTop->text(), QString("3.125"));
    QCOMPARE(ui().edtSelectionWidth->text(), QString("44"));
    QCOMPARE(ui().edtSelectionRange->text(), QString("2.5,3.125,46.5,47.125"));
    QVERIFY(ui().edtSelectionRange->isReadOnly());
    QCOMPARE(ui().edtSelectionWidth->isReadOnly(), !freeSelection);
    QCOMPARE(ui().edtSelectionHeight->isReadOnly(), !freeSelection);
    QVERIFY(!ui().edtSelectionLeft->isReadOnly());
    for (int i = 0; i < 3; ++i) Wheel(120);  // 133 %: drags land between pixels
    MoveBox({{7.3, 4.1}});
    QVERIFY(Box().Left != std::floor(Box().Left));
    CheckNumbersShowTheBox();
    ui().chkAllowFreeSelection->setFocus();
    QTest::keyClick(ui().chkAllowFreeSelection, Qt::Key_Right, Qt::ShiftModifier);
    CheckNumbersShowTheBox();
    if (freeSelection) {
      DragHandle(RightHandle(), {Box().Right + 20.6, 0});
      QVERIFY(Box().Width() > 60);
      CheckNumbersShowTheBox();
    }
    ui().chkAllowFreeSelection->click();
    QCOMPARE(ui().edtSelectionWidth->isReadOnly(), freeSelection);
    CheckNumbersShowTheBox();
  }

  // A typed number takes the box as a drag to that place would: left and top move it, width and height drag its right
  // and bottom edges, under the mode's rules; what they refuse, and text that is no number, leaves the box and puts
  // its number back, with a tip that says why. Pictures smaller than the box included.
  void typedNumbersAreDrags_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<bool>("freeSelection");
    QTest::addColumn<TFloatRect>("start");
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<TFloatRect>("expected");
    QTest::addColumn<QString>("tip");
    const QSize large(300, 200), small(30, 20);
    const TFloatRect icon{0, 0, 44, 44}, wide{10, 10, 110, 70};
    const QString refusedFixed = "The range cannot go there: it stays 44x44 pixels, within the picture.";
    const QString refusedFree = "The range cannot go there: it keeps at least 10x10 pixels of the picture.";
    using F = T_SelectIconForm;
    QTest::newRow("fixed, left") << large << false << icon << int(F::snLeft) << "12.5"
                                 << TFloatRect{12.5f, 0, 56.5f, 44} << "";
    QTest::newRow("fixed, top, spaces and a plus")
        << large << false << icon << int(F::snTop) << " +150 " << TFloatRect{0, 150, 44, 194} << "";
    QTest::newRow("fixed, past the right edge")
        << large << false << icon << int(F::snLeft) << "290" << icon << refusedFixed;
    QTest::newRow("fixed, above the top") << large << false << TFloatRect{0, 5, 44, 49} << int(F::snTop) << "-3"
                                          << TFloatRect{0, 5, 44, 49} << refusedFixed;
    QTest::newRow("fixed, width cannot be typed") << large << false << icon << int(F::snWidth) << "20" << icon << "";
    QTest::newRow("fixed, small picture") << small << false << icon << int(F::snLeft) << "1" << icon << refusedFixed;
    QTest::newRow("free, width") << large << true << wide << int(F::snWidth) << "50.25"
                                 << TFloatRect{10, 10, 60.25f, 70} << "";
    QTest::newRow("free, width below the least")
        << large << true << wide << int(F::snWidth) << "3" << TFloatRect{10, 10, 20, 70} << "";
    QTest::newRow("free, height past the bottom")
        << large << true << wide << int(F::snHeight) << "500" << TFloatRect{10, 10, 110, 200} << "";
    QTest::newRow("free, left: cut at the edge")
        << large << true << wide << int(F::snLeft) << "280" << TFloatRect{280, 10, 300, 70} << "";
    QTest::newRow("free, left: too little left")
        << large << true << wide << int(F::snLeft) << "295" << wide << refusedFree;
    QTest::newRow("free, small picture, width")
        << small << true << icon << int(F::snWidth) << "20" << TFloatRect{0, 0, 20, 20} << "";
    QTest::newRow("free, small picture, height")
        << small << true << icon << int(F::snHeight) << "15" << TFloatRect{0, 0, 30, 15} << "";
    QTest::newRow("not a number") << large << true << wide << int(F::snLeft) << "12,5" << wide
                                  << "\"12,5\" is not a number: type picture pixels, such as 12 or 12.5.";
    QTest::newRow("nothing") << large << false << icon << int(F::snTop) << "" << icon
                             << "Type a number of picture pixels, such as 12 or 12.5.";
  }
  void typedNumbersAreDrags() {
    QFETCH(QSize, picture);
    QFETCH(bool, freeSelection);
    QFETCH(TFloatRect, start);
    QFETCH(int, field);
    QFETCH(QString, typed);
    QFETCH(TFloatRect, expected);
    QFETCH(QString, tip);
    Open(picture.width(), picture.height(), start, freeSelection);
    QStringList tips;
    SetTransientTipObserver([&tips](QWidget*, const QString& text) { tips << text; });
    Type(static_cast<T_SelectIconForm::TSelectionNumber>(field), typed);
    SetTransientTipObserver({});
    QCOMPARE(Box(), expected);
    QCOMPARE(tips, tip.isEmpty() ? QStringList() : QStringList{tip});
    CheckNumbersShowTheBox();
    // Return with a number typed applies it and goes on; in a field that cannot be typed in it is Select.
    QCOMPARE(window_->isVisible(),
             !window_->NumberField(static_cast<T_SelectIconForm::TSelectionNumber>(field))->isReadOnly());
    if (Box() != start) {
      QCOMPARE(window_->windowTitle(),
               Caption(100, static_cast<int>(expected.Width()), static_cast<int>(expected.Height())));
    }
  }

  // Select takes a number typed and not yet applied, and stays open when it is refused; Return with nothing typed is
  // Select; leaving a field applies it; Up and Down step a field's value (with Shift by ten), as a typed one.
  void typedNumbersAndTheKeys() {
    Open(300, 200);
    QLineEdit* left = ui().edtSelectionLeft;
    left->setFocus();
    left->selectAll();
    QTest::keyClicks(left, "7");
    ui().edtSelectionTop->setFocus();  // leaving the field
    QCOMPARE(Box(), (TFloatRect{7, 0, 51, 44}));
    QTest::keyClick(ui().edtSelectionTop, Qt::Key_Up, Qt::ShiftModifier);
    QTest::keyClick(ui().edtSelectionTop, Qt::Key_Up);
    QTest::keyClick(ui().edtSelectionTop, Qt::Key_Up);
    QTest::keyClick(ui().edtSelectionTop, Qt::Key_Down);
    QCOMPARE(Box(), (TFloatRect{7, 11, 51, 55}));
    QCOMPARE(ui().edtSelectionTop->text(), QString("11"));
    QTest::keyClick(ui().edtSelectionTop, Qt::Key_Left);  // moves the text cursor, not the box
    QCOMPARE(Box(), (TFloatRect{7, 11, 51, 55}));

    ui().edtSelectionTop->selectAll();
    QTest::keyClicks(ui().edtSelectionTop, "999");
    ui().SpeedButton1->click();
    QVERIFY(window_->isVisible());
    QCOMPARE(Box(), (TFloatRect{7, 11, 51, 55}));
    QCOMPARE(ui().edtSelectionTop->text(), QString("11"));

    left->setFocus();
    left->selectAll();
    QTest::keyClicks(left, "20");
    ui().SpeedButton1->click();
    QVERIFY(!window_->isVisible());
    QCOMPARE(window_->result(), int(QDialog::Accepted));
    QCOMPARE(Box(), (TFloatRect{20, 11, 64, 55}));

    Open(300, 200);
    QTest::keyClick(ui().edtSelectionLeft, Qt::Key_Return);
    QVERIFY(!window_->isVisible());
    QCOMPARE(window_->result(), int(QDialog::Accepted));
  }

  // However small the picture, the window opens wide enough for its title, with room for the title bar's buttons.
  void titleFitsAtOpening() {
    Open(20, 10);
    QFont bold = window_->font();
    bold.setBold(true);
    QVERIFY2(window_->frameGeometry().width() >= QFontMetrics(bold).horizontalAdvance(window_->windowTitle()) + 100,
             qPrintable(QString::number(window_->frameGeometry().width())));
    QVERIFY(ui().edtSelectionHeight->geometry().right() < ui().Panel3->width());
  }

  // The picture: copied in (nothing for null), the window sized from it within the screen, the box brought into
  // view, the buttons sharing the bottom panel, and the picture moved back out without a copy.
  void pictureAndWindow() {
    window_ = std::make_unique<T_SelectIconForm>();
    const QSize untouched = window_->size();
    window_->SetSourceImage(nullptr);
    QVERIFY(window_->GetSourceBitmap().Empty());
    QCOMPARE(window_->size(), untouched);

    const QSize screen = window_->screen()->geometry().size();
    Open(300, 100);
    QCOMPARE(window_->frameGeometry().size(), QSize(500, 300));
    QCOMPARE(window_->GetSourceBitmap(), Pattern(300, 100));
    QCOMPARE(ui().SpeedButton1->width(), ui().Panel1->contentsRect().width() / 2 - 8);
    QCOMPARE(ui().SpeedButton2->width(), ui().SpeedButton1->width());
    QVERIFY(ui().SpeedButton2->geometry().left() > ui().SpeedButton1->geometry().right());
    window_->resize(640, 400);
    QCOMPARE(ui().SpeedButton1->width(), ui().Panel1->contentsRect().width() / 2 - 8);

    const int width = screen.width() + 2000;
    const int height = screen.height() + 1000;
    Open(width, height, {1900, 1300, 1944, 1344});
    QCOMPARE(window_->frameGeometry().size(), QSize(screen.width() - 200, screen.height() - 200));
    const TRect box = window_->SelectionRubberband()->ViewRect();
    const QRect port = Port()->rect();
    QVERIFY(port.contains(QPoint(box.Left, box.Top)) && port.contains(QPoint(box.Right - 1, box.Bottom - 1)));

    const TBitmap32 taken = window_->TakeSourceBitmap();
    QCOMPARE(taken, Pattern(width, height));
    QVERIFY(window_->GetSourceBitmap().Empty());
  }
};

QTEST_MAIN(TestSelectIconForm)
#include "test_select_icon_form.moc"
