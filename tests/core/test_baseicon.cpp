// Cutting the 44x44 base icon out of a picture.
#include <gtest/gtest.h>

#include "raster/BaseIcon.h"

namespace {

// A picture whose every pixel names its own position.
TBitmap32 Numbered(int w, int h) {
  TBitmap32 p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.SetPixel(x, y, 0xFF000000u | (static_cast<TColor32>(x) << 12) | static_cast<TColor32>(y));
  return p;
}
int ColumnOf(TColor32 c) {
  return static_cast<int>((c >> 12) & 0xFFF);
}
int RowOf(TColor32 c) {
  return static_cast<int>(c & 0xFFF);
}

TEST(CutBaseIcon, OneToOne) {
  const TBitmap32 picture = Numbered(100, 100);
  TBitmap32 icon;
  CutBaseIcon(picture, {5, 7, 49, 51}, icon);
  ASSERT_EQ(icon.Size(), (TSize{44, 44}));
  for (int y = 0; y < 44; ++y)
    for (int x = 0; x < 44; ++x) ASSERT_EQ(icon.Pixel(x, y), picture.Pixel(5 + x, 7 + y));
}

TEST(CutBaseIcon, ScaledRanges) {
  const TBitmap32 picture = Numbered(300, 200);
  TBitmap32 icon;
  CutBaseIcon(picture, {0, 0, 88, 88}, icon);  // every second pixel
  for (int y = 0; y < 44; ++y)
    for (int x = 0; x < 44; ++x) ASSERT_EQ(icon.Pixel(x, y), picture.Pixel(2 * x, 2 * y));

  CutBaseIcon(picture, {0, 0, 22, 22}, icon);  // each picture pixel a 2x2 block
  for (int y = 0; y < 44; ++y)
    for (int x = 0; x < 44; ++x) ASSERT_EQ(icon.Pixel(x, y), picture.Pixel(x / 2, y / 2));

  // A free 100x50 range at (10, 10): column Trunc(10 + x * sx), sx = 100/44 held in single precision.
  CutBaseIcon(picture, {10.9f, 10.2f, 110.5f, 60.7f}, icon);  // fractions are truncated first
  EXPECT_EQ(ColumnOf(icon.Pixel(43, 0)), 107);
  EXPECT_EQ(RowOf(icon.Pixel(0, 43)), 58);  // 10 + 43 * 50/44 = 58.86
  EXPECT_EQ(ColumnOf(icon.Pixel(0, 0)), 10);
  // 11 * (100/44 as a float) lies just below 25: the column is 10 + 24.
  EXPECT_EQ(ColumnOf(icon.Pixel(11, 0)), 34);
}

TEST(CutBaseIcon, SmallPictureLeavesTheRestCleared) {
  TBitmap32 icon(44, 44);
  icon.Clear(0xFFABCDEFu);  // an earlier picture's icon
  const TBitmap32 picture = Numbered(30, 30);
  CutBaseIcon(picture, {0, 0, 44, 44}, icon);
  for (int y = 0; y < 44; ++y)
    for (int x = 0; x < 44; ++x)
      ASSERT_EQ(icon.Pixel(x, y), x < 30 && y < 30 ? picture.Pixel(x, y) : 0u) << x << "," << y;
}

TEST(CutBaseIcon, RangePartlyLeftOfAndAbovePicture) {
  // R = (-10, -22, 34, 22) in a 100x100 picture: rx = ry = 1, so D starts at (10, 22) and R at (0, 0).
  const TBitmap32 picture = Numbered(100, 100);
  TBitmap32 icon;
  CutBaseIcon(picture, {-10, -22, 34, 22}, icon);
  EXPECT_EQ(icon.Pixel(9, 30), 0u);
  EXPECT_EQ(icon.Pixel(10, 22), picture.Pixel(0, 0));
  EXPECT_EQ(icon.Pixel(43, 43), picture.Pixel(33, 21));
  // Scaled and outside: (-44, 0, 44, 88) has rx = 0.5: D.Left = Ceil(44 * 0.5) = 22, sx = 44 / 22 = 2.
  CutBaseIcon(picture, {-44, 0, 44, 88}, icon);
  EXPECT_EQ(icon.Pixel(21, 0), 0u);
  EXPECT_EQ(icon.Pixel(22, 0), picture.Pixel(0, 0));
  EXPECT_EQ(icon.Pixel(43, 43), picture.Pixel(42, 86));
}

TEST(CutBaseIcon, DegenerateRangesCopyNothing) {
  const TBitmap32 picture = Numbered(50, 50);
  const TFloatRect ranges[] = {{10, 10, 10, 40}, {10, 10, 40, 10}, {20, 20, 5, 5},
                               {60, 0, 104, 44}, {0, -50, 44, -6}, {0.5f, 0, 0.9f, 44}};
  for (const auto& r : ranges) {
    TBitmap32 icon;
    CutBaseIcon(picture, r, icon);
    EXPECT_EQ(icon, TBitmap32(44, 44)) << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom;
  }
  TBitmap32 icon;
  CutBaseIcon(TBitmap32(), {0, 0, 44, 44}, icon);
  EXPECT_EQ(icon, TBitmap32(44, 44));
}

}  // namespace
