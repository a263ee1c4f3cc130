// brenvale-render: composes the icon strip of pictures from the command line, with no display.
#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FontStackRasterizer.h"
#include "RenderCli.h"
#include "ShownText.h"
#include "settings/BrenvaleConfigU.h"

int main(int argc, char** argv) {
  // A reader that goes away (`brenvale-render -o - x.png | head -c 10`) is a write error for that picture, not
  // the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  TRenderRequest request;
  try {
    request = ParseRenderArguments(args);
  } catch (const TUsageError& e) {
    std::fprintf(stderr, "brenvale-render: %s (see brenvale-render --help)\n", ShownText(e.Message).c_str());
    return 2;
  }
  if (request.Help) {
    std::fputs(RenderUsage().c_str(), stdout);
    return 0;
  }
  if (request.Version) {
    std::printf("brenvale-render %s\n", BRENVALE_VERSION);
    return 0;
  }

  // A batch decodes and encodes picture after picture with buffers of the same sizes: keeping the freed heap
  // instead of giving it back to the system after each picture spares faulting the same pages in again.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);

  // Glyphs come from the font stack, whose configuration is loaded only when a visible caption has text.
  std::unique_ptr<TFontStackRasterizer> rasterizer;
  const auto startText = [&]() -> TGlyphRasterizer& {
    if (!rasterizer) rasterizer = std::make_unique<TFontStackRasterizer>();
    return *rasterizer;
  };
  try {
    const int status = RunRender(request, DefaultSettingsPath(), startText, stderr, isatty(STDERR_FILENO) != 0);
    // Every file is written and closed: taking the fonts and the heap down again would only cost time.
    std::fflush(nullptr);
    std::_Exit(status);
  } catch (const TUsageError& e) {
    std::fprintf(stderr, "brenvale-render: %s (see brenvale-render --help)\n", ShownText(e.Message).c_str());
    return 2;
  }
}
