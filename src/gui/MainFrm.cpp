#include "MainFrm.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QImageWriter>
#include <QKeyEvent>
#include <QMimeData>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QStyle>
#include <QToolTip>
#include <QUrl>
#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>

#include "BaseIcon.h"
#include "BrenvaleConfigU.h"
#include "ColorPickerButton.h"
#include "Compose.h"
#include "Dialogs.h"
#include "Errors.h"
#include "FileIdentity.h"
#include "GRUtilsU.h"
#include "ImageLoader.h"
#include "LayeredView.h"
#include "PictureLoader.h"
#include "PngWriter.h"
#include "SelectIconFrm.h"
#include "ui_MainFrm.h"

namespace {

const QString kTitle = QStringLiteral("Brenvale");
// Pictures are recognised by their content, so the list ends with every file.
const QString kOpenFilter = QStringLiteral(
    "All (*.png *.gif *.jpg *.jpeg *.bmp *.webp);;Portable Network Graphics (*.png);;GIF Image (*.gif);;"
    "JPEG Image File (*.jpg);;JPEG Image File (*.jpeg);;Bitmaps (*.bmp);;WebP Image (*.webp);;All files (*)");
const QString kSaveFilter = QStringLiteral("All (*.png);;Portable Network Graphics (*.png)");
const std::u16string kFontPreviewText = u"LOT info";

// Caption boxes over icon 1: the least and largest sizes while sizing, and the handle fill.
struct TCaptionBoxRules {
  float MinWidth, MaxWidth, MinHeight, MaxHeight;
  TColor HandleFill;
};
constexpr TCaptionBoxRules kPrimaryBox{12, 42, 6, 40, RGBColor(0, 128, 0)};
constexpr TCaptionBoxRules kSecondaryBox{4, 40, 6, 24, RGBColor(166, 202, 240)};

std::u16string ToU16(const QString& s) {
  return {reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size())};
}

// The caption layers' positions in the preview's list.
constexpr int kPrimaryLayer = 0;
constexpr int kPrimaryBand = 1;
constexpr int kSecondaryLayer = 5;
constexpr int kSecondaryBand = 6;
constexpr int kCaptionLayerCount = 10;

int ZoomLevelOf(float scale) {
  return static_cast<int>(scale);
}

// The strip as a picture for the clipboard and the save dialog: its red, green and blue, opaque, as the PNG
// file holds them.
QImage StripImage(const TBitmap32& strip) {
  QImage image(strip.Width(), strip.Height(), QImage::Format_RGB32);
  for (int y = 0; y < strip.Height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    const TColor32* source = strip.ScanLine(y);
    for (int x = 0; x < strip.Width(); ++x) line[x] = source[x] | 0xFF000000u;
  }
  return image;
}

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
const char* const kPictureFormats[] = {"image/png", "image/bmp",  "image/x-bmp",
                                       "image/gif", "image/jpeg", "image/webp"};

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

// A caption box's edge or extent as a settings integer: rounded, held within the integer's range first.
std::int32_t SettingsInteger(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<std::int32_t>(std::lround(std::clamp(value, double{INT32_MIN}, double{INT32_MAX})));
}

}  // namespace

// Runs around every user action of the main window: when the outermost one ends, the change it made becomes a
// step of the undo history. Nested handlers (a copy button setting three edits, a lock copying values, double
// width unticking rounded corners) run inside it and make no steps of their own.
class TChangeScope {
 public:
  TChangeScope(T_MainFrm& window, const QObject* key) : window_(window), key_(key) { ++window_.changeDepth_; }
  ~TChangeScope() {
    if (--window_.changeDepth_ != 0) return;
    try {
      window_.RecordChange(key_);
    } catch (const std::exception&) {
      // Out of memory for the step: the change stays, only its undo step is missing.
    }
  }
  TChangeScope(const TChangeScope&) = delete;
  TChangeScope& operator=(const TChangeScope&) = delete;

 private:
  T_MainFrm& window_;
  const QObject* key_;
};

T_MainFrm::T_MainFrm(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::T_MainFrm>()), SourceImage_(std::make_shared<TBitmap32>()) {
  ui_->setupUi(this);
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFixedSize(774, 624);
  setAcceptDrops(true);
  // Pictures are decoded off the interface thread; while one comes in, open and paste wait their turn.
  loader_ = new TPictureLoader(this, ui_->pnlPreview);
  loader_->SetLoadCommands({ui_->actOpenImage, ui_->actPasteImage});
  QFont font;
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(13);
  setFont(font);
  FormCreate();
}

T_MainFrm::~T_MainFrm() {
  FormDestroy();
  // The child widgets outlive this object's own members: their last focus events must not reach the history.
  disconnect(qApp, nullptr, this, nullptr);
  Preview()->removeEventFilter(this);
  for (auto* edit : primaryEdits_) edit->removeEventFilter(this);
  for (auto* edit : secondaryEdits_) edit->removeEventFilter(this);
}

TLayeredView* T_MainFrm::Preview() const {
  return ui_->imgPreview;
}

TBitmapLayer* T_MainFrm::CaptionLayer(int index) const {
  if (index < 0 || index >= Preview()->LayerCount()) return nullptr;
  return qobject_cast<TBitmapLayer*>(Preview()->Layer(index));
}

// ---------------------------------------------------------------------------------------------------------------
// Creation and destruction

void T_MainFrm::FormCreate() {
  primaryEdits_ = {ui_->edtPrimaryCaptionIcon1, ui_->edtPrimaryCaptionIcon2, ui_->edtPrimaryCaptionIcon3,
                   ui_->edtPrimaryCaptionIcon4};
  secondaryEdits_ = {ui_->edtSecondaryCaptionIcon1, ui_->edtSecondaryCaptionIcon2, ui_->edtSecondaryCaptionIcon3,
                     ui_->edtSecondaryCaptionIcon4};
  primaryVisible_ = {ui_->chkPrimaryCaptionIcon1Visible, ui_->chkPrimaryCaptionIcon2Visible,
                     ui_->chkPrimaryCaptionIcon3Visible, ui_->chkPrimaryCaptionIcon4Visible};
  secondaryVisible_ = {ui_->chkSecondaryCaptionIcon1Visible, ui_->chkSecondaryCaptionIcon2Visible,
                       ui_->chkSecondaryCaptionIcon3Visible, ui_->chkSecondaryCaptionIcon4Visible};
  iconRadios_ = {ui_->rbGraphicsIcon1, ui_->rbGraphicsIcon2, ui_->rbGraphicsIcon3, ui_->rbGraphicsIcon4};
  lockButtons_ = {nullptr, ui_->sbIcon2Lock, ui_->sbIcon3Lock, ui_->sbIcon4Lock};

  QPalette green = ui_->edtPrimaryCaptionIcon1->palette();
  green.setColor(QPalette::Base, QColor(0, 128, 0));
  ui_->edtPrimaryCaptionIcon1->setPalette(green);
  QPalette sky = ui_->edtSecondaryCaptionIcon1->palette();
  sky.setColor(QPalette::Base, QColor(166, 202, 240));
  ui_->edtSecondaryCaptionIcon1->setPalette(sky);
  ui_->colpFrameHighlighted->SetSelectionColor(0x0080FF);

  // The preview: the strip magnified, centred, no scroll bars, drawn on the button face.
  TLayeredView* preview = Preview();
  preview->SetScrollBarsShown(false);
  preview->SetBackground(ColorToPixel(clBtnFace));
  for (TLayeredView* sample : {ui_->imgPrimaryFontStylePreview, ui_->imgSecondaryFontStylePreview}) {
    sample->SetScrollBarsShown(false);
    sample->SetBackground(ColorToPixel(clBtnFace));
    sample->SetScale(1.0f);
  }

  SetupActions();
  ConnectControls();
  SetupKeyboard();

  SourceImage_ = std::make_shared<TBitmap32>();
  BaseIcon_.Delete();
  IconStrip_.Delete();
  SourceRect_ = {0, 0, 44, 44};
  Initializing = true;
  ui_->actInsertCurrnecy->setText(QString(QChar(Config->CurrencyChar)));
  ui_->actInsertCurrnecy->setIconText(ui_->actInsertCurrnecy->text());
  preview->SetScale(static_cast<float>(Config->ZoomLevel));
  ApplyConfigToControls();
  RenderFontPreview(1);
  RenderFontPreview(2);
  CreatePrimaryCaptionLayers();
  CreateSecondaryCaptionLayers();
  RefreshControlState();
  Initializing = false;

  committed_ = Snapshot();
  historyReady_ = true;
  UpdateHistoryActions();
}

void T_MainFrm::SetupActions() {
  struct TButton {
    QToolButton* Button;
    QAction* Action;
  };
  const TButton buttons[] = {
      {ui_->btnOpenImage, ui_->actOpenImage},
      {ui_->btnSaveImage, ui_->actSaveImage},
      {ui_->btnOptions, ui_->actOptions},
      {ui_->btnClose, ui_->actClose},
      {ui_->btnScaleUp, ui_->actScaleUp},
      {ui_->btnScaleDown, ui_->actScaleDown},
      {ui_->btnPrimaryCopyCaption, ui_->actPrimaryCopyCaption},
      {ui_->btnSecondaryCopyCaption, ui_->actSecondaryCopyCaption},
      {ui_->btnPrimaryFontSelect, ui_->actPrimaryFontSelect},
      {ui_->btnSecondaryFontSelect, ui_->actSecondaryFontSelect},
      {ui_->btnPrimaryInsertCurrency, ui_->actInsertCurrnecy},
      {ui_->btnSecondaryInsertCurrency, ui_->actInsertCurrnecy},
  };
  for (const auto& b : buttons) b.Button->setDefaultAction(b.Action);
  // The currency buttons never take the keyboard focus: the caption edit being typed in keeps it.
  ui_->btnPrimaryInsertCurrency->setFocusPolicy(Qt::NoFocus);
  ui_->btnSecondaryInsertCurrency->setFocusPolicy(Qt::NoFocus);
  ui_->btnOptions->setVisible(false);

  QFont bold = ui_->btnScaleUp->font();
  bold.setBold(true);
  ui_->btnScaleUp->setFont(bold);
  ui_->btnScaleDown->setFont(bold);

  ui_->actOpenImage->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
  ui_->actSaveImage->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
  ui_->actClose->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
  for (QToolButton* b : {ui_->btnOpenImage, ui_->btnSaveImage, ui_->btnClose}) {
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setIconSize(QSize(24, 24));
  }

  // Keyboard shortcuts; the buttons' tool tips name them after the hint.
  const auto keys = [](std::initializer_list<QKeyCombination> combinations) {
    QList<QKeySequence> sequences;
    for (QKeyCombination c : combinations) sequences << QKeySequence(c);
    return sequences;
  };
  const struct {
    QAction* Action;
    QList<QKeySequence> Keys;
  } shortcuts[] = {
      {ui_->actOpenImage, keys({Qt::CTRL | Qt::Key_O})},
      {ui_->actSaveImage, keys({Qt::CTRL | Qt::Key_S})},
      {ui_->actClose, keys({Qt::CTRL | Qt::Key_Q})},
      {ui_->actUndo, keys({Qt::CTRL | Qt::Key_Z})},
      {ui_->actRedo, keys({Qt::CTRL | Qt::SHIFT | Qt::Key_Z, Qt::CTRL | Qt::Key_Y})},
      {ui_->actCopyImage, keys({Qt::CTRL | Qt::Key_C})},
      {ui_->actPasteImage, keys({Qt::CTRL | Qt::Key_V})},
      // Ctrl+= as well: on many keyboards "+" needs Shift.
      {ui_->actScaleUp, keys({Qt::CTRL | Qt::Key_Plus, Qt::CTRL | Qt::Key_Equal})},
      {ui_->actScaleDown, keys({Qt::CTRL | Qt::Key_Minus})},
  };
  for (const auto& s : shortcuts) {
    s.Action->setShortcuts(s.Keys);
    s.Action->setToolTip(
        QStringLiteral("%1 (%2)").arg(s.Action->toolTip(), s.Keys.constFirst().toString(QKeySequence::NativeText)));
  }

  for (QAction* a : findChildren<QAction*>()) {
    a->setIconText(a->text());  // buttons show the caption as it stands ("Font..."), with its mnemonic
    addAction(a);               // so that the shortcuts work wherever the focus is in the window
    connect(a, &QAction::triggered, this, [this, a] { actnExec(a); });
  }
}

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
  connect(qApp, &QApplication::focusChanged, this, [this] { history_.BreakMerge(); });
  for (QSlider* bar : {ui_->tbIconHue, ui_->tbIconSaturation, ui_->tbIconLuminance}) {
    connect(bar, &QSlider::sliderPressed, this, [this] { history_.BreakMerge(); });
    connect(bar, &QSlider::sliderReleased, this, [this] { history_.BreakMerge(); });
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

void T_MainFrm::ConnectControls() {
  // Every control event runs its handler at once, also when the program itself changes the control, so the
  // handlers run nested inside the code that made the change. Which events count is chosen deliberately:
  // edits report every change of their text; check boxes, radio buttons (only the one becoming selected) and
  // colour buttons report changes made by the user or by the program; lock buttons and the antialiasing lists
  // report only the user's clicks and choices (restoring them from the settings copies nothing).
  for (auto* edit : primaryEdits_) connect(edit, &QLineEdit::textChanged, this, [this, edit] { ctrlChange(edit); });
  for (auto* edit : secondaryEdits_) connect(edit, &QLineEdit::textChanged, this, [this, edit] { ctrlChange(edit); });
  std::vector<QCheckBox*> checks{ui_->chkFrameVisible, ui_->chkFrameDoubleWidth, ui_->chkFrameRoundedCorners};
  checks.insert(checks.end(), primaryVisible_.begin(), primaryVisible_.end());
  checks.insert(checks.end(), secondaryVisible_.begin(), secondaryVisible_.end());
  for (auto* check : checks) connect(check, &QCheckBox::toggled, this, [this, check] { ctrlChange(check); });
  for (auto* radio : iconRadios_) {
    connect(radio, &QRadioButton::toggled, this, [this, radio](bool on) {
      if (on) ctrlChange(radio);
    });
  }
  for (int i = 1; i < 4; ++i) {
    QToolButton* lock = lockButtons_[static_cast<std::size_t>(i)];
    connect(lock, &QToolButton::clicked, this, [this, lock] { ctrlChange(lock); });
  }
  for (TColorPickerButton* colour :
       {ui_->colpFrameNormal, ui_->colpFrameHighlighted, ui_->colpPrimaryFont, ui_->colpSecondaryFont}) {
    connect(colour, &TColorPickerButton::Changed, this, [this, colour] { ctrlChange(colour); });
  }
  for (QComboBox* list : {ui_->cbPrimaryCaptionAALevel, ui_->cbSecondaryCaptionAALevel}) {
    connect(list, &QComboBox::activated, this, [this, list] { ctrlChange(list); });
  }
  for (QSlider* bar : {ui_->tbIconHue, ui_->tbIconSaturation, ui_->tbIconLuminance}) {
    connect(bar, &QSlider::valueChanged, this, [this, bar] { ctrlHSLChange(bar); });
    // The position shows in a tool tip at the left of the track bar while the thumb is dragged.
    connect(bar, &QSlider::sliderMoved, this,
            [bar](int value) { QToolTip::showText(bar->mapToGlobal(QPoint(-28, 4)), QString::number(value), bar); });
    connect(bar, &QSlider::sliderReleased, this, [] { QToolTip::hideText(); });
  }
}

void T_MainFrm::ApplyConfigToControls() {
  const TConfig& c = *Config;
  PrimaryFont_ = TFont{c.PrimaryFontName, static_cast<std::uint8_t>(c.PrimaryFontStyle & kFontStyleMask),
                       c.PrimaryFontSize, c.PrimaryFontColor, c.PrimaryFontCharset};
  RenderFontPreview(1);
  SecondaryFont_ = TFont{c.SecondaryFontName, static_cast<std::uint8_t>(c.SecondaryFontStyle & kFontStyleMask),
                         c.SecondaryFontSize, c.SecondaryFontColor, c.SecondaryFontCharset};
  RenderFontPreview(2);
  ui_->colpFrameNormal->SetSelectionColor(c.FrameColorNormal);
  ui_->colpFrameHighlighted->SetSelectionColor(c.FrameColorHighlighted);
  ui_->chkFrameVisible->setChecked(c.FrameVisible);
  ui_->chkFrameDoubleWidth->setChecked(c.FrameDoubleWidth);
  ui_->chkFrameRoundedCorners->setChecked(c.FrameRoundedCorners);
  for (std::size_t i = 0; i < 4; ++i) primaryVisible_[i]->setChecked(c.PrimaryCaptionVisible[i]);
  for (std::size_t i = 0; i < 4; ++i) secondaryVisible_[i]->setChecked(c.SecondaryCaptionVisible[i]);
  // A level outside the list's entries selects none.
  const auto select = [](QComboBox* list, int level) {
    list->setCurrentIndex(level >= 0 && level < list->count() ? level : -1);
  };
  select(ui_->cbPrimaryCaptionAALevel, c.PrimaryAALevel);
  ui_->colpPrimaryFont->SetSelectionColor(c.PrimaryFontColor);
  select(ui_->cbSecondaryCaptionAALevel, c.SecondaryAALevel);
  ui_->colpSecondaryFont->SetSelectionColor(c.SecondaryFontColor);
  for (auto* edit : primaryEdits_) edit->clear();
  for (auto* edit : secondaryEdits_) edit->clear();
  for (std::size_t i = 1; i < 4; ++i) lockButtons_[i]->setChecked(c.IconLock[i]);
  ui_->rbGraphicsIcon1->setChecked(true);
  ShowIconValues(1);
  // The samples follow the levels just selected (the lists report only the user's choices).
  RenderFontPreview(1);
  RenderFontPreview(2);
}

void T_MainFrm::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  IconStrip_.Delete();
  BaseIcon_.Delete();
  SourceImage_ = std::make_shared<TBitmap32>();
  if (Config == nullptr) return;
  TConfig& c = *Config;
  c.PrimaryFontColor = PrimaryFont_.Color;
  c.PrimaryFontStyle = PrimaryFont_.Style;
  c.PrimaryFontSize = PrimaryFont_.Size;
  c.PrimaryFontName = PrimaryFont_.Name;
  c.PrimaryFontCharset = PrimaryFont_.Charset;
  c.SecondaryFontColor = SecondaryFont_.Color;
  c.SecondaryFontStyle = SecondaryFont_.Style;
  c.SecondaryFontSize = SecondaryFont_.Size;
  c.SecondaryFontName = SecondaryFont_.Name;
  c.SecondaryFontCharset = SecondaryFont_.Charset;
  for (std::size_t i = 0; i < 4; ++i) c.PrimaryCaptionVisible[i] = primaryVisible_[i]->isChecked();
  for (std::size_t i = 0; i < 4; ++i) c.SecondaryCaptionVisible[i] = secondaryVisible_[i]->isChecked();
  c.FrameVisible = ui_->chkFrameVisible->isChecked();
  c.FrameDoubleWidth = ui_->chkFrameDoubleWidth->isChecked();
  c.FrameRoundedCorners = ui_->chkFrameRoundedCorners->isChecked();
  c.FrameColorNormal = ui_->colpFrameNormal->SelectionColor();
  c.FrameColorHighlighted = ui_->colpFrameHighlighted->SelectionColor();
  c.PrimaryAALevel = ui_->cbPrimaryCaptionAALevel->currentIndex();
  c.SecondaryAALevel = ui_->cbSecondaryCaptionAALevel->currentIndex();
  for (std::size_t i = 1; i < 4; ++i) c.IconLock[i] = lockButtons_[i]->isChecked();
  c.ZoomLevel = ZoomLevelOf(Preview()->Scale());
  // A caption box the user moved or sized is kept, rounded to whole pixels, so the next start finds the caption
  // where the user left it. A box never touched keeps its stored values exactly as they were read.
  const auto keep = [](const TRubberbandLayer* band, bool moved, std::int32_t& left, std::int32_t& top,
                       std::int32_t& width, std::int32_t& height) {
    if (band == nullptr || !moved) return;
    const TFloatRect r = band->Location();
    left = SettingsInteger(r.Left);
    top = SettingsInteger(r.Top);
    width = SettingsInteger(static_cast<double>(r.Right) - r.Left);
    height = SettingsInteger(static_cast<double>(r.Bottom) - r.Top);
  };
  keep(PrimaryCaptionRubberband_, boxMoved_[0], c.PrimaryCaptionLeft, c.PrimaryCaptionTop, c.PrimaryCaptionWidth,
       c.PrimaryCaptionHeight);
  keep(SecondaryCaptionRubberband_, boxMoved_[1], c.SecondaryCaptionLeft, c.SecondaryCaptionTop,
       c.SecondaryCaptionWidth, c.SecondaryCaptionHeight);
}

bool T_MainFrm::FormCloseQuery() {
  return Dialogs().Question(this, kTitle, QStringLiteral("Close application?"), QMessageBox::Yes | QMessageBox::No,
                            QMessageBox::No) == QMessageBox::Yes;
}

void T_MainFrm::closeEvent(QCloseEvent* event) {
  if (FormCloseQuery()) {
    loader_->Cancel();  // a picture still loading is given up with the window
    event->accept();
  } else {
    event->ignore();
  }
}

void T_MainFrm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!centred_ && screen() != nullptr) {
    centred_ = true;
    const QRect area = screen()->availableGeometry();
    move(area.center() - rect().center());
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Caption layers

void T_MainFrm::CreatePrimaryCaptionLayers() {
  CreateCaptionLayers(1);
}
void T_MainFrm::CreateSecondaryCaptionLayers() {
  CreateCaptionLayers(2);
}

void T_MainFrm::CreateCaptionLayers(int caption) {
  const bool primary = caption == 1;
  const TConfig& c = *Config;
  const TCaptionBoxRules& rules = primary ? kPrimaryBox : kSecondaryBox;
  const float left = static_cast<float>(primary ? c.PrimaryCaptionLeft : c.SecondaryCaptionLeft);
  const float top = static_cast<float>(primary ? c.PrimaryCaptionTop : c.SecondaryCaptionTop);
  const float width = static_cast<float>(primary ? c.PrimaryCaptionWidth : c.SecondaryCaptionWidth);
  const float height = static_cast<float>(primary ? c.PrimaryCaptionHeight : c.SecondaryCaptionHeight);

  auto* layer = new TBitmapLayer(Preview());
  layer->SetLocation({left, top, left + width, top + height});

  auto* band = new TRubberbandLayer(Preview());
  band->Constrained = true;
  band->MinWidth = rules.MinWidth;
  band->MaxWidth = rules.MaxWidth;
  band->MinHeight = rules.MinHeight;
  band->MaxHeight = rules.MaxHeight;
  band->HandleFill = ColorToPixel(rules.HandleFill);
  band->HandleStyle = TRubberbandLayer::THandleStyle::Filled;
  band->OnConstrain = [this](TRubberbandLayer* sender, const TFloatRect&, TFloatRect& newRect, TDragState,
                             Qt::KeyboardModifiers) { return CaptionRubberbandConstrain(sender, newRect); };
  band->OnResizing = [this](TRubberbandLayer* sender, const TFloatRect&, TFloatRect& newRect, TDragState,
                            Qt::KeyboardModifiers) { CaptionRubberbandResizing(sender, newRect); };
  band->OnUserChange = [this](TRubberbandLayer* sender) { CaptionRubberbandUserChange(sender); };
  // The arrow keys move the box grabbed last; a press and a release each end a gesture of the undo history.
  band->OnGrab = [this](TRubberbandLayer* sender) {
    nudged_ = sender;
    history_.BreakMerge();
  };
  band->OnRelease = [this](TRubberbandLayer*) { history_.BreakMerge(); };
  band->SetChildLayer(layer);
  const TSize size = CaptionBitmapSize(band->Location());
  layer->Bitmap().SetSize(size.cx, size.cy);
  layer->Changed();

  for (int n = 2; n <= 4; ++n) {
    auto* copy = new TBitmapLayer(Preview());
    copy->Bitmap().SetSize(12, 6);
    copy->SetLocation(CaptionBoxOfIcon(layer->Location(), n));
  }

  if (primary) {
    PrimaryCaptionBitmapLayer_ = layer;
    PrimaryCaptionRubberband_ = band;
  } else {
    SecondaryCaptionBitmapLayer_ = layer;
    SecondaryCaptionRubberband_ = band;
  }
}

bool T_MainFrm::CaptionRubberbandConstrain(TRubberbandLayer* sender, TFloatRect& r) {
  // Each edge is kept inside icon 1 on its own, so a box pushed past the border shrinks.
  if (r.Left < 0) r.Left = 0;
  if (r.Right > kIconSize) r.Right = kIconSize;
  if (r.Top < 0) r.Top = 0;
  if (r.Bottom > kIconSize) r.Bottom = kIconSize;
  const TCaptionBoxRules& rules = sender == PrimaryCaptionRubberband_ ? kPrimaryBox : kSecondaryBox;
  // Below the least size the step is refused silently; the drag goes on from the box at the press.
  return !(r.Width() < rules.MinWidth || r.Height() < rules.MinHeight);
}

void T_MainFrm::CaptionRubberbandResizing(TRubberbandLayer* sender, const TFloatRect& r) {
  TBitmapLayer* layer = sender == PrimaryCaptionRubberband_     ? PrimaryCaptionBitmapLayer_
                        : sender == SecondaryCaptionRubberband_ ? SecondaryCaptionBitmapLayer_
                                                                : nullptr;
  if (layer == nullptr) return;
  const TSize size = CaptionBitmapSize(r);
  layer->Bitmap().SetSize(size.cx, size.cy);
}

void T_MainFrm::CaptionRubberbandUserChange(TRubberbandLayer* sender) {
  TChangeScope scope(*this, sender);
  boxMoved_[sender == PrimaryCaptionRubberband_ ? 0 : 1] = true;
  const int first = sender == PrimaryCaptionRubberband_ ? 2 : 7;
  for (int n = 2; n <= 4; ++n) {
    if (TBitmapLayer* copy = CaptionLayer(first + n - 2)) copy->SetLocation(CaptionBoxOfIcon(sender->Location(), n));
  }
  ComposeIcons();
}

// A run of arrow keys is a drag by keys: every nudge starts from the box where the run began, so a box pushed
// against the icon's border shrinks, and gets its size back when it is pushed inside again, as with the mouse.
void T_MainFrm::NudgeCaptionBox(int dx, int dy) {
  TRubberbandLayer* band = nudged_ != nullptr ? nudged_ : PrimaryCaptionRubberband_;
  if (band == nullptr || !band->Visible()) return;
  if (band != nudgeBand_ || band->Location() != nudgeLast_) {
    nudgeBand_ = band;
    nudgeStart_ = band->Location();
    nudgeX_ = nudgeY_ = 0;
  }
  TFloatRect next = nudgeStart_.Offset(nudgeX_ + static_cast<float>(dx), nudgeY_ + static_cast<float>(dy));
  if (!CaptionRubberbandConstrain(band, next)) return;  // refused: the run stays where it was
  nudgeX_ += static_cast<float>(dx);
  nudgeY_ += static_cast<float>(dy);
  CaptionRubberbandResizing(band, next);
  if (next != band->Location()) {
    band->SetLocation(next);
    CaptionRubberbandUserChange(band);
  }
  nudgeLast_ = band->Location();
}

// ---------------------------------------------------------------------------------------------------------------
// Composition

void T_MainFrm::ComposeIcons() {
  if (BaseIcon_.Empty()) return;
  TStripSettings s;
  s.Hue = Config->IconHue;
  s.Sat = Config->IconSat;
  s.Lum = Config->IconLum;
  s.FrameVisible = ui_->chkFrameVisible->isChecked();
  s.FrameDoubleWidth = ui_->chkFrameDoubleWidth->isChecked();
  s.FrameRoundedCorners = ui_->chkFrameRoundedCorners->isChecked();
  s.FrameColorNormal = ui_->colpFrameNormal->SelectionColor();
  s.FrameColorHighlighted = ui_->colpFrameHighlighted->SelectionColor();
  ComposeStrip(BaseIcon_, s, IconStrip_);

  TLayeredView* preview = Preview();
  preview->BeginUpdate();
  if (preview->LayerCount() >= kCaptionLayerCount) {
    for (int caption = 1; caption <= 2; ++caption) {
      const bool primary = caption == 1;
      TCaptionSettings settings;
      settings.Font = primary ? PrimaryFont_ : SecondaryFont_;
      settings.AALevel = (primary ? ui_->cbPrimaryCaptionAALevel : ui_->cbSecondaryCaptionAALevel)->currentIndex();
      const auto& edits = primary ? primaryEdits_ : secondaryEdits_;
      const auto& visible = primary ? primaryVisible_ : secondaryVisible_;
      for (std::size_t i = 0; i < 4; ++i) {
        settings.Text[i] = ToU16(edits[i]->text());
        settings.Visible[i] = visible[i]->isChecked();
      }
      const int base = primary ? kPrimaryLayer : kSecondaryLayer;
      std::array<TBitmap32*, 4> layers{&CaptionLayer(base)->Bitmap(), &CaptionLayer(base + 2)->Bitmap(),
                                       &CaptionLayer(base + 3)->Bitmap(), &CaptionLayer(base + 4)->Bitmap()};
      DrawCaptionLayers(settings, CaptionLayer(base)->Location(), layers, rasterizer_);
      for (int index : {base, base + 2, base + 3, base + 4}) CaptionLayer(index)->Changed();
    }
  }
  preview->Bitmap() = IconStrip_;
  preview->BitmapChanged();
  preview->EndUpdate();
}

TBitmap32 T_MainFrm::CaptureImage() const {
  if (Preview()->Bitmap().Empty()) return {};
  // The preview at scale 4 from its top-left corner, without the boxes' frames and handles, one pixel of every
  // 4x4 block: the same core path the renderer uses, so the zoom on screen has no influence.
  const std::vector<TLayerRef> layers = Preview()->BlendedLayers();
  return CaptureComposite(Preview()->Bitmap(), layers);
}

void T_MainFrm::RenderFontPreview(int caption) {
  if (caption != 1 && caption != 2) return;
  TLayeredView* view = caption == 1 ? ui_->imgPrimaryFontStylePreview : ui_->imgSecondaryFontStylePreview;
  const TFont& font = caption == 1 ? PrimaryFont_ : SecondaryFont_;
  const int level = (caption == 1 ? ui_->cbPrimaryCaptionAALevel : ui_->cbSecondaryCaptionAALevel)->currentIndex();
  view->BeginUpdate();
  TBitmap32& raster = view->Bitmap();
  // The client area of the sample (120x60); its viewport gets that size only once the window is laid out.
  const QRect client = view->contentsRect();
  raster.SetSize(client.width(), client.height());
  raster.Font = font;
  raster.Clear(ColorToPixel(GetContrastColor(font.Color)));
  const TSize cell = rasterizer_.MeasureText(raster.Font, 1, kFontPreviewText);
  const int x = (raster.Width() - cell.cx) / 2;
  const int y = (raster.Height() - cell.cy) / 2;
  DrawAntialiasedText(raster, x, y, kFontPreviewText, level, ColorToPixel(font.Color), rasterizer_);
  view->BitmapChanged();
  view->EndUpdate();
}

// ---------------------------------------------------------------------------------------------------------------
// Commands and controls

void T_MainFrm::actnExec(QAction* action) {
  const int tag = action->property("tag").toInt();
  // Undo and redo put a recorded state back; they are no change of their own.
  if (tag == 60 || tag == 61) {
    if (tag == 60) Undo();
    if (tag == 61) Redo();
    RefreshControlState();
    return;
  }
  // The change a command makes is one undo step. The currency character extends the typing in its edit; a new
  // picture is always a step of its own.
  const QObject* key = action;
  if (tag == 1 || tag == 63) key = nullptr;
  if (tag == 51) key = QApplication::focusWidget();
  TChangeScope scope(*this, key);
  switch (tag) {
    case 1:
      OpenImage();
      break;
    case 2:
      SaveImage();
      break;
    case 10:
      Preview()->SetScale(Preview()->Scale() + 1.0f);
      break;
    case 11:
      Preview()->SetScale(Preview()->Scale() - 1.0f);
      break;
    case 20:
      for (int i = 1; i < 4; ++i) primaryEdits_[static_cast<std::size_t>(i)]->setText(primaryEdits_[0]->text());
      break;
    case 21:
      for (int i = 1; i < 4; ++i) secondaryEdits_[static_cast<std::size_t>(i)]->setText(secondaryEdits_[0]->text());
      break;
    case 30:
      SelectCaptionFont(1);
      break;
    case 31:
      SelectCaptionFont(2);
      break;
    case 51:
      InsertCurrencyChar();
      break;
    case 62:
      CopyImage();
      break;
    case 63:
      PasteImage();
      break;
    case 99:
      close();
      break;
    default:
      break;
  }
  RefreshControlState();
}

int T_MainFrm::SelectedIcon() const {
  for (int i = 0; i < 4; ++i) {
    if (iconRadios_[static_cast<std::size_t>(i)]->isChecked()) return i + 1;
  }
  return 1;
}

bool T_MainFrm::IconLocked(int icon) const {
  return icon >= 2 && icon <= 4 && lockButtons_[static_cast<std::size_t>(icon - 1)]->isChecked();
}

void T_MainFrm::ShowIconValues(int icon) {
  // Only what the track bars show changes: their change handler stores nothing meanwhile. A stored value
  // beyond -100..100 shows at the nearer end and stays stored as it is.
  const auto i = static_cast<std::size_t>(icon - 1);
  FillingTrackBars = true;
  ui_->tbIconHue->setValue(Config->IconHue[i]);
  ui_->tbIconSaturation->setValue(Config->IconSat[i]);
  ui_->tbIconLuminance->setValue(Config->IconLum[i]);
  FillingTrackBars = false;
}

void T_MainFrm::ctrlChange(QObject* sender) {
  TChangeScope scope(*this, sender);
  RefreshControlState();
  if (Initializing) return;
  for (int n = 1; n <= 4; ++n) {
    if (sender == iconRadios_[static_cast<std::size_t>(n - 1)]) ShowIconValues(n);
  }
  for (int n = 2; n <= 4; ++n) {
    QToolButton* lock = lockButtons_[static_cast<std::size_t>(n - 1)];
    if (sender == lock && lock->isChecked()) {
      const auto i = static_cast<std::size_t>(n - 1);
      Config->IconHue[i] = Config->IconHue[0];
      Config->IconSat[i] = Config->IconSat[0];
      Config->IconLum[i] = Config->IconLum[0];
    }
  }
  if (sender == ui_->colpPrimaryFont) {
    PrimaryFont_.Color = ui_->colpPrimaryFont->SelectionColor();
    RenderFontPreview(1);
  } else if (sender == ui_->colpSecondaryFont) {
    SecondaryFont_.Color = ui_->colpSecondaryFont->SelectionColor();
    RenderFontPreview(2);
  } else if (sender == ui_->cbPrimaryCaptionAALevel) {
    RenderFontPreview(1);
  } else if (sender == ui_->cbSecondaryCaptionAALevel) {
    RenderFontPreview(2);
  }
  ComposeIcons();
}

void T_MainFrm::ctrlHSLChange(QObject* sender) {
  if (FillingTrackBars) return;
  TChangeScope scope(*this, sender);
  const int hue = ui_->tbIconHue->value();
  const int sat = ui_->tbIconSaturation->value();
  const int lum = ui_->tbIconLuminance->value();
  const int selected = SelectedIcon();
  const auto store = [&](int icon) {
    const auto i = static_cast<std::size_t>(icon - 1);
    Config->IconHue[i] = hue;
    Config->IconSat[i] = sat;
    Config->IconLum[i] = lum;
  };
  store(selected);
  if (selected == 1) {
    for (int n = 2; n <= 4; ++n) {
      if (IconLocked(n)) store(n);
    }
  }
  ComposeIcons();
}

void T_MainFrm::SelectCaptionFont(int caption) {
  TFont& font = caption == 1 ? PrimaryFont_ : SecondaryFont_;
  TFont chosen = font;
  if (Dialogs().SelectFont(this, chosen)) {
    font = chosen;
    // The caption colour is the colour button's, whatever colour the dialog offered.
    font.Color = (caption == 1 ? ui_->colpPrimaryFont : ui_->colpSecondaryFont)->SelectionColor();
    RenderFontPreview(caption);
  }
  ComposeIcons();
}

void T_MainFrm::InsertCurrencyChar() {
  auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  const bool caption =
      edit != nullptr && (std::find(primaryEdits_.begin(), primaryEdits_.end(), edit) != primaryEdits_.end() ||
                          std::find(secondaryEdits_.begin(), secondaryEdits_.end(), edit) != secondaryEdits_.end());
  if (!caption) return;
  edit->setText(edit->text() + QChar(Config->CurrencyChar));
  edit->setCursorPosition(static_cast<int>(edit->text().size()));
}

void T_MainFrm::RefreshControlState() {
  const int z = ZoomLevelOf(Preview()->Scale());
  const bool hasImage = !Preview()->Bitmap().Empty();
  ui_->actScaleUp->setEnabled(z >= 1 && z <= 3 && hasImage);
  ui_->actScaleDown->setEnabled(z >= 2 && z <= 4 && hasImage);
  for (TRubberbandLayer* band : {PrimaryCaptionRubberband_, SecondaryCaptionRubberband_}) {
    if (band != nullptr) band->SetHandles(z == 1 ? 0u : TRubberbandLayer::kAllHandles);
  }
  ui_->chkFrameRoundedCorners->setEnabled(!ui_->chkFrameDoubleWidth->isChecked());
  if (ui_->chkFrameDoubleWidth->isChecked()) ui_->chkFrameRoundedCorners->setChecked(false);
  for (TCustomLayer* layer :
       std::initializer_list<TCustomLayer*>{PrimaryCaptionBitmapLayer_, PrimaryCaptionRubberband_,
                                            SecondaryCaptionBitmapLayer_, SecondaryCaptionRubberband_}) {
    if (layer != nullptr) layer->SetVisible(hasImage);
  }
  const int selected = SelectedIcon();
  const bool barsEnabled = selected == 1 || !IconLocked(selected);
  for (QSlider* bar : {ui_->tbIconHue, ui_->tbIconSaturation, ui_->tbIconLuminance}) bar->setEnabled(barsEnabled);
  for (int n = 2; n <= 4; ++n) {
    QToolButton* lock = lockButtons_[static_cast<std::size_t>(n - 1)];
    lock->setText(lock->isChecked() ? QStringLiteral("U") : QStringLiteral("L"));
  }
  ui_->actSaveImage->setEnabled(hasImage);
  ui_->actCopyImage->setEnabled(hasImage);
  UpdateHistoryActions();
  setWindowTitle(QStringLiteral("Brenvale [%1%]").arg(z * 100));
}

// ---------------------------------------------------------------------------------------------------------------
// Open and save

void T_MainFrm::AcceptSelection(const TBitmap32& picture, const TFloatRect& range) {
  TChangeScope scope(*this, nullptr);
  SourceRect_ = range;
  // A picture that steps of the undo history may hold is never changed in place: another one replaces it.
  if (&picture != SourceImage_.get()) SourceImage_ = std::make_shared<TBitmap32>(picture);
  CutBaseIcon(*SourceImage_, SourceRect_, BaseIcon_);
  IconPictureName_ = PictureName_;
  ComposeIcons();
}

std::shared_ptr<TBitmap32> T_MainFrm::LoadPicture(const QString& fileName, const QString& shownName,
                                                  const std::function<TBitmap32(const std::atomic<bool>&)>& load) {
  // A strip saved meanwhile must not replace the file either.
  LoadingName_ = fileName.isEmpty() ? QString() : QFileInfo(fileName).absoluteFilePath();
  const auto loaded = qScopeGuard([this] { LoadingName_.clear(); });
  // The window stays usable during the load, so what the user does meanwhile is recorded as steps of its own:
  // the change so far (a reset of the controls) is settled now, and the load's caller starts afresh after it.
  const auto settle = [this] {
    try {
      RecordChange(nullptr);
    } catch (const std::exception&) {
      // Out of memory for the step: the change stays, only its undo step is missing.
    }
  };
  const int depth = changeDepth_;
  changeDepth_ = 0;
  settle();
  const auto restoreDepth = qScopeGuard([&settle, this, depth] {
    settle();
    changeDepth_ = depth;
  });
  std::optional<TBitmap32> picture = loader_->Run(shownName, load);
  if (!picture) return nullptr;
  return std::make_shared<TBitmap32>(std::move(*picture));
}

bool T_MainFrm::LoadSelectedFile(const QString& fileName) {
  try {
    const std::string name = fileName.toStdString();
    std::shared_ptr<TBitmap32> picture =
        LoadPicture(fileName, QFileInfo(fileName).fileName(),
                    [name](const std::atomic<bool>& cancel) { return LoadPictureCancellable(name, cancel); });
    // A cancelled load ends the command as a cancelled range selection does: nothing more changes.
    if (!picture) return false;
    SourceImage_ = std::move(picture);
    PictureName_ = QFileInfo(fileName).absoluteFilePath();
    return true;
  } catch (const std::exception& e) {
    Dialogs().Error(this, kTitle, QString::fromStdString(e.what()));
    return false;
  }
}

void T_MainFrm::OpenRangeWindow() {
  T_SelectIconForm window;
  window.InitialSelection = SourceRect_;
  // The picture's pixels go into the window and come back on every path, so a large picture is never copied.
  // Nothing reads the picture meanwhile: the range window is modal.
  TBitmap32& picture = *SourceImage_;
  window.SetSourceImage(std::move(picture));
  struct TGiveBack {
    T_SelectIconForm& Window;
    TBitmap32& Picture;
    ~TGiveBack() {
      if (Picture.Empty()) Picture = Window.TakeSourceBitmap();
    }
  } giveBack{window, picture};
  const int result = Dialogs().Exec(window);
  picture = window.TakeSourceBitmap();
  if (result != QDialog::Accepted) return;
  TFloatRect range;
  window.GetSelection(range);
  AcceptSelection(picture, range);
}

void T_MainFrm::OpenImage() {
  if (loader_->Busy()) return;
  TChangeScope scope(*this, nullptr);
  const auto chooseFile = [&]() -> QString {
    const QString name = Dialogs().OpenFileName(this, QStringLiteral("Open image"), lastOpenName_, kOpenFilter);
    if (!name.isEmpty()) lastOpenName_ = name;
    return name;
  };
  if (SourceImage_->Empty()) {
    const QString name = chooseFile();
    if (name.isEmpty()) return;
    if (Dialogs().Question(this, kTitle, QStringLiteral("Reset settings to loaded at startup values?"),
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes) {
      ApplyConfigToControls();
    }
    if (!LoadSelectedFile(name)) return;
  } else {
    const auto answer =
        Dialogs().Question(this, kTitle, QStringLiteral("Select different range from previously loaded image file?"),
                           QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::No);
    if (answer == QMessageBox::Cancel || (answer != QMessageBox::Yes && answer != QMessageBox::No)) return;
    if (answer == QMessageBox::No) {
      const QString name = chooseFile();
      if (name.isEmpty()) return;
      if (!LoadSelectedFile(name)) return;
      SourceRect_ = {0, 0, 44, 44};
    }
  }
  OpenRangeWindow();
}

void T_MainFrm::OpenOutsidePicture(const std::function<TBitmap32(const std::atomic<bool>&)>& load,
                                   const QString& fileName) {
  if (loader_->Busy()) return;  // one picture at a time: the one coming in goes first
  TChangeScope scope(*this, nullptr);
  std::shared_ptr<TBitmap32> picture;
  try {
    picture = LoadPicture(
        fileName, fileName.isEmpty() ? QStringLiteral("the pasted picture") : QFileInfo(fileName).fileName(), load);
  } catch (const std::exception& e) {
    Dialogs().Error(this, kTitle, QString::fromStdString(e.what()));
    return;
  }
  if (!picture) return;
  SourceImage_ = std::move(picture);
  PictureName_ = fileName.isEmpty() ? QString() : QFileInfo(fileName).absoluteFilePath();
  if (!PictureName_.isEmpty()) lastOpenName_ = PictureName_;
  SourceRect_ = {0, 0, 44, 44};
  OpenRangeWindow();
  RefreshControlState();
}

void T_MainFrm::OpenImageFile(const QString& fileName) {
  // The worker gets its own copies: a cancelled load may outlive this call.
  OpenOutsidePicture(
      [name = fileName.toStdString()](const std::atomic<bool>& cancel) { return LoadPictureCancellable(name, cancel); },
      fileName);
}

void T_MainFrm::OpenImageData(const QByteArray& bytes) {
  OpenOutsidePicture(
      [bytes](const std::atomic<bool>&) {
        return DecodeImage(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                           static_cast<std::size_t>(bytes.size()));
      },
      QString());
}

QString T_MainFrm::SaveSuggestion() const {
  // The last saved name, unless it has become a picture the strip comes from (a saved strip opened again).
  if (!lastSaveName_.isEmpty() && SaveTargetRefusal(lastSaveName_).isEmpty()) return lastSaveName_;
  if (PictureName_.isEmpty()) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
    return QDir(folder).filePath(QStringLiteral("pasted.png"));
  }
  const QFileInfo picture(PictureName_);
  const QString name = picture.dir().filePath(picture.completeBaseName() + QStringLiteral(".png"));
  // Never the picture itself: a PNG picture would be overwritten by its strip.
  if (QFileInfo(name) == picture || !SaveTargetRefusal(name).isEmpty())
    return picture.dir().filePath(picture.completeBaseName() + QStringLiteral("-strip.png"));
  return name;
}

QString T_MainFrm::SaveTargetRefusal(const QString& fileName) const {
  // The same file by identity, however it is named: a link to the picture, a hard link, another path to it. The
  // picture loaded last is refused as well when the strip still shows an earlier one's icon.
  const std::string target = fileName.toStdString();
  const auto isPicture = [&target](const QString& picture) {
    return !picture.isEmpty() && SameFile(target, picture.toStdString());
  };
  const QString shown = QDir::toNativeSeparators(fileName);
  if (isPicture(IconPictureName_)) {
    return QStringLiteral("Cannot save to \"%1\": it is the picture the strip was made from. Choose another name.")
        .arg(shown);
  }
  if (isPicture(PictureName_)) {
    return QStringLiteral("Cannot save to \"%1\": it is the open picture. Choose another name.").arg(shown);
  }
  if (isPicture(LoadingName_)) {
    return QStringLiteral("Cannot save to \"%1\": it is the picture being loaded. Choose another name.").arg(shown);
  }
  return {};
}

void T_MainFrm::SaveImage() {
  if (Preview()->Bitmap().Empty()) return;
  // Captured once: the file holds exactly the strip the dialog showed.
  const TBitmap32 strip = CaptureImage();
  // The picture the strip was made from is never saved over: the dialog refuses it before asking whether to
  // replace an existing file, and the name that comes back is checked once more, as any dialog may give it.
  const auto refusal = [this](const QString& fileName) { return SaveTargetRefusal(fileName); };
  const QString name = Dialogs().CheckedSaveFileName(this, QStringLiteral("Save image"), SaveSuggestion(), kSaveFilter,
                                                     QStringLiteral("png"), StripImage(strip), refusal);
  if (name.isEmpty()) return;
  if (const QString why = refusal(name); !why.isEmpty()) {
    Dialogs().Error(this, kTitle, why);
    return;
  }
  lastSaveName_ = name;
  try {
    SavePngFile(name.toStdString(), strip);
  } catch (const std::exception& e) {
    Dialogs().Error(this, kTitle, QString::fromStdString(e.what()));
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Clipboard

void T_MainFrm::CopyImage() {
  const TBitmap32 strip = CaptureImage();
  if (strip.Empty()) return;
  try {
    // The PNG file's very bytes, and the picture for programs that take image data.
    const std::string png = EncodePng(strip);
    auto mime = std::make_unique<QMimeData>();
    mime->setData(QStringLiteral("image/png"), QByteArray(png.data(), static_cast<qsizetype>(png.size())));
    mime->setImageData(StripImage(strip));
    QGuiApplication::clipboard()->setMimeData(mime.release());
  } catch (const std::exception& e) {
    Dialogs().Error(this, kTitle, QString::fromStdString(e.what()));
  }
}

void T_MainFrm::PasteImage() {
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  if (mime == nullptr) return;
  const TOutsidePicture picture = PictureFromMime(*mime);
  if (!picture.FileName.isEmpty()) {
    OpenImageFile(picture.FileName);
  } else if (!picture.Data.isEmpty()) {
    OpenImageData(picture.Data);
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Undo and redo

TWindowState T_MainFrm::Snapshot() const {
  TWindowState s;
  s.Picture = SourceImage_;
  s.PictureName = PictureName_;
  s.SourceRect = SourceRect_;
  s.BaseIcon = BaseIcon_;
  s.Fonts = {PrimaryFont_, SecondaryFont_};
  for (std::size_t i = 0; i < 4; ++i) {
    s.Texts[i] = primaryEdits_[i]->text();
    s.Texts[i + 4] = secondaryEdits_[i]->text();
    s.Visible[i] = primaryVisible_[i]->isChecked();
    s.Visible[i + 4] = secondaryVisible_[i]->isChecked();
  }
  s.AALevels = {ui_->cbPrimaryCaptionAALevel->currentIndex(), ui_->cbSecondaryCaptionAALevel->currentIndex()};
  s.Colors = {ui_->colpPrimaryFont->SelectionColor(), ui_->colpSecondaryFont->SelectionColor(),
              ui_->colpFrameNormal->SelectionColor(), ui_->colpFrameHighlighted->SelectionColor()};
  s.Frame = {ui_->chkFrameVisible->isChecked(), ui_->chkFrameDoubleWidth->isChecked(),
             ui_->chkFrameRoundedCorners->isChecked()};
  for (std::size_t i = 1; i < 4; ++i) s.Locks[i - 1] = lockButtons_[i]->isChecked();
  s.Hue = Config->IconHue;
  s.Sat = Config->IconSat;
  s.Lum = Config->IconLum;
  if (PrimaryCaptionRubberband_ != nullptr) s.Boxes[0] = PrimaryCaptionRubberband_->Location();
  if (SecondaryCaptionRubberband_ != nullptr) s.Boxes[1] = SecondaryCaptionRubberband_->Location();
  s.BoxesMoved = boxMoved_;
  s.SelectedIcon = SelectedIcon();
  s.TrackBars = {ui_->tbIconHue->value(), ui_->tbIconSaturation->value(), ui_->tbIconLuminance->value()};
  return s;
}

// Puts a recorded state back: the controls are set with their events held back, so that no handler runs (no lock
// copies values, no step is recorded), and the strip is composed once at the end. The settings file is not
// touched; Config gets back only the values it follows during the run.
void T_MainFrm::ApplyState(const TWindowState& s) {
  restoring_ = true;
  const auto restored = qScopeGuard([this] { restoring_ = false; });
  SourceImage_ = s.Picture != nullptr ? s.Picture : std::make_shared<TBitmap32>();
  PictureName_ = s.PictureName;
  IconPictureName_ = s.PictureName;
  SourceRect_ = s.SourceRect;
  BaseIcon_ = s.BaseIcon;
  PrimaryFont_ = s.Fonts[0];
  SecondaryFont_ = s.Fonts[1];
  const auto quietly = [](QObject* control, const auto& change) {
    const QSignalBlocker blocker(control);
    change();
  };
  for (std::size_t i = 0; i < 8; ++i) {
    QLineEdit* edit = i < 4 ? primaryEdits_[i] : secondaryEdits_[i - 4];
    QCheckBox* check = i < 4 ? primaryVisible_[i] : secondaryVisible_[i - 4];
    if (edit->text() != s.Texts[i]) quietly(edit, [&] { edit->setText(s.Texts[i]); });
    quietly(check, [&] { check->setChecked(s.Visible[i]); });
  }
  quietly(ui_->cbPrimaryCaptionAALevel, [&] { ui_->cbPrimaryCaptionAALevel->setCurrentIndex(s.AALevels[0]); });
  quietly(ui_->cbSecondaryCaptionAALevel, [&] { ui_->cbSecondaryCaptionAALevel->setCurrentIndex(s.AALevels[1]); });
  const std::array<TColorPickerButton*, 4> colours{ui_->colpPrimaryFont, ui_->colpSecondaryFont, ui_->colpFrameNormal,
                                                   ui_->colpFrameHighlighted};
  for (std::size_t i = 0; i < 4; ++i) quietly(colours[i], [&] { colours[i]->SetSelectionColor(s.Colors[i]); });
  const std::array<QCheckBox*, 3> frame{ui_->chkFrameVisible, ui_->chkFrameDoubleWidth, ui_->chkFrameRoundedCorners};
  for (std::size_t i = 0; i < 3; ++i) quietly(frame[i], [&] { frame[i]->setChecked(s.Frame[i]); });
  for (std::size_t i = 1; i < 4; ++i) quietly(lockButtons_[i], [&] { lockButtons_[i]->setChecked(s.Locks[i - 1]); });
  for (QRadioButton* radio : iconRadios_) radio->blockSignals(true);
  iconRadios_[static_cast<std::size_t>(std::clamp(s.SelectedIcon, 1, 4) - 1)]->setChecked(true);
  for (QRadioButton* radio : iconRadios_) radio->blockSignals(false);
  const std::array<QSlider*, 3> bars{ui_->tbIconHue, ui_->tbIconSaturation, ui_->tbIconLuminance};
  for (std::size_t i = 0; i < 3; ++i) quietly(bars[i], [&] { bars[i]->setValue(s.TrackBars[i]); });
  Config->IconHue = s.Hue;
  Config->IconSat = s.Sat;
  Config->IconLum = s.Lum;

  const std::array<TRubberbandLayer*, 2> bands{PrimaryCaptionRubberband_, SecondaryCaptionRubberband_};
  for (std::size_t i = 0; i < 2; ++i) {
    TRubberbandLayer* band = bands[i];
    if (band == nullptr) continue;
    band->SetLocation(s.Boxes[i]);
    CaptionRubberbandResizing(band, s.Boxes[i]);
    const int first = i == 0 ? 2 : 7;
    for (int n = 2; n <= 4; ++n) {
      if (TBitmapLayer* copy = CaptionLayer(first + n - 2)) copy->SetLocation(CaptionBoxOfIcon(s.Boxes[i], n));
    }
  }
  boxMoved_ = s.BoxesMoved;

  RenderFontPreview(1);
  RenderFontPreview(2);
  if (BaseIcon_.Empty()) {
    // Back to before the first picture: the preview shows nothing again, not even captions over icons 2 to 4.
    IconStrip_.Delete();
    Preview()->Bitmap().Delete();
    Preview()->BitmapChanged();
    for (int index = 0; index < kCaptionLayerCount; ++index) {
      if (TBitmapLayer* layer = CaptionLayer(index)) {
        layer->Bitmap().Clear(0);
        layer->Changed();
      }
    }
  } else {
    ComposeIcons();
  }
  RefreshControlState();
  committed_ = Snapshot();
}

void T_MainFrm::RecordChange(const QObject* key) {
  if (!historyReady_ || restoring_ || destroyed_) return;
  TWindowState now = Snapshot();
  if (now == committed_) return;
  if (now.SameContent(committed_)) {
    // Only another icon chosen: nothing to undo, but the next change is a new step.
    committed_ = std::move(now);
    history_.BreakMerge();
    return;
  }
  history_.Record(committed_, now, key);
  committed_ = std::move(now);
  UpdateHistoryActions();
}

void T_MainFrm::Undo() {
  if (!history_.CanUndo()) return;
  ApplyState(history_.Undo());
  UpdateHistoryActions();
}

void T_MainFrm::Redo() {
  if (!history_.CanRedo()) return;
  ApplyState(history_.Redo());
  UpdateHistoryActions();
}

void T_MainFrm::UpdateHistoryActions() {
  ui_->actUndo->setEnabled(history_.CanUndo());
  ui_->actRedo->setEnabled(history_.CanRedo());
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
  // Let the drag finish before the range window appears.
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
