// One repaint of a 1920x1080 view over an 8000x8000 bitmap at the smallest, plain and largest scale of the
// range selection window: the composition alone (RenderTo) and a full paint of the viewport (composition,
// drawing the buffer and the rubber band's frame and handles). The cost must follow the view's size only.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <memory>

#include "LayeredView.h"

namespace {

constexpr int kViewWidth = 1920;
constexpr int kViewHeight = 1080;
constexpr int kBitmapSize = 8000;

// The view, built once (the bitmap alone takes 256 MB), and freed by main while the application still exists: a
// widget must never outlive it.
std::unique_ptr<TLayeredView> gView;

TLayeredView& SharedView() {
  if (!gView)
    gView = [] {
      auto v = std::make_unique<TLayeredView>();
      v->setFrameShape(QFrame::NoFrame);
      v->resize(kViewWidth, kViewHeight);
      TBitmap32& bitmap = v->Bitmap();
      bitmap.SetSize(kBitmapSize, kBitmapSize);
      for (int y = 0; y < kBitmapSize; ++y) {
        TColor32* row = bitmap.ScanLine(y);
        for (int x = 0; x < kBitmapSize; ++x)
          row[x] = Color32(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 128);
      }
      v->BitmapChanged();
      auto* overlay = new TBitmapLayer(v.get());  // a half-transparent overlay, as in the selection window
      overlay->Bitmap().SetSize(44, 44);
      overlay->Bitmap().Clear(Color32(255, 255, 255, 128));
      auto* band = new TRubberbandLayer(v.get());
      band->HandleStyle = TRubberbandLayer::THandleStyle::Square6;
      band->SetChildLayer(overlay);
      v->show();
      QApplication::processEvents();
      return v;
    }();
  return *gView;
}

// Scale (the argument is ten times it), the view centred on the bitmap's middle, and a box over a quarter of what
// shows, so that its frame and handles are drawn.
TLayeredView& PrepareView(const benchmark::State& state) {
  TLayeredView& view = SharedView();
  const float scale = static_cast<float>(state.range(0)) / 10.0f;
  view.SetScale(scale);
  const int content = static_cast<int>(kBitmapSize * scale);
  view.ScrollTo((content - kViewWidth) / 2, (content - kViewHeight) / 2);
  const float halfWidth = kViewWidth / scale / 4;
  const float halfHeight = kViewHeight / scale / 4;
  const float middle = kBitmapSize / 2.0f;
  view.Layer(1)->SetLocation({middle - halfWidth, middle - halfHeight, middle + halfWidth, middle + halfHeight});
  QApplication::processEvents();
  return view;
}

void BM_RenderTo(benchmark::State& state) {
  TLayeredView& view = PrepareView(state);
  TBitmap32 target(kViewWidth, kViewHeight);
  for (auto _ : state) {
    view.RenderTo(target, {0, 0, kViewWidth, kViewHeight});
    benchmark::DoNotOptimize(target.Bits());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kViewWidth * kViewHeight);
}

void BM_FullPaint(benchmark::State& state) {
  TLayeredView& view = PrepareView(state);
  for (auto _ : state) view.viewport()->repaint();
  state.SetItemsProcessed(state.iterations() * kViewWidth * kViewHeight);
}

BENCHMARK(BM_RenderTo)->Arg(2)->Arg(10)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullPaint)->Arg(2)->Arg(10)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gView.reset();
  return 0;
}
