#include "FilePreviews.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include "PictureLoader.h"
#include "codec/ImageLoader.h"

namespace {

constexpr int kPauseMs = 150;
// A picture beyond this many pixels gets its size but no thumbnail: a small file can claim a huge picture, and
// decoding one takes the dialog away from the user for a while.
constexpr std::int64_t kMaxPreviewPixels = std::int64_t{64} << 20;

constexpr int kMaxEnlargement = 8;

// The thumbnail of a decoded picture: made smaller smoothly to fit the preview, or a small picture made larger by
// whole pixels so that its pixels stay sharp.
QImage ThumbnailOf(const TBitmap32& picture) {
  // The raster's words are 0xAARRGGBB, as QImage's 32-bit formats hold them; shown without alpha, as the strip
  // uses the colours.
  const QImage view(reinterpret_cast<const uchar*>(picture.Bits()), picture.Width(), picture.Height(),
                    static_cast<qsizetype>(picture.Width()) * 4, QImage::Format_RGB32);
  const int w = TPicturePreview::kThumbnailWidth;
  const int h = TPicturePreview::kThumbnailHeight;
  QImage thumbnail;
  if (picture.Width() > w || picture.Height() > h) {
    thumbnail = view.scaled(w, h, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  } else {
    const int factor = std::clamp(std::min(w / picture.Width(), h / picture.Height()), 1, kMaxEnlargement);
    thumbnail =
        view.scaled(picture.Width() * factor, picture.Height() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  }
  // The format promises opaque words; the picture's own alpha may say otherwise.
  for (int y = 0; y < thumbnail.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(thumbnail.scanLine(y));
    for (int x = 0; x < thumbnail.width(); ++x) line[x] |= 0xFF000000u;
  }
  return thumbnail;
}

}  // namespace

TPicturePreview::TPicturePreview(QWidget* parent) : QWidget(parent), image_(new QLabel(this)), text_(new QLabel(this)) {
  setObjectName(QStringLiteral("picturePreview"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  image_->setAlignment(Qt::AlignCenter);
  image_->setFixedSize(kThumbnailWidth + 4, kThumbnailHeight + 4);
  image_->setFrameShape(QFrame::StyledPanel);
  text_->setTextFormat(Qt::PlainText);  // the loader's message names the file, whatever it holds
  text_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  text_->setWordWrap(true);
  text_->setFixedWidth(kThumbnailWidth + 4);
  layout->addWidget(image_);
  layout->addWidget(text_);
  layout->addStretch(1);
  pause_.setSingleShot(true);
  pause_.setInterval(kPauseMs);
  connect(&pause_, &QTimer::timeout, this, [this] { ShowFileInBackground(pending_); });
}

QString TPicturePreview::Text() const {
  return text_->text();
}

void TPicturePreview::Clear() {
  thumbnail_ = QImage();
  image_->clear();
  text_->clear();
}

void TPicturePreview::ShowFile(const QString& fileName) {
  pending_ = fileName;
  pause_.start();
}

// Runs on the preview's worker as well: no Qt text lookups here (the application may be going away meanwhile),
// only what Show() turns into words on the interface thread.
TPicturePreview::TPreview TPicturePreview::MakePreview(const QString& fileName, const std::atomic<bool>& cancel) {
  TPreview preview;
  const QFileInfo info(fileName);
  // Folders, devices and pipes are never read for a preview.
  if (fileName.isEmpty() || !info.isFile()) return preview;
  if (info.size() > kMaxFileSize) {
    preview.What = TPreview::FileTooLarge;
    return preview;
  }
  try {
    // The size from the header alone, so that a huge picture is never decoded for its preview.
    preview.Size = ReadImageHeader(fileName.toStdString()).Size;
    if (static_cast<std::int64_t>(preview.Size.cx) * preview.Size.cy > kMaxPreviewPixels) {
      preview.What = TPreview::PictureTooLarge;
      return preview;
    }
    // On black, as the classic strip shows a transparent picture.
    const TBitmap32 picture = PictureOnBackground(LoadPictureCancellable(fileName.toStdString(), cancel), {});
    if (cancel) return preview;
    preview.Thumbnail = ThumbnailOf(picture);
    preview.Size = picture.Size();
    preview.What = TPreview::Picture;
  } catch (const std::exception& e) {
    preview.What = TPreview::Error;
    preview.Message = QString::fromStdString(e.what());
  }
  return preview;
}

void TPicturePreview::Show(const TPreview& preview) {
  Clear();
  switch (preview.What) {
    case TPreview::Nothing:
      break;
    case TPreview::FileTooLarge:
      text_->setText(tr("No preview: the file is larger than %1 MB.").arg(kMaxFileSize >> 20));
      break;
    case TPreview::PictureTooLarge:
      text_->setText(tr("%1 x %2\nNo preview: the picture is too large.").arg(preview.Size.cx).arg(preview.Size.cy));
      break;
    case TPreview::Picture:
      thumbnail_ = preview.Thumbnail;
      image_->setPixmap(QPixmap::fromImage(thumbnail_));
      text_->setText(QStringLiteral("%1 x %2").arg(preview.Size.cx).arg(preview.Size.cy));
      break;
    case TPreview::Error:
      text_->setText(preview.Message);
      break;
  }
}

void TPicturePreview::ShowFileNow(const QString& fileName) {
  pause_.stop();
  const std::atomic<bool> never{false};
  Show(MakePreview(fileName, never));
}

// What a preview's worker and the dialog share; the worker holds it to its end, and reaches the dialog only
// through `Notify`, which the dialog clears (under the mutex) when it goes.
struct TPicturePreview::TWork {
  std::atomic<bool> Cancel{false};
  std::mutex Mutex;
  QObject* Notify = nullptr;
};

void TPicturePreview::ShowFileInBackground(const QString& fileName) {
  if (work_) {
    // One file at a time: the one being decoded is given up, the newest choice waits for its end.
    work_->Cancel = true;
    queued_ = fileName;
    return;
  }
  Clear();
  const QFileInfo info(fileName);
  if (fileName.isEmpty() || !info.isFile()) return;
  auto work = std::make_shared<TWork>();
  work->Notify = this;
  try {
    std::thread([work, fileName] {
      TPreview preview = MakePreview(fileName, work->Cancel);
      const std::lock_guard lock(work->Mutex);
      if (work->Notify == nullptr) return;
      QMetaObject::invokeMethod(
          work->Notify,
          [target = static_cast<TPicturePreview*>(work->Notify), preview = std::move(preview), work] {
            target->BackgroundDone(*work, preview);
          },
          Qt::QueuedConnection);
    }).detach();
  } catch (const std::exception& e) {
    text_->setText(QString::fromStdString(e.what()));
    return;
  }
  work_ = std::move(work);
  queued_.reset();
  text_->setText(tr("Loading..."));
}

void TPicturePreview::BackgroundDone(const TWork& work, const TPreview& preview) {
  if (work_.get() != &work) return;
  const bool cancelled = work_->Cancel;
  work_.reset();
  if (!cancelled) Show(preview);
  if (queued_) {
    const QString next = *queued_;
    queued_.reset();
    ShowFileInBackground(next);
  }
}

TPicturePreview::~TPicturePreview() {
  if (work_) {
    work_->Cancel = true;
    const std::lock_guard lock(work_->Mutex);
    work_->Notify = nullptr;
  }
}

void AddFileDialogPreview(QFileDialog& dialog, QWidget* preview, bool below) {
  auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
  if (grid == nullptr) return;
  if (below) {
    grid->addWidget(preview, grid->rowCount(), 0, 1, grid->columnCount());
  } else {
    grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
  }
}

QWidget* MakeStripPreview(const QImage& strip, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QStringLiteral("stripPreview"));
  label->setAlignment(Qt::AlignCenter);
  if (!strip.isNull()) {
    label->setPixmap(QPixmap::fromImage(strip.scaled(strip.size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
  }
  return label;
}
