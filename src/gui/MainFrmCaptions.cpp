// The main window's captions: the caption layers and their boxes over the preview, the font samples, the font
// dialog and the currency character.
#include <QApplication>
#include <QLineEdit>
#include <algorithm>

#include "Dialogs.h"
#include "LayeredView.h"
#include "MainFrm.h"
#include "MainFrmShared.h"
#include "raster/GRUtilsU.h"
#include "settings/BrenvaleConfigU.h"
#include "ui_MainFrm.h"

using namespace mainfrm;

namespace {

const std::u16string kFontPreviewText = u"LOT info";

// Caption boxes over icon 1: the least and largest sizes while sizing, and the handle fill.
struct TCaptionBoxRules {
  float MinWidth, MaxWidth, MinHeight, MaxHeight;
  TColor HandleFill;
};
constexpr TCaptionBoxRules kPrimaryBox{12, 42, 6, 40, RGBColor(0, 128, 0)};
constexpr TCaptionBoxRules kSecondaryBox{4, 40, 6, 24, RGBColor(166, 202, 240)};

}  // namespace

void T_MainFrm::CreatePrimaryCaptionLayers() {
  CreateCaptionLayers(1);
}
void T_MainFrm::CreateSecondaryCaptionLayers() {
  CreateCaptionLayers(2);
}

void T_MainFrm::CreateCaptionLayers(int caption) {
  const bool primary = caption == 1;
  const TCaptionBoxRules& rules = primary ? kPrimaryBox : kSecondaryBox;

  auto* layer = new TBitmapLayer(Preview());
  layer->SetLocation(Document().Composition.Box(caption));

  auto* band = new TRubberbandLayer(Preview());
  band->Constrained = true;
  band->MinWidth = rules.MinWidth;
  band->MaxWidth = rules.MaxWidth;
  band->MinHeight = rules.MinHeight;
  band->MaxHeight = rules.MaxHeight;
  band->HandleFill = ColorToPixel(rules.HandleFill);
  band->HandleStyle = TRubberbandLayer::THandleStyle::Filled;
  band->OnConstrain = [this](TRubberbandLayer* sender, const TFloatRect&, TFloatRect& newRect, TDragState,
                             Qt::KeyboardModifiers) { return CaptionRubberbandConstrain(sender, newRect); };
  band->OnResizing = [this](TRubberbandLayer* sender, const TFloatRect&, TFloatRect& newRect, TDragState,
                            Qt::KeyboardModifiers) { CaptionRubberbandResizing(sender, newRect); };
  band->OnUserChange = [this](TRubberbandLayer* sender) { CaptionRubberbandUserChange(sender); };
  // The arrow keys move the box grabbed last; a press and a release each end a gesture of the undo history.
  band->OnGrab = [this](TRubberbandLayer* sender) {
    nudged_ = sender;
    editor_.BreakMerge();
  };
  band->OnRelease = [this](TRubberbandLayer*) { editor_.BreakMerge(); };
  band->SetChildLayer(layer);
  Q_ASSERT(layer->Index() == CaptionLayerPosition(caption, 1) && band->Index() == CaptionBandPosition(caption));
  const TSize size = CaptionBitmapSize(band->Location());
  layer->Bitmap().SetSize(size.cx, size.cy);
  layer->Changed();

  for (int n = 2; n <= 4; ++n) {
    auto* copy = new TBitmapLayer(Preview());
    copy->Bitmap().SetSize(12, 6);
    copy->SetLocation(CaptionBoxOfIcon(layer->Location(), n));
  }

  if (primary) {
    PrimaryCaptionBitmapLayer_ = layer;
    PrimaryCaptionRubberband_ = band;
  } else {
    SecondaryCaptionBitmapLayer_ = layer;
    SecondaryCaptionRubberband_ = band;
  }
}

bool T_MainFrm::CaptionRubberbandConstrain(TRubberbandLayer* sender, TFloatRect& r) {
  // Each edge is kept inside icon 1 on its own, so a box pushed past the border shrinks.
  if (r.Left < 0) r.Left = 0;
  if (r.Right > kIconSize) r.Right = kIconSize;
  if (r.Top < 0) r.Top = 0;
  if (r.Bottom > kIconSize) r.Bottom = kIconSize;
  const TCaptionBoxRules& rules = sender == PrimaryCaptionRubberband_ ? kPrimaryBox : kSecondaryBox;
  // Below the least size the step is refused silently; the drag goes on from the box at the press.
  return !(r.Width() < rules.MinWidth || r.Height() < rules.MinHeight);
}

void T_MainFrm::CaptionRubberbandResizing(TRubberbandLayer* sender, const TFloatRect& r) {
  TBitmapLayer* layer = sender == PrimaryCaptionRubberband_     ? PrimaryCaptionBitmapLayer_
                        : sender == SecondaryCaptionRubberband_ ? SecondaryCaptionBitmapLayer_
                                                                : nullptr;
  if (layer == nullptr) return;
  const TSize size = CaptionBitmapSize(r);
  if (layer->Bitmap().Size() != size) layer->SizeBitmap(size);
}

void T_MainFrm::CaptionRubberbandUserChange(TRubberbandLayer* sender) {
  editor_.SetCaptionBox(sender == PrimaryCaptionRubberband_ ? 1 : 2, sender->Location());
}

// The box of a caption on its rubber band (and so its icon-1 layer, whose raster gets the box's size); the copies
// over icons 2 to 4 take their places from the composition's layer list (ComposeIcons).
void T_MainFrm::ShowCaptionBox(int caption) {
  TRubberbandLayer* band = caption == 1 ? PrimaryCaptionRubberband_ : SecondaryCaptionRubberband_;
  if (band == nullptr) return;
  const TFloatRect& box = Document().Composition.Box(caption);
  if (band->Location() != box) band->SetLocation(box);
  CaptionRubberbandResizing(band, box);
  for (int n = 2; n <= kIconCount; ++n) {
    if (TBitmapLayer* copy = CaptionLayer(CaptionLayerPosition(caption, n)))
      copy->SetLocation(CaptionBoxOfIcon(box, n));
  }
}

namespace {

// A caption edit's tool tip: its own, and where its text is cut off, if it is.
QString CaptionEditTip(const QString& own, const TTextCut& cut) {
  if (!cut.Any()) return own;
  const QString edges = cut.Right && cut.Below ? QStringLiteral("right and bottom edges")
                        : cut.Right            ? QStringLiteral("right edge")
                                               : QStringLiteral("bottom edge");
  return QStringLiteral("%1\nThe text is cut off at the %2 of the caption box.").arg(own, edges);
}

}  // namespace

void T_MainFrm::ShowCaptionCuts() {
  for (int caption = 1; caption <= 2; ++caption) {
    const TCaptionCuts& cuts = captionLayers_->Cuts(caption);
    const auto& edits = caption == 1 ? primaryEdits_ : secondaryEdits_;
    unsigned edges = 0;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
      if (cuts[i].Right) edges |= TRubberbandLayer::emRight;
      if (cuts[i].Below) edges |= TRubberbandLayer::emBottom;
      edits[i]->setToolTip(CaptionEditTip(captionEditTips_[static_cast<std::size_t>(caption - 1) * 4 + i], cuts[i]));
    }
    // The box is shared by the four icons: it marks an edge where any of them is cut.
    if (TRubberbandLayer* band = caption == 1 ? PrimaryCaptionRubberband_ : SecondaryCaptionRubberband_)
      band->SetMarkedEdges(edges);
  }
}

// A run of arrow keys is a drag by keys (see TRubberbandLayer::MoveByKeys); another box starts a run of its own.
void T_MainFrm::NudgeCaptionBox(int dx, int dy) {
  TRubberbandLayer* band = nudged_ != nullptr ? nudged_ : PrimaryCaptionRubberband_;
  if (band == nullptr || !band->Visible()) return;
  if (band != nudgeBand_) band->EndKeyRun();
  nudgeBand_ = band;
  band->MoveByKeys(dx, dy);
}

void T_MainFrm::RenderFontPreview(int caption) {
  if (caption != 1 && caption != 2) return;
  TLayeredView* view = caption == 1 ? ui_->imgPrimaryFontStylePreview : ui_->imgSecondaryFontStylePreview;
  const TFont& font = Document().Composition.Caption(caption).Font;
  const int level = Document().Composition.Caption(caption).AALevel;
  view->BeginUpdate();
  TBitmap32& raster = view->Bitmap();
  // The client area of the sample (120x60); its viewport gets that size only once the window is laid out.
  const QRect client = view->contentsRect();
  raster.SetSize(client.width(), client.height());
  raster.Font = font;
  raster.Clear(ColorToPixel(GetContrastColor(font.Color)));
  const TSize cell = rasterizer_.MeasureText(raster.Font, 1, kFontPreviewText);
  const int x = (raster.Width() - cell.cx) / 2;
  const int y = (raster.Height() - cell.cy) / 2;
  DrawAntialiasedText(raster, x, y, kFontPreviewText, level, ColorToPixel(font.Color), rasterizer_);
  view->BitmapChanged();
  view->EndUpdate();
}

void T_MainFrm::SelectCaptionFont(int caption) {
  TFont chosen = Document().Composition.Caption(caption).Font;
  // The caption colour stays the colour button's, whatever colour the dialog offered.
  if (Dialogs().SelectFont(this, chosen)) editor_.SetCaptionFont(caption, chosen);
}

std::optional<std::pair<int, int>> T_MainFrm::CaptionEditOf(const QObject* control) const {
  for (int caption = 1; caption <= 2; ++caption) {
    const auto& edits = caption == 1 ? primaryEdits_ : secondaryEdits_;
    const auto found = std::find(edits.begin(), edits.end(), control);
    if (found != edits.end()) return std::pair{caption, static_cast<int>(found - edits.begin()) + 1};
  }
  return std::nullopt;
}

void T_MainFrm::InsertCurrencyChar() {
  // Into the caption edit being typed in, as one more character of its typing (one undo step with it).
  auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  const auto where = CaptionEditOf(edit);
  if (!where) return;
  const int length = static_cast<int>(edit->text().size());
  if (length >= edit->maxLength()) return;
  editor_.AppendToCaption(where->first, where->second, Config->CurrencyChar);
  edit->setCursorPosition(static_cast<int>(edit->text().size()));
}
