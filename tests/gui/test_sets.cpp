// From the window to a button set: the style saved and opened again, and the strip on screen copied as a manifest
// row or a command that brenvale-render turns into the window's strip, byte for byte.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QSlider>
#include <QTest>

#include "ColorPickerButton.h"
#include "GuiTestSupport.h"
#include "RememberedPlaces.h"
#include "SelectIconFrm.h"
#include "codec/PngWriter.h"
#include "ui_MainFrm.h"

namespace {

TBitmap32 Gradient(int w, int h) {
  TBitmap32 p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.SetPixel(x, y, Color32(static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y * 4), 90));
  return p;
}

}  // namespace

class TestSets : public QObject, TWindowFixture {
  Q_OBJECT

 private:
  QString picture_, style_;

  QByteArray WindowStrip() {
    const std::string png = EncodePng(window_->CaptureImage());
    return QByteArray(png.data(), static_cast<qsizetype>(png.size()));
  }

  // A picture opened at a range between pixels, with captions a spreadsheet must quote and a style of its own.
  void OpenWithStyle() {
    picture_ = dir_->filePath("my picture, \"one\".png");
    style_ = dir_->filePath("styles/toolbar.ini");
    QVERIFY(QDir(dir_->path()).mkdir("styles"));
    SavePngFile(picture_.toStdString(), Gradient(90, 70));
    dialogs_->ModalAnswers = {[](QDialog& d) {
      auto& form = dynamic_cast<T_SelectIconForm&>(d);
      form.InitialSelection = {2.5f, 3.25f, 70.5f, 58.75f};
      form.SetSourceImage(&form.GetSourceBitmap());
      return static_cast<int>(QDialog::Accepted);
    }};
    window_->OpenImageFile(picture_);
    WaitForLoad(*window_);
    QCOMPARE(window_->SourceRect(), (TFloatRect{2.5f, 3.25f, 70.5f, 58.75f}));
    ui().edtPrimaryCaptionIcon1->setText("Buy, now");
    ui().edtSecondaryCaptionIcon2->setText("say \"hi\"");
    ui().chkFrameDoubleWidth->click();
    ui().tbIconHue->setValue(25);
    ui().colpFrameNormal->SetSelectionColor(RGBColor(20, 120, 220));
    window_->Editor().SetCaptionBox(1, {10.25f, 26.5f, 36.75f, 40});
  }

  // Runs brenvale-render in `folder` with `args` (or a shell command line when `shell` is set).
  void Render(const QStringList& args, bool shell = false) {
    QProcess render;
    render.setWorkingDirectory(dir_->path());
    if (shell) {
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert("PATH", QFileInfo(QStringLiteral(BRENVALE_RENDER_BIN)).absolutePath() + ":" + env.value("PATH"));
      render.setProcessEnvironment(env);
      render.start("/bin/sh", {"-c", args.join(' ')});
    } else {
      render.start(QStringLiteral(BRENVALE_RENDER_BIN), args);
    }
    QVERIFY(render.waitForFinished(60000));
    QVERIFY2(render.exitCode() == 0, render.readAllStandardError().constData());
  }

 private slots:
  void init() {
    InitWindowFixture();
    qputenv("XDG_STATE_HOME", dir_->filePath("state").toLocal8Bit());
  }
  void cleanup() { CleanupWindowFixture(); }

  // The row asks for the style to be saved first, then gives the window's strip through --manifest; the command
  // gives it too, and a second copy of the unchanged style asks nothing.
  void rowAndCommandMakeTheWindowsStrip() {
    Start();
    OpenWithStyle();
    const QByteArray strip = WindowStrip();
    dialogs_->Answers = {QMessageBox::Save};
    dialogs_->SaveNames = {style_};
    ui().actCopySetHeaderAndRow->trigger();
    QCOMPARE(dialogs_->Asked.size(), 1);
    QVERIFY(dialogs_->Errors.isEmpty());
    const QString manifest = dir_->filePath("buttons.csv");
    WriteFile(manifest, QApplication::clipboard()->text().toUtf8());
    Render({"--manifest", manifest, "--output-dir", "set"});
    QCOMPARE(FileBytes(dir_->filePath("set/my picture, \"one\".png")), strip);

    ui().actCopyCommand->trigger();
    QCOMPARE(dialogs_->Asked.size(), 1);
    const QString command = QApplication::clipboard()->text();
    QVERIFY2(command.startsWith("brenvale-render --settings "), qPrintable(command));
    Render({command}, true);
    QCOMPARE(FileBytes(window_->SaveSuggestion()), strip);

    // A pasted picture has no file for a row.
    window_->OpenImageData(QByteArray::fromStdString(EncodePng(Gradient(50, 50))));
    WaitForLoad(*window_);
    dialogs_->ModalAnswers = {[](QDialog&) { return static_cast<int>(QDialog::Accepted); }};
    window_->OpenImageData(QByteArray::fromStdString(EncodePng(Gradient(50, 50))));
    WaitForLoad(*window_);
    QVERIFY(!ui().actCopySetRow->isEnabled());
    QVERIFY(!ui().actCopyCommand->isEnabled());
  }

  // Save style and Open style round-trip: the renderer given the style file makes the window's strip, and opening
  // it in a changed window is one step that keeps the picture, range and texts.
  void styleRoundTrip() {
    Start();
    OpenWithStyle();
    const QByteArray strip = WindowStrip();
    dialogs_->SaveNames = {style_};
    ui().actSaveStyle->trigger();
    const QString style = FileText(style_);
    QVERIFY2(style.contains("\nbox=10.25,26.5,26.5,13.5\n") && !style.contains("lock") && !style.contains("zoom"),
             qPrintable(style));
    Render({"--settings", style_, "--range", "2.5,3.25,70.5,58.75", "--primary", "1=Buy, now", "--secondary",
            "2=say \"hi\"", "-o", "rendered.png", picture_});
    QCOMPARE(FileBytes(dir_->filePath("rendered.png")), strip);

    // The style saved is offered again, also after a restart.
    QCOMPARE(RememberedPlaces::RecentStyles(), QStringList{style_});

    ui().chkFrameVisible->click();
    ui().tbIconSaturation->setValue(-60);
    ui().edtPrimaryCaptionIcon3->setText("kept");
    const TStripDocument before = window_->State();
    dialogs_->OpenNames = {style_};
    ui().actOpenStyle->trigger();
    QVERIFY(dialogs_->Errors.isEmpty());
    QCOMPARE(ui().edtPrimaryCaptionIcon3->text(), QString("kept"));
    QVERIFY(ui().chkFrameVisible->isChecked());
    ui().edtPrimaryCaptionIcon3->setText("");
    QCOMPARE(WindowStrip(), strip);
    ui().edtPrimaryCaptionIcon3->setText("kept");  // the typing run ends where it began: no step
    window_->Undo();
    QVERIFY(window_->State() == before);

    // A style that cannot be read says so and changes nothing.
    dialogs_->OpenNames = {dir_->path()};
    ui().actOpenStyle->trigger();
    QCOMPARE(dialogs_->Errors.size(), 1);
    QVERIFY2(dialogs_->Errors[0].startsWith("The style file " + dir_->path() + " cannot be used."),
             qPrintable(dialogs_->Errors[0]));
    QVERIFY(window_->State() == before);
  }
};

QTEST_MAIN(TestSets)
#include "test_sets.moc"
