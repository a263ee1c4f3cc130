#pragma once

// The one table of the settings file's keys. Each line declares a key once: its section and name, its form, its
// field in TConfig, its field in the composition (or none: the key is the window's own, such as a lock or the zoom),
// the value a missing or unconvertible key reads as, the built-in value of a fresh TConfig (they differ only for
// the normal frame colour), and the rule its value follows on the way. Reading, writing, the built-in values and the
// mapping between the settings and the composition all walk this table, so they can never disagree on a key.
// Internal to the settings folder.

#include <array>
#include <cstdint>
#include <string_view>

#include "compose/Compose.h"
#include "settings/BrenvaleConfigU.h"

namespace options {

inline constexpr std::string_view kCaptionPrimary = "caption_primary";
inline constexpr std::string_view kCaptionSecondary = "caption_secondary";
inline constexpr std::string_view kFrames = "frames";
inline constexpr std::string_view kGraphics = "graphics";
inline constexpr std::string_view kPicture = "picture";
inline constexpr std::string_view kSettings = "settings";

// A key with no field in the composition.
struct TNoField {};

// What a value goes through besides being copied.
enum class TRule {
  None,
  // Only the four style bits reach the composition; the others stay in the settings as read.
  FontStyleMask,
  // A caption level outside the lists' entries reaches the composition as -1 (the lists select nothing; it is
  // drawn as level 0 like any level out of range), and is written back so.
  LevelOrNone,
  // A zoom level outside 1 to 4 is read as 1.
  ZoomLevel,
  // A background other than 0 (black), 1 (a colour) and 2 (kept transparent) is read as 0.
  BackgroundKind,
};

// When a key is written.
enum class TWritten {
  Always,
  // Only when its value differs from its read default or the file holds the key already: a user who never makes
  // the choice keeps exactly the keys and bytes of a file written before it existed.
  WhenChosen,
};

inline constexpr std::array<const char*, 4> kVisibleKeys = {"icon1_vis", "icon2_vis", "icon3_vis", "icon4_vis"};
inline constexpr std::array<const char*, 4> kLockKeys = {nullptr, "icon2_lock", "icon3_lock", "icon4_lock"};
inline constexpr std::array<const char*, 4> kHueKeys = {"icon1_hue", "icon2_hue", "icon3_hue", "icon4_hue"};
inline constexpr std::array<const char*, 4> kSatKeys = {"icon1_sat", "icon2_sat", "icon3_sat", "icon4_sat"};
inline constexpr std::array<const char*, 4> kLumKeys = {"icon1_lum", "icon2_lum", "icon3_lum", "icon4_lum"};

// Walks every key in the order in which the file is read and written (a new file gets its keys in this order).
// `c` is a TConfig and `m` a TComposition, each const or not as the visitor needs. A visitor has one method per
// form: String, Byte (an 8-bit field that keeps the low byte of what is read), Integer, Color (any 32-bit value, bit
// for bit) and Bool, each called (section, key, config field, composition field or TNoField, read default,
// built-in value, rule) and, for Integer, Color and Bool, when it is written (TWritten::Always unless given), and
// Box (section, caption, config, composition box) for the exact caption box that stands beside the four integer
// keys of each caption and agrees with them (see CaptionBoxOf). A composition field of an enumeration is held as its
// integer in the settings.
template <typename TConfigRef, typename TCompositionRef, typename TVisitor>
void VisitOptions(TConfigRef& c, TCompositionRef& m, TVisitor& v) {
  TNoField none;
  const auto font = [&](std::string_view s, auto& name, auto& style, auto& size, auto& color, auto& charset, auto& f) {
    v.String(s, "fontname", name, f.Name, "Arial", "Arial", TRule::None);
    v.Byte(s, "fontstyle", style, f.Style, 0, 0, TRule::FontStyleMask);
    v.Integer(s, "fontheight", size, f.Size, 10, 10, TRule::None);
    v.Color(s, "fontcolor", color, f.Color, 0, 0, TRule::None);
    v.Byte(s, "fontcharset", charset, f.Charset, 0, 0, TRule::None);
  };
  font(kCaptionPrimary, c.PrimaryFontName, c.PrimaryFontStyle, c.PrimaryFontSize, c.PrimaryFontColor,
       c.PrimaryFontCharset, m.Primary.Font);
  font(kCaptionSecondary, c.SecondaryFontName, c.SecondaryFontStyle, c.SecondaryFontSize, c.SecondaryFontColor,
       c.SecondaryFontCharset, m.Secondary.Font);
  // The caption boxes' integer keys; the composition takes its boxes through Box below.
  v.Integer(kCaptionPrimary, "left", c.PrimaryCaptionLeft, none, 10, 10, TRule::None);
  v.Integer(kCaptionPrimary, "top", c.PrimaryCaptionTop, none, 26, 26, TRule::None);
  v.Integer(kCaptionPrimary, "width", c.PrimaryCaptionWidth, none, 26, 26, TRule::None);
  v.Integer(kCaptionPrimary, "height", c.PrimaryCaptionHeight, none, 14, 14, TRule::None);
  v.Integer(kCaptionPrimary, "aa_level", c.PrimaryAALevel, m.Primary.AALevel, 1, 1, TRule::LevelOrNone);
  v.Integer(kCaptionSecondary, "left", c.SecondaryCaptionLeft, none, 4, 4, TRule::None);
  v.Integer(kCaptionSecondary, "top", c.SecondaryCaptionTop, none, 6, 6, TRule::None);
  v.Integer(kCaptionSecondary, "width", c.SecondaryCaptionWidth, none, 16, 16, TRule::None);
  v.Integer(kCaptionSecondary, "height", c.SecondaryCaptionHeight, none, 10, 10, TRule::None);
  v.Integer(kCaptionSecondary, "aa_level", c.SecondaryAALevel, m.Secondary.AALevel, 1, 1, TRule::LevelOrNone);
  for (std::size_t i = 0; i < 4; ++i) {
    v.Bool(kCaptionPrimary, kVisibleKeys[i], c.PrimaryCaptionVisible[i], m.Primary.Visible[i], true, true, TRule::None);
  }
  for (std::size_t i = 0; i < 4; ++i) {
    v.Bool(kCaptionSecondary, kVisibleKeys[i], c.SecondaryCaptionVisible[i], m.Secondary.Visible[i], true, true,
           TRule::None);
  }
  v.Bool(kFrames, "visible", c.FrameVisible, m.Strip.Frame.Visible, true, true, TRule::None);
  v.Bool(kFrames, "double_width", c.FrameDoubleWidth, m.Strip.Frame.DoubleWidth, false, false, TRule::None);
  v.Bool(kFrames, "rounded_corners", c.FrameRoundedCorners, m.Strip.Frame.RoundedCorners, true, true, TRule::None);
  // The built-in colour is silver, but a file without this key gives black frames.
  v.Color(kFrames, "color_normal", c.FrameColorNormal, m.Strip.FrameColorNormal, 0, 0xC0C0C0, TRule::None);
  v.Color(kFrames, "color_highlighted", c.FrameColorHighlighted, m.Strip.FrameColorHighlighted, 0x0080FF, 0x0080FF,
          TRule::None);
  for (std::size_t i = 1; i < 4; ++i) v.Bool(kGraphics, kLockKeys[i], c.IconLock[i], none, true, true, TRule::None);
  for (std::size_t i = 0; i < 4; ++i) {
    v.Integer(kGraphics, kHueKeys[i], c.IconHue[i], m.Strip.Hue[i], 0, 0, TRule::None);
    v.Integer(kGraphics, kSatKeys[i], c.IconSat[i], m.Strip.Sat[i], 0, 0, TRule::None);
    v.Integer(kGraphics, kLumKeys[i], c.IconLum[i], m.Strip.Lum[i], 0, 0, TRule::None);
  }
  v.Bool(kSettings, "free_selection", c.FreeSelection, none, true, true, TRule::None);
  v.Integer(kSettings, "zoom_level", c.ZoomLevel, none, 1, 1, TRule::ZoomLevel);
  // How the picture becomes the base icon: what its transparency stands on and whether a larger range is averaged.
  v.Integer(kPicture, "background", c.Background, m.Strip.Background.Kind, 0, 0, TRule::BackgroundKind,
            TWritten::WhenChosen);
  v.Color(kPicture, "background_color", c.BackgroundColor, m.Strip.Background.Color, 0xFFFFFF, 0xFFFFFF, TRule::None,
          TWritten::WhenChosen);
  v.Bool(kPicture, "smooth", c.Smooth, m.Strip.Smooth, false, false, TRule::None, TWritten::WhenChosen);
  // The exact boxes come last in their sections.
  v.Box(kCaptionPrimary, 1, c, m.PrimaryBox);
  v.Box(kCaptionSecondary, 2, c, m.SecondaryBox);
}

// Whether a composition field is a real one (not TNoField).
template <typename TField>
inline constexpr bool kHasField = !std::is_same_v<std::remove_const_t<TField>, TNoField>;

}  // namespace options
