// The main window's output choices: the scales Save image writes and the one the preview shows, what a transparent
// picture stands on, smooth scaling, and the backdrop a kept strip is shown over.
#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <algorithm>

#include "ColorPickerButton.h"
#include "Dialogs.h"
#include "LayeredView.h"
#include "MainFrm.h"
#include "MainFrmShared.h"
#include "ui_MainFrm.h"

using namespace mainfrm;

namespace {

// The menu's entries, found again by their object names.
QString ScaleEntry(int scale) {
  return QStringLiteral("actSaveScale%1").arg(scale);
}
// Each entry's name is built here both when SetupOutput creates it and when ShowOutputChoices
// looks it up, so the two cannot drift apart. The lookups use what they find without a check:
// SetupOutput has to run first.
QString PreviewEntry(int scale) {
  return QStringLiteral("actPreviewScale%1").arg(scale);
}
QString BackgroundEntry(int kind) {
  return QStringLiteral("actBackground%1").arg(kind);
}
QString BackdropEntry(int kind) {
  return QStringLiteral("actBackdrop%1").arg(kind);
}

// Indexed by the value of TBackdropKind: SetupOutput casts the position back to the kind, so the
// order here must follow the enumerators.
const char* const kBackdropNames[kBackdropKindCount] = {"&Checkerboard",           "&Breeze light (#EFF0F1)",
                                                        "B&reeze dark (#31363B)",  "&Adwaita light (#EBEBEB)",
                                                        "A&dwaita dark (#303030)", "&Colour..."};

// The lowest scale in a set of scales (bit k - 1 for scale k).
int LowestScale(int scales) {
  // Counting up makes the lowest set bit win: for a set of 2 (binary 10), scale 1 is passed over
  // and 2 is returned.
  for (int k = 1; k <= kMaxStripScale; ++k) {
    if (scales & (1 << (k - 1))) return k;
  }
  // An empty set falls back to scale 1, so the result is still usable as a scale.
  return 1;
}

}  // namespace

// Builds the menu and connects its entries. The handlers hang on triggered, which setChecked does
// not emit, so ShowOutputChoices can set the ticks without running them again.
void T_MainFrm::SetupOutput() {
  auto* menu = new QMenu(ui_->btnOutput);
  menu->setToolTipsVisible(true);
  const auto entry = [this](QMenu* in, const QString& name, const QString& text, bool checkable) {
    auto* action = new QAction(text, this);
    action->setObjectName(name);
    action->setCheckable(checkable);
    in->addAction(action);
    return action;
  };

  menu->addSection(QStringLiteral("Save image writes"));
  for (int k = 1; k <= kMaxStripScale; ++k) {
    QAction* scale = entry(menu, ScaleEntry(k),
                           k == 1 ? QStringLiteral("&1x  176 x 44")
                                  : QStringLiteral("&%1x  %2 x %3  (name@%1x.png)").arg(k).arg(176 * k).arg(44 * k),
                           true);
    connect(scale, &QAction::triggered, this, [this, k](bool on) {
      const int scales = Document().OutputScales;
      // With scales 1 and 2 on, the set is 3. Unticking 2 leaves 3 & ~2 = 1; unticking 1 after
      // that gives 0, which is not stored.
      const int now = on ? scales | (1 << (k - 1)) : scales & ~(1 << (k - 1));
      // At least one scale is always written.
      if (now != 0) editor_.Set(TOptionId(TOption::OutputScales), now);
      // Qt has already flipped the tick by now, so a refused change is undone on the menu by
      // reading the document again.
      ShowOutputChoices();
    });
  }

  QMenu* preview = menu->addMenu(QStringLiteral("&Preview shows"));
  auto* previews = new QActionGroup(this);
  for (int k = 1; k <= kMaxStripScale; ++k) {
    QAction* shown = entry(preview, PreviewEntry(k), QStringLiteral("&%1x").arg(k), true);
    previews->addAction(shown);
    connect(shown, &QAction::triggered, this, [this, k] { SetPreviewScale(k); });
  }

  menu->addSection(QStringLiteral("A transparent picture stands on"));
  auto* backgrounds = new QActionGroup(this);
  // In the order of TBackgroundKind, as the index is compared with it and stored as the option's
  // value.
  const QString kinds[kBackgroundKindCount] = {QStringLiteral("&Black (the classic strip)"),
                                               QStringLiteral("A c&olour..."),
                                               QStringLiteral("&Nothing: kept transparent (an RGBA PNG)")};
  for (int kind = 0; kind < kBackgroundKindCount; ++kind) {
    QAction* background = entry(menu, BackgroundEntry(kind), kinds[kind], true);
    backgrounds->addAction(background);
    connect(background, &QAction::triggered, this, [this, kind] {
      if (kind == static_cast<int>(TBackgroundKind::Color)) {
        QColor chosen = ToQColor(Document().Composition.Strip.Background.Color);
        if (!Dialogs().SelectColor(this, chosen)) {
          // The exclusive group has already moved the tick to this entry; a cancelled dialog puts
          // it back on the document's kind.
          ShowOutputChoices();
          return;
        }
        // The colour and the kind go into one undo step, so undo never stops between them.
        const TStripEditor::TScope scope(editor_, TOptionId(TOption::Background));
        editor_.Set(TOptionId(TOption::BackgroundColor), FromQColor(chosen));
        editor_.Set(TOptionId(TOption::Background), kind);
      } else {
        editor_.Set(TOptionId(TOption::Background), kind);
      }
      ShowOutputChoices();
    });
  }
  // Onto a colour is not kept and shown over one: the shifts act on the colours as they stand on it.
  menu->actions().constLast()->setToolTip(
      QStringLiteral("The saved strip keeps the picture's alpha; the shifts act on its own colours. Onto a colour "
                     "differs: there the shifts act on the colours as they stand on that colour."));

  QAction* smooth = entry(menu, QStringLiteral("actSmooth"), QStringLiteral("&Smooth scaling"), true);
  smooth->setToolTip(QStringLiteral("A range larger than the icon is averaged into it instead of sampled"));
  connect(smooth, &QAction::triggered, this, [this](bool on) {
    editor_.Set(TOptionId(TOption::Smooth), on);
    ShowOutputChoices();
  });

  QMenu* backdrop = menu->addMenu(QStringLiteral("Preview &backdrop"));
  backdrop->setObjectName(QStringLiteral("menuBackdrop"));
  backdrop->setToolTipsVisible(true);
  auto* backdrops = new QActionGroup(this);
  for (int kind = 0; kind < kBackdropKindCount; ++kind) {
    QAction* choice = entry(backdrop, BackdropEntry(kind), QString::fromLatin1(kBackdropNames[kind]), true);
    choice->setToolTip(QStringLiteral("Shown behind a kept strip and picture, never saved"));
    backdrops->addAction(choice);
    connect(choice, &QAction::triggered, this, [this, kind] {
      // Starts with the present colour, so a choice of another kind keeps it for the next time the
      // colour dialog opens.
      TBackdrop chosen{static_cast<TBackdropKind>(kind), backdrop_.Color};
      if (chosen.Kind == TBackdropKind::Color) {
        QColor colour = ToQColor(backdrop_.Color);
        if (!Dialogs().SelectColor(this, colour)) {
          ShowOutputChoices();
          return;
        }
        chosen.Color = FromQColor(colour);
      }
      // The backdrop belongs to the window and not to the document, so it bypasses the editor and
      // its undo history.
      SetBackdrop(chosen);
    });
  }
  ui_->btnOutput->setMenu(menu);
  ui_->btnOutput->setToolButtonStyle(Qt::ToolButtonTextOnly);
  // Reached by its mnemonic (Alt+T); Tab keeps its round from the commands to the preview.
  ui_->btnOutput->setFocusPolicy(Qt::NoFocus);
}

// Brings every tick in line with the document and the window's own state. It may call
// SetPreviewScale at the end, which calls back here; the second pass finds a previewed scale that
// is in the set and stops.
void T_MainFrm::ShowOutputChoices() {
  const TStripDocument& doc = Document();
  const auto find = [this](const QString& name) { return findChild<QAction*>(name); };
  for (int k = 1; k <= kMaxStripScale; ++k) {
    const bool saved = (doc.OutputScales & (1 << (k - 1))) != 0;
    find(ScaleEntry(k))->setChecked(saved);
    QAction* preview = find(PreviewEntry(k));
    // Only a scale that is saved can be previewed.
    preview->setEnabled(saved);
    preview->setChecked(k == previewScale_);
  }
  const TBackground& background = doc.Composition.Strip.Background;
  for (int kind = 0; kind < kBackgroundKindCount; ++kind) {
    find(BackgroundEntry(kind))->setChecked(static_cast<int>(background.Kind) == kind);
  }
  find(QStringLiteral("actSmooth"))->setChecked(doc.Composition.Strip.Smooth);
  for (int kind = 0; kind < kBackdropKindCount; ++kind) {
    find(BackdropEntry(kind))->setChecked(static_cast<int>(backdrop_.Kind) == kind);
  }
  // A backdrop shows only behind a kept background, so its menu is disabled for the others.
  if (auto* backdrop = findChild<QMenu*>(QStringLiteral("menuBackdrop"))) backdrop->setEnabled(background.Kept());
  // The previewed scale is one the save writes.
  if ((doc.OutputScales & (1 << (previewScale_ - 1))) == 0) SetPreviewScale(LowestScale(doc.OutputScales));
}

void T_MainFrm::SetPreviewScale(int scale) {
  scale = std::clamp(scale, 1, kMaxStripScale);
  // This return also ends the round between this method and ShowOutputChoices.
  if (scale == previewScale_) return;
  // Set before the calls below, since ApplyViewScale divides by it and ShowOutputChoices ticks its
  // entry.
  previewScale_ = scale;
  ApplyViewScale();
  ComposeIcons();
  ShowOutputChoices();
  RefreshControlState();
}

void T_MainFrm::SetBackdrop(const TBackdrop& backdrop) {
  backdrop_ = backdrop;
  ComposeIcons();
  ShowOutputChoices();
}

void T_MainFrm::ApplyViewScale() {
  // The strip at scale k is k times larger: shown at the zoom divided by k, at least 1, so its pixels stay exact.
  Preview()->SetScale(static_cast<float>(std::max(1, zoom_ / previewScale_)));
}
