// Pictures come in off the interface thread: the window answers while a slow file loads, the load can be
// cancelled (Escape, the panel's Cancel, the window's close) and then ends as a cancelled range selection does,
// a named pipe is waited for until its writer comes. And the strip is never saved over the picture it was made
// from.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "FilePreviews.h"
#include "GuiTestSupport.h"
#include "MainFrm.h"
#include "PictureLoader.h"
#include "SelectIconFrm.h"
#include "codec/PngWriter.h"
#include "raster/BaseIcon.h"
#include "settings/BrenvaleConfigU.h"
#include "ui_MainFrm.h"

namespace {

TBitmap32 Picture(int w, int h, int seed) {
  TBitmap32 p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.SetPixel(x, y,
                 Color32(static_cast<std::uint8_t>(x * 5 + seed), static_cast<std::uint8_t>(y * 3),
                         static_cast<std::uint8_t>(seed)));
  return p;
}

std::function<int(QDialog&)> Select(TFloatRect* seen = nullptr) {
  return [seen](QDialog& dialog) {
    if (seen != nullptr) *seen = dynamic_cast<T_SelectIconForm&>(dialog).InitialSelection;
    return static_cast<int>(QDialog::Accepted);
  };
}

// Writes into a named pipe from another thread once told to: joins it when a reader is there, writes its chunks
// with a pause between them and leaves. It never blocks for good: a pipe without a reader is retried until a
// deadline, so a test that gives up its load cannot hang here.
class TPipeWriter {
 public:
  ~TPipeWriter() { Join(); }
  void Start(const QString& pipe, std::vector<QByteArray> chunks, std::chrono::milliseconds pause) {
    thread_ = std::thread([this, name = pipe.toStdString(), chunks = std::move(chunks), pause] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      int fd = -1;
      while ((fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (fd < 0) return;
      Joined = true;
      ::fcntl(fd, F_SETFL, 0);
      for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(pause);
        if (::write(fd, chunks[i].constData(), static_cast<std::size_t>(chunks[i].size())) != chunks[i].size()) break;
      }
      ::close(fd);
      Done = true;
    });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  std::atomic<bool> Joined{false}, Done{false};

 private:
  std::thread thread_;
};

}  // namespace

class TestPictureLoads : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<TScriptedDialogs> dialogs_;
  std::unique_ptr<T_MainFrm> window_;
  QString red_, blue_, pipe_;
  int started_ = 0;  // loads begun since the last OpenFirst

  Ui::T_MainFrm& ui() { return window_->Form(); }
  TPictureLoader* Loader() { return window_->findChild<TPictureLoader*>(); }

  // Runs `step` inside the next load, once it has begun (the window's own event loop runs it). A load that a
  // failing step leaves running is cancelled after a while, so the test fails instead of hanging.
  void DuringLoad(std::function<void()> step) {
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(
        Loader(), &TPictureLoader::Started, this,
        [this, connection, step = std::move(step)] {
          QObject::disconnect(*connection);
          QTimer::singleShot(20000, Loader(), [this] { Loader()->Cancel(); });
          step();
        },
        Qt::QueuedConnection);
  }

  // The first picture, through the open command, at a range of its own.
  void OpenFirst() {
    dialogs_->OpenNames = {red_};
    dialogs_->ModalAnswers = {[](QDialog& d) {
      auto& form = dynamic_cast<T_SelectIconForm&>(d);
      form.InitialSelection = {6, 4, 50, 48};
      form.SetSourceImage(&form.GetSourceBitmap());
      return static_cast<int>(QDialog::Accepted);
    }};
    ui().actOpenImage->trigger();
    WaitForLoad(*window_);
    QCOMPARE(window_->SourceRect(), (TFloatRect{6, 4, 50, 48}));
    started_ = 0;
  }

 private slots:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    red_ = dir_->filePath("red.png");
    blue_ = dir_->filePath("blue.png");
    pipe_ = dir_->filePath("pipe.png");
    SavePngFile(red_.toStdString(), Picture(80, 60, 200));
    SavePngFile(blue_.toStdString(), Picture(50, 50, 10));
    QCOMPARE(::mkfifo(pipe_.toLocal8Bit().constData(), 0600), 0);
    dialogs_ = std::make_unique<TScriptedDialogs>();
    InitializeConfig(dir_->filePath("settings.ini").toStdString());
    window_ = std::make_unique<T_MainFrm>();
    window_->show();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    QVERIFY(Loader() != nullptr);
    started_ = 0;
    connect(Loader(), &TPictureLoader::Started, this, [this] { ++started_; });
  }

  void cleanup() {
    window_.reset();
    delete Config;
    Config = nullptr;
    dialogs_.reset();
    dir_.reset();
  }

  // A pipe whose writer comes late and dawdles: the window answers all along (keys reach the caption edit, the
  // panel appears past a moment), open, paste and drop wait, and the picture arrives whole once the writer is done.
  void slowPipeKeepsTheWindowAnswering() {
    OpenFirst();
    const QByteArray png = FileBytes(blue_);
    TPipeWriter writer;
    bool checked = false;
    DuringLoad([&] {
      QVERIFY(Loader()->Busy());
      QVERIFY(!ui().actOpenImage->isEnabled());
      QVERIFY(!ui().actPasteImage->isEnabled());
      QMimeData file;
      file.setUrls({QUrl::fromLocalFile(red_)});
      QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &file, Qt::LeftButton, {});
      QApplication::sendEvent(window_.get(), &enter);
      QVERIFY(!enter.isAccepted());
      window_->OpenImageFile(red_);  // refused while the pipe's picture comes in, not run nested
      // The strip may be saved meanwhile, but not over the picture coming in.
      dialogs_->SaveNames = {pipe_};
      ui().actSaveImage->trigger();
      QCOMPARE(dialogs_->Errors,
               QStringList{"Cannot save to \"" + pipe_ + "\": it is the picture being loaded. Choose another name."});
      dialogs_->Errors.clear();
      ui().edtPrimaryCaptionIcon1->setFocus();
      QTest::keyClicks(ui().edtPrimaryCaptionIcon1, "Hi");
      QCOMPARE(ui().edtPrimaryCaptionIcon1->text(), QString("Hi"));
      QTRY_VERIFY(Loader()->Panel()->isVisible());
      // The writer comes now and sends the picture in two parts with a pause between them.
      writer.Start(pipe_, {png.left(40), png.mid(40)}, std::chrono::milliseconds(150));
      checked = true;
    });
    TFloatRect seen{-1, -1, -1, -1};
    dialogs_->ModalAnswers = {Select(&seen)};
    window_->OpenImageFile(pipe_);
    WaitForLoad(*window_);
    writer.Join();
    QVERIFY(checked);
    QVERIFY2(dialogs_->Errors.isEmpty(), qPrintable(dialogs_->Errors.join("; ")));
    QCOMPARE(dialogs_->Modals, 2);
    QCOMPARE(seen, (TFloatRect{0, 0, 44, 44}));
    QCOMPARE(window_->SourceImage(), Picture(50, 50, 10));
    QVERIFY(!Loader()->Panel()->isVisible());
    QVERIFY(ui().actOpenImage->isEnabled());
    QVERIFY(ui().actPasteImage->isEnabled());
    // The typing during the load is a step of its own, before the picture's.
    window_->Undo();
    QCOMPARE(window_->SourceImage().Width(), 80);
    QCOMPARE(ui().edtPrimaryCaptionIcon1->text(), QString("Hi"));
  }

  // A cancelled load, whichever way it is cancelled and whichever road opened it, ends as a cancelled range
  // selection ends: no message, no range window, the picture, its range and the base icon as they were; a reset
  // of the controls answered before the load stays. With no picture yet, the next open asks the reset question
  // again.
  void cancelledLoad_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("road");
    for (const char* how : {"escape", "cancel button", "close"}) {
      for (const char* road : {"first open, reset", "later open", "file from outside"}) {
        QTest::addRow("%s, %s", how, road) << QString(how) << QString(road);
      }
    }
  }
  void cancelledLoad() {
    QFETCH(QString, how);
    QFETCH(QString, road);
    if (road != "first open, reset") OpenFirst();
    const TBitmap32 picture = window_->SourceImage();
    const TBitmap32 icon = window_->BaseIcon();
    const TFloatRect range = window_->SourceRect();
    const int modals = dialogs_->Modals;
    ui().chkFrameVisible->setChecked(false);
    dialogs_->Asked.clear();
    ui().btnOpenImage->setFocus();

    bool asked = false;
    DuringLoad([&] {
      if (how == "cancel button") QTRY_VERIFY(Loader()->Panel()->isVisible());
      if (how == "escape") {
        QTest::keyClick(window_.get(), Qt::Key_Escape);
      } else if (how == "cancel button") {
        Loader()->Panel()->findChild<QPushButton*>()->click();
      } else {
        // The close question is asked while the picture still loads; No goes on loading, Yes gives it up.
        dialogs_->Answers = {QMessageBox::No, QMessageBox::Yes};
        window_->close();
        asked = dialogs_->Asked.contains("Close application?") && Loader()->Busy();
        QVERIFY(window_->isVisible());
        window_->close();
        QVERIFY(!window_->isVisible());
      }
    });
    if (road == "first open, reset") {
      dialogs_->OpenNames = {pipe_};
      dialogs_->Answers = {QMessageBox::Yes};
      ui().actOpenImage->trigger();
      WaitForLoad(*window_);
    } else if (road == "later open") {
      dialogs_->OpenNames = {pipe_};
      dialogs_->Answers = {QMessageBox::No};
      ui().actOpenImage->trigger();
      WaitForLoad(*window_);
    } else {
      window_->OpenImageFile(pipe_);  // the road of a dropped or pasted file and of the command line
      WaitForLoad(*window_);
    }
    QCOMPARE(started_, 1);
    QTRY_VERIFY(!Loader()->Busy());
    if (how == "close") QVERIFY2(asked, "the close question came only after the load");
    QVERIFY2(dialogs_->Errors.isEmpty(), qPrintable(dialogs_->Errors.join("; ")));
    QCOMPARE(dialogs_->Modals, modals);
    QCOMPARE(window_->SourceImage(), picture);
    QCOMPARE(window_->SourceRect(), range);
    QCOMPARE(window_->BaseIcon(), icon);
    QCOMPARE(ui().chkFrameVisible->isChecked(), road == "first open, reset");
    QVERIFY(ui().actOpenImage->isEnabled());
    // The open button, disabled during the load, has the keyboard again.
    if (how != "close") QCOMPARE(QApplication::focusWidget(), ui().btnOpenImage);
    if (road == "first open, reset" && how != "close") {
      dialogs_->OpenNames = {};
      dialogs_->Answers = {};
      ui().actOpenImage->trigger();
      WaitForLoad(*window_);
      QCOMPARE(dialogs_->OpenDialogs, 2);
      dialogs_->OpenNames = {red_};
      dialogs_->Asked.clear();
      ui().actOpenImage->trigger();
      WaitForLoad(*window_);
      QCOMPARE(dialogs_->Asked, QStringList{"Reset settings to loaded at startup values?"});
    }
  }

  // While a picture comes in, undo and redo wait (the buttons, the keys and the calls alike), so that the picture
  // never lands on a step the user went back to; edits go on and are steps of their own, and once the picture is
  // in, undo takes back the picture, then the edit made during the load, then what came before.
  void undoAndRedoWaitForTheLoad() {
    OpenFirst();
    ui().chkFrameVisible->click();  // a step to undo
    const QByteArray png = FileBytes(blue_);
    TPipeWriter writer;
    bool checked = false;
    DuringLoad([&] {
      QVERIFY(!ui().actUndo->isEnabled());
      QVERIFY(!window_->CanUndo());
      ui().chkFrameVisible->setFocus();
      QTest::keyClick(window_.get(), Qt::Key_Z, Qt::ControlModifier);
      window_->Undo();
      QVERIFY(!ui().chkFrameVisible->isChecked());
      ui().chkFrameDoubleWidth->click();  // an edit during the load
      QVERIFY(!ui().actUndo->isEnabled());
      writer.Start(pipe_, {png}, {});
      checked = true;
    });
    dialogs_->ModalAnswers = {Select()};
    window_->OpenImageFile(pipe_);
    WaitForLoad(*window_);
    writer.Join();
    QVERIFY(checked);
    QCOMPARE(window_->SourceImage(), Picture(50, 50, 10));
    QVERIFY(ui().actUndo->isEnabled());
    window_->Undo();
    QCOMPARE(window_->SourceImage().Width(), 80);
    QVERIFY(ui().chkFrameDoubleWidth->isChecked());
    window_->Undo();
    QVERIFY(!ui().chkFrameDoubleWidth->isChecked());
    QVERIFY(!ui().chkFrameVisible->isChecked());
    window_->Undo();
    QVERIFY(ui().chkFrameVisible->isChecked());
  }

  // A pipe whose writer leaves without a byte is an unknown format, as an empty file is.
  void emptyPipeIsAnUnknownFormat() {
    TPipeWriter writer;
    DuringLoad([&] { writer.Start(pipe_, {}, {}); });
    window_->OpenImageFile(pipe_);
    WaitForLoad(*window_);
    writer.Join();
    QVERIFY(writer.Done);
    QCOMPARE(dialogs_->Errors, QStringList{"Unknown image file format."});
    QCOMPARE(dialogs_->Modals, 0);
    QVERIFY(window_->SourceImage().Empty());
  }

  // The strip is never saved over the picture it came from, whatever name leads to it: refused before any
  // question, with a message naming the file, and nothing written. Another name is saved as usual.
  void saveRefusesItsOwnPicture_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("refused");
    QTest::addRow("the picture") << "red.png" << true;
    QTest::addRow("another path to it") << "sub/../red.png" << true;
    QTest::addRow("a symbolic link to it") << "link.png" << true;
    QTest::addRow("a hard link to it") << "hard.png" << true;
    QTest::addRow("another existing picture") << "blue.png" << false;
    QTest::addRow("a new file") << "strip.png" << false;
  }
  void saveRefusesItsOwnPicture() {
    QFETCH(QString, target);
    QFETCH(bool, refused);
    QVERIFY(QDir(dir_->path()).mkdir("sub"));
    QVERIFY(QFile::link(red_, dir_->filePath("link.png")));
    QCOMPARE(::link(red_.toLocal8Bit().constData(), dir_->filePath("hard.png").toLocal8Bit().constData()), 0);
    OpenFirst();
    const QByteArray before = FileBytes(red_);
    const QString name = dir_->path() + "/" + target;
    dialogs_->Asked.clear();
    dialogs_->SaveNames = {name};
    ui().actSaveImage->trigger();
    QVERIFY(dialogs_->Asked.isEmpty());
    QCOMPARE(FileBytes(red_), before);
    if (refused) {
      QCOMPARE(dialogs_->Errors, QStringList{"Cannot save to \"" + name +
                                             "\": it is the picture the strip was made from. Choose another name."});
      // The refused name is not offered again.
      ui().actSaveImage->trigger();
      QCOMPARE(dialogs_->LastSaveSuggestion, dir_->filePath("red-strip.png"));
    } else {
      QVERIFY2(dialogs_->Errors.isEmpty(), qPrintable(dialogs_->Errors.join("; ")));
      QCOMPARE(FileBytes(name), QByteArray::fromStdString(EncodePng(window_->CaptureImage())));
    }
  }

  // After a new picture whose range selection was cancelled, the strip still shows the earlier picture's icon:
  // neither picture is saved over.
  void saveRefusesBothPicturesAfterACancelledRange() {
    OpenFirst();
    window_->OpenImageFile(blue_);  // the range window is cancelled
    WaitForLoad(*window_);
    QCOMPARE(window_->SourceImage().Width(), 50);
    const QByteArray red = FileBytes(red_), blue = FileBytes(blue_);
    dialogs_->SaveNames = {red_, blue_};
    ui().actSaveImage->trigger();
    ui().actSaveImage->trigger();
    QCOMPARE(
        dialogs_->Errors,
        (QStringList{"Cannot save to \"" + red_ + "\": it is the picture the strip was made from. Choose another name.",
                     "Cannot save to \"" + blue_ + "\": it is the open picture. Choose another name."}));
    QCOMPARE(FileBytes(red_), red);
    QCOMPARE(FileBytes(blue_), blue);
    // A strip saved, then opened as the picture: its name is no longer suggested.
    const QString strip = dir_->filePath("strip.png");
    dialogs_->SaveNames = {strip};
    ui().actSaveImage->trigger();
    ui().actSaveImage->trigger();
    QCOMPARE(dialogs_->LastSaveSuggestion, strip);
    dialogs_->ModalAnswers = {Select()};
    window_->OpenImageFile(strip);
    WaitForLoad(*window_);
    ui().actSaveImage->trigger();
    QCOMPARE(dialogs_->LastSaveSuggestion, dir_->filePath("strip-strip.png"));
  }

  // The standard save dialog refuses such a name itself, before Qt's question about replacing the file, and stays
  // open; a name that passes the check is taken.
  void saveDialogRefusesBeforeItsQuestion() {
    const QString refusedName = dir_->filePath("red.png");
    const auto check = [&refusedName](const QString& name) {
      return name == refusedName ? QString("refused: %1").arg(name) : QString();
    };
    const auto dialog =
        MakeSavePictureDialog(nullptr, "Save image", refusedName, "All (*.png)", "png", QImage(), check);
    dialog->selectFile(dir_->filePath("red"));      // the default suffix makes it red.png
    static_cast<QDialog*>(dialog.get())->accept();  // as the dialog's Save button does
    QCOMPARE(dialogs_->Errors, QStringList{"refused: " + refusedName});
    QCOMPARE(dialog->result(), 0);
    dialog->selectFile(dir_->filePath("fresh.png"));
    static_cast<QDialog*>(dialog.get())->accept();  // as the dialog's Save button does
    QCOMPARE(dialog->result(), static_cast<int>(QDialog::Accepted));
    QCOMPARE(dialog->selectedFiles(), QStringList{dir_->filePath("fresh.png")});
  }

  // The open dialog's preview decodes off the interface thread, one file at a time: a choice made while a large
  // picture is being decoded gives that one up, and the preview ends on the last choice.
  void openDialogPreviewFollowsTheLastChoice() {
    const QString large = dir_->filePath("large.png");
    SavePngFile(large.toStdString(), TBitmap32(5000, 4000));
    const auto dialog = MakeOpenPictureDialog(nullptr, "Open image", red_, "All files (*)");
    auto* preview = dialog->findChild<TPicturePreview*>();
    QVERIFY(preview != nullptr);
    emit dialog->currentChanged(large);
    QTest::qWait(200);  // past the pause: the large picture is being decoded (or, on a quick machine, done)
    emit dialog->currentChanged(blue_);
    QTRY_COMPARE(preview->Text(), QString("50 x 50"));
    QTest::qWait(300);
    QCOMPARE(preview->Text(), QString("50 x 50"));
    QCOMPARE(preview->Thumbnail().size(), QSize(150, 150));
  }
};

QTEST_MAIN(TestPictureLoads)
#include "test_picture_loads.moc"
