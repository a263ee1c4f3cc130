#pragma once

#include <QDialog>

#include "Bitmap32.h"
#include "Geometry.h"

// The modal window in which the user marks the range of the loaded picture that becomes the base icon.
class T_SelectIconForm : public QDialog {
  Q_OBJECT

 public:
  explicit T_SelectIconForm(QWidget* parent = nullptr);
  ~T_SelectIconForm() override;

  // Where the box starts; set before SetSourceImage.
  TFloatRect InitialSelection{0, 0, 44, 44};
  // Copies the picture into the view and places the box at InitialSelection (nothing for a null picture).
  void SetSourceImage(const TBitmap32* picture);
  // The box's location in picture pixels.
  void GetSelection(TFloatRect& rect) const;
  // The view's copy of the picture.
  const TBitmap32& GetSourceBitmap() const;

 private:
  TBitmap32 picture_;
  TFloatRect selection_{0, 0, 44, 44};
};
