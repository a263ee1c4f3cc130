// The main window's keyboard and clipboard: the tab order, the keys of the preview and the caption edits, copy and
// paste, drag and drop.
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QImageWriter>
#include <QKeyEvent>
#include <QMimeData>
#include <QSlider>
#include <QUrl>
#include <algorithm>

#include "Dialogs.h"
#include "LayeredView.h"
#include "MainFrm.h"
#include "MainFrmShared.h"
#include "PictureLoader.h"
#include "WindowTips.h"
#include "codec/ImageLoader.h"
#include "codec/PngWriter.h"
#include "ui_MainFrm.h"

using namespace mainfrm;

namespace {

// A picture offered from outside: one local file, or the bytes of a picture file.
struct TOutsidePicture {
  QString FileName;
  QByteArray Data;
  bool Empty() const { return FileName.isEmpty() && Data.isEmpty(); }
};

// The one regular local file that `mime` names, if it names exactly one.
QString OfferedFile(const QMimeData& mime) {
  if (!mime.hasUrls()) return {};
  const QList<QUrl> urls = mime.urls();
  if (urls.size() != 1 || !urls.constFirst().isLocalFile()) return {};
  const QString name = urls.constFirst().toLocalFile();
  return QFileInfo(name).isFile() ? name : QString();
}

// Picture file formats offered as they are: their bytes go to our own loader.
const char* const kPictureFormats[] = {"image/png",     "image/bmp",    "image/x-bmp",
                                       "image/gif",     "image/jpeg",   "image/webp",
                                       "image/svg+xml", "image/x-icon", "image/vnd.microsoft.icon"};

bool OffersPicture(const QMimeData& mime) {
  if (!OfferedFile(mime).isEmpty() || mime.hasImage()) return true;
  return std::any_of(std::begin(kPictureFormats), std::end(kPictureFormats),
                     [&mime](const char* format) { return mime.hasFormat(QLatin1String(format)); });
}

// What `mime` offers as a picture: a local file first (it has a name), then the bytes of a picture file that our
// loader recognises, then any other image data, encoded losslessly as PNG, so that our loader reads it with the
// same rules and limits as a file.
TOutsidePicture PictureFromMime(const QMimeData& mime) {
  TOutsidePicture picture;
  picture.FileName = OfferedFile(mime);
  if (!picture.FileName.isEmpty()) return picture;
  for (const char* format : kPictureFormats) {
    if (!mime.hasFormat(QLatin1String(format))) continue;
    const QByteArray data = mime.data(QLatin1String(format));
    if (DetectImageKind(reinterpret_cast<const std::uint8_t*>(data.constData()),
                        static_cast<std::size_t>(data.size())) != TImageKind::Unknown) {
      picture.Data = data;
      return picture;
    }
  }
  if (mime.hasImage()) {
    const QImage image = qvariant_cast<QImage>(mime.imageData());
    if (!image.isNull()) {
      QBuffer buffer(&picture.Data);
      buffer.open(QIODevice::WriteOnly);
      QImageWriter writer(&buffer, "png");
      if (!writer.write(image)) picture.Data.clear();
    }
  }
  return picture;
}

bool IsHistoryKey(const QKeyEvent& event) {
  const QKeyCombination key(event.modifiers() & ~Qt::KeypadModifier, static_cast<Qt::Key>(event.key()));
  return event.matches(QKeySequence::Undo) || event.matches(QKeySequence::Redo) ||
         key == QKeyCombination(Qt::ControlModifier, Qt::Key_Y) ||
         key == QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z);
}

}  // namespace

void T_MainFrm::SetupKeyboard() {
  // Tab goes through the window top to bottom, group by group; the font samples take no focus.
  ui_->imgPrimaryFontStylePreview->setFocusPolicy(Qt::NoFocus);
  ui_->imgSecondaryFontStylePreview->setFocusPolicy(Qt::NoFocus);
  Preview()->setFocusPolicy(Qt::StrongFocus);
  std::vector<QWidget*> order{Preview(), ui_->btnScaleUp, ui_->btnScaleDown};
  for (int caption = 1; caption <= 2; ++caption) {
    const auto& edits = caption == 1 ? primaryEdits_ : secondaryEdits_;
    const auto& visible = caption == 1 ? primaryVisible_ : secondaryVisible_;
    for (std::size_t i = 0; i < 4; ++i) {
      order.push_back(visible[i]);
      order.push_back(edits[i]);
      if (i == 0) order.push_back(caption == 1 ? ui_->btnPrimaryCopyCaption : ui_->btnSecondaryCopyCaption);
    }
    if (caption == 1) {
      order.insert(order.end(), {ui_->cbPrimaryCaptionAALevel, ui_->btnPrimaryFontSelect, ui_->colpPrimaryFont});
    } else {
      order.insert(order.end(), {ui_->cbSecondaryCaptionAALevel, ui_->btnSecondaryFontSelect, ui_->colpSecondaryFont});
    }
  }
  order.insert(order.end(), {ui_->chkFrameVisible, ui_->colpFrameNormal, ui_->colpFrameHighlighted,
                             ui_->chkFrameDoubleWidth, ui_->chkFrameRoundedCorners});
  for (std::size_t i = 0; i < 4; ++i) {
    order.push_back(iconRadios_[i]);
    if (i > 0) order.push_back(lockButtons_[i]);
  }
  order.insert(order.end(), {ui_->tbIconHue, ui_->tbIconSaturation, ui_->tbIconLuminance, ui_->btnOpenImage,
                             ui_->btnSaveImage, ui_->btnClose});
  for (std::size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);

  // The caption edits leave undo and redo to the window, whose history holds their texts with everything else.
  for (auto* edit : primaryEdits_) edit->installEventFilter(this);
  for (auto* edit : secondaryEdits_) edit->installEventFilter(this);
  // The preview moves the caption boxes by the arrow keys, and shows when it has the focus by a frame around it.
  Preview()->installEventFilter(this);
  previewFocus_ = new QFrame(ui_->pnlPreview);
  previewFocus_->setFrameStyle(QFrame::Box | QFrame::Plain);
  previewFocus_->setLineWidth(2);
  QPalette highlight = previewFocus_->palette();
  highlight.setColor(QPalette::WindowText, highlight.color(QPalette::Highlight));
  previewFocus_->setPalette(highlight);
  previewFocus_->setGeometry(Preview()->geometry().adjusted(-3, -3, 3, 3));
  previewFocus_->lower();
  previewFocus_->hide();

  // A new gesture starts a new undo step: the focus moving, a press on a track bar's thumb and its release.
  connect(qApp, &QApplication::focusChanged, this, [this] { editor_.BreakMerge(); });
  for (QSlider* bar : trackBars_) {
    connect(bar, &QSlider::sliderPressed, this, [this] { editor_.BreakMerge(); });
    connect(bar, &QSlider::sliderReleased, this, [this] { editor_.BreakMerge(); });
  }

  // The keyboard starts on the open command.
  ui_->btnOpenImage->setFocus();
}

bool T_MainFrm::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == Preview()) {
    if (type == QEvent::FocusIn || type == QEvent::FocusOut) previewFocus_->setVisible(type == QEvent::FocusIn);
    if (type == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      const Qt::KeyboardModifiers other =
          key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier);
      const int dx = key->key() == Qt::Key_Left ? -1 : key->key() == Qt::Key_Right ? 1 : 0;
      const int dy = key->key() == Qt::Key_Up ? -1 : key->key() == Qt::Key_Down ? 1 : 0;
      if ((dx != 0 || dy != 0) && other == Qt::NoModifier) {
        NudgeCaptionBox(dx, dy);
        return true;
      }
    }
  } else if ((type == QEvent::ShortcutOverride || type == QEvent::KeyPress) &&
             IsHistoryKey(*static_cast<QKeyEvent*>(event))) {
    // Not claimed by the edit: the window's undo and redo take the key (a key press that gets here anyway,
    // because nothing can be undone, is swallowed so the edit does not undo on its own).
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------------------------
// Clipboard

void T_MainFrm::CopyImage() {
  // The previewed scale, as Save image writes it.
  const TBitmap32 strip = CaptureImage(previewScale_);
  if (strip.Empty()) {
    ShowTransientTip(Preview(), kNothingToCopyTip);
    return;
  }
  try {
    // The PNG file's very bytes, and the picture for programs that take image data.
    const TPngColor color = StripPngColor(Document().Composition.Strip.Background);
    const std::string png = EncodePng(strip, color);
    auto mime = std::make_unique<QMimeData>();
    mime->setData(QStringLiteral("image/png"), QByteArray(png.data(), static_cast<qsizetype>(png.size())));
    mime->setImageData(StripImage(strip, color == TPngColor::Rgba));
    QGuiApplication::clipboard()->setMimeData(mime.release());
  } catch (const std::exception& e) {
    Dialogs().Error(this, kTitle, QString::fromStdString(e.what()));
  }
}

void T_MainFrm::PasteImage() {
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  const TOutsidePicture picture = mime != nullptr ? PictureFromMime(*mime) : TOutsidePicture();
  if (!picture.FileName.isEmpty()) {
    OpenImageFile(picture.FileName);
  } else if (!picture.Data.isEmpty()) {
    OpenImageData(picture.Data);
  } else {
    ShowTransientTip(Preview(), NothingToPasteTip(mime));
  }
}

// A picture dropped on the window (a file, or image data) is opened as a pasted one is.
void T_MainFrm::dragEnterEvent(QDragEnterEvent* event) {
  if (!loader_->Busy() && OffersPicture(*event->mimeData())) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void T_MainFrm::dropEvent(QDropEvent* event) {
  const TOutsidePicture picture = PictureFromMime(*event->mimeData());
  if (picture.Empty()) return;
  event->acceptProposedAction();
  // Let the drag finish before the picture comes in.
  QMetaObject::invokeMethod(
      this,
      [this, picture] {
        if (!picture.FileName.isEmpty()) {
          OpenImageFile(picture.FileName);
        } else {
          OpenImageData(picture.Data);
        }
      },
      Qt::QueuedConnection);
}
