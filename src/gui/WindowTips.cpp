#include "WindowTips.h"

#include <QAction>
#include <QApplication>
#include <QMimeData>
#include <QShortcut>
#include <QToolTip>
#include <QUrl>
#include <QWidget>

namespace {

// Long enough to read a short sentence, short enough not to linger over the work.
constexpr int kShownMilliseconds = 2500;

std::function<void(QWidget*, const QString&)>& Observer() {
  static std::function<void(QWidget*, const QString&)> observer;
  return observer;
}

}  // namespace

void ShowTransientTip(QWidget* anchor, const QString& text) {
  if (anchor == nullptr) return;
  QApplication::beep();
  const QPoint middle = anchor->mapToGlobal(anchor->rect().center());
  QToolTip::showText(middle, text, anchor, QRect(), kShownMilliseconds);
  if (Observer()) Observer()(anchor, text);
}

void SetTransientTipObserver(std::function<void(QWidget*, const QString&)> observer) {
  Observer() = std::move(observer);
}

void TipWhileDisabled(QWidget* window, QAction* action, QWidget* anchor, const QString& text) {
  // One shortcut object per key, enabled exactly while the action is not, so a key never has two live owners.
  for (const QKeySequence& key : action->shortcuts()) {
    auto* shortcut = new QShortcut(key, window);
    shortcut->setContext(action->shortcutContext());
    shortcut->setEnabled(!action->isEnabled());
    QObject::connect(action, &QAction::enabledChanged, shortcut, [shortcut](bool on) { shortcut->setEnabled(!on); });
    QObject::connect(shortcut, &QShortcut::activated, anchor, [anchor, text] { ShowTransientTip(anchor, text); });
  }
}

QString NothingToPasteTip(const QMimeData* mime) {
  if (mime != nullptr && mime->hasUrls() && mime->urls().size() > 1) {
    return QStringLiteral("Paste one picture at a time: the clipboard holds %1 files.").arg(mime->urls().size());
  }
  return kNothingToPasteTip;
}
