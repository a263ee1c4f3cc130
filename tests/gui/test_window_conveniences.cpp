// What the window does for the user beyond the design: it remembers the dialogs' folders and the recent pictures
// across a restart, the range window fits a large picture with F, the clipboard keys say when they have nothing to
// do, and the first caption edit's text stays readable on its green.
#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QUrl>
#include <QWheelEvent>
#include <deque>
#include <memory>

#include "Dialogs.h"
#include "GuiTestSupport.h"
#include "LayeredView.h"
#include "MainFrm.h"
#include "RememberedPlaces.h"
#include "SelectIconFrm.h"
#include "WindowTips.h"
#include "codec/PngWriter.h"
#include "settings/BrenvaleConfigU.h"
#include "settings/RecentPlaces.h"
#include "ui_MainFrm.h"

Q_DECLARE_METATYPE(TFloatRect)

namespace {

// Answers the file dialogs from queues and records where each one started; the range window is always accepted
// and every question answered No.
class TRecordingDialogs final : public TDialogs {
 public:
  TRecordingDialogs() { SetDialogs(this); }
  ~TRecordingDialogs() override { SetDialogs(nullptr); }

  std::deque<QString> OpenNames, SaveNames;
  QStringList OpenStarts, SaveStarts, Errors;

  QString OpenFileName(QWidget*, const QString&, const QString& fileName, const QString&) override {
    OpenStarts << fileName;
    return Take(OpenNames);
  }
  QString SaveFileName(QWidget*, const QString&, const QString& fileName, const QString&, const QString&,
                       const QImage&) override {
    SaveStarts << fileName;
    return Take(SaveNames);
  }
  QMessageBox::StandardButton Question(QWidget*, const QString&, const QString&, QMessageBox::StandardButtons,
                                       QMessageBox::StandardButton) override {
    return QMessageBox::No;
  }
  void Error(QWidget*, const QString&, const QString& text) override { Errors << text; }
  bool SelectFont(QWidget*, TFont&) override { return false; }
  bool SelectColor(QWidget*, QColor&) override { return false; }
  int Exec(QDialog&) override { return QDialog::Accepted; }

 private:
  static QString Take(std::deque<QString>& queue) {
    if (queue.empty()) return {};
    QString value = queue.front();
    queue.pop_front();
    return value;
  }
};

TBitmap32 Picture(int width, int height) {
  TBitmap32 p(width, height);
  p.Clear(Color32(90, 140, 200));
  return p;
}

TRecentPlaces StoredPlaces() {
  return LoadRecentPlaces(QFile::encodeName(RememberedPlaces::FilePath()).toStdString());
}

}  // namespace

class TestWindowConveniences : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  QString pictures_, strips_;

  QString Make(const QString& folder, const QString& name, int width = 60, int height = 50) {
    const QString path = QDir(folder).filePath(name);
    SavePngFile(path.toStdString(), Picture(width, height));
    return path;
  }

 private slots:
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // The state folder of this test alone; the other window tests run with none that can be used.
    qputenv("XDG_STATE_HOME", dir_->filePath("state").toLocal8Bit());
    pictures_ = dir_->filePath("pictures");
    strips_ = dir_->filePath("strips");
    QVERIFY(QDir().mkpath(pictures_) && QDir().mkpath(strips_));
    InitializeConfig(dir_->filePath("settings.ini").toStdString());
  }

  void cleanup() {
    SetTransientTipObserver({});
    FinalizeConfig();
    dir_.reset();
  }

  // The open dialog's folder, the save dialog's folder and the recent pictures outlive the window; the settings
  // file is not where they are kept.
  void placesSurviveARestart() {
    const QString first = Make(pictures_, "first.png");
    const QString second = Make(pictures_, "second.png");
    const QString gone = Make(pictures_, "gone.png");
    TRecordingDialogs dialogs;
    {
      T_MainFrm window;
      dialogs.OpenNames = {second};
      window.Form().actOpenImage->trigger();
      WaitForLoad(window);
      window.OpenImageFile(gone);  // as from the command line
      WaitForLoad(window);
      dialogs.OpenNames = {first};
      dialogs.SaveNames = {QDir(strips_).filePath("button.png")};
      window.Form().actOpenImage->trigger();
      WaitForLoad(window);
      window.Form().actSaveImage->trigger();
      QCOMPARE(dialogs.OpenStarts, QStringList({QString(), gone}));  // nothing remembered yet; then the last file
    }
    QVERIFY(QFile::remove(gone));
    QCOMPARE(RememberedPlaces::FilePath(), dir_->filePath("state/brenvale/recent-places"));

    {
      T_MainFrm window;
      dialogs.OpenNames = {second};
      window.Form().actOpenImage->trigger();
      WaitForLoad(window);
      QCOMPARE(dialogs.OpenStarts.constLast(), pictures_);
      // The first save of the run is offered in the strips' folder, under the name the picture suggests.
      dialogs.SaveNames = {};
      window.Form().actSaveImage->trigger();
      QCOMPARE(dialogs.SaveStarts.constLast(), QDir(strips_).filePath("second-strip.png"));
    }
    QCOMPARE(StoredPlaces().Pictures.size(), std::size_t{3});                    // the gone picture is still listed...
    QCOMPARE(RememberedPlaces::RecentPictures(), QStringList({second, first}));  // ...but no longer offered

    // The open dialog offers them: their folder first in its history, the pictures in a list of their own, where
    // choosing one selects it.
    const auto dialog = MakeOpenPictureDialog(nullptr, "Open image", QString(), "All files (*)");
    QCOMPARE(dialog->history().value(0), pictures_);
    auto* list = dialog->findChild<QComboBox*>("recentPictures");
    QVERIFY(list != nullptr);
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->itemData(0).toString(), second);
    QCOMPARE(list->itemData(1).toString(), first);
    QCOMPARE(list->currentIndex(), -1);
    emit list->activated(1);
    QCOMPARE(dialog->selectedFiles().value(0), first);
    QVERIFY(dialogs.Errors.isEmpty());
  }

  // A state file that cannot be used is an empty history, silently; it is replaced at the next write where that
  // is possible, and nothing ever hangs on it.
  void unusableStateFileIsIgnored_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("garbage") << "garbage" << true;
    QTest::newRow("version from the future") << "future" << true;
    QTest::newRow("a folder in its place") << "folder" << false;
    QTest::newRow("a named pipe in its place") << "pipe" << false;
    QTest::newRow("the state folder is a file") << "blocked" << false;
  }
  void unusableStateFileIsIgnored() {
    QFETCH(QString, kind);
    QFETCH(bool, replaced);
    const QString path = RememberedPlaces::FilePath();
    const QString folder = QFileInfo(path).absolutePath();
    if (kind == "blocked") {
      QVERIFY(QDir().mkpath(QFileInfo(folder).absolutePath()));
      QFile blocker(folder);
      QVERIFY(blocker.open(QIODevice::WriteOnly));
    } else {
      QVERIFY(QDir().mkpath(folder));
    }
    if (kind == "garbage" || kind == "future") {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(kind == "garbage" ? QByteArray("\x89PNG\r\n\x1a\n\0\0junk", 16)
                                   : QByteArray("brenvale-recent-places 9\nopen=") + pictures_.toUtf8() + "\n");
    } else if (kind == "folder") {
      QVERIFY(QDir().mkpath(path));
    } else if (kind == "pipe") {
      QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }

    const QString picture = Make(pictures_, "picture.png");
    TRecordingDialogs dialogs;
    T_MainFrm window;
    dialogs.OpenNames = {picture};
    window.Form().actOpenImage->trigger();
    WaitForLoad(window);
    QCOMPARE(dialogs.OpenStarts, QStringList{QString()});
    QVERIFY(dialogs.Errors.isEmpty());
    QCOMPARE(window.SourceImage().Width(), 60);
    if (replaced) {
      QCOMPARE(RememberedPlaces::RecentPictures(), QStringList{picture});
      QCOMPARE(RememberedPlaces::OpenFolder(), pictures_);
    } else {
      QVERIFY(RememberedPlaces::RecentPictures().isEmpty());
    }
  }

  // A name that is not UTF-8 cannot come back through Qt unchanged: it is kept in the file, byte for byte, also
  // when the window adds to the history, but not offered (nor its folder as the open dialog's).
  void namesThatAreNotUtf8AreKeptButNotOffered() {
    const QString ok = Make(pictures_, "ok.png");
    const QByteArray folder = QFile::encodeName(pictures_) + "/caf\xe9";
    QCOMPARE(::mkdir(folder.constData(), 0700), 0);
    const std::string latin1 = (folder + "/na\xefve.png").toStdString();
    SavePngFile(latin1, Picture(60, 50));
    TRecentPlaces places;
    places.OpenFolder = folder.toStdString();
    places.Pictures = {latin1, QFile::encodeName(ok).toStdString()};
    SaveRecentPlaces(QFile::encodeName(RememberedPlaces::FilePath()).toStdString(), places);
    QCOMPARE(RememberedPlaces::RecentPictures(), QStringList{ok});
    QCOMPARE(RememberedPlaces::OpenFolder(), QString());

    const QString next = Make(pictures_, "next.png");
    RememberedPlaces::PictureOpened(next);
    QCOMPARE(StoredPlaces().Pictures, (std::vector<std::string>{QFile::encodeName(next).toStdString(), latin1,
                                                                QFile::encodeName(ok).toStdString()}));
    QCOMPARE(RememberedPlaces::RecentPictures(), QStringList({next, ok}));
  }

  // A name as long as the system allows does not widen the open dialog: its entry in the recent pictures is cut
  // in the middle, and its tool tip holds the whole name, shown as text (markup and all).
  void longRecentNamesAreElided() {
    const auto widthWith = [](const QStringList& pictures) {
      for (const QString& picture : pictures) RememberedPlaces::PictureOpened(picture);
      const auto dialog = MakeOpenPictureDialog(nullptr, "Open image", QString(), "All files (*)");
      return dialog->sizeHint().width();
    };
    const int ordinary = widthWith({Make(pictures_, "short.png")});
    const QString name = QString(240, QChar('n')) + "<b>x.png";
    const QString picture = Make(pictures_, name);
    QCOMPARE(widthWith({picture}), ordinary);

    const auto dialog = MakeOpenPictureDialog(nullptr, "Open image", QString(), "All files (*)");
    auto* list = dialog->findChild<QComboBox*>("recentPictures");
    QVERIFY(list != nullptr);
    QCOMPARE(list->itemData(0).toString(), picture);
    QVERIFY(list->itemText(0).contains(QChar(0x2026)));  // the ellipsis
    QVERIFY(list->itemText(0).size() < name.size());
    const QString tip = list->itemData(0, Qt::ToolTipRole).toString();
    QVERIFY(Qt::mightBeRichText(tip));
    QTextDocument shown;
    shown.setHtml(tip);
    QCOMPARE(shown.toPlainText(), picture);
  }

  // F fits the whole picture into the view: the largest scale without scroll bars, never below the wheel's 0.2
  // nor above its 20; the wheel steps on from there and the middle button still gives 100 %.
  void fitKey_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<TFloatRect>("box");
    QTest::addColumn<bool>("fits");
    // In a window of 1000 x 800.
    QTest::newRow("large") << QSize(3000, 2000) << TFloatRect{2900, 1900, 2944, 1944} << true;
    QTest::newRow("tall") << QSize(300, 3000) << TFloatRect{0, 0, 44, 44} << true;
    QTest::newRow("too wide for 0.2") << QSize(40000, 300) << TFloatRect{30000, 200, 30044, 244} << false;
    QTest::newRow("tiny") << QSize(20, 16) << TFloatRect{2, 2, 12, 12} << true;
  }
  void fitKey() {
    QFETCH(QSize, picture);
    QFETCH(TFloatRect, box);
    QFETCH(bool, fits);
    T_SelectIconForm window;
    window.InitialSelection = box;
    window.SetSourceImage(Picture(picture.width(), picture.height()));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.resize(1000, 800);
    QTRY_COMPARE(window.size(), QSize(1000, 800));
    TLayeredView* view = window.SourcePreview();
    QCOMPARE(view->Scale(), 1.0f);

    view->setFocus();
    QTest::keyClick(view, Qt::Key_F);
    const float scale = view->Scale();
    if (fits) QTRY_VERIFY(!view->horizontalScrollBar()->isVisible() && !view->verticalScrollBar()->isVisible());
    const QSize port = view->viewport()->size();
    const double w = picture.width() * static_cast<double>(scale);
    const double h = picture.height() * static_cast<double>(scale);
    if (fits) {
      QVERIFY2(w <= port.width() + 0.5 && h <= port.height() + 0.5, qPrintable(QString::number(scale)));
      // Tight along one axis (or at the largest zoom).
      QVERIFY2(w > port.width() - 2 || h > port.height() - 2 || scale == 20.0f, qPrintable(QString::number(scale)));
    } else {
      QCOMPARE(scale, 0.2f);
    }
    const TRect shown = window.SelectionRubberband()->ViewRect();
    QVERIFY(shown.Left >= 0 && shown.Top >= 0 && shown.Right <= port.width() && shown.Bottom <= port.height());
    QCOMPARE(window.windowTitle(), QString("Brenvale - icon selection [%1%  sel size:44x44]")
                                       .arg(static_cast<int>(static_cast<double>(scale) * 100.0)));

    const QPointF middle(view->viewport()->width() / 2.0, view->viewport()->height() / 2.0);
    QWheelEvent up(middle, view->viewport()->mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &up);
    QCOMPARE(view->Scale(), std::min(static_cast<float>(static_cast<double>(scale) * 1.1), 20.0f));
    QTest::mouseClick(view->viewport(), Qt::MiddleButton, {}, QPoint(5, 5));
    QCOMPARE(view->Scale(), 1.0f);
  }

  // Ctrl+C with no strip and Ctrl+V with nothing to open say so in a tip near the preview; the keys still belong
  // to a caption edit that has the focus.
  void clipboardKeysSayWhenThereIsNothingToDo_data() {
    QTest::addColumn<QString>("offer");
    QTest::addColumn<QString>("tip");
    QTest::newRow("text") << "text"
                          << "Nothing to paste: the clipboard holds no picture.";
    QTest::newRow("empty clipboard") << "none"
                                     << "Nothing to paste: the clipboard holds no picture.";
    QTest::newRow("a folder") << "folder"
                              << "Nothing to paste: the clipboard holds no picture.";
    QTest::newRow("two pictures") << "two"
                                  << "Paste one picture at a time: the clipboard holds 2 files.";
  }
  void clipboardKeysSayWhenThereIsNothingToDo() {
    QFETCH(QString, offer);
    QFETCH(QString, tip);
    QStringList tips;
    QList<QWidget*> anchors;
    SetTransientTipObserver([&](QWidget* anchor, const QString& text) {
      anchors << anchor;
      tips << text;
    });
    TScriptedDialogs dialogs;
    T_MainFrm window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QClipboard* clipboard = QGuiApplication::clipboard();

    clipboard->setText("kept");
    window.Preview()->setFocus();
    QTest::keyClick(window.Preview(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(tips, QStringList{"Nothing to copy yet: open a picture first."});
    QCOMPARE(anchors, QList<QWidget*>{window.Preview()});
    QCOMPARE(clipboard->text(), QString("kept"));

    // In a caption edit the keys copy and paste text, with no tip.
    QLineEdit* edit = window.Form().edtPrimaryCaptionIcon2;
    edit->setFocus();
    QTest::keyClicks(edit, "OK");
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), QString("OK"));
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(tips.size(), 1);

    tips.clear();
    auto* mime = new QMimeData;
    if (offer == "text") mime->setText("just words");
    if (offer == "folder") mime->setUrls({QUrl::fromLocalFile(pictures_)});
    if (offer == "two") {
      mime->setUrls({QUrl::fromLocalFile(Make(pictures_, "a.png")), QUrl::fromLocalFile(Make(pictures_, "b.png"))});
    }
    clipboard->setMimeData(mime);
    window.Preview()->setFocus();
    QTest::keyClick(window.Preview(), Qt::Key_V, Qt::ControlModifier);
    WaitForLoad(window);
    QCOMPARE(tips, QStringList{tip});
    QCOMPARE(dialogs.Modals, 0);
    QVERIFY(dialogs.Errors.isEmpty());

    // With a strip, Ctrl+C copies it and says nothing.
    tips.clear();
    dialogs.ModalAnswers = {[](QDialog&) { return static_cast<int>(QDialog::Accepted); }};
    window.OpenImageFile(Make(pictures_, "c.png"));
    WaitForLoad(window);
    window.Preview()->setFocus();
    QTest::keyClick(window.Preview(), Qt::Key_C, Qt::ControlModifier);
    QVERIFY(tips.isEmpty());
    QVERIFY(clipboard->mimeData()->hasFormat("image/png"));
  }

  // The first caption edit keeps its green with white text, by the font previews' contrast rule; the second
  // caption's sky blue gets black.
  void captionEditTextContrasts() {
    T_MainFrm window;
    const QPalette primary = window.Form().edtPrimaryCaptionIcon1->palette();
    QCOMPARE(primary.color(QPalette::Base), QColor(0, 128, 0));
    QCOMPARE(primary.color(QPalette::Text), QColor(Qt::white));
    const QPalette secondary = window.Form().edtSecondaryCaptionIcon1->palette();
    QCOMPARE(secondary.color(QPalette::Base), QColor(166, 202, 240));
    QCOMPARE(secondary.color(QPalette::Text), QColor(Qt::black));

    // As drawn: typed text shows in white on the green.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QLineEdit* edit = window.Form().edtPrimaryCaptionIcon1;
    edit->setText("WWWW");
    edit->deselect();
    const QImage drawn = edit->grab().toImage();
    bool white = false;
    for (int y = 0; y < drawn.height() && !white; ++y)
      for (int x = 0; x < drawn.width() && !white; ++x) white = drawn.pixel(x, y) == qRgb(255, 255, 255);
    QVERIFY(white);
  }
};

QTEST_MAIN(TestWindowConveniences)
#include "test_window_conveniences.moc"
