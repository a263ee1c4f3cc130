/* The practical floor of a 1x and @2x strip pair from a PNG picture with alpha: the least work any program making
 * them must do. Reads the 8-bit RGBA PNG with libpng only as far as the last row of the 44x44 range at (X, Y)
 * (inflating and unfiltering no further), repeats the range four times into a 176x44 RGBA strip and, each pixel a
 * 2x2 block, into a 352x88 one, writes both as RGBA PNGs at compression level 7 and syncs them to the disk. No
 * colour shift, frame or caption, and no check of the file below the range: what brenvale-render does beyond this
 * is its own cost.
 *   scales_floor IN.png X Y OUT.png OUT@2x.png
 */
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kSide = 44, kIcons = 4 };

static int WritePng(const char* name, unsigned char* pixels, int width, int height) {
  FILE* out = fopen(name, "wb");
  if (out == NULL) {
    perror(name);
    return 1;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) return 1;
  png_init_io(png, out);
  png_set_compression_level(png, 7);
  png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) png_write_row(png, pixels + (size_t)y * width * 4);
  png_write_end(png, NULL);
  png_destroy_write_struct(&png, &info);
  fflush(out);
  fsync(fileno(out));
  fclose(out);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: scales_floor IN.png X Y OUT.png OUT@2x.png\n");
    return 2;
  }
  const unsigned rangeX = (unsigned)strtoul(argv[2], NULL, 10);
  const unsigned rangeY = (unsigned)strtoul(argv[3], NULL, 10);
  FILE* in = fopen(argv[1], "rb");
  if (in == NULL) {
    perror(argv[1]);
    return 1;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) return 1;
  png_init_io(png, in);
  png_read_info(png, info);
  if (png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB_ALPHA || png_get_bit_depth(png, info) != 8) {
    fprintf(stderr, "%s: not an 8-bit RGBA PNG\n", argv[1]);
    return 1;
  }
  unsigned char* row = malloc(png_get_rowbytes(png, info));
  static unsigned char base[kSide][kSide * 4];
  for (unsigned y = 0; y < rangeY + kSide; ++y) {
    png_read_row(png, row, NULL);
    if (y >= rangeY) memcpy(base[y - rangeY], row + (size_t)rangeX * 4, kSide * 4);
  }
  free(row);
  png_destroy_read_struct(&png, &info, NULL);
  fclose(in);

  static unsigned char one[kSide][kSide * kIcons * 4];
  static unsigned char two[2 * kSide][2 * kSide * kIcons * 4];
  for (int y = 0; y < kSide; ++y) {
    for (int n = 0; n < kIcons; ++n) memcpy(one[y] + n * kSide * 4, base[y], kSide * 4);
  }
  for (int y = 0; y < 2 * kSide; ++y) {
    for (int x = 0; x < 2 * kSide * kIcons; ++x) memcpy(two[y] + x * 4, one[y / 2] + (x / 2) * 4, 4);
  }
  if (WritePng(argv[4], &one[0][0], kSide * kIcons, kSide) != 0) return 1;
  return WritePng(argv[5], &two[0][0], 2 * kSide * kIcons, 2 * kSide);
}
