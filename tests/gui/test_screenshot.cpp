// Grabs the window offscreen with a composed strip, as the README shows it. The picture is written to
// $BRENVALE_SCREENSHOT when set (docs/screenshot.png was made so), else into the working folder.
#include <QLineEdit>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

#include "LayeredView.h"
#include "MainFrm.h"
#include "settings/BrenvaleConfigU.h"
#include "ui_MainFrm.h"

class TestScreenshot : public QObject {
  Q_OBJECT

 private slots:
  void windowWithComposedStrip() {
    QTemporaryDir dir;
    InitializeConfig(dir.filePath("settings.ini").toStdString());
    Config->ZoomLevel = 4;
    Config->FrameColorNormal = RGBColor(96, 96, 96);
    Config->SecondaryFontColor = RGBColor(200, 0, 0);
    Config->SecondaryCaptionHeight = 15;
    Config->SecondaryCaptionTop = 3;
    {
      T_MainFrm window;
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window));
      // A picture of a blue disc on a warm gradient.
      TBitmap32 picture(132, 132);
      for (int y = 0; y < 132; ++y)
        for (int x = 0; x < 132; ++x) {
          const double d = std::hypot(x - 66.0, y - 58.0);
          const bool disc = d < 40;
          picture.SetPixel(
              x, y,
              disc ? Color32(static_cast<std::uint8_t>(40 + d), static_cast<std::uint8_t>(110 + d), 230)
                   : Color32(250, static_cast<std::uint8_t>(200 - y), static_cast<std::uint8_t>(60 + x / 2)));
        }
      window.AcceptSelection(picture, {0, 0, 132, 132});
      window.RefreshControlState();
      QTest::keyClicks(window.Form().edtPrimaryCaptionIcon1, "Buy");
      window.Form().btnPrimaryCopyCaption->click();
      QTest::keyClicks(window.Form().edtSecondaryCaptionIcon1, "12");
      window.Form().btnSecondaryCopyCaption->click();
      window.Form().rbGraphicsIcon3->click();
      window.Form().sbIcon3Lock->click();
      window.Form().tbIconHue->setValue(40);
      window.Form().tbIconSaturation->setValue(30);
      QCoreApplication::processEvents();
      const QString target = qEnvironmentVariableIsSet("BRENVALE_SCREENSHOT")
                                 ? qEnvironmentVariable("BRENVALE_SCREENSHOT")
                                 : QStringLiteral("brenvale-screenshot.png");
      QVERIFY(window.grab().save(target, "PNG"));
    }
    delete Config;
    Config = nullptr;
  }
};

QTEST_MAIN(TestScreenshot)
#include "test_screenshot.moc"
