// Two windows on one settings file: closing one never undoes what the other changed. The other window is another
// program, so it stands here as the settings object it would close with.
#include <QCheckBox>
#include <QFile>
#include <QTest>

#include "GuiTestSupport.h"
#include "ui_MainFrm.h"

class TestTwoWindows : public QObject, TWindowFixture {
  Q_OBJECT

 private slots:
  void init() { InitWindowFixture(); }
  void cleanup() { CleanupWindowFixture(); }

  void neitherCloseUndoesTheOther_data() {
    QTest::addColumn<bool>("thisChanges");
    QTest::addColumn<bool>("thisClosesFirst");
    QTest::newRow("untouched window closes last") << false << false;
    QTest::newRow("both changed, this closes last") << true << false;
    QTest::newRow("both changed, this closes first") << true << true;
  }
  void neitherCloseUndoesTheOther() {
    QFETCH(bool, thisChanges);
    QFETCH(bool, thisClosesFirst);
    Start("[caption_primary]\nfontname=Arial\n[graphics]\nicon4_lock=2\n");
    TConfig other(SettingsPath().toStdString());
    other.Load();
    other.PrimaryFontName = "DejaVu Serif";
    other.FrameColorHighlighted = 255;
    if (thisChanges) {
      ui().chkFrameVisible->click();
      ui().colpFrameHighlighted->SetSelectionColor(0x00FF00);
    }
    if (!thisClosesFirst) other.Save(TConfig::TSaveForm::Window);
    Finish();
    if (thisClosesFirst) other.Save(TConfig::TSaveForm::Window);

    const QString text = FileText(SettingsPath());
    QVERIFY2(text.contains("\nfontname=DejaVu Serif\n"), qPrintable(text));
    QVERIFY(text.contains(thisChanges ? "\n[frames]\nvisible=0\n" : "\n[frames]\nvisible=1\n"));
    // A key both changed keeps the last close's value; a lock of 2 is written as 1 all the same.
    const bool otherLast = !thisChanges || thisClosesFirst;
    QVERIFY(text.contains(otherLast ? "\ncolor_highlighted=255\n" : "\ncolor_highlighted=65280\n"));
    QVERIFY(text.contains("\nicon4_lock=1\n"));
  }
};

QTEST_MAIN(TestTwoWindows)
#include "test_two_windows.moc"
