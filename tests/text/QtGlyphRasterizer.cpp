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

int TQtGlyphRasterizer::PixelSize(int points, int scale) {
  const long long scaled = std::llabs(static_cast<long long>(points)) * std::max(scale, 1);
  const long long px = (scaled * 96 + 36) / 72;  // nearest, half away from zero
  return static_cast<int>(std::clamp<long long>(px, 1, kMaxPixelSize));
}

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
  auto& slot = cache_[next_];
  next_ = (next_ + 1) % 2;
  QFont q = MakeQFont(font, scale);
  slot.emplace(TCachedFont{font, scale, q, QFontMetrics(q)});
  return *slot;
}

std::size_t TQtGlyphRasterizer::BytesOf(const TMeasured& entry) {
  return sizeof(TMeasured) + entry.Font.Name.capacity() + entry.Text.capacity() * sizeof(char16_t);
}

std::size_t TQtGlyphRasterizer::BytesOf(const TRendered& entry) {
  return sizeof(TRendered) + entry.Font.Name.capacity() + entry.Text.capacity() * sizeof(char16_t) +
         entry.Coverage.capacity();
}

void TQtGlyphRasterizer::MakeRoom(std::size_t bytes) {
  while (cachedBytes_ + bytes > kCacheBytes && !(rendered_.empty() && measured_.empty())) {
    if (!rendered_.empty()) {
      cachedBytes_ -= BytesOf(rendered_.back());
      rendered_.pop_back();
    } else {
      cachedBytes_ -= BytesOf(measured_.back());
      measured_.pop_back();
    }
  }
}

template <typename TEntry>
void TQtGlyphRasterizer::Remember(std::deque<TEntry>& list, TEntry entry, std::size_t maxEntries) {
  const std::size_t bytes = BytesOf(entry);
  if (bytes > kCacheBytes) return;
  if (list.size() >= maxEntries) {
    cachedBytes_ -= BytesOf(list.back());
    list.pop_back();
  }
  MakeRoom(bytes);
  list.push_front(std::move(entry));
  cachedBytes_ += bytes;
}

TSize TQtGlyphRasterizer::MeasureText(const TFont& font, int scale, std::u16string_view text) {
  for (auto it = measured_.begin(); it != measured_.end(); ++it) {
    if (it->Scale == scale && it->Text == text && it->Font == font) {
      const TSize cell = it->Cell;
      if (it != measured_.begin()) std::rotate(measured_.begin(), it, it + 1);
      return cell;
    }
  }
  const TCachedFont& f = Lookup(font, scale);
  const TSize cell{f.Metrics.horizontalAdvance(ToQString(text)), f.Metrics.height()};
  Remember(measured_, TMeasured{font, scale, std::u16string(text), cell}, kRememberedMeasures);
  return cell;
}

void TQtGlyphRasterizer::RenderText(const TFont& font, int scale, std::u16string_view text, int left, int top,
                                    int width, int height, std::uint8_t* coverage) {
  if (width <= 0 || height <= 0 || text.empty()) return;
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  for (auto it = rendered_.begin(); it != rendered_.end(); ++it) {
    if (it->Scale == scale && it->Left == left && it->Top == top && it->Width == width && it->Height == height &&
        it->Text == text && it->Font == font) {
      std::memcpy(coverage, it->Coverage.data(), bytes);
      if (it != rendered_.begin()) std::rotate(rendered_.begin(), it, it + 1);
      return;
    }
  }
  const TCachedFont& f = Lookup(font, scale);
  if (canvas_.width() < width || canvas_.height() < height) {
    // Grown to hold both the old and the new windows while that stays small; otherwise exactly the window.
    const int w = std::max(width, canvas_.width());
    const int h = std::max(height, canvas_.height());
    const bool small = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) <= kKeptCanvasBytes;
    canvas_ = small ? QImage(w, h, QImage::Format_Grayscale8) : QImage(width, height, QImage::Format_Grayscale8);
    if (canvas_.isNull()) throw std::bad_alloc();
  }
  canvas_.fill(0);
  {
    QPainter painter(&canvas_);
    painter.setClipRect(0, 0, width, height);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.setFont(f.QtFont);
    painter.setPen(Qt::white);
    painter.drawText(QPoint(-left, -top + f.Metrics.ascent()), ToQString(text));
  }
  for (int y = 0; y < height; ++y) {
    const uchar* line = canvas_.constScanLine(y);
    std::uint8_t* out = coverage + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (int x = 0; x < width; ++x) out[x] = line[x] >= 128 ? 255 : 0;
  }
  // A canvas made for one large window is not kept for the next, small one.
  if (CanvasBytes() > kKeptCanvasBytes) canvas_ = QImage();

  if (bytes > kCacheBytes) return;  // too large to remember
  TRendered entry{font, scale, std::u16string(text), left, top, width, height, {}};
  entry.Coverage.assign(coverage, coverage + bytes);
  Remember(rendered_, std::move(entry), kRememberedWindows);
}
