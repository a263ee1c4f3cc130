#pragma once

// Shared by the SVG tests: the helper built beside the tests, rsvg-convert as the reference drawing, gzip.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "codec/ImageLoader.h"
#include "codec/SvgPicture.h"

namespace svgtest {

inline const std::string kHelper = BRENVALE_SVG_HELPER_BIN;

inline TSvgDrawOptions DrawOptions() {
  TSvgDrawOptions options;
  options.Helper = kHelper;
  return options;
}

inline TLoadOptions LoadOptions(int width = 0) {
  TLoadOptions options;
  options.Svg.Draw = DrawOptions();
  options.Svg.Width = width;
  return options;
}

inline std::vector<std::uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

inline std::vector<std::uint8_t> Gzip(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> out(deflateBound(&z, text.size()) + 64);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline bool HaveRsvgConvert() {
  return std::system("command -v rsvg-convert >/dev/null 2>&1") == 0;
}

// librsvg's own drawing of `svgFile` at W x H, as rsvg-convert writes it, decoded as the picture held: straight
// colour and alpha (a PNG without alpha, from an opaque drawing, has alpha 255 throughout).
inline TBitmap32 RsvgConvert(const TTempDir& dir, const std::string& svgFile, int width, int height) {
  const std::string png = dir / "rsvg-convert.png";
  const std::string command = "rsvg-convert -w " + std::to_string(width) + " -h " + std::to_string(height) + " '" +
                              svgFile + "' -o '" + png + "'";
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << command << " failed";
    return {};
  }
  return LoadPicture(png).Straight;
}

// Whether no child process is left: every helper was ended and waited for.
inline bool NoChildLeft() {
  return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

}  // namespace svgtest
