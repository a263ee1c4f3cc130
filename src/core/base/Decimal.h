#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/Geometry.h"

// Numbers of picture pixels as people read and type them.

// The shortest decimal in plain notation (no exponent) that reads back as `value` bit for bit: 12.5, 0.1, -3, 44.
std::string ExactDecimal(float value);

// A typed number: a decimal with an optional sign (a point, never a comma, before the fraction; an exponent is
// allowed), spaces around it ignored, rounded to the nearest float. No value for anything else, nor for a number
// that is not finite as a float.
std::optional<float> ParseDecimal(std::string_view text);

// A range as the renderer's --range and the button set's range column take it: "L,T,R,B", each the exact decimal
// of its float.
std::string RangeText(const TFloatRect& range);
