#pragma once

#include "compose/Compose.h"
#include "settings/BrenvaleConfigU.h"

// The composition that a settings record describes, as the window shows it right after start-up: per-icon
// shifts as stored (out-of-range values included: hue wraps, saturation and luminance clamp), frame options and
// colours, caption fonts, levels, visibility and the caption boxes from their starting places. Caption texts
// are empty; the caller fills them in.
TComposition CompositionFromConfig(const TConfig& config);

// The other way, as the window keeps its composition at close: shifts, frame options and colours, caption fonts,
// levels and visibility. The caption boxes are left alone (a box goes back only when the user placed it, see
// StoreCaptionBox), and caption texts have no keys.
void StoreCompositionInConfig(const TComposition& composition, TConfig& config);
