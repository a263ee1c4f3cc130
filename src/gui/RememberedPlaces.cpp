#include "RememberedPlaces.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <cstdlib>
#include <exception>
#include <functional>

#include "Dialogs.h"
#include "FilePreviews.h"
#include "settings/RecentPlaces.h"

namespace RememberedPlaces {
namespace {

// The width of the list of recent pictures, and the most of an entry that is shown, in average characters.
constexpr int kListCharacters = 40;
constexpr int kEntryCharacters = 80;

std::string Native(const QString& name) {
  return QFile::encodeName(name).toStdString();
}

QString FromNative(const std::string& name) {
  return QFile::decodeName(QByteArray::fromStdString(name));
}

// A name of the file as the window can use it: only where Qt gives back the very bytes it was given. A name that
// is not UTF-8 (a picture named in another encoding) is kept in the file as it is, but not offered: Qt would hand
// back another name.
QString Usable(const std::string& name) {
  const QByteArray bytes = QByteArray::fromStdString(name);
  const QString decoded = QFile::decodeName(bytes);
  return QFile::encodeName(decoded) == bytes ? decoded : QString();
}

std::string StatePath() {
  return RecentPlacesPath([](const char* name) { return std::getenv(name); });
}

TRecentPlaces Load() {
  return LoadRecentPlaces(StatePath());
}

// Reads the file again, lets `change` work on what it holds and writes the result back when it differs, under the
// state file's lock, so that another window's change in between is kept.
void Update(const std::function<void(TRecentPlaces&)>& change) {
  const std::string path = StatePath();
  if (path.empty()) return;
  try {
    UpdateRecentPlaces(path, change);
  } catch (const std::exception&) {
    // The history is a convenience: a full disk or a read-only home keeps the earlier one.
  }
}

QString ExistingFolder(const std::string& folder) {
  const QString name = Usable(folder);
  return !name.isEmpty() && QFileInfo(name).isDir() ? name : QString();
}

}  // namespace

QString FilePath() {
  return FromNative(StatePath());
}

void PictureOpened(const QString& fileName) {
  if (fileName.isEmpty()) return;
  const QFileInfo info(fileName);
  Update([&info](TRecentPlaces& places) {
    AddRecentPicture(places, Native(info.absoluteFilePath()));
    places.OpenFolder = Native(info.absolutePath());
  });
}

void StripSaved(const QString& fileName) {
  if (fileName.isEmpty()) return;
  const QString folder = QFileInfo(fileName).absolutePath();
  Update([&folder](TRecentPlaces& places) { places.SaveFolder = Native(folder); });
}

void StyleUsed(const QString& fileName) {
  if (fileName.isEmpty()) return;
  const QString path = QFileInfo(fileName).absoluteFilePath();
  Update([&path](TRecentPlaces& places) { AddRecentStyle(places, Native(path)); });
}

QStringList RecentStyles() {
  QStringList styles;
  for (const std::string& style : Load().Styles) {
    const QString name = Usable(style);
    if (!name.isEmpty() && QFileInfo(name).isFile()) styles << name;
  }
  return styles;
}

QString OpenFolder() {
  return ExistingFolder(Load().OpenFolder);
}

QString InSaveFolder(const QString& suggestion) {
  const QString folder = ExistingFolder(Load().SaveFolder);
  if (folder.isEmpty() || suggestion.isEmpty()) return suggestion;
  return QDir(folder).filePath(QFileInfo(suggestion).fileName());
}

QStringList RecentPictures() {
  QStringList pictures;
  for (const std::string& picture : Load().Pictures) {
    const QString name = Usable(picture);
    if (!name.isEmpty() && QFileInfo(name).isFile()) pictures << name;
  }
  return pictures;
}

void OfferRecentPictures(QFileDialog& dialog) {
  const QStringList pictures = RecentPictures();
  if (pictures.isEmpty()) return;

  // Their folders, most recent first, ahead of the folders the dialog's history ("Look in") holds already. The
  // side bar is left alone: Qt keeps it, for every program, as the user's own list of places.
  QStringList folders;
  for (const QString& picture : pictures) {
    const QString folder = QFileInfo(picture).absolutePath();
    if (!folders.contains(folder)) folders << folder;
  }
  for (const QString& folder : dialog.history()) {
    if (!folders.contains(folder)) folders << folder;
  }
  dialog.setHistory(folders);

  // The pictures themselves, in a list of their own below the dialog's rows.
  auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
  if (grid == nullptr) return;
  auto* label = new QLabel(QStringLiteral("Recent pictures:"), &dialog);
  auto* list = new QComboBox(&dialog);
  list->setObjectName(QStringLiteral("recentPictures"));
  list->setPlaceholderText(QStringLiteral("Choose a picture opened recently"));
  // A name may be as long as the system allows: each entry is cut in its middle to a width that suits a dialog,
  // and the list takes no width from its entries. The whole name is in the entry's tool tip.
  list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  list->setMinimumContentsLength(kListCharacters);
  const QFontMetrics metrics(list->font());
  const int width = metrics.averageCharWidth() * kEntryCharacters;
  for (const QString& picture : pictures) {
    const QFileInfo info(picture);
    const QString entry =
        QStringLiteral("%1  (%2)").arg(info.fileName(), QDir::toNativeSeparators(info.absolutePath()));
    list->addItem(metrics.elidedText(entry, Qt::ElideMiddle, width), picture);
    list->setItemData(list->count() - 1, PlainToolTip(QDir::toNativeSeparators(picture)), Qt::ToolTipRole);
  }
  list->setCurrentIndex(-1);
  label->setBuddy(list);
  const int row = grid->rowCount();
  grid->addWidget(label, row, 0);
  grid->addWidget(list, row, 1, 1, grid->columnCount() - 1);
  QObject::connect(list, &QComboBox::activated, &dialog, [&dialog, list](int index) {
    const QString picture = list->itemData(index).toString();
    if (picture.isEmpty()) return;
    dialog.setDirectory(QFileInfo(picture).absolutePath());
    dialog.selectFile(picture);
    if (auto* preview = dialog.findChild<TPicturePreview*>()) preview->ShowFile(picture);
  });
}

}  // namespace RememberedPlaces
