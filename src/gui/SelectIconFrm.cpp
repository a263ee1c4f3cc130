#include "SelectIconFrm.h"

#include "BrenvaleConfigU.h"

T_SelectIconForm::T_SelectIconForm(QWidget* parent) : QDialog(parent) {}

T_SelectIconForm::~T_SelectIconForm() = default;

void T_SelectIconForm::SetSourceImage(const TBitmap32* picture) {
  if (picture == nullptr) return;
  picture_ = *picture;
  selection_ = InitialSelection;
}

void T_SelectIconForm::GetSelection(TFloatRect& rect) const { rect = selection_; }

const TBitmap32& T_SelectIconForm::GetSourceBitmap() const { return picture_; }
