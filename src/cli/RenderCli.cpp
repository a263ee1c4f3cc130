#include "RenderCli.h"

#include <fcntl.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <compare>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>

#include "BaseIcon.h"
#include "BrenvaleConfigU.h"
#include "CaptionText.h"
#include "Compose.h"
#include "ConfigComposition.h"
#include "DecodeBudget.h"
#include "Errors.h"
#include "ImageLoader.h"
#include "Manifest.h"
#include "OutputPlan.h"
#include "PngWriter.h"
#include "SafeFile.h"

namespace {

[[noreturn]] void Usage(const std::string& message) {
  throw TUsageError{message};
}

std::u16string ToU16(const std::string& utf8) {
  const QString s = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  return {reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size())};
}

bool ParseFloat(const std::string& text, float& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  while (first < last && *first == ' ') ++first;
  if (first < last && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, value);
  return ec == std::errc() && end == last && std::isfinite(value);
}

// A range L,T,R,B; `what` names it in messages (--range, or a manifest's range column).
TFloatRect ParseRange(const std::string& text, const std::string& what = "--range") {
  float v[4];
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t comma = i < 3 ? text.find(',', start) : std::string::npos;
    if (i < 3 && comma == std::string::npos) Usage(what + " takes four numbers L,T,R,B, got '" + text + "'");
    const std::string part = text.substr(start, i < 3 ? comma - start : std::string::npos);
    if (!ParseFloat(part, v[i])) Usage(what + " takes four numbers L,T,R,B, got '" + text + "'");
    start = comma + 1;
  }
  if (!(v[2] > v[0] && v[3] > v[1])) Usage(what + " needs R > L and B > T, got '" + text + "'");
  // Whole pixels of the range are what counts; beyond the int range nothing is left to cut.
  for (float f : v) {
    if (std::fabs(f) > 1e9f) Usage(what + " values must lie within +-1e9, got '" + text + "'");
  }
  return {v[0], v[1], v[2], v[3]};
}

void ParseCaption(const std::string& option, const std::string& value,
                  std::array<std::optional<std::u16string>, 4>& captions) {
  if (value.size() < 2 || value[0] < '1' || value[0] > '4' || value[1] != '=') {
    Usage(option + " takes N=TEXT with N from 1 to 4, got '" + value + "'");
  }
  captions[static_cast<std::size_t>(value[0] - '1')] = ToU16(value.substr(2));
}

// Whether any caption of the composition has text on an icon that shows it.
bool CompositionShowsText(const TComposition& c) {
  for (const TCaptionSettings* caption : {&c.Primary, &c.Secondary}) {
    for (std::size_t i = 0; i < caption->Text.size(); ++i) {
      if (caption->Visible[i] && !caption->Text[i].empty()) return true;
    }
  }
  return false;
}

// Stands in for the glyph rasteriser when no caption has text: nothing is ever measured or drawn then.
TGlyphRasterizer& NoTextRasterizer() {
  struct TNoText final : TGlyphRasterizer {
    TSize MeasureText(const TFont&, int, std::u16string_view) override { return {}; }
    void RenderText(const TFont&, int, std::u16string_view, int, int, int, int, std::uint8_t*) override {}
  };
  static TNoText noText;
  return noText;
}

// A picture or output of "-" is standard input or output.
constexpr std::string_view kStandardStream = "-";

// The file the loader opens for a picture: standard input through its /dev entry.
std::string PictureFile(const std::string& picture) {
  return picture == kStandardStream ? "/dev/stdin" : picture;
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string RenderUsage() {
  return "Usage: brenvale-render [OPTIONS] PICTURE...\n"
         "       brenvale-render [OPTIONS] --manifest FILE\n"
         "Composes the 176x44 icon strip of each picture (BMP, GIF, JPEG, PNG or WebP) as the Brenvale window does,\n"
         "and writes it as a PNG file. A PICTURE of - is read from standard input.\n"
         "\n"
         "  -o, --output FILE      write the strip of the one PICTURE to FILE; - writes it to standard output\n"
         "  --output-dir DIR       with one or more pictures: write DIR/<picture base name without extension>.png\n"
         "                         for each; DIR is created when missing\n"
         "  --overwrite            replace an existing file at an output name made by --output-dir (or for a\n"
         "                         manifest row without output); without it that picture fails and the file stays\n"
         "  --manifest FILE        a button set: a CSV file (UTF-8, a header row) with one strip a row; - reads it\n"
         "                         from standard input. Columns, by header name in any order: picture (required),\n"
         "                         output, range, primary1-4, secondary1-4, settings; empty cells take the command\n"
         "                         line's --range and --settings. Paths are relative to the manifest's folder.\n"
         "                         An output left empty is <picture base name>.png in --output-dir, or else in\n"
         "                         the manifest's folder. Does not mix with PICTURE, -o, --primary, --secondary\n"
         "  --settings FILE        a settings file in the settings.ini format; missing keys take their read defaults\n"
         "                         (default: the settings file of the Brenvale window, when there is one)\n"
         "  --range L,T,R,B        the range of the picture that becomes the base icon, four numbers, fractions\n"
         "                         allowed; default 0,0,44,44\n"
         "  --primary N=TEXT       primary caption text of icon N (1-4); repeatable\n"
         "  --secondary N=TEXT     secondary caption text of icon N (1-4); repeatable\n"
         "  -h, --help             show this help\n"
         "  --version              show the version\n"
         "\n"
         "An input picture is never overwritten: a picture whose output is the same file as an input fails, as does\n"
         "one whose output was already written for an earlier picture, or whose range lies outside it. -o FILE and\n"
         "a manifest's output column replace an existing FILE.\n"
         "Exit status: 0 when everything was written; 1 when one or more pictures failed (each named on stderr with\n"
         "the reason, in command-line or manifest order; the others are still written; nothing is written for a\n"
         "failed picture); 2 on a usage error, a manifest that cannot be used (MANIFEST:LINE: reason; nothing is\n"
         "written) or a settings file that cannot be used.\n";
}

TRenderRequest ParseRenderArguments(const std::vector<std::string>& args) {
  TRenderRequest r;
  bool outputSeen = false;
  bool outputDirSeen = false;
  bool manifestSeen = false;
  bool captionSeen = false;
  bool onlyPictures = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (onlyPictures || arg.empty() || arg[0] != '-' || arg == "-") {
      r.Pictures.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyPictures = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> inlineValue;
    if (arg.rfind("--", 0) == 0) {
      const auto eq = arg.find('=');
      if (eq != std::string::npos) {
        name = arg.substr(0, eq);
        inlineValue = arg.substr(eq + 1);
      }
    }
    const auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) Usage("option " + name + " needs a value");
      return args[++i];
    };
    const auto flag = [&] {
      if (inlineValue) Usage("option " + name + " takes no value");
    };
    if (name == "-h" || name == "--help") {
      flag();
      r.Help = true;
    } else if (name == "--version") {
      flag();
      r.Version = true;
    } else if (name == "-o" || name == "--output") {
      if (outputSeen) Usage("-o/--output given twice");
      outputSeen = true;
      r.Output = value();
      if (r.Output.empty()) Usage("-o/--output needs a file name");
    } else if (name == "--output-dir") {
      if (outputDirSeen) Usage("--output-dir given twice");
      outputDirSeen = true;
      r.OutputDir = value();
      if (r.OutputDir.empty()) Usage("--output-dir needs a folder");
    } else if (name == "--manifest") {
      if (manifestSeen) Usage("--manifest given twice");
      manifestSeen = true;
      r.Manifest = value();
      if (r.Manifest.empty()) Usage("--manifest needs a file name");
    } else if (name == "--overwrite") {
      flag();
      r.Overwrite = true;
    } else if (name == "--settings") {
      r.Settings = value();
      if (r.Settings.empty()) Usage("--settings needs a file name");
    } else if (name == "--range") {
      r.RangeText = value();
      r.Range = ParseRange(r.RangeText);
    } else if (name == "--primary") {
      captionSeen = true;
      ParseCaption(name, value(), r.Primary);
    } else if (name == "--secondary") {
      captionSeen = true;
      ParseCaption(name, value(), r.Secondary);
    } else {
      Usage("unknown option " + name);
    }
  }
  if (r.Help || r.Version) return r;
  if (manifestSeen) {
    // Each row names its picture, output and captions.
    if (!r.Pictures.empty()) Usage("--manifest takes no picture arguments: its rows name the pictures");
    if (outputSeen) Usage("--manifest does not mix with -o: give rows an output column, or use --output-dir DIR");
    if (captionSeen) Usage("--manifest does not mix with --primary or --secondary: give rows caption columns");
    return r;
  }
  if (r.Pictures.empty()) Usage("no picture given");
  if (outputSeen && outputDirSeen) Usage("give either -o FILE or --output-dir DIR, not both");
  if (!outputSeen && !outputDirSeen) Usage("no output given: use -o FILE or --output-dir DIR");
  if (outputSeen && r.Pictures.size() != 1)
    Usage("-o FILE takes exactly one picture; use --output-dir DIR for several");
  const auto fromStdin = std::count(r.Pictures.begin(), r.Pictures.end(), kStandardStream);
  if (fromStdin > 1) Usage("standard input (-) can be read only once");
  if (fromStdin > 0 && outputDirSeen) Usage("a picture from standard input (-) has no name: write it with -o FILE");
  return r;
}

std::string OutputFileFor(const std::string& dir, const std::string& picture) {
  return DerivedOutput(dir, picture);
}

namespace {

// One strip to make: a picture with its output, range, caption texts and settings.
struct TRenderJob {
  std::string Label;  // how its error line starts: the picture, or MANIFEST:LINE: PICTURE
  TOutputRequest Where;
  TFloatRect Range;
  std::string RangeText;
  std::array<std::optional<std::u16string>, 4> Primary;
  std::array<std::optional<std::u16string>, 4> Secondary;
  std::string Settings;  // a settings file of its own (a manifest row's); empty: the run's
};

std::vector<TRenderJob> CommandLineJobs(const TRenderRequest& request) {
  std::vector<TRenderJob> jobs;
  for (const std::string& picture : request.Pictures) {
    jobs.push_back({picture,
                    {picture, request.Output, request.OutputDir, picture},
                    request.Range,
                    request.RangeText,
                    request.Primary,
                    request.Secondary,
                    {}});
  }
  return jobs;
}

// The whole manifest, read as `cat` would (a file, a pipe, standard input), up to kMaxManifestBytes.
std::string ReadManifest(const std::string& manifest) {
  const bool standardInput = manifest == kStandardStream;
  const std::string name = standardInput ? "(standard input)" : manifest;
  if (standardInput && ::isatty(STDIN_FILENO)) {
    Usage("the manifest - is read from standard input, which is a terminal: redirect it from a file or a pipe");
  }
  const int fd = standardInput ? STDIN_FILENO : ::open(manifest.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  const auto fail = [&](const std::string& reason) -> void {
    if (!standardInput && fd >= 0) ::close(fd);
    Usage("cannot read manifest " + name + ": " + reason);
  };
  if (fd < 0) fail(SystemErrorText(errno));
  if (!standardInput && ::isatty(fd)) fail("it is a terminal");
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(SystemErrorText(errno));
    if (n <= 0) break;
    if (text.size() + static_cast<std::size_t>(n) > kMaxManifestBytes) {
      fail("it is larger than " + std::to_string(kMaxManifestBytes >> 20) + " MiB");
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!standardInput) ::close(fd);
  return text;
}

// The jobs of a manifest's rows. Paths are relative to the manifest's folder (the working folder for standard
// input). A manifest that cannot be used throws TUsageError "MANIFEST:LINE: reason".
std::vector<TRenderJob> ManifestJobs(const TRenderRequest& request) {
  const bool standardInput = request.Manifest == kStandardStream;
  const std::string name = standardInput ? "(standard input)" : request.Manifest;
  const std::string text = ReadManifest(request.Manifest);
  const auto slash = request.Manifest.find_last_of('/');
  const std::string folder = standardInput || slash == std::string::npos ? "."
                             : slash == 0                                ? "/"
                                                                         : request.Manifest.substr(0, slash);
  const auto resolve = [&](const std::string& path) -> std::string {
    if (path.front() == '/') return path;
    if (folder != ".") return folder + "/" + path;
    return path == kStandardStream ? "./-" : path;  // a file named "-", never a standard stream
  };
  std::vector<TManifestRow> rows;
  try {
    rows = ParseManifest(text);
  } catch (const TManifestError& e) {
    Usage(name + ":" + std::to_string(e.Line) + ": " + e.Reason);
  }
  std::vector<TRenderJob> jobs;
  for (const TManifestRow& row : rows) {
    const std::string where = name + ":" + std::to_string(row.Line) + ": ";
    TRenderJob job;
    job.Label = where + row.Picture;
    job.Where.Picture = resolve(row.Picture);
    job.Where.Source = "line " + std::to_string(row.Line);
    if (row.Output.empty()) {
      job.Where.Folder = request.OutputDir.empty() ? folder : request.OutputDir;
    } else {
      job.Where.Output = resolve(row.Output);
    }
    job.Range = request.Range;
    job.RangeText = request.RangeText;
    if (!row.Range.empty()) {
      try {
        job.Range = ParseRange(row.Range, "range");
      } catch (const TUsageError& e) {
        Usage(where + e.Message);
      }
      job.RangeText = row.Range;
    }
    for (std::size_t i = 0; i < 4; ++i) {
      if (!row.Primary[i].empty()) job.Primary[i] = ToU16(row.Primary[i]);
      if (!row.Secondary[i].empty()) job.Secondary[i] = ToU16(row.Secondary[i]);
    }
    if (!row.Settings.empty()) job.Settings = resolve(row.Settings);
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// The compositions of the settings files of a run, each file read once: the run's own (--settings, or the
// window's file) and those of manifest rows.
class TSettingsBook {
 public:
  // Reads the run's settings when `needed`. The settings named by --settings must be there and usable: a typo, a
  // pipe or a device never passes silently (and nothing here waits on a pipe). Without --settings, the window's
  // file; when there is none, every key takes its read default, but one that is there and unusable is said, as the
  // window says it. Throws TUsageError for either.
  TSettingsBook(const std::string& named, const std::string& defaultPath, bool needed) {
    if (!needed) return;
    const bool isNamed = !named.empty();
    TConfig config(isNamed ? named : defaultPath);
    config.Load();
    if (config.FileUnusable() || (isNamed && config.LoadError())) {
      throw TUsageError{"cannot use settings file " + config.FileName() + ": " +
                        SettingsProblemText(config.LoadError())};
    }
    run_ = CompositionFromConfig(config);
  }

  // The composition of `path` (empty: the run's), or the reason it cannot be used; the same object for one path.
  const std::variant<TComposition, std::string>& Get(const std::string& path) {
    if (path.empty()) return run_;
    const auto known = files_.find(path);
    if (known != files_.end()) return known->second;
    TConfig config(path);
    config.Load();
    std::variant<TComposition, std::string> entry;
    if (config.FileUnusable() || config.LoadError()) {
      entry = "cannot use settings file " + path + ": " + SettingsProblemText(config.LoadError());
    } else {
      entry = CompositionFromConfig(config);
    }
    return files_.emplace(path, std::move(entry)).first->second;
  }

 private:
  std::variant<TComposition, std::string> run_;
  std::map<std::string, std::variant<TComposition, std::string>> files_;
};

// The caption layers of a run of consecutive strips with one composition. They are drawn on the calling thread
// (text may need Qt) while the workers decode, and dropped once the last of those strips has been captured.
struct TCaptionSlot {
  TComposition Composition;
  std::size_t FirstJob = 0;
  std::size_t Pending = 0;  // strips still to use the layers
  bool Ready = false;       // drawn (or failed)
  std::exception_ptr Failure;
  TCaptionLayerSet Layers;
  std::array<TLayerRef, 2 * kIconCount> Refs{};
};

// Drawn caption layers held at once: one set in use, the next drawn ahead. A caption box may be as large as
// 2048x2048 pixels a layer, so this is what bounds the batch's memory for captions.
constexpr std::size_t kLiveCaptionSlots = 2;

// A batch of strips on worker threads. Error lines wait for the strips before them, so `err` reads in the batch's
// order; the progress line moves on as strips finish.
class TBatch {
 public:
  TBatch(std::vector<TRenderJob> jobs, std::vector<TOutputPlan> plans, TSettingsBook& settings, std::FILE* err,
         bool progress)
      : jobs_(std::move(jobs)),
        plans_(std::move(plans)),
        count_(jobs_.size()),
        err_(err),
        showProgress_(progress && count_ > 1),
        failures_(count_),
        done_(count_, 0),
        written_(count_, 0),
        slotOf_(count_, 0),
        budget_(TDecodeBudget::kRendererBytes) {
    // Consecutive strips of the same settings and captions share their layers.
    for (std::size_t n = 0; n < count_; ++n) {
      failures_[n] = plans_[n].Failure;
      const auto& composition = settings.Get(jobs_[n].Settings);
      if (failures_[n].empty() && std::holds_alternative<std::string>(composition)) {
        failures_[n] = std::get<std::string>(composition);
      }
      const TComposition* base = std::get_if<TComposition>(&composition);
      const bool sameAsBefore = n > 0 && base != nullptr && jobs_[n].Settings == jobs_[n - 1].Settings &&
                                jobs_[n].Primary == jobs_[n - 1].Primary &&
                                jobs_[n].Secondary == jobs_[n - 1].Secondary && !slots_.empty();
      if (!sameAsBefore) {
        slots_.push_back(std::make_unique<TCaptionSlot>());
        TCaptionSlot& slot = *slots_.back();
        slot.FirstJob = n;
        if (base != nullptr) slot.Composition = *base;
        for (std::size_t i = 0; i < 4; ++i) {
          if (jobs_[n].Primary[i]) slot.Composition.Primary.Text[i] = *jobs_[n].Primary[i];
          if (jobs_[n].Secondary[i]) slot.Composition.Secondary.Text[i] = *jobs_[n].Secondary[i];
        }
      }
      slotOf_[n] = slots_.size() - 1;
      if (failures_[n].empty()) ++slots_.back()->Pending;
    }
  }

  // Renders every strip; returns the exit status.
  int Run(const std::function<TGlyphRasterizer&()>& rasterizer) {
    // Two workers a core: one that waits for its file to reach the disk leaves the core to another.
    const std::size_t workers =
        std::min<std::size_t>(std::clamp(2 * std::thread::hardware_concurrency(), 2u, 8u), count_);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < workers; ++i) threads.emplace_back([this] { Work(); });
    DrawCaptions(rasterizer);
    for (auto& t : threads) t.join();
    if (showProgress_) std::fprintf(err_, "\r\033[K");
    std::fflush(err_);
    return status_;
  }

 private:
  // On the calling thread: each slot's layers, in the batch's order, at most kLiveCaptionSlots at a time.
  void DrawCaptions(const std::function<TGlyphRasterizer&()>& rasterizer) {
    for (const auto& owned : slots_) {
      TCaptionSlot& slot = *owned;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return liveSlots_ < kLiveCaptionSlots; });
        if (slot.Pending == 0) continue;
        ++liveSlots_;
      }
      try {
        // Qt is started only when some caption has text to show.
        if (CompositionShowsText(slot.Composition)) {
          DrawCompositionCaptions(slot.Composition, slot.Layers, rasterizer());
        } else {
          DrawCompositionCaptions(slot.Composition, slot.Layers, NoTextRasterizer());
        }
        slot.Refs = CompositionLayerRefs(slot.Composition, slot.Layers);
      } catch (...) {
        slot.Failure = std::current_exception();
      }
      const std::lock_guard<std::mutex> lock(mutex_);
      slot.Ready = true;
      if (slot.Pending == 0) Release(slot);
      changed_.notify_all();
    }
  }

  // Drops a slot's layers once drawn and no longer needed (the mutex is held).
  void Release(TCaptionSlot& slot) {
    slot.Layers = {};
    slot.Refs = {};
    --liveSlots_;
    changed_.notify_all();
  }

  void Work() {
    for (std::size_t n = next_++; n < count_; n = next_++) {
      if (failures_[n].empty()) {
        bool captionsUsed = false;
        try {
          Render(n, captionsUsed);
        } catch (const std::exception& e) {
          failures_[n] = e.what();
        }
        if (!captionsUsed) DoneWithCaptions(n);
      }
      Finish(n);
    }
  }

  void Render(std::size_t n, bool& captionsUsed) {
    const TRenderJob& job = jobs_[n];
    TBaseIconOptions options;
    options.Budget = &budget_;
    // A range that covers no pixel of a picture is told as soon as the picture's header gives its size.
    options.OnSize = [&job](TSize size) {
      if (!RangeCoversPicture(job.Range, size.cx, size.cy)) {
        throw EBrenvaleError("the range " + job.RangeText + " lies outside the picture (" + std::to_string(size.cx) +
                             "x" + std::to_string(size.cy) + ")");
      }
    };
    // Each picture is decoded only as far as its base icon needs.
    const TBaseIconLoad load = LoadBaseIcon(PictureFile(job.Where.Picture), job.Range, options);
    const TCaptionSlot& slot = AwaitCaptions(n);
    TBitmap32 strip;
    ComposeStrip(load.BaseIcon, slot.Composition.Strip, strip);
    const TBitmap32 image = CaptureComposite(strip, slot.Refs);
    captionsUsed = true;
    DoneWithCaptions(n);
    ClaimOutput(n);
    WriteStrip(n, EncodePng(image));
    const std::lock_guard<std::mutex> lock(mutex_);
    written_[n] = 1;
  }

  const TCaptionSlot& AwaitCaptions(std::size_t n) {
    TCaptionSlot& slot = *slots_[slotOf_[n]];
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return slot.Ready; });
    if (slot.Failure) std::rethrow_exception(slot.Failure);
    return slot;
  }

  void DoneWithCaptions(std::size_t n) {
    TCaptionSlot& slot = *slots_[slotOf_[n]];
    const std::lock_guard<std::mutex> lock(mutex_);
    if (--slot.Pending == 0 && slot.Ready) Release(slot);
  }

  // Waits until every earlier strip of the same output has finished; the one that wrote it, if any, keeps the
  // output. Strips are taken in the batch's order, so the ones waited for are being worked on already.
  void ClaimOutput(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::vector<std::size_t>& earlier = plans_[n].EarlierSameOutput;
    changed_.wait(lock, [&] { return std::all_of(earlier.begin(), earlier.end(), [&](auto m) { return done_[m]; }); });
    for (const std::size_t m : earlier) {
      if (written_[m]) throw EBrenvaleError(AlreadyWrittenText(plans_[n].Output, jobs_[m].Where.Source));
    }
  }

  void WriteStrip(std::size_t n, const std::string& png) {
    const TOutputPlan& plan = plans_[n];
    if (plan.Output == kStandardStream) {
      try {
        WriteAll(STDOUT_FILENO, png);
      } catch (const std::system_error& e) {
        throw EFileError("Cannot write to standard output. " + e.code().message());
      }
      return;
    }
    try {
      ReplaceFileContents(plan.Output, png, {.Special = TSpecialTarget::Stream, .ReplaceExisting = plan.MayReplace});
    } catch (const std::system_error& e) {
      // A file that appeared at a derived name since the batch was planned stays as well.
      if (!plan.MayReplace && e.code() == std::errc::file_exists) throw EBrenvaleError(AlreadyExistsText(plan.Output));
      throw EFileError("Cannot create file \"" + plan.Output + "\". " + e.code().message());
    }
  }

  void Finish(std::size_t n) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++finished_;
    done_[n] = 1;
    for (; reported_ < count_ && done_[reported_]; ++reported_) {
      if (failures_[reported_].empty()) continue;
      if (showProgress_) std::fprintf(err_, "\r\033[K");
      std::fprintf(err_, "%s: %s\n", jobs_[reported_].Label.c_str(), failures_[reported_].c_str());
      status_ = 1;
    }
    if (showProgress_) {
      std::fprintf(err_, "\r\033[K[%zu/%zu] %s", finished_, count_, BaseName(jobs_[n].Where.Picture).c_str());
    }
    std::fflush(err_);
    changed_.notify_all();
  }

  const std::vector<TRenderJob> jobs_;
  const std::vector<TOutputPlan> plans_;
  const std::size_t count_;
  std::FILE* const err_;
  const bool showProgress_;
  std::vector<std::string> failures_;  // each written by the one worker of its strip before Finish
  std::vector<std::unique_ptr<TCaptionSlot>> slots_;

  std::mutex mutex_;  // guards what follows, and the slots' Pending, Ready and layers
  std::condition_variable changed_;
  std::vector<char> done_;
  std::vector<char> written_;
  std::vector<std::size_t> slotOf_;
  std::size_t liveSlots_ = 0;
  std::size_t finished_ = 0;
  std::size_t reported_ = 0;
  int status_ = 0;

  std::atomic<std::size_t> next_{0};
  // The pictures that must be held whole (a progressive JPEG, a WebP) share this.
  TDecodeBudget budget_;
};

}  // namespace

int RunRender(const TRenderRequest& request, const std::string& defaultSettingsPath,
              const std::function<TGlyphRasterizer&()>& rasterizer, std::FILE* err, bool progress) {
  std::vector<TRenderJob> jobs = request.Manifest.empty() ? CommandLineJobs(request) : ManifestJobs(request);
  const bool runSettingsUsed =
      request.Manifest.empty() ||
      std::any_of(jobs.begin(), jobs.end(), [](const TRenderJob& job) { return job.Settings.empty(); });
  TSettingsBook settings(request.Settings, defaultSettingsPath, runSettingsUsed);
  if (request.Output == kStandardStream && ::isatty(STDOUT_FILENO)) {
    throw TUsageError{"-o - writes the PNG to standard output, which is a terminal: redirect it to a file or a pipe"};
  }
  if (std::count(request.Pictures.begin(), request.Pictures.end(), kStandardStream) > 0 && ::isatty(STDIN_FILENO)) {
    throw TUsageError{
        "the picture - is read from standard input, which is a terminal: redirect it from a file or a "
        "pipe"};
  }

  if (!request.OutputDir.empty()) {
    try {
      CreateFolders(request.OutputDir, 0777);
    } catch (const std::system_error& e) {
      std::fprintf(err, "brenvale-render: Cannot create folder \"%s\". %s\n", request.OutputDir.c_str(),
                   e.code().message().c_str());
      std::fflush(err);
      return 1;
    }
  }

  std::vector<TOutputRequest> where;
  for (const TRenderJob& job : jobs) where.push_back(job.Where);
  std::vector<TOutputPlan> plans = PlanOutputs(where, request.Overwrite, LookAtFile);
  TBatch batch(std::move(jobs), std::move(plans), settings, err, progress);
  return batch.Run(rasterizer);
}
