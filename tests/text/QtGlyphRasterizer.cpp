/*
 * Turns a line of text into a cell size or a window of coverage bytes, each 0 or 255, using Qt.
 * Measuring and drawing both ask remembered_ first; on a miss they take a font from a two-slot
 * cache, do the work and store the result. Drawing passes through one grayscale canvas reused
 * between calls. Even measuring changes this shared state, so concurrent calls on one instance
 * need outside locking.
 */
#include "QtGlyphRasterizer.h"

#include <QPainter>
#include <QString>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

QString ToQString(std::u16string_view text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

}  // namespace

QFont TQtGlyphRasterizer::MakeQFont(const TFont& font, int scale) {
  QFont q(QString::fromUtf8(font.Name.data(), static_cast<qsizetype>(font.Name.size())));
  q.setPixelSize(PixelSize(font.Size, scale));
  q.setBold((font.Style & fsBold) != 0);
  q.setItalic((font.Style & fsItalic) != 0);
  q.setUnderline((font.Style & fsUnderline) != 0);
  q.setStrikeOut((font.Style & fsStrikeOut) != 0);
  // Whole pixels only, hinted like classic screen text, advances without kerning.
  q.setStyleStrategy(static_cast<QFont::StyleStrategy>(QFont::NoAntialias | QFont::NoSubpixelAntialias));
  q.setHintingPreference(QFont::PreferFullHinting);
  q.setKerning(false);
  return q;
}

const TQtGlyphRasterizer::TCachedFont& TQtGlyphRasterizer::Lookup(const TFont& font, int scale) {
  for (auto& entry : cache_) {
    if (entry && entry->Scale == scale && entry->Font == font) return *entry;
  }
  // The slots are refilled in turn, whichever was used last, so a returned reference may be
  // overwritten by the next miss.
  auto& slot = cache_[next_];
  next_ = (next_ + 1) % 2;
  QFont q = MakeQFont(font, scale);
  slot.emplace(TCachedFont{font, scale, q, QFontMetrics(q)});
  return *slot;
}

TSize TQtGlyphRasterizer::MeasureText(const TFont& font, int scale, std::u16string_view text) {
  if (const auto cell = remembered_.Cell(font, scale, text)) return *cell;
  const TCachedFont& f = Lookup(font, scale);
  const TSize cell{f.Metrics.horizontalAdvance(ToQString(text)), f.Metrics.height()};
  remembered_.RememberCell(font, scale, text, cell);
  return cell;
}

void TQtGlyphRasterizer::RenderText(const TFont& font, int scale, std::u16string_view text, int left, int top,
                                    int width, int height, std::uint8_t* coverage) {
  // Coverage is left untouched here, so the caller must clear it beforehand if empty text is to
  // read as blank.
  if (width <= 0 || height <= 0 || text.empty()) return;
  if (remembered_.Window(font, scale, text, left, top, width, height, coverage)) return;
  const TCachedFont& f = Lookup(font, scale);
  if (canvas_.width() < width || canvas_.height() < height) {
    // Grown to hold both the old and the new windows while that stays small; otherwise exactly the window.
    const int w = std::max(width, canvas_.width());
    const int h = std::max(height, canvas_.height());
    // With a 4000x10 canvas and a 10x4000 window, the joint 4000x4000 exceeds 4 MiB, so the canvas
    // becomes 10x4000.
    const bool small = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) <= kKeptCanvasBytes;
    canvas_ = small ? QImage(w, h, QImage::Format_Grayscale8) : QImage(width, height, QImage::Format_Grayscale8);
    if (canvas_.isNull()) throw std::bad_alloc();
  }
  // The reused canvas still holds the previous drawing.
  canvas_.fill(0);
  {
    QPainter painter(&canvas_);
    painter.setClipRect(0, 0, width, height);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.setFont(f.QtFont);
    painter.setPen(Qt::white);
    // drawText takes the baseline, hence the added ascent: left -4, top -4 and ascent 12 give (4,
    // 16).
    painter.drawText(QPoint(-left, -top + f.Metrics.ascent()), ToQString(text));
  }
  for (int y = 0; y < height; ++y) {
    // Canvas rows can be wider than the window and are padded, while coverage rows are packed at
    // width bytes, so each row is addressed separately.
    const uchar* line = canvas_.constScanLine(y);
    std::uint8_t* out = coverage + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (int x = 0; x < width; ++x) out[x] = line[x] >= 128 ? 255 : 0;
  }
  // A canvas made for one large window is not kept for the next, small one.
  if (CanvasBytes() > kKeptCanvasBytes) canvas_ = QImage();

  remembered_.RememberWindow(font, scale, text, left, top, width, height, coverage);
}
