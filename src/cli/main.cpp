// brenvale-render: composes the icon strip of pictures from the command line, with no display.
#include <unistd.h>

#include <QGuiApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BrenvaleConfigU.h"
#include "QtGlyphRasterizer.h"
#include "RenderCli.h"

namespace {

// Qt's own chatter (a missing runtime folder and the like) is no business of a script reading stderr.
void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtFatalMsg || type == QtCriticalMsg) std::fprintf(stderr, "brenvale-render: %s\n", qPrintable(message));
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away (`brenvale-render -o - x.png | head -c 10`) is a write error for that picture, not
  // the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  TRenderRequest request;
  try {
    request = ParseRenderArguments(args);
  } catch (const TUsageError& e) {
    std::fprintf(stderr, "brenvale-render: %s (see brenvale-render --help)\n", e.Message.c_str());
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

  // Glyphs come from Qt Gui on the offscreen platform, started only when a caption needs them; Qt reads none of
  // our arguments.
  std::unique_ptr<QGuiApplication> app;
  std::unique_ptr<TQtGlyphRasterizer> rasterizer;
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  const auto startText = [&]() -> TGlyphRasterizer& {
    if (!rasterizer) {
      qInstallMessageHandler(QuietMessages);
      qputenv("QT_QPA_PLATFORM", "offscreen");
      app = std::make_unique<QGuiApplication>(qtArgc, qtArgv);
      rasterizer = std::make_unique<TQtGlyphRasterizer>();
    }
    return *rasterizer;
  };
  try {
    const int status = RunRender(request, DefaultSettingsPath(), startText, stderr, isatty(STDERR_FILENO) != 0);
    // Every file is written and closed: taking Qt and the fonts down again would only cost time.
    std::fflush(nullptr);
    std::_Exit(status);
  } catch (const TUsageError& e) {
    std::fprintf(stderr, "brenvale-render: %s (see brenvale-render --help)\n", e.Message.c_str());
    return 2;
  }
}
