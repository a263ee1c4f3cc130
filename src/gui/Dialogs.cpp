#include "Dialogs.h"

#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QFontDialog>

namespace {

class TStandardDialogs final : public TDialogs {
 public:
  QString OpenFileName(QWidget* parent, const QString& title, const QString& fileName, const QString& filter) override {
    return QFileDialog::getOpenFileName(parent, title, fileName, filter);
  }

  QString SaveFileName(QWidget* parent, const QString& title, const QString& fileName, const QString& filter,
                       const QString& defaultSuffix) override {
    QFileDialog dialog(parent, title, fileName, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(defaultSuffix);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    if (!fileName.isEmpty()) dialog.selectFile(fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
  }

  QMessageBox::StandardButton Question(QWidget* parent, const QString& title, const QString& text,
                                       QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton) override {
    QMessageBox box(QMessageBox::Question, title, text, buttons, parent);
    box.setDefaultButton(defaultButton);
    const int result = box.exec();
    return static_cast<QMessageBox::StandardButton>(result);
  }

  void Error(QWidget* parent, const QString& title, const QString& text) override {
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box.exec();
  }

  bool SelectFont(QWidget* parent, TFont& font) override {
    bool ok = false;
    const QFont chosen = QFontDialog::getFont(&ok, ToQFontForDialog(font), parent);
    if (ok) ApplyDialogFont(chosen, font);
    return ok;
  }

  bool SelectColor(QWidget* parent, QColor& color) override {
    const QColor chosen = QColorDialog::getColor(color, parent);
    if (!chosen.isValid()) return false;
    color = chosen;
    return true;
  }

  int Exec(QDialog& dialog) override { return dialog.exec(); }
};

TStandardDialogs& Standard() {
  static TStandardDialogs standard;
  return standard;
}

TDialogs* current = nullptr;

}  // namespace

TDialogs& Dialogs() {
  return current != nullptr ? *current : Standard();
}

void SetDialogs(TDialogs* dialogs) {
  current = dialogs;
}

QFont ToQFontForDialog(const TFont& font) {
  QFont q(QString::fromStdString(font.Name));
  q.setPointSize(font.Size > 0 ? font.Size : 1);
  q.setBold((font.Style & fsBold) != 0);
  q.setItalic((font.Style & fsItalic) != 0);
  q.setUnderline((font.Style & fsUnderline) != 0);
  q.setStrikeOut((font.Style & fsStrikeOut) != 0);
  return q;
}

void ApplyDialogFont(const QFont& chosen, TFont& font) {
  font.Name = chosen.family().toStdString();
  std::uint8_t style = 0;
  if (chosen.bold()) style |= fsBold;
  if (chosen.italic()) style |= fsItalic;
  if (chosen.underline()) style |= fsUnderline;
  if (chosen.strikeOut()) style |= fsStrikeOut;
  font.Style = style;
  if (chosen.pointSize() > 0) font.Size = chosen.pointSize();
}
