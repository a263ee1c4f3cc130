// The standard dialogs as the program builds them: the file dialogs' previews, and the font dialog keeping a
// caption's font when it is confirmed without a change.
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontDialog>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include "Dialogs.h"
#include "FilePreviews.h"
#include "GuiTestSupport.h"
#include "codec/PngWriter.h"

Q_DECLARE_METATYPE(TFont)

class TestDialogs : public QObject {
  Q_OBJECT

 private slots:
  // The open dialog previews the selected file as our own loader reads it: a thumbnail and its size, the loader's
  // message for a file it refuses, nothing for a folder. A small picture is enlarged by whole pixels, a large one
  // made to fit.
  void openDialogPreview() {
    QTemporaryDir dir;
    const QString small = dir.filePath("small.png");
    const QString large = dir.filePath("large.bmp.png");
    const QString junk = dir.filePath("junk.jpg");
    TBitmap32 picture(20, 10);
    picture.Clear(Color32(200, 10, 30));
    SavePngFile(small.toStdString(), picture);
    SavePngFile(large.toStdString(), TBitmap32(800, 100));
    QFile f(junk);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("not a picture at all");
    f.close();

    const auto dialog = MakeOpenPictureDialog(nullptr, "Open image", small, "All files (*)");
    auto* preview = dialog->findChild<TPicturePreview*>();
    QVERIFY(preview != nullptr);
    QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
    QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);

    emit dialog->currentChanged(small);
    QTRY_COMPARE(preview->Text(), QString("20 x 10"));
    QCOMPARE(preview->Thumbnail().size(), QSize(160, 80));
    QCOMPARE(preview->Thumbnail().pixel(159, 79), qRgb(200, 10, 30));
    preview->ShowFileNow(large);
    QCOMPARE(preview->Text(), QString("800 x 100"));
    QCOMPARE(preview->Thumbnail().size(), QSize(200, 25));
    preview->ShowFileNow(junk);
    QCOMPARE(preview->Text(), QString("Unknown image file format."));
    QVERIFY(preview->Thumbnail().isNull());
    preview->ShowFileNow(dir.path());
    QVERIFY(preview->Text().isEmpty());

    // A 26-byte GIF claiming 16384 x 16384 pixels: its size is told from the header, nothing is decoded.
    const QString huge = dir.filePath("huge.gif");
    QFile h(huge);
    QVERIFY(h.open(QIODevice::WriteOnly));
    h.write(
        QByteArray::fromHex("474946383961"
                            "00400040"
                            "000000"  // header, screen, no colour table
                            "2c"
                            "00000000"
                            "00400040"
                            "00"
                            "08"
                            "00"  // image over the screen, no data
                            "3b"));
    h.close();
    preview->ShowFileNow(huge);
    QCOMPARE(preview->Text(), QString("16384 x 16384\nNo preview: the picture is too large."));
    QVERIFY(preview->Thumbnail().isNull());
  }

  // The save dialog suggests the given name and shows the strip that will be written, magnified twice.
  void saveDialogPreview() {
    QTemporaryDir dir;
    QImage strip(176, 44, QImage::Format_RGB32);
    strip.fill(qRgb(1, 2, 3));
    const QString suggestion = dir.filePath("picture-strip.png");
    const auto dialog = MakeSavePictureDialog(nullptr, "Save image", suggestion, "All (*.png)", "png", strip);
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(dialog->defaultSuffix(), QString("png"));
    QCOMPARE(dialog->selectedFiles().value(0), suggestion);
    auto* preview = dialog->findChild<QLabel*>("stripPreview");
    QVERIFY(preview != nullptr);
    QCOMPARE(preview->pixmap().size(), QSize(352, 88));
    QCOMPARE(preview->pixmap().toImage().pixel(351, 87), qRgb(1, 2, 3));
  }

  // Names are shown as text: a message box never takes its text for markup (a name may hold "<" and "&"), a tool
  // tip shows its text as it stands, and the save dialog asks about replacing a file through those boxes rather
  // than with Qt's own question, which would take such a name for markup.
  void namesAreShownAsText() {
    const QString name = "<font color=red size=7>x<img src=y.png> & <b>more.png";  // a file name holds no '/'

    const QString text = "Cannot open file \"" + name + "\". No such file or directory";
    const auto box = MakeMessageBox(QMessageBox::Critical, nullptr, "Brenvale", text, QMessageBox::Ok);
    QCOMPARE(box->textFormat(), Qt::PlainText);
    auto* label = box->findChild<QLabel*>("qt_msgbox_label");
    QVERIFY(label != nullptr);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(label->text(), text);

    QTextDocument tip;
    tip.setHtml(PlainToolTip(name));
    QCOMPARE(tip.toPlainText(), name);

    QTemporaryDir dir;
    const QString existing = dir.filePath(name);
    QFile file(existing);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    TScriptedDialogs dialogs;
    const auto dialog = MakeSavePictureDialog(nullptr, "Save image", existing, "All (*)", "png", QImage());
    dialog->selectFile(existing);
    static_cast<QDialog*>(dialog.get())->accept();  // No: the dialog stays open
    QCOMPARE(dialogs.Asked, QStringList{name + " already exists.\nDo you want to replace it?"});
    QCOMPARE(dialogs.Defaults, QList<QMessageBox::StandardButton>{QMessageBox::No});
    QCOMPARE(dialog->result(), 0);
    dialogs.Answers = {QMessageBox::Yes};
    static_cast<QDialog*>(dialog.get())->accept();
    QCOMPARE(dialog->result(), static_cast<int>(QDialog::Accepted));
    QCOMPARE(dialogs.Asked.size(), 2);
  }

  // The font dialog starts on the family this system draws the stored face with, at the size the captions are
  // drawn with; confirmed without a change it keeps the stored face name, style and size (a negative size too).
  void fontDialogKeepsTheFont_data() {
    QTest::addColumn<TFont>("font");
    QTest::newRow("Arial, not installed") << TFont{"Arial", 0, 10, 0, 0};
    QTest::newRow("negative size") << TFont{"Arial", 0, -12, 0, 0};
    QTest::newRow("unknown face, bold italic") << TFont{"No Such Face Qx", fsBold | fsItalic, 9, 0x123456, 2};
    QTest::newRow("installed face") << TFont{"DejaVu Sans", fsUnderline, 14, 0, 0};
    QTest::newRow("no size") << TFont{"DejaVu Serif", 0, 0, 0, 0};
  }
  void fontDialogKeepsTheFont() {
    QFETCH(TFont, font);
    const QFont shown = ToQFontForDialog(font);
    QVERIFY2(QFontDatabase::families().contains(shown.family()), qPrintable(shown.family()));
    QCOMPARE(shown.pointSize(), std::max(std::abs(font.Size), 1));
    QFontDialog dialog(shown);
    TFont kept = font;
    ApplyDialogFont(dialog.currentFont(), shown, kept);
    QCOMPARE(kept, font);

    // A choice in the dialog is taken.
    QFont other = dialog.currentFont();
    other.setPointSize(shown.pointSize() + 3);
    other.setBold(!other.bold());
    ApplyDialogFont(other, shown, kept);
    QCOMPARE(kept.Size, shown.pointSize() + 3);
    QCOMPARE((kept.Style & fsBold) != 0, other.bold());
    QCOMPARE(kept.Name, font.Name);
  }
};

namespace QTest {
template <>
char* toString(const TFont& f) {
  return QTest::toString(QString("%1 style %2 size %3 colour %4 charset %5")
                             .arg(QString::fromStdString(f.Name))
                             .arg(f.Style)
                             .arg(f.Size)
                             .arg(f.Color)
                             .arg(f.Charset));
}
}  // namespace QTest

QTEST_MAIN(TestDialogs)
#include "test_dialogs.moc"
