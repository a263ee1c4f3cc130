// The main window: creation and destruction, the controls bound to the document's options, the commands, and the
// view of the document.
#include "MainFrm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QToolTip>
#include <algorithm>

#include "CaptionEditColors.h"
#include "ColorPickerButton.h"
#include "Dialogs.h"
#include "LayeredView.h"
#include "MainFrmShared.h"
#include "PictureLoader.h"
#include "WindowTips.h"
#include "raster/GRUtilsU.h"
#include "settings/BrenvaleConfigU.h"
#include "ui_MainFrm.h"

using namespace mainfrm;

T_MainFrm::T_MainFrm(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::T_MainFrm>()), editor_(Config) {
  ui_->setupUi(this);
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFixedSize(774, 624);
  setAcceptDrops(true);
  // Pictures are decoded off the interface thread; while one comes in, open and paste wait their turn, and undo and
  // redo wait with them, so that the picture never lands on a step the user went back to.
  loader_ = new TPictureLoader(this, ui_->pnlPreview);
  loader_->SetLoadCommands({ui_->actOpenImage, ui_->actPasteImage});
  connect(loader_, &TPictureLoader::Started, this, [this] { editor_.SetHistoryHeld(true); });
  connect(loader_, &TPictureLoader::Finished, this, [this] { editor_.SetHistoryHeld(false); });
  QFont font;
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(13);
  setFont(font);
  FormCreate();
}

T_MainFrm::~T_MainFrm() {
  FormDestroy();
  editor_.Forget(this);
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
  trackBars_ = {ui_->tbIconHue, ui_->tbIconSaturation, ui_->tbIconLuminance};
  trackBarValues_ = {ui_->lblIconHueValue, ui_->lblIconSaturationValue, ui_->lblIconLuminanceValue};
  for (int caption = 1; caption <= 2; ++caption) {
    for (std::size_t i = 0; i < 4; ++i) {
      captionEditTips_[(caption - 1) * 4 + i] = (caption == 1 ? primaryEdits_ : secondaryEdits_)[i]->toolTip();
    }
  }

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
  SetupSets();
  SetupOutput();
  BindControls();
  ConnectControls();
  SetupKeyboard();

  // No picture yet; the caption boxes start where the settings put them. The controls are shown from the document
  // without running their handlers, so nothing is stored back while they are filled.
  IconStrip_.Delete();
  ui_->actInsertCurrnecy->setText(QString(QChar(Config->CurrencyChar)));
  ui_->actInsertCurrnecy->setIconText(ui_->actInsertCurrnecy->text());
  zoom_ = std::clamp(Config->ZoomLevel, 1, kMaxZoomLevel);
  preview->SetScale(static_cast<float>(zoom_));
  CreatePrimaryCaptionLayers();
  CreateSecondaryCaptionLayers();
  editor_.Observe(this);
  editor_.Start();
}

void T_MainFrm::BindControls() {
  checkBindings_ = {
      {ui_->chkFrameVisible, TOptionId(TOption::FrameVisible)},
      {ui_->chkFrameDoubleWidth, TOptionId(TOption::FrameDoubleWidth)},
      {ui_->chkFrameRoundedCorners, TOptionId(TOption::FrameRoundedCorners)},
  };
  colourBindings_ = {
      {ui_->colpPrimaryFont, CaptionOption(TOption::CaptionColor, 1)},
      {ui_->colpSecondaryFont, CaptionOption(TOption::CaptionColor, 2)},
      {ui_->colpFrameNormal, TOptionId(TOption::FrameColorNormal)},
      {ui_->colpFrameHighlighted, TOptionId(TOption::FrameColorHighlighted)},
  };
  levelBindings_ = {
      {ui_->cbPrimaryCaptionAALevel, CaptionOption(TOption::CaptionLevel, 1)},
      {ui_->cbSecondaryCaptionAALevel, CaptionOption(TOption::CaptionLevel, 2)},
  };
  for (int caption = 1; caption <= 2; ++caption) {
    for (int icon = 1; icon <= kIconCount; ++icon) {
      const auto i = static_cast<std::size_t>(icon - 1);
      checkBindings_.push_back({(caption == 1 ? primaryVisible_ : secondaryVisible_)[i],
                                CaptionOption(TOption::CaptionVisible, caption, icon)});
      editBindings_.push_back(
          {(caption == 1 ? primaryEdits_ : secondaryEdits_)[i], CaptionOption(TOption::CaptionText, caption, icon)});
    }
  }
  for (int icon = 2; icon <= kIconCount; ++icon) {
    lockBindings_.push_back({lockButtons_[static_cast<std::size_t>(icon - 1)], IconOption(TOption::Lock, icon)});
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

void T_MainFrm::ConnectControls() {
  // Every change of a control runs its handler at once, which hands the control's value to the editor. Showing the
  // document holds the controls' signals back, so filling them hands nothing back. Radio buttons report only the
  // one becoming selected.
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
  for (QSlider* bar : trackBars_) {
    connect(bar, &QSlider::valueChanged, this, [this, bar] {
      ShowTrackBarValues();
      ctrlHSLChange(bar);
    });
    // The position shows in a tool tip at the left of the track bar while the thumb is dragged.
    connect(bar, &QSlider::sliderMoved, this,
            [bar](int value) { QToolTip::showText(bar->mapToGlobal(QPoint(-28, 4)), QString::number(value), bar); });
    connect(bar, &QSlider::sliderReleased, this, [] { QToolTip::hideText(); });
  }
}

void T_MainFrm::ApplyConfigToControls() {
  editor_.ResetFromSettings();
}

void T_MainFrm::FormDestroy() {
  IconStrip_.Delete();
  if (Config != nullptr) {
    editor_.StoreInSettings(*Config);
    Config->ZoomLevel = zoom_;
  }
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
// The view of the document

void T_MainFrm::DocumentChanged(unsigned parts) {
  if (parts & dpOptions) {
    ShowOptions();
    ShowOutputChoices();
  }
  if (parts & dpSelection) ShowSelection();
  if (parts & dpFont1) RenderFontPreview(1);
  if (parts & dpFont2) RenderFontPreview(2);
  if (parts & dpBox1) ShowCaptionBox(1);
  if (parts & dpBox2) ShowCaptionBox(2);
  if (parts & (dpStrip | dpPicture)) ComposeIcons();
  RefreshControlState();
}

void T_MainFrm::ShowOptions() {
  const auto quietly = [](QObject* control, const auto& change) {
    const QSignalBlocker blocker(control);
    change();
  };
  const auto value = [this](TOptionId id, auto kind) { return std::get<decltype(kind)>(editor_.Get(id)); };
  for (auto& b : checkBindings_) quietly(b.Control, [&] { b.Control->setChecked(value(b.Option, bool{})); });
  for (auto& b : lockBindings_) quietly(b.Control, [&] { b.Control->setChecked(value(b.Option, bool{})); });
  for (auto& b : editBindings_) {
    // An edit that shows its text already keeps its cursor and selection.
    const QString text = QString::fromStdU16String(value(b.Option, std::u16string{}));
    if (b.Control->text() != text) quietly(b.Control, [&] { b.Control->setText(text); });
  }
  for (auto& b : colourBindings_) {
    quietly(b.Control, [&] { b.Control->SetSelectionColor(value(b.Option, TColor{})); });
  }
  // A level outside the list's entries selects none.
  for (auto& b : levelBindings_) quietly(b.Control, [&] { b.Control->setCurrentIndex(value(b.Option, int{})); });
}

void T_MainFrm::ShowSelection() {
  const TStripDocument& doc = Document();
  for (QRadioButton* radio : iconRadios_) radio->blockSignals(true);
  iconRadios_[static_cast<std::size_t>(std::clamp(doc.SelectedIcon, 1, kIconCount) - 1)]->setChecked(true);
  for (QRadioButton* radio : iconRadios_) radio->blockSignals(false);
  for (std::size_t k = 0; k < trackBars_.size(); ++k) {
    const QSignalBlocker quiet(trackBars_[k]);
    trackBars_[k]->setValue(doc.TrackBars[k]);
  }
  ShowTrackBarValues();
}

void T_MainFrm::ShowTrackBarValues() {
  // What the bar shows: a stored value beyond the bar's range shows at its nearer end, there and here.
  for (std::size_t k = 0; k < trackBars_.size(); ++k)
    trackBarValues_[k]->setText(QString::number(trackBars_[k]->value()));
}

void T_MainFrm::ComposeIcons() {
  const TStripDocument& doc = Document();
  TLayeredView* preview = Preview();
  if (doc.BaseIcon.Empty()) {
    // No strip: the preview shows nothing, not even captions over icons 2 to 4.
    IconStrip_.Delete();
    captionLayers_ = std::make_shared<const TCaptionLayerSet>();
    preview->ShowBitmap(nullptr);
    for (int index = 0; index < kCaptionLayerCount; ++index) {
      if (TBitmapLayer* layer = CaptionLayer(index)) {
        layer->Bitmap().Clear(0);
        layer->Changed();
      }
    }
    ShowCaptionCuts();
    return;
  }
  // The strip and the caption layers of the document at the previewed scale, through the core's composition; the
  // preview shows the very layers, over the very boxes, that the saved strip is made of.
  const int k = previewScale_;
  const TBitmap32 base = k == 1 ? doc.BaseIcon : editor_.BaseIconAt(k);
  auto layers = std::make_shared<TCaptionLayerSet>();
  if (!ComposeComposition(base, doc.Composition, IconStrip_, *layers, rasterizer_, k)) return;
  captionLayers_ = layers;
  const bool kept = doc.Composition.Strip.Background.Kept();
  const auto refs = CompositionLayerRefs(doc.Composition, *layers, k);
  preview->BeginUpdate();
  for (int caption = 1; caption <= 2; ++caption) {
    for (int n = 1; n <= kIconCount; ++n) {
      TBitmapLayer* layer = CaptionLayer(CaptionLayerPosition(caption, n));
      if (layer == nullptr) continue;
      const TLayerRef& ref = refs[static_cast<std::size_t>((caption - 1) * kIconCount + n - 1)];
      // A kept strip shows its captions in its own pixels, laid over by their own rule.
      layer->ShowBitmap(kept ? nullptr : std::shared_ptr<const TBitmap32>(captionLayers_, ref.Bitmap));
      if (n > 1) layer->SetLocation(ref.Location);
      layer->Changed();
    }
  }
  if (kept) {
    preview->ShowBitmap(std::make_shared<const TBitmap32>(
        OnBackdrop(RenderStrip(base, doc.Composition, *layers, k), backdrop_, kBackdropSquare * k)));
  } else {
    preview->Bitmap() = IconStrip_;
    preview->BitmapChanged();
  }
  ShowCaptionCuts();
  preview->EndUpdate();
}

TBitmap32 T_MainFrm::CaptureImage(int scale) const {
  const TStripDocument& doc = Document();
  if (IconStrip_.Empty()) return {};
  // The strip that is saved and copied, made by the core from the document and the layers drawn for it: the zoom on
  // screen has no influence, and the boxes' frames and handles never show.
  if (scale == previewScale_)
    return RenderStrip(scale == 1 ? doc.BaseIcon : editor_.BaseIconAt(scale), doc.Composition, *captionLayers_, scale);
  TCaptionLayerSet layers;
  DrawCompositionCaptions(doc.Composition, layers, rasterizer_, scale);
  return RenderStrip(editor_.BaseIconAt(scale), doc.Composition, layers, scale);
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
  switch (tag) {
    case tagOpenImage:
      OpenImage();
      break;
    case tagSaveImage:
      SaveImage();
      break;
    case tagScaleUp:
      zoom_ = std::min(zoom_ + 1, kMaxZoomLevel);
      ApplyViewScale();
      break;
    case tagScaleDown:
      zoom_ = std::max(zoom_ - 1, 1);
      ApplyViewScale();
      break;
    case tagPrimaryCopyCaption:
      editor_.CopyCaptionToAll(1);
      break;
    case tagSecondaryCopyCaption:
      editor_.CopyCaptionToAll(2);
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
    case tagSaveStyle:
      SaveStyle();
      break;
    case tagOpenStyle:
      OpenStyle();
      break;
    case tagCopySetRow:
      CopySetRow(false);
      break;
    case tagCopySetHeaderAndRow:
      CopySetRow(true);
      break;
    case tagCopyCommand:
      CopyCommand();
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
  return icon >= 2 && icon <= kIconCount && Document().Locks[static_cast<std::size_t>(icon - 1)];
}

void T_MainFrm::ctrlChange(QObject* sender) {
  for (int n = 1; n <= kIconCount; ++n) {
    if (sender == iconRadios_[static_cast<std::size_t>(n - 1)]) {
      editor_.Set(TOptionId(TOption::SelectedIcon), n);
      return;
    }
  }
  // Each bound control hands its value to the editor, in its own kind.
  const auto hand = [this, sender](const auto& bindings, const auto& valueOf) {
    for (const auto& b : bindings) {
      if (b.Control != sender) continue;
      editor_.Set(b.Option, valueOf(*b.Control));
      return true;
    }
    return false;
  };
  hand(checkBindings_, [](const QCheckBox& c) { return c.isChecked(); }) ||
      hand(lockBindings_, [](const QToolButton& b) { return b.isChecked(); }) ||
      hand(editBindings_, [](const QLineEdit& e) { return e.text().toStdU16String(); }) ||
      hand(colourBindings_, [](const TColorPickerButton& c) { return c.SelectionColor(); }) ||
      hand(levelBindings_, [](const QComboBox& c) { return c.currentIndex(); });
}

void T_MainFrm::ctrlHSLChange(QObject* sender) {
  for (std::size_t k = 0; k < trackBars_.size(); ++k) {
    if (sender == trackBars_[k]) editor_.Set(TrackBarOption(static_cast<int>(k)), trackBars_[k]->value());
  }
}

void T_MainFrm::RefreshControlState() {
  const int z = zoom_;
  const bool hasImage = !IconStrip_.Empty();
  ui_->actScaleUp->setEnabled(z >= 1 && z <= 3 && hasImage);
  ui_->actScaleDown->setEnabled(z >= 2 && z <= 4 && hasImage);
  for (TRubberbandLayer* band : {PrimaryCaptionRubberband_, SecondaryCaptionRubberband_}) {
    if (band != nullptr) band->SetHandles(z == 1 ? 0u : TRubberbandLayer::kAllHandles);
  }
  // The boxes are dragged over the strip at scale 1; the kept strip shows its captions in its own pixels.
  const bool boxesShown = hasImage && previewScale_ == 1;
  const bool layersShown = boxesShown && !Document().Composition.Strip.Background.Kept();
  // Double width leaves no room for rounded corners: they cannot be ticked meanwhile.
  ui_->chkFrameRoundedCorners->setEnabled(!Document().Composition.Strip.Frame.DoubleWidth);
  for (TCustomLayer* band :
       std::initializer_list<TCustomLayer*>{PrimaryCaptionRubberband_, SecondaryCaptionRubberband_}) {
    if (band != nullptr) band->SetVisible(boxesShown);
  }
  for (TCustomLayer* layer :
       std::initializer_list<TCustomLayer*>{PrimaryCaptionBitmapLayer_, SecondaryCaptionBitmapLayer_}) {
    if (layer != nullptr) layer->SetVisible(layersShown);
  }
  const int selected = SelectedIcon();
  const bool barsEnabled = selected == 1 || !IconLocked(selected);
  for (QSlider* bar : trackBars_) bar->setEnabled(barsEnabled);
  for (int n = 2; n <= 4; ++n) {
    QToolButton* lock = lockButtons_[static_cast<std::size_t>(n - 1)];
    lock->setText(IconLocked(n) ? QStringLiteral("U") : QStringLiteral("L"));
  }
  ui_->actSaveImage->setEnabled(hasImage);
  ui_->actCopyImage->setEnabled(hasImage);
  // A row names the picture's file: a pasted picture has none.
  const bool hasFile = hasImage && !Document().PictureName.empty();
  for (QAction* copy : {ui_->actCopySetRow, ui_->actCopySetHeaderAndRow, ui_->actCopyCommand}) {
    copy->setEnabled(hasFile);
  }
  ui_->btnSetRow->setToolTip(hasImage && !hasFile ? kPastedHasNoRowTip : kSetRowTip);
  ui_->actUndo->setEnabled(editor_.CanUndo());
  ui_->actRedo->setEnabled(editor_.CanRedo());
  setWindowTitle(QStringLiteral("Brenvale [%1%]").arg(z * 100));
}

void T_MainFrm::Undo() {
  editor_.Undo();
}

void T_MainFrm::Redo() {
  editor_.Redo();
}
