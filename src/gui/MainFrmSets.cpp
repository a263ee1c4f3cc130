// The main window's styles and sets: the style on screen saved as a file and opened again, and the strip on screen
// copied as a row of a button set's manifest or as a brenvale-render command.
#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QStandardPaths>

#include "Dialogs.h"
#include "MainFrm.h"
#include "MainFrmShared.h"
#include "RememberedPlaces.h"
#include "SetRow.h"
#include "settings/Style.h"
#include "ui_MainFrm.h"

using namespace mainfrm;

namespace {

// Both menus here work on one remembered pair, lastStyleName_ and lastStyleText_: saving or
// opening a style sets the file's name and the style text that went with it. CurrentStyleFile
// compares the style on screen with that pair and asks for a save when they no longer agree. The
// two copy commands first check that the strip comes from the picture's range, then get the
// style's file name, then build their text. An empty result at either of the last two steps ends
// the command before the clipboard is touched.
const QString kStyleFilter = QStringLiteral("Brenvale style (*.ini);;All files (*)");

// Names cross to the style and row functions as the file system's own bytes; FileText is the way
// back.
std::string FileBytes(const QString& fileName) {
  return QFile::encodeName(fileName).toStdString();
}
QString FileText(const std::string& bytes) {
  return QFile::decodeName(QByteArray::fromStdString(bytes));
}

}  // namespace

void T_MainFrm::SetupSets() {
  auto* style = new QMenu(ui_->btnStyle);
  style->setToolTipsVisible(true);
  // The styles used last are offered again below the commands, as they stand when the menu opens.
  connect(style, &QMenu::aboutToShow, this, [this, style] {
    // QMenu::clear deletes the entries the menu owns, so the recent styles of the last opening go,
    // while the form's two commands are only taken out and have to be added again.
    style->clear();
    style->addAction(ui_->actSaveStyle);
    style->addAction(ui_->actOpenStyle);
    const QStringList recent = RememberedPlaces::RecentStyles();
    if (!recent.isEmpty()) style->addSeparator();
    for (int i = 0; i < recent.size(); ++i) {
      const QString name = recent[i];
      // The first nine entries get the mnemonics 1 to 9 and the tenth gets 0. An ampersand in a
      // file name is doubled, so "R&D.ini" shows as it is and does not claim a mnemonic of its
      // own.
      QAction* entry = style->addAction(QStringLiteral("&%1 %2").arg(i + 1 < 10 ? QString::number(i + 1) : "0",
                                                                     QFileInfo(name).fileName().replace('&', "&&")));
      entry->setToolTip(PlainToolTip(QDir::toNativeSeparators(name)));
      connect(entry, &QAction::triggered, this, [this, name] { OpenStyleFile(name); });
    }
  });
  style->addAction(ui_->actSaveStyle);
  style->addAction(ui_->actOpenStyle);
  ui_->btnStyle->setMenu(style);
  auto* set = new QMenu(ui_->btnSetRow);
  set->setToolTipsVisible(true);
  set->addAction(ui_->actCopySetRow);
  set->addAction(ui_->actCopySetHeaderAndRow);
  set->addAction(ui_->actCopyCommand);
  ui_->btnSetRow->setMenu(set);
  // Their menus are reached by their mnemonics (Alt+Y, Alt+R); Tab keeps its round from the commands to the preview.
  for (QToolButton* b : {ui_->btnStyle, ui_->btnSetRow}) {
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setFocusPolicy(Qt::NoFocus);
  }
}

// Returns true only once the file is written and remembered; a cancelled dialog, a refused target
// or a failed write leaves the remembered pair as it was.
bool T_MainFrm::SaveStyleAs(const QString& suggestion) {
  const QString name =
      Dialogs().CheckedSaveFileName(this, QStringLiteral("Save style"), suggestion, kStyleFilter, QStringLiteral("ini"),
                                    QImage(), [this](const QString& file) { return SaveTargetRefusal(file); });
  if (name.isEmpty()) return false;
  if (const QString why = SaveTargetRefusal(name); !why.isEmpty()) {
    Dialogs().Error(this, kTitle, why);
    return false;
  }
  // Taken once, so that the text written and the text remembered for later comparison are the
  // same.
  const std::string text = StyleText(Document().Composition);
  try {
    WriteStyleFile(FileBytes(name), text);
  } catch (const std::exception& e) {
    Dialogs().Error(this, kTitle, QString::fromStdString(e.what()));
    return false;
  }
  // An absolute path keeps naming the same file if the working directory changes.
  lastStyleName_ = QFileInfo(name).absoluteFilePath();
  lastStyleText_ = text;
  RememberedPlaces::StyleUsed(lastStyleName_);
  return true;
}

void T_MainFrm::SaveStyle() {
  QString suggestion = lastStyleName_;
  if (suggestion.isEmpty()) {
    // Beside the picture, else in the pictures folder.
    QString folder =
        Document().PictureName.empty() ? QString() : QFileInfo(FileText(Document().PictureName)).absolutePath();
    if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // The picture's folder may have gone since it was opened; the home folder then takes its
    // place.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
    suggestion = QDir(folder).filePath(QStringLiteral("style.ini"));
  }
  SaveStyleAs(suggestion);
}

void T_MainFrm::OpenStyle() {
  const QString start = lastStyleName_.isEmpty() ? lastOpenName_ : lastStyleName_;
  const QString name = Dialogs().OpenFileName(this, QStringLiteral("Open style"), start, kStyleFilter);
  if (!name.isEmpty()) OpenStyleFile(name);
}

void T_MainFrm::OpenStyleFile(const QString& name) {
  try {
    // A file that cannot be read throws before ApplyStyle is called, so the composition is not
    // touched.
    editor_.ApplyStyle(ReadStyleFile(FileBytes(name)));
  } catch (const std::exception& e) {
    Dialogs().Error(this, kTitle, QString::fromStdString(e.what()));
    return;
  }
  lastStyleName_ = QFileInfo(name).absoluteFilePath();
  // The text comes from the composition after the style is applied, not from the file's bytes, so
  // a file laid out differently still counts as matching until the style is edited.
  lastStyleText_ = StyleText(Document().Composition);
  RememberedPlaces::StyleUsed(lastStyleName_);
}

// Compares with the text remembered at the last save or open; the file itself is only checked to
// exist. Cancelling the question gives an empty name, on which the callers stop.
QString T_MainFrm::CurrentStyleFile() {
  if (!lastStyleName_.isEmpty() && StyleText(Document().Composition) == lastStyleText_ &&
      QFileInfo(lastStyleName_).isFile()) {
    return lastStyleName_;
  }
  // The row names a style file, so the style on screen must be in one.
  const QString text = lastStyleName_.isEmpty()
                           ? QStringLiteral(
                                 "The row names a style file, and the style on screen is not saved in one "
                                 "yet. Save the style first?")
                           : QStringLiteral(
                                 "The style on screen differs from the style file %1. Save the style "
                                 "first?")
                                 .arg(QDir::toNativeSeparators(lastStyleName_));
  if (Dialogs().Question(this, kTitle, text, QMessageBox::Save | QMessageBox::Cancel, QMessageBox::Save) !=
      QMessageBox::Save) {
    return {};
  }
  SaveStyle();
  return StyleText(Document().Composition) == lastStyleText_ ? lastStyleName_ : QString();
}

void T_MainFrm::CopySetRow(bool withHeader) {
  // Checked before the style, so that nobody is asked to save a style for a row that cannot be
  // made.
  if (!RowMakesTheStrip(Document())) {
    Dialogs().Error(this, kTitle, kStripNotFromRangeMessage);
    return;
  }
  const QString style = CurrentStyleFile();
  if (style.isEmpty()) return;
  const std::string row = SetRow(Document(), FileBytes(style));
  // An empty row means that a name or a caption cannot be written as text; the clipboard keeps
  // what it held.
  if (row.empty()) {
    Dialogs().Error(this, kTitle, kNotTextMessage);
    return;
  }
  QGuiApplication::clipboard()->setText(QString::fromStdString((withHeader ? SetHeader() : std::string()) + row));
}

// Goes through the same checks in the same order as CopySetRow, but the command also takes the
// file name that SaveSuggestion gives.
void T_MainFrm::CopyCommand() {
  if (!RowMakesTheStrip(Document())) {
    Dialogs().Error(this, kTitle, kStripNotFromRangeMessage);
    return;
  }
  const QString style = CurrentStyleFile();
  if (style.isEmpty()) return;
  const std::string command = RenderCommand(Document(), FileBytes(style), FileBytes(SaveSuggestion()));
  if (command.empty()) {
    Dialogs().Error(this, kTitle, kNotTextMessage);
    return;
  }
  QGuiApplication::clipboard()->setText(QString::fromStdString(command));
}
