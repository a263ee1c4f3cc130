#include "ColorPickerButton.h"

#include <QAbstractButton>
#include <QAction>
#include <QColor>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QStyleOption>
#include <QStylePainter>
#include <QWidgetAction>
#include <array>
#include <cstddef>
#include <cstdint>

#include "Dialogs.h"

namespace {

struct TGridEntry {
  const char* Name;
  std::uint8_t R, G, B;
};

// The classic 8 x 5 palette: dark shades on top, light tints at the bottom, black first, white last and a grey
// ramp down the right-hand column.
constexpr int kGridRows = 5;
constexpr std::size_t kGridCells = std::size_t{TColorPickerButton::kGridColumns} * kGridRows;
constexpr std::array<TGridEntry, kGridCells> kGrid = {{
    {"Black", 0, 0, 0},
    {"Brown", 153, 51, 0},
    {"Olive Green", 51, 51, 0},
    {"Dark Green", 0, 51, 0},
    {"Dark Teal", 0, 51, 102},
    {"Dark Blue", 0, 0, 128},
    {"Indigo", 51, 51, 153},
    {"Gray-80%", 51, 51, 51},

    {"Dark Red", 128, 0, 0},
    {"Orange", 255, 102, 0},
    {"Dark Yellow", 128, 128, 0},
    {"Green", 0, 128, 0},
    {"Teal", 0, 128, 128},
    {"Blue", 0, 0, 255},
    {"Blue-Gray", 102, 102, 153},
    {"Gray-50%", 128, 128, 128},

    {"Red", 255, 0, 0},
    {"Light Orange", 255, 153, 0},
    {"Lime", 153, 204, 0},
    {"Sea Green", 51, 153, 102},
    {"Aqua", 51, 204, 204},
    {"Light Blue", 51, 102, 255},
    {"Violet", 128, 0, 128},
    {"Gray-40%", 153, 153, 153},

    {"Pink", 255, 0, 255},
    {"Gold", 255, 204, 0},
    {"Yellow", 255, 255, 0},
    {"Bright Green", 0, 255, 0},
    {"Turquoise", 0, 255, 255},
    {"Sky Blue", 0, 204, 255},
    {"Plum", 153, 51, 102},
    {"Gray-25%", 192, 192, 192},

    {"Rose", 255, 153, 204},
    {"Tan", 255, 204, 153},
    {"Light Yellow", 255, 255, 153},
    {"Light Green", 204, 255, 204},
    {"Light Turquoise", 204, 255, 255},
    {"Pale Blue", 153, 204, 255},
    {"Lavender", 204, 153, 255},
    {"White", 255, 255, 255},
}};

constexpr int kSwatchSize = 18;  // one grid cell, frame included
constexpr int kGridSpacing = 2;
constexpr int kGridMargin = 4;

// The face: the colour swatch inset from the bevel, the drop-down arrow in a strip at the right.
constexpr int kFaceMargin = 4;
constexpr int kArrowWidth = 9;
constexpr int kArrowGap = 3;

// One cell of the drop-down grid: a framed square of its colour. The mouse moves the keyboard focus with it, so
// that one swatch at a time is lit, and the arrow keys go on from the one last pointed at; leaving the grid at
// the top or bottom is left to the menu. The focused swatch is the grid's focus proxy, which the menu focuses when
// it enters the grid. The swatch of the button's current colour shows a quieter frame.
class TColorSwatch final : public QAbstractButton {
 public:
  TColorSwatch(int index, QWidget* parent) : QAbstractButton(parent), index_(index) {
    const TGridEntry& entry = kGrid[static_cast<std::size_t>(index)];
    color_ = QColor(entry.R, entry.G, entry.B);
    setObjectName(QStringLiteral("swatch%1").arg(index));
    setToolTip(QString::fromLatin1(entry.Name));
    setAccessibleName(QString::fromLatin1(entry.Name));
    setFixedSize(kSwatchSize, kSwatchSize);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
  }

  void SetCurrent(bool current) {
    if (current_ == current) return;
    current_ = current;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const bool hot = hasFocus() || underMouse() || isDown();
    if (hot || current_) painter.fillRect(rect(), palette().color(hot ? QPalette::Highlight : QPalette::Mid));
    const QRect frame = rect().adjusted(2, 2, -2, -2);
    painter.fillRect(frame, palette().color(QPalette::Dark));
    painter.fillRect(frame.adjusted(1, 1, -1, -1), color_);
  }

  void enterEvent(QEnterEvent* event) override {
    setFocus(Qt::MouseFocusReason);
    QAbstractButton::enterEvent(event);
  }

  void focusInEvent(QFocusEvent* event) override {
    parentWidget()->setFocusProxy(this);
    QAbstractButton::focusInEvent(event);
  }

  void keyPressEvent(QKeyEvent* event) override {
    int step = 0;
    switch (event->key()) {
      case Qt::Key_Left:
        step = index_ % TColorPickerButton::kGridColumns > 0 ? -1 : 0;
        break;
      case Qt::Key_Right:
        step = index_ % TColorPickerButton::kGridColumns < TColorPickerButton::kGridColumns - 1 ? 1 : 0;
        break;
      case Qt::Key_Up:
        step = -TColorPickerButton::kGridColumns;
        break;
      case Qt::Key_Down:
        step = TColorPickerButton::kGridColumns;
        break;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        click();
        return;
      default:
        QAbstractButton::keyPressEvent(event);
        return;
    }
    if (step == 0) return;
    const int target = index_ + step;
    if (target < 0 || target >= static_cast<int>(kGrid.size())) {
      event->ignore();  // off the grid: the menu moves on to its next entry
      return;
    }
    if (auto* next = parentWidget()->findChild<TColorSwatch*>(QStringLiteral("swatch%1").arg(target))) {
      next->setFocus(Qt::TabFocusReason);
    }
  }

 private:
  int index_;
  QColor color_;
  bool current_ = false;
};

}  // namespace

TColorPickerButton::TColorPickerButton(QWidget* parent) : QToolButton(parent) {
  setPopupMode(QToolButton::InstantPopup);
  setFocusPolicy(Qt::StrongFocus);
  setToolButtonStyle(Qt::ToolButtonIconOnly);

  menu_ = new QMenu(this);

  auto* grid = new QWidget;
  grid->setObjectName(QStringLiteral("colorGrid"));
  auto* layout = new QGridLayout(grid);
  layout->setContentsMargins(kGridMargin, kGridMargin, kGridMargin, kGridMargin);
  layout->setSpacing(kGridSpacing);
  std::vector<TColorSwatch*> swatches;
  for (int i = 0; i < static_cast<int>(kGrid.size()); ++i) {
    auto* swatch = new TColorSwatch(i, grid);
    layout->addWidget(swatch, i / kGridColumns, i % kGridColumns);
    connect(swatch, &QAbstractButton::clicked, this, [this, i] { PickFromGrid(i); });
    swatches.push_back(swatch);
  }
  grid->setFocusPolicy(Qt::StrongFocus);

  auto* gridAction = new QWidgetAction(menu_);
  gridAction->setDefaultWidget(grid);
  menu_->addAction(gridAction);
  menu_->addSeparator();
  QAction* more = menu_->addAction(QStringLiteral("More colors..."));
  more->setObjectName(QStringLiteral("moreColors"));
  // Queued, so that the drop-down has closed and the button is released before the dialog opens.
  connect(more, &QAction::triggered, this, &TColorPickerButton::PickMoreColors, Qt::QueuedConnection);

  // Each time the grid is shown it marks the swatch of the current colour, where the keyboard enters the grid
  // (the first swatch when the colour is not in the grid).
  connect(menu_, &QMenu::aboutToShow, this, [this, grid, swatches] {
    const auto& colors = GridColors();
    TColorSwatch* entry = swatches.front();
    for (std::size_t i = 0; i < swatches.size(); ++i) {
      swatches[i]->SetCurrent(colors[i] == color_);
      if (colors[i] == color_) entry = swatches[i];
    }
    grid->setFocusProxy(entry);
  });

  setMenu(menu_);
}

const std::vector<TColor>& TColorPickerButton::GridColors() {
  static const std::vector<TColor> colors = [] {
    std::vector<TColor> result;
    result.reserve(kGrid.size());
    for (const TGridEntry& entry : kGrid) result.push_back(RGBColor(entry.R, entry.G, entry.B));
    return result;
  }();
  return colors;
}

void TColorPickerButton::SetSelectionColor(TColor color) {
  if (color == color_) return;
  color_ = color;
  update();
  emit Changed();
}

void TColorPickerButton::PickFromGrid(int index) {
  if (index == -1) {
    PickMoreColors();
    return;
  }
  const auto& colors = GridColors();
  if (index < 0 || index >= static_cast<int>(colors.size())) return;
  menu_->hide();
  SetSelectionColor(colors[static_cast<std::size_t>(index)]);
}

void TColorPickerButton::PickMoreColors() {
  menu_->hide();
  QColor chosen = ToQColor(color_);
  // The dialog runs its own event loop: the button may be gone when it returns.
  const QPointer<TColorPickerButton> self(this);
  const bool confirmed = Dialogs().SelectColor(this, chosen);
  if (!self || !confirmed || !chosen.isValid()) return;
  SetSelectionColor(FromQColor(chosen));
}

QSize TColorPickerButton::sizeHint() const {
  return QSize(45, 22);
}

QSize TColorPickerButton::minimumSizeHint() const {
  return QSize(2 * kFaceMargin + kArrowGap + kArrowWidth + 6, 2 * kFaceMargin + 6);
}

void TColorPickerButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);

  // The bevel alone: the style's own menu indicator, text and icon are left out, the face is drawn below.
  QStyleOptionToolButton option;
  initStyleOption(&option);
  option.features &= ~(QStyleOptionToolButton::HasMenu | QStyleOptionToolButton::MenuButtonPopup |
                       QStyleOptionToolButton::PopupDelay | QStyleOptionToolButton::Arrow);
  option.text.clear();
  option.icon = QIcon();
  option.arrowType = Qt::NoArrow;
  painter.drawComplexControl(QStyle::CC_ToolButton, option);

  QRect face = rect().adjusted(kFaceMargin, kFaceMargin, -kFaceMargin, -kFaceMargin);
  if (option.state & (QStyle::State_Sunken | QStyle::State_On)) {
    face.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                   style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
  }

  const QRect swatch(face.left(), face.top(), face.width() - kArrowWidth - kArrowGap, face.height());
  if (swatch.width() > 2 && swatch.height() > 2) {
    const bool enabled = isEnabled();
    painter.fillRect(swatch, palette().color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Shadow));
    if (!enabled) painter.setOpacity(0.4);
    painter.fillRect(swatch.adjusted(1, 1, -1, -1), ToQColor(color_));
    painter.setOpacity(1.0);
  }

  QStyleOption arrow;
  arrow.initFrom(this);
  arrow.rect = QRect(face.right() - kArrowWidth + 1, face.top(), kArrowWidth, face.height());
  painter.drawPrimitive(QStyle::PE_IndicatorArrowDown, arrow);
}

QColor ToQColor(TColor color) {
  const TColor32 pixel = ColorToPixel(color);
  return QColor(RedOf(pixel), GreenOf(pixel), BlueOf(pixel));
}

TColor FromQColor(const QColor& color) {
  const QColor rgb = color.toRgb();
  return RGBColor(static_cast<std::uint8_t>(rgb.red()), static_cast<std::uint8_t>(rgb.green()),
                  static_cast<std::uint8_t>(rgb.blue()));
}
