#pragma once

#include "BrenvaleConfigU.h"
#include "Compose.h"

// The composition that a settings record describes, as the window shows it right after start-up: per-icon
// shifts as stored (out-of-range values included: hue wraps, saturation and luminance clamp), frame options and
// colours, caption fonts, levels, visibility and the caption boxes from their starting places. Caption texts
// are empty; the caller fills them in.
TComposition CompositionFromConfig(const TConfig& config);
