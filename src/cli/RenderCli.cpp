#include "RenderCli.h"

#include <sys/stat.h>
#include <unistd.h>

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
#include "PngWriter.h"
#include "SafeFile.h"

namespace {

[[noreturn]] void Usage(const std::string& message) {
  throw TUsageError{message};
}

// UTF-8 to UTF-16; a byte that does not begin a valid, shortest sequence becomes U+FFFD.
std::u16string ToU16(const std::string& utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned c = byte(i);
    const int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    char32_t point = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    bool valid = extra >= 0 && i + static_cast<std::size_t>(extra) < utf8.size() + (extra == 0 ? 1 : 0);
    for (int k = 1; valid && k <= extra; ++k) {
      valid = (byte(i + static_cast<std::size_t>(k)) & 0xC0) == 0x80;
      point = (point << 6) | (byte(i + static_cast<std::size_t>(k)) & 0x3F);
    }
    static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    valid = valid && point >= kLeast[extra < 0 ? 0 : extra] && point <= 0x10FFFF && (point < 0xD800 || point > 0xDFFF);
    if (!valid) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    if (point >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(point));
    }
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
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

// A picture or output of "-" is standard input or output.
constexpr std::string_view kStandardStream = "-";

// The file the loader opens for a picture: standard input through its /dev entry.
std::string PictureFile(const std::string& picture) {
  return picture == kStandardStream ? "/dev/stdin" : picture;
}

std::string OutputName(const std::string& output) {
  return output == kStandardStream ? "(standard output)" : output;
}

// A file as the system knows it, whatever path leads to it.
struct TFileId {
  dev_t Device;
  ino_t Inode;
  auto operator<=>(const TFileId&) const = default;
};

// stat of a path following links, or of `standardFd` for "-".
int StatFile(const std::string& path, int standardFd, struct stat& st) {
  return path == kStandardStream ? ::fstat(standardFd, &st) : ::stat(path.c_str(), &st);
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string RenderUsage() {
  return "Usage: brenvale-render [OPTIONS] PICTURE...\n"
         "Composes the 176x44 icon strip of each picture (BMP, GIF, JPEG, PNG or WebP) as the Brenvale window does,\n"
         "and writes it as a PNG file. A PICTURE of - is read from standard input.\n"
         "\n"
         "  -o, --output FILE      write the strip of the one PICTURE to FILE; - writes it to standard output\n"
         "  --output-dir DIR       with one or more pictures: write DIR/<picture base name without extension>.png\n"
         "                         for each; DIR is created when missing\n"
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
         "one whose output was already written for an earlier picture, or whose range lies outside it.\n"
         "Exit status: 0 when everything was written; 1 when one or more pictures failed (each named on stderr with\n"
         "the reason, in command-line order; the others are still written; nothing is written for a failed\n"
         "picture); 2 on a usage error or a settings file that cannot be used.\n";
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
      r.RangeText = value();
      r.Range = ParseRange(r.RangeText);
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
  const auto fromStdin = std::count(r.Pictures.begin(), r.Pictures.end(), kStandardStream);
  if (fromStdin > 1) Usage("standard input (-) can be read only once");
  if (fromStdin > 0 && outputDirSeen) Usage("a picture from standard input (-) has no name: write it with -o FILE");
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
  // The settings named by --settings must be there and usable: a typo, a pipe or a device never passes silently
  // (and nothing here waits on a pipe). Without --settings, the window's file; when there is none, every key takes
  // its read default, but one that is there and unusable is said, as the window says it.
  const bool namedSettings = !request.Settings.empty();
  TConfig config(namedSettings ? request.Settings : defaultSettingsPath);
  config.Load();
  if (config.FileUnusable() || (namedSettings && config.LoadError())) {
    throw TUsageError{"cannot use settings file " + config.FileName() + ": " + SettingsProblemText(config.LoadError())};
  }
  if (request.Output == kStandardStream && ::isatty(STDOUT_FILENO)) {
    throw TUsageError{"-o - writes the PNG to standard output, which is a terminal: redirect it to a file or a pipe"};
  }
  const std::size_t count = request.Pictures.size();
  if (std::count(request.Pictures.begin(), request.Pictures.end(), kStandardStream) > 0 && ::isatty(STDIN_FILENO)) {
    throw TUsageError{
        "the picture - is read from standard input, which is a terminal: redirect it from a file or a "
        "pipe"};
  }

  TComposition composition = CompositionFromConfig(config);
  for (std::size_t i = 0; i < 4; ++i) {
    if (request.Primary[i]) composition.Primary.Text[i] = *request.Primary[i];
    if (request.Secondary[i]) composition.Secondary.Text[i] = *request.Secondary[i];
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

  const bool showProgress = progress && count > 1;
  std::vector<std::string> outputs(count);
  std::vector<std::string> failures(count);

  // The input pictures as files: an output that is one of them would destroy it, whatever path names it (./x.png,
  // a linked folder, a hard link). A picture that is not there fails here, so that no output written by this run
  // can turn into an input later on.
  std::map<TFileId, std::size_t> inputs;
  for (std::size_t n = 0; n < count; ++n) {
    const std::string& picture = request.Pictures[n];
    struct stat st {};
    if (StatFile(picture, STDIN_FILENO, st) != 0) {
      failures[n] = "Cannot open file \"" + picture + "\". " + SystemErrorText(errno);
      continue;
    }
    inputs.emplace(TFileId{st.st_dev, st.st_ino}, n);
  }
  // Each picture's output, and the earlier pictures of the same output name: their claims are settled in
  // command-line order, whatever order the cores finish in.
  // An output that exists already is known by the file itself, so two names of one file are one output.
  std::vector<std::vector<std::size_t>> earlierSameOutput(count);
  std::map<std::variant<std::string, TFileId>, std::vector<std::size_t>> byOutput;
  for (std::size_t n = 0; n < count; ++n) {
    outputs[n] = request.OutputDir.empty() ? request.Output : OutputFileFor(request.OutputDir, request.Pictures[n]);
    struct stat st {};
    const bool exists = StatFile(outputs[n], STDOUT_FILENO, st) == 0;
    std::vector<std::size_t>& claims =
        exists ? byOutput[TFileId{st.st_dev, st.st_ino}] : byOutput[std::variant<std::string, TFileId>(outputs[n])];
    earlierSameOutput[n] = claims;
    claims.push_back(n);
    if (!failures[n].empty()) continue;
    // Only a regular file can be destroyed by writing it; pipes and devices are streams.
    if (exists && S_ISREG(st.st_mode)) {
      const auto input = inputs.find(TFileId{st.st_dev, st.st_ino});
      if (input != inputs.end()) {
        failures[n] = "its output " + OutputName(outputs[n]) + " is the same file as the picture " +
                      request.Pictures[input->second] + "; nothing is written";
      }
    }
  }

  // The caption layers do not depend on the picture: drawn once for the whole batch, on this thread (the glyph
  // rasteriser is used by one thread), while the pictures are already being decoded.
  TCaptionLayerSet layers;
  std::array<TLayerRef, 2 * kIconCount> refs{};
  std::mutex captionsMutex;
  std::condition_variable captionsDrawn;
  bool captionsReady = false;
  std::exception_ptr captionsFailure;

  // The pictures are independent of each other: the cores share them out. Everything a picture needs is the
  // core's, which keeps no shared state (the caption layers are only read once drawn). Error lines wait for the
  // pictures before them, so stderr reads in command-line order; the progress line moves on as pictures finish.
  std::mutex report;
  std::condition_variable pictureDone;
  std::vector<char> done(count, 0);
  std::vector<char> written(count, 0);
  std::size_t finished = 0;
  std::size_t reported = 0;
  int status = 0;
  const auto finish = [&](std::size_t n) {
    const std::lock_guard<std::mutex> lock(report);
    ++finished;
    done[n] = 1;
    for (; reported < count && done[reported]; ++reported) {
      if (failures[reported].empty()) continue;
      if (showProgress) std::fprintf(err, "\r\033[K");
      std::fprintf(err, "%s: %s\n", request.Pictures[reported].c_str(), failures[reported].c_str());
      status = 1;
    }
    if (showProgress) {
      std::fprintf(err, "\r\033[K[%zu/%zu] %s", finished, count, BaseName(request.Pictures[n]).c_str());
    }
    std::fflush(err);
    pictureDone.notify_all();
  };
  // Waits until every earlier picture of the same output name has finished; the one that wrote it, if any, keeps
  // the name. Pictures are taken in command-line order, so the pictures waited for are being worked on already.
  const auto claimOutput = [&](std::size_t n) {
    std::unique_lock<std::mutex> lock(report);
    const std::vector<std::size_t>& earlier = earlierSameOutput[n];
    pictureDone.wait(lock,
                     [&] { return std::all_of(earlier.begin(), earlier.end(), [&](auto m) { return done[m]; }); });
    for (const std::size_t m : earlier) {
      if (written[m]) {
        throw EBrenvaleError("its output " + OutputName(outputs[n]) + " is already written for " + request.Pictures[m]);
      }
    }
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
  // A range that covers no pixel of a picture is told as soon as the picture's header gives its size.
  loadOptions.OnSize = [&request](TSize size) {
    if (!RangeCoversPicture(request.Range, size.cx, size.cy)) {
      throw EBrenvaleError("the range " + request.RangeText + " lies outside the picture (" + std::to_string(size.cx) +
                           "x" + std::to_string(size.cy) + ")");
    }
  };
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t n = next++; n < count; n = next++) {
      if (failures[n].empty()) {
        try {
          const TBaseIconLoad load = LoadBaseIcon(PictureFile(request.Pictures[n]), request.Range, loadOptions);
          TBitmap32 strip;
          ComposeStrip(load.BaseIcon, composition.Strip, strip);
          awaitCaptions();
          const TBitmap32 image = CaptureComposite(strip, refs);
          claimOutput(n);
          if (outputs[n] == kStandardStream) {
            const std::string png = EncodePng(image);
            try {
              WriteAll(STDOUT_FILENO, png);
            } catch (const std::system_error& e) {
              throw EFileError("Cannot write to standard output. " + e.code().message());
            }
          } else {
            SavePngFile(outputs[n], image, TSpecialTarget::Stream);
          }
          const std::lock_guard<std::mutex> lock(report);
          written[n] = 1;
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
    // The fonts are loaded only when some caption has text to show.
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
  std::fflush(err);
  return status;
}
