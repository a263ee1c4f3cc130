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

#include "CaptionEditColors.h"
#include "ColorPickerButton.h"
#include "Dialogs.h"
#include "LayeredView.h"
#include "PictureLoader.h"
#include "RememberedPlaces.h"
#include "SelectIconFrm.h"
#include "WindowTips.h"
#include "base/Errors.h"
#include "codec/ImageLoader.h"
#include "codec/PngWriter.h"
#include "compose/Compose.h"
#include "files/FileIdentity.h"
#include "raster/BaseIcon.h"
#include "raster/GRUtilsU.h"
#include "settings/BrenvaleConfigU.h"
#include "settings/ConfigComposition.h"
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

// The caption layers' positions in the preview's list: for each caption (the primary one first), the layer over
// icon 1, its rubber band right above it, then the copies over icons 2, 3 and 4.
constexpr int kLayersPerCaption = 5;
constexpr int kCaptionLayerCount = 2 * kLayersPerCaption;
constexpr int CaptionLayerPosition(int caption, int icon) {
  return (caption - 1) * kLayersPerCaption + (icon == 1 ? 0 : icon);
}
constexpr int CaptionBandPosition(int caption) {
  return (caption - 1) * kLayersPerCaption + 1;
}

// The commands' tags, as the form gives them to its actions.
enum TCommandTag : int {
  tagOpenImage = 1,
  tagSaveImage = 2,
  tagOptions = 4,
  tagScaleUp = 10,
  tagScaleDown = 11,
  tagPrimaryCopyCaption = 20,
  tagSecondaryCopyCaption = 21,
  tagPrimaryFontSelect = 30,
  tagSecondaryFontSelect = 31,
  tagInsertCurrency = 51,
  tagUndo = 60,
  tagRedo = 61,
  tagCopyImage = 62,
  tagPasteImage = 63,
  tagClose = 99,
};

// The antialiasing lists' entries: "No antialiasing" and "Antialiasing x1" to "x4".
constexpr int kLevelCount = 5;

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

}  // namespace

// Runs around every user action of the main window: when the outermost one ends, the change it made becomes a
// step of the undo history. Nested handlers (a copy button setting three edits, a lock copying values, double
// width unticking rounded corners) run inside it and make no steps of their own.
class TChangeScope {
 public:
  TChangeScope(T_MainFrm& window, const QObject* key) : window_(window), key_(key) {
    if (window_.changeDepth_++ == 0) window_.FollowConfigShifts();
  }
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

T_MainFrm::T_MainFrm(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::T_MainFrm>()) {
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
  // The child widgets outlive this object's own members: whatever they report while they go (a focus change, a
  // list losing its entries) must not reach the handlers or the history.
  disconnect(qApp, nullptr, this, nullptr);
  for (QObject* child : findChildren<QObject*>()) disconnect(child, nullptr, this, nullptr);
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

  SetCaptionEditBackground(ui_->edtPrimaryCaptionIcon1, RGBColor(0, 128, 0));
  SetCaptionEditBackground(ui_->edtSecondaryCaptionIcon1, RGBColor(166, 202, 240));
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
  BindControls();
  ConnectControls();
  SetupKeyboard();

  // No picture yet; the caption boxes start where the settings put them. The controls are shown from the document
  // without running their handlers, so nothing is stored back while they are filled.
  doc_ = TStripDocument{};
  doc_.Picture = std::make_shared<TBitmap32>();
  doc_.Composition.PrimaryBox = CaptionBoxOf(*Config, 1);
  doc_.Composition.SecondaryBox = CaptionBoxOf(*Config, 2);
  IconStrip_.Delete();
  ui_->actInsertCurrnecy->setText(QString(QChar(Config->CurrencyChar)));
  ui_->actInsertCurrnecy->setIconText(ui_->actInsertCurrnecy->text());
  preview->SetScale(static_cast<float>(Config->ZoomLevel));
  ApplyConfigToControls();
  CreatePrimaryCaptionLayers();
  CreateSecondaryCaptionLayers();
  RefreshControlState();

  committed_ = doc_;
  UpdateHistoryActions();
}

void T_MainFrm::BindControls() {
  using TDoc = TStripDocument;
  checkBindings_ = {
      {ui_->chkFrameVisible, [](TDoc& d) -> bool& { return d.Composition.Strip.Frame.Visible; }},
      {ui_->chkFrameDoubleWidth, [](TDoc& d) -> bool& { return d.Composition.Strip.Frame.DoubleWidth; }},
      {ui_->chkFrameRoundedCorners, [](TDoc& d) -> bool& { return d.Composition.Strip.Frame.RoundedCorners; }},
  };
  colourBindings_ = {
      {ui_->colpPrimaryFont, [](TDoc& d) -> TColor& { return d.Composition.Primary.Font.Color; }},
      {ui_->colpSecondaryFont, [](TDoc& d) -> TColor& { return d.Composition.Secondary.Font.Color; }},
      {ui_->colpFrameNormal, [](TDoc& d) -> TColor& { return d.Composition.Strip.FrameColorNormal; }},
      {ui_->colpFrameHighlighted, [](TDoc& d) -> TColor& { return d.Composition.Strip.FrameColorHighlighted; }},
  };
  levelBindings_ = {
      {ui_->cbPrimaryCaptionAALevel, [](TDoc& d) -> int& { return d.Composition.Primary.AALevel; }},
      {ui_->cbSecondaryCaptionAALevel, [](TDoc& d) -> int& { return d.Composition.Secondary.AALevel; }},
  };
  for (int caption = 1; caption <= 2; ++caption) {
    for (std::size_t i = 0; i < 4; ++i) {
      checkBindings_.push_back({(caption == 1 ? primaryVisible_ : secondaryVisible_)[i],
                                [caption, i](TDoc& d) -> bool& { return d.Composition.Caption(caption).Visible[i]; }});
      editBindings_.push_back(
          {(caption == 1 ? primaryEdits_ : secondaryEdits_)[i],
           [caption, i](TDoc& d) -> std::u16string& { return d.Composition.Caption(caption).Text[i]; }});
    }
  }
  for (std::size_t i = 1; i < 4; ++i) {
    lockBindings_.push_back({lockButtons_[i], [i](TDoc& d) -> bool& { return d.Locks[i]; }});
  }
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
  // Ctrl+C before there is a strip says so instead of doing nothing.
  TipWhileDisabled(this, ui_->actCopyImage, Preview(), kNothingToCopyTip);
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
  // Every change of a control runs its handler at once, which stores the control's value into the document; code
  // that changes a control (a copy command setting edits) thus runs the handler nested. Showing the document
  // holds the controls' signals back, so filling them stores nothing and copies nothing. Radio buttons report
  // only the one becoming selected.
  // The bound controls, each by the signal of its kind.
  const auto report = [this](const auto& bindings, auto signal) {
    for (const auto& b : bindings) connect(b.Control, signal, this, [this, c = b.Control] { ctrlChange(c); });
  };
  report(editBindings_, &QLineEdit::textChanged);
  report(checkBindings_, &QCheckBox::toggled);
  report(lockBindings_, &QToolButton::toggled);
  report(colourBindings_, &TColorPickerButton::Changed);
  report(levelBindings_, &QComboBox::currentIndexChanged);
  for (auto* radio : iconRadios_) {
    connect(radio, &QRadioButton::toggled, this, [this, radio](bool on) {
      if (on) ctrlChange(radio);
    });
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
  // Everything the settings hold but the caption boxes, which stay where they are; the caption texts are emptied.
  // Config is only read: it holds afterwards what it held before.
  TComposition composition = CompositionFromConfig(*Config);
  composition.PrimaryBox = doc_.Composition.PrimaryBox;
  composition.SecondaryBox = doc_.Composition.SecondaryBox;
  // The lists show the stored level; one outside their entries selects none.
  for (int caption = 1; caption <= 2; ++caption) {
    int& level = composition.Caption(caption).AALevel;
    if (level < 0 || level >= kLevelCount) level = -1;
  }
  doc_.Composition = composition;
  for (std::size_t i = 1; i < 4; ++i) doc_.Locks[i] = Config->IconLock[i];
  doc_.SelectedIcon = 1;
  ShowIconValues(1);
  ShowDocument();
}

void T_MainFrm::FormDestroy() {
  IconStrip_.Delete();
  if (Config != nullptr) {
    TConfig& c = *Config;
    StoreCompositionInConfig(doc_.Composition, c);
    for (std::size_t i = 1; i < 4; ++i) c.IconLock[i] = doc_.Locks[i];
    c.ZoomLevel = ZoomLevelOf(Preview()->Scale());
    // A caption box the user moved or sized is kept, so the next start (and the renderer) finds the caption where
    // the user left it, exactly. A box never touched keeps its stored values exactly as they were read.
    for (int caption = 1; caption <= 2; ++caption) {
      if (doc_.BoxesMoved[static_cast<std::size_t>(caption - 1)])
        StoreCaptionBox(c, caption, doc_.Composition.Box(caption));
    }
  }
  doc_.BaseIcon.Delete();
  doc_.Picture = std::make_shared<TBitmap32>();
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
  const TCaptionBoxRules& rules = primary ? kPrimaryBox : kSecondaryBox;

  auto* layer = new TBitmapLayer(Preview());
  layer->SetLocation(doc_.Composition.Box(caption));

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
  Q_ASSERT(layer->Index() == CaptionLayerPosition(caption, 1) && band->Index() == CaptionBandPosition(caption));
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
  const int caption = sender == PrimaryCaptionRubberband_ ? 1 : 2;
  doc_.Composition.Box(caption) = sender->Location();
  doc_.BoxesMoved[static_cast<std::size_t>(caption - 1)] = true;
  ShowCaptionBox(caption);
  ComposeIcons();
}

// The box of a caption on its rubber band (and so its icon-1 layer, whose raster gets the box's size) and on the
// copies over icons 2 to 4.
void T_MainFrm::ShowCaptionBox(int caption) {
  TRubberbandLayer* band = caption == 1 ? PrimaryCaptionRubberband_ : SecondaryCaptionRubberband_;
  if (band == nullptr) return;
  const TFloatRect& box = doc_.Composition.Box(caption);
  if (band->Location() != box) band->SetLocation(box);
  CaptionRubberbandResizing(band, box);
  for (int n = 2; n <= kIconCount; ++n) {
    if (TBitmapLayer* copy = CaptionLayer(CaptionLayerPosition(caption, n)))
      copy->SetLocation(CaptionBoxOfIcon(box, n));
  }
}

// A run of arrow keys is a drag by keys (see TRubberbandLayer::MoveByKeys); another box starts a run of its own.
void T_MainFrm::NudgeCaptionBox(int dx, int dy) {
  TRubberbandLayer* band = nudged_ != nullptr ? nudged_ : PrimaryCaptionRubberband_;
  if (band == nullptr || !band->Visible()) return;
  if (band != nudgeBand_) band->EndKeyRun();
  nudgeBand_ = band;
  band->MoveByKeys(dx, dy);
}

// ---------------------------------------------------------------------------------------------------------------
// Composition

void T_MainFrm::ComposeIcons() {
  // The strip and the caption layers of the document, through the renderer's own composition.
  TCaptionLayerSet layers;
  if (!ComposeComposition(doc_.BaseIcon, doc_.Composition, IconStrip_, layers, rasterizer_)) return;
  TLayeredView* preview = Preview();
  preview->BeginUpdate();
  for (int n = 1; n <= kIconCount; ++n) {
    const auto i = static_cast<std::size_t>(n - 1);
    for (int caption = 1; caption <= 2; ++caption) {
      TBitmapLayer* layer = CaptionLayer(CaptionLayerPosition(caption, n));
      if (layer == nullptr) continue;
      layer->Bitmap() = std::move(caption == 1 ? layers.Primary[i] : layers.Secondary[i]);
      layer->Changed();
    }
  }
  preview->Bitmap() = IconStrip_;
  preview->BitmapChanged();
  preview->EndUpdate();
}

TBitmap32 T_MainFrm::CaptureImage() const {
  if (Preview()->Bitmap().Empty()) return {};
  // The strip with the caption layers over the document's boxes, captured as the renderer captures its own: the
  // preview at scale 4 from its top-left corner, one pixel of every 4x4 block, so the zoom on screen has no
  // influence and the boxes' frames and handles never show.
  std::vector<TLayerRef> refs;
  for (int caption = 1; caption <= 2; ++caption) {
    for (int n = 1; n <= kIconCount; ++n) {
      if (const TBitmapLayer* layer = CaptionLayer(CaptionLayerPosition(caption, n)))
        refs.push_back({&layer->Bitmap(), CaptionBoxOfIcon(doc_.Composition.Box(caption), n)});
    }
  }
  return CaptureComposite(IconStrip_, refs);
}

void T_MainFrm::RenderFontPreview(int caption) {
  if (caption != 1 && caption != 2) return;
  TLayeredView* view = caption == 1 ? ui_->imgPrimaryFontStylePreview : ui_->imgSecondaryFontStylePreview;
  const TFont& font = doc_.Composition.Caption(caption).Font;
  const int level = doc_.Composition.Caption(caption).AALevel;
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
  if (tag == tagUndo || tag == tagRedo) {
    if (tag == tagUndo) Undo();
    if (tag == tagRedo) Redo();
    RefreshControlState();
    return;
  }
  // The change a command makes is one undo step. The currency character extends the typing in its edit; a new
  // picture is always a step of its own.
  const QObject* key = action;
  if (tag == tagOpenImage || tag == tagPasteImage) key = nullptr;
  if (tag == tagInsertCurrency) key = QApplication::focusWidget();
  TChangeScope scope(*this, key);
  switch (tag) {
    case tagOpenImage:
      OpenImage();
      break;
    case tagSaveImage:
      SaveImage();
      break;
    case tagScaleUp:
      Preview()->SetScale(Preview()->Scale() + 1.0f);
      break;
    case tagScaleDown:
      Preview()->SetScale(Preview()->Scale() - 1.0f);
      break;
    case tagPrimaryCopyCaption:
      for (int i = 1; i < 4; ++i) primaryEdits_[static_cast<std::size_t>(i)]->setText(primaryEdits_[0]->text());
      break;
    case tagSecondaryCopyCaption:
      for (int i = 1; i < 4; ++i) secondaryEdits_[static_cast<std::size_t>(i)]->setText(secondaryEdits_[0]->text());
      break;
    case tagPrimaryFontSelect:
      SelectCaptionFont(1);
      break;
    case tagSecondaryFontSelect:
      SelectCaptionFont(2);
      break;
    case tagInsertCurrency:
      InsertCurrencyChar();
      break;
    case tagCopyImage:
      CopyImage();
      break;
    case tagPasteImage:
      PasteImage();
      break;
    case tagClose:
      close();
      break;
    case tagOptions:  // never shown
    default:
      break;
  }
  RefreshControlState();
}

bool T_MainFrm::IconLocked(int icon) const {
  return icon >= 2 && icon <= kIconCount && doc_.Locks[static_cast<std::size_t>(icon - 1)];
}

void T_MainFrm::ShowIconValues(int icon) {
  // Only what the track bars show changes, without running their handler: no stored value changes. A stored value
  // beyond -100..100 shows at the nearer end and stays stored as it is.
  const auto i = static_cast<std::size_t>(icon - 1);
  const TStripSettings& strip = doc_.Composition.Strip;
  const std::array<int, 3> values{strip.Hue[i], strip.Sat[i], strip.Lum[i]};
  const std::array<QSlider*, 3> bars{ui_->tbIconHue, ui_->tbIconSaturation, ui_->tbIconLuminance};
  for (std::size_t k = 0; k < bars.size(); ++k) {
    const QSignalBlocker quiet(bars[k]);
    bars[k]->setValue(values[k]);
    doc_.TrackBars[k] = bars[k]->value();
  }
}

void T_MainFrm::FollowConfigShifts() {
  TStripSettings& strip = doc_.Composition.Strip;
  strip.Hue = Config->IconHue;
  strip.Sat = Config->IconSat;
  strip.Lum = Config->IconLum;
}

void T_MainFrm::SetIconShifts(int icon, int hue, int sat, int lum) {
  const auto i = static_cast<std::size_t>(icon - 1);
  TStripSettings& strip = doc_.Composition.Strip;
  strip.Hue[i] = Config->IconHue[i] = hue;
  strip.Sat[i] = Config->IconSat[i] = sat;
  strip.Lum[i] = Config->IconLum[i] = lum;
}

bool T_MainFrm::StoreControl(QObject* control) {
  for (auto& b : checkBindings_) {
    if (b.Control == control) return b.Field(doc_) = b.Control->isChecked(), true;
  }
  for (auto& b : lockBindings_) {
    if (b.Control == control) return b.Field(doc_) = b.Control->isChecked(), true;
  }
  for (auto& b : editBindings_) {
    if (b.Control == control) return b.Field(doc_) = b.Control->text().toStdU16String(), true;
  }
  for (auto& b : colourBindings_) {
    if (b.Control == control) return b.Field(doc_) = b.Control->SelectionColor(), true;
  }
  for (auto& b : levelBindings_) {
    if (b.Control == control) return b.Field(doc_) = b.Control->currentIndex(), true;
  }
  for (int n = 1; n <= kIconCount; ++n) {
    if (control == iconRadios_[static_cast<std::size_t>(n - 1)]) return doc_.SelectedIcon = n, true;
  }
  return false;
}

void T_MainFrm::ShowDocument() {
  const auto quietly = [](QObject* control, const auto& change) {
    const QSignalBlocker blocker(control);
    change();
  };
  for (auto& b : checkBindings_) quietly(b.Control, [&] { b.Control->setChecked(b.Field(doc_)); });
  for (auto& b : lockBindings_) quietly(b.Control, [&] { b.Control->setChecked(b.Field(doc_)); });
  for (auto& b : editBindings_) {
    const QString text = QString::fromStdU16String(b.Field(doc_));
    if (b.Control->text() != text) quietly(b.Control, [&] { b.Control->setText(text); });
  }
  for (auto& b : colourBindings_) quietly(b.Control, [&] { b.Control->SetSelectionColor(b.Field(doc_)); });
  for (auto& b : levelBindings_) quietly(b.Control, [&] { b.Control->setCurrentIndex(b.Field(doc_)); });
  for (QRadioButton* radio : iconRadios_) radio->blockSignals(true);
  iconRadios_[static_cast<std::size_t>(std::clamp(doc_.SelectedIcon, 1, kIconCount) - 1)]->setChecked(true);
  for (QRadioButton* radio : iconRadios_) radio->blockSignals(false);
  const std::array<QSlider*, 3> bars{ui_->tbIconHue, ui_->tbIconSaturation, ui_->tbIconLuminance};
  for (std::size_t k = 0; k < bars.size(); ++k) quietly(bars[k], [&] { bars[k]->setValue(doc_.TrackBars[k]); });
  RenderFontPreview(1);
  RenderFontPreview(2);
  ShowCaptionBox(1);
  ShowCaptionBox(2);
  if (doc_.BaseIcon.Empty()) {
    // No strip: the preview shows nothing, not even captions over icons 2 to 4.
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
}

void T_MainFrm::ctrlChange(QObject* sender) {
  TChangeScope scope(*this, sender);
  StoreControl(sender);
  RefreshControlState();
  for (int n = 1; n <= kIconCount; ++n) {
    if (sender == iconRadios_[static_cast<std::size_t>(n - 1)]) ShowIconValues(n);
  }
  // A lock pressed down copies icon 1's shifts once; the track bars keep what they show.
  for (int n = 2; n <= kIconCount; ++n) {
    if (sender == lockButtons_[static_cast<std::size_t>(n - 1)] && IconLocked(n)) {
      const TStripSettings& strip = doc_.Composition.Strip;
      SetIconShifts(n, strip.Hue[0], strip.Sat[0], strip.Lum[0]);
    }
  }
  if (sender == ui_->colpPrimaryFont || sender == ui_->cbPrimaryCaptionAALevel) RenderFontPreview(1);
  if (sender == ui_->colpSecondaryFont || sender == ui_->cbSecondaryCaptionAALevel) RenderFontPreview(2);
  ComposeIcons();
}

void T_MainFrm::ctrlHSLChange(QObject* sender) {
  TChangeScope scope(*this, sender);
  doc_.TrackBars = {ui_->tbIconHue->value(), ui_->tbIconSaturation->value(), ui_->tbIconLuminance->value()};
  const auto [hue, sat, lum] = doc_.TrackBars;
  const int selected = SelectedIcon();
  SetIconShifts(selected, hue, sat, lum);
  if (selected == 1) {
    for (int n = 2; n <= kIconCount; ++n) {
      if (IconLocked(n)) SetIconShifts(n, hue, sat, lum);
    }
  }
  ComposeIcons();
}

void T_MainFrm::SelectCaptionFont(int caption) {
  TFont& font = doc_.Composition.Caption(caption).Font;
  TFont chosen = font;
  if (Dialogs().SelectFont(this, chosen)) {
    // The caption colour stays the colour button's, whatever colour the dialog offered.
    chosen.Color = font.Color;
    font = chosen;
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
  // Double width leaves no room for rounded corners: they are unticked and cannot be ticked meanwhile.
  TStripSettings& strip = doc_.Composition.Strip;
  ui_->chkFrameRoundedCorners->setEnabled(!strip.Frame.DoubleWidth);
  if (strip.Frame.DoubleWidth && strip.Frame.RoundedCorners) {
    strip.Frame.RoundedCorners = false;
    const QSignalBlocker quiet(ui_->chkFrameRoundedCorners);
    ui_->chkFrameRoundedCorners->setChecked(false);
    ComposeIcons();
  }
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
    lock->setText(IconLocked(n) ? QStringLiteral("U") : QStringLiteral("L"));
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
  doc_.SourceRect = range;
  // A picture that steps of the undo history may hold is never changed in place: another one replaces it.
  if (&picture != doc_.Picture.get()) doc_.Picture = std::make_shared<TBitmap32>(picture);
  CutBaseIcon(*doc_.Picture, doc_.SourceRect, doc_.BaseIcon);
  IconPictureName_ = doc_.PictureName;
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
    doc_.Picture = std::move(picture);
    doc_.PictureName = QFileInfo(fileName).absoluteFilePath();
    RememberedPlaces::PictureOpened(doc_.PictureName);
    return true;
  } catch (const std::exception& e) {
    Dialogs().Error(this, kTitle, QString::fromStdString(e.what()));
    return false;
  }
}

void T_MainFrm::OpenRangeWindow() {
  T_SelectIconForm window;
  window.InitialSelection = doc_.SourceRect;
  // The picture's pixels go into the window and come back on every path, so a large picture is never copied.
  // Nothing reads the picture meanwhile: the range window is modal.
  TBitmap32& picture = *doc_.Picture;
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
    // After a restart the dialog starts in the folder the last picture came from.
    const QString start = lastOpenName_.isEmpty() ? RememberedPlaces::OpenFolder() : lastOpenName_;
    const QString name = Dialogs().OpenFileName(this, QStringLiteral("Open image"), start, kOpenFilter);
    if (!name.isEmpty()) lastOpenName_ = name;
    return name;
  };
  if (doc_.Picture->Empty()) {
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
      doc_.SourceRect = {0, 0, 44, 44};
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
  doc_.Picture = std::move(picture);
  doc_.PictureName = fileName.isEmpty() ? QString() : QFileInfo(fileName).absoluteFilePath();
  if (!doc_.PictureName.isEmpty()) {
    lastOpenName_ = doc_.PictureName;
    RememberedPlaces::PictureOpened(doc_.PictureName);
  }
  doc_.SourceRect = {0, 0, 44, 44};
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
  if (doc_.PictureName.isEmpty()) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
    return QDir(folder).filePath(QStringLiteral("pasted.png"));
  }
  const QFileInfo picture(doc_.PictureName);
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
  if (isPicture(doc_.PictureName)) {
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
  // The first save of a run starts in the folder the last run saved to.
  const QString suggestion =
      lastSaveName_.isEmpty() ? RememberedPlaces::InSaveFolder(SaveSuggestion()) : SaveSuggestion();
  // The picture the strip was made from is never saved over: the dialog refuses it before asking whether to
  // replace an existing file, and the name that comes back is checked once more, as any dialog may give it.
  const auto refusal = [this](const QString& fileName) { return SaveTargetRefusal(fileName); };
  const QString name = Dialogs().CheckedSaveFileName(this, QStringLiteral("Save image"), suggestion, kSaveFilter,
                                                     QStringLiteral("png"), StripImage(strip), refusal);
  if (name.isEmpty()) return;
  if (const QString why = refusal(name); !why.isEmpty()) {
    Dialogs().Error(this, kTitle, why);
    return;
  }
  lastSaveName_ = name;
  try {
    SavePngFile(name.toStdString(), strip);
    RememberedPlaces::StripSaved(name);
  } catch (const std::exception& e) {
    Dialogs().Error(this, kTitle, QString::fromStdString(e.what()));
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Clipboard

void T_MainFrm::CopyImage() {
  const TBitmap32 strip = CaptureImage();
  if (strip.Empty()) {
    ShowTransientTip(Preview(), kNothingToCopyTip);
    return;
  }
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
  const TOutsidePicture picture = mime != nullptr ? PictureFromMime(*mime) : TOutsidePicture();
  if (!picture.FileName.isEmpty()) {
    OpenImageFile(picture.FileName);
  } else if (!picture.Data.isEmpty()) {
    OpenImageData(picture.Data);
  } else {
    ShowTransientTip(Preview(), NothingToPasteTip(mime));
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Undo and redo

// Puts a recorded state back: the controls are set with their events held back, so that no handler runs (no lock
// copies values, no step is recorded), and the strip is composed once at the end. The settings file is not
// touched; Config gets back only the values it follows during the run.
void T_MainFrm::ApplyState(const TStripDocument& state) {
  doc_ = state;
  IconPictureName_ = doc_.PictureName;
  if (doc_.Picture == nullptr) doc_.Picture = std::make_shared<TBitmap32>();
  // Config follows the shifts during the run; everything else reaches it only at close.
  Config->IconHue = doc_.Composition.Strip.Hue;
  Config->IconSat = doc_.Composition.Strip.Sat;
  Config->IconLum = doc_.Composition.Strip.Lum;
  ShowDocument();
  committed_ = doc_;
}

void T_MainFrm::RecordChange(const QObject* key) {
  TStripDocument now = doc_;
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
