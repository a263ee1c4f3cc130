#include "StripEditor.h"

#include <algorithm>
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

#include "codec/Picture.h"
#include "raster/BaseIcon.h"
#include "settings/BrenvaleConfigU.h"
#include "settings/ConfigComposition.h"

namespace {

std::size_t Index(int oneBased) {
  return static_cast<std::size_t>(oneBased - 1);
}

bool ValidCaption(int caption) {
  return caption == 1 || caption == 2;
}
bool ValidIcon(int icon) {
  return icon >= 1 && icon <= kIconCount;
}

unsigned FontPart(int caption) {
  return caption == 1 ? dpFont1 : dpFont2;
}
unsigned BoxPart(int caption) {
  return caption == 1 ? dpBox1 : dpBox2;
}

}  // namespace

TStripEditor::TStripEditor(TConfig* config) : config_(config) {}

void TStripEditor::Observe(TDocumentObserver* observer) {
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
}

void TStripEditor::Forget(TDocumentObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void TStripEditor::Notify(unsigned parts) {
  if (parts == 0) return;
  // A copy: an observer may stop observing while it is told.
  const std::vector<TDocumentObserver*> observers = observers_;
  for (TDocumentObserver* observer : observers) observer->DocumentChanged(parts);
}

// ---------------------------------------------------------------------------------------------------------------
// Scopes and the history

TStripEditor::TScope::TScope(TStripEditor& editor, TOptionId key)
    : editor_(editor), exceptions_(std::uncaught_exceptions()) {
  editor_.Begin(key);
}

TStripEditor::TScope::~TScope() noexcept(false) {
  const unsigned parts = editor_.End();
  if (std::uncaught_exceptions() > exceptions_) {
    try {
      editor_.Notify(parts);
    } catch (...) {
      // Another failure is on its way out already; it is the one the user hears of.
    }
    return;
  }
  editor_.Notify(parts);
}

void TStripEditor::Begin(TOptionId key) {
  if (depth_++ == 0) {
    key_ = key;
    pending_ = 0;
  }
}

unsigned TStripEditor::End() {
  if (--depth_ != 0) return 0;
  const unsigned parts = pending_;
  pending_ = 0;
  if (parts & (dpStrip | dpOptions)) WriteShifts();
  TStripDocument now = doc_;
  if (now == committed_) return parts;
  if (now.SameContent(committed_)) {
    // Only another icon chosen: nothing to undo, but the next change is a new step.
    committed_ = std::move(now);
    history_.BreakMerge();
    return parts;
  }
  try {
    history_.Record(committed_, now, key_);
  } catch (const std::exception&) {
    // Out of memory for the step: the change stays, only its undo step is missing.
  }
  committed_ = std::move(now);
  return parts | dpHistory;
}

void TStripEditor::ApplyState(const TStripDocument& state) {
  doc_ = state;
  if (doc_.Picture == nullptr) doc_.Picture = NoPicture();
  if (doc_.IconPicture == nullptr) doc_.IconPicture = NoPicture();
  committed_ = doc_;
  WriteShifts();
}

void TStripEditor::Undo() {
  if (!CanUndo()) return;
  ApplyState(history_.Undo());
  Notify(dpAll);
}

void TStripEditor::Redo() {
  if (!CanRedo()) return;
  ApplyState(history_.Redo());
  Notify(dpAll);
}

void TStripEditor::SetHistoryHeld(bool held) {
  if (historyHeld_ == held) return;
  historyHeld_ = held;
  Notify(dpHistory);
}

void TStripEditor::WriteShifts() {
  if (config_ == nullptr) return;
  const TStripSettings& strip = doc_.Composition.Strip;
  config_->IconHue = strip.Hue;
  config_->IconSat = strip.Sat;
  config_->IconLum = strip.Lum;
}

// ---------------------------------------------------------------------------------------------------------------
// The document of a fresh window, and the reset

void TStripEditor::Start() {
  doc_ = TStripDocument{};
  if (config_ != nullptr) {
    doc_.Composition.PrimaryBox = CaptionBoxOf(*config_, 1);
    doc_.Composition.SecondaryBox = CaptionBoxOf(*config_, 2);
  }
  history_ = TUndoHistory();
  ++depth_;
  ResetFromSettings();
  --depth_;
  pending_ = 0;
  committed_ = doc_;
  Notify(dpAll);
}

void TStripEditor::ResetFromSettings() {
  if (config_ == nullptr) return;
  TScope scope(*this, nullptr);
  // Everything the settings hold but the caption boxes, which stay where they are; the caption texts are emptied.
  // The settings are only read: they hold afterwards what they held before.
  TComposition composition = CompositionFromConfig(*config_);
  composition.PrimaryBox = doc_.Composition.PrimaryBox;
  composition.SecondaryBox = doc_.Composition.SecondaryBox;
  doc_.Composition = std::move(composition);
  for (std::size_t i = 1; i < kIconCount; ++i) doc_.Locks[i] = config_->IconLock[i];
  doc_.OutputScales = config_->OutputScales;
  doc_.SelectedIcon = 1;
  ShowIconOnTrackBars(1);
  RecutBaseIcon();
  Changed(dpOptions | dpSelection | dpStrip | dpFont1 | dpFont2);
}

void TStripEditor::RecutBaseIcon() {
  if (doc_.BaseIcon.Empty()) return;
  doc_.BaseIcon = CutBaseIcon(*doc_.IconPicture, doc_.IconRange, doc_.Composition.Strip.CutStyle(1));
}

TBitmap32 TStripEditor::BaseIconAt(int scale) const {
  if (doc_.BaseIcon.Empty() || scale < 1 || scale > kMaxStripScale) return {};
  if (scale == 1) return doc_.BaseIcon;
  const TCutStyle style = doc_.Composition.Strip.CutStyle(scale);
  TCutIcon& cut = cutIcons_[static_cast<std::size_t>(scale)];
  if (cut.Picture != doc_.IconPicture || !(cut.Range == doc_.IconRange) || !(cut.Style == style)) {
    cut = {doc_.IconPicture, doc_.IconRange, style, CutBaseIcon(*doc_.IconPicture, doc_.IconRange, style)};
  }
  return cut.Icon;
}

void TStripEditor::StoreInSettings(TConfig& config) const {
  StoreCompositionInConfig(doc_.Composition, config);
  for (std::size_t i = 1; i < kIconCount; ++i) config.IconLock[i] = doc_.Locks[i];
  config.OutputScales = doc_.OutputScales;
  // A caption box the user moved or sized is kept, so the next start (and the renderer) finds the caption where
  // the user left it, exactly. A box never touched keeps its stored values exactly as they were read.
  for (int caption = 1; caption <= 2; ++caption) {
    if (doc_.BoxesMoved[Index(caption)]) StoreCaptionBox(config, caption, doc_.Composition.Box(caption));
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Options

void TStripEditor::ShowIconOnTrackBars(int icon) {
  // A stored value beyond -100..100 shows at the nearer end and stays stored as it is.
  const std::size_t i = Index(icon);
  const TStripSettings& strip = doc_.Composition.Strip;
  const auto bar = [](int value) { return std::clamp(value, -100, 100); };
  doc_.TrackBars = {bar(strip.Hue[i]), bar(strip.Sat[i]), bar(strip.Lum[i])};
}

void TStripEditor::ApplyTrackBars() {
  // The bars edit the chosen icon; icon 1's values go to the icons locked to it as well.
  const int hue = doc_.TrackBars[0], sat = doc_.TrackBars[1], lum = doc_.TrackBars[2];
  TStripSettings& strip = doc_.Composition.Strip;
  const auto set = [&](int icon) {
    const std::size_t i = Index(icon);
    strip.Hue[i] = hue;
    strip.Sat[i] = sat;
    strip.Lum[i] = lum;
  };
  const int selected = doc_.SelectedIcon;
  set(selected);
  if (selected == 1) {
    for (int n = 2; n <= kIconCount; ++n) {
      if (doc_.Locks[Index(n)]) set(n);
    }
  }
}

namespace {

// Where an option lives in the document, and what a change of it shows on: the one list of the bound options. Null
// for an id that names none.
struct TOptionField {
  std::variant<std::monostate, bool*, int*, TColor*, std::u16string*> Field;
  unsigned Parts = 0;
};

TOptionField FieldOf(TStripDocument& doc, TOptionId id) {
  TComposition& m = doc.Composition;
  const bool caption = ValidCaption(id.Caption);
  const bool icon = ValidIcon(id.Icon);
  const unsigned shown = dpOptions | dpStrip;
  switch (id.Option) {
    case TOption::FrameVisible:
      return {&m.Strip.Frame.Visible, shown};
    case TOption::FrameDoubleWidth:
      return {&m.Strip.Frame.DoubleWidth, shown};
    case TOption::FrameRoundedCorners:
      return {&m.Strip.Frame.RoundedCorners, shown};
    case TOption::FrameColorNormal:
      return {&m.Strip.FrameColorNormal, shown};
    case TOption::FrameColorHighlighted:
      return {&m.Strip.FrameColorHighlighted, shown};
    case TOption::CaptionVisible:
      if (caption && icon) return {&m.Caption(id.Caption).Visible[Index(id.Icon)], shown};
      break;
    case TOption::CaptionText:
      if (caption && icon) return {&m.Caption(id.Caption).Text[Index(id.Icon)], shown};
      break;
    case TOption::CaptionColor:
      if (caption) return {&m.Caption(id.Caption).Font.Color, shown | FontPart(id.Caption)};
      break;
    case TOption::CaptionLevel:
      if (caption) return {&m.Caption(id.Caption).AALevel, shown | FontPart(id.Caption)};
      break;
    case TOption::Lock:
      if (icon && id.Icon > 1) return {&doc.Locks[Index(id.Icon)], shown | dpSelection};
      break;
    case TOption::SelectedIcon:
      return {&doc.SelectedIcon, dpSelection};
    case TOption::TrackBar:
      if (id.Index >= 0 && id.Index < 3)
        return {&doc.TrackBars[static_cast<std::size_t>(id.Index)], dpSelection | dpStrip};
      break;
    case TOption::Smooth:
      return {&m.Strip.Smooth, shown};
    case TOption::BackgroundColor:
      return {&m.Strip.Background.Color, shown};
    case TOption::OutputScales:
      return {&doc.OutputScales, dpOptions};
    default:
      break;
  }
  return {};
}

}  // namespace

TOptionValue TStripEditor::Get(TOptionId id) const {
  if (id.Option == TOption::Background) return static_cast<int>(doc_.Composition.Strip.Background.Kind);
  // Only read: the field is found in the document as it is.
  const TOptionField option = FieldOf(const_cast<TStripDocument&>(doc_), id);
  return std::visit(
      [](auto field) -> TOptionValue {
        if constexpr (std::is_same_v<decltype(field), std::monostate>) {
          return false;
        } else {
          return *field;
        }
      },
      option.Field);
}

void TStripEditor::Set(TOptionId id, const TOptionValue& value) {
  const int* number = std::get_if<int>(&value);
  if (id.Option == TOption::SelectedIcon && !(number != nullptr && ValidIcon(*number))) return;
  if (id.Option == TOption::OutputScales && !(number != nullptr && *number >= 1 && *number < (1 << kMaxStripScale)))
    return;
  if (id.Option == TOption::Background) {
    if (number == nullptr || *number < 0 || *number >= kBackgroundKindCount) return;
    TScope scope(*this, id);
    doc_.Composition.Strip.Background.Kind = static_cast<TBackgroundKind>(*number);
    RecutBaseIcon();
    Changed(dpOptions | dpStrip);
    return;
  }
  TScope scope(*this, id);
  const TOptionField option = FieldOf(doc_, id);
  // The value must be of the option's kind; anything else changes nothing.
  const bool taken = std::visit(
      [&value](auto field) {
        if constexpr (std::is_same_v<decltype(field), std::monostate>) {
          return false;
        } else {
          using T = std::remove_pointer_t<decltype(field)>;
          const T* given = std::get_if<T>(&value);
          if (given == nullptr) return false;
          *field = *given;
          return true;
        }
      },
      option.Field);
  if (!taken) return;
  // The rules that tie an option to others.
  switch (id.Option) {
    case TOption::FrameVisible:
    case TOption::FrameDoubleWidth:
    case TOption::FrameRoundedCorners:
      doc_.Composition.Strip.Frame = ApplyFrameRule(doc_.Composition.Strip.Frame);
      break;
    case TOption::Lock:
      // A lock pressed down copies icon 1's shifts once; the track bars keep what they show.
      if (doc_.Locks[Index(id.Icon)]) {
        TStripSettings& strip = doc_.Composition.Strip;
        const std::size_t i = Index(id.Icon);
        strip.Hue[i] = strip.Hue[0];
        strip.Sat[i] = strip.Sat[0];
        strip.Lum[i] = strip.Lum[0];
      }
      break;
    case TOption::SelectedIcon:
      ShowIconOnTrackBars(doc_.SelectedIcon);
      break;
    case TOption::TrackBar:
      ApplyTrackBars();
      break;
    case TOption::Smooth:
    case TOption::BackgroundColor:
      // The icon stands on another colour, or is averaged otherwise: cut again from its picture.
      RecutBaseIcon();
      break;
    default:
      break;
  }
  Changed(option.Parts);
}

// ---------------------------------------------------------------------------------------------------------------
// Named edits

void TStripEditor::SetCaptionFont(int caption, const TFont& font) {
  if (!ValidCaption(caption)) return;
  TScope scope(*this, CaptionOption(TOption::CaptionFont, caption));
  TFont& current = doc_.Composition.Caption(caption).Font;
  const TColor color = current.Color;
  current = font;
  current.Color = color;
  Changed(dpStrip | FontPart(caption));
}

void TStripEditor::SetCaptionBox(int caption, const TFloatRect& box) {
  if (!ValidCaption(caption)) return;
  TScope scope(*this, CaptionOption(TOption::CaptionBox, caption));
  doc_.Composition.Box(caption) = box;
  doc_.BoxesMoved[Index(caption)] = true;
  Changed(dpStrip | BoxPart(caption));
}

void TStripEditor::CopyCaptionToAll(int caption) {
  if (!ValidCaption(caption)) return;
  TScope scope(*this, CaptionOption(TOption::CopyCaption, caption));
  auto& texts = doc_.Composition.Caption(caption).Text;
  for (std::size_t i = 1; i < texts.size(); ++i) texts[i] = texts[0];
  Changed(dpOptions | dpStrip);
}

void TStripEditor::AppendToCaption(int caption, int icon, char16_t character) {
  if (!ValidCaption(caption) || !ValidIcon(icon)) return;
  std::u16string text = doc_.Composition.Caption(caption).Text[Index(icon)];
  text.push_back(character);
  Set(CaptionOption(TOption::CaptionText, caption, icon), std::move(text));
}

void TStripEditor::ApplyStyle(const TComposition& style) {
  TScope scope(*this, nullptr);
  TComposition& m = doc_.Composition;
  const std::array<std::u16string, kIconCount> primary = m.Primary.Text;
  const std::array<std::u16string, kIconCount> secondary = m.Secondary.Text;
  m = style;
  m.Primary.Text = primary;
  m.Secondary.Text = secondary;
  doc_.BoxesMoved = {true, true};
  ShowIconOnTrackBars(doc_.SelectedIcon);
  RecutBaseIcon();
  Changed(dpOptions | dpSelection | dpStrip | dpFont1 | dpFont2 | dpBox1 | dpBox2);
}

void TStripEditor::SetPicture(std::shared_ptr<const TPicture> picture, std::string name) {
  TScope scope(*this, nullptr);
  doc_.Picture = picture != nullptr ? std::move(picture) : NoPicture();
  doc_.PictureName = std::move(name);
  Changed(dpPicture);
}

void TStripEditor::ResetRange() {
  TScope scope(*this, nullptr);
  doc_.SourceRect = {0, 0, 44, 44};
  Changed(dpPicture);
}

void TStripEditor::AcceptRange(const TFloatRect& range) {
  TScope scope(*this, nullptr);
  doc_.SourceRect = range;
  doc_.IconPicture = doc_.Picture;
  doc_.IconPictureName = doc_.PictureName;
  doc_.IconRange = range;
  doc_.BaseIcon = CutBaseIcon(*doc_.Picture, range, doc_.Composition.Strip.CutStyle(1));
  Changed(dpPicture | dpStrip);
}
