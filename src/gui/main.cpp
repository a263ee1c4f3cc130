// Brenvale: the program entry. Reads its arguments before anything needs a display (--help and --version print
// and end, as the renderer's do), loads the settings before the window exists and saves them after it is gone.
// Besides Qt's own options, the one argument it takes is a picture file to open (the desktop entry passes it).
#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <cstdio>

#include "CommandLine.h"
#include "MainFrm.h"
#include "SettingsNotice.h"
#include "settings/BrenvaleConfigU.h"

int main(int argc, char** argv) {
  TWindowArguments arguments;
  try {
    arguments = ParseWindowArguments(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const TWindowUsageError& e) {
    std::fprintf(stderr, "brenvale: %s\n\n%s", e.Message.c_str(), WindowUsage().c_str());
    return 2;
  }
  if (arguments.Help) {
    std::fputs(WindowUsage().c_str(), stdout);
    return 0;
  }
  if (arguments.Version) {
    std::printf("brenvale %s\n", BRENVALE_VERSION);
    return 0;
  }

  InitializeConfig(DefaultSettingsPath());

  // Qt sees its own options only: never the picture, which it could take for one of them.
  std::vector<char*> qtArgv{argv[0]};
  for (std::string& option : arguments.QtOptions) qtArgv.push_back(option.data());
  int qtArgc = static_cast<int>(qtArgv.size());
  qtArgv.push_back(nullptr);
  QApplication app(qtArgc, qtArgv.data());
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
    if (arguments.Picture) {
      QTimer::singleShot(0, &window,
                         [&window, name = QString::fromLocal8Bit(*arguments.Picture)] { window.OpenImageFile(name); });
    }
    result = QApplication::exec();
  }  // the window is destroyed here and hands its controls' state to the settings

  if (!SaveSettingsAtExit()) result = 1;
  return result;
}
