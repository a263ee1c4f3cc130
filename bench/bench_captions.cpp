// Captions under the worst settings a file can hold: 700-point fonts for both captions, antialiasing x4 (glyphs
// drawn at 16 times that size), caption boxes of 2048 x 2048 pixels placed so that glyph strokes cross the strip,
// and all eight captions given. Targets: one brenvale-render call under 2 s and under 300 MB (the peak is
// reported as the counter peak_MB); in the window, a keystroke with these settings stays interactive, and typing
// grows the process by no more than the glyph rasteriser's bound of 64 MiB (the counter growth_MB).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FontStackRasterizer.h"
#include "MainFrm.h"
#include "codec/PngWriter.h"
#include "compose/Compose.h"
#include "settings/BrenvaleConfigU.h"
#include "ui_MainFrm.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* kSettings =
    "[caption_primary]\nfontheight=700\naa_level=4\nleft=-40\ntop=-300\nwidth=2048\nheight=2048\n"
    "fontcolor=16777215\n[caption_secondary]\nfontheight=700\nfontstyle=3\naa_level=4\nleft=-500\ntop=-250\n"
    "width=2048\nheight=2048\nfontcolor=255\n";

TComposition HugeCaptions() {
  TComposition c;
  for (TCaptionSettings* caption : {&c.Primary, &c.Secondary}) {
    caption->Font.Size = 700;
    caption->AALevel = 4;
  }
  c.Secondary.Font.Style = fsBold | fsItalic;
  c.PrimaryBox = {-40, -300, 2008, 1748};
  c.SecondaryBox = {-500, -250, 1548, 1798};
  c.Primary.Text = {u"Hello", u"World", u"Brenvale", u"Icons"};
  c.Secondary.Text = {u"ab", u"Qy", u"MW", u"Zz"};
  return c;
}

TBitmap32 Picture() {
  TBitmap32 icon(44, 44);
  for (int y = 0; y < 44; ++y)
    for (int x = 0; x < 44; ++x)
      icon.SetPixel(x, y, Color32(static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 5), 128));
  return icon;
}

// One brenvale-render call with the settings above, as a user runs it; wall time per call.
void BM_RendererHugeCaptions(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("brenvale-bench-captions-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "huge.ini") << kSettings;
  SavePngFile((dir / "p.png").string(), Picture());
  std::vector<std::string> args = {BRENVALE_RENDER_BIN, "--settings", (dir / "huge.ini").string()};
  for (const char* option : {"--primary", "--secondary"}) {
    for (const char* value : {"1=Hello", "2=World", "3=Brenvale", "4=Icons"}) {
      args.emplace_back(option);
      args.emplace_back(value);
    }
  }
  for (const std::string& a : {std::string("-o"), (dir / "out.png").string(), (dir / "p.png").string()})
    args.push_back(a);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  long peakKiB = 0;
  for (auto _ : state) {
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cannot start brenvale-render");
      break;
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("brenvale-render failed");
      break;
    }
    peakKiB = std::max(peakKiB, usage.ru_maxrss);
  }
  state.counters["peak_MB"] = static_cast<double>(peakKiB) / 1024.0;
  fs::remove_all(dir);
}
BENCHMARK(BM_RendererHugeCaptions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The window's composition on a keystroke under these settings: one caption's text changes, all eight layers
// are drawn again.
void BM_KeystrokeHugeCaptions(benchmark::State& state) {
  TFontStackRasterizer rasterizer;
  const TBitmap32 base = Picture();
  TComposition composition = HugeCaptions();
  int n = 0;
  for (auto _ : state) {
    ++n;
    composition.Primary.Text[0] = u"Hel" + std::u16string(1, static_cast<char16_t>(u'a' + n % 26)) +
                                  std::u16string(1, static_cast<char16_t>(u'a' + (n / 26) % 26));
    TBitmap32 image = RenderComposition(base, composition, rasterizer);
    benchmark::DoNotOptimize(image.Bits());
  }
}
BENCHMARK(BM_KeystrokeHugeCaptions)->Unit(benchmark::kMillisecond);

// The resident size of this process in MiB.
double ResidentMiB() {
  long pages = 0;
  long resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Typing into the primary caption edit of icon 1 in the window, with these settings: a new text each key.
void BM_WindowTypingHugeCaptions(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("brenvale-bench-typing-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "settings.ini") << kSettings;
  InitializeConfig((dir / "settings.ini").string());
  {
    T_MainFrm window;
    window.AcceptSelection(Picture(), {0, 0, 44, 44});
    window.RefreshControlState();
    const TComposition c = HugeCaptions();
    QLineEdit* const edits[] = {window.Form().edtPrimaryCaptionIcon1,   window.Form().edtPrimaryCaptionIcon2,
                                window.Form().edtPrimaryCaptionIcon3,   window.Form().edtPrimaryCaptionIcon4,
                                window.Form().edtSecondaryCaptionIcon1, window.Form().edtSecondaryCaptionIcon2,
                                window.Form().edtSecondaryCaptionIcon3, window.Form().edtSecondaryCaptionIcon4};
    for (int i = 0; i < 8; ++i) {
      const auto& text = (i < 4 ? c.Primary : c.Secondary).Text[static_cast<std::size_t>(i % 4)];
      edits[i]->setText(QString::fromStdU16String(text));
    }
    QString typed;
    for (int i = 0; i < 40; ++i) {  // until the rasteriser's memory is full
      typed += QChar(u'a' + i % 26);
      edits[0]->setText(typed);
    }
    const double before = ResidentMiB();
    for (auto _ : state) {
      typed += QChar(u'a' + static_cast<char16_t>(typed.size() % 26));
      if (typed.size() > 60) typed = typed.right(8);
      edits[0]->setText(typed);
    }
    state.counters["growth_MB"] = ResidentMiB() - before;
  }
  delete Config;
  Config = nullptr;
  fs::remove_all(dir);
}
BENCHMARK(BM_WindowTypingHugeCaptions)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
