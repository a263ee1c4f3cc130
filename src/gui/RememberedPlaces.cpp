#include "RememberedPlaces.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <cstdlib>
#include <exception>

#include "FilePreviews.h"
#include "settings/RecentPlaces.h"

namespace RememberedPlaces {
namespace {

std::string Native(const QString& name) {
  return QFile::encodeName(name).toStdString();
}

QString FromNative(const std::string& name) {
  return QFile::decodeName(QByteArray::fromStdString(name));
}

std::string StatePath() {
  return RecentPlacesPath([](const char* name) { return std::getenv(name); });
}

TRecentPlaces Load() {
  return LoadRecentPlaces(StatePath());
}

// Reads the file again, lets `change` work on what it holds and writes the result back when it differs.
template <typename TChange>
void Update(TChange change) {
  const std::string path = StatePath();
  if (path.empty()) return;
  TRecentPlaces places = LoadRecentPlaces(path);
  const TRecentPlaces before = places;
  change(places);
  if (places == before) return;
  try {
    SaveRecentPlaces(path, places);
  } catch (const std::exception&) {
    // The history is a convenience: a full disk or a read-only home keeps the earlier one.
  }
}

QString ExistingFolder(const std::string& folder) {
  const QString name = FromNative(folder);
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
    const QString name = FromNative(picture);
    if (QFileInfo(name).isFile()) pictures << name;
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
  for (const QString& picture : pictures) {
    const QFileInfo info(picture);
    list->addItem(QStringLiteral("%1  (%2)").arg(info.fileName(), QDir::toNativeSeparators(info.absolutePath())),
                  picture);
    list->setItemData(list->count() - 1, picture, Qt::ToolTipRole);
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
