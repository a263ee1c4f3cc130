#include "MainFrm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QScreen>
#include <QStyle>
#include <QToolTip>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "BaseIcon.h"
#include "BrenvaleConfigU.h"
#include "ColorPickerButton.h"
#include "Compose.h"
#include "Dialogs.h"
#include "Errors.h"
#include "GRUtilsU.h"
#include "ImageLoader.h"
#include "LayeredView.h"
#include "PngWriter.h"
#include "SelectIconFrm.h"
#include "ui_MainFrm.h"

namespace {

const QString kTitle = QStringLiteral("Brenvale");
const QString kOpenFilter = QStringLiteral(
    "All (*.png *.gif *.jpg *.jpeg *.bmp);;Portable Network Graphics (*.png);;GIF Image (*.gif);;"
    "JPEG Image File (*.jpg);;JPEG Image File (*.jpeg);;Bitmaps (*.bmp)");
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

}  // namespace

T_MainFrm::T_MainFrm(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::T_MainFrm>()) {
  ui_->setupUi(this);
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFixedSize(774, 624);
  setAcceptDrops(true);
  QFont font;
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(13);
  setFont(font);
  FormCreate();
}

T_MainFrm::~T_MainFrm() {
  FormDestroy();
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

  SourceImage_.Delete();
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

  for (QAction* a : findChildren<QAction*>()) {
    a->setIconText(a->text());  // buttons show the caption as it stands ("Font...")
    connect(a, &QAction::triggered, this, [this, a] { actnExec(a); });
  }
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
  SourceImage_.Delete();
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
  // The dragged caption boxes are kept, rounded to whole pixels, so the next start finds the captions where
  // the user left them.
  const auto keep = [](const TRubberbandLayer* band, std::int32_t& left, std::int32_t& top, std::int32_t& width,
                       std::int32_t& height) {
    if (band == nullptr) return;
    const TFloatRect r = band->Location();
    left = static_cast<std::int32_t>(std::lround(r.Left));
    top = static_cast<std::int32_t>(std::lround(r.Top));
    width = static_cast<std::int32_t>(std::lround(r.Width()));
    height = static_cast<std::int32_t>(std::lround(r.Height()));
  };
  keep(PrimaryCaptionRubberband_, c.PrimaryCaptionLeft, c.PrimaryCaptionTop, c.PrimaryCaptionWidth,
       c.PrimaryCaptionHeight);
  keep(SecondaryCaptionRubberband_, c.SecondaryCaptionLeft, c.SecondaryCaptionTop, c.SecondaryCaptionWidth,
       c.SecondaryCaptionHeight);
}

bool T_MainFrm::FormCloseQuery() {
  return Dialogs().Question(this, kTitle, QStringLiteral("Close application?"), QMessageBox::Yes | QMessageBox::No,
                            QMessageBox::No) == QMessageBox::Yes;
}

void T_MainFrm::closeEvent(QCloseEvent* event) {
  if (FormCloseQuery()) {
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
  const int first = sender == PrimaryCaptionRubberband_ ? 2 : 7;
  for (int n = 2; n <= 4; ++n) {
    if (TBitmapLayer* copy = CaptionLayer(first + n - 2)) copy->SetLocation(CaptionBoxOfIcon(sender->Location(), n));
  }
  ComposeIcons();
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
  switch (action->property("tag").toInt()) {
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

void T_MainFrm::ctrlHSLChange(QObject* /*sender*/) {
  if (FillingTrackBars) return;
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
  setWindowTitle(QStringLiteral("Brenvale [%1%]").arg(z * 100));
}

// ---------------------------------------------------------------------------------------------------------------
// Open and save

void T_MainFrm::AcceptSelection(const TBitmap32& picture, const TFloatRect& range) {
  SourceRect_ = range;
  if (&picture != &SourceImage_) SourceImage_ = picture;
  CutBaseIcon(SourceImage_, SourceRect_, BaseIcon_);
  ComposeIcons();
}

bool T_MainFrm::LoadSelectedFile(const QString& fileName) {
  try {
    TBitmap32 picture = LoadImageFile(fileName.toStdString());
    SourceImage_ = std::move(picture);
    return true;
  } catch (const std::exception& e) {
    Dialogs().Error(this, kTitle, QString::fromStdString(e.what()));
    return false;
  }
}

void T_MainFrm::OpenRangeWindow() {
  T_SelectIconForm window;
  window.InitialSelection = SourceRect_;
  // The picture goes into the window and comes back on every path, so a large picture is never copied.
  window.SetSourceImage(std::move(SourceImage_));
  struct TGiveBack {
    T_SelectIconForm& Window;
    TBitmap32& Picture;
    ~TGiveBack() {
      if (Picture.Empty()) Picture = Window.TakeSourceBitmap();
    }
  } giveBack{window, SourceImage_};
  const int result = Dialogs().Exec(window);
  SourceImage_ = window.TakeSourceBitmap();
  if (result != QDialog::Accepted) return;
  TFloatRect range;
  window.GetSelection(range);
  AcceptSelection(SourceImage_, range);
}

void T_MainFrm::OpenImage() {
  OpenImageFile(QString());
}

void T_MainFrm::OpenImageFile(const QString& dropped) {
  const auto chooseFile = [&]() -> QString {
    if (!dropped.isEmpty()) return dropped;
    const QString name = Dialogs().OpenFileName(this, QStringLiteral("Open image"), lastOpenName_, kOpenFilter);
    if (!name.isEmpty()) lastOpenName_ = name;
    return name;
  };
  if (SourceImage_.Empty()) {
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

void T_MainFrm::SaveImage() {
  if (Preview()->Bitmap().Empty()) return;
  const QString name =
      Dialogs().SaveFileName(this, QStringLiteral("Save image"), lastSaveName_, kSaveFilter, QStringLiteral("png"));
  if (name.isEmpty()) return;
  lastSaveName_ = name;
  try {
    SavePngFile(name.toStdString(), CaptureImage());
  } catch (const std::exception& e) {
    Dialogs().Error(this, kTitle, QString::fromStdString(e.what()));
  }
}

// A picture file dropped on the window runs the open command for that file.
void T_MainFrm::dragEnterEvent(QDragEnterEvent* event) {
  const QMimeData* mime = event->mimeData();
  if (mime->hasUrls() && mime->urls().size() == 1 && mime->urls().constFirst().isLocalFile() &&
      QFileInfo(mime->urls().constFirst().toLocalFile()).isFile()) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void T_MainFrm::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.size() != 1 || !urls.constFirst().isLocalFile()) return;
  event->acceptProposedAction();
  const QString name = urls.constFirst().toLocalFile();
  // Let the drag finish before the modal questions and windows appear.
  QMetaObject::invokeMethod(
      this,
      [this, name] {
        OpenImageFile(name);
        RefreshControlState();
      },
      Qt::QueuedConnection);
}
