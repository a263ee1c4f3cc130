// A caption of 4 million characters through the core costs no more than one of 100: the font stack itemises,
// shapes, loads and draws only the part of the line that shows in the caption box, in visual order, and works out
// the directions of a right-to-left or mixed text only in the pieces that part needs. Each benchmark composes the
// eight caption layers with the primary caption's text on all four icons (a fresh rasteriser each time, so nothing
// is remembered from the last iteration; fontconfig is started before the timing). Counters: peak_heap_MB, the most
// heap the drawing held at once beyond what it started with (C++ allocations). What is left of a long text's cost
// is one quick read of its 8 MB of UTF-16 for each of the eight drawings and measurements.
// Targets: the 4-million-character cases within a few milliseconds of the 100-character ones (the reads), and
// within their peak heap.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "FontStackRasterizer.h"
#include "compose/Compose.h"

namespace {

std::atomic<long long> heapNow{0}, heapPeak{0};

void Count(long long bytes) {
  const long long now = heapNow += bytes;
  long long peak = heapPeak.load();
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size + 16);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = size;
  Count(static_cast<long long>(size));
  return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  char* base = static_cast<char*>(p) - 16;
  Count(-static_cast<long long>(*reinterpret_cast<std::size_t*>(base)));
  std::free(base);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}

namespace {

// The kinds of text: left to right; right to left first (Arabic, Latin, digits and Hebrew in turn, so that the left
// edge shows the text's logical end); mixed, a left-to-right word and then right-to-left text with numbers to the
// end (the left edge shows the word, then the text's logical end); right to left first with tabs (a tab's advance
// counts the text before it).
std::u16string Text(std::size_t units, int kind) {
  static const char16_t* const kPieces[] = {
      u"LOT info Wq 12 ", u"\u0645\u0631\u062d\u0628\u0627 abc 12 \u05d0\u05d1 ",
      u"\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 12 ",
      u"\u0645\u0631\u062d\u0628\u0627 abc\t12 "};
  const std::u16string piece = kPieces[kind];
  std::u16string text = kind == 2 ? u"Go " : u"";
  text.reserve(units + piece.size());
  while (text.size() < units) text += piece;
  text.resize(units);
  return text;
}

void BM_CaptionThroughTheCore(benchmark::State& state) {
  const auto units = static_cast<std::size_t>(state.range(0));
  TComposition c;
  c.Primary.AALevel = static_cast<int>(state.range(2));
  c.Primary.Font.Name = "DejaVu Sans";
  const std::u16string text = Text(units, static_cast<int>(state.range(1)));
  c.Primary.Text = {text, text, text, text};
  c.Secondary.Text = {u"12", u"12", u"12", u"12"};
  {
    TFontStackRasterizer warm;  // fontconfig's start is not what is measured
    TCaptionLayerSet layers;
    DrawCompositionCaptions(c, layers, warm);
  }
  long long peak = 0;
  for (auto _ : state) {
    const long long before = heapNow.load();
    heapPeak = before;
    {
      TFontStackRasterizer rasterizer;
      TCaptionLayerSet layers;
      DrawCompositionCaptions(c, layers, rasterizer);
      benchmark::DoNotOptimize(layers);
    }
    peak = std::max(peak, heapPeak.load() - before);
  }
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / (1 << 20);
}

}  // namespace

// Arguments: characters, kind of text (0 left to right, 1 right to left first, 2 mixed, 3 with tabs), level.
BENCHMARK(BM_CaptionThroughTheCore)
    ->Args({100, 0, 1})
    ->Args({4000000, 0, 1})
    ->Args({100, 1, 1})
    ->Args({4000000, 1, 1})
    ->Args({100, 2, 1})
    ->Args({4000000, 2, 1})
    ->Args({100, 3, 1})
    ->Args({4000000, 3, 1})
    ->Args({100, 0, 4})
    ->Args({4000000, 0, 4})
    ->Args({100, 1, 4})
    ->Args({4000000, 1, 4})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
