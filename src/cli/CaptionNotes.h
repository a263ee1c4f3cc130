#pragma once

#include <string>
#include <vector>

#include "compose/Compose.h"

// What --verbose says about a strip: one line for each caption text that its box cuts off, naming the caption, the
// icons that show that text cut the same way, and the edges where it is cut, e.g.
//   LABEL: the primary caption "Ausschneiden" of icons 1 and 2 is cut off at the right edge of its box
// The text is quoted as a message quotes a manifest cell (at most its first 200 code points); print each line through
// ShownText. Nothing for a strip without cuts.
std::vector<std::string> CutCaptionNotes(const std::string& label, const TComposition& composition,
                                         const TCaptionLayerSet& layers);
