// Draws a few captions with the font stack, in faces found by name and style and in fallback faces, and writes
// their glyph coverage to the file named by its argument; prints whether fontconfig was started. The tests of the
// kept fontconfig answers run it as a program, since fontconfig starts once per process.
#include <cstdio>
#include <string>
#include <vector>

#include "FontStackRasterizer.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  struct TCaption {
    const char* Face;
    std::uint8_t Style;
    const char16_t* Text;
  };
  const TCaption captions[] = {
      {"Arial", 0, u"LOT info"},
      {"Arial", fsBold | fsItalic, u"Save 12"},
      {"DejaVu Sans", 0, u"\u8a2d\u5b9a \u0645\u0631\u062d\u0628\u0627 \u05e9\u05dc\u05d5\u05dd"},
      {"No Such Face 12345", fsBold, u"OK \u4e2d\u6587"}};
  TFontStackRasterizer rasterizer;
  std::string bytes;
  for (const TCaption& c : captions) {
    TFont font;
    font.Name = c.Face;
    font.Style = c.Style;
    font.Size = 12;
    for (int scale : {1, 4}) {
      const TSize cell = rasterizer.MeasureText(font, scale, c.Text);
      std::vector<std::uint8_t> coverage(static_cast<std::size_t>(cell.cx) * static_cast<std::size_t>(cell.cy));
      rasterizer.RenderText(font, scale, c.Text, 0, 0, cell.cx, cell.cy, coverage.data());
      bytes += std::to_string(cell.cx) + "x" + std::to_string(cell.cy) + ":";
      bytes.append(coverage.begin(), coverage.end());
    }
    const auto face = rasterizer.PrimaryFace(font);
    bytes += face.Family + "/" + face.Style + "/" + face.File + "\n";
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0)
    return 1;
  std::printf("fontconfig %d\n", TFontStackRasterizer::FontConfigLoaded() ? 1 : 0);
  return 0;
}
