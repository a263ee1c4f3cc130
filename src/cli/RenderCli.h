#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/Geometry.h"
#include "raster/Background.h"

class TGlyphRasterizer;

// What the command line asks for.
struct TRenderRequest {
  std::vector<std::string> Pictures;  // "-": standard input
  std::string Manifest;               // --manifest: a CSV file of pictures, one strip a row; "-": standard input
  std::string Output;                 // -o: the file of the one picture; "-": standard output
  std::string OutputDir;              // --output-dir: DIR/<base name>.png for each picture
  bool Overwrite = false;             // --overwrite: an existing file at a derived output name is replaced
  std::string Settings;               // --settings; empty: the settings file the window uses
  TFloatRect Range{0, 0, 44, 44};
  std::string RangeText = "0,0,44,44";  // the range as the user wrote it, for messages
  std::array<std::optional<std::u16string>, 4> Primary;
  std::array<std::optional<std::u16string>, 4> Secondary;
  bool Verbose = false;  // --verbose: name each caption text that its box cuts off
  // --scale: the scales of each strip, ascending and each once (one file a scale); empty: 1.
  std::vector<int> Scales;
  std::optional<TBackground> Background;  // --background; unset: the settings' choice
  std::optional<bool> Smooth;             // --smooth; unset: the settings' choice
  int SvgWidth = 0;                       // --svg-width: an SVG picture's width in pixels; 0: its default size
  bool Help = false;
  bool Version = false;
};

// A list of scales as --scale and a manifest's scale column take it: "2" or "1,2,4", each 1 to 4. `what` names it
// in the message of a TUsageError. The result is ascending, each scale once.
std::vector<int> ParseScales(const std::string& text, const std::string& what);
// A background as --background and a manifest's background column take it: black, transparent or #RRGGBB.
TBackground ParseBackground(const std::string& text, const std::string& what);

// An SVG picture's width as --svg-width and a manifest's svg-width column take it: a whole number of pixels from 1
// to 65535.
int ParseSvgWidth(const std::string& text, const std::string& what);

// Reads the arguments (without the program name). Throws TUsageError with a one-line message on any misuse.
TRenderRequest ParseRenderArguments(const std::vector<std::string>& args);

struct TUsageError {
  std::string Message;
};

// The usage text of --help.
std::string RenderUsage();

// The output file of `picture` under --output-dir: DIR/<base name without extension>.png.
std::string OutputFileFor(const std::string& dir, const std::string& picture);

// The largest manifest read, far beyond any real button set.
inline constexpr std::size_t kMaxManifestBytes = std::size_t{64} << 20;

// Renders every picture of `request` (or every row of its manifest) and writes its strip. Failures are reported
// on `err`, one line per picture ("<picture>: <message>", for a manifest "<manifest>:<line>: <picture>: <message>")
// in the order of the command line or the manifest; the other pictures are still rendered and nothing is written
// for a failed one. A picture fails when its output is the same file as one of the input pictures, when its
// derived output (--output-dir, a manifest row without output) exists and --overwrite is not given, when its
// output name was already written by an earlier picture of this run, when the range covers no pixel of it, when
// a manifest row's own settings file cannot be used, and when it cannot be read, decoded or written. Shows a
// progress line on `err` when `progress` is set and there is more than one picture. `rasterizer` is asked for
// the glyph rasteriser on the calling thread, only when some caption has text to draw (loading the fonts is a large
// part of a one-picture run; the pictures are decoded meanwhile on other threads).
// Returns the exit status: 0 when everything was written, 1 when a picture failed or the output folder cannot be
// made; throws TUsageError when the settings file cannot be used (the one named by --settings, or the default
// one when it is there but unusable), when the manifest cannot be read or used ("<manifest>:<line>: <reason>";
// nothing is written then), or when standard input or output would be a terminal.
int RunRender(const TRenderRequest& request, const std::string& defaultSettingsPath,
              const std::function<TGlyphRasterizer&()>& rasterizer, std::FILE* err, bool progress);
