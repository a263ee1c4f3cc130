#pragma once

#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "OutputPlan.h"
#include "base/Geometry.h"
#include "compose/Compose.h"

class TGlyphRasterizer;

// One strip to make: a picture with its output, range, caption texts and settings.
struct TRenderJob {
  std::string Label;  // how its error line starts: the picture, or MANIFEST:LINE: PICTURE
  TOutputRequest Where;
  TFloatRect Range;
  std::string RangeText;
  std::array<std::optional<std::u16string>, 4> Primary;
  std::array<std::optional<std::u16string>, 4> Secondary;
  std::string Settings;                        // a settings file of its own (a manifest row's); empty: the run's
  std::vector<int> Scales = {};                // ascending, each once; one file each (empty: 1)
  std::optional<TBackground> Background = {};  // unset: the settings'
  std::optional<bool> Smooth = {};             // unset: the settings'
  int SvgWidth = 0;                            // an SVG picture's width; 0: its default size
  bool FromManifest = false;                   // a manifest's row (its messages name the manifest's columns)
};

// The compositions of the settings files of a run, each file read once: the run's own (--settings, or the
// window's file) and those of manifest rows.
class TSettingsBook {
 public:
  // Reads the run's settings when `needed`. The settings named by --settings must be there and usable (as `cat`
  // reads them: a pipe, a FIFO once its writer comes, "-" standard input but not a terminal). Without --settings, the
  // window's file; when there is none, every key takes its read default, but one that is there and unusable is said, as
  // the window says it. Throws TUsageError for either.
  TSettingsBook(const std::string& named, const std::string& defaultPath, bool needed);

  // The composition of `path` (empty: the run's), or the reason it cannot be used; the same object for one path.
  const std::variant<TComposition, std::string>& Get(const std::string& path);

  // The run's settings file as read, when one was: its identity and how messages name it.
  std::optional<TFileId> RunFileId() const { return runFileId_; }
  const std::string& RunFileName() const { return runFileName_; }

 private:
  std::variant<TComposition, std::string> run_;
  std::optional<TFileId> runFileId_;
  std::string runFileName_;
  std::map<std::string, std::variant<TComposition, std::string>> files_;
};

// Renders the strips of `jobs` on worker threads, each at its scales as `plans` says (a file a scale), and writes
// them; see RunRender for what fails and how it is reported. `rasterizer` is asked for on the calling thread only.
// With `verbose`, each strip written is followed on `err`, in the batch's order, by the lines of CutCaptionNotes.
// Returns the exit status.
int RenderBatch(std::vector<TRenderJob> jobs, std::vector<TPictureOutputs> plans, TSettingsBook& settings,
                const std::function<TGlyphRasterizer&()>& rasterizer, std::FILE* err, bool progress,
                bool verbose = false);
