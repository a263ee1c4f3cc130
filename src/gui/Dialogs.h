#pragma once

#include <QColor>
#include <QMessageBox>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "base/Font.h"

class QDialog;
class QFileDialog;
class QImage;
class QWidget;

// Every modal dialog and message box of the program goes through this one seam, so that tests can answer them.
// Production uses the standard Qt dialogs.
class TDialogs {
 public:
  virtual ~TDialogs() = default;

  // A file to open; an empty string when cancelled. `fileName` is where the dialog starts (the last choice). The
  // dialog previews the selected picture as the program's own loader reads it.
  virtual QString OpenFileName(QWidget* parent, const QString& title, const QString& fileName,
                               const QString& filter) = 0;
  // A file to save to; an empty string when cancelled. `fileName` is the name the dialog suggests. The dialog adds
  // `defaultSuffix` to a name without one, asks before overwriting an existing file and shows `preview`, the
  // picture that will be written.
  virtual QString SaveFileName(QWidget* parent, const QString& title, const QString& fileName, const QString& filter,
                               const QString& defaultSuffix, const QImage& preview) = 0;
  // The same, where `check` may refuse a chosen name: it gives the reason to show, or an empty string for a name
  // that may be used. A refused name is said before the question about overwriting, and the dialog stays open
  // for another one. Dialogs that cannot check (those of tests) leave the check to the caller.
  virtual QString CheckedSaveFileName(QWidget* parent, const QString& title, const QString& fileName,
                                      const QString& filter, const QString& defaultSuffix, const QImage& preview,
                                      const std::function<QString(const QString&)>& check) {
    static_cast<void>(check);
    return SaveFileName(parent, title, fileName, filter, defaultSuffix, preview);
  }
  // A question with the given buttons; returns the button chosen (the escape answer when the box is closed).
  virtual QMessageBox::StandardButton Question(QWidget* parent, const QString& title, const QString& text,
                                               QMessageBox::StandardButtons buttons,
                                               QMessageBox::StandardButton defaultButton) = 0;
  // An error message with a single OK button.
  virtual void Error(QWidget* parent, const QString& title, const QString& text) = 0;
  // The standard font dialog, starting from `font` (face, style, size, colour); true and the chosen font when
  // confirmed.
  virtual bool SelectFont(QWidget* parent, TFont& font) = 0;
  // The standard colour dialog; true and the chosen colour when confirmed.
  virtual bool SelectColor(QWidget* parent, QColor& color) = 0;
  // A whole number from `minimum` to `maximum`, starting at `value`; nothing when cancelled (dialogs that cannot ask,
  // those of some tests, cancel).
  virtual std::optional<int> Number(QWidget* parent, const QString& title, const QString& text, int value, int minimum,
                                    int maximum) {
    static_cast<void>(parent), static_cast<void>(title), static_cast<void>(text), static_cast<void>(value);
    static_cast<void>(minimum), static_cast<void>(maximum);
    return std::nullopt;
  }
  // Shows one of the program's own modal windows (the range selection window) and returns its result.
  virtual int Exec(QDialog& dialog) = 0;
};

// The dialogs in use. Never null: the standard ones unless a test installed its own.
TDialogs& Dialogs();
// Installs `dialogs` (tests); null puts the standard dialogs back. The caller keeps ownership.
void SetDialogs(TDialogs* dialogs);

// The standard file dialogs as the program shows them: Qt's own dialogs (not the desktop's), with the previews
// beside the list (open) or below it (save); the open dialog also offers the pictures opened recently. The caller
// owns them. The save dialog refuses a name that `check` gives a reason for (see CheckedSaveFileName) with that
// reason, before its overwrite question (asked through Question, so the name shows as plain text). The open
// dialog's list of recent pictures elides long names, so that no name widens the dialog beyond the screen.
std::unique_ptr<QFileDialog> MakeOpenPictureDialog(QWidget* parent, const QString& title, const QString& fileName,
                                                   const QString& filter);
std::unique_ptr<QFileDialog> MakeSavePictureDialog(QWidget* parent, const QString& title, const QString& fileName,
                                                   const QString& filter, const QString& defaultSuffix,
                                                   const QImage& preview,
                                                   std::function<QString(const QString&)> check = {});

// The message boxes of the standard dialogs (questions and errors): the text is shown as plain text, never as
// markup, since it often holds a file name (which may hold "<" and "&" like any other character). The caller owns
// the box.
std::unique_ptr<QMessageBox> MakeMessageBox(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                            const QString& text, QMessageBox::StandardButtons buttons);

// A tool tip that shows `text` as it stands, on one line per line of it: Qt takes a tool tip that looks like
// markup for rich text, so the text goes escaped into markup of its own.
QString PlainToolTip(const QString& text);

// QFont <-> TFont for the font dialog: face, style bits, size in points (the colour and character set are the
// caption's own and are kept). The dialog starts on the family that the stored face resolves to on this system
// and on the size the captions are drawn with (a negative stored size draws as its magnitude). Taking the
// dialog's choice changes only what differs from what the dialog started with (`shown`), so confirming it
// without a change keeps the stored face name and size as they are.
QFont ToQFontForDialog(const TFont& font);
void ApplyDialogFont(const QFont& chosen, const QFont& shown, TFont& font);
