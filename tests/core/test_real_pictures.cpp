// Real files of the new kinds, from Debian's packages: icon themes' SVGs (adwaita-icon-theme, breeze-icon-theme)
// drawn exactly as librsvg draws them, Windows ICO files (clang-tools-14, idle-python3.11, the reference and the
// hostile icons of gdk-pixbuf-tests) decoded or refused cleanly. A file that is not installed is skipped.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "SvgTestSupport.h"
#include "base/Errors.h"
#include "codec/ImageLoader.h"

namespace fs = std::filesystem;

namespace {

// Every `step`-th SVG of a theme folder, in name order: a sample across its sizes, contexts and symbolic icons.
std::vector<fs::path> ThemeSample(const fs::path& theme, std::size_t step) {
  std::vector<fs::path> all;
  std::error_code error;
  if (!fs::is_directory(theme, error)) return all;
  for (const auto& entry : fs::recursive_directory_iterator(theme, error)) {
    const std::string extension = entry.path().extension().string();
    if (entry.is_regular_file() && !entry.is_symlink() && (extension == ".svg" || extension == ".svgz")) {
      all.push_back(entry.path());
    }
  }
  std::sort(all.begin(), all.end());
  std::vector<fs::path> sample;
  for (std::size_t i = 0; i < all.size(); i += step) sample.push_back(all[i]);
  return sample;
}

TEST(RealPictures, ThemeSvgsAreDrawnAsLibrsvgDrawsThem) {
  if (!svgtest::HaveRsvgConvert()) GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is not installed";
  TTempDir dir;
  std::size_t checked = 0;
  for (const auto& [theme, step] : {std::pair<fs::path, std::size_t>{"/usr/share/icons/Adwaita", 15},
                                    std::pair<fs::path, std::size_t>{"/usr/share/icons/breeze", 100}}) {
    for (const fs::path& file : ThemeSample(theme, step)) {
      SCOPED_TRACE(file.string());
      TPicture picture;
      try {
        picture = LoadPicture(file.string(), svgtest::LoadOptions());
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        continue;
      }
      EXPECT_GE(std::max(picture.Size().cx, picture.Size().cy), 44);
      EXPECT_EQ(picture.Straight, svgtest::RsvgConvert(dir, file.string(), picture.Size().cx, picture.Size().cy));
      ++checked;
    }
  }
  if (checked == 0) GTEST_SKIP() << "no icon theme is installed (adwaita-icon-theme, breeze-icon-theme)";
}

struct TIconFile {
  fs::path File;
  TSize Size;            // of the image chosen
  bool SomeTransparent;  // whether some of its pixels are
};

TEST(RealPictures, WindowsIconsDecode) {
  const fs::path gdkTests = "/usr/libexec/installed-tests/gdk-pixbuf/test-images";
  const std::vector<TIconFile> files = {
      {"/usr/share/clang/scan-view-14/share/bugcatcher.ico", {16, 16}, false},  // 4 bits and its mask
      {"/usr/lib/python3.11/idlelib/Icons/idle.ico", {256, 256}, true},         // 32-bit bitmaps and a PNG
      {gdkTests / "reftests/bug785447.ico", {256, 256}, true},                  // 18 images of every depth
      {gdkTests / "reftests/squares.ico", {100, 100}, false},
  };
  std::size_t checked = 0;
  for (const TIconFile& f : files) {
    if (!fs::exists(f.File)) continue;
    SCOPED_TRACE(f.File.string());
    const TPicture picture = LoadPicture(f.File.string());
    EXPECT_EQ(picture.Size(), f.Size);
    EXPECT_EQ(picture.Transparency.Rule, TTransparency::Alpha);
    // Some pixels are opaque, and where the icon has a shape of its own, some transparent.
    const TBitmap32& p = picture.Straight;
    const bool anyClear =
        std::any_of(p.Bits(), p.Bits() + p.Width() * p.Height(), [](TColor32 c) { return AlphaOf(c) == 0; });
    const bool anyOpaque =
        std::any_of(p.Bits(), p.Bits() + p.Width() * p.Height(), [](TColor32 c) { return AlphaOf(c) == 255; });
    EXPECT_TRUE(anyOpaque);
    EXPECT_EQ(anyClear, f.SomeTransparent);
    ++checked;
  }
  // gdk-pixbuf's own decoding of its one-image reference icon, on black: the same pixels.
  const fs::path squares = gdkTests / "reftests/squares.ico";
  if (fs::exists(squares)) {
    const TPicture reference = LoadPicture(squares.string() + ".ref.png");
    EXPECT_EQ(PictureOnBackground(LoadPicture(squares.string()), {}), PictureOnBackground(reference, {}));
  }
  if (checked == 0) GTEST_SKIP() << "no Windows icon file is installed";
}

TEST(RealPictures, HostileIconsAreRefusedCleanly) {
  const fs::path gdkTests = "/usr/libexec/installed-tests/gdk-pixbuf/test-images";
  std::size_t checked = 0;
  for (const char* folder : {"fail", "randomly-modified"}) {
    std::error_code error;
    if (!fs::is_directory(gdkTests / folder, error)) continue;
    for (const auto& entry : fs::directory_iterator(gdkTests / folder)) {
      if (entry.path().extension() != ".ico") continue;
      SCOPED_TRACE(entry.path().string());
      try {
        LoadPicture(entry.path().string());
      } catch (const EImageError&) {
      }
      ++checked;
    }
  }
  if (checked == 0) GTEST_SKIP() << "gdk-pixbuf-tests is not installed";
}

}  // namespace
