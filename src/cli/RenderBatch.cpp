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

#include "RenderCli.h"
#include "base/Errors.h"
#include "caption/CaptionText.h"
#include "codec/DecodeBudget.h"
#include "codec/ImageLoader.h"
#include "codec/PngWriter.h"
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
      const TRenderJob& job = jobs_[n];
      const bool sameAsBefore = n > 0 && base != nullptr && job.Settings == jobs_[n - 1].Settings &&
                                job.Primary == jobs_[n - 1].Primary && job.Secondary == jobs_[n - 1].Secondary &&
                                job.Scales == jobs_[n - 1].Scales && job.Background == jobs_[n - 1].Background &&
                                job.Smooth == jobs_[n - 1].Smooth && !slots_.empty();
      if (!sameAsBefore) {
        slots_.push_back(std::make_unique<TCaptionSlot>());
        TCaptionSlot& slot = *slots_.back();
        if (base != nullptr) slot.Composition = *base;
        for (std::size_t i = 0; i < 4; ++i) {
          if (job.Primary[i]) slot.Composition.Primary.Text[i] = *job.Primary[i];
          if (job.Secondary[i]) slot.Composition.Secondary.Text[i] = *job.Secondary[i];
        }
        // The command line and a manifest's cells go before the settings file's choices.
        if (job.Background) slot.Composition.Strip.Background = *job.Background;
        if (job.Smooth) slot.Composition.Strip.Smooth = *job.Smooth;
        slot.Scales = job.Scales.empty() ? std::vector<int>{1} : job.Scales;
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
      if (!RangeCoversPicture(job.Range, size.cx, size.cy)) {
        throw EBrenvaleError("the range " + job.RangeText + " lies outside the picture (" + std::to_string(size.cx) +
                             "x" + std::to_string(size.cy) + ")");
      }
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
    }
    captionsUsed = true;
    DoneWithCaptions(n);
    ClaimOutput(n);
    for (std::size_t i = 0; i < files.size(); ++i) {
      WriteStrip(plans_[n].Files[i], files[i]);
      // A picture that wrote one of its files keeps it, even when a later one fails.
      const std::lock_guard<std::mutex> lock(mutex_);
      written_[n] = 1;
    }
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

  void WriteStrip(const TOutputPlan& plan, const std::string& png) {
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
  const std::vector<TPictureOutputs> plans_;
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
  std::size_t liveSets_ = 0;
  std::size_t finished_ = 0;
  std::size_t reported_ = 0;
  int status_ = 0;

  std::atomic<std::size_t> next_{0};
  // The pictures that must be held whole (a progressive JPEG, a WebP) share this.
  TDecodeBudget budget_;
};

}  // namespace

TSettingsBook::TSettingsBook(const std::string& named, const std::string& defaultPath, bool needed) {
  if (!needed) return;
  const bool isNamed = !named.empty();
  // Named settings are read as cat reads them (a pipe, /dev/null, process substitution) and must be usable.
  TConfig config(isNamed ? named : defaultPath);
  config.Load(isNamed ? TIniSource::AnyStream : TIniSource::RegularFile);
  if (config.FileUnusable() || (isNamed && config.LoadError())) {
    throw TUsageError{"cannot use settings file " + config.FileName() + ": " + SettingsProblemText(config.LoadError())};
  }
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
                const std::function<TGlyphRasterizer&()>& rasterizer, std::FILE* err, bool progress) {
  TBatch batch(std::move(jobs), std::move(plans), settings, err, progress);
  return batch.Run(rasterizer);
}
