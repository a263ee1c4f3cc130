#pragma once

#include <QColor>
#include <QSize>
#include <QToolButton>
#include <vector>

#include "base/Color.h"

class QMenu;
class QPaintEvent;

// A button that shows its colour and drops down a grid of common colours plus "More colors..." (the standard
// colour dialog, through the dialog seam). It offers no system colours. `SelectionColor` is a user colour
// (0x00BBGGRR); any value, a system colour value included, can be set from code and is kept as it is.
// `Changed` is raised once whenever the colour changes, whether the user picked it or code set it; setting
// the colour it already has raises nothing.
class TColorPickerButton : public QToolButton {
  Q_OBJECT

 public:
  explicit TColorPickerButton(QWidget* parent = nullptr);

  TColor SelectionColor() const { return color_; }
  void SetSelectionColor(TColor color);

  // The colours of the drop-down grid, row by row (kGridColumns to a row).
  static const std::vector<TColor>& GridColors();
  static constexpr int kGridColumns = 8;

  // The drop-down menu (tests open it and pick from it). The swatch of grid colour i is the button named
  // "swatch<i>" among its children.
  QMenu* DropDown() const { return menu_; }
  // Picks the colour at `index` of the grid as a click on it would, or "More colors..." for index -1. Any other
  // index picks nothing.
  void PickFromGrid(int index);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void Changed();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Asks the standard colour dialog, starting from the colour shown; confirming takes its colour.
  void PickMoreColors();

  TColor color_ = 0;
  QMenu* menu_ = nullptr;
};

// A user colour as Qt's colour dialog takes it (a system colour looked up), and back.
QColor ToQColor(TColor color);
TColor FromQColor(const QColor& color);
