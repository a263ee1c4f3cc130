/* The practical floor of one strip: the least work any program making it must do. Crop-decodes a 44x44 range of a
 * JPEG with libjpeg-turbo (only the iMCU columns and rows the range needs), repeats it four times into a 176x44
 * RGB strip, writes that as a PNG at compression level 7 and syncs the file to the disk. No colour shift, frame or
 * caption: what brenvale-render does beyond this is its own cost.
 *   practical_floor IN.jpg X Y OUT.png
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <png.h>

#include "floor_jpeg_crop.h"

enum { kSide = 44, kIcons = 4 };

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: practical_floor IN.jpg X Y OUT.png\n");
    return 2;
  }
  const unsigned rangeX = (unsigned)strtoul(argv[2], NULL, 10);
  const unsigned rangeY = (unsigned)strtoul(argv[3], NULL, 10);
  static unsigned char base[kSide][kSide * 3];
  if (CropDecodeJpeg(argv[1], rangeX, rangeY, base) != 0) return 1;
  static unsigned char strip[kSide][kSide * kIcons * 3];
  for (int y = 0; y < kSide; ++y)
    for (int n = 0; n < kIcons; ++n) memcpy(strip[y] + n * kSide * 3, base[y], kSide * 3);

  FILE* out = fopen(argv[4], "wb");
  if (out == NULL) {
    perror(argv[4]);
    return 1;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
  png_infop pngInfo = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) return 1;
  png_init_io(png, out);
  png_set_compression_level(png, 7);
  png_set_IHDR(png, pngInfo, kSide * kIcons, kSide, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, pngInfo);
  for (int y = 0; y < kSide; ++y) png_write_row(png, strip[y]);
  png_write_end(png, NULL);
  png_destroy_write_struct(&png, &pngInfo);
  fflush(out);
  fsync(fileno(out));
  fclose(out);
  return 0;
}
