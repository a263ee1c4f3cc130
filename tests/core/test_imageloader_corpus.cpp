// Every picture of the shared public corpora (PngSuite, the BMP suite, damaged and hostile files) and of
// the image fuzz target's seeds (WebP among them) is either decoded or refused with an EImageError: never a
// crash, a hang or another exception. The renderer's range-limited decoding gives the same verdict and base
// icon on each.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include "base/Errors.h"
#include "codec/ImageLoader.h"
#include "raster/BaseIcon.h"
#include "test_imageloader_support.h"

namespace fs = std::filesystem;

namespace {

const fs::path kCorpora = BRENVALE_CORPORA_DIR;
const fs::path kSeeds = BRENVALE_IMAGE_SEEDS_DIR;

struct TOutcome {
  std::optional<TBitmap32> Picture;
  std::string Error;
};

// Loads one file both from its path and from its bytes; the two must agree.
TOutcome Load(const fs::path& path) {
  TOutcome fromFile;
  try {
    fromFile.Picture = LoadImageFile(path.string());
  } catch (const EImageError& e) {
    fromFile.Error = e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << path << ": unexpected exception: " << e.what();
    return fromFile;
  }
  const imgtest::TBytes bytes = imgtest::ReadAll(path.string());
  try {
    const TBitmap32 fromMemory = DecodeImage(bytes.data(), bytes.size());
    EXPECT_TRUE(fromFile.Picture && *fromFile.Picture == fromMemory) << path << ": file and memory differ";
  } catch (const EImageError& e) {
    EXPECT_EQ(fromFile.Error, e.what()) << path;
  } catch (const std::exception& e) {
    ADD_FAILURE() << path << ": unexpected exception from memory: " << e.what();
  }
  // The renderer's way: the same verdict and base icon for a range at the corner and a scaled one inside.
  for (const TFloatRect& range : {TFloatRect{0, 0, 44, 44}, TFloatRect{3.5f, 2, 20, 31}}) {
    std::string error;
    TBaseIconLoad ranged;
    try {
      ranged = DecodeBaseIcon(bytes.data(), bytes.size(), range);
    } catch (const EImageError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, fromFile.Error) << path;
    if (fromFile.Picture && error.empty()) {
      TBitmap32 icon;
      CutBaseIcon(*fromFile.Picture, range, icon);
      EXPECT_TRUE(ranged.BaseIcon == icon) << path << ": the base icons differ";
      EXPECT_EQ(ranged.PictureSize, fromFile.Picture->Size()) << path;
    }
  }
  return fromFile;
}

class ImageCorpus : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_directory(kCorpora)) GTEST_SKIP() << "picture corpora not found at " << kCorpora;
  }
};

TEST_F(ImageCorpus, EveryFileDecodesOrIsRefusedCleanly) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(kCorpora)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 250u);

  int decoded = 0;
  for (const fs::path& path : files) {
    const TOutcome outcome = Load(path);
    const std::string folder = path.parent_path().filename().string();
    const std::string name = path.filename().string();
    if (outcome.Picture) {
      ++decoded;
      EXPECT_FALSE(outcome.Picture->Empty()) << path;
    }
    if (folder == "pngsuite" && path.extension() == ".png") {
      // Names starting with 'x' are the suite's corrupt files.
      EXPECT_EQ(outcome.Picture.has_value(), name[0] != 'x') << path << ": " << outcome.Error;
    }
    if (folder == "g") {
      EXPECT_TRUE(outcome.Picture.has_value()) << path << ": " << outcome.Error;
    }
  }
  EXPECT_GT(decoded, 200);
}

TEST(ImageSeeds, EveryFileDecodesOrIsRefusedCleanly) {
  ASSERT_TRUE(fs::is_directory(kSeeds)) << kSeeds;
  int webp = 0;
  for (const auto& entry : fs::directory_iterator(kSeeds)) {
    const TOutcome outcome = Load(entry.path());
    EXPECT_TRUE(outcome.Picture.has_value()) << entry.path() << ": " << outcome.Error;
    webp += entry.path().extension() == ".webp";
  }
  EXPECT_GE(webp, 3);
}

// Pictures of the BMP suite that store the same pixels in different ways.
TEST_F(ImageCorpus, BmpSuiteVariantsOfOnePictureAgree) {
  const std::vector<std::vector<std::string>> groups = {
      {"pal8.bmp", "pal8-0.bmp", "pal8os2.bmp", "pal8rle.bmp", "pal8topdown.bmp", "pal8v4.bmp", "pal8v5.bmp"},
      {"pal4.bmp", "pal4rle.bmp"},
      {"pal1.bmp", "pal1wb.bmp"},
      {"rgb16.bmp", "rgb16bfdef.bmp"},
      {"rgb16-565.bmp", "rgb16-565pal.bmp"},
      {"rgb24.bmp", "rgb24pal.bmp", "rgb32.bmp", "rgb32bf.bmp", "rgb32bfdef.bmp"},
  };
  for (const auto& group : groups) {
    const TBitmap32 first = LoadImageFile((kCorpora / "bmpsuite" / "g" / group[0]).string());
    for (std::size_t i = 1; i < group.size(); ++i) {
      EXPECT_TRUE(LoadImageFile((kCorpora / "bmpsuite" / "g" / group[i]).string()) == first)
          << group[i] << " differs from " << group[0];
    }
  }
}

TEST_F(ImageCorpus, RefusesTheHugeBmpByItsSize) {
  try {
    LoadImageFile((kCorpora / "bmpsuite" / "b" / "reallybig.bmp").string());
    FAIL();
  } catch (const EImageError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("The picture is too large (3000000x2000000 pixels)", 0), 0u) << e.what();
  }
}

}  // namespace
