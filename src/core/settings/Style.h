#pragma once

#include <string>

#include "compose/Compose.h"

// A style: the look of a strip, as a file in the settings.ini format that holds the style keys only (the fonts, the
// caption boxes, exactly where they lie between pixels, the levels, the visibility, the frame options and colours and
// the shifts; not the locks, the free selection or the zoom). The renderer's --settings and a manifest's settings
// column take such a file as it is.

// The style of `composition` as such a file's text, the keys in the settings file's order.
std::string StyleText(const TComposition& composition);

// The composition a style file describes, read as --settings reads a file (a pipe or /dev/null too, within the
// settings file's size limit); a missing key takes its read default. The caption texts are empty. Throws
// EBrenvaleError "The style file <name> cannot be used. <reason>." when it cannot be read.
TComposition ReadStyleFile(const std::string& fileName);

// Writes `text` to `fileName` with the careful write (complete and flushed before it takes the old file's place).
// Throws EFileError "Cannot create file "<name>". <reason>" when it cannot be written.
void WriteStyleFile(const std::string& fileName, const std::string& text);
