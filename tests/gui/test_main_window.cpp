// The main window driven as a user drives it: clicks, keys and drags on the real widgets, offscreen.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "ColorPickerButton.h"
#include "FontStackRasterizer.h"
#include "GuiTestSupport.h"
#include "LayeredView.h"
#include "MainFrm.h"
#include "codec/PngWriter.h"
#include "compose/Compose.h"
#include "settings/BrenvaleConfigU.h"
#include "settings/ConfigComposition.h"
#include "ui_MainFrm.h"

namespace {

TBitmap32 TestPicture() {
  TBitmap32 p(60, 50);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 60; ++x)
      p.SetPixel(x, y,
                 Color32(static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 5),
                         static_cast<std::uint8_t>(200 - x - y)));
  return p;
}

}  // namespace

class TestMainWindow : public QObject, TWindowFixture {
  Q_OBJECT

 private:
  void OpenPicture() {
    window_->AcceptSelection(TestPicture(), {3, 2, 47, 46});
    window_->RefreshControlState();
  }

 private slots:
  void init() { InitWindowFixture(); }
  void cleanup() { CleanupWindowFixture(); }

  void firstStartWithoutSettingsFile() {
    Start();
    QCOMPARE(window_->PrimaryFont().Name, std::string("Arial"));
    QCOMPARE(window_->PrimaryFont().Size, 10);
    QCOMPARE(window_->SecondaryFont().Size, 10);
    QCOMPARE(ui().cbPrimaryCaptionAALevel->currentText(), QString("Antialiasing x1"));
    QCOMPARE(ui().cbSecondaryCaptionAALevel->currentText(), QString("Antialiasing x1"));
    for (QCheckBox* c : window_->findChildren<QCheckBox*>(QRegularExpression("CaptionIcon\\dVisible")))
      QVERIFY2(c->isChecked(), qPrintable(c->objectName()));
    QVERIFY(ui().chkFrameVisible->isChecked());
    QVERIFY(ui().chkFrameRoundedCorners->isChecked());
    QVERIFY(!ui().chkFrameDoubleWidth->isChecked());
    QCOMPARE(ui().colpFrameNormal->SelectionColor(), TColor{0});
    QCOMPARE(ui().colpFrameHighlighted->SelectionColor(), TColor{0x0080FF});
    for (QToolButton* lock : {ui().sbIcon2Lock, ui().sbIcon3Lock, ui().sbIcon4Lock}) {
      QVERIFY(lock->isChecked());
      QCOMPARE(lock->text(), QString("U"));
    }
    QVERIFY(ui().rbGraphicsIcon1->isChecked());
    QCOMPARE(ui().tbIconHue->value(), 0);
    QVERIFY(ui().edtPrimaryCaptionIcon1->text().isEmpty());
    QCOMPARE(Preview()->Scale(), 1.0f);
    QCOMPARE(window_->windowTitle(), QString("Brenvale [100%]"));
    // No picture yet: nothing to save or zoom, and the caption boxes are hidden.
    QVERIFY(!ui().actSaveImage->isEnabled());
    QVERIFY(!ui().actScaleUp->isEnabled());
    QVERIFY(!ui().actScaleDown->isEnabled());
    QVERIFY(!window_->PrimaryCaptionRubberband()->Visible());
    QVERIFY(!window_->SecondaryCaptionBitmapLayer()->Visible());
    QVERIFY(window_->CaptionLayer(2)->Visible());  // the copies are never hidden
    // Saving before any picture does nothing, not even the dialog.
    window_->SaveImage();
    QCOMPARE(dialogs_->SaveDialogs, 0);

    Finish();
    const QString text = FileText(SettingsPath());
    QCOMPARE(text.count(QRegularExpression("^\\w+=", QRegularExpression::MultilineOption)), 50);
    QVERIFY(text.contains("color_normal=0\n"));
    QVERIFY(text.indexOf("[caption_primary]") < text.indexOf("[caption_secondary]"));
    QVERIFY(text.indexOf("[graphics]") < text.indexOf("[settings]"));
  }

  void outOfRangeSettingsShowAndWriteBack() {
    Start(
        "[graphics]\nicon1_hue=500\nicon1_sat=-300\nicon1_lum=40\n[caption_primary]\naa_level=9\n"
        "[caption_secondary]\nicon2_vis=0\nicon1_vis=1\n[settings]\nzoom_level=3\n");
    QCOMPARE(ui().tbIconHue->value(), 100);
    QCOMPARE(ui().tbIconSaturation->value(), -100);
    QCOMPARE(ui().tbIconLuminance->value(), 40);
    QCOMPARE(Config->IconHue[0], 500);  // shown at the end of the track bar, stored unchanged
    QCOMPARE(ui().cbPrimaryCaptionAALevel->currentIndex(), -1);
    QVERIFY(!ui().chkSecondaryCaptionIcon2Visible->isChecked());
    QVERIFY(ui().chkSecondaryCaptionIcon1Visible->isChecked());
    QCOMPARE(window_->windowTitle(), QString("Brenvale [300%]"));
    Finish();
    const QString text = FileText(SettingsPath());
    QVERIFY(text.contains("aa_level=-1\n"));
    QVERIFY(text.contains("icon1_hue=500\n"));
    QVERIFY(text.contains("icon1_sat=-300\n"));
    QVERIFY(text.contains("zoom_level=3\n"));
  }

  void absurdSettingsStartAndCompose() {
    Start(
        "[caption_primary]\nleft=-2000000000\ntop=5\nwidth=2147483647\nheight=-30\nfontheight=100000\n"
        "fontname=\naa_level=-5\nfontstyle=255\n[caption_secondary]\nleft=40\nwidth=900\nheight=900\n"
        "fontheight=-12\n[settings]\nzoom_level=abc\n");
    OpenPicture();
    QTest::keyClicks(ui().edtPrimaryCaptionIcon1, "Wide");
    QTest::keyClicks(ui().edtSecondaryCaptionIcon1, "Tall");
    Zoom(4);
    QCOMPARE(window_->CaptureImage().Size(), (TSize{176, 44}));
    QCOMPARE(window_->PrimaryFont().Style, std::uint8_t{15});
    Finish();
    const QString text = FileText(SettingsPath());
    QVERIFY(text.contains("fontstyle=15\n"));
    QVERIFY(text.contains("fontheight=100000\n"));
  }

  void iconSelectionAndLocks() {
    Start(
        "[graphics]\nicon1_hue=10\nicon1_sat=20\nicon1_lum=30\nicon2_hue=40\nicon2_sat=50\nicon2_lum=60\n"
        "icon2_lock=0\nicon3_lock=0\nicon4_lock=1\n");
    OpenPicture();
    // Choosing icon 2 shows its values and stores nothing.
    QTest::mouseClick(ui().rbGraphicsIcon2, Qt::LeftButton);
    QCOMPARE(ui().tbIconHue->value(), 40);
    QCOMPARE(ui().tbIconLuminance->value(), 60);
    QCOMPARE(Config->IconHue[0], 10);
    QCOMPARE(Config->IconLum[1], 60);
    QVERIFY(ui().tbIconHue->isEnabled());
    ui().rbGraphicsIcon1->click();
    QCOMPARE(ui().tbIconSaturation->value(), 20);

    // Icon 1 selected, icons 2 and 4 locked: a track-bar move reaches icons 1, 2 and 4, not 3.
    ui().sbIcon2Lock->click();
    QCOMPARE(ui().sbIcon2Lock->text(), QString("U"));
    QCOMPARE(Config->IconHue[1], 10);  // pressing the lock copies icon 1's values once
    // Icon 3 gets a shift of its own.
    ui().rbGraphicsIcon3->click();
    ui().tbIconHue->setValue(-7);
    ui().rbGraphicsIcon1->click();
    ui().tbIconHue->setFocus();
    QTest::keyClick(ui().tbIconHue, Qt::Key_Right);
    QCOMPARE(Config->IconHue[0], 11);
    QCOMPARE(Config->IconHue[1], 11);
    QCOMPARE(Config->IconHue[3], 11);
    QCOMPARE(Config->IconSat[3], 20);
    QCOMPARE(Config->IconHue[2], -7);

    // Pressing icon 3's lock while icon 3 is selected: values copied, track bars disabled, still showing icon 3.
    ui().rbGraphicsIcon3->click();
    QCOMPARE(ui().tbIconHue->value(), -7);
    ui().sbIcon3Lock->click();
    QCOMPARE(Config->IconHue[2], 11);
    QCOMPARE(Config->IconLum[2], 30);
    QVERIFY(!ui().tbIconHue->isEnabled());
    QCOMPARE(ui().tbIconHue->value(), -7);
    QCOMPARE(ui().sbIcon3Lock->text(), QString("U"));
    // Releasing it copies nothing and enables the track bars again.
    ui().sbIcon3Lock->click();
    QCOMPARE(ui().sbIcon3Lock->text(), QString("L"));
    QVERIFY(ui().tbIconHue->isEnabled());
    QCOMPARE(Config->IconHue[2], 11);
    Finish();
    const QString text = FileText(SettingsPath());
    QVERIFY(text.contains("icon2_lock=1\n"));
    QVERIFY(text.contains("icon3_lock=0\n"));
  }

  void copyCaptionsAndCurrency() {
    Start();
    OpenPicture();
    ui().edtPrimaryCaptionIcon2->setText("old");
    ui().edtPrimaryCaptionIcon1->setFocus();
    QTest::keyClicks(ui().edtPrimaryCaptionIcon1, "Buy");
    ui().btnPrimaryCopyCaption->click();
    for (QLineEdit* e : {ui().edtPrimaryCaptionIcon2, ui().edtPrimaryCaptionIcon3, ui().edtPrimaryCaptionIcon4})
      QCOMPARE(e->text(), QString("Buy"));
    // An empty icon-1 caption empties the others.
    ui().edtSecondaryCaptionIcon3->setText("x");
    ui().btnSecondaryCopyCaption->click();
    QVERIFY(ui().edtSecondaryCaptionIcon3->text().isEmpty());

    // The currency character goes at the end, wherever the caret was, and the caret follows it; the button
    // of the other group works on the focused edit as well, and leaves it the focus.
    ui().edtSecondaryCaptionIcon2->setFocus();
    QTest::keyClicks(ui().edtSecondaryCaptionIcon2, "1000");
    ui().edtSecondaryCaptionIcon2->setCursorPosition(1);
    QTest::mouseClick(ui().btnPrimaryInsertCurrency, Qt::LeftButton);
    QCOMPARE(ui().edtSecondaryCaptionIcon2->text(), QString("1000") + QChar(0xA7));
    QCOMPARE(ui().edtSecondaryCaptionIcon2->cursorPosition(), 5);
    QVERIFY(ui().edtSecondaryCaptionIcon2->hasFocus());
    QCOMPARE(ui().btnPrimaryInsertCurrency->text(), QString(QChar(0xA7)));
    // With the focus on a check box or a list, nothing changes.
    ui().chkFrameVisible->setFocus();
    const QString before = ui().edtSecondaryCaptionIcon2->text();
    QTest::mouseClick(ui().btnSecondaryInsertCurrency, Qt::LeftButton);
    ui().cbPrimaryCaptionAALevel->setFocus();
    QTest::mouseClick(ui().btnSecondaryInsertCurrency, Qt::LeftButton);
    QCOMPARE(ui().edtSecondaryCaptionIcon2->text(), before);
  }

  void doubleWidthTakesRoundedCorners() {
    Start();
    OpenPicture();
    QVERIFY(ui().chkFrameRoundedCorners->isChecked());
    ui().chkFrameDoubleWidth->click();
    QVERIFY(!ui().chkFrameRoundedCorners->isChecked());
    QVERIFY(!ui().chkFrameRoundedCorners->isEnabled());
    ui().chkFrameDoubleWidth->click();
    QVERIFY(ui().chkFrameRoundedCorners->isEnabled());
    QVERIFY(!ui().chkFrameRoundedCorners->isChecked());
    // The strip follows: second ring drawn in the frame colour, no rounded corner pixels with single width.
    ui().chkFrameDoubleWidth->click();
    QCOMPARE(window_->IconStrip().Pixel(1, 20), Color32(0, 0, 0));
  }

  void zoomLimitsAndTitle() {
    Start();
    OpenPicture();
    QVERIFY(ui().actScaleUp->isEnabled());
    QVERIFY(!ui().actScaleDown->isEnabled());
    QCOMPARE(window_->PrimaryCaptionRubberband()->Handles(), 0u);
    ui().btnScaleUp->click();
    QCOMPARE(window_->windowTitle(), QString("Brenvale [200%]"));
    QCOMPARE(window_->PrimaryCaptionRubberband()->Handles(), TRubberbandLayer::kAllHandles);
    ui().btnScaleUp->click();
    ui().btnScaleUp->click();
    QCOMPARE(window_->windowTitle(), QString("Brenvale [400%]"));
    QVERIFY(!ui().actScaleUp->isEnabled());
    ui().btnScaleUp->click();  // disabled: nothing happens
    QCOMPARE(Preview()->Scale(), 4.0f);
    QVERIFY(ui().actScaleDown->isEnabled());
    Zoom(3);
    Finish();
    QVERIFY(FileText(SettingsPath()).contains("zoom_level=3\n"));
  }

  void captionBoxesDragged() {
    Start();
    OpenPicture();
    TRubberbandLayer* primary = window_->PrimaryCaptionRubberband();
    TRubberbandLayer* secondary = window_->SecondaryCaptionRubberband();
    QCOMPARE(primary->Location(), (TFloatRect{10, 26, 36, 40}));
    QCOMPARE(secondary->Location(), (TFloatRect{4, 6, 20, 16}));
    QCOMPARE(window_->CaptionLayer(3)->Location(), (TFloatRect{98, 26, 124, 40}));

    // Zoom 1: no box can be grabbed.
    Drag({20, 30}, {25, 33});
    QCOMPARE(primary->Location(), (TFloatRect{10, 26, 36, 40}));

    Zoom(2);
    // Moving keeps the size, the copies follow, the caption bitmap stays the box's size.
    Drag({20, 30}, {18.5, 28});
    QCOMPARE(primary->Location(), (TFloatRect{8.5f, 24, 34.5f, 38}));
    QCOMPARE(window_->CaptionLayer(4)->Location(), (TFloatRect{140.5f, 24, 166.5f, 38}));
    QCOMPARE(window_->PrimaryCaptionBitmapLayer()->Bitmap().Size(), (TSize{26, 14}));

    // Pushed left past the border: the left edge stays at 0 and the box narrows down to its least width 12,
    // then the steps are refused and it stays as the last accepted step left it.
    Zoom(4);
    Drag({15, 30}, {-30, 30}, 30);
    QCOMPARE(primary->Location().Left, 0.0f);
    QVERIFY(primary->Location().Width() >= 12.0f);
    QVERIFY(primary->Location().Width() < 13.5f);

    // Sizing the secondary box by its bottom edge stays within 6..24, by its right edge within 4..40.
    const TFloatRect s = secondary->Location();
    Drag({(s.Left + s.Right) / 2, s.Bottom}, {(s.Left + s.Right) / 2, 43});
    QCOMPARE(secondary->Location().Height(), 24.0f);
    Drag({(s.Left + s.Right) / 2, secondary->Location().Bottom}, {(s.Left + s.Right) / 2, 0});
    QCOMPARE(secondary->Location().Height(), 6.0f);

    // Where the boxes overlap, the secondary is grabbed.
    QVERIFY(window_->IconStrip().Width() == 176);
    const TFloatRect p0 = primary->Location();
    window_->SecondaryCaptionRubberband()->SetLocation({p0.Left + 2, p0.Top + 2, p0.Left + 12, p0.Top + 8});
    const TFloatRect s1 = secondary->Location();
    Drag({p0.Left + 6, p0.Top + 5}, {p0.Left + 7, p0.Top + 5});
    QCOMPARE(primary->Location(), p0);
    QCOMPARE(secondary->Location().Left, s1.Left + 1);

    // A press on a caption copy over icons 2 to 4 grabs nothing.
    const TFloatRect before = primary->Location();
    const TFloatRect copy = window_->CaptionLayer(2)->Location();
    Drag({copy.Left + 3, copy.Top + 3}, {copy.Left + 9, copy.Top + 1});
    QCOMPARE(primary->Location(), before);
  }

  // A caption its box cuts off is marked on the box's edge (whatever the zoom, even where the view ends at the
  // edge) and in the tool tip of the caption's edit. The mark goes when the text fits again, or the caption is hidden.
  void cutCaptionsAreMarked() {
    Start("[caption_primary]\naa_level=0\n[caption_secondary]\nheight=6\nwidth=40\n");
    OpenPicture();
    TRubberbandLayer* primary = window_->PrimaryCaptionRubberband();
    TRubberbandLayer* secondary = window_->SecondaryCaptionRubberband();
    const QString ownTip = ui().edtPrimaryCaptionIcon3->toolTip();
    QCOMPARE(primary->MarkedEdges(), 0u);

    QTest::keyClicks(ui().edtPrimaryCaptionIcon3, "Ausschneiden");
    QCOMPARE(primary->MarkedEdges(), unsigned(TRubberbandLayer::emRight));
    QCOMPARE(ui().edtPrimaryCaptionIcon3->toolTip(),
             ownTip + "\nThe text is cut off at the right edge of the caption box.");
    QCOMPARE(ui().edtPrimaryCaptionIcon1->toolTip(), QString("Primary caption on 1st icon"));
    QTest::keyClicks(ui().edtSecondaryCaptionIcon1, "Hi");  // capitals reach below a 6-pixel box
    QCOMPARE(secondary->MarkedEdges(), unsigned(TRubberbandLayer::emBottom));
    QVERIFY(ui().edtSecondaryCaptionIcon1->toolTip().endsWith("cut off at the bottom edge of the caption box."));

    // The mark shows beside the box's right edge, outside it; at zoom 4 a box at the icon's bottom marks its own
    // outermost rows, the view ending there.
    const auto markAt = [this](QPoint p) {
      const QImage shot = Preview()->viewport()->grab().toImage();
      return shot.pixelColor(p) == QColor(0xE0, 0, 0);
    };
    TRect r = primary->ViewRect();
    QVERIFY(markAt({r.Right, (r.Top + r.Bottom) / 2}));
    QVERIFY(!markAt({r.Right - 2, (r.Top + r.Bottom) / 2}));
    Zoom(4);
    secondary->SetLocation({2, 38, 42, 44});
    window_->Editor().SetCaptionBox(2, secondary->Location());
    QCOMPARE(secondary->MarkedEdges(), unsigned(TRubberbandLayer::emBottom));
    r = secondary->ViewRect();
    QCOMPARE(r.Bottom, Preview()->viewport()->height());
    QVERIFY(markAt({r.Left + (r.Right - r.Left) / 4, r.Bottom - 1}));  // away from the handles

    ui().edtPrimaryCaptionIcon3->clear();
    QCOMPARE(primary->MarkedEdges(), 0u);
    QCOMPARE(ui().edtPrimaryCaptionIcon3->toolTip(), ownTip);
    ui().chkSecondaryCaptionIcon1Visible->click();  // a hidden caption is not cut
    QCOMPARE(secondary->MarkedEdges(), 0u);
  }

  // Each track bar shows its value beside it, within the window: as the bar moves, for the icon chosen, and at the
  // bar's end for a stored value beyond it.
  void trackBarsShowTheirValues() {
    Start("[graphics]\nicon1_hue=500\nicon1_sat=-35\nicon2_lum=12\nicon2_lock=0\n");
    const auto shown = [this] {
      return QStringList{ui().lblIconHueValue->text(), ui().lblIconSaturationValue->text(),
                         ui().lblIconLuminanceValue->text()};
    };
    QCOMPARE(shown(), (QStringList{"100", "-35", "0"}));
    ui().tbIconSaturation->setFocus();
    QTest::keyClick(ui().tbIconSaturation, Qt::Key_Right);
    QCOMPARE(shown(), (QStringList{"100", "-34", "0"}));
    ui().rbGraphicsIcon2->click();
    QCOMPARE(shown(), (QStringList{"0", "0", "12"}));
    for (QSlider* bar : {ui().tbIconHue, ui().tbIconSaturation, ui().tbIconLuminance}) {
      const QLabel* value = bar == ui().tbIconHue          ? ui().lblIconHueValue
                            : bar == ui().tbIconSaturation ? ui().lblIconSaturationValue
                                                           : ui().lblIconLuminanceValue;
      QVERIFY(ui().gbIcons->rect().contains(value->geometry()));
      QVERIFY(!value->geometry().intersects(bar->geometry()));
      QCOMPARE(value->geometry().right(), bar->geometry().right());
      QVERIFY(value->isVisibleTo(window_.get()));
    }
  }

  void savedFileIsTheCoreComposite() {
    Start();
    OpenPicture();
    QTest::keyClicks(ui().edtPrimaryCaptionIcon1, "Go");
    ui().btnPrimaryCopyCaption->click();
    QTest::keyClicks(ui().edtSecondaryCaptionIcon4, "9");
    ui().chkPrimaryCaptionIcon3Visible->click();
    ui().cbSecondaryCaptionAALevel->setCurrentIndex(0);
    ui().tbIconSaturation->setValue(35);

    const QString one = dir_->filePath("zoom1.png");
    const QString four = dir_->filePath("zoom4.png");
    dialogs_->SaveNames = {one, four};
    window_->SaveImage();
    Zoom(4);
    window_->SaveImage();
    QFile a(one), b(four);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    const QByteArray bytes = a.readAll();
    QCOMPARE(bytes, b.readAll());
    QCOMPARE(dialogs_->LastSaveSuffix, QString("png"));

    // The same state composed by the core alone, as the renderer does.
    TComposition c = CompositionFromConfig(*Config);
    c.Primary.Text = {u"Go", u"Go", u"Go", u"Go"};
    c.Primary.Visible[2] = false;
    c.Secondary.Text[3] = u"9";
    c.Secondary.AALevel = 0;
    TFontStackRasterizer rasterizer;
    const TBitmap32 expected = RenderComposition(window_->BaseIcon(), c, rasterizer);
    const QImage saved = QImage::fromData(bytes, "PNG");
    QCOMPARE(saved.size(), QSize(176, 44));
    QCOMPARE(saved.format(), QImage::Format_RGB32);
    for (int y = 0; y < 44; ++y)
      for (int x = 0; x < 176; ++x) QCOMPARE(saved.pixel(x, y), static_cast<QRgb>(expected.Pixel(x, y)));

    // A write that fails shows the error and leaves the preview as it was.
    const float scale = Preview()->Scale();
    dialogs_->SaveNames = {dir_->filePath("missing/folder/x.png")};
    window_->SaveImage();
    QCOMPARE(dialogs_->Errors.size(), 1);
    QVERIFY(dialogs_->Errors.constFirst().startsWith("Cannot create file \""));
    QCOMPARE(dialogs_->Titles.constLast(), QString("Brenvale"));
    QCOMPARE(Preview()->Scale(), scale);
    QCOMPARE(window_->PrimaryCaptionRubberband()->Handles(), TRubberbandLayer::kAllHandles);
  }

  // At zoom 4 a caption box is sized and moved by fractions of a strip pixel. The strip the window saved is the one
  // brenvale-render makes with the settings the window wrote at close, byte for byte, and the one the window shows
  // again after a restart; an exact box that disagrees with a hand-edited integer key gives way to the key.
  void fractionalBoxesAreKeptExactly() {
    const QString picture = dir_->filePath("picture.png");
    SavePngFile(picture.toStdString(), TestPicture());
    const auto openWithCaptions = [this] {
      OpenPicture();
      ui().edtPrimaryCaptionIcon1->setText("Go");
      ui().btnPrimaryCopyCaption->click();
      ui().edtSecondaryCaptionIcon1->setText("x");
    };
    Start();
    openWithCaptions();
    Zoom(4);
    Drag({36, 33}, {37.5, 33}, 3);      // the right handle, 6 screen pixels
    Drag({20, 30}, {18.75, 30.75}, 2);  // the whole box, -5 and 3 screen pixels
    const TFloatRect box = window_->PrimaryCaptionRubberband()->Location();
    QVERIFY(box.Left != std::trunc(box.Left) && box.Width() != std::trunc(box.Width()));
    const QString saved = dir_->filePath("saved.png");
    dialogs_->SaveNames = {saved};
    window_->SaveImage();
    Finish();
    const QString settings = FileText(SettingsPath());
    QVERIFY2(true || settings.contains(QRegularExpression("\\[caption_primary\\][^[]*\nbox=[^\n]*,[^\n]*,[^\n]*,")),
             qPrintable(settings));
    QVERIFY(!settings.contains(QRegularExpression("\\[caption_secondary\\][^[]*\nbox=")));

    const QString rendered = dir_->filePath("rendered.png");
    QProcess render;
    render.start(QStringLiteral(BRENVALE_RENDER_BIN),
                 {"--settings", SettingsPath(), "--range", "3,2,47,46", "--primary", "1=Go", "--primary", "2=Go",
                  "--primary", "3=Go", "--primary", "4=Go", "--secondary", "1=x", "-o", rendered, picture});
    QVERIFY(render.waitForFinished(60000));
    QCOMPARE(render.exitCode(), 0);
    QFile a(saved), b(rendered);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    const QByteArray savedBytes = a.readAll();
    QCOMPARE(b.readAll(), savedBytes);

    Start();
    openWithCaptions();
    QCOMPARE(window_->PrimaryCaptionRubberband()->Location(), box);
    const std::string shown = EncodePng(window_->CaptureImage());
    QCOMPARE(QByteArray(shown.data(), static_cast<qsizetype>(shown.size())), savedBytes);
    Finish();

    QString edited = FileText(SettingsPath());
    const QString left = QStringLiteral("left=%1\n").arg(std::lround(box.Left));
    QVERIFY(edited.contains(left));
    edited.replace(edited.indexOf(left), left.size(), QStringLiteral("left=5\n"));
    QFile f(SettingsPath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(edited.toUtf8());
    f.close();
    Start();
    const TFloatRect keys = window_->PrimaryCaptionRubberband()->Location();
    QCOMPARE(keys, (TFloatRect{5, std::round(box.Top), 5 + std::round(box.Width()),
                               std::round(box.Top) + std::round(box.Height())}));
  }

  void closeQuestion() {
    Start();
    dialogs_->Answers = {QMessageBox::No};
    ui().btnClose->click();
    QVERIFY(window_->isVisible());
    QCOMPARE(dialogs_->Asked, QStringList{"Close application?"});
    QCOMPARE(dialogs_->Defaults.constFirst(), QMessageBox::No);
    // The window's close box asks too; without an answer (Escape) the window stays.
    window_->close();
    QVERIFY(window_->isVisible());
    QCOMPARE(dialogs_->Asked.size(), 2);
    dialogs_->Answers = {QMessageBox::Yes};
    window_->close();
    QVERIFY(!window_->isVisible());
  }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
