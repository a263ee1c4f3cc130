// One whole composition, as every keystroke and every mouse move while dragging runs it: the four icons, the
// eight captions and the composite. Budget: at level 4 well inside one 60 Hz frame (under 2 ms), at level 0
// under 0.3 ms. The window's path adds the preview's layer rendering at zoom 4.
//
// A track-bar step at each previewed scale: the core's composition of that scale (strip, captions drawn at k times
// their size, the saved image), with the background black and kept transparent. Budget: within one 60 Hz frame
// (16 ms) at every scale, captions at level 4 included.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QSlider>

#include "FontStackRasterizer.h"
#include "LayeredView.h"
#include "MainFrm.h"
#include "codec/Picture.h"
#include "compose/Compose.h"
#include "settings/BrenvaleConfigU.h"
#include "ui_MainFrm.h"

namespace {

TBitmap32 Picture() {
  TBitmap32 icon(44, 44);
  for (int y = 0; y < 44; ++y)
    for (int x = 0; x < 44; ++x)
      icon.SetPixel(x, y,
                    Color32(static_cast<std::uint8_t>(x * 5 + y), static_cast<std::uint8_t>(y * 5),
                            static_cast<std::uint8_t>(255 - x * 3)));
  return icon;
}

TComposition Captions(int level) {
  TComposition c;
  c.Strip.Hue = {10, -20, 35, 50};
  c.Strip.Sat = {30, 10, 40, -10};
  c.Strip.Lum = {5, 0, -5, 10};
  for (TCaptionSettings* caption : {&c.Primary, &c.Secondary}) {
    caption->AALevel = level;
    caption->Text = {u"Save", u"Save", u"Open", u"Open"};
  }
  c.Secondary.Text = {u"12", u"12", u"§3", u"§3"};
  return c;
}

// Every caption text new in every iteration: nothing the rasteriser remembers helps.
void BM_CompositionAllCaptionsNew(benchmark::State& state) {
  TFontStackRasterizer rasterizer;
  const TBitmap32 base = Picture();
  TComposition composition = Captions(static_cast<int>(state.range(0)));
  int n = 0;
  for (auto _ : state) {
    ++n;
    for (TCaptionSettings* caption : {&composition.Primary, &composition.Secondary})
      for (int i = 0; i < 4; ++i)
        caption->Text[static_cast<std::size_t>(i)] = u"S" +
                                                     std::u16string(1, static_cast<char16_t>(u'a' + (n + i) % 26)) +
                                                     std::u16string(1, static_cast<char16_t>(u'0' + n % 10));
    TBitmap32 image = RenderComposition(base, composition, rasterizer);
    benchmark::DoNotOptimize(image.Bits());
  }
}
BENCHMARK(BM_CompositionAllCaptionsNew)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

// A keystroke: one caption's text changes, the others stand.
void BM_CompositionKeystroke(benchmark::State& state) {
  TFontStackRasterizer rasterizer;
  const TBitmap32 base = Picture();
  TComposition composition = Captions(static_cast<int>(state.range(0)));
  int n = 0;
  for (auto _ : state) {
    ++n;
    composition.Primary.Text[0] = u"Sav" + std::u16string(1, static_cast<char16_t>(u'a' + n % 26)) +
                                  std::u16string(1, static_cast<char16_t>(u'a' + (n / 26) % 26));
    TBitmap32 image = RenderComposition(base, composition, rasterizer);
    benchmark::DoNotOptimize(image.Bits());
  }
}
BENCHMARK(BM_CompositionKeystroke)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

// The four icons alone (grey, colour shifts, frames), without captions.
void BM_Strip(benchmark::State& state) {
  const TBitmap32 base = Picture();
  const TComposition composition = Captions(0);
  TBitmap32 strip;
  for (auto _ : state) {
    ComposeStrip(base, composition.Strip, strip);
    benchmark::DoNotOptimize(strip.Bits());
  }
}
BENCHMARK(BM_Strip)->Unit(benchmark::kMillisecond);

// A track-bar step at scale k (the base icon cut at that scale once, as the window holds it), at a caption level and
// with the transparency kept or not.
void BM_TrackBarStepAtScale(benchmark::State& state) {
  TFontStackRasterizer rasterizer;
  const int scale = static_cast<int>(state.range(0));
  TComposition composition = Captions(static_cast<int>(state.range(1)));
  if (state.range(2) != 0) composition.Strip.Background = {TBackgroundKind::Transparent, 0};
  const TPicture picture{[] {
                           TBitmap32 p(300, 200);
                           for (int y = 0; y < 200; ++y)
                             for (int x = 0; x < 300; ++x)
                               p.SetPixel(x, y,
                                          Color32(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                                  static_cast<std::uint8_t>(x ^ y), static_cast<std::uint8_t>(x + y)));
                           return p;
                         }(),
                         {TTransparency::Alpha, 0}};
  const TBitmap32 base = CutBaseIcon(picture, {20, 10, 152, 142}, composition.Strip.CutStyle(scale));
  int value = 0;
  for (auto _ : state) {
    value = value >= 100 ? -100 : value + 1;
    composition.Strip.Hue[0] = value;
    TBitmap32 image = RenderComposition(base, composition, rasterizer, scale);
    benchmark::DoNotOptimize(image.Bits());
  }
}
BENCHMARK(BM_TrackBarStepAtScale)
    ->ArgNames({"scale", "level", "kept"})
    ->ArgsProduct({{1, 2, 3, 4}, {1, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The smooth cut of a large free range at each scale, made when the range or the background changes.
void BM_SmoothCutAtScale(benchmark::State& state) {
  TBitmap32 p(2000, 1500);
  for (int y = 0; y < 1500; ++y)
    for (int x = 0; x < 2000; ++x)
      p.SetPixel(
          x, y,
          Color32(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 9, static_cast<std::uint8_t>(x + y)));
  const TPicture picture{std::move(p), {TTransparency::Alpha, 0}};
  const TCutStyle style{static_cast<int>(state.range(0)), {TBackgroundKind::Transparent, 0}, true};
  for (auto _ : state) {
    TBitmap32 icon = CutBaseIcon(picture, {100, 50, 1300, 1250}, style);
    benchmark::DoNotOptimize(icon.Bits());
  }
}
BENCHMARK(BM_SmoothCutAtScale)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// One track-bar step in the window at zoom 4: ComposeIcons and the preview's rendering of its layers.
void BM_WindowTrackBarStep(benchmark::State& state) {
  InitializeConfig("/nonexistent-brenvale-bench/settings.ini");
  Config->ZoomLevel = 4;
  Config->PrimaryAALevel = static_cast<int>(state.range(0));
  Config->SecondaryAALevel = static_cast<int>(state.range(0));
  {
    T_MainFrm window;
    window.AcceptSelection(Picture(), {0, 0, 44, 44});
    window.RefreshControlState();
    window.Form().edtPrimaryCaptionIcon1->setText("Save");
    window.actnExec(window.Form().actPrimaryCopyCaption);
    window.Form().edtSecondaryCaptionIcon1->setText("12");
    window.actnExec(window.Form().actSecondaryCopyCaption);
    TLayeredView* preview = window.Preview();
    TBitmap32 screen(preview->viewport()->width(), preview->viewport()->height());
    int value = 0;
    for (auto _ : state) {
      value = value >= 100 ? -100 : value + 1;
      window.Form().tbIconHue->setValue(value);
      preview->RenderTo(screen, {0, 0, screen.Width(), screen.Height()});
      benchmark::DoNotOptimize(screen.Bits());
    }
  }
  delete Config;
  Config = nullptr;
}
BENCHMARK(BM_WindowTrackBarStep)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
