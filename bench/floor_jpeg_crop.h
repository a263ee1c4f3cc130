/* What the floor programs share: the crop decode of a 44x44 range of a JPEG with libjpeg-turbo, reading only the
 * iMCU columns and rows the range needs, into RGB rows. Returns 0, or 1 after saying why on stderr. */
#ifndef BRENVALE_BENCH_FLOOR_JPEG_CROP_H
#define BRENVALE_BENCH_FLOOR_JPEG_CROP_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
/* jpeglib.h needs size_t and FILE declared before it. */
#include <jpeglib.h>

enum { kCropSide = 44 };

static int CropDecodeJpeg(const char* path, unsigned rangeX, unsigned rangeY,
                          unsigned char base[kCropSide][kCropSide * 3]) {
  FILE* in = fopen(path, "rb");
  if (in == NULL) {
    perror(path);
    return 1;
  }
  struct jpeg_decompress_struct info;
  struct jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, in);
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  JDIMENSION cropX = rangeX, cropWidth = kCropSide;
  jpeg_crop_scanline(&info, &cropX, &cropWidth);
  if (rangeY > 0) jpeg_skip_scanlines(&info, rangeY);
  unsigned char* line = malloc((size_t)cropWidth * 3);
  for (int y = 0; y < kCropSide; ++y) {
    JSAMPROW row = line;
    jpeg_read_scanlines(&info, &row, 1);
    memcpy(base[y], line + (rangeX - cropX) * 3, kCropSide * 3);
  }
  free(line);
  jpeg_abort_decompress(&info);
  jpeg_destroy_decompress(&info);
  fclose(in);
  return 0;
}

#endif
