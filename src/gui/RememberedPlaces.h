#pragma once

#include <QString>
#include <QStringList>

class QFileDialog;

// What the window remembers between runs of where the user was: the folder the last picture was opened from, the
// folder the last strip was saved to, the ten pictures opened last and the ten styles used last. The state file is read
// again at every use and written at once after every change (read, changed, written), so windows running side by side
// add to one history instead of overwriting each other's. Nothing about the file ever reaches the user: a file that
// cannot be read counts as an empty history, and a write that fails leaves the history as it was.
namespace RememberedPlaces {

// The state file in use, from the environment at the time of the call; empty when there is none.
QString FilePath();

// A picture file was opened (from the open dialog, the command line, a drop or a paste): it becomes the most
// recent picture and its folder the open dialog's folder.
void PictureOpened(const QString& fileName);
// A strip was written to `fileName`: its folder becomes the save dialog's folder.
void StripSaved(const QString& fileName);

// A style file was saved or opened: it becomes the most recent style.
void StyleUsed(const QString& fileName);
// The recent styles that are still files, most recent first.
QStringList RecentStyles();

// The remembered open folder while it is still a folder, else empty.
QString OpenFolder();
// `suggestion` (a file name) moved into the remembered save folder, while that is still a folder; else unchanged.
QString InSaveFolder(const QString& suggestion);
// The recent pictures that are still files, most recent first.
QStringList RecentPictures();

// Gives an open dialog the recent pictures: their folders first in its history, and a list of the pictures
// themselves below its rows, where choosing one selects it in the dialog.
void OfferRecentPictures(QFileDialog& dialog);

}  // namespace RememberedPlaces
