/* The whole-job floor of one captioned strip: the least work any program making it must do, linked statically so
 * that it pays no dynamic loading. What brenvale-render does beyond this is its own cost.
 *   - crop-decodes the 44x44 range of a JPEG with libjpeg-turbo (only the iMCU columns and rows the range needs);
 *   - composes the four icons: grey for icons 1 and 3, a hue, saturation and luminance shift on each (the shifts of
 *     bench/imagemagick_common.sh's settings), a one-pixel frame;
 *   - draws the two captions on every icon with FreeType straight from the font file (no font configuration, no
 *     shaping): the glyphs without antialiasing at twice the size, each 2x2 block averaged (level 1, the default),
 *     blended into the caption boxes of the default settings; each caption is rendered once and blended four times;
 *   - writes the 176x44 RGB PNG at compression level 7 into a new file beside the output, syncs it, renames it over
 *     the output and syncs the folder (the two syncs of a careful save).
 *   whole_job_floor IN.jpg X Y OUT.png FONT_FILE PRIMARY SECONDARY
 */
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <ft2build.h>
#include <png.h>
#include FT_FREETYPE_H

#include "floor_jpeg_crop.h"

enum { kSide = 44, kIcons = 4, kWidth = kSide * kIcons, kLevel = 1, kScale = 1 << kLevel };

static unsigned char strip[kSide][kWidth * 3];

static float Hue(float p, float q, float t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.0f / 6) return p + (q - p) * 6 * t;
  if (t < 0.5f) return q;
  if (t < 2.0f / 3) return p + (q - p) * (2.0f / 3 - t) * 6;
  return p;
}

/* One pixel shifted in hue, saturation and luminance (each a fraction), through HSL. */
static void Shift(unsigned char* rgb, float dh, float ds, float dl) {
  const float r = rgb[0] / 255.0f, g = rgb[1] / 255.0f, b = rgb[2] / 255.0f;
  const float high = fmaxf(r, fmaxf(g, b)), low = fminf(r, fminf(g, b));
  float h = 0, s = 0, l = (high + low) / 2;
  if (high > low) {
    const float d = high - low;
    s = l > 0.5f ? d / (2 - high - low) : d / (high + low);
    h = high == r ? (g - b) / d + (g < b ? 6 : 0) : high == g ? (b - r) / d + 2 : (r - g) / d + 4;
    h /= 6;
  }
  h = fmodf(h + dh + 1, 1);
  s = fminf(1, fmaxf(0, s + ds));
  l = fminf(1, fmaxf(0, l + dl));
  float out[3] = {l, l, l};
  if (s > 0) {
    const float q = l < 0.5f ? l * (1 + s) : l + s - l * s, p = 2 * l - q;
    out[0] = Hue(p, q, h + 1.0f / 3);
    out[1] = Hue(p, q, h);
    out[2] = Hue(p, q, h - 1.0f / 3);
  }
  for (int k = 0; k < 3; ++k) rgb[k] = (unsigned char)lroundf(out[k] * 255);
}

/* A caption: the coverage of its text cell in whole pixels (level 1), rendered once. */
struct Caption {
  int width, height;
  unsigned char* alpha;
};

static struct Caption Render(FT_Face face, const char* text) {
  struct Caption c = {0, 0, NULL};
  const int ascent = (int)((face->size->metrics.ascender + 32) >> 6);
  const int cellHeight = ascent + (int)((-face->size->metrics.descender + 32) >> 6);
  int advance = 0;
  for (const char* p = text;; ++p) { /* the cell is measured with one space after the text */
    const unsigned ch = *p != '\0' ? (unsigned char)*p : ' ';
    if (FT_Load_Char(face, ch, FT_LOAD_TARGET_MONO) == 0) advance += (int)((face->glyph->advance.x + 32) >> 6);
    if (*p == '\0') break;
  }
  c.width = (advance >> kLevel) + 1;
  c.height = (cellHeight >> kLevel) + 1;
  const int sw = c.width * kScale, sh = c.height * kScale;
  unsigned char* scratch = calloc((size_t)sw * sh, 1);
  c.alpha = calloc((size_t)c.width * c.height, 1);
  int x = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (FT_Load_Char(face, (unsigned char)*p, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0) continue;
    const FT_GlyphSlot g = face->glyph;
    for (unsigned row = 0; row < g->bitmap.rows; ++row) {
      const int y = ascent - g->bitmap_top + (int)row;
      if (y < 0 || y >= sh) continue;
      for (unsigned col = 0; col < g->bitmap.width; ++col) {
        const int px = x + g->bitmap_left + (int)col;
        if (px >= 0 && px < sw && (g->bitmap.buffer[row * g->bitmap.pitch + (col >> 3)] & (0x80 >> (col & 7))))
          scratch[y * sw + px] = 255;
      }
    }
    x += (int)((g->advance.x + 32) >> 6);
  }
  for (int j = 0; j < c.height; ++j)
    for (int i = 0; i < c.width; ++i) {
      unsigned sum = 0;
      for (int v = 0; v < kScale; ++v)
        for (int u = 0; u < kScale; ++u) sum += scratch[(j * kScale + v) * sw + i * kScale + u] ? 255 : 0;
      c.alpha[j * c.width + i] = (unsigned char)(sum >> (2 * kLevel));
    }
  free(scratch);
  return c;
}

/* Blends a black caption into the box (left, top, width, height) of icon n, cut at the box. */
static void Blend(const struct Caption* c, int n, int left, int top, int width, int height) {
  for (int j = 0; j < c->height && j < height; ++j)
    for (int i = 0; i < c->width && i < width; ++i) {
      const unsigned a = c->alpha[j * c->width + i];
      /* the layer pixel over a cleared layer, then over the icon: colour 0, alpha (a * a + 128) >> 8 */
      const unsigned layer = (a * a + 128) >> 8;
      unsigned char* p = strip[top + j] + (n * kSide + left + i) * 3;
      for (int k = 0; k < 3; ++k) p[k] = (unsigned char)((p[k] * (256 - layer) + 128) >> 8);
    }
}

int main(int argc, char** argv) {
  if (argc != 8) {
    fprintf(stderr, "usage: whole_job_floor IN.jpg X Y OUT.png FONT_FILE PRIMARY SECONDARY\n");
    return 2;
  }
  const unsigned rangeX = (unsigned)strtoul(argv[2], NULL, 10);
  const unsigned rangeY = (unsigned)strtoul(argv[3], NULL, 10);
  static unsigned char base[kSide][kSide * 3];
  if (CropDecodeJpeg(argv[1], rangeX, rangeY, base) != 0) return 1;

  /* The four icons. */
  static const float shifts[kIcons][3] = {{0, 0.3f, 0.1f}, {0, -0.2f, -0.1f}, {0, 0.5f, 0.3f}, {0.5f, 0, 0}};
  for (int n = 0; n < kIcons; ++n)
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        unsigned char* p = strip[y] + (n * kSide + x) * 3;
        memcpy(p, base[y] + x * 3, 3);
        if (n % 2 == 0) p[0] = p[1] = p[2] = (unsigned char)((p[0] * 77 + p[1] * 151 + p[2] * 28) >> 8);
        Shift(p, shifts[n][0], shifts[n][1], shifts[n][2]);
        if (x == 0 || y == 0 || x == kSide - 1 || y == kSide - 1) {
          p[0] = n < 2 ? 0 : 0xFF;
          p[1] = n < 2 ? 0 : 0x80;
          p[2] = 0;
        }
      }

  /* The captions: Arial 10 pt is Liberation Sans at 10 x 96 / 72 pixels, at twice that size for level 1. */
  FT_Library library;
  FT_Face face;
  if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, argv[5], 0, &face) != 0) {
    fprintf(stderr, "%s: cannot open the font\n", argv[5]);
    return 1;
  }
  FT_Set_Pixel_Sizes(face, 0, (FT_UInt)lround(10.0 * kScale * 96 / 72));
  const struct Caption primary = Render(face, argv[6]);
  const struct Caption secondary = Render(face, argv[7]);
  for (int n = 0; n < kIcons; ++n) {
    Blend(&primary, n, 10, 26, 26, 14);
    Blend(&secondary, n, 4, 6, 16, 10);
  }

  /* The PNG, into a new file beside the output, synced, renamed over it, the folder synced. */
  const char* output = argv[4];
  char temporary[4096];
  snprintf(temporary, sizeof temporary, "%s.floor-XXXXXX", output);
  const int fd = mkstemp(temporary);
  if (fd < 0) {
    perror(temporary);
    return 1;
  }
  FILE* out = fdopen(fd, "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
  png_infop pngInfo = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) return 1;
  png_init_io(png, out);
  png_set_compression_level(png, 7);
  png_set_IHDR(png, pngInfo, kWidth, kSide, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, pngInfo);
  for (int y = 0; y < kSide; ++y) png_write_row(png, strip[y]);
  png_write_end(png, NULL);
  png_destroy_write_struct(&png, &pngInfo);
  if (fflush(out) != 0 || fsync(fd) != 0 || rename(temporary, output) != 0) {
    perror(output);
    return 1;
  }
  fclose(out);
  char folder[4096];
  snprintf(folder, sizeof folder, "%s", output);
  char* slash = strrchr(folder, '/');
  if (slash == NULL) {
    strcpy(folder, ".");
  } else if (slash == folder) {
    folder[1] = '\0';
  } else {
    *slash = '\0';
  }
  const int dir = open(folder, O_RDONLY | O_DIRECTORY);
  if (dir < 0 || fsync(dir) != 0) {
    perror(folder);
    return 1;
  }
  close(dir);
  return 0;
}
