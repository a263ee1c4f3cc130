#pragma once

#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <memory>
#include <optional>

#include "base/Geometry.h"

class QFileDialog;
class QLabel;

// The preview beside the open dialog's list: the selected file decoded by the program's own loader, shown as a
// thumbnail with its size, or the loader's message for a file it refuses. A file is decoded only once the
// selection has rested for a moment, so running through a folder with the arrow keys stays quick, and then on a
// worker thread, so a file that is slow to decode never holds up the dialog.
class TPicturePreview : public QWidget {
  Q_OBJECT

 public:
  explicit TPicturePreview(QWidget* parent = nullptr);
  ~TPicturePreview() override;

  // Shows `fileName` after the pause, decoded off the interface thread (nothing for an empty name, a folder or
  // anything but a regular file).
  void ShowFile(const QString& fileName);
  // Shows it at once, decoded on this thread.
  void ShowFileNow(const QString& fileName);

  // What the preview shows: the thumbnail (null when there is none) and the line below it.
  QImage Thumbnail() const { return thumbnail_; }
  QString Text() const;

  // Files larger than this are not decoded for a preview.
  static constexpr qint64 kMaxFileSize = qint64{64} << 20;
  static constexpr int kThumbnailWidth = 200;
  static constexpr int kThumbnailHeight = 160;

 private:
  struct TPreview {
    enum { Nothing, FileTooLarge, PictureTooLarge, Picture, Error } What = Nothing;
    TSize Size{};
    QImage Thumbnail;
    QString Message;  // the loader's message
  };
  struct TWork;
  static TPreview MakePreview(const QString& fileName, const std::atomic<bool>& cancel);
  void Show(const TPreview& preview);
  void ShowFileInBackground(const QString& fileName);
  void BackgroundDone(const TWork& work, const TPreview& preview);
  void Clear();

  QLabel* image_;
  QLabel* text_;
  QImage thumbnail_;
  QTimer pause_;
  QString pending_;
  std::shared_ptr<TWork> work_;    // the decode under way, if any
  std::optional<QString> queued_;  // the file chosen while it runs
};

// Puts `preview` beside the list of a file dialog (Qt's own dialog, whose widgets are made by then), or below the
// dialog's rows when `below` is true.
void AddFileDialogPreview(QFileDialog& dialog, QWidget* preview, bool below);

// The picture for the save dialog's preview: the strip that will be written, magnified twice.
QWidget* MakeStripPreview(const QImage& strip, QWidget* parent);
