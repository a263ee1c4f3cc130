#include "CaptionNotes.h"

#include "ShownText.h"
#include "caption/CaptionText.h"

namespace {

// The text as a message quotes a cell; the whole line is shown as text when it is printed (ShownText).
std::string Quoted(const std::u16string& text) {
  return "\"" + CellExcerpt(ToUtf8(text)) + "\"";
}

// "icon 2", "icons 1 and 3", "icons 1, 2 and 4".
std::string IconList(const std::vector<int>& icons) {
  std::string out = icons.size() == 1 ? "icon " : "icons ";
  for (std::size_t i = 0; i < icons.size(); ++i) {
    if (i > 0) out += i + 1 == icons.size() ? " and " : ", ";
    out += std::to_string(icons[i]);
  }
  return out;
}

std::string Edges(const TTextCut& cut) {
  if (cut.Right && cut.Below) return "at the right and bottom edges";
  return cut.Right ? "at the right edge" : "at the bottom edge";
}

}  // namespace

std::vector<std::string> CutCaptionNotes(const std::string& label, const TComposition& composition,
                                         const TCaptionLayerSet& layers) {
  std::vector<std::string> notes;
  for (int caption = 1; caption <= 2; ++caption) {
    const TCaptionSettings& settings = composition.Caption(caption);
    const TCaptionCuts& cuts = layers.Cuts(caption);
    std::array<bool, kIconCount> told{};
    for (int n = 1; n <= kIconCount; ++n) {
      const auto i = static_cast<std::size_t>(n - 1);
      if (told[i] || !cuts[i].Any()) continue;
      // The icons after this one that show the same text cut the same way are named with it.
      std::vector<int> icons;
      for (int m = n; m <= kIconCount; ++m) {
        const auto j = static_cast<std::size_t>(m - 1);
        if (!told[j] && cuts[j] == cuts[i] && settings.Text[j] == settings.Text[i]) {
          told[j] = true;
          icons.push_back(m);
        }
      }
      notes.push_back(label + ": the " + (caption == 1 ? "primary" : "secondary") + " caption " +
                      Quoted(settings.Text[i]) + " of " + IconList(icons) + " is cut off " + Edges(cuts[i]) +
                      " of its box");
    }
  }
  return notes;
}
