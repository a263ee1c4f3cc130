#pragma once

#include <QString>
#include <functional>

class QAction;
class QMimeData;
class QWidget;

// Short messages that go away by themselves, for a command that found nothing to do (Ctrl+C with no strip, a paste
// with no picture): a tool tip over the middle of `anchor`, and the system's beep. Never a box to close: nothing
// went wrong, the command just had nothing to work on.
void ShowTransientTip(QWidget* anchor, const QString& text);

// Tests: every tip shown is also handed to `observer` (an empty function stops that).
void SetTransientTipObserver(std::function<void(QWidget* anchor, const QString& text)> observer);

// While `action` is disabled its shortcuts do nothing at all; with this, pressing one of them in `window` shows
// `text` near `anchor` instead. The shortcuts are the action's at the time of the call.
void TipWhileDisabled(QWidget* window, QAction* action, QWidget* anchor, const QString& text);

// The tips of the window's clipboard commands.
inline const QString kNothingToCopyTip = QStringLiteral("Nothing to copy yet: open a picture first.");
inline const QString kNothingToPasteTip = QStringLiteral("Nothing to paste: the clipboard holds no picture.");
// What a paste says when the clipboard (null when there is none) holds nothing it can open: several files get
// their own message, since one of them may well be a picture.
QString NothingToPasteTip(const QMimeData* mime);
