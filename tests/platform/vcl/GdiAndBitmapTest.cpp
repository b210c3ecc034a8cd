/*
 * Checks the bitmap sections and the TBitmap that owns them. MakeSection marks every row with its
 * visual position, so a test can tell whether rows come back in the right order from either
 * storage direction. The live section count is compared before and after to show that each section
 * is released exactly once.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/vcl/Graphics.h"

namespace {

// A section whose visual row y has every byte's blue set to y.
HBITMAP MakeSection(int width, int height, int bits, bool topDown) {
  BITMAPINFOHEADER header{};
  header.biWidth = width;
  // A negative height means the top row is stored first, a positive one that the bottom row is.
  header.biHeight = topDown ? -height : height;
  header.biBitCount = static_cast<WORD>(bits);
  void* data = nullptr;
  HBITMAP section = CreateDIBSection(header, &data);
  // Rows are rounded up to a multiple of four bytes: 7 pixels at 24 bits take 21 bytes, so (21 +
  // 3) / 4 * 4 = 24.
  const int stride = (width * bits / 8 + 3) / 4 * 4;
  for (int stored = 0; stored < height; ++stored) {
    // In a bottom-up section of height 3, stored row 0 is visual row 2.
    const int visual = topDown ? stored : height - 1 - stored;
    auto* row = static_cast<BYTE*>(data) + stored * stride;
    for (int x = 0; x < width; ++x) {
      row[x * bits / 8] = static_cast<BYTE>(visual);
      if (bits == 32) row[x * 4 + 3] = 7;
    }
  }
  return section;
}

TEST(GdiSections, RefusesWhatItCannotMakeAndCountsWhatItMakes) {
  // Counts are taken relative to this value, as sections from elsewhere in the process may be
  // alive.
  const long before = GdiLiveSectionCount();
  BITMAPINFOHEADER header{};
  header.biWidth = 4;
  header.biHeight = 4;
  for (const WORD bits : {WORD{1}, WORD{8}, WORD{16}}) {
    header.biBitCount = bits;
    EXPECT_EQ(CreateDIBSection(header, nullptr), nullptr);
  }
  header.biBitCount = 32;
  // 2^20 x 2^20 pixels of four bytes make 2^42 bytes, which would wrap to 0 in 32-bit arithmetic
  // and look like a small request.
  header.biWidth = 1 << 20;
  header.biHeight = 1 << 20;
  EXPECT_EQ(CreateDIBSection(header, nullptr), nullptr) << "a terabyte is refused, not attempted";
  HBITMAP section = MakeSection(3, 2, 24, false);
  EXPECT_EQ(GdiLiveSectionCount(), before + 1);
  DIBSECTION info{};
  ASSERT_EQ(GetObjectW(section, sizeof info, &info), static_cast<int>(sizeof info));
  EXPECT_EQ(info.dsBm.bmWidthBytes, 12) << "rows are padded to four bytes";
  EXPECT_TRUE(DeleteObject(section));
  EXPECT_FALSE(DeleteObject(section)) << "a handle is deleted once";
  EXPECT_EQ(GdiLiveSectionCount(), before);
}

TEST(GdiSections, TakesGivenBitsOnlyOfExactlyTheStoredSize) {
  const long before = GdiLiveSectionCount();
  BITMAPINFOHEADER header{};
  header.biWidth = 3;
  header.biHeight = -2;
  header.biBitCount = 32;
  // At 32 bits a row of 3 pixels is 12 bytes and needs no padding, so the exact size is 24.
  std::vector<BYTE> bits(3 * 2 * 4);
  for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<BYTE>(i);
  // Copied now, because bits is moved into the section further down.
  const std::vector<BYTE> expected = bits;

  for (const std::size_t wrong : {bits.size() - 1, bits.size() + 4, std::size_t{0}}) {
    std::vector<BYTE> other(wrong, 9);
    EXPECT_EQ(CreateDIBSectionWithBits(header, std::move(other)), nullptr) << wrong << " bytes";
    // Reading other after std::move is intended: the move is only a cast, and a refusal must not
    // take the contents.
    EXPECT_EQ(other.size(), wrong) << "refused bits are left to the caller";
  }
  BITMAPINFOHEADER eightBits = header;
  eightBits.biBitCount = 8;
  std::vector<BYTE> copy = bits;
  EXPECT_EQ(CreateDIBSectionWithBits(eightBits, std::move(copy)), nullptr);
  EXPECT_EQ(GdiLiveSectionCount(), before);

  HBITMAP section = CreateDIBSectionWithBits(header, std::move(bits));
  ASSERT_NE(section, nullptr);
  DIBSECTION info{};
  ASSERT_EQ(GetObjectW(section, sizeof info, &info), static_cast<int>(sizeof info));
  EXPECT_EQ(info.dsBm.bmWidthBytes, 12);
  EXPECT_EQ(info.dsBmih.biHeight, -2) << "the header is kept as given, top-down";
  const auto* stored = static_cast<const BYTE*>(info.dsBm.bmBits);
  EXPECT_EQ(std::vector<BYTE>(stored, stored + expected.size()), expected);
  EXPECT_TRUE(DeleteObject(section));
  EXPECT_EQ(GdiLiveSectionCount(), before);
}

TEST(TBitmapTest, ScanLineCountsFromTheVisualTopEitherWay) {
  for (const bool topDown : {true, false}) {
    TBitmap bitmap;
    bitmap.SetHandle(MakeSection(5, 4, 32, topDown));
    EXPECT_EQ(bitmap.PixelFormat(), pf32bit);
    EXPECT_EQ(bitmap.Width(), 5);
    EXPECT_EQ(bitmap.Height(), 4);
    // Byte 0 of each row holds its visual row number, so the same expectation serves both storage
    // orders.
    for (int r = 0; r < 4; ++r) EXPECT_EQ(bitmap.ScanLine(r)[0], r) << (topDown ? "top-down" : "bottom-up");
    EXPECT_THROW(bitmap.ScanLine(4), EInvalidGraphic);
  }
}

TEST(TBitmapTest, AdoptsDeletesOnReplaceAndRefusesForeignHandles) {
  const long before = GdiLiveSectionCount();
  {
    // The inner scope destroys the bitmap before the final count is taken.
    TBitmap bitmap;
    bitmap.SetHandle(MakeSection(2, 2, 32, true));
    bitmap.SetHandle(MakeSection(3, 3, 24, true));
    EXPECT_EQ(GdiLiveSectionCount(), before + 1) << "the replaced section was deleted";
    // The value is no handle that CreateDIBSection returned; it must be refused before the current
    // section is deleted.
    EXPECT_THROW(bitmap.SetHandle(reinterpret_cast<HBITMAP>(static_cast<std::uintptr_t>(0x40))), EInvalidGraphic);
    EXPECT_EQ(bitmap.Width(), 3) << "a refused handle leaves the bitmap as it was";
  }
  EXPECT_EQ(GdiLiveSectionCount(), before) << "freeing the bitmap frees its section";
}

TEST(TBitmapTest, TwentyFourBitWriteDropsAlphaAndKeepsSizeAndRows) {
  const long before = GdiLiveSectionCount();
  TBitmap bitmap;
  bitmap.SetHandle(MakeSection(7, 3, 32, false));
  bitmap.SetPixelFormat(pf24bit);
  EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
  EXPECT_EQ(bitmap.Width(), 7);
  EXPECT_EQ(bitmap.Height(), 3);
  // Reads the last pixel, x = 6, at byte 18 instead of byte 24; a reduction that kept four-byte
  // steps would show up here, though not at x = 0.
  for (int r = 0; r < 3; ++r) EXPECT_EQ(bitmap.ScanLine(r)[3 * 6], r);
  EXPECT_EQ(GdiLiveSectionCount(), before + 1) << "the 32-bit original was released";
  const HBITMAP same = bitmap.Handle();
  bitmap.SetPixelFormat(pf24bit);
  EXPECT_EQ(bitmap.Handle(), same) << "already 24-bit: nothing changes";
}

TEST(TBitmapTest, EmptyBitmapHasNoImage) {
  TBitmap bitmap;
  EXPECT_EQ(bitmap.PixelFormat(), pfDevice);
  EXPECT_EQ(bitmap.Width(), 0);
  // With no section to convert, the call must not create one.
  bitmap.SetPixelFormat(pf24bit);
  EXPECT_EQ(bitmap.Handle(), nullptr);
}

}  // namespace
