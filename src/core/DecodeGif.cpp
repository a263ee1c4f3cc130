// GIF through giflib, record by record; only the first image is read.
//
// The picture is the logical screen: when the first image covers all of it and has no transparent
// colour, the image's own pixels. Otherwise the screen is filled first, with the background colour
// when the image has a transparent colour (the global colour table's entry at the header's
// background index; white, the window colour, without a global table) and with white when it has
// none, and the image is drawn at its place without its transparent pixels. Whatever of the image
// lies outside the screen is clipped.
//
// Colours come from the image's local colour table, else the global one. A file with neither gets a
// fixed grey ramp, index i -> (i, i, i). Indices beyond the table in use are black, and so is a
// background index beyond the global table.
//
// Every giflib result other than GIF_OK fails the file; the file is closed on every path.

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <vector>

#include "DecodeCommon.h"
#include "Errors.h"

namespace {

constexpr const char* kKind = "GIF";

extern "C" int GifRead(GifFileType* gif, GifByteType* data, int length) {
  if (length <= 0) return 0;
  auto* input = static_cast<TImageInput*>(gif->UserData);
  return static_cast<int>(input->Read(data, static_cast<std::size_t>(length)));
}

// Closes the giflib handle on every path.
class TGifHandle {
 public:
  explicit TGifHandle(GifFileType* gif) : gif_(gif) {}
  TGifHandle(const TGifHandle&) = delete;
  TGifHandle& operator=(const TGifHandle&) = delete;
  ~TGifHandle() {
    if (gif_ != nullptr) {
      int error = 0;
      DGifCloseFile(gif_, &error);
    }
  }
  GifFileType* operator->() const { return gif_; }
  GifFileType* Get() const { return gif_; }

 private:
  GifFileType* gif_;
};

[[noreturn]] void Fail(const TImageInput& input, int error) {
  const char* text = GifErrorString(error);
  ThrowDecodeError(kKind, input, text != nullptr ? text : "");
}

std::array<TColor32, 256> ColorsOf(const ColorMapObject* map) {
  std::array<TColor32, 256> colors{};
  if (map == nullptr || map->Colors == nullptr) {
    for (int i = 0; i < 256; ++i) colors[i] = Color32(i, i, i);
    return colors;
  }
  const int count = std::clamp(map->ColorCount, 0, 256);
  for (int i = 0; i < 256; ++i) {
    colors[i] = i < count ? Color32(map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue) : Color32(0, 0, 0);
  }
  return colors;
}

struct TGraphicControl {
  bool HasTransparency = false;
  int TransparentIndex = -1;
};

// Reads one extension record; a Graphic Control Extension updates `control`.
void ReadExtension(const TGifHandle& gif, const TImageInput& input, TGraphicControl& control) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif.Get(), &code, &block) != GIF_OK) Fail(input, gif->Error);
  if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
    control.HasTransparency = (block[1] & 0x01) != 0;
    control.TransparentIndex = control.HasTransparency ? block[4] : -1;
  }
  while (block != nullptr) {
    if (DGifGetExtensionNext(gif.Get(), &block) != GIF_OK) Fail(input, gif->Error);
  }
}

}  // namespace

TBitmap32 DecodeGif(TImageInput& input) {
  int openError = 0;
  TGifHandle gif(DGifOpen(&input, GifRead, &openError));
  if (gif.Get() == nullptr) Fail(input, openError);

  const int screenWidth = gif->SWidth;
  const int screenHeight = gif->SHeight;
  if (screenWidth <= 0 || screenHeight <= 0) {
    ThrowDecodeError(
        kKind, input,
        "empty logical screen of " + std::to_string(screenWidth) + "x" + std::to_string(screenHeight) + " pixels");
  }
  CheckPictureSize(screenWidth, screenHeight);

  TGraphicControl control;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.Get(), &record) != GIF_OK) Fail(input, gif->Error);
    if (record == EXTENSION_RECORD_TYPE) {
      ReadExtension(gif, input, control);
      continue;
    }
    if (record == TERMINATE_RECORD_TYPE) ThrowDecodeError(kKind, input, "no image");
    if (record != IMAGE_DESC_RECORD_TYPE) ThrowDecodeError(kKind, input, "unknown record");
    break;
  }
  if (DGifGetImageDesc(gif.Get()) != GIF_OK) Fail(input, gif->Error);

  const GifImageDesc& image = gif->Image;
  const int left = image.Left;
  const int top = image.Top;
  const int width = image.Width;
  const int height = image.Height;
  if (width <= 0 || height <= 0) {
    ThrowDecodeError(kKind, input,
                     "empty image of " + std::to_string(width) + "x" + std::to_string(height) + " pixels");
  }
  // Each row of the image is decoded in full even where it is clipped, so the image's own size is
  // held to the limits too.
  CheckPictureSize(width, height);

  const std::array<TColor32, 256> colors = ColorsOf(image.ColorMap != nullptr ? image.ColorMap : gif->SColorMap);
  const bool transparent = control.HasTransparency;
  const int transparentIndex = control.TransparentIndex;

  // Rows of the image that land on the screen, and the columns of each row that do.
  const int visibleRows = std::min(height, screenHeight - std::min(top, screenHeight));
  const int visibleColumns = std::min(width, screenWidth - std::min(left, screenWidth));

  // The visible part of the image is decoded before the screen is allocated, so that damaged data
  // on a large screen fails without a large allocation.
  std::vector<GifPixelType> indices;
  if (visibleRows > 0 && visibleColumns > 0) {
    indices.resize(static_cast<std::size_t>(visibleRows) * static_cast<std::size_t>(visibleColumns));
    std::vector<GifPixelType> line(static_cast<std::size_t>(width));
    const auto readLine = [&](int row) {
      if (DGifGetLine(gif.Get(), line.data(), width) != GIF_OK) Fail(input, gif->Error);
      if (row < visibleRows) {
        std::copy_n(line.begin(), visibleColumns, indices.begin() + static_cast<std::ptrdiff_t>(row) * visibleColumns);
      }
    };
    if (image.Interlace) {
      static constexpr int kStart[4] = {0, 4, 2, 1};
      static constexpr int kStep[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int row = kStart[pass]; row < height; row += kStep[pass]) readLine(row);
      }
    } else {
      // Rows below the screen are never needed, so decoding stops at the last visible one.
      for (int row = 0; row < visibleRows; ++row) readLine(row);
    }
  }

  TBitmap32 picture(screenWidth, screenHeight);
  const bool coversScreen = left == 0 && top == 0 && width >= screenWidth && height >= screenHeight;
  if (!coversScreen || transparent) {
    TColor32 fill = ColorToPixel(clWindow);
    if (transparent && gif->SColorMap != nullptr && gif->SColorMap->Colors != nullptr) {
      const int index = gif->SBackGroundColor;
      const ColorMapObject& map = *gif->SColorMap;
      fill = index >= 0 && index < map.ColorCount
                 ? Color32(map.Colors[index].Red, map.Colors[index].Green, map.Colors[index].Blue)
                 : Color32(0, 0, 0);
    }
    picture.Clear(fill);
  }
  for (int row = 0; row < visibleRows && visibleColumns > 0; ++row) {
    const GifPixelType* from = indices.data() + static_cast<std::ptrdiff_t>(row) * visibleColumns;
    TColor32* out = picture.ScanLine(top + row) + left;
    for (int x = 0; x < visibleColumns; ++x) {
      if (transparent && from[x] == transparentIndex) continue;
      out[x] = colors[from[x]];
    }
  }
  return picture;
}
