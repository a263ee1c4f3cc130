#include "SelectIconFrm.h"

#include <QAction>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QToolButton>
#include <QWheelEvent>
#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "Dialogs.h"
#include "LayeredView.h"
#include "WindowTips.h"
#include "base/Decimal.h"
#include "settings/BrenvaleConfigU.h"
#include "ui_SelectIconFrm.h"

namespace {

constexpr float kIconSize = 44.0f;       // the box of the fixed mode, and the base icon's size
constexpr float kFreeLeastSize = 10.0f;  // the smallest free box a handle drag leaves
constexpr double kZoomStep = 1.1;
constexpr float kMaxScale = 20.0f;
constexpr float kMinScale = 0.2f;
constexpr int kWheelNotch = 120;    // the angle of one wheel notch, in eighths of a degree
constexpr int kMaxWheelSteps = 64;  // more than enough to cross the whole zoom range in one event
constexpr int kButtonMargin = 3;    // around each of the two buttons in the bottom panel
constexpr int kWindowMargin = 200;  // room around the picture when the window is sized from it
constexpr int kLongKeyStep = 10;    // picture pixels the box moves by Shift and an arrow key
// Room beside the title's text for the title bar's icon and buttons, so that the opening title shows whole.
constexpr int kTitleBarRoom = 128;

// Whole pixels of an extent, truncated toward zero; a negative or undefined extent counts as 0.
int WholePixels(float extent) {
  if (!(extent > 0.0f)) return 0;
  if (extent >= static_cast<float>(INT_MAX)) return INT_MAX;
  return static_cast<int>(extent);
}

// The outer window extent along one axis for a picture extent: the picture with room around it, within the screen.
int WindowExtent(int pictureExtent, int screenExtent) {
  return pictureExtent < screenExtent - kWindowMargin ? pictureExtent + kWindowMargin : screenExtent - kWindowMargin;
}

// The scroll position along one axis that brings the box's view span [start, end) (at scroll position 0) into a
// view `port` pixels long: none when it is already inside, centred when it fits, else its start at the view's start.
int ScrollFor(double start, double end, int port) {
  if (start >= 0.0 && end <= port) return 0;
  const double target = end - start <= port ? (start + end - port) / 2.0 : start;
  if (!std::isfinite(target)) return 0;
  return static_cast<int>(std::lround(std::clamp(target, 0.0, static_cast<double>(INT_MAX / 2))));
}

}  // namespace

T_SelectIconForm::T_SelectIconForm(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::T_SelectIconForm>()) {
  ui_->setupUi(this);
  setWindowFlag(Qt::WindowMaximizeButtonHint, true);
  QFont font;
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(13);
  setFont(font);
  FormCreate();
}

T_SelectIconForm::~T_SelectIconForm() {
  FormDestroy();
}

TLayeredView* T_SelectIconForm::SourcePreview() const {
  return ui_->imgSourcePreview;
}

// ---------------------------------------------------------------------------------------------------------------
// Creation and destruction

void T_SelectIconForm::FormCreate() {
  InitialSelection = {0, 0, kIconSize, kIconSize};
  TLayeredView* view = SourcePreview();
  view->SetScale(1.0f);
  view->SetScrollBarsShown(true);

  // The overlay follows the box. Its raster is transparent, so it is kept hidden and costs nothing to draw; the
  // size the caption shows is SelectionSize_, which needs no raster of the box's size.
  SelectionBitmapLayer_ = new TBitmapLayer(view);
  SelectionBitmapLayer_->Bitmap().SetSize(static_cast<int>(kIconSize), static_cast<int>(kIconSize));
  SelectionBitmapLayer_->SetVisible(false);
  SelectionBitmapLayer_->SetLocation(InitialSelection);
  SelectionSize_ = {static_cast<int>(kIconSize), static_cast<int>(kIconSize)};

  SelectionRubberband_ = new TRubberbandLayer(view);
  SelectionRubberband_->HandleStyle = TRubberbandLayer::THandleStyle::Square6;
  SelectionRubberband_->Constrained = true;
  ApplySelectionMode();
  SelectionRubberband_->OnConstrain = [this](TRubberbandLayer*, const TFloatRect&, TFloatRect& newRect, TDragState,
                                             Qt::KeyboardModifiers) { return SelectionRubberbandConstrain(newRect); };
  SelectionRubberband_->OnResizing = [this](TRubberbandLayer*, const TFloatRect&, TFloatRect&, TDragState,
                                            Qt::KeyboardModifiers) { SelectionRubberbandResizing(); };
  SelectionRubberband_->OnUserChange = [this](TRubberbandLayer*) { SelectionRubberbandUserChange(); };
  SelectionRubberband_->SetChildLayer(SelectionBitmapLayer_);

  SetupNumberFields();
  // The drawing width of a vector picture; hidden for every other picture.
  for (QWidget* w : std::initializer_list<QWidget*>{ui_->lblVectorSize, ui_->spnVectorWidth, ui_->lblVectorHeight}) {
    w->setVisible(false);
  }
  connect(ui_->spnVectorWidth, &QSpinBox::valueChanged, this, [this](int width) { ChangeVectorWidth(width); });
  connect(view, &TLayeredView::MousePressed, this, &T_SelectIconForm::imgSourcePreviewMouseDown);
  connect(view, &TLayeredView::WheelTurned, this, &T_SelectIconForm::imgSourcePreviewMouseWheel);
  connect(view, &TLayeredView::Entered, this, &T_SelectIconForm::imgSourcePreviewMouseEnter);
  SetupActions();

  QCheckBox* check = ui_->chkAllowFreeSelection;
  connect(check, &QCheckBox::toggled, this, [this, check] { ctrlChange(check); });
  check->setChecked(Config != nullptr && Config->FreeSelection);  // ticking it switches the box to free mode

  ShowSelectionNumbers();
  UpdateTitle();
}

void T_SelectIconForm::SetVectorPicture(int width, TVectorDraw draw) {
  vectorDraw_ = std::move(draw);
  vectorWidth_ = width;
  for (QWidget* w : std::initializer_list<QWidget*>{ui_->lblVectorSize, ui_->spnVectorWidth, ui_->lblVectorHeight}) {
    w->setVisible(vectorDraw_ != nullptr);
  }
  ShowVectorSize();
}

void T_SelectIconForm::ShowVectorSize() {
  const QSignalBlocker quiet(ui_->spnVectorWidth);
  ui_->spnVectorWidth->setValue(vectorWidth_);
  ui_->lblVectorHeight->setText(QStringLiteral("x %1").arg(SourcePreview()->ShownBitmap().Height()));
}

bool T_SelectIconForm::ChangeVectorWidth(int width) {
  if (!vectorDraw_ || width == vectorWidth_ || width < 1) return width == vectorWidth_;
  std::shared_ptr<const TBitmap32> drawn;
  try {
    drawn = vectorDraw_(width);
  } catch (const std::exception& e) {
    Dialogs().Error(this, QStringLiteral("Brenvale"), QString::fromStdString(e.what()));
    ShowVectorSize();
    return false;
  }
  if (drawn == nullptr || drawn->Empty()) {
    ShowVectorSize();
    return false;
  }
  // The box goes with the drawing: its coordinates scaled by the new width, its size kept in the fixed mode, then
  // kept on the picture.
  const double f = static_cast<double>(width) / vectorWidth_;
  const TFloatRect old = SelectionRubberband_->Location();
  TFloatRect box{static_cast<float>(old.Left * f), static_cast<float>(old.Top * f), static_cast<float>(old.Right * f),
                 static_cast<float>(old.Bottom * f)};
  if (!FreeSelectionAllowed()) box = {box.Left, box.Top, box.Left + kIconSize, box.Top + kIconSize};
  const auto w = static_cast<float>(drawn->Width());
  const auto h = static_cast<float>(drawn->Height());
  const auto keepOn = [](float& lo, float& hi, float extent) {
    if (hi > extent) {
      lo -= hi - extent;
      hi = extent;
    }
    if (lo < 0) {
      hi = std::min(hi - lo, extent);
      lo = 0;
    }
  };
  keepOn(box.Left, box.Right, w);
  keepOn(box.Top, box.Bottom, h);
  vectorWidth_ = width;
  SourcePreview()->ShowBitmap(std::move(drawn));
  SelectionRubberband_->SetLocation(box);
  SelectionRubberbandUserChange();
  ShowVectorSize();
  return true;
}

void T_SelectIconForm::SetupNumberFields() {
  numberFields_ = {ui_->edtSelectionLeft, ui_->edtSelectionTop, ui_->edtSelectionWidth, ui_->edtSelectionHeight};
  for (std::size_t k = 0; k < numberFields_.size(); ++k) {
    QLineEdit* field = numberFields_[k];
    const auto number = static_cast<TSelectionNumber>(k);
    field->installEventFilter(this);  // Return, Up and Down belong to the field while it has the focus
    // Return applies what was typed; with nothing typed it is Select's key, as everywhere else in the window.
    connect(field, &QLineEdit::returnPressed, this, [this, field, number] {
      if (field->isModified()) {
        ApplyNumberField(number);
      } else {
        actnExec(ui_->actSelect);
      }
    });
    // Leaving the field applies it too, unless the window is closing (Cancel hands nothing back).
    connect(field, &QLineEdit::editingFinished, this, [this, field, number] {
      if (field->isModified() && !closing_) ApplyNumberField(number);
    });
  }
}

QLineEdit* T_SelectIconForm::NumberField(TSelectionNumber number) const {
  return numberFields_[static_cast<std::size_t>(number)];
}

void T_SelectIconForm::ShowSelectionNumbers() {
  const TFloatRect box = SelectionRubberband_->Location();
  const float values[] = {box.Left, box.Top, box.Width(), box.Height()};
  const bool sized = FreeSelectionAllowed();
  for (std::size_t k = 0; k < numberFields_.size(); ++k) {
    QLineEdit* field = numberFields_[k];
    field->setText(QString::fromStdString(ExactDecimal(values[k])));
    field->setCursorPosition(0);
    // In the fixed mode the box is never sized: its width and height can be read and copied, not typed.
    if (k == snWidth || k == snHeight) field->setReadOnly(!sized);
  }
  ui_->edtSelectionRange->setText(QString::fromStdString(RangeText(box)));
  ui_->edtSelectionRange->setCursorPosition(0);
}

QString T_SelectIconForm::NotANumberTip(const QString& text) {
  if (text.trimmed().isEmpty()) return QStringLiteral("Type a number of picture pixels, such as 12 or 12.5.");
  return QStringLiteral("\"%1\" is not a number: type picture pixels, such as 12 or 12.5.").arg(text.trimmed());
}

QString T_SelectIconForm::RefusedNumberTip() const {
  if (FreeSelectionAllowed())
    return QStringLiteral("The range cannot go there: it keeps at least 10x10 pixels of the picture.");
  return QStringLiteral("The range cannot go there: it stays 44x44 pixels, within the picture.");
}

// A typed number goes to the box as a drag does: left and top move it (keeping its size), width and height drag its
// right or bottom edge. The constrain rules decide, and the fields then show where the box is.
bool T_SelectIconForm::ApplyNumber(TSelectionNumber number, float value) {
  const TFloatRect box = SelectionRubberband_->Location();
  bool taken = false;
  switch (number) {
    case snLeft:
      taken = SelectionRubberband_->StepTo(TDragState::Move, value, box.Top);
      break;
    case snTop:
      taken = SelectionRubberband_->StepTo(TDragState::Move, box.Left, value);
      break;
    case snWidth:
      taken = SelectionRubberband_->StepTo(TDragState::Right, box.Left + value, box.Bottom);
      break;
    case snHeight:
      taken = SelectionRubberband_->StepTo(TDragState::Bottom, box.Right, box.Top + value);
      break;
  }
  ShowSelectionNumbers();
  if (taken) KeepSelectionInView();
  return taken;
}

bool T_SelectIconForm::ApplyNumberField(TSelectionNumber number) {
  QLineEdit* field = NumberField(number);
  if (field->isReadOnly()) {
    ShowSelectionNumbers();
    return true;
  }
  const QString typed = field->text();
  const std::optional<float> value = ParseDecimal(typed.toStdString());
  if (!value) {
    ShowSelectionNumbers();
    ShowTransientTip(field, NotANumberTip(typed));
    return false;
  }
  if (!ApplyNumber(number, *value)) {
    ShowTransientTip(field, RefusedNumberTip());
    return false;
  }
  return true;
}

bool T_SelectIconForm::ApplyTypedNumbers() {
  for (std::size_t k = 0; k < numberFields_.size(); ++k) {
    if (numberFields_[k]->isModified() && !ApplyNumberField(static_cast<TSelectionNumber>(k))) return false;
  }
  return true;
}

// Up and Down step a field's value as if it had been typed; a step the rules refuse is left out silently, as an
// arrow key's step is.
void T_SelectIconForm::StepNumberField(TSelectionNumber number, int step) {
  const TFloatRect box = SelectionRubberband_->Location();
  const float values[] = {box.Left, box.Top, box.Width(), box.Height()};
  ApplyNumber(number, values[number] + static_cast<float>(step));
}

bool T_SelectIconForm::eventFilter(QObject* watched, QEvent* event) {
  const auto found = std::find(numberFields_.begin(), numberFields_.end(), watched);
  const bool keyEvent = event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress;
  if (found == numberFields_.end() || !keyEvent) return QDialog::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  QLineEdit* field = *found;
  const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
  const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
  const bool step = (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) &&
                    (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier) && !field->isReadOnly();
  if (event->type() == QEvent::ShortcutOverride) {
    // Taken from the window's shortcuts (Return for Select, Up and Down for the box) to reach the field.
    if (enter || step) {
      event->accept();
      return true;
    }
    return false;
  }
  if (step) {
    const int size = modifiers == Qt::ShiftModifier ? kLongKeyStep : 1;
    StepNumberField(static_cast<TSelectionNumber>(found - numberFields_.begin()),
                    key->key() == Qt::Key_Up ? size : -size);
    return true;
  }
  return false;
}

int T_SelectIconForm::TitleFitWidth() const {
  // Window managers draw titles in a font of their own, often bold: measured in the window's font made bold.
  QFont title = font();
  title.setBold(true);
  return QFontMetrics(title).horizontalAdvance(windowTitle()) + kTitleBarRoom;
}

void T_SelectIconForm::FormDestroy() {
  if (Config != nullptr) Config->FreeSelection = ui_->chkAllowFreeSelection->isChecked();
}

void T_SelectIconForm::SetupActions() {
  ui_->actSelect->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
  ui_->actCancel->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
  ui_->SpeedButton1->setDefaultAction(ui_->actSelect);
  ui_->SpeedButton2->setDefaultAction(ui_->actCancel);
  for (QAction* action : {ui_->actSelect, ui_->actCancel})
    connect(action, &QAction::triggered, this, [this, action] { actnExec(action); });

  // Return and Enter press Select wherever the focus is (Escape cancels, as in every dialog).
  ui_->actSelect->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
  addAction(ui_->actSelect);
  // The arrow keys move the box by a picture pixel, with Shift by ten.
  const struct {
    QKeyCombination Key;
    int Dx, Dy;
  } moves[] = {
      {Qt::Key_Left, -1, 0},
      {Qt::Key_Right, 1, 0},
      {Qt::Key_Up, 0, -1},
      {Qt::Key_Down, 0, 1},
      {Qt::SHIFT | Qt::Key_Left, -kLongKeyStep, 0},
      {Qt::SHIFT | Qt::Key_Right, kLongKeyStep, 0},
      {Qt::SHIFT | Qt::Key_Up, 0, -kLongKeyStep},
      {Qt::SHIFT | Qt::Key_Down, 0, kLongKeyStep},
  };
  for (const auto& move : moves) {
    auto* shortcut = new QShortcut(QKeySequence(move.Key), this);
    connect(shortcut, &QShortcut::activated, this, [this, dx = move.Dx, dy = move.Dy] { MoveSelectionByKeys(dx, dy); });
  }
  // Ctrl+plus, Ctrl+minus and Ctrl+0 zoom as the wheel and the middle button do (Ctrl+= too: "+" often needs
  // Shift).
  const struct {
    QKeyCombination Key;
    int Direction;
  } zooms[] = {{Qt::CTRL | Qt::Key_Plus, 1},
               {Qt::CTRL | Qt::Key_Equal, 1},
               {Qt::CTRL | Qt::Key_Minus, -1},
               {Qt::CTRL | Qt::Key_0, 0}};
  for (const auto& zoom : zooms) {
    auto* shortcut = new QShortcut(QKeySequence(zoom.Key), this);
    connect(shortcut, &QShortcut::activated, this, [this, direction = zoom.Direction] { ZoomByKeys(direction); });
  }
  // F fits the whole picture into the view.
  connect(new QShortcut(QKeySequence(Qt::Key_F), this), &QShortcut::activated, this, &T_SelectIconForm::ZoomToFit);
}

// ---------------------------------------------------------------------------------------------------------------
// The picture and the selection

void T_SelectIconForm::SetSourceImage(const TBitmap32* picture) {
  if (picture == nullptr) return;
  if (picture != &SourcePreview()->ShownBitmap()) SourcePreview()->Bitmap() = *picture;
  PlaceSourceImage();
}

void T_SelectIconForm::SetSourceImage(TBitmap32&& picture) {
  SourcePreview()->Bitmap() = std::move(picture);
  PlaceSourceImage();
}

void T_SelectIconForm::ShareSourceImage(std::shared_ptr<const TBitmap32> picture) {
  if (picture == nullptr) return;
  SourcePreview()->ShowBitmap(std::move(picture));
  PlaceSourceImage();
}

void T_SelectIconForm::PlaceSourceImage() {
  TLayeredView* view = SourcePreview();
  const TBitmap32* picture = &view->ShownBitmap();
  view->BitmapChanged();
  // Placed without the user-change handler: the caption keeps its size until the user changes the box.
  SelectionRubberband_->SetLocation(InitialSelection);
  ShowSelectionNumbers();
  UpdateTitle();

  const QScreen* shown = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  if (shown != nullptr) {
    const QSize screenSize = shown->geometry().size();
    // Never narrower than the opening title (a small picture would cut it off), nor than the screen.
    const int width =
        std::max(WindowExtent(picture->Width(), screenSize.width()), std::min(TitleFitWidth(), screenSize.width()));
    outerSize_ = QSize(width, WindowExtent(picture->Height(), screenSize.height()));
    ApplyOuterSize();
  }

  view->ScrollTo(0, 0);
  scrollToSelection_ = true;
  if (isVisible()) ScrollSelectionIntoView();
  UpdateTitle();
}

void T_SelectIconForm::GetSelection(TFloatRect& rect) const {
  rect = SelectionRubberband_->Location();
}

const TBitmap32& T_SelectIconForm::GetSourceBitmap() const {
  return SourcePreview()->ShownBitmap();
}

TBitmap32 T_SelectIconForm::TakeSourceBitmap() {
  TLayeredView* view = SourcePreview();
  TBitmap32 picture = std::exchange(view->Bitmap(), TBitmap32());
  view->BitmapChanged();
  return picture;
}

// The size from the picture is the window's outer size; what the frame takes is known only once the window is shown,
// so it is applied again then.
void T_SelectIconForm::ApplyOuterSize() {
  if (!outerSize_.isValid()) return;
  const QSize frame = frameGeometry().size() - size();
  resize(std::max(outerSize_.width() - frame.width(), 1), std::max(outerSize_.height() - frame.height(), 1));
}

// Brings the whole box into view after the scroll positions were set to 0: along an axis where it lies outside the
// view, the view is scrolled to centre it (or, for a box longer than the view, to its start).
void T_SelectIconForm::ScrollSelectionIntoView() {
  scrollToSelection_ = false;
  if (layout() != nullptr) layout()->activate();
  TLayeredView* view = SourcePreview();
  view->ScrollTo(0, 0);
  const TViewTransform t = view->Transform();
  const TFloatRect box = SelectionRubberband_->Location();
  const QSize port = view->viewport()->size();
  const int x = ScrollFor(t.ToViewX(box.Left), t.ToViewX(box.Right), port.width());
  const int y = ScrollFor(t.ToViewY(box.Top), t.ToViewY(box.Bottom), port.height());
  view->ScrollTo(x, y);
}

bool T_SelectIconForm::FreeSelectionAllowed() const {
  return ui_->chkAllowFreeSelection->isChecked();
}

void T_SelectIconForm::ApplySelectionMode() {
  TRubberbandLayer* box = SelectionRubberband_;
  if (FreeSelectionAllowed()) {
    box->MinWidth = box->MinHeight = kFreeLeastSize;
    box->MaxWidth = box->MaxHeight = 0;  // no largest size
    box->SetHandles(TRubberbandLayer::kAllHandles);
  } else {
    box->MinWidth = box->MinHeight = kIconSize;
    box->MaxWidth = box->MaxHeight = kIconSize;
    box->SetHandles(TRubberbandLayer::rhFrame | TRubberbandLayer::rhMove);
  }
}

// The box stays on the picture: edges beyond it are cut. In fixed mode a step that would leave the box narrower or
// lower than the icon is refused, so the box stops at the edges instead of shrinking.
bool T_SelectIconForm::SelectionRubberbandConstrain(TFloatRect& newRect) const {
  const TBitmap32& picture = SourcePreview()->ShownBitmap();
  const auto width = static_cast<float>(picture.Width());
  const auto height = static_cast<float>(picture.Height());
  if (newRect.Left < 0) newRect.Left = 0;
  if (newRect.Right > width) newRect.Right = width;
  if (newRect.Top < 0) newRect.Top = 0;
  if (newRect.Bottom > height) newRect.Bottom = height;
  // A step that leaves the box below the mode's least size is refused in free mode too, so a box pushed past an
  // edge never collapses to nothing (and Select always has a range).
  const float least = FreeSelectionAllowed() ? kFreeLeastSize : kIconSize;
  return !(newRect.Width() < least || newRect.Height() < least);
}

// A run of arrow keys is a drag by keys: every key starts from the box where the run began, so a free box cut at
// an edge gets its size back when it comes inside again, as with the mouse. A step the rules refuse is taken as
// far as they allow, down to one pixel.
void T_SelectIconForm::MoveSelectionByKeys(int dx, int dy) {
  if (SourcePreview()->ShownBitmap().Empty()) return;
  if (SelectionRubberband_->MoveByKeys(dx, dy)) KeepSelectionInView();
}

// Scrolls the view as little as needed for the box to show whole (its top-left part when it is larger than the
// view).
void T_SelectIconForm::KeepSelectionInView() {
  TLayeredView* view = SourcePreview();
  const TViewTransform t = view->Transform();
  const TFloatRect box = SelectionRubberband_->Location();
  const QSize port = view->viewport()->size();
  const auto shift = [](double start, double end, int extent) -> double {
    if (start < 0 || end - start > extent) return start;
    if (end > extent) return end - extent;
    return 0.0;
  };
  const double x = shift(t.ToViewX(box.Left), t.ToViewX(box.Right), port.width());
  const double y = shift(t.ToViewY(box.Top), t.ToViewY(box.Bottom), port.height());
  if (x == 0.0 && y == 0.0) return;
  const auto whole = [](double d) {
    return static_cast<int>(std::clamp(d < 0 ? std::floor(d) : std::ceil(d), -1e9, 1e9));
  };
  view->ScrollTo(view->horizontalScrollBar()->value() + whole(x), view->verticalScrollBar()->value() + whole(y));
}

// Zooms in (1), out (-1) or back to 100 % (0), keeping the box's middle in place when it is in view.
void T_SelectIconForm::ZoomByKeys(int direction) {
  TLayeredView* view = SourcePreview();
  const QSize port = view->viewport()->size();
  const TFloatRect box = SelectionRubberband_->Location();
  QPointF anchor = view->BitmapToView({(box.Left + box.Right) / 2.0, (box.Top + box.Bottom) / 2.0});
  if (!QRectF(0, 0, port.width(), port.height()).contains(anchor))
    anchor = QPointF(port.width() / 2.0, port.height() / 2.0);
  if (direction > 0) {
    imgSourcePreviewMouseWheelUp(anchor);
  } else if (direction < 0) {
    imgSourcePreviewMouseWheelDown(anchor);
  } else {
    ZoomAround(1.0f, anchor);
    UpdateTitle();
  }
}

// The largest scale at which the whole picture shows without scroll bars, within the wheel's range (a picture that
// does not fit even at the smallest zoom stays at that zoom); the box is then brought into view.
void T_SelectIconForm::ZoomToFit() {
  TLayeredView* view = SourcePreview();
  const TBitmap32& picture = view->ShownBitmap();
  if (picture.Empty()) return;
  const QSize port = view->maximumViewportSize();
  const double w = picture.Width();
  const double h = picture.Height();
  const double fit = std::min(port.width() / w, port.height() / h);
  // Rounded down to a float, so that the magnified picture is never a fraction of a pixel larger than the view.
  auto scale = static_cast<float>(fit);
  if (static_cast<double>(scale) > fit) scale = std::nextafter(scale, 0.0f);
  view->SetScale(std::clamp(scale, kMinScale, kMaxScale));
  ScrollSelectionIntoView();
  UpdateTitle();
}

void T_SelectIconForm::SelectionRubberbandUserChange() {
  const TFloatRect box = SelectionRubberband_->Location();
  SelectionSize_ = {WholePixels(box.Width()), WholePixels(box.Height())};
  ShowSelectionNumbers();
  UpdateTitle();
}

// Sizing needs no rule beyond the constrain step.
void T_SelectIconForm::SelectionRubberbandResizing() {}

// ---------------------------------------------------------------------------------------------------------------
// Controls and commands

void T_SelectIconForm::ctrlChange(QObject* sender) {
  if (sender == ui_->chkAllowFreeSelection) {
    // The box keeps its rectangle; only what a drag may do changes.
    ApplySelectionMode();
    SelectionRubberband_->Changed();
    ShowSelectionNumbers();
  }
  UpdateTitle();
}

void T_SelectIconForm::actnExec(QAction* action) {
  switch (action->property("tag").toInt()) {
    case 1:
      // A number typed and not yet applied is part of the choice; one the rules refuse keeps the window open.
      if (ApplyTypedNumbers() && ui_->actSelect->isEnabled()) accept();
      break;
    case 99:
      reject();
      break;
    default:
      break;
  }
  UpdateTitle();
}

void T_SelectIconForm::UpdateTitle() {
  // The two buttons share the bottom panel.
  const QRect client = ui_->Panel1->contentsRect();
  const int width = std::max(0, client.width() / 2 - kButtonMargin - kButtonMargin - 2);
  const int height = std::max(0, client.height() - 2 * kButtonMargin);
  ui_->SpeedButton1->setGeometry(client.left() + kButtonMargin, client.top() + kButtonMargin, width, height);
  ui_->SpeedButton2->setGeometry(client.left() + 3 * kButtonMargin + width, client.top() + kButtonMargin, width,
                                 height);

  // A box without a whole pixel of width or height (a free box dragged past the left or top edge) cannot be chosen.
  const TFloatRect box = SelectionRubberband_->Location();
  ui_->actSelect->setEnabled(box.Width() >= 1.0f && box.Height() >= 1.0f);

  const auto percent = static_cast<int>(std::trunc(static_cast<double>(SourcePreview()->Scale()) * 100.0));
  setWindowTitle(QString::asprintf("Brenvale - icon selection [%d%%  sel size:%dx%d]", percent, SelectionSize_.cx,
                                   SelectionSize_.cy));
}

// ---------------------------------------------------------------------------------------------------------------
// The view: zoom and focus

void T_SelectIconForm::imgSourcePreviewMouseDown(QMouseEvent* event) {
  if (event->button() != Qt::MiddleButton) return;
  SourcePreview()->SetScale(1.0f);
  UpdateTitle();
}

void T_SelectIconForm::imgSourcePreviewMouseEnter() {
  // Not while the range is being typed or copied: the wheel reaches the view all the same.
  if (qobject_cast<QLineEdit*>(focusWidget()) != nullptr) return;
  SourcePreview()->setFocus(Qt::MouseFocusReason);
}

// One zoom step per wheel notch; finer wheels add up to whole notches.
void T_SelectIconForm::imgSourcePreviewMouseWheel(QWheelEvent* event) {
  event->accept();
  const long long limit = static_cast<long long>(kMaxWheelSteps) * kWheelNotch;
  wheelRemainder_ =
      static_cast<int>(std::clamp(wheelRemainder_ + static_cast<long long>(event->angleDelta().y()), -limit, limit));
  const QPointF pos = event->position();
  for (; wheelRemainder_ >= kWheelNotch; wheelRemainder_ -= kWheelNotch) imgSourcePreviewMouseWheelUp(pos);
  for (; wheelRemainder_ <= -kWheelNotch; wheelRemainder_ += kWheelNotch) imgSourcePreviewMouseWheelDown(pos);
}

void T_SelectIconForm::imgSourcePreviewMouseWheelUp(QPointF viewPos) {
  const float scale = static_cast<float>(static_cast<double>(SourcePreview()->Scale()) * kZoomStep);
  ZoomAround(scale > kMaxScale ? kMaxScale : scale, viewPos);
  UpdateTitle();
}

void T_SelectIconForm::imgSourcePreviewMouseWheelDown(QPointF viewPos) {
  const float scale = static_cast<float>(static_cast<double>(SourcePreview()->Scale()) / kZoomStep);
  ZoomAround(scale < kMinScale ? kMinScale : scale, viewPos);
  UpdateTitle();
}

// A new scale that keeps the picture point under the mouse where it is, along the axes that scroll.
void T_SelectIconForm::ZoomAround(float scale, QPointF viewPos) {
  TLayeredView* view = SourcePreview();
  const QPointF anchor = view->ViewToBitmap(viewPos);
  view->SetScale(scale);
  const QPointF moved = view->BitmapToView(anchor) - viewPos;
  const auto shift = [](double d) { return static_cast<int>(std::lround(std::clamp(d, -1e9, 1e9))); };
  view->ScrollTo(view->horizontalScrollBar()->value() + shift(moved.x()),
                 view->verticalScrollBar()->value() + shift(moved.y()));
}

// ---------------------------------------------------------------------------------------------------------------
// Window events

void T_SelectIconForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  ApplyOuterSize();
  outerSize_ = QSize();
  if (!centred_) {
    centred_ = true;
    if (const QScreen* shown = screen()) move(shown->availableGeometry().center() - frameGeometry().center() + pos());
  }
  if (scrollToSelection_) ScrollSelectionIntoView();
  UpdateTitle();
}

void T_SelectIconForm::done(int result) {
  closing_ = true;
  QDialog::done(result);
}

// FormResize: the two buttons keep sharing the bottom panel.
void T_SelectIconForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (SelectionRubberband_ != nullptr) UpdateTitle();
}
