// Brenvale: the program entry. Loads the settings before the window exists and saves them after it is gone.
// The only argument it looks at is one picture file to open (the desktop entry passes it).
#include <QApplication>
#include <QIcon>
#include <QTimer>

#include "MainFrm.h"
#include "SettingsNotice.h"
#include "settings/BrenvaleConfigU.h"

int main(int argc, char** argv) {
  InitializeConfig(DefaultSettingsPath());

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Brenvale"));
  // The desktop entry's name lets task bars and Wayland compositors tie the window to its menu entry and icon.
  QApplication::setDesktopFileName(QStringLiteral("org.brenvale.Brenvale"));
  QIcon icon;
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/icons/%1x%1/apps/org.brenvale.Brenvale.png").arg(size));
  }
  QApplication::setWindowIcon(icon);
  int result = 0;
  {
    T_MainFrm window;
    window.show();
    // A settings file that cannot be used is said at once, over the window.
    QTimer::singleShot(0, &window, [&window] { ShowSettingsNotice(&window); });
    // "Open with Brenvale" from a file manager names one picture: it takes the road of a dropped file, without
    // questions (nothing can have changed yet); a file that cannot be loaded shows the loader's message.
    const QStringList args = QApplication::arguments();
    if (args.size() == 2) {
      QTimer::singleShot(0, &window, [&window, name = args.at(1)] { window.OpenImageFile(name); });
    }
    result = QApplication::exec();
  }  // the window is destroyed here and hands its controls' state to the settings

  if (!SaveSettingsAtExit()) result = 1;
  return result;
}
