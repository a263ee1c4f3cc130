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

#include "ImageLoader.h"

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
  text_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  text_->setWordWrap(true);
  text_->setFixedWidth(kThumbnailWidth + 4);
  layout->addWidget(image_);
  layout->addWidget(text_);
  layout->addStretch(1);
  pause_.setSingleShot(true);
  pause_.setInterval(kPauseMs);
  connect(&pause_, &QTimer::timeout, this, [this] { ShowFileNow(pending_); });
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

void TPicturePreview::ShowFileNow(const QString& fileName) {
  pause_.stop();
  Clear();
  const QFileInfo info(fileName);
  // Folders, devices and pipes are never read for a preview.
  if (fileName.isEmpty() || !info.isFile()) return;
  if (info.size() > kMaxFileSize) {
    text_->setText(tr("No preview: the file is larger than %1 MB.").arg(kMaxFileSize >> 20));
    return;
  }
  try {
    // The size from the header alone, so that a huge picture is never decoded for its preview.
    const TSize size = ReadImageHeader(fileName.toStdString()).Size;
    if (static_cast<std::int64_t>(size.cx) * size.cy > kMaxPreviewPixels) {
      text_->setText(tr("%1 x %2\nNo preview: the picture is too large.").arg(size.cx).arg(size.cy));
      return;
    }
    const TBitmap32 picture = LoadImageFile(fileName.toStdString());
    thumbnail_ = ThumbnailOf(picture);
    image_->setPixmap(QPixmap::fromImage(thumbnail_));
    text_->setText(QStringLiteral("%1 x %2").arg(picture.Width()).arg(picture.Height()));
  } catch (const std::exception& e) {
    text_->setText(QString::fromStdString(e.what()));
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
