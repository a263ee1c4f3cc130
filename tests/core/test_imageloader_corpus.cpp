// Every picture of the shared public corpora (PngSuite, the BMP suite, damaged and hostile files)
// is either decoded or refused with an EImageError: never a crash, a hang or another exception.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include "Errors.h"
#include "ImageLoader.h"
#include "test_imageloader_support.h"

namespace fs = std::filesystem;

namespace {

const fs::path kCorpora = BRENVALE_CORPORA_DIR;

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
