// brenvale-svg: draws one SVG document with librsvg for the Brenvale programs, which start it with limits on its
// memory and processor time and end it when they no longer need it (or the user cancels). It reads the document
// from its standard input and writes what it is asked for to its standard output (codec/SvgProtocol.h); it opens
// no file of its own and loads the document without a base location, so librsvg refuses every reference to
// another file or to the network (only data: URLs and the system's fonts are used).
//
// The drawing is rsvg-convert's: the document in the viewport (0, 0, w0, h0) of its natural size, scaled to the
// picture's size, onto a transparent cairo surface; the pixels are handed back as cairo's premultiplied ones made
// straight as cairo's PNG writer makes them.

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/SvgProtocol.h"

namespace {

// Exit codes the programs tell apart from librsvg's own verdicts.
constexpr int kExitProtocol = 3;  // the program said something this helper does not understand, or went away

bool ReadAll(void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(STDIN_FILENO, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void WriteAll(const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ::_exit(kExitProtocol);  // the program is gone
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::string ErrorText(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "";
  if (error != nullptr) g_error_free(error);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '.')) text.pop_back();
  return text;
}

// Whether librsvg's (or libxml2's, or cairo's) reason is an allocation that failed under the helper's limits.
bool OutOfMemory(const std::string& reason) {
  for (const char* word : {"NoMemory", "Memory allocation failed", "out of memory", "Cannot allocate memory"}) {
    if (reason.find(word) != std::string::npos) return true;
  }
  return false;
}

void ReplyLoad(svgproto::TStatus status, const std::string& message, svgproto::TSizeSource source = svgproto::kSizeNone,
               double width = 0, double height = 0) {
  const svgproto::TLoadReply reply{status, static_cast<std::uint32_t>(message.size()), source, 0, width, height};
  WriteAll(&reply, sizeof reply);
  WriteAll(message.data(), message.size());
}

void ReplyBandError(svgproto::TStatus status, const std::string& message) {
  const svgproto::TBandReply reply{status, static_cast<std::uint32_t>(message.size())};
  WriteAll(&reply, sizeof reply);
  WriteAll(message.data(), message.size());
}

// The natural size as rsvg-convert finds it (librsvg's legacy sizing): width and height when both are lengths;
// with a side in percent (or missing, which is 100%) the viewBox gives that side's proportion (both sides its size);
// without a viewBox only the extents of what is drawn.
svgproto::TSizeSource NaturalSize(RsvgHandle* handle, double& width, double& height) {
  width = height = 0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height)) return svgproto::kSizeAttributes;
  gboolean hasWidth = FALSE, hasHeight = FALSE, hasViewBox = FALSE;
  RsvgLength w{}, h{};
  RsvgRectangle viewBox{};
  rsvg_handle_get_intrinsic_dimensions(handle, &hasWidth, &w, &hasHeight, &h, &hasViewBox, &viewBox);
  if (hasViewBox) {
    if (w.unit == RSVG_UNIT_PERCENT && h.unit == RSVG_UNIT_PERCENT) {
      width = viewBox.width;
      height = viewBox.height;
    } else {
      // One side is a length: librsvg's legacy size holds it in pixels, the other side in the viewBox's proportion.
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      RsvgDimensionData d{};
      rsvg_handle_get_dimensions(handle, &d);
      G_GNUC_END_IGNORE_DEPRECATIONS
      width = d.em;
      height = d.ex;
    }
    return svgproto::kSizeAttributes;
  }
  const RsvgRectangle unit{0, 0, 1, 1};
  RsvgRectangle ink{}, logical{};
  GError* error = nullptr;
  if (!rsvg_handle_get_geometry_for_layer(handle, nullptr, &unit, &ink, &logical, &error)) {
    ErrorText(error);
    return svgproto::kSizeNone;
  }
  width = ink.width;
  height = ink.height;
  return svgproto::kSizeInk;
}

// Straight colour from cairo's premultiplied pixels, rounding as cairo's PNG writer does.
void MakeStraight(std::uint32_t* row, int count) {
  for (int x = 0; x < count; ++x) {
    const std::uint32_t p = row[x];
    const std::uint32_t a = p >> 24;
    if (a == 0) {
      row[x] = 0;
    } else if (a < 255) {
      const std::uint32_t r = (((p >> 16) & 0xFF) * 255 + a / 2) / a;
      const std::uint32_t g = (((p >> 8) & 0xFF) * 255 + a / 2) / a;
      const std::uint32_t b = ((p & 0xFF) * 255 + a / 2) / a;
      row[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
}

// Draws the region of the request band by band and writes each band as it is done. False when a band failed (its
// reason was written instead).
bool Draw(RsvgHandle* handle, double naturalWidth, double naturalHeight, const svgproto::TDrawRequest& request) {
  const int width = static_cast<int>(request.RegionWidth);
  const std::uint64_t bandPixels = std::max<std::uint64_t>(request.BandPixels, 1);
  const int bandRows = static_cast<int>(
      std::clamp<std::uint64_t>(bandPixels / std::max(width, 1), 1, std::max(request.RegionHeight, 1u)));
  for (std::uint32_t done = 0; done < request.RegionHeight;) {
    const int count = static_cast<int>(std::min<std::uint32_t>(bandRows, request.RegionHeight - done));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, count);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(surface);
      ReplyBandError(svgproto::kOutOfMemory, "");
      return false;
    }
    cairo_t* cr = cairo_create(surface);
    cairo_translate(cr, -static_cast<double>(request.Left), -static_cast<double>(request.Top + done));
    cairo_scale(cr, request.Width / naturalWidth, request.Height / naturalHeight);
    const RsvgRectangle viewport{0, 0, naturalWidth, naturalHeight};
    GError* error = nullptr;
    const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    if (!drawn || status != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(surface);
      const std::string reason = ErrorText(error);
      if (status == CAIRO_STATUS_NO_MEMORY || OutOfMemory(reason)) {
        ReplyBandError(svgproto::kOutOfMemory, reason);
      } else {
        ReplyBandError(svgproto::kDamaged, reason);
      }
      return false;
    }
    // The band's rows are written from the surface itself (an ARGB32 row is width words, whatever the stride).
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const svgproto::TBandReply reply{svgproto::kOk, static_cast<std::uint32_t>(count)};
    WriteAll(&reply, sizeof reply);
    for (int y = 0; y < count; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
      MakeStraight(row, width);
      WriteAll(row, static_cast<std::size_t>(width) * 4);
    }
    cairo_surface_destroy(surface);
    done += static_cast<std::uint32_t>(count);
  }
  return true;
}

}  // namespace

int main() {
  // Nothing is read relative to where the program was started.
  if (::chdir("/") != 0) return kExitProtocol;
  svgproto::TDocumentHeader header{};
  if (!ReadAll(&header, sizeof header) || std::memcmp(header.Magic, svgproto::kMagic, sizeof header.Magic) != 0) {
    return kExitProtocol;
  }
  std::vector<std::uint8_t> document;
  try {
    document.resize(static_cast<std::size_t>(header.Length));
  } catch (...) {
    ReplyLoad(svgproto::kOutOfMemory, "");
    return 0;
  }
  if (!ReadAll(document.data(), document.size())) return kExitProtocol;

  // No base file and no base URI: librsvg resolves no reference to a file or a URL.
  RsvgHandle* handle = rsvg_handle_new_with_flags(RSVG_HANDLE_FLAGS_NONE);
  rsvg_handle_set_dpi(handle, 96.0);
  GInputStream* stream =
      g_memory_input_stream_new_from_data(document.data(), static_cast<gssize>(document.size()), nullptr);
  GError* error = nullptr;
  const bool loaded = rsvg_handle_read_stream_sync(handle, stream, nullptr, &error);
  g_object_unref(stream);
  if (!loaded) {
    const std::string reason = ErrorText(error);
    ReplyLoad(OutOfMemory(reason) ? svgproto::kOutOfMemory : svgproto::kDamaged, reason);
    return 0;
  }
  double width = 0, height = 0;
  const svgproto::TSizeSource source = NaturalSize(handle, width, height);
  ReplyLoad(svgproto::kOk, "", source, width, height);

  for (;;) {
    svgproto::TDrawRequest request{};
    if (!ReadAll(&request, sizeof request)) return kExitProtocol;
    if (request.Command == svgproto::kEnd) break;
    if (request.Command != svgproto::kDraw || request.Width == 0 || request.Height == 0 ||
        request.Left + std::uint64_t{request.RegionWidth} > request.Width ||
        request.Top + std::uint64_t{request.RegionHeight} > request.Height || !(width > 0) || !(height > 0) ||
        !std::isfinite(width) || !std::isfinite(height)) {
      return kExitProtocol;
    }
    if (request.RegionWidth == 0 || request.RegionHeight == 0) continue;
    if (!Draw(handle, width, height, request)) break;
  }
  g_object_unref(handle);
  return 0;
}
