#include "RenderCli.h"

#include <QString>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "BaseIcon.h"
#include "BrenvaleConfigU.h"
#include "CaptionText.h"
#include "Compose.h"
#include "ConfigComposition.h"
#include "DecodeBudget.h"
#include "Errors.h"
#include "ImageLoader.h"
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

TFloatRect ParseRange(const std::string& text) {
  float v[4];
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t comma = i < 3 ? text.find(',', start) : std::string::npos;
    if (i < 3 && comma == std::string::npos) Usage("--range takes four numbers L,T,R,B, got '" + text + "'");
    const std::string part = text.substr(start, i < 3 ? comma - start : std::string::npos);
    if (!ParseFloat(part, v[i])) Usage("--range takes four numbers L,T,R,B, got '" + text + "'");
    start = comma + 1;
  }
  if (!(v[2] > v[0] && v[3] > v[1])) Usage("--range needs R > L and B > T, got '" + text + "'");
  // Whole pixels of the range are what counts; beyond the int range nothing is left to cut.
  for (float f : v) {
    if (std::fabs(f) > 1e9f) Usage("--range values must lie within +-1e9, got '" + text + "'");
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

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string RenderUsage() {
  return "Usage: brenvale-render [OPTIONS] PICTURE...\n"
         "Composes the 176x44 icon strip of each picture (BMP, GIF, JPEG, PNG or WebP) as the Brenvale window does,\n"
         "and writes it as a PNG file.\n"
         "\n"
         "  -o, --output FILE      write the strip of the one PICTURE to FILE\n"
         "  --output-dir DIR       with one or more pictures: write DIR/<picture base name without extension>.png\n"
         "                         for each\n"
         "  --settings FILE        a settings file in the settings.ini format; missing keys take their read defaults\n"
         "                         (default: settings.ini beside the executable when it exists, else every read\n"
         "                         default)\n"
         "  --range L,T,R,B        the range of the picture that becomes the base icon, four numbers, fractions\n"
         "                         allowed; default 0,0,44,44\n"
         "  --primary N=TEXT       primary caption text of icon N (1-4); repeatable\n"
         "  --secondary N=TEXT     secondary caption text of icon N (1-4); repeatable\n"
         "  -h, --help             show this help\n"
         "  --version              show the version\n"
         "\n"
         "Exit status: 0 when everything was written; 1 when one or more pictures failed (each named on stderr with\n"
         "the reason; the others are still written; nothing is written for a failed picture); 2 on a usage error.\n";
}

TRenderRequest ParseRenderArguments(const std::vector<std::string>& args) {
  TRenderRequest r;
  bool outputSeen = false;
  bool outputDirSeen = false;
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
    } else if (name == "--settings") {
      r.Settings = value();
      if (r.Settings.empty()) Usage("--settings needs a file name");
    } else if (name == "--range") {
      r.Range = ParseRange(value());
    } else if (name == "--primary") {
      ParseCaption(name, value(), r.Primary);
    } else if (name == "--secondary") {
      ParseCaption(name, value(), r.Secondary);
    } else {
      Usage("unknown option " + name);
    }
  }
  if (r.Help || r.Version) return r;
  if (r.Pictures.empty()) Usage("no picture given");
  if (outputSeen && outputDirSeen) Usage("give either -o FILE or --output-dir DIR, not both");
  if (!outputSeen && !outputDirSeen) Usage("no output given: use -o FILE or --output-dir DIR");
  if (outputSeen && r.Pictures.size() != 1)
    Usage("-o FILE takes exactly one picture; use --output-dir DIR for several");
  return r;
}

std::string OutputFileFor(const std::string& dir, const std::string& picture) {
  std::string base = BaseName(picture);
  const auto dot = base.find_last_of('.');
  if (dot != std::string::npos && dot > 0) base.erase(dot);
  std::string folder = dir;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + "/" + base + ".png";
}

int RunRender(const TRenderRequest& request, const std::string& defaultSettingsPath,
              const std::function<TGlyphRasterizer&()>& rasterizer, std::FILE* err, bool progress) {
  if (!request.Settings.empty()) {
    try {
      (void)ReadFileContents(request.Settings);  // the named file must be there: a typo should not pass silently
    } catch (const std::system_error& e) {
      throw TUsageError{"cannot read settings file " + request.Settings + ": " + SystemErrorText(e.code().value())};
    }
  }
  // Without --settings: settings.ini beside the program; when there is none, every key takes its read default.
  TConfig config(request.Settings.empty() ? defaultSettingsPath : request.Settings);
  config.Load();

  TComposition composition = CompositionFromConfig(config);
  for (std::size_t i = 0; i < 4; ++i) {
    if (request.Primary[i]) composition.Primary.Text[i] = *request.Primary[i];
    if (request.Secondary[i]) composition.Secondary.Text[i] = *request.Secondary[i];
  }

  const std::size_t count = request.Pictures.size();
  const bool showProgress = progress && count > 1;

  // Each picture's output, claimed in the order given: a second picture of the same base name fails instead of
  // overwriting the first one's strip.
  std::vector<std::string> outputs(count);
  std::vector<std::string> failures(count);
  std::map<std::string, std::size_t> claims;
  for (std::size_t n = 0; n < count; ++n) {
    const std::string& picture = request.Pictures[n];
    outputs[n] = request.OutputDir.empty() ? request.Output : OutputFileFor(request.OutputDir, picture);
    const auto [claim, fresh] = claims.emplace(outputs[n], n);
    if (!fresh) failures[n] = "its output " + outputs[n] + " is already written for " + request.Pictures[claim->second];
  }

  // The caption layers do not depend on the picture: drawn once for the whole batch, on this thread (text goes
  // through Qt), while the pictures are already being decoded.
  TCaptionLayerSet layers;
  std::array<TLayerRef, 2 * kIconCount> refs{};
  std::mutex captionsMutex;
  std::condition_variable captionsDrawn;
  bool captionsReady = false;
  std::exception_ptr captionsFailure;

  // The pictures are independent of each other: the cores share them out. Everything a picture needs is the
  // core's, which keeps no shared state (the caption layers are only read once drawn).
  std::mutex report;
  std::size_t finished = 0;
  int status = 0;
  const auto finish = [&](std::size_t n) {
    const std::lock_guard<std::mutex> lock(report);
    ++finished;
    if (!failures[n].empty()) {
      if (showProgress) std::fprintf(err, "\r\033[K");
      std::fprintf(err, "%s: %s\n", request.Pictures[n].c_str(), failures[n].c_str());
      status = 1;
    }
    if (showProgress) {
      std::fprintf(err, "\r\033[K[%zu/%zu] %s", finished, count, BaseName(request.Pictures[n]).c_str());
    }
    std::fflush(err);
  };
  const auto awaitCaptions = [&] {
    std::unique_lock<std::mutex> lock(captionsMutex);
    captionsDrawn.wait(lock, [&] { return captionsReady; });
    if (captionsFailure) std::rethrow_exception(captionsFailure);
  };
  // Each picture is decoded only as far as its base icon needs; the pictures that must be held whole share this.
  TDecodeBudget budget(TDecodeBudget::kRendererBytes);
  TBaseIconOptions loadOptions;
  loadOptions.Budget = &budget;
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t n = next++; n < count; n = next++) {
      if (failures[n].empty()) {
        try {
          const TBaseIconLoad load = LoadBaseIcon(request.Pictures[n], request.Range, loadOptions);
          TBitmap32 strip;
          ComposeStrip(load.BaseIcon, composition.Strip, strip);
          awaitCaptions();
          SavePngFile(outputs[n], CaptureComposite(strip, refs));
        } catch (const std::exception& e) {
          failures[n] = e.what();
        }
      }
      finish(n);
    }
  };

  // Two workers a core: one that waits for its file to reach the disk leaves the core to another.
  const std::size_t workers = std::min<std::size_t>(std::clamp(2 * std::thread::hardware_concurrency(), 2u, 8u), count);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < workers; ++i) threads.emplace_back(work);
  try {
    // Qt is started only when some caption has text to show.
    if (CompositionShowsText(composition)) {
      DrawCompositionCaptions(composition, layers, rasterizer());
    } else {
      DrawCompositionCaptions(composition, layers, NoTextRasterizer());
    }
    refs = CompositionLayerRefs(composition, layers);
  } catch (...) {
    captionsFailure = std::current_exception();
  }
  {
    const std::lock_guard<std::mutex> lock(captionsMutex);
    captionsReady = true;
  }
  captionsDrawn.notify_all();
  for (auto& t : threads) t.join();
  if (showProgress) std::fprintf(err, "\r\033[K");
  return status;
}
