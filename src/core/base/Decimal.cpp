/*
 * Converts floats to plain decimal text and back with the standard charconv functions, so the
 * program's locale never changes the decimal point.
 */
#include "base/Decimal.h"

#include <charconv>
#include <cmath>
#include <system_error>

std::string ExactDecimal(float value) {
  // The longest plain float has 39 digits before the point and 45 after it.
  char text[128];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return std::string(text, result.ptr);
}

std::optional<float> ParseDecimal(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // from_chars accepts a minus but no plus, so one plus is dropped here; without the test after
  // it, "+-5" would read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  float value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test refuses leftovers such as the ",5" of "1,5"; from_chars also reads "inf" and
  // "nan", which isfinite refuses.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string RangeText(const TFloatRect& range) {
  return ExactDecimal(range.Left) + "," + ExactDecimal(range.Top) + "," + ExactDecimal(range.Right) + "," +
         ExactDecimal(range.Bottom);
}
