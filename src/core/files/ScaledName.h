#pragma once

#include <string>

// The name of the file of a strip at scale K (above 1) beside `file`, as Qt and KDE look for it: "@Kx" before the
// last '.' of the file's name ("strip.png" -> "strip@2x.png"), or at its end when the name has none (a leading dot,
// as in ".png", starts no extension; a dot in a folder's name does not count). Scale 1 is `file` itself. The window's
// save and the renderer name their files by it.
std::string ScaledFileName(const std::string& file, int scale);
