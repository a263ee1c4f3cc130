// The main window at the keyboard: shortcuts, mnemonics, the caption boxes moved by the arrow keys, and the undo
// history (every change undone and redone exactly, merged gestures, nothing written to the settings file).
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QMimeData>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <memory>

#include "ColorPickerButton.h"
#include "GuiTestSupport.h"
#include "LayeredView.h"
#include "MainFrm.h"
#include "SelectIconFrm.h"
#include "UndoHistory.h"
#include "codec/PngWriter.h"
#include "settings/BrenvaleConfigU.h"
#include "ui_MainFrm.h"

namespace {

TBitmap32 Picture(int w, int h, int seed) {
  TBitmap32 p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.SetPixel(x, y,
                 Color32(static_cast<std::uint8_t>(x * 4 + seed), static_cast<std::uint8_t>(y * 5),
                         static_cast<std::uint8_t>(200 - x - y + seed)));
  return p;
}

// Answers the range window with Select at `range`.
std::function<int(QDialog&)> SelectAt(TFloatRect range) {
  return [range](QDialog& dialog) {
    auto& form = dynamic_cast<T_SelectIconForm&>(dialog);
    form.InitialSelection = range;
    form.SetSourceImage(&form.GetSourceBitmap());
    return static_cast<int>(QDialog::Accepted);
  };
}

}  // namespace

class TestKeyboardAndUndo : public QObject, TWindowFixture {
  Q_OBJECT

 private:
  QString picture_;

  // The first picture, through the open command, without resetting anything.
  void OpenPicture() {
    dialogs_->OpenNames = {picture_};
    dialogs_->Answers = {QMessageBox::No};
    dialogs_->ModalAnswers = {SelectAt({3, 2, 47, 46})};
    ui().actOpenImage->trigger();
    WaitForLoad(*window_);
    QVERIFY(!window_->BaseIcon().Empty());
  }
  // Keys go where the focus is, as a person's keys do.
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : window_.get();
    QTest::keyClick(target, key, modifiers);
  }
  // One gesture of a user, by name; each is expected to make exactly one undo step.
  void Gesture(const QString& name) {
    if (name == "slider keys") {
      ui().tbIconHue->setFocus();
      for (int i = 0; i < 5; ++i) Key(Qt::Key_Right);
      Key(Qt::Key_PageUp);
    } else if (name == "slider drag") {
      QSlider* bar = ui().tbIconSaturation;
      bar->setSliderDown(true);
      for (int v : {5, 12, 30, 24}) bar->setSliderPosition(v);
      bar->setSliderDown(false);
    } else if (name == "typing") {
      ui().edtPrimaryCaptionIcon1->setFocus();
      QTest::keyClicks(ui().edtPrimaryCaptionIcon1, "Sale");
      ui().btnPrimaryInsertCurrency->click();  // the currency character goes with the typing
      Key(Qt::Key_Backspace);
      QTest::keyClicks(ui().edtPrimaryCaptionIcon1, "9");
    } else if (name == "box drag") {
      Zoom(2);
      Drag({20, 30}, {16.5, 25}, 6);
    } else if (name == "box nudges") {
      Preview()->setFocus();
      Key(Qt::Key_Right);
      Key(Qt::Key_Right);
      Key(Qt::Key_Up);
    } else if (name == "accepted range") {
      dialogs_->Answers = {QMessageBox::Yes};
      dialogs_->ModalAnswers = {SelectAt({10, 4, 54, 48})};
      Key(Qt::Key_O, Qt::ControlModifier);
      WaitForLoad(*window_);
    } else if (name == "new picture") {
      const QString other = dir_->filePath("other.png");
      SavePngFile(other.toStdString(), Picture(70, 50, 90));
      dialogs_->ModalAnswers = {SelectAt({1, 1, 45, 45})};
      window_->OpenImageFile(other);
      WaitForLoad(*window_);
    } else if (name == "lock press") {
      ui().sbIcon3Lock->click();  // copies icon 1's values into icon 3, nested in the click
    } else if (name == "copy captions") {
      ui().btnPrimaryCopyCaption->click();  // three edits set, each composing, nested in the command
    } else if (name == "double width") {
      ui().chkFrameDoubleWidth->click();  // unticks rounded corners, nested
    } else if (name == "colour") {
      ui().colpFrameNormal->PickFromGrid(5);
    } else if (name == "font") {
      dialogs_->FontAnswers = {[](TFont& f) {
        f.Name = "DejaVu Serif";
        f.Size = 13;
        return true;
      }};
      ui().btnSecondaryFontSelect->click();
    } else if (name == "aa level") {
      ui().cbSecondaryCaptionAALevel->setFocus();
      Key(Qt::Key_Down);
      Key(Qt::Key_Down);
    } else {
      QFAIL(qPrintable("unknown gesture " + name));
    }
  }

 private slots:
  void init() {
    InitWindowFixture();
    picture_ = dir_->filePath("picture.png");
    SavePngFile(picture_.toStdString(), Picture(64, 56, 0));
  }
  void cleanup() { CleanupWindowFixture(); }

  // Each command's shortcut does the command; the shortcuts work wherever the focus is in the window.
  void shortcuts_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("effect");
    const int ctrl = Qt::ControlModifier;
    QTest::newRow("Ctrl+O") << int(Qt::Key_O) << ctrl << "open";
    QTest::newRow("Ctrl+S") << int(Qt::Key_S) << ctrl << "save";
    QTest::newRow("Ctrl+Q") << int(Qt::Key_Q) << ctrl << "close";
    QTest::newRow("Ctrl+Z") << int(Qt::Key_Z) << ctrl << "undo";
    QTest::newRow("Ctrl+Shift+Z") << int(Qt::Key_Z) << int(ctrl | Qt::ShiftModifier) << "redo";
    QTest::newRow("Ctrl+Y") << int(Qt::Key_Y) << ctrl << "redo";
    QTest::newRow("Ctrl+C") << int(Qt::Key_C) << ctrl << "copy";
    QTest::newRow("Ctrl+V") << int(Qt::Key_V) << ctrl << "paste";
    QTest::newRow("Ctrl+plus") << int(Qt::Key_Plus) << ctrl << "zoom in";
    QTest::newRow("Ctrl+=") << int(Qt::Key_Equal) << ctrl << "zoom in";
    QTest::newRow("Ctrl+minus") << int(Qt::Key_Minus) << ctrl << "zoom out";
    QTest::newRow("Alt+O") << int(Qt::Key_O) << int(Qt::AltModifier) << "open";
    QTest::newRow("Alt+S") << int(Qt::Key_S) << int(Qt::AltModifier) << "save";
    QTest::newRow("Alt+C") << int(Qt::Key_C) << int(Qt::AltModifier) << "close";
  }
  void shortcuts() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, effect);
    Start();
    OpenPicture();
    ui().chkFrameVisible->click();  // a change to undo
    if (effect == "redo") window_->Undo();
    if (effect == "zoom out") Zoom(3);
    const bool visible = ui().chkFrameVisible->isChecked();
    ui().chkSecondaryCaptionIcon2Visible->setFocus();  // anywhere but the command buttons
    QGuiApplication::clipboard()->clear();
    dialogs_->Answers = {QMessageBox::Cancel};  // the open command's question, or No to the close question

    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key), Qt::KeyboardModifiers(modifiers));
    if (modifiers == Qt::AltModifier) QTest::qWait(200);  // a mnemonic clicks its button in an animated way

    if (effect == "open")
      QCOMPARE(dialogs_->Asked.constLast(), QString("Select different range from previously loaded image file?"));
    if (effect == "save") QCOMPARE(dialogs_->SaveDialogs, 1);
    if (effect == "close") QCOMPARE(dialogs_->Asked.constLast(), QString("Close application?"));
    if (effect == "undo") QCOMPARE(ui().chkFrameVisible->isChecked(), !visible);
    if (effect == "redo") QCOMPARE(ui().chkFrameVisible->isChecked(), !visible);
    if (effect == "copy") QVERIFY(QGuiApplication::clipboard()->mimeData()->hasFormat("image/png"));
    if (effect == "zoom in") QCOMPARE(Preview()->Scale(), 2.0f);
    if (effect == "zoom out") QCOMPARE(Preview()->Scale(), 2.0f);
    if (effect == "paste") QCOMPARE(dialogs_->Modals, 1);  // nothing on the clipboard: nothing happens
    QVERIFY(window_->isVisible());
  }

  // The shortcuts show in the buttons' tool tips after their hints; the three commands and the group boxes carry
  // mnemonics without changing their visible texts; the keyboard starts on "Open image".
  void toolTipsMnemonicsAndFocus() {
    Start();
    QCOMPARE(QApplication::focusWidget(), ui().btnOpenImage);
    QCOMPARE(ui().btnOpenImage->toolTip(),
             QString("Open image with base icon or select range from opened file (Ctrl+O)"));
    QCOMPARE(ui().btnSaveImage->toolTip(), QString("Save output image (Ctrl+S)"));
    QCOMPARE(ui().btnClose->toolTip(), QString("Close application (Ctrl+Q)"));
    QCOMPARE(ui().btnScaleUp->toolTip(), QString("Zoom in (Ctrl++)"));
    QCOMPARE(ui().btnScaleDown->toolTip(), QString("Zoom out (Ctrl+-)"));
    QCOMPARE(ui().btnOpenImage->text(), QString("&Open image"));
    QCOMPARE(ui().btnClose->text(), QString("&Close"));
    QCOMPARE(ui().btnPrimaryFontSelect->text(), QString("Font..."));
    QCOMPARE(QString(ui().gbSecondaryCaption->title()).remove('&'), QString(" Secondary caption: "));

    // A group box's mnemonic takes the keyboard to its first control.
    const struct {
      Qt::Key Key;
      QWidget* First;
    } groups[] = {{Qt::Key_P, ui().chkPrimaryCaptionIcon1Visible},
                  {Qt::Key_E, ui().chkSecondaryCaptionIcon1Visible},
                  {Qt::Key_F, ui().chkFrameVisible},
                  {Qt::Key_I, ui().rbGraphicsIcon1}};
    for (const auto& group : groups) {
      Key(group.Key, Qt::AltModifier);
      QCOMPARE(QApplication::focusWidget(), group.First);
    }
    // Tab runs from the commands round to the preview.
    ui().btnClose->setFocus();
    Key(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Preview()));
  }

  // With the preview focused the arrow keys move the last grabbed caption box (the primary one at first) by one
  // strip pixel under the drag's rules: kept inside icon 1, shrinking at its border, never below the least size;
  // a run of keys is one drag, so the box gets its size back when it comes inside again.
  void arrowKeysMoveCaptionBoxes() {
    Start();
    Preview()->setFocus();
    Key(Qt::Key_Left);  // no picture: the boxes are hidden and stay
    QCOMPARE(window_->PrimaryCaptionRubberband()->Location(), (TFloatRect{10, 26, 36, 40}));
    OpenPicture();
    ui().edtPrimaryCaptionIcon1->setText("Go");
    Preview()->setFocus();
    const TBitmap32 before = window_->CaptureImage();
    Key(Qt::Key_Right);
    Key(Qt::Key_Down);
    QCOMPARE(window_->PrimaryCaptionRubberband()->Location(), (TFloatRect{11, 27, 37, 41}));
    QCOMPARE(window_->CaptionLayer(3)->Location(), (TFloatRect{99, 27, 125, 41}));
    QVERIFY(window_->CaptureImage() != before);
    for (int i = 0; i < 30; ++i) Key(Qt::Key_Left);
    QCOMPARE(window_->PrimaryCaptionRubberband()->Location(), (TFloatRect{0, 27, 12, 41}));  // 12: least width
    for (int i = 0; i < 25; ++i) Key(Qt::Key_Right);
    QCOMPARE(window_->PrimaryCaptionRubberband()->Location(), (TFloatRect{11, 27, 37, 41}));

    // A grabbed box is the one the keys move from then on.
    Zoom(2);
    const TFloatRect s = window_->SecondaryCaptionRubberband()->Location();
    Drag({(s.Left + s.Right) / 2, (s.Top + s.Bottom) / 2}, {(s.Left + s.Right) / 2, (s.Top + s.Bottom) / 2}, 1);
    QCOMPARE(window_->NudgedCaptionBox(), window_->SecondaryCaptionRubberband());
    Preview()->setFocus();
    for (int i = 0; i < 6; ++i) Key(Qt::Key_Up);
    QCOMPARE(window_->SecondaryCaptionRubberband()->Location(), (TFloatRect{s.Left, 0, s.Right, s.Bottom - s.Top}));
    QCOMPARE(window_->PrimaryCaptionRubberband()->Location(), (TFloatRect{11, 27, 37, 41}));
  }

  // Every kind of change is one step: Ctrl+Z puts back the state before it exactly (the saved image byte for byte,
  // the controls, the fonts, the boxes, the live values), and Ctrl+Shift+Z and Ctrl+Y the state after it.
  void undoRedoRestoreExactly_data() {
    QTest::addColumn<QString>("gesture");
    for (const char* g : {"slider keys", "slider drag", "typing", "box drag", "box nudges", "accepted range",
                          "new picture", "lock press", "copy captions", "double width", "colour", "font", "aa level"})
      QTest::newRow(g) << QString(g);
  }
  void undoRedoRestoreExactly() {
    QFETCH(QString, gesture);
    Start("[graphics]\nicon3_lock=0\nicon3_hue=-20\n");
    ui().edtSecondaryCaptionIcon3->setText("3");  // typed before there is a picture
    OpenPicture();
    // Something done before, so that the step undone is not the only one.
    ui().edtPrimaryCaptionIcon1->setFocus();
    QTest::keyClicks(ui().edtPrimaryCaptionIcon1, "Go");
    ui().tbIconHue->setValue(30);
    const TStripDocument before = window_->State();
    const TBitmap32 imageBefore = window_->CaptureImage();

    Gesture(gesture);
    const TStripDocument after = window_->State();
    const TBitmap32 imageAfter = window_->CaptureImage();
    QVERIFY(!after.SameContent(before));

    ui().chkFrameRoundedCorners->setFocus();  // the focus is not in a caption edit
    Key(Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(window_->State() == before);
    QCOMPARE(window_->CaptureImage(), imageBefore);
    QCOMPARE(window_->IconStrip(), window_->Preview()->Bitmap());
    Key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(window_->State() == after);
    QCOMPARE(window_->CaptureImage(), imageAfter);
    window_->Undo();
    Key(Qt::Key_Y, Qt::ControlModifier);
    QVERIFY(window_->State() == after);
    QVERIFY(!window_->CanRedo());

    // The step before is still there, and the first one goes back to the window without a picture.
    while (window_->CanUndo()) window_->Undo();
    QVERIFY(window_->BaseIcon().Empty());
    QVERIFY(window_->Preview()->Bitmap().Empty());
    QVERIFY(!ui().actSaveImage->isEnabled());
    QVERIFY(!window_->PrimaryCaptionRubberband()->Visible());
    for (int layer : {2, 3, 4, 7, 8, 9}) {
      const TBitmap32& copy = window_->CaptionLayer(layer)->Bitmap();
      QCOMPARE(std::count(copy.Bits(), copy.Bits() + copy.Width() * copy.Height(), 0u),
               static_cast<std::ptrdiff_t>(copy.Width() * copy.Height()));
    }
  }

  // Consecutive changes of one control in one gesture merge; another control, a new press, the focus moving or an
  // undo start a new step; a merged run that ends where it began leaves no step.
  void mergedSteps() {
    Start();
    OpenPicture();
    const TStripDocument opened = window_->State();
    QLineEdit* one = ui().edtPrimaryCaptionIcon1;
    QLineEdit* two = ui().edtPrimaryCaptionIcon2;
    one->setFocus();
    QTest::keyClicks(one, "abc");
    two->setFocus();
    QTest::keyClicks(two, "de");
    one->setFocus();
    QTest::keyClicks(one, "f");
    // Ctrl+Z in a caption edit is the window's undo: the whole run of typing goes at once.
    Key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(one->text(), QString("abc"));
    QCOMPARE(two->text(), QString("de"));
    Key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(two->text(), QString());
    Key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(one->text(), QString());
    QVERIFY(window_->State() == opened);
    Key(Qt::Key_Z, Qt::ControlModifier);  // the picture; the edit never undoes on its own
    QCOMPARE(one->text(), QString());
    QVERIFY(window_->BaseIcon().Empty());
    Key(Qt::Key_Y, Qt::ControlModifier);
    QVERIFY(window_->State() == opened);

    // Two drags of a thumb are two steps; arrow keys after a drag are another.
    QSlider* bar = ui().tbIconLuminance;
    for (int run = 0; run < 2; ++run) {
      bar->setSliderDown(true);
      bar->setSliderPosition(bar->value() + 10);
      bar->setSliderPosition(bar->value() + 10);
      bar->setSliderDown(false);
    }
    bar->setFocus();
    Key(Qt::Key_Right);
    Key(Qt::Key_Right);
    QCOMPARE(Config->IconLum[0], 42);
    window_->Undo();
    QCOMPARE(Config->IconLum[0], 40);
    window_->Undo();
    QCOMPARE(Config->IconLum[0], 20);
    window_->Undo();
    QCOMPARE(Config->IconLum[0], 0);

    // Typing and deleting it again leaves nothing to undo; choosing another icon is no step of its own.
    one->setFocus();
    QTest::keyClicks(one, "xy");
    Key(Qt::Key_Backspace);
    Key(Qt::Key_Backspace);
    ui().rbGraphicsIcon3->click();
    ui().rbGraphicsIcon1->click();
    QVERIFY(window_->State() == opened);
    window_->Undo();
    QVERIFY(window_->BaseIcon().Empty());
  }

  // Undo and redo touch nothing but the window: the settings file is not read or written, and what the window
  // writes at close is what it shows. A run whose changes are all undone leaves the same file as a run without
  // changes, its untouched caption boxes (absurd ones included) byte for byte.
  void undoneChangesLeaveTheSettingsFileAsItWas() {
    const char* ini =
        "[caption_primary]\nleft=-2000000000\nwidth=2147483647\n[caption_secondary]\nleft=3\n"
        "top=7\n[graphics]\nicon2_lock=0\n";
    Start(ini);
    Finish();
    const QByteArray untouched = FileBytes(SettingsPath());
    QVERIFY(untouched.contains("left=-2000000000\n"));
    QVERIFY(untouched.contains("width=2147483647\n"));

    Start();  // the file the first run left
    OpenPicture();
    Zoom(2);
    const TFloatRect s = window_->SecondaryCaptionRubberband()->Location();
    Drag({s.Left + 3, s.Top + 3}, {s.Left + 8, s.Top + 6});
    ui().rbGraphicsIcon2->click();
    ui().tbIconHue->setValue(-45);
    ui().sbIcon2Lock->click();
    ui().chkFrameDoubleWidth->click();
    ui().colpPrimaryFont->PickFromGrid(9);
    const QByteArray during = FileBytes(SettingsPath());
    QCOMPARE(during, untouched);
    Zoom(1);  // the zoom is the view, not a change: it is not undone
    while (window_->CanUndo()) window_->Undo();
    while (window_->CanRedo()) window_->Redo();
    while (window_->CanUndo()) window_->Undo();
    QCOMPARE(FileBytes(SettingsPath()), untouched);
    QCOMPARE(Preview()->Scale(), 1.0f);
    Finish();
    QCOMPARE(FileBytes(SettingsPath()), untouched);
  }

  // A dragged box is written back rounded to whole pixels; undone, it is not written back at all.
  void movedBoxesAreWrittenBack() {
    Start("[caption_primary]\nleft=10\ntop=26\nwidth=26\nheight=14\n");
    OpenPicture();
    Zoom(4);
    Drag({20, 30}, {18.5, 30.75}, 2);
    QCOMPARE(window_->PrimaryCaptionRubberband()->Location(), (TFloatRect{8.5f, 26.75f, 34.5f, 40.75f}));
    Finish();
    const QByteArray text = FileBytes(SettingsPath());
    QVERIFY2(text.contains("left=9\ntop=27\nwidth=26\nheight=14\n"), text.constData());
  }

  // The history keeps a bounded number of steps and of distinct pictures; the oldest steps go first, and a new
  // step after an undo drops the steps that could have been redone.
  void historyBounds() {
    TUndoHistory history(3, 2);
    std::vector<TStripDocument> states(8);
    for (std::size_t i = 0; i < states.size(); ++i) states[i].SourceRect.Left = static_cast<float>(i);
    for (std::size_t i = 1; i < 6; ++i) {
      history.Record(states[i - 1], states[i], nullptr);
    }
    QCOMPARE(history.Size(), std::size_t{3});
    QCOMPARE(history.Undo().SourceRect.Left, 4.0f);
    QCOMPARE(history.Undo().SourceRect.Left, 3.0f);
    history.Record(states[3], states[7], nullptr);
    QCOMPARE(history.Size(), std::size_t{2});
    QVERIFY(!history.CanRedo());

    TUndoHistory pictures(100, 2);
    TStripDocument a, b, c;
    a.Picture = std::make_shared<const TPicture>(TPicture{Picture(10, 10, 1), {}});
    b.Picture = std::make_shared<const TPicture>(TPicture{Picture(10, 10, 2), {}});
    c.Picture = std::make_shared<const TPicture>(TPicture{Picture(10, 10, 3), {}});
    pictures.Record(a, b, nullptr);
    pictures.Record(b, c, nullptr);
    QCOMPARE(pictures.Size(), std::size_t{1});
    QVERIFY(pictures.Undo().Picture == b.Picture);
  }

  // The pictures of the history stay within its byte bound as well (1 GiB in the window): the oldest steps go
  // first, and the newest step stays even when its pictures alone weigh more.
  void historyPictureBytes() {
    QCOMPARE(TUndoHistory::kMaxPictureBytes, std::uint64_t{1} << 30);
    const std::uint64_t onePicture = 100 * 100 * 4;
    TUndoHistory history(100, 100, 2 * onePicture);
    TStripDocument a, b, c, large;
    a.Picture = std::make_shared<const TPicture>(TPicture{Picture(100, 100, 1), {}});
    b.Picture = std::make_shared<const TPicture>(TPicture{Picture(100, 100, 2), {}});
    c.Picture = std::make_shared<const TPicture>(TPicture{Picture(100, 100, 3), {}});
    large.Picture = std::make_shared<const TPicture>(TPicture{Picture(300, 100, 4), {}});
    history.Record(a, b, nullptr);
    QCOMPARE(history.Size(), std::size_t{1});
    history.Record(b, c, nullptr);
    QCOMPARE(history.Size(), std::size_t{1});
    history.Record(c, large, nullptr);
    QCOMPARE(history.Size(), std::size_t{1});
    QVERIFY(history.Undo().Picture == c.Picture);
    QVERIFY(history.Redo().Picture == large.Picture);
  }
};

QTEST_MAIN(TestKeyboardAndUndo)
#include "test_keyboard_and_undo.moc"
