#pragma once

#include <string>

#include "StripDocument.h"
#include "base/Decimal.h"  // RangeText, the range as the row gives it

// The strip on screen as the renderer makes it: a row of a button set's manifest, or one brenvale-render command.
// Fed to `brenvale-render --manifest` (or run), either gives the window's strip byte for byte, given the style file
// that holds the document's style.

// Whether the strip on screen is the one the document's picture and range make: a base icon cut from them (not from
// an earlier picture whose successor's range selection was cancelled).
bool RowMakesTheStrip(const TStripDocument& document);

// The manifest's header line for SetRow, with its line break.
std::string SetHeader();
// The row, with its line break: the picture's path, the range as exact numbers, the eight caption texts, the style
// file and the scales the save writes, each quoted as a spreadsheet quotes a cell where it must be. Paths are taken as
// they are (give them absolute). Empty when the picture has no file name or a name or text is not UTF-8 text.
std::string SetRow(const TStripDocument& document, const std::string& styleFile);
// The command, quoted for a POSIX shell, writing the strip to `output`. Empty as SetRow is.
std::string RenderCommand(const TStripDocument& document, const std::string& styleFile, const std::string& output);
