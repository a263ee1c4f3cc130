#include "SettingsNotice.h"

#include <QString>

#include "BrenvaleConfigU.h"
#include "Dialogs.h"

void ShowSettingsNotice(QWidget* parent) {
  if (Config == nullptr) return;
  const std::string message = UnusableSettingsMessage(*Config);
  if (message.empty()) return;
  Dialogs().Error(parent, QStringLiteral("Brenvale"), QString::fromStdString(message));
}
