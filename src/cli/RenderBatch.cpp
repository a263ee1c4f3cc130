#include "RenderBatch.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "CaptionNotes.h"
#include "RenderCli.h"
#include "ShownText.h"
#include "base/Errors.h"
#include "caption/CaptionText.h"
#include "codec/DecodeBudget.h"
#include "codec/ImageLoader.h"
#include "codec/PngWriter.h"
#include "files/FileIdentity.h"
#include "files/SafeFile.h"
#include "raster/BaseIcon.h"
#include "settings/BrenvaleConfigU.h"
#include "settings/ConfigComposition.h"

namespace {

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

// The caption layers of a run of consecutive strips with one composition and the same scales, a set a scale. They
// are drawn on the calling thread (the font stack is started there, once) while the workers decode, and dropped once
// the last of those strips has been captured.
struct TCaptionSlot {
  TComposition Composition;
  std::vector<int> Scales;
  std::size_t Pending = 0;  // strips still to use the layers
  bool Ready = false;       // drawn (or failed)
  std::exception_ptr Failure;
  std::vector<TCaptionLayerSet> Layers;  // one a scale
};

// Drawn caption layer sets held at once: one in use, the next drawn ahead (or the sets of one strip's scales). A
// caption box may be as large as 2048x2048 pixels a layer, so this is what bounds the batch's memory for captions.
constexpr std::size_t kLiveCaptionSets = 2;

// A batch of strips on worker threads. Error lines wait for the strips before them, so `err` reads in the batch's
// order; the progress line moves on as strips finish.
class TBatch {
 public:
  TBatch(std::vector<TRenderJob> jobs, std::vector<TPictureOutputs> plans, TSettingsBook& settings, std::FILE* err,
         bool progress, bool verbose)
      : jobs_(std::move(jobs)),
        plans_(std::move(plans)),
        count_(jobs_.size()),
        err_(err),
        showProgress_(progress && count_ > 1),
        verbose_(verbose),
        failures_(count_),
        notes_(count_),
        done_(count_, 0),
        written_(count_, 0),
        slotOf_(count_, 0),
        budget_(TDecodeBudget::kRendererBytes) {
    // Consecutive strips of the same settings and captions share their layers. A strip that fails already needs
    // none. Each caption text moves from its job into its slot, so the batch holds it once.
    const TRenderJob* previous = nullptr;  // the last strip that has a slot, without its captions
    std::array<std::optional<std::u16string>, 4> previousPrimary, previousSecondary;
    for (std::size_t n = 0; n < count_; ++n) {
      TRenderJob& job = jobs_[n];
      failures_[n] = plans_[n].Failure;
      const auto& composition = settings.Get(job.Settings);
      if (failures_[n].empty() && std::holds_alternative<std::string>(composition)) {
        failures_[n] = std::get<std::string>(composition);
      }
      if (!failures_[n].empty()) {
        job.Primary = {};
        job.Secondary = {};
        continue;
      }
      const TComposition& base = std::get<TComposition>(composition);
      const bool sameAsBefore = previous != nullptr && job.Settings == previous->Settings &&
                                job.Primary == previousPrimary && job.Secondary == previousSecondary &&
                                job.Scales == previous->Scales && job.Background == previous->Background &&
                                job.Smooth == previous->Smooth;
      if (!sameAsBefore) {
        slots_.push_back(std::make_unique<TCaptionSlot>());
        TCaptionSlot& slot = *slots_.back();
        slot.Composition = base;
        for (std::size_t i = 0; i < 4; ++i) {
          if (job.Primary[i]) slot.Composition.Primary.Text[i] = *job.Primary[i];
          if (job.Secondary[i]) slot.Composition.Secondary.Text[i] = *job.Secondary[i];
        }
        // The command line and a manifest's cells go before the settings file's choices.
        if (job.Background) slot.Composition.Strip.Background = *job.Background;
        if (job.Smooth) slot.Composition.Strip.Smooth = *job.Smooth;
        slot.Scales = job.Scales.empty() ? std::vector<int>{1} : job.Scales;
      }
      previous = &job;
      previousPrimary = std::move(job.Primary);
      previousSecondary = std::move(job.Secondary);
      job.Primary = {};
      job.Secondary = {};
      slotOf_[n] = slots_.size() - 1;
      ++slots_.back()->Pending;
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
  // On the calling thread: each slot's layers, in the batch's order, at most kLiveCaptionSets at a time (or the sets
  // of one slot, when it has more scales).
  void DrawCaptions(const std::function<TGlyphRasterizer&()>& rasterizer) {
    for (const auto& owned : slots_) {
      TCaptionSlot& slot = *owned;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return liveSets_ == 0 || liveSets_ + slot.Scales.size() <= kLiveCaptionSets; });
        if (slot.Pending == 0) continue;
        liveSets_ += slot.Scales.size();
      }
      try {
        // The fonts are loaded only when some caption has text to show.
        TGlyphRasterizer& glyphs = CompositionShowsText(slot.Composition) ? rasterizer() : NoTextRasterizer();
        slot.Layers.resize(slot.Scales.size());
        for (std::size_t i = 0; i < slot.Scales.size(); ++i) {
          DrawCompositionCaptions(slot.Composition, slot.Layers[i], glyphs, slot.Scales[i]);
          if (verbose_) FindCaptionCuts(slot.Composition, slot.Layers[i], glyphs);
        }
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
    liveSets_ -= slot.Scales.size();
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
      if (RangeCoversPicture(job.Range, size.cx, size.cy)) return;
      const TFloatRect& r = job.Range;
      // A range thinner than a pixel covers none wherever it lies; saying that it lies outside would mislead.
      if (double{r.Right} - r.Left < 1 || double{r.Bottom} - r.Top < 1) {
        throw EBrenvaleError("the range " + job.RangeText + " is less than one pixel wide or high");
      }
      throw EBrenvaleError("the range " + job.RangeText + " lies outside the picture (" + std::to_string(size.cx) +
                           "x" + std::to_string(size.cy) + ")");
    };
    // Each picture is decoded once, only as far as its base icons need.
    const TCaptionSlot& slot = *slots_[slotOf_[n]];
    options.Scales = slot.Scales;
    options.Style = slot.Composition.Strip.CutStyle();
    // An SVG is drawn at its width (or default size) and again at each scale, by the SVG helper.
    options.Svg.Width = job.SvgWidth;
    TBaseIconLoad load;
    try {
      load = LoadBaseIcon(PictureFile(job.Where.Picture), job.Range, options);
    } catch (const ESvgNoSize&) {
      throw EImageError(job.FromManifest ? "The SVG file gives no size; choose one in the svg-width column."
                                         : "The SVG file gives no size; choose one with --svg-width.");
    }
    AwaitCaptions(n);
    // Every file is encoded before any is written.
    std::vector<std::string> files;
    for (std::size_t i = 0; i < slot.Scales.size(); ++i) {
      const TBitmap32 image = RenderStrip(load.Icon(i), slot.Composition, slot.Layers[i], slot.Scales[i]);
      files.push_back(EncodePng(image, StripPngColor(slot.Composition.Strip.Background)));
      if (verbose_) {
        // A caption cut at any of the scales is said once.
        for (std::string& note : CutCaptionNotes(job.Label, slot.Composition, slot.Layers[i])) {
          if (std::find(notes_[n].begin(), notes_[n].end(), note) == notes_[n].end()) notes_[n].push_back(note);
        }
      }
    }
    captionsUsed = true;
    DoneWithCaptions(n);
    ClaimOutput(n);
    // A picture that wrote one of its files keeps it, even when a later one fails.
    for (std::size_t i = 0; i < files.size(); ++i) WriteStrip(n, i, files[i]);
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

  // Waits until every earlier strip of the same outputs has finished; the one that wrote one of them, if any, keeps
  // it. Strips are taken in the batch's order, so the ones waited for are being worked on already.
  void ClaimOutput(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (const TOutputPlan& file : plans_[n].Files) {
      const std::vector<std::size_t>& earlier = file.EarlierSameOutput;
      changed_.wait(lock,
                    [&] { return std::all_of(earlier.begin(), earlier.end(), [&](auto m) { return done_[m]; }); });
      for (const std::size_t m : earlier) {
        if (written_[m]) throw EBrenvaleError(AlreadyWrittenText(file.Output, jobs_[m].Where.Source));
      }
    }
  }

  // Writes the strip where its plan says. The output is looked at again now, under the mutex: a file this run
  // has written, by whatever name (names that differ only in case on a file system that ignores case, a link
  // made meanwhile), is "already written". A name that is free is written only as a new file, so of two names
  // that turn out to be one file, one writer makes it and the other finds it taken and looks again. A file that
  // appeared at the name since the plan, or a dangling link (whose target another writer may be making), is
  // written alone, once the writes under way are done, so that it is known for what it is.
  void WriteStrip(std::size_t n, std::size_t file, const std::string& png) {
    const TOutputPlan& plan = plans_[n].Files[file];
    if (plan.Output == kStandardStream) {
      try {
        WriteAll(STDOUT_FILENO, png);
      } catch (const std::system_error& e) {
        throw EFileError("Cannot write to standard output. " + e.code().message());
      }
      const std::lock_guard<std::mutex> lock(mutex_);
      written_[n] = 1;
      return;
    }
    for (int attempt = 0;; ++attempt) {
      const TWriteSlot slot = BeginWrite(plan);
      bool wrote = false;
      try {
        const bool free = !slot.Look.NameTaken;
        if (!free && !plan.MayReplace && !slot.Look.Folder) throw EBrenvaleError(AlreadyExistsText(plan.Output));
        ReplaceFileContents(plan.Output, png,
                            {.Special = TSpecialTarget::Stream, .ReplaceExisting = plan.MayReplace && !free});
        wrote = true;
      } catch (const std::system_error& e) {
        EndWrite(slot, n, plan, false);
        // Taken since it was looked at (by this run, or by someone else): looked at once more.
        if (e.code() == std::errc::file_exists && attempt < 3) continue;
        if (!plan.MayReplace && e.code() == std::errc::file_exists)
          throw EBrenvaleError(AlreadyExistsText(plan.Output));
        throw EFileError("Cannot create file \"" + plan.Output + "\". " + e.code().message());
      } catch (...) {
        EndWrite(slot, n, plan, false);
        throw;
      }
      EndWrite(slot, n, plan, wrote);
      return;
    }
  }

  // A write under way: what the output was when it began, and whether it runs alone.
  struct TWriteSlot {
    TFileLook Look;
    bool Alone = false;
    bool Counted = false;  // among the writes under way (a stream into a pipe or a device is not)
  };

  TWriteSlot BeginWrite(const TOutputPlan& plan) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !alone_; });
      TWriteSlot slot;
      slot.Look = LookAtFile(plan.Output, true);
      const TFileLook& now = slot.Look;
      if (now.Error == 0) {
        const auto earlier = writtenFiles_.find(now.Id);
        if (earlier != writtenFiles_.end()) {
          throw EBrenvaleError(AlreadyWrittenText(plan.Output, jobs_[earlier->second].Where.Source));
        }
      }
      const bool stream = now.Error == 0 && !now.Regular && !now.Folder;
      const bool appeared = now.Error == 0 && now.Id != plan.PlannedFile;
      const bool dangling = now.Error != 0 && now.NameTaken;
      slot.Alone = !stream && (appeared || dangling);
      if (slot.Alone && writing_ > 0) {
        changed_.wait(lock, [&] { return writing_ == 0 && !alone_; });
        continue;
      }
      slot.Counted = !stream;
      if (slot.Counted) ++writing_;
      if (slot.Alone) alone_ = true;
      return slot;
    }
  }

  // Ends a write begun by BeginWrite; a strip that was written makes its file known as this strip's output.
  void EndWrite(const TWriteSlot& slot, std::size_t n, const TOutputPlan& plan, bool wrote) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (wrote) {
      written_[n] = 1;
      const TFileLook made = LookAtFile(plan.Output, true);
      if (made.Error == 0) writtenFiles_.emplace(made.Id, n);
    }
    if (slot.Counted) --writing_;
    if (slot.Alone) alone_ = false;
    changed_.notify_all();
  }

  void Finish(std::size_t n) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++finished_;
    done_[n] = 1;
    for (; reported_ < count_ && done_[reported_]; ++reported_) {
      if (failures_[reported_].empty()) {
        ReportNotes(reported_);
        continue;
      }
      if (showProgress_) std::fprintf(err_, "\r\033[K");
      const std::string line = jobs_[reported_].Label + ": " + failures_[reported_];
      std::fprintf(err_, "%s\n", ShownText(line).c_str());
      status_ = 1;
    }
    if (showProgress_) {
      std::fprintf(err_, "\r\033[K[%zu/%zu] %s", finished_, count_,
                   ShownText(BaseName(jobs_[n].Where.Picture)).c_str());
    }
    std::fflush(err_);
    changed_.notify_all();
  }

  // The --verbose lines of a strip that was written (the mutex is held).
  void ReportNotes(std::size_t n) {
    if (!written_[n] || notes_[n].empty()) return;
    if (showProgress_) std::fprintf(err_, "\r\033[K");
    for (const std::string& note : notes_[n]) std::fprintf(err_, "%s\n", ShownText(note).c_str());
  }

  std::vector<TRenderJob> jobs_;  // their captions are in the slots
  const std::vector<TPictureOutputs> plans_;
  const std::size_t count_;
  std::FILE* const err_;
  const bool showProgress_;
  const bool verbose_;
  std::vector<std::string> failures_;            // each written by the one worker of its strip before Finish
  std::vector<std::vector<std::string>> notes_;  // likewise: the --verbose lines of each strip
  std::vector<std::unique_ptr<TCaptionSlot>> slots_;

  std::mutex mutex_;  // guards what follows, and the slots' Pending, Ready and layers
  std::condition_variable changed_;
  std::vector<char> done_;
  std::vector<char> written_;
  std::vector<std::size_t> slotOf_;
  std::size_t liveSets_ = 0;
  std::map<TFileId, std::size_t> writtenFiles_;  // the files this run has written, and the strip of each
  std::size_t writing_ = 0;                      // writes of files under way
  bool alone_ = false;                           // a write that must run alone is under way
  std::size_t finished_ = 0;
  std::size_t reported_ = 0;
  int status_ = 0;

  std::atomic<std::size_t> next_{0};
  // The pictures that must be held whole (a progressive JPEG, a WebP) share this.
  TDecodeBudget budget_;
};

}  // namespace

TSettingsBook::TSettingsBook(const std::string& named, const std::string& defaultPath, bool needed) {
  const bool isNamed = !named.empty();
  const bool standardInput = named == kStandardStream;
  const std::string path = standardInput ? "/dev/stdin" : isNamed ? named : defaultPath;
  runFileName_ = standardInput ? "(standard input)" : path;
  // A file named to be read is an input of the run, whether a row needs it or not.
  if (isNamed) runFileId_ = FileIdentity(path);
  if (!needed) return;
  if (standardInput && ::isatty(STDIN_FILENO)) {
    throw TUsageError{
        "the settings - are read from standard input, which is a terminal: redirect it from a file or a pipe"};
  }
  // Named settings are read as cat reads them (a pipe, /dev/null, process substitution) and must be usable.
  TConfig config(path);
  config.Load(isNamed ? TIniSource::AnyStream : TIniSource::RegularFile);
  if (config.FileUnusable() || (isNamed && config.LoadError())) {
    throw TUsageError{"cannot use settings file " + runFileName_ + ": " + SettingsProblemText(config.LoadError())};
  }
  if (!isNamed && !config.LoadError()) runFileId_ = FileIdentity(path);
  run_ = CompositionFromConfig(config);
}

const std::variant<TComposition, std::string>& TSettingsBook::Get(const std::string& path) {
  if (path.empty()) return run_;
  const auto known = files_.find(path);
  if (known != files_.end()) return known->second;
  TConfig config(path);
  config.Load(TIniSource::AnyStream);
  std::variant<TComposition, std::string> entry;
  if (config.FileUnusable() || config.LoadError()) {
    entry = "cannot use settings file " + path + ": " + SettingsProblemText(config.LoadError());
  } else {
    entry = CompositionFromConfig(config);
  }
  return files_.emplace(path, std::move(entry)).first->second;
}

int RenderBatch(std::vector<TRenderJob> jobs, std::vector<TPictureOutputs> plans, TSettingsBook& settings,
                const std::function<TGlyphRasterizer&()>& rasterizer, std::FILE* err, bool progress, bool verbose) {
  TBatch batch(std::move(jobs), std::move(plans), settings, err, progress, verbose);
  return batch.Run(rasterizer);
}
