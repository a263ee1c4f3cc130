// Pictures from the files designers have, in the window: an SVG opens at its own size and is drawn again at the
// width chosen in the range window (the box going with it) and at every scale, as the renderer draws it; an SVG
// without a size asks for a width; SVG text pasted and an icon file dropped open as files do.
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QSpinBox>
#include <QTest>
#include <QUrl>

#include "FilePreviews.h"
#include "GuiTestSupport.h"
#include "SelectIconFrm.h"
#include "codec/PngWriter.h"
#include "ui_MainFrm.h"
#include "ui_SelectIconFrm.h"

namespace {

// A 16x16 icon: a ring and a diagonal, sharp only when drawn from the vector.
const QByteArray kIcon =
    "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" "
    "viewBox=\"0 0 16 16\"><circle cx=\"8\" cy=\"8\" r=\"6\" fill=\"none\" stroke=\"#3465a4\" stroke-width=\"1.5\"/>"
    "<path d=\"M3 13L13 3\" stroke=\"#cc0000\" stroke-width=\"1\"/></svg>\n";

// A 2x2 icon file of one 32-bit image.
QByteArray TinyIco() {
  QByteArray ico("\0\0\1\0\1\0", 6);
  const int pixels = 2 * 2 * 4, mask = 2 * 4;
  const int size = 40 + pixels + mask;
  const char entry[16] = {2, 2, 0, 0, 1, 0, 32, 0, static_cast<char>(size), 0, 0, 0, 22, 0, 0, 0};
  ico.append(entry, 16);
  const char header[40] = {40, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 1, 0, 32, 0};
  ico.append(header, 40);
  for (int i = 0; i < 4; ++i) ico.append("\x20\x40\xE0\xFF", 4);  // opaque orange, blue first
  ico.append(QByteArray(mask, '\0'));
  return ico;
}

}  // namespace

class TestSources : public QObject, TWindowFixture {
  Q_OBJECT

 private slots:
  void init() { InitWindowFixture(); }
  void cleanup() { CleanupWindowFixture(); }

  // The 16x16 icon opens at 48x48; the range window's width field draws it at 96, the box's coordinates doubled;
  // the strip at 1x and 2x is the renderer's for the same width, range and scales.
  void svgDrawnAtTheChosenWidthAndEveryScale() {
    Start();
    const QString svg = dir_->filePath("icon.svg");
    WriteFile(svg, kIcon);
    TFloatRect seen{};
    int widthShown = 0;
    bool fieldShown = false;
    dialogs_->ModalAnswers = {[&](QDialog& d) {
      auto& form = dynamic_cast<T_SelectIconForm&>(d);
      widthShown = form.VectorWidth();
      fieldShown = form.Form().spnVectorWidth->isVisibleTo(&form);
      form.Form().chkAllowFreeSelection->setChecked(true);
      form.SelectionRubberband()->SetLocation({2, 3, 40, 44});
      form.Form().spnVectorWidth->setValue(96);
      form.GetSelection(seen);
      return static_cast<int>(QDialog::Accepted);
    }};
    window_->OpenImageFile(svg);
    WaitForLoad(*window_);
    QVERIFY2(dialogs_->Errors.isEmpty(), qPrintable(dialogs_->Errors.join("; ")));
    QCOMPARE(widthShown, 48);
    QVERIFY(fieldShown);
    QCOMPARE(seen, (TFloatRect{4, 6, 80, 88}));
    QCOMPARE(window_->SourceImage().Size(), (TSize{96, 96}));
    window_->findChild<QAction*>("actSaveScale2")->trigger();
    dialogs_->SaveNames = {dir_->filePath("strip.png")};
    ui().actSaveImage->trigger();

    QProcess render;
    render.start(QStringLiteral(BRENVALE_RENDER_BIN),
                 {"--settings", "/dev/null", "--svg-width", "96", "--range", "4,6,80,88", "--scale", "1,2", "-o",
                  dir_->filePath("r.png"), svg});
    QVERIFY(render.waitForFinished(60000));
    QVERIFY2(render.exitCode() == 0, render.readAllStandardError().constData());
    QCOMPARE(FileBytes(dir_->filePath("strip.png")), FileBytes(dir_->filePath("r.png")));
    QCOMPARE(FileBytes(dir_->filePath("strip@2x.png")), FileBytes(dir_->filePath("r@2x.png")));
  }

  // A drawing that gives no size of its own asks for a width and is drawn at it; cancelling opens nothing.
  void svgWithoutASizeAsksForAWidth() {
    Start();
    const QString svg = dir_->filePath("nosize.svg");
    WriteFile(svg,
              "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect x=\"1\" y=\"1\" width=\"30\" height=\"20\" "
              "fill=\"#4e9a06\"/></svg>");
    dialogs_->NumberAnswers = {std::nullopt, 120};
    window_->OpenImageFile(svg);
    WaitForLoad(*window_);
    QCOMPARE(dialogs_->NumberQuestions.size(), 1);
    QVERIFY(window_->SourceImage().Empty());
    dialogs_->ModalAnswers = {[](QDialog&) { return static_cast<int>(QDialog::Accepted); }};
    window_->OpenImageFile(svg);
    WaitForLoad(*window_);
    QCOMPARE(window_->SourceImage().Width(), 120);
  }

  // SVG text on the clipboard and an icon file dropped on the window open as picture files do.
  void pastedSvgAndDroppedIcon() {
    Start();
    auto* mime = new QMimeData;
    mime->setData("image/svg+xml", kIcon);
    QApplication::clipboard()->setMimeData(mime);
    dialogs_->ModalAnswers = {[](QDialog&) { return static_cast<int>(QDialog::Accepted); },
                              [](QDialog&) { return static_cast<int>(QDialog::Accepted); }};
    window_->PasteImage();
    WaitForLoad(*window_);
    QVERIFY2(dialogs_->Errors.isEmpty(), qPrintable(dialogs_->Errors.join("; ")));
    QCOMPARE(window_->SourceImage().Size(), (TSize{48, 48}));

    const QString ico = dir_->filePath("tiny.ico");
    WriteFile(ico, TinyIco());
    QMimeData file;
    file.setUrls({QUrl::fromLocalFile(ico)});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &file, Qt::LeftButton, {});
    QApplication::sendEvent(window_.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &file, Qt::LeftButton, {});
    QApplication::sendEvent(window_.get(), &drop);
    QTRY_COMPARE(dialogs_->Modals, 2);  // the drop's range window, once its picture is in
    WaitForLoad(*window_);
    QVERIFY2(dialogs_->Errors.isEmpty(), qPrintable(dialogs_->Errors.join("; ")));
    QCOMPARE(window_->SourceImage().Size(), (TSize{2, 2}));
    QCOMPARE(window_->SourceImage().Pixel(0, 0), Color32(0xE0, 0x40, 0x20));
  }

  // The open dialog's preview shows an SVG drawn at its own size, an icon file's image, and a drawing without a
  // size says so.
  void openDialogPreviews() {
    const QString svg = dir_->filePath("icon.svg");
    const QString ico = dir_->filePath("tiny.ico");
    const QString sizeless = dir_->filePath("sizeless.svg");
    WriteFile(svg, kIcon);
    WriteFile(ico, TinyIco());
    WriteFile(sizeless, "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"9\" height=\"9\"/></svg>");
    const auto dialog = MakeOpenPictureDialog(nullptr, "Open image", svg, "All files (*)");
    auto* preview = dialog->findChild<TPicturePreview*>();
    QVERIFY(preview != nullptr);
    preview->ShowFileNow(svg);
    QCOMPARE(preview->Text(), QString("48 x 48"));
    QVERIFY(!preview->Thumbnail().isNull());
    preview->ShowFileNow(ico);
    QCOMPARE(preview->Text(), QString("2 x 2"));
    QCOMPARE(preview->Thumbnail().pixel(0, 0), qRgb(0xE0, 0x40, 0x20));
    preview->ShowFileNow(sizeless);
    QCOMPARE(preview->Text(), QString("The SVG file gives no size."));
  }
};

QTEST_MAIN(TestSources)
#include "test_sources.moc"
