#pragma once

#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>

class QFileDialog;
class QLabel;

// The preview beside the open dialog's list: the selected file decoded by the program's own loader, shown as a
// thumbnail with its size, or the loader's message for a file it refuses. A file is decoded only once the
// selection has rested for a moment, so running through a folder with the arrow keys stays quick.
class TPicturePreview : public QWidget {
  Q_OBJECT

 public:
  explicit TPicturePreview(QWidget* parent = nullptr);

  // Shows `fileName` after the pause (nothing for an empty name, a folder or anything but a regular file).
  void ShowFile(const QString& fileName);
  // Shows it at once.
  void ShowFileNow(const QString& fileName);

  // What the preview shows: the thumbnail (null when there is none) and the line below it.
  QImage Thumbnail() const { return thumbnail_; }
  QString Text() const;

  // Files larger than this are not decoded for a preview.
  static constexpr qint64 kMaxFileSize = qint64{64} << 20;
  static constexpr int kThumbnailWidth = 200;
  static constexpr int kThumbnailHeight = 160;

 private:
  void Clear();

  QLabel* image_;
  QLabel* text_;
  QImage thumbnail_;
  QTimer pause_;
  QString pending_;
};

// Puts `preview` beside the list of a file dialog (Qt's own dialog, whose widgets are made by then), or below the
// dialog's rows when `below` is true.
void AddFileDialogPreview(QFileDialog& dialog, QWidget* preview, bool below);

// The picture for the save dialog's preview: the strip that will be written, magnified twice.
QWidget* MakeStripPreview(const QImage& strip, QWidget* parent);
