// How soon the window shows: the time from the start of a process (before the program and its libraries are
// loaded) to its first painted frame, the main window built as the program builds it (settings read first, the
// font previews drawn) and shown. The frame counts as painted once the event loop is idle after the main window's
// first paint. Each run is a new process, so the font stack starts from nothing every time; the runs use the
// offscreen platform unless QT_QPA_PLATFORM says otherwise.
//
//   bench_first_frame [RUNS]   prints each run's milliseconds and their median; the goal: no later than the
//                              window of the commit before the captions' font work (bench/first_frame_against.sh
//                              builds that one and runs both in turns)
//
// The source builds against that commit too, so that both are measured by the same program.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "MainFrm.h"
#include "settings/BrenvaleConfigU.h"

extern char** environ;

namespace {

long long Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Waits for the main window's first paint, then for the event loop to be idle, and prints the time.
class TFirstPaint final : public QObject {
 public:
  explicit TFirstPaint(QWidget* window) : window_(window) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!seen_ && watched == window_ && event->type() == QEvent::Paint) {
      seen_ = true;
      QTimer::singleShot(0, [] {
        std::printf("%lld\n", Now());
        std::fflush(stdout);
        std::_Exit(0);
      });
    }
    return false;
  }

 private:
  QWidget* window_;
  bool seen_ = false;
};

int Child(int argc, char** argv) {
  InitializeConfig(DefaultSettingsPath());
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Brenvale"));
  T_MainFrm window;
  TFirstPaint watch(&window);
  window.installEventFilter(&watch);
  window.show();
  return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--child") return Child(argc, argv);
  const int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 20;
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::vector<double> times;
  for (int n = 0; n < runs; ++n) {
    int out[2];
    if (pipe(out) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char child[] = "--child";
    char* args[] = {argv[0], child, nullptr};
    const long long started = Now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, args, environ) != 0) return 1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string said;
    char buffer[64];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(got));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (said.empty()) {
      std::fprintf(stderr, "run %d: the window never painted\n", n);
      return 1;
    }
    times.push_back(static_cast<double>(std::atoll(said.c_str()) - started) / 1e6);
    std::printf("run %d: %.1f ms\n", n, times.back());
  }
  std::sort(times.begin(), times.end());
  std::printf("first painted frame after %.1f ms (median of %d runs; fastest %.1f ms)\n", times[times.size() / 2],
              runs, times.front());
  return 0;
}
