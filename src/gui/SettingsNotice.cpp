#include "SettingsNotice.h"

#include <QString>
#include <cstdio>
#include <exception>

#include "Dialogs.h"
#include "settings/BrenvaleConfigU.h"

void ShowSettingsNotice(QWidget* parent) {
  if (Config == nullptr) return;
  const std::string message = UnusableSettingsMessage(*Config);
  if (message.empty()) return;
  Dialogs().Error(parent, QStringLiteral("Brenvale"), QString::fromStdString(message));
}

bool SaveSettingsAtExit() {
  try {
    FinalizeConfig();
  } catch (const std::exception& e) {
    // The settings could not be written: say so, in a message box and on the terminal; the old file is intact.
    std::fprintf(stderr, "brenvale: %s\n", e.what());
    Dialogs().Error(nullptr, QStringLiteral("Brenvale"), QString::fromStdString(e.what()));
    return false;
  }
  return true;
}
