#pragma once

#include <array>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Geometry.h"

class TGlyphRasterizer;

// What the command line asks for.
struct TRenderRequest {
  std::vector<std::string> Pictures;
  std::string Output;     // -o: the file of the one picture
  std::string OutputDir;  // --output-dir: DIR/<base name>.png for each picture
  std::string Settings;   // --settings; empty: settings.ini beside the executable when it exists
  TFloatRect Range{0, 0, 44, 44};
  std::array<std::optional<std::u16string>, 4> Primary;
  std::array<std::optional<std::u16string>, 4> Secondary;
  bool Help = false;
  bool Version = false;
};

// Reads the arguments (without the program name). Throws TUsageError with a one-line message on any misuse.
TRenderRequest ParseRenderArguments(const std::vector<std::string>& args);

struct TUsageError {
  std::string Message;
};

// The usage text of --help.
std::string RenderUsage();

// The output file of `picture` under --output-dir: DIR/<base name without extension>.png.
std::string OutputFileFor(const std::string& dir, const std::string& picture);

// Renders every picture of `request` and writes its strip. Failures are reported on `err`, one line per picture
// ("<picture>: <message>"); the other pictures are still rendered and nothing is written for a failed one.
// Shows a progress line on `err` when `progress` is set and there is more than one picture. `rasterizer` is
// asked for the glyph rasteriser on the calling thread, only when some caption has text to draw (starting Qt
// is most of a one-picture run; the pictures are decoded meanwhile on other threads).
// Returns the exit status: 0 when everything was written, 1 when a picture failed; throws TUsageError when the
// settings file named by --settings cannot be read.
int RunRender(const TRenderRequest& request, const std::string& defaultSettingsPath,
              const std::function<TGlyphRasterizer&()>& rasterizer, std::FILE* err, bool progress);
