// The open command: its questions, the range window, the cut of the base icon, and every way it can end.
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <memory>

#include "ColorPickerButton.h"
#include "GuiTestSupport.h"
#include "LayeredView.h"
#include "MainFrm.h"
#include "SelectIconFrm.h"
#include "codec/PngWriter.h"
#include "raster/BaseIcon.h"
#include "settings/BrenvaleConfigU.h"
#include "ui_MainFrm.h"

namespace {

// Builds a picture whose pixels depend on their position, so a cut taken at the wrong offset does
// not match. Red rises by 3 per column, green by 2 per row, and blue is the seed. The casts keep
// the low 8 bits: with seed 200, column 10 of row 5 gives (230, 10, 200), while column 19 gives
// 257, stored as 1.
TBitmap32 Picture(int w, int h, int seed) {
  TBitmap32 p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.SetPixel(x, y,
                 Color32(static_cast<std::uint8_t>(x * 3 + seed), static_cast<std::uint8_t>(y * 2),
                         static_cast<std::uint8_t>(seed)));
  return p;
}

// Answers the range window with Select, optionally moving the box first.
std::function<int(QDialog&)> Select(std::optional<TFloatRect> range = std::nullopt, TFloatRect* seen = nullptr) {
  // The range is captured by value, but seen is a bare pointer, so the rectangle it names must
  // still exist when the window opens.
  return [range, seen](QDialog& dialog) {
    // The reference cast throws std::bad_cast if some other dialog turns up, so an unexpected
    // window cannot pass as the range window.
    auto& form = dynamic_cast<T_SelectIconForm&>(dialog);
    // Read before the override below, so the caller gets the box the program proposed and not the
    // one the test puts in.
    if (seen != nullptr) *seen = form.InitialSelection;
    // The box is set first and the form is then given its own bitmap again, so it takes the
    // picture anew with the new box already in place.
    if (range) form.InitialSelection = *range, form.SetSourceImage(&form.GetSourceBitmap());
    return static_cast<int>(QDialog::Accepted);
  };
}

}  // namespace

// QObject has to be the first base for moc. Each test scripts dialogs_ with the answers to come,
// starts an open, waits with WaitForLoad and then compares what dialogs_ recorded and what the
// window holds. The records add up within one test, so the expected counts depend on the order of
// the steps.
class TestOpenImage : public QObject, TWindowFixture {
  Q_OBJECT

 private:
  // Paths that init() sets again for each test: an 80 x 60 picture, a 50 x 50 picture, and a file
  // the loader refuses. The differing widths tell the tests which picture is loaded.
  QString red_, blue_, junk_;

 private slots:
  // Qt Test runs this before each test function and each data row, so no test sees another's
  // window or files. The fixture comes first because the paths below are built from dir_.
  void init() {
    InitWindowFixture();
    red_ = dir_->filePath("red.png");
    blue_ = dir_->filePath("blue.jpg");  // a PNG by its first bytes, whatever the name says
    junk_ = dir_->filePath("junk.png");
    SavePngFile(red_.toStdString(), Picture(80, 60, 200));
    SavePngFile(blue_.toStdString(), Picture(50, 50, 10));
    QFile junk(junk_);
    QVERIFY(junk.open(QIODevice::WriteOnly));
    // Close to a GIF signature but one letter off, so the content is refused although the name
    // ends in .png.
    junk.write("GIX89a not a picture");
    junk.close();
    InitializeConfig(SettingsPath().toStdString());
    // Set before the window is constructed, so the window starts with this colour already in the
    // settings.
    Config->FrameColorNormal = RGBColor(0, 0, 255);
    window_ = std::make_unique<T_MainFrm>();
  }

  // Qt Test calls this after each test or data row, even when a check has failed.
  void cleanup() { CleanupWindowFixture(); }

  // With no OpenNames scripted, the file dialog ends as cancelled. The dialog was counted but no
  // question was, so the reset question comes only after a file has been chosen.
  void firstOpenCancelledAsksNothing() {
    ui().actOpenImage->trigger();
    WaitForLoad(*window_);
    QCOMPARE(dialogs_->OpenDialogs, 1);
    QVERIFY(dialogs_->Asked.isEmpty());
    QVERIFY(window_->SourceImage().Empty());
    // The whole string is compared, so a new format has to appear here both in the combined first
    // entry and in an entry of its own.
    QCOMPARE(dialogs_->LastOpenFilter,
             QString("All (*.png *.gif *.jpg *.jpeg *.bmp *.webp *.ico *.cur *.svg *.svgz);;"
                     "Portable Network Graphics (*.png);;GIF Image (*.gif);;JPEG Image File (*.jpg);;"
                     "JPEG Image File (*.jpeg);;Bitmaps (*.bmp);;WebP Image (*.webp);;Windows Icons (*.ico *.cur);;"
                     "SVG Drawings (*.svg *.svgz);;All files (*)"));
  }

  void firstOpenLoadsCutsAndComposes() {
    dialogs_->OpenNames = {red_};
    dialogs_->Answers = {QMessageBox::No};
    // The box is 44 x 44 (54 - 10 and 49 - 5) and away from the origin, so a cut that ignored the
    // chosen range would give other pixels.
    dialogs_->ModalAnswers = {Select(TFloatRect{10, 5, 54, 49})};
    ui().actOpenImage->trigger();
    WaitForLoad(*window_);
    QCOMPARE(dialogs_->Asked, QStringList{"Reset settings to loaded at startup values?"});
    QCOMPARE(dialogs_->Modals, 1);
    QCOMPARE(window_->SourceRect(), (TFloatRect{10, 5, 54, 49}));
    TBitmap32 expected;
    CutBaseIcon(Picture(80, 60, 200), {10, 5, 54, 49}, expected);
    QCOMPARE(window_->BaseIcon(), expected);
    // 176 is 4 x 44: the strip is four icon widths wide and one icon high.
    QCOMPARE(window_->Preview()->Bitmap().Size(), (TSize{176, 44}));
    QVERIFY(ui().actSaveImage->isEnabled());
    QVERIFY(window_->PrimaryCaptionRubberband()->Visible());
  }

  void unknownFileAfterResetYes() {
    // Both controls are moved away from the values expected after a reset; otherwise the checks
    // below would pass without one.
    ui().chkFrameVisible->setChecked(false);
    ui().edtPrimaryCaptionIcon1->setText("typed");
    dialogs_->OpenNames = {junk_};
    dialogs_->Answers = {QMessageBox::Yes};
    ui().actOpenImage->trigger();
    WaitForLoad(*window_);
    // The controls are reset from the settings, the message shown, and no range window follows.
    QVERIFY(ui().chkFrameVisible->isChecked());
    QVERIFY(ui().edtPrimaryCaptionIcon1->text().isEmpty());
    QCOMPARE(dialogs_->Errors, QStringList{"Unknown image file format."});
    QCOMPARE(dialogs_->Titles.constLast(), QString("Brenvale"));
    QCOMPARE(dialogs_->Modals, 0);
    // No picture yet: the next open asks the reset question again.
    dialogs_->OpenNames = {junk_};
    ui().actOpenImage->trigger();
    WaitForLoad(*window_);
    // One question per open: the refused file did not count as a loaded picture, so the second
    // open is still treated as a first one.
    QCOMPARE(dialogs_->Asked.size(), 2);
    QCOMPARE(dialogs_->Asked.constLast(), QString("Reset settings to loaded at startup values?"));
  }

  // Six opens on one window, each starting from the state the last one left. The file dialog count
  // goes 1, 1, 2, 2 over the first four, so moving or adding a step changes the numbers that
  // follow.
  void laterOpens() {
    dialogs_->OpenNames = {red_};
    dialogs_->ModalAnswers = {Select(TFloatRect{20, 10, 64, 54})};
    ui().actOpenImage->trigger();
    WaitForLoad(*window_);
    const TBitmap32 icon = window_->BaseIcon();

    // Yes: the same picture, the previous range, no file dialog.
    TFloatRect seen;
    dialogs_->Answers = {QMessageBox::Yes};
    dialogs_->ModalAnswers = {Select(std::nullopt, &seen)};
    ui().actOpenImage->trigger();
    WaitForLoad(*window_);
    QCOMPARE(dialogs_->OpenDialogs, 1);
    QCOMPARE(dialogs_->Asked.constLast(), QString("Select different range from previously loaded image file?"));
    // With No as the default button, Enter leads on to the file dialog instead of back to the
    // loaded picture.
    QCOMPARE(dialogs_->Defaults.constLast(), QMessageBox::No);
    QCOMPARE(seen, (TFloatRect{20, 10, 64, 54}));
    QCOMPARE(window_->BaseIcon(), icon);

    // No, then the file dialog cancelled: nothing changes.
    dialogs_->Answers = {QMessageBox::No};
    ui().actOpenImage->trigger();
    WaitForLoad(*window_);
    QCOMPARE(dialogs_->OpenDialogs, 2);
    // Still the two range windows from the steps above: without a file name no range window opens.
    QCOMPARE(dialogs_->Modals, 2);
    QCOMPARE(window_->SourceRect(), (TFloatRect{20, 10, 64, 54}));

    // Cancel (or Escape): nothing at all.
    dialogs_->Answers = {QMessageBox::Cancel};
    ui().actOpenImage->trigger();
    WaitForLoad(*window_);
    QCOMPARE(dialogs_->OpenDialogs, 2);

    // A load error leaves picture, range and icon as they were.
    dialogs_->Answers = {QMessageBox::No};
    // No such file was written, so the load fails on opening the path, after the question and the
    // file dialog have gone normally.
    dialogs_->OpenNames = {dir_->filePath("gone.png")};
    ui().actOpenImage->trigger();
    WaitForLoad(*window_);
    QCOMPARE(dialogs_->Errors.size(), 1);
    QVERIFY(dialogs_->Errors.constFirst().startsWith("Cannot open file \""));
    QCOMPARE(window_->SourceImage().Width(), 80);
    QCOMPARE(window_->SourceRect(), (TFloatRect{20, 10, 64, 54}));
    QCOMPARE(window_->BaseIcon(), icon);

    // No and a new picture: the window opens at (0, 0, 44, 44); Cancel there keeps the new picture but not
    // the range or the icon.
    dialogs_->Answers = {QMessageBox::No};
    dialogs_->OpenNames = {blue_};
    // Written out because Select accepts every time, and this step needs the window rejected after
    // its box has been noted.
    dialogs_->ModalAnswers = {[&seen](QDialog& d) {
      seen = dynamic_cast<T_SelectIconForm&>(d).InitialSelection;
      return static_cast<int>(QDialog::Rejected);
    }};
    ui().actOpenImage->trigger();
    WaitForLoad(*window_);
    // seen held (20, 10, 64, 54) from the earlier step, so this shows that a new picture does not
    // inherit the previous range.
    QCOMPARE(seen, (TFloatRect{0, 0, 44, 44}));
    QCOMPARE(window_->SourceImage().Width(), 50);
    QCOMPARE(window_->BaseIcon(), icon);
  }

  void smallPictureClearsTheUncoveredPart() {
    const QString tiny = dir_->filePath("tiny.png");
    SavePngFile(tiny.toStdString(), Picture(30, 30, 99));
    // The larger picture goes first to fill the icon with colour; pixels left over from it would
    // then show up in the second cut.
    dialogs_->OpenNames = {red_};
    dialogs_->ModalAnswers = {Select()};
    ui().actOpenImage->trigger();
    WaitForLoad(*window_);
    dialogs_->Answers = {QMessageBox::No};
    dialogs_->OpenNames = {tiny};
    dialogs_->ModalAnswers = {Select()};
    ui().actOpenImage->trigger();
    WaitForLoad(*window_);
    // The last covered corner: 29 * 3 + 99 = 186 red, 58 green, 99 blue.
    QCOMPARE(window_->BaseIcon().Pixel(29, 29), Picture(30, 30, 99).Pixel(29, 29));
    // Column 35 lies beyond the 30-pixel picture but inside the 44-pixel icon, so it must be
    // cleared to zero. Left over from the first picture, cut at the origin, it would have red 49
    // (305 wrapped), green 20 and blue 200.
    QCOMPARE(window_->BaseIcon().Pixel(35, 10), 0u);
  }

  // A picture from outside (a dropped file, a pasted file or picture, the file named on the command line) is
  // opened without any question, with or without a picture loaded before: the range window opens at
  // (0, 0, 44, 44) on that picture, and Select takes it.
  void picturesFromOutside_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("loadedBefore");
    // Six ways times two states make twelve rows. The test picks its branches by the start and end
    // of these words, so a new entry has to keep to the drop/paste and file pattern.
    for (const char* how : {"drop file", "drop image", "paste file", "paste png", "paste image", "file"}) {
      QTest::addRow("%s, nothing loaded", how) << QString(how) << false;
      QTest::addRow("%s, a picture loaded", how) << QString(how) << true;
    }
  }
  void picturesFromOutside() {
    QFETCH(QString, how);
    QFETCH(bool, loadedBefore);
    window_->show();
    // The drag events and the Ctrl+V shortcut below are meant for a window on screen, so the test
    // goes on only once it is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    if (loadedBefore) {
      dialogs_->OpenNames = {red_};
      dialogs_->ModalAnswers = {Select(TFloatRect{20, 10, 64, 54})};
      ui().actOpenImage->trigger();
      WaitForLoad(*window_);
      QCOMPARE(window_->SourceImage().Width(), 80);
      // The setup open is wiped from these two records so that they describe the outside picture
      // alone. OpenDialogs is not reset, which is why the check at the end expects 1 when a
      // picture was loaded before.
      dialogs_->Asked.clear();
      dialogs_->Modals = 0;
    }
    const TBitmap32 blue = Picture(50, 50, 10);
    auto mime = std::make_unique<QMimeData>();
    // The plain "file" row matches as well, but its branch below passes the path directly and
    // leaves the MIME data unused.
    if (how.endsWith("file")) mime->setUrls({QUrl::fromLocalFile(blue_)});
    if (how == "paste png") {
      const std::string png = EncodePng(blue);
      mime->setData("image/png", QByteArray(png.data(), static_cast<qsizetype>(png.size())));
    }
    if (how == "drop image" || how == "paste image") {
      QImage image(50, 50, QImage::Format_RGB32);
      for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 50; ++x) image.setPixel(x, y, blue.Pixel(x, y));
      // This hands over decoded pixels, whereas the "paste png" row hands over encoded bytes; both
      // must end in the same source picture.
      mime->setImageData(image);
    }

    // No real box has these values, so a window that failed to report its selection cannot be
    // mistaken for one at the origin.
    TFloatRect seen{-1, -1, -1, -1};
    dialogs_->ModalAnswers = {Select(std::nullopt, &seen)};
    if (how.startsWith("drop")) {
      // The events are sent by hand in the order of a real drag, enter before drop. They do not
      // own the MIME data, so the unique_ptr has to keep it until the drop is handled.
      QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, {});
      QApplication::sendEvent(window_.get(), &enter);
      QVERIFY(enter.isAccepted());
      QDropEvent drop(QPointF(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, {});
      QApplication::sendEvent(window_.get(), &drop);
      WaitForLoad(*window_);
      // Polled while events run, so the check also holds when the range window opens after the
      // drop event has returned.
      QTRY_COMPARE(dialogs_->Modals, 1);
    } else if (how.startsWith("paste")) {
      // The clipboard takes ownership of the data, hence release(); keeping it in the unique_ptr
      // would delete it twice.
      QGuiApplication::clipboard()->setMimeData(mime.release());
      QTest::keyClick(window_.get(), Qt::Key_V, Qt::ControlModifier);
      WaitForLoad(*window_);
    } else {
      window_->OpenImageFile(blue_);
      WaitForLoad(*window_);
    }
    QCOMPARE(dialogs_->Modals, 1);
    QVERIFY2(dialogs_->Asked.isEmpty(), qPrintable(dialogs_->Asked.join("; ")));
    QCOMPARE(dialogs_->OpenDialogs, loadedBefore ? 1 : 0);
    QCOMPARE(seen, (TFloatRect{0, 0, 44, 44}));
    QCOMPARE(window_->SourceImage(), blue);
    TBitmap32 expected;
    CutBaseIcon(blue, {0, 0, 44, 44}, expected);
    QCOMPARE(window_->BaseIcon(), expected);
    QVERIFY(ui().actSaveImage->isEnabled());
  }

  // What cannot be opened changes nothing: a file or data the loader refuses shows its message; a clipboard or a
  // drag without a picture is not taken at all.
  void unusableOutsidePictures() {
    dialogs_->OpenNames = {red_};
    dialogs_->ModalAnswers = {Select(TFloatRect{20, 10, 64, 54})};
    ui().actOpenImage->trigger();
    WaitForLoad(*window_);
    const TBitmap32 icon = window_->BaseIcon();
    // Icon and strip are both kept for comparison, so a refused open that only disturbed the
    // composed result would be noticed too.
    const TBitmap32 strip = window_->CaptureImage();

    // Three refusals in a row: unknown content, a missing file, and raw bytes that merely start
    // like a bitmap. Each is waited for before the next, so the messages arrive in the order
    // checked below.
    window_->OpenImageFile(junk_);
    WaitForLoad(*window_);
    window_->OpenImageFile(dir_->filePath("gone.png"));
    WaitForLoad(*window_);
    window_->OpenImageData(QByteArray("BM not a bitmap"));
    WaitForLoad(*window_);
    QCOMPARE(dialogs_->Errors.size(), 3);
    QCOMPARE(dialogs_->Errors.at(0), QString("Unknown image file format."));
    QVERIFY(dialogs_->Errors.at(1).startsWith("Cannot open file \""));

    auto* text = new QMimeData;
    text->setText("just words");
    QGuiApplication::clipboard()->setMimeData(text);
    window_->PasteImage();
    WaitForLoad(*window_);
    auto* folder = new QMimeData;
    // A local URL that names a folder is passed over without a message, unlike the missing file
    // above, which reports an error.
    folder->setUrls({QUrl::fromLocalFile(dir_->path())});
    QGuiApplication::clipboard()->setMimeData(folder);
    window_->PasteImage();
    WaitForLoad(*window_);
    QMimeData words;
    words.setText("just words");
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &words, Qt::LeftButton, {});
    QApplication::sendEvent(window_.get(), &refused);
    QVERIFY(!refused.isAccepted());

    QCOMPARE(dialogs_->Errors.size(), 3);
    QCOMPARE(dialogs_->Modals, 1);
    QCOMPARE(dialogs_->Asked.size(), 1);  // the first open's reset question, nothing since
    QCOMPARE(window_->SourceImage().Width(), 80);
    QCOMPARE(window_->SourceRect(), (TFloatRect{20, 10, 64, 54}));
    QCOMPARE(window_->BaseIcon(), icon);
    QCOMPARE(window_->CaptureImage(), strip);
    // The first open left one step, so a single Undo must empty the history; a step recorded by
    // any refused attempt would still be there.
    QCOMPARE(window_->CanUndo(), true);
    window_->Undo();
    QVERIFY(!window_->CanUndo());  // the failures made no steps
  }

  // Ctrl+C puts on the clipboard exactly what "Save image" writes: the PNG file's bytes and its pixels as image
  // data. Pasting it back opens the strip as a picture.
  void copyGivesTheSavedFile() {
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QVERIFY(!ui().actCopyImage->isEnabled());  // nothing to copy before a picture
    dialogs_->OpenNames = {red_};
    dialogs_->ModalAnswers = {Select(TFloatRect{5, 5, 49, 49})};
    ui().actOpenImage->trigger();
    WaitForLoad(*window_);
    // A caption and a hue change make the strip more than the bare cut, so the copy has to carry
    // the same edits as the saved file.
    QTest::keyClicks(ui().edtPrimaryCaptionIcon1, "Go");
    ui().tbIconHue->setValue(40);
    const QString saved = dir_->filePath("strip.png");
    dialogs_->SaveNames = {saved};
    ui().actSaveImage->trigger();
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();

    // A focused line edit takes Ctrl+C for its own selected text, so the focus moves to a button
    // before the shortcut is sent.
    ui().btnOpenImage->setFocus();
    QTest::keyClick(window_.get(), Qt::Key_C, Qt::ControlModifier);
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    QVERIFY(mime != nullptr);
    QCOMPARE(mime->data("image/png"), bytes);
    const QImage image = QGuiApplication::clipboard()->image();
    // Both images are brought to RGB32 before comparing, because the clipboard and the PNG decoder
    // may deliver different formats.
    const QImage expected = QImage::fromData(bytes, "PNG").convertToFormat(QImage::Format_RGB32);
    QCOMPARE(image.convertToFormat(QImage::Format_RGB32), expected);

    TFloatRect seen;
    dialogs_->ModalAnswers = {Select(std::nullopt, &seen)};
    QTest::keyClick(window_.get(), Qt::Key_V, Qt::ControlModifier);
    WaitForLoad(*window_);
    QCOMPARE(dialogs_->Modals, 2);
    QCOMPARE(seen, (TFloatRect{0, 0, 44, 44}));
    // The source is the whole strip, although the box covers just its first 44 columns.
    QCOMPARE(window_->SourceImage().Size(), (TSize{176, 44}));
    // QImage::pixel gives alpha 0xFF for an RGB32 image, so equality also requires each pasted
    // pixel to be opaque.
    for (int y = 0; y < 44; ++y)
      for (int x = 0; x < 176; ++x)
        QCOMPARE(window_->SourceImage().Pixel(x, y), static_cast<TColor32>(expected.pixel(x, y)));
  }

  // The save dialog suggests <picture base name>.png beside the picture (never the picture itself), pasted.png
  // for a pasted picture, and the last saved name once something was saved.
  void saveSuggestion() {
    // Two dots in the name: only the last extension is replaced, giving holiday.final.png.
    const QString photo = dir_->filePath("holiday.final.jpg");
    QVERIFY(QFile::copy(blue_, photo));
    dialogs_->ModalAnswers = {Select()};
    window_->OpenImageFile(photo);
    WaitForLoad(*window_);
    // No SaveNames are scripted, so the dialog records its suggestion and ends without a file.
    // Nothing counts as saved, and the next suggestion still follows the picture.
    window_->SaveImage();
    QCOMPARE(dialogs_->LastSaveSuggestion, dir_->filePath("holiday.final.png"));
    // The dialog shows the strip that will be written.
    const TBitmap32 strip = window_->CaptureImage();
    QCOMPARE(dialogs_->LastSavePreview.size(), QSize(176, 44));
    for (int y = 0; y < 44; ++y)
      for (int x = 0; x < 176; ++x) QCOMPARE(dialogs_->LastSavePreview.pixel(x, y), strip.Pixel(x, y) | 0xFF000000u);
    dialogs_->ModalAnswers = {Select()};
    window_->OpenImageFile(red_);
    WaitForLoad(*window_);
    window_->SaveImage();
    // red.png would be the opened picture itself, so "-strip" is added to the base name.
    QCOMPARE(dialogs_->LastSaveSuggestion, dir_->filePath("red-strip.png"));
    dialogs_->ModalAnswers = {Select()};
    window_->OpenImageData(QByteArray::fromStdString(EncodePng(Picture(60, 60, 3))));
    WaitForLoad(*window_);
    window_->SaveImage();
    // Picture data brings no file name or folder, so only the end of the path is compared.
    QVERIFY(dialogs_->LastSaveSuggestion.endsWith("/pasted.png"));
    const QString chosen = dir_->filePath("mine.png");
    // The first save in this test that gets a name. From here on the suggestion stays with it:
    // reopening red.png below gives mine.png and not red-strip.png.
    dialogs_->SaveNames = {chosen};
    window_->SaveImage();
    dialogs_->ModalAnswers = {Select()};
    window_->OpenImageFile(red_);
    WaitForLoad(*window_);
    window_->SaveImage();
    QCOMPARE(dialogs_->LastSaveSuggestion, chosen);
  }
};

QTEST_MAIN(TestOpenImage)
#include "test_open_image.moc"
