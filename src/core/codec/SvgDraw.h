#pragma once

// Drawing SVG documents in the helper process brenvale-svg (src/svg), the one program that links librsvg.
//
// librsvg can cancel a load but not a drawing, and what cairo, pango and gdk-pixbuf allocate is not ours to count,
// so every drawing runs in a helper of its own: started for one document, under limits on its memory (address
// space and data) and processor time, killed when it runs out of time, when its caller cancels, or when its caller
// no longer needs it. The pixels come back through a pipe. A program that is given no SVG starts no helper.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "base/Bitmap32.h"
#include "base/Geometry.h"

// The package that holds the helper, named in the message when it is missing.
inline constexpr const char* kSvgPackage = "brenvale-svg";

// Where the programs look for the helper: ../libexec/brenvale/brenvale-svg beside the folder of the running
// program (/usr/bin -> /usr/libexec/brenvale; build/bin -> build/libexec/brenvale).
std::string DefaultSvgHelper();

struct TSvgDrawOptions {
  // The helper program; empty when none is installed (an SVG then gets the message that names its package).
  std::string Helper = DefaultSvgHelper();
  // Processor time (user and system) of one helper run: reading the document and every drawing asked of it.
  double ProcessorSeconds = 1.5;
  // Time on the clock of one helper run, for a helper that waits instead of working.
  double WallSeconds = 10;
  // Memory the helper may hold: its data (heap and anonymous mappings), and its whole address space.
  std::uint64_t DataBytes = std::uint64_t{256} << 20;
  std::uint64_t AddressSpaceBytes = std::uint64_t{1} << 30;
  // The largest drawing made whole, in one surface: exactly what rsvg-convert draws at that size. A larger picture is
  // drawn in bands of at most BandPixels pixels, and a base icon's cut of a larger drawing draws only the region it
  // reads, in such bands. librsvg draws each band of the same drawing (translated), which cairo's gradients and
  // image sampling round a little differently (by a few levels at most); plain fills and strokes come out the same.
  std::uint64_t WholeDrawingPixels = std::uint64_t{1} << 24;
  std::uint64_t BandPixels = std::uint64_t{1} << 22;
};

// The natural size of a document as librsvg gives it (pixels at 96 dpi).
struct TSvgNaturalSize {
  double Width = 0;
  double Height = 0;
  // Whether the document gives it (width and height, or a viewBox for a side in percent or missing); otherwise
  // it is only the extents of what is drawn, or zero when nothing is.
  bool Given = false;
};

// One run of the helper, holding one document. Every step throws EImageError with the user's message (the helper
// missing, the document damaged, the drawing out of time or memory) or ELoadCancelled once `cancelled` answers
// true; the helper is ended then, and always when the run is destroyed.
class TSvgHelperRun {
 public:
  // Starts the helper and hands it the document (plain XML); reads its natural size.
  TSvgHelperRun(const std::string& xml, const TSvgDrawOptions& options,
                const std::function<bool()>* cancelled = nullptr);
  ~TSvgHelperRun();
  TSvgHelperRun(const TSvgHelperRun&) = delete;
  TSvgHelperRun& operator=(const TSvgHelperRun&) = delete;

  const TSvgNaturalSize& Natural() const { return natural_; }

  // Draws `region` (within the picture) of the document drawn at `size`: its natural-size viewport scaled to the
  // size, as `rsvg-convert -w W -h H` draws it. `row(y, pixels)` gets each row of the region top to bottom, y
  // in the picture and pixels[0] its column region.Left, straight colour and alpha.
  void Draw(TSize size, const TRect& region, const std::function<void(int, const TColor32*)>& row);
  // The same drawn in bands of at most `bandPixels` pixels.
  void Draw(TSize size, const TRect& region, std::uint64_t bandPixels,
            const std::function<void(int, const TColor32*)>& row);

  const TSvgDrawOptions& Options() const { return options_; }

  // The whole drawing at `size`: one surface up to the options' WholeDrawingPixels, bands beyond.
  TBitmap32 DrawWhole(TSize size);

 private:
  void Start();
  void Send(const void* data, std::size_t size);
  void Receive(void* data, std::size_t size);
  // Waits until `fd` is ready for `events`, reading the helper's messages meanwhile; throws when the run must end.
  void Wait(int fd, short events);
  [[noreturn]] void Ended();
  [[noreturn]] void Stop(const std::string& message);
  void Kill();

  TSvgDrawOptions options_;
  const std::function<bool()>* cancelled_;
  pid_t pid_ = -1;
  int input_ = -1;   // the helper's standard input
  int output_ = -1;  // its standard output
  int errors_ = -1;  // its standard error
  std::string messages_;
  double wallStart_ = 0;
  TSvgNaturalSize natural_;
};
