// How the window answers while a picture loads: for each picture (slow or hostile ones), the longest time the
// interface went without handling its events, the time from a close key (Ctrl+Q) pressed mid-load to the
// "Close application?" question, the load's own time, and the peak memory beside the picture's pixels.
//
//   bench_window_load [PICTURE...]
//
// Without arguments it makes its own: a named pipe whose writer comes after a second and dribbles a PNG over two
// more, and a large progressive JPEG. The goal: the question within a second (in practice the gap is a few
// milliseconds), and memory at most the picture's pixels plus 300 MB.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// After <cstdio>: the header uses FILE without including it.
#include <jpeglib.h>

#include "Dialogs.h"
#include "MainFrm.h"
#include "PictureLoader.h"
#include "codec/PngWriter.h"
#include "settings/BrenvaleConfigU.h"

namespace {

// Answers every dialog: No to questions (the window stays), Cancel to the range window; notes when the close
// question came.
class TBenchDialogs final : public TDialogs {
 public:
  QElapsedTimer* Clock = nullptr;
  qint64 CloseAskedAt = -1;
  bool CloseAskedWhileLoading = false;
  TPictureLoader* Loader = nullptr;
  QString LastError;

  QString OpenFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
  QString SaveFileName(QWidget*, const QString&, const QString&, const QString&, const QString&,
                       const QImage&) override {
    return {};
  }
  QMessageBox::StandardButton Question(QWidget*, const QString&, const QString& text, QMessageBox::StandardButtons,
                                       QMessageBox::StandardButton) override {
    if (text == QStringLiteral("Close application?") && CloseAskedAt < 0) {
      CloseAskedAt = Clock->elapsed();
      CloseAskedWhileLoading = Loader->Busy();
    }
    return QMessageBox::No;
  }
  void Error(QWidget*, const QString&, const QString& text) override { LastError = text; }
  bool SelectFont(QWidget*, TFont&) override { return false; }
  bool SelectColor(QWidget*, QColor&) override { return false; }
  int Exec(QDialog&) override { return QDialog::Rejected; }
};

long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

// Lets the peak be measured again from here on.
void ResetPeakRss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

void WriteProgressiveJpeg(const std::string& name, int width, int height) {
  std::FILE* out = std::fopen(name.c_str(), "wb");
  if (out == nullptr) return;
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, out);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);
  while (c.next_scanline < c.image_height) {
    const unsigned y = c.next_scanline;
    for (int x = 0; x < width; ++x) {
      row[static_cast<std::size_t>(x) * 3] = static_cast<JSAMPLE>((x ^ y) & 0xFF);
      row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<JSAMPLE>((x * 7 + y) & 0xFF);
      row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<JSAMPLE>((y * 3) & 0xFF);
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(out);
}

struct TCase {
  QString Name;
  QString File;
  std::function<void()> Writer;  // for a pipe: feeds it on a thread of its own
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QTemporaryDir dir;
  InitializeConfig(dir.filePath("settings.ini").toStdString());
  TBenchDialogs dialogs;
  SetDialogs(&dialogs);

  std::vector<TCase> cases;
  for (int i = 1; i < argc; ++i) {
    const QString file = QString::fromLocal8Bit(argv[i]);
    cases.push_back({QFileInfo(file).fileName(), file, {}});
  }
  if (cases.empty()) {
    const QString pipe = dir.filePath("slow.pipe");
    ::mkfifo(pipe.toLocal8Bit().constData(), 0600);
    const QString png = dir.filePath("slow.png");
    TBitmap32 picture(600, 400);
    picture.Clear(Color32(30, 90, 200));
    SavePngFile(png.toStdString(), picture);
    cases.push_back({QStringLiteral("pipe, writer late and slow"), pipe, [pipe, png] {
                       QFile source(png);
                       if (!source.open(QIODevice::ReadOnly)) return;
                       const QByteArray bytes = source.readAll();
                       std::this_thread::sleep_for(std::chrono::seconds(1));
                       const int fd = ::open(pipe.toLocal8Bit().constData(), O_WRONLY | O_CLOEXEC);
                       if (fd < 0) return;
                       const qsizetype step = std::max<qsizetype>(1, bytes.size() / 20);
                       for (qsizetype at = 0; at < bytes.size(); at += step) {
                         const qsizetype n = std::min(step, bytes.size() - at);
                         if (::write(fd, bytes.constData() + at, static_cast<std::size_t>(n)) != n) break;
                         std::this_thread::sleep_for(std::chrono::milliseconds(100));
                       }
                       ::close(fd);
                     }});
    const QString jpeg = dir.filePath("large-progressive.jpg");
    WriteProgressiveJpeg(jpeg.toStdString(), 8000, 6000);
    cases.push_back({QStringLiteral("progressive JPEG 8000x6000"), jpeg, {}});
  }

  std::printf("%-34s %10s %14s %12s %12s %16s\n", "picture", "load ms", "longest gap ms", "close q. ms", "pixels MB",
              "peak beyond MB");
  for (const TCase& c : cases) {
    auto window = std::make_unique<T_MainFrm>();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) return 1;
    auto* loader = window->findChild<TPictureLoader*>();
    QElapsedTimer clock;
    dialogs.Clock = &clock;
    dialogs.Loader = loader;
    dialogs.CloseAskedAt = -1;
    dialogs.LastError.clear();

    // The interface's heartbeat: the longest time between two turns of its event loop while the load runs.
    qint64 last = 0, longest = 0;
    QTimer beat;
    beat.setInterval(5);
    QObject::connect(&beat, &QTimer::timeout, [&] {
      const qint64 now = clock.elapsed();
      longest = std::max(longest, now - last);
      last = now;
    });
    // The close key, due half a second into the load: the question's delay past that is the interface's.
    const qint64 pressAt = 500;

    std::thread writer;
    if (c.Writer) writer = std::thread(c.Writer);
    ResetPeakRss();
    const long before = StatusKiB("VmRSS");
    clock.start();
    QTimer::singleShot(static_cast<int>(pressAt), Qt::PreciseTimer, window.get(),
                       [&window] { QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier); });
    beat.start();
    window->OpenImageFile(c.File);
    const qint64 loadMs = clock.elapsed();
    beat.stop();
    if (writer.joinable()) writer.join();
    const long peak = StatusKiB("VmHWM");
    const double pixelsMb =
        static_cast<double>(window->SourceImage().Width()) * window->SourceImage().Height() * 4 / (1024.0 * 1024.0);
    const double beyondMb = static_cast<double>(peak - std::min(before, peak)) / 1024.0 - pixelsMb;
    QString close = QStringLiteral("-");
    if (dialogs.CloseAskedAt >= 0) {
      close = QString::number(dialogs.CloseAskedAt - pressAt) +
              (dialogs.CloseAskedWhileLoading ? QString() : QStringLiteral(" (after)"));
    }
    std::printf("%-34s %10lld %14lld %12s %12.1f %16.1f%s%s\n", qPrintable(c.Name), static_cast<long long>(loadMs),
                static_cast<long long>(longest), qPrintable(close), pixelsMb, beyondMb,
                dialogs.LastError.isEmpty() ? "" : "  error: ", qPrintable(dialogs.LastError));
    std::fflush(stdout);
  }
  SetDialogs(nullptr);
  delete Config;
  Config = nullptr;
  return 0;
}
