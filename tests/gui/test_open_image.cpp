// The open command: its questions, the range window, the cut of the base icon, and every way it can end.
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <memory>

#include "BaseIcon.h"
#include "BrenvaleConfigU.h"
#include "ColorPickerButton.h"
#include "GuiTestSupport.h"
#include "LayeredView.h"
#include "MainFrm.h"
#include "PngWriter.h"
#include "SelectIconFrm.h"
#include "ui_MainFrm.h"

namespace {

TBitmap32 Picture(int w, int h, int seed) {
  TBitmap32 p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.SetPixel(x, y, Color32(static_cast<std::uint8_t>(x * 3 + seed), static_cast<std::uint8_t>(y * 2),
                               static_cast<std::uint8_t>(seed)));
  return p;
}

// Answers the range window with Select, optionally moving the box first.
std::function<int(QDialog&)> Select(std::optional<TFloatRect> range = std::nullopt, TFloatRect* seen = nullptr) {
  return [range, seen](QDialog& dialog) {
    auto& form = dynamic_cast<T_SelectIconForm&>(dialog);
    if (seen != nullptr) *seen = form.InitialSelection;
    if (range) form.InitialSelection = *range, form.SetSourceImage(&form.GetSourceBitmap());
    return static_cast<int>(QDialog::Accepted);
  };
}

}  // namespace

class TestOpenImage : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<TScriptedDialogs> dialogs_;
  std::unique_ptr<T_MainFrm> window_;
  QString red_, blue_, junk_;

  Ui::T_MainFrm& ui() { return window_->Form(); }

 private slots:
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    red_ = dir_->filePath("red.png");
    blue_ = dir_->filePath("blue.jpg");  // a PNG by its first bytes, whatever the name says
    junk_ = dir_->filePath("junk.png");
    SavePngFile(red_.toStdString(), Picture(80, 60, 200));
    SavePngFile(blue_.toStdString(), Picture(50, 50, 10));
    QFile junk(junk_);
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("GIX89a not a picture");
    junk.close();
    dialogs_ = std::make_unique<TScriptedDialogs>();
    InitializeConfig(dir_->filePath("settings.ini").toStdString());
    Config->FrameColorNormal = RGBColor(0, 0, 255);
    window_ = std::make_unique<T_MainFrm>();
  }

  void cleanup() {
    window_.reset();
    delete Config;
    Config = nullptr;
    dialogs_.reset();
    dir_.reset();
  }

  void firstOpenCancelledAsksNothing() {
    ui().actOpenImage->trigger();
    QCOMPARE(dialogs_->OpenDialogs, 1);
    QVERIFY(dialogs_->Asked.isEmpty());
    QVERIFY(window_->SourceImage().Empty());
    QVERIFY(dialogs_->LastOpenFilter.startsWith("All (*.png *.gif *.jpg *.jpeg *.bmp)"));
  }

  void firstOpenLoadsCutsAndComposes() {
    dialogs_->OpenNames = {red_};
    dialogs_->Answers = {QMessageBox::No};
    dialogs_->ModalAnswers = {Select(TFloatRect{10, 5, 54, 49})};
    ui().actOpenImage->trigger();
    QCOMPARE(dialogs_->Asked, QStringList{"Reset settings to loaded at startup values?"});
    QCOMPARE(dialogs_->Modals, 1);
    QCOMPARE(window_->SourceRect(), (TFloatRect{10, 5, 54, 49}));
    TBitmap32 expected;
    CutBaseIcon(Picture(80, 60, 200), {10, 5, 54, 49}, expected);
    QCOMPARE(window_->BaseIcon(), expected);
    QCOMPARE(window_->Preview()->Bitmap().Size(), (TSize{176, 44}));
    QVERIFY(ui().actSaveImage->isEnabled());
    QVERIFY(window_->PrimaryCaptionRubberband()->Visible());
  }

  void unknownFileAfterResetYes() {
    ui().chkFrameVisible->setChecked(false);
    ui().edtPrimaryCaptionIcon1->setText("typed");
    dialogs_->OpenNames = {junk_};
    dialogs_->Answers = {QMessageBox::Yes};
    ui().actOpenImage->trigger();
    // The controls are reset from the settings, the message shown, and no range window follows.
    QVERIFY(ui().chkFrameVisible->isChecked());
    QVERIFY(ui().edtPrimaryCaptionIcon1->text().isEmpty());
    QCOMPARE(dialogs_->Errors, QStringList{"Unknown image file format."});
    QCOMPARE(dialogs_->Titles.constLast(), QString("Brenvale"));
    QCOMPARE(dialogs_->Modals, 0);
    // No picture yet: the next open asks the reset question again.
    dialogs_->OpenNames = {junk_};
    ui().actOpenImage->trigger();
    QCOMPARE(dialogs_->Asked.size(), 2);
    QCOMPARE(dialogs_->Asked.constLast(), QString("Reset settings to loaded at startup values?"));
  }

  void laterOpens() {
    dialogs_->OpenNames = {red_};
    dialogs_->ModalAnswers = {Select(TFloatRect{20, 10, 64, 54})};
    ui().actOpenImage->trigger();
    const TBitmap32 icon = window_->BaseIcon();

    // Yes: the same picture, the previous range, no file dialog.
    TFloatRect seen;
    dialogs_->Answers = {QMessageBox::Yes};
    dialogs_->ModalAnswers = {Select(std::nullopt, &seen)};
    ui().actOpenImage->trigger();
    QCOMPARE(dialogs_->OpenDialogs, 1);
    QCOMPARE(dialogs_->Asked.constLast(), QString("Select different range from previously loaded image file?"));
    QCOMPARE(dialogs_->Defaults.constLast(), QMessageBox::No);
    QCOMPARE(seen, (TFloatRect{20, 10, 64, 54}));
    QCOMPARE(window_->BaseIcon(), icon);

    // No, then the file dialog cancelled: nothing changes.
    dialogs_->Answers = {QMessageBox::No};
    ui().actOpenImage->trigger();
    QCOMPARE(dialogs_->OpenDialogs, 2);
    QCOMPARE(dialogs_->Modals, 2);
    QCOMPARE(window_->SourceRect(), (TFloatRect{20, 10, 64, 54}));

    // Cancel (or Escape): nothing at all.
    dialogs_->Answers = {QMessageBox::Cancel};
    ui().actOpenImage->trigger();
    QCOMPARE(dialogs_->OpenDialogs, 2);

    // A load error leaves picture, range and icon as they were.
    dialogs_->Answers = {QMessageBox::No};
    dialogs_->OpenNames = {dir_->filePath("gone.png")};
    ui().actOpenImage->trigger();
    QCOMPARE(dialogs_->Errors.size(), 1);
    QVERIFY(dialogs_->Errors.constFirst().startsWith("Cannot open file \""));
    QCOMPARE(window_->SourceImage().Width(), 80);
    QCOMPARE(window_->SourceRect(), (TFloatRect{20, 10, 64, 54}));
    QCOMPARE(window_->BaseIcon(), icon);

    // No and a new picture: the window opens at (0, 0, 44, 44); Cancel there keeps the new picture but not
    // the range or the icon.
    dialogs_->Answers = {QMessageBox::No};
    dialogs_->OpenNames = {blue_};
    dialogs_->ModalAnswers = {[&seen](QDialog& d) {
      seen = dynamic_cast<T_SelectIconForm&>(d).InitialSelection;
      return static_cast<int>(QDialog::Rejected);
    }};
    ui().actOpenImage->trigger();
    QCOMPARE(seen, (TFloatRect{0, 0, 44, 44}));
    QCOMPARE(window_->SourceImage().Width(), 50);
    QCOMPARE(window_->BaseIcon(), icon);
  }

  void smallPictureClearsTheUncoveredPart() {
    const QString tiny = dir_->filePath("tiny.png");
    SavePngFile(tiny.toStdString(), Picture(30, 30, 99));
    dialogs_->OpenNames = {red_};
    dialogs_->ModalAnswers = {Select()};
    ui().actOpenImage->trigger();
    dialogs_->Answers = {QMessageBox::No};
    dialogs_->OpenNames = {tiny};
    dialogs_->ModalAnswers = {Select()};
    ui().actOpenImage->trigger();
    QCOMPARE(window_->BaseIcon().Pixel(29, 29), Picture(30, 30, 99).Pixel(29, 29));
    QCOMPARE(window_->BaseIcon().Pixel(35, 10), 0u);
  }

  void droppedFileRunsTheOpenCommand() {
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(red_)});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(window_.get(), &enter);
    QVERIFY(enter.isAccepted());
    dialogs_->ModalAnswers = {Select()};
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(window_.get(), &drop);
    QTRY_COMPARE(dialogs_->Modals, 1);
    QCOMPARE(dialogs_->OpenDialogs, 0);
    QCOMPARE(window_->SourceImage().Width(), 80);
    QVERIFY(ui().actSaveImage->isEnabled());
    // Anything but one local file is refused by the drop cursor.
    QMimeData text;
    text.setText("hello");
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, {});
    QApplication::sendEvent(window_.get(), &refused);
    QVERIFY(!refused.isAccepted());
  }
};

QTEST_MAIN(TestOpenImage)
#include "test_open_image.moc"
