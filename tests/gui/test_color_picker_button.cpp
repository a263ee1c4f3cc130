// The colour drop-down button: one Changed per actual change, the grid (by call, by a real click in the open
// drop-down, by keyboard), "More colors..." through the dialog seam, and the swatch on the face.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSet>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "ColorPickerButton.h"
#include "GuiTestSupport.h"

namespace {

constexpr TColor kSomeColor = RGBColor(12, 200, 99);  // in no grid cell and in no style's palette

QAction* MoreColorsAction(QMenu* menu) {
  for (QAction* action : menu->actions()) {
    if (action->text() == QStringLiteral("More colors...")) return action;
  }
  return nullptr;
}

QAbstractButton* Swatch(QMenu* menu, int index) {
  return menu->findChild<QAbstractButton*>(QStringLiteral("swatch%1").arg(index));
}

// Runs `step` once the drop-down is up, for paths that open it with a blocking exec. A guard closes the drop-down
// after a while so that a step that fails to close it ends the test instead of hanging it.
void WhenOpen(QMenu* menu, std::function<void()> step) {
  QTimer::singleShot(0, menu, [menu, step] {
    if (menu->isVisible()) step();
  });
  QTimer::singleShot(3000, menu, [menu] { menu->hide(); });
}

}  // namespace

class TestColorPickerButton : public QObject {
  Q_OBJECT

 private slots:
  void SetFromCodeEmitsOncePerChange() {
    TColorPickerButton button;
    QSignalSpy changed(&button, &TColorPickerButton::Changed);
    QCOMPARE(button.SelectionColor(), TColor{0});
    button.SetSelectionColor(0);
    QCOMPARE(changed.count(), 0);
    button.SetSelectionColor(kSomeColor);
    button.SetSelectionColor(kSomeColor);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(button.SelectionColor(), kSomeColor);
    // A system colour value is kept as it is, not as the colour it looks up.
    button.SetSelectionColor(clBtnFace);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(button.SelectionColor(), clBtnFace);
    button.SetSelectionColor(RGBColor(240, 240, 240));
    QCOMPARE(changed.count(), 3);
  }

  void PickFromGrid_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("picks");
    QTest::newRow("first") << 0 << true;
    QTest::newRow("middle") << 13 << true;
    QTest::newRow("last") << 39 << true;
    QTest::newRow("past the end") << 40 << false;
    QTest::newRow("negative") << -2 << false;
  }
  void PickFromGrid() {
    QFETCH(int, index);
    QFETCH(bool, picks);
    TScriptedDialogs dialogs;  // no colour dialog may be asked
    TColorPickerButton button;
    button.SetSelectionColor(kSomeColor);
    QSignalSpy changed(&button, &TColorPickerButton::Changed);
    button.PickFromGrid(index);
    button.PickFromGrid(index);  // the same colour again changes nothing
    QCOMPARE(changed.count(), picks ? 1 : 0);
    QCOMPARE(button.SelectionColor(),
             picks ? TColorPickerButton::GridColors()[static_cast<std::size_t>(index)] : kSomeColor);
  }

  // A real click on a swatch of the open drop-down, opened from code and by pressing the button itself.
  void ClickOnOpenDropDown_data() {
    QTest::addColumn<bool>("byButton");
    QTest::newRow("popup") << false;
    QTest::newRow("button press") << true;
  }
  void ClickOnOpenDropDown() {
    QFETCH(bool, byButton);
    QWidget window;
    auto* button = new TColorPickerButton(&window);
    button->setGeometry(10, 10, 45, 22);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy changed(button, &TColorPickerButton::Changed);
    QMenu* menu = button->DropDown();
    QAbstractButton* swatch = Swatch(menu, 5);
    QVERIFY(swatch != nullptr);

    if (byButton) {
      WhenOpen(menu, [swatch] { QTest::mouseClick(swatch, Qt::LeftButton); });
      QTest::mouseClick(button, Qt::LeftButton);  // returns when the drop-down has closed
    } else {
      menu->popup(button->mapToGlobal(QPoint(0, button->height())));
      QTRY_VERIFY(menu->isVisible());
      QTest::mouseClick(swatch, Qt::LeftButton);
    }
    QCOMPARE(changed.count(), 1);
    QCOMPARE(button->SelectionColor(), TColorPickerButton::GridColors()[5]);
    QTRY_VERIFY(!menu->isVisible());
  }

  // The button takes the keyboard focus; Space opens the drop-down, Down enters the grid, the arrow keys move over
  // it and Return picks.
  void KeyboardPicksFromGrid() {
    QWidget window;
    auto* button = new TColorPickerButton(&window);
    button->setGeometry(10, 10, 45, 22);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    button->setFocus(Qt::TabFocusReason);
    QVERIFY(button->hasFocus());
    QSignalSpy changed(button, &TColorPickerButton::Changed);
    QMenu* menu = button->DropDown();
    // Keys reach the open drop-down as the window system delivers them: through its window.
    WhenOpen(menu, [menu] {
      for (Qt::Key key : {Qt::Key_Down, Qt::Key_Right, Qt::Key_Down, Qt::Key_Return}) {
        QTest::keyClick(menu->windowHandle(), key);
      }
    });
    QTest::keyClick(button, Qt::Key_Space);
    QTRY_VERIFY(!menu->isVisible());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(button->SelectionColor(), TColorPickerButton::GridColors()[TColorPickerButton::kGridColumns + 1]);
  }

  void MoreColorsConfirmedSetsTheColour() {
    TScriptedDialogs dialogs;
    dialogs.ColorAnswers = {QColor(1, 2, 3), QColor(1, 2, 3)};
    TColorPickerButton button;
    QSignalSpy changed(&button, &TColorPickerButton::Changed);
    button.PickFromGrid(-1);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(button.SelectionColor(), RGBColor(1, 2, 3));
    // The menu entry, with its exact caption, leads to the same dialog; the same colour again changes nothing.
    QAction* more = MoreColorsAction(button.DropDown());
    QVERIFY(more != nullptr);
    more->trigger();
    QTRY_VERIFY(dialogs.ColorAnswers.empty());
    QCOMPARE(changed.count(), 1);
  }

  void MoreColorsCancelledChangesNothing() {
    TScriptedDialogs dialogs;  // no answer: the dialog is cancelled
    TColorPickerButton button;
    button.SetSelectionColor(kSomeColor);
    QSignalSpy changed(&button, &TColorPickerButton::Changed);
    button.PickFromGrid(-1);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(button.SelectionColor(), kSomeColor);
  }

  // The standard colour dialog starts from the colour shown: a system colour value at the colour it looks up.
  // Closing it changes nothing.
  void MoreColorsStartsFromTheCurrentColour() {
    TColorPickerButton button;
    button.SetSelectionColor(clSystemColor | 2u);
    QSignalSpy changed(&button, &TColorPickerButton::Changed);
    QColor start;
    QTimer closer;
    int tries = 0;
    connect(&closer, &QTimer::timeout, &closer, [&] {
      auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
      if (dialog != nullptr) start = dialog->currentColor();
      if (dialog != nullptr || ++tries > 100) {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
      }
    });
    closer.start(20);
    button.PickFromGrid(-1);
    closer.stop();
    QCOMPARE(start, QColor(153, 180, 209));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(button.SelectionColor(), clSystemColor | 2u);
  }

  void GridHoldsCommonColoursOnly() {
    const auto& colors = TColorPickerButton::GridColors();
    QCOMPARE(static_cast<int>(colors.size()), 40);
    QSet<TColor> distinct;
    for (TColor c : colors) {
      QVERIFY2((c & 0xFF000000u) == 0, qPrintable(QString::number(c, 16)));
      distinct.insert(c);
    }
    QCOMPARE(distinct.size(), 40);
    QVERIFY(distinct.contains(RGBColor(0, 0, 0)));
    QVERIFY(distinct.contains(RGBColor(255, 255, 255)));
    // The drop-down shows one swatch per colour and the one custom-colour entry.
    TColorPickerButton button;
    QCOMPARE(button.DropDown()->findChildren<QAbstractButton*>(QRegularExpression("^swatch\\d+$")).size(), 40);
    QVERIFY(MoreColorsAction(button.DropDown()) != nullptr);
  }

  void FaceShowsTheColour_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<TColor>("color");
    QTest::addColumn<QColor>("shown");
    for (const QSize& size : {QSize(45, 22), QSize(64, 25)}) {
      const QByteArray name = QByteArray::number(size.width()) + "x" + QByteArray::number(size.height());
      QTest::newRow(name + " user colour") << size << kSomeColor << QColor(12, 200, 99);
      QTest::newRow(name + " system colour") << size << (clSystemColor | 2u) << QColor(153, 180, 209);
    }
  }
  void FaceShowsTheColour() {
    QFETCH(QSize, size);
    QFETCH(TColor, color);
    QFETCH(QColor, shown);
    TColorPickerButton button;
    button.setFixedSize(size);
    button.SetSelectionColor(color);
    const QImage face = button.grab().toImage().convertToFormat(QImage::Format_RGB32);
    int hits = 0;
    for (int y = 0; y < face.height(); ++y) {
      for (int x = 0; x < face.width(); ++x) hits += face.pixelColor(x, y) == shown ? 1 : 0;
    }
    // A swatch of a fair share of the face, not a stray pixel.
    QVERIFY2(hits >= size.width() * size.height() / 5, qPrintable(QString::number(hits)));
  }
};

QTEST_MAIN(TestColorPickerButton)
#include "test_color_picker_button.moc"
