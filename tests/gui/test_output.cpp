// The window's output choices: the scales Save image writes at once, what a transparent picture stands on, smooth
// scaling; the preview at any saved scale, a kept strip over its backdrop; every file and the clipboard byte for byte
// what brenvale-render makes, and a settings file that never met the choices keeps its bytes.
#include <png.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QTest>

#include "GuiTestSupport.h"
#include "SelectIconFrm.h"
#include "codec/PngWriter.h"
#include "raster/Backdrop.h"
#include "ui_MainFrm.h"

namespace {

// A picture with an alpha channel: a half-transparent red disc on a clear field, a dark opaque bar.
void WriteAlphaPng(const std::string& path, int w, int h) {
  FILE* file = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<std::size_t>(w) * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      png_byte* p = &row[static_cast<std::size_t>(x) * 4];
      const int dx = x - w / 2, dy = y - h / 2;
      const bool disc = dx * dx + dy * dy < (w / 3) * (w / 3);
      const bool bar = y > h - 12;
      p[0] = static_cast<png_byte>(bar ? 20 : 230);
      p[1] = static_cast<png_byte>(bar ? 30 : x * 2);
      p[2] = static_cast<png_byte>(bar ? 40 : y * 3);
      p[3] = static_cast<png_byte>(bar ? 255 : disc ? 128 + x % 64 : 0);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

}  // namespace

class TestOutput : public QObject, TWindowFixture {
  Q_OBJECT

 private:
  QString picture_;

  QAction* Entry(const char* name) { return window_->findChild<QAction*>(QString::fromLatin1(name)); }

  void OpenPicture() {
    picture_ = dir_->filePath("glyph.png");
    WriteAlphaPng(picture_.toStdString(), 120, 100);
    dialogs_->ModalAnswers = {[](QDialog& d) {
      auto& form = dynamic_cast<T_SelectIconForm&>(d);
      form.InitialSelection = {10.5f, 4, 98.25f, 91};
      form.SetSourceImage(&form.GetSourceBitmap());
      return static_cast<int>(QDialog::Accepted);
    }};
    window_->OpenImageFile(picture_);
    WaitForLoad(*window_);
    ui().edtPrimaryCaptionIcon1->setText("Go");
    ui().btnPrimaryCopyCaption->click();
    ui().edtSecondaryCaptionIcon3->setText("3");
  }

  void Render(const QStringList& args) {
    QProcess render;
    render.start(QStringLiteral(BRENVALE_RENDER_BIN), args);
    QVERIFY(render.waitForFinished(60000));
    QVERIFY2(render.exitCode() == 0, render.readAllStandardError().constData());
  }

 private slots:
  void init() { InitWindowFixture(); }
  void cleanup() { CleanupWindowFixture(); }

  // Each background at scales 1, 2 and 3, smooth: the files Save image writes at once, and the clipboard's copy of
  // the previewed scale, are the renderer's bytes for the same style, range and captions.
  void savesAndCopiesEveryScaleAsTheRenderer_data() {
    QTest::addColumn<int>("background");
    QTest::newRow("black") << 0;
    QTest::newRow("onto a colour") << 1;
    QTest::newRow("kept transparent") << 2;
  }
  void savesAndCopiesEveryScaleAsTheRenderer() {
    QFETCH(int, background);
    Start();
    OpenPicture();
    Entry("actSaveScale2")->trigger();
    Entry("actSaveScale3")->trigger();
    Entry("actSmooth")->trigger();
    dialogs_->ColorAnswers = {QColor(51, 102, 153)};
    Entry(QStringLiteral("actBackground%1").arg(background).toLatin1().constData())->trigger();
    Entry("actPreviewScale2")->trigger();
    QCOMPARE(window_->PreviewScale(), 2);
    QVERIFY(!window_->PrimaryCaptionRubberband()->Visible());  // boxes are dragged at 1x

    const QString style = dir_->filePath("style.ini");
    dialogs_->SaveNames = {style, dir_->filePath("strip.png")};
    ui().actSaveStyle->trigger();
    ui().actSaveImage->trigger();
    QVERIFY2(dialogs_->Errors.isEmpty(), qPrintable(dialogs_->Errors.join("; ")));
    QCOMPARE(dialogs_->LastSavePreview.width(), 352);
    ui().actCopyImage->trigger();

    Render({"--settings", style, "--range", "10.5,4,98.25,91", "--primary", "1=Go", "--primary", "2=Go", "--primary",
            "3=Go", "--primary", "4=Go", "--secondary", "3=3", "--scale", "1,2,3", "-o", dir_->filePath("r.png"),
            picture_});
    for (const char* scale : {"", "@2x", "@3x"}) {
      const QByteArray rendered = FileBytes(dir_->filePath(QStringLiteral("r%1.png").arg(scale)));
      QVERIFY(!rendered.isEmpty());
      QCOMPARE(FileBytes(dir_->filePath(QStringLiteral("strip%1.png").arg(scale))), rendered);
    }
    QCOMPARE(QApplication::clipboard()->mimeData()->data("image/png"), FileBytes(dir_->filePath("r@2x.png")));
    // A kept strip is shown over the checkerboard, never saved with it.
    if (background == 2) {
      QCOMPARE(window_->Preview()->ShownBitmap(),
               OnBackdrop(window_->CaptureImage(2), TBackdrop{}, 4 * window_->PreviewScale()));
    }
  }

  // Save image names every file it would replace in one question before any is written; No writes none.
  void oneQuestionBeforeAnyFileIsReplaced() {
    Start();
    OpenPicture();
    Entry("actSaveScale2")->trigger();
    Entry("actSaveScale4")->trigger();
    Entry("actSaveScale1")->trigger();  // 1x unticked: only the derived names are written
    const QString strip = dir_->filePath("strip.png");
    for (const char* name : {"strip@2x.png", "strip@4x.png"}) {
      QFile f(dir_->filePath(name));
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("mine");
    }
    dialogs_->SaveNames = {strip, strip};
    dialogs_->Answers = {QMessageBox::No, QMessageBox::Yes};
    ui().actSaveImage->trigger();
    QCOMPARE(dialogs_->Asked.size(), 1);
    QVERIFY(dialogs_->Asked[0].contains("strip@2x.png") && dialogs_->Asked[0].contains("strip@4x.png"));
    QCOMPARE(FileBytes(dir_->filePath("strip@2x.png")), QByteArray("mine"));
    ui().actSaveImage->trigger();
    QCOMPARE(FileBytes(dir_->filePath("strip@4x.png")).left(4), QByteArray("\x89PNG"));
    QVERIFY(!QFile::exists(strip));
    // The choice of scales is the window's own, kept in the settings file for the next start.
    Finish();
    QVERIFY(FileText(SettingsPath()).contains("\n[picture]\nscales=10\n"));
  }

  // A settings file written before the choices existed keeps exactly its keys and bytes through a run that did not
  // make them.
  void settingsWithoutTheChoicesKeepTheirBytes() {
    Start();
    Finish();
    const QByteArray written = FileBytes(SettingsPath());
    QVERIFY(!written.contains("[picture]"));
    Start();
    OpenPicture();
    Entry("actPreviewScale1")->trigger();
    Finish();
    QCOMPARE(FileBytes(SettingsPath()), written);
  }
};

QTEST_MAIN(TestOutput)
#include "test_output.moc"
