/*
 * Exercises the image container through its life: allocation with a fill and an alpha value, the
 * alpha plane made on demand, clearing, refused sizes, bounds checks and the import of a TBitmap.
 * Each test starts from an empty image.
 */
#include "platform/imagepack/ImgBitmap.h"

#include <gtest/gtest.h>

#include "platform/vcl/Graphics.h"

namespace {

TEST(ImgBitmap, AllocateFillsAndMakesAlphaOnlyBelow255) {
  TImgBitmap image;
  ASSERT_TRUE(image.Allocate(4, 3, img24RGB, 9, 255));
  EXPECT_EQ(image.Pixels(3, 2).g, 9);
  EXPECT_FALSE(image.HasAlphaChannel());
  // The last argument is the alpha value: 255 above made no plane, while 100 makes one filled with
  // 100.
  ASSERT_TRUE(image.Allocate(5, 3, img24RGB, -1, 100));
  ASSERT_TRUE(image.HasAlphaChannel());
  EXPECT_EQ(image.AlphaChannel().Pixels_img8(4, 2), 100);
  EXPECT_EQ(image.AlphaChannel().PixelFormat(), img8g);
}

TEST(ImgBitmap, AlphaChannelIsCreatedOpaqueOnFirstAccessAndThenKept) {
  TImgBitmap image;
  ASSERT_TRUE(image.Allocate(6, 2, img24RGB, -1, 255));
  TImgBitmap& plane = image.AlphaChannel();
  EXPECT_EQ(plane.Width(), 6);
  EXPECT_EQ(plane.Height(), 2);
  EXPECT_EQ(plane.Pixels_img8(5, 1), 255);
  plane.Pixels_img8(1, 1) = 3;
  EXPECT_EQ(&image.AlphaChannel(), &plane);
  EXPECT_EQ(image.AlphaChannel().Pixels_img8(1, 1), 3);
}

TEST(ImgBitmap, NewSizeDiscardsAlphaAndClearEmptiesEverything) {
  TImgBitmap image;
  ASSERT_TRUE(image.Allocate(6, 2, img24RGB, -1, 0));
  // The first allocation's alpha of 0 made a plane, so its absence here shows that the new size
  // dropped it.
  ASSERT_TRUE(image.Allocate(7, 2, img24RGB, -1, 255));
  EXPECT_FALSE(image.HasAlphaChannel());
  // Called only for its effect: it creates the plane that Clear must then drop.
  image.AlphaChannel();
  image.Clear();
  EXPECT_EQ(image.Width(), 0);
  EXPECT_EQ(image.Height(), 0);
  EXPECT_FALSE(image.HasAlphaChannel());
}

TEST(ImgBitmap, AllocationThatCannotBeHadLeavesItEmpty) {
  TImgBitmap image;
  ASSERT_TRUE(image.Allocate(3, 3));
  // The image already holds 3 x 3 pixels, so the zero sizes below show that a failed allocation
  // also gives up the earlier content.
  EXPECT_FALSE(image.Allocate(2000000000, 2000000000));
  EXPECT_EQ(image.Width(), 0);
  EXPECT_EQ(image.Height(), 0);
}

TEST(ImgBitmap, PixelAccessOutsideThePlaneRaises) {
  TImgBitmap image;
  ASSERT_TRUE(image.Allocate(3, 3));
  EXPECT_THROW(image.Pixels(3, 0), std::out_of_range);
  EXPECT_THROW(image.Pixels(0, -1), std::out_of_range);
  EXPECT_THROW(image.Pixels_img8(0, 0), std::out_of_range) << "a colour plane has no 8-bit pixels";
}

TEST(ImgBitmap, CopyFromTBitmapCopiesRowsTopFirstAndDropsAlpha) {
  BITMAPINFOHEADER header{};
  header.biWidth = 3;
  header.biHeight = 2;  // stored bottom row first
  header.biBitCount = 24;
  void* bits = nullptr;
  TBitmap source;
  source.SetHandle(CreateDIBSection(header, &bits));
  source.ScanLine(0)[0] = 11;  // visual top row
  source.ScanLine(1)[0] = 22;
  TImgBitmap image;
  // Alpha 0 gives the target a plane beforehand; without it the last check would pass even if the
  // copy left alpha alone.
  image.Allocate(3, 2, img24RGB, -1, 0);
  image.CopyFromTBitmap(source, false);
  EXPECT_EQ(image.Pixels(0, 0).b, 11);
  EXPECT_EQ(image.Pixels(0, 1).b, 22);
  EXPECT_FALSE(image.HasAlphaChannel());
}

}  // namespace
