// Device-independent bitmap sections, the only kind of bitmap the shell hands out here.
#pragma once

#include <vector>

#include "platform/windows/WinTypes.h"

struct GdiSection;  // defined in Gdi32.cpp
using HBITMAP = GdiSection*;
using HGDIOBJ = GdiSection*;

constexpr DWORD BI_RGB = 0;

struct BITMAPINFOHEADER {
  DWORD biSize = sizeof(BITMAPINFOHEADER);
  LONG biWidth = 0;
  LONG biHeight = 0;  // negative: rows stored top row first; positive: bottom row first
  WORD biPlanes = 1;
  WORD biBitCount = 0;  // 24 or 32
  DWORD biCompression = BI_RGB;
  DWORD biSizeImage = 0;
  LONG biXPelsPerMeter = 0;
  LONG biYPelsPerMeter = 0;
  DWORD biClrUsed = 0;
  DWORD biClrImportant = 0;
};

struct BITMAP {
  LONG bmType = 0;
  LONG bmWidth = 0;
  LONG bmHeight = 0;      // always positive
  LONG bmWidthBytes = 0;  // row stride, a multiple of 4
  WORD bmPlanes = 1;
  WORD bmBitsPixel = 0;
  void* bmBits = nullptr;
};

struct DIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
};

// Creates a section of the header's width, signed height and bit count (24 or 32), its bits
// zeroed. Returns nullptr for any other bit count, an empty or oversized bitmap, or when memory
// runs out. *bits receives the first byte of the stored first row.
HBITMAP CreateDIBSection(const BITMAPINFOHEADER& header, void** bits);
// The same section holding the given bits, which must be exactly its stored rows (stride times
// height bytes); they are taken, not copied. nullptr where CreateDIBSection would refuse the
// header, where the size does not match (bits then left as they were) or memory runs out.
HBITMAP CreateDIBSectionWithBits(const BITMAPINFOHEADER& header, std::vector<BYTE>&& bits);
// Frees a section; false for a handle that is not a live section.
BOOL DeleteObject(HGDIOBJ object);
// Fills a DIBSECTION (size sizeof(DIBSECTION)) or a BITMAP (size sizeof(BITMAP)); returns the
// bytes written, 0 for a handle that is not a live section.
int GetObjectW(HGDIOBJ object, int size, void* out);

// How many sections are alive, for tests that check every section is given back.
long GdiLiveSectionCount();
