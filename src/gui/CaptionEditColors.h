#pragma once

#include "base/Color.h"

class QLineEdit;

// Gives a caption edit a background colour of its own and text that stays readable on it: black or white, by the
// same contrast rule that picks the font previews' background (GetContrastColor). The style's text colour could be
// anything (black on the dark green, white on the sky blue under a dark theme).
void SetCaptionEditBackground(QLineEdit* edit, TColor background);
