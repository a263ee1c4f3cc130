/*
 * Translates between the settings record and the composition, in both directions, by walking one
 * shared option table. VisitOptions hands each entry to a visitor, with the settings field and its
 * composition counterpart side by side, and the visitor's type decides which of the two is
 * assigned. Where kHasField is false for the counterpart's type, the assignment is compiled out.
 */
#include "settings/ConfigComposition.h"

#include <type_traits>

#include "settings/OptionTable.h"

namespace {

using options::kHasField;
using options::TRule;
using options::TWritten;

// Settings to composition: every key that has a field there, through its rule.
struct TToComposition {
  template <typename M>
  void String(std::string_view, std::string_view, const std::string& field, M& target, std::string_view,
              std::string_view, TRule) {
    if constexpr (kHasField<M>) target = field;
  }
  template <typename M>
  void Byte(std::string_view, std::string_view, std::uint8_t field, M& target, std::int32_t, std::int32_t, TRule rule) {
    if constexpr (kHasField<M>) {
      // Bits outside the mask stay in the settings field but do not reach the composition.
      target = rule == TRule::FontStyleMask ? static_cast<std::uint8_t>(field & kFontStyleMask) : field;
    }
  }
  template <typename M>
  void Integer(std::string_view, std::string_view, std::int32_t field, M& target, std::int32_t, std::int32_t,
               TRule rule, TWritten = TWritten::Always) {
    // Enums are tested first, so their number is cast as it stands: neither the rule nor a range
    // check applies to it.
    if constexpr (std::is_enum_v<M>) {
      target = static_cast<M>(field);
    } else if constexpr (kHasField<M>) {
      // Both bounds count as valid levels; one past kMaxAALevel gives -1. Under other rules the
      // number passes unchanged, however large.
      target = rule == TRule::LevelOrNone && (field < kMinAALevel || field > kMaxAALevel) ? -1 : field;
    }
  }
  template <typename M>
  void Color(std::string_view, std::string_view, TColor field, M& target, TColor, TColor, TRule,
             TWritten = TWritten::Always) {
    if constexpr (kHasField<M>) target = field;
  }
  template <typename M>
  void Bool(std::string_view, std::string_view, bool field, M& target, bool, bool, TRule, TWritten = TWritten::Always) {
    if constexpr (kHasField<M>) target = field;
  }
  // With a left key of 10, an exact left of 10.4 can be used; once the key is edited to 12, the
  // integer keys win.
  void Box(std::string_view, int caption, const TConfig& c, TFloatRect& box) { box = CaptionBoxOf(c, caption); }
};

// Composition to settings: every key that has a field there; the boxes stay (see StoreCaptionBox).
struct TFromComposition {
  // A field without a counterpart keeps its present value.
  template <typename T, typename M>
  void Copy(T& field, const M& source) {
    if constexpr (std::is_enum_v<M>) {
      field = static_cast<T>(source);
    } else if constexpr (kHasField<M>) {
      field = source;
    }
  }
  template <typename M>
  void String(std::string_view, std::string_view, std::string& field, const M& source, std::string_view,
              std::string_view, TRule) {
    Copy(field, source);
  }
  template <typename M>
  void Byte(std::string_view, std::string_view, std::uint8_t& field, const M& source, std::int32_t, std::int32_t,
            TRule) {
    Copy(field, source);
  }
  template <typename M>
  void Integer(std::string_view, std::string_view, std::int32_t& field, const M& source, std::int32_t, std::int32_t,
               TRule, TWritten = TWritten::Always) {
    Copy(field, source);
  }
  template <typename M>
  void Color(std::string_view, std::string_view, TColor& field, const M& source, TColor, TColor, TRule,
             TWritten = TWritten::Always) {
    Copy(field, source);
  }
  template <typename M>
  void Bool(std::string_view, std::string_view, bool& field, const M& source, bool, bool, TRule,
            TWritten = TWritten::Always) {
    Copy(field, source);
  }
  void Box(std::string_view, int, TConfig&, const TFloatRect&) {}
};

}  // namespace

TComposition CompositionFromConfig(const TConfig& config) {
  TComposition result;
  TToComposition mapping;
  options::VisitOptions(config, result, mapping);
  // Needs the whole frame, so it runs after the walk has filled it.
  result.Strip.Frame = ApplyFrameRule(result.Strip.Frame);
  return result;
}

// Overwrites only matching fields, so `config` should already hold the values to keep.
void StoreCompositionInConfig(const TComposition& composition, TConfig& config) {
  TFromComposition mapping;
  options::VisitOptions(config, composition, mapping);
}
