#include "Dialogs.h"

#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QFontInfo>
#include <QInputDialog>
#include <algorithm>
#include <cstdlib>

#include "FilePreviews.h"
#include "RememberedPlaces.h"

namespace {

// The largest size handed to the font dialog; a larger stored size stays as it is unless the user picks another.
constexpr long long kMaxDialogPointSize = 4096;

class TStandardDialogs final : public TDialogs {
 public:
  QString OpenFileName(QWidget* parent, const QString& title, const QString& fileName, const QString& filter) override {
    const std::unique_ptr<QFileDialog> dialog = MakeOpenPictureDialog(parent, title, fileName, filter);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return {};
    return dialog->selectedFiles().constFirst();
  }

  QString SaveFileName(QWidget* parent, const QString& title, const QString& fileName, const QString& filter,
                       const QString& defaultSuffix, const QImage& preview) override {
    return CheckedSaveFileName(parent, title, fileName, filter, defaultSuffix, preview, {});
  }

  QString CheckedSaveFileName(QWidget* parent, const QString& title, const QString& fileName, const QString& filter,
                              const QString& defaultSuffix, const QImage& preview,
                              const std::function<QString(const QString&)>& check) override {
    const std::unique_ptr<QFileDialog> dialog =
        MakeSavePictureDialog(parent, title, fileName, filter, defaultSuffix, preview, check);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return {};
    return dialog->selectedFiles().constFirst();
  }

  QMessageBox::StandardButton Question(QWidget* parent, const QString& title, const QString& text,
                                       QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton) override {
    const std::unique_ptr<QMessageBox> box = MakeMessageBox(QMessageBox::Question, parent, title, text, buttons);
    box->setDefaultButton(defaultButton);
    const int result = box->exec();
    return static_cast<QMessageBox::StandardButton>(result);
  }

  void Error(QWidget* parent, const QString& title, const QString& text) override {
    MakeMessageBox(QMessageBox::Critical, parent, title, text, QMessageBox::Ok)->exec();
  }

  bool SelectFont(QWidget* parent, TFont& font) override {
    bool ok = false;
    const QFont shown = ToQFontForDialog(font);
    const QFont chosen = QFontDialog::getFont(&ok, shown, parent);
    if (ok) ApplyDialogFont(chosen, shown, font);
    return ok;
  }

  bool SelectColor(QWidget* parent, QColor& color) override {
    const QColor chosen = QColorDialog::getColor(color, parent);
    if (!chosen.isValid()) return false;
    color = chosen;
    return true;
  }

  std::optional<int> Number(QWidget* parent, const QString& title, const QString& text, int value, int minimum,
                            int maximum) override {
    bool ok = false;
    const int chosen = QInputDialog::getInt(parent, title, text, value, minimum, maximum, 1, &ok);
    if (!ok) return std::nullopt;
    return chosen;
  }

  int Exec(QDialog& dialog) override { return dialog.exec(); }
};

// The save dialog with a check of the chosen name that comes before Qt's own question about overwriting.
class TSavePictureDialog final : public QFileDialog {
 public:
  TSavePictureDialog(QWidget* parent, const QString& title, const QString& filter,
                     std::function<QString(const QString&)> check)
      : QFileDialog(parent, title, QString(), filter), check_(std::move(check)) {}

  void accept() override {
    // The name as the dialog would hand it back (the default suffix added); a folder is only opened.
    const QStringList names = selectedFiles();
    if (!names.isEmpty() && !QFileInfo(names.constFirst()).isDir()) {
      const QFileInfo chosen(names.constFirst());
      if (check_) {
        const QString why = check_(chosen.filePath());
        if (!why.isEmpty()) {
          Dialogs().Error(this, QStringLiteral("Brenvale"), why);
          return;
        }
      }
      // Qt's own question would take a name that looks like markup for rich text.
      if (chosen.exists() &&
          Dialogs().Question(this, windowTitle(),
                             tr("%1 already exists.\nDo you want to replace it?").arg(chosen.fileName()),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
        return;
      }
    }
    QFileDialog::accept();
  }

 private:
  std::function<QString(const QString&)> check_;
};

TStandardDialogs& Standard() {
  static TStandardDialogs standard;
  return standard;
}

TDialogs* current = nullptr;

}  // namespace

std::unique_ptr<QFileDialog> MakeOpenPictureDialog(QWidget* parent, const QString& title, const QString& fileName,
                                                   const QString& filter) {
  // Qt's own dialog, since a preview can only be added to it; it starts on the last chosen file. The pictures
  // opened recently are offered beside the folders.
  auto dialog = std::make_unique<QFileDialog>(parent, title, fileName, filter);
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  auto* preview = new TPicturePreview(dialog.get());
  AddFileDialogPreview(*dialog, preview, false);
  QObject::connect(dialog.get(), &QFileDialog::currentChanged, preview, &TPicturePreview::ShowFile);
  RememberedPlaces::OfferRecentPictures(*dialog);
  return dialog;
}

std::unique_ptr<QFileDialog> MakeSavePictureDialog(QWidget* parent, const QString& title, const QString& fileName,
                                                   const QString& filter, const QString& defaultSuffix,
                                                   const QImage& preview,
                                                   std::function<QString(const QString&)> check) {
  std::unique_ptr<QFileDialog> dialog = std::make_unique<TSavePictureDialog>(parent, title, filter, std::move(check));
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setDefaultSuffix(defaultSuffix);
  // The dialog asks before overwriting, itself (see TSavePictureDialog::accept).
  dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
  dialog->setSizeGripEnabled(true);
  if (!fileName.isEmpty()) dialog->selectFile(fileName);
  AddFileDialogPreview(*dialog, MakeStripPreview(preview, dialog.get()), true);
  return dialog;
}

std::unique_ptr<QMessageBox> MakeMessageBox(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                            const QString& text, QMessageBox::StandardButtons buttons) {
  auto box = std::make_unique<QMessageBox>(icon, title, QString(), buttons, parent);
  box->setTextFormat(Qt::PlainText);
  box->setText(text);
  return box;
}

QString PlainToolTip(const QString& text) {
  if (text.isEmpty()) return text;
  return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}

TDialogs& Dialogs() {
  return current != nullptr ? *current : Standard();
}

void SetDialogs(TDialogs* dialogs) {
  current = dialogs;
}

QFont ToQFontForDialog(const TFont& font) {
  QFont q(QString::fromStdString(font.Name));
  // The size the captions are drawn with: a negative stored size counts by its magnitude.
  const long long size = std::llabs(static_cast<long long>(font.Size));
  q.setPointSize(static_cast<int>(std::clamp<long long>(size, 1, kMaxDialogPointSize)));
  q.setBold((font.Style & fsBold) != 0);
  q.setItalic((font.Style & fsItalic) != 0);
  q.setUnderline((font.Style & fsUnderline) != 0);
  q.setStrikeOut((font.Style & fsStrikeOut) != 0);
  // The family this system draws the stored face with (a face that is not installed resolves to a substitute):
  // the dialog lists only installed families, and would otherwise start on an unrelated one.
  // The same for the style: the dialog lists the family's own style names ("Book", "Oblique") and would
  // otherwise pick one by its own guess.
  const QFontInfo resolved(q);
  q.setFamily(resolved.family());
  q.setStyleName(resolved.styleName());
  return q;
}

void ApplyDialogFont(const QFont& chosen, const QFont& shown, TFont& font) {
  if (chosen.family() != shown.family()) font.Name = chosen.family().toStdString();
  const auto styleOf = [](const QFont& f) {
    std::uint8_t style = 0;
    if (f.bold()) style |= fsBold;
    if (f.italic()) style |= fsItalic;
    if (f.underline()) style |= fsUnderline;
    if (f.strikeOut()) style |= fsStrikeOut;
    return style;
  };
  if (styleOf(chosen) != styleOf(shown)) font.Style = styleOf(chosen);
  if (chosen.pointSize() > 0 && chosen.pointSize() != shown.pointSize()) font.Size = chosen.pointSize();
}
