#include "shellthumb/ShellFunctions.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/imagepack/ImgGlobalSettings.h"
#include "platform/windows/ItemIdList.h"
#include "platform/windows/Ole32.h"
#include "platform/windows/OleCheck.h"
#include "platform/windows/Shell32.h"
#include "platform/windows/Shell32Import.h"
#include "platform/windows/ThumbnailSection.h"

namespace {

// Fixed values of the extract-image request.
constexpr DWORD kLocationCapacity = 260;
constexpr DWORD kColourDepth = 32;
constexpr DWORD kLocationFlags = IEIFLAG_OFFLINE | IEIFLAG_SCREEN | IEIFLAG_ORIGSIZE | IEIFLAG_QUALITY;  // 0x268

// The interface references one extraction holds; all released before OLE is uninitialised.
struct ShellReferences {
  ComPtr<IShellItemImageFactory> factory;
  ComPtr<IShellFolder> desktop;
  ComPtr<IShellFolder> folder;
  ComPtr<IExtractImage> extractor;
};

// Splits at the last backslash or colon: the folder part keeps that character. With neither,
// the folder part is empty and the name part is the whole name.
std::pair<WideString, WideString> SplitFileName(const WideString& name) {
  const auto split = name.find_last_of(u"\\:");
  if (split == WideString::npos) return {WideString(), name};
  return {name.substr(0, split + 1), name.substr(split + 1)};
}

bool ImageFactoryRoute(const WideString& fileName, SIZE size, ShellReferences& refs, HBITMAP& bitmap) {
  if (FAILED(
          SHCreateItemFromParsingName(fileName.c_str(), nullptr, IID_IShellItemImageFactory, refs.factory.PutVoid())))
    return false;
  return SUCCEEDED(refs.factory->GetImage(size, SIIGBF_THUMBNAILONLY, &bitmap));
}

// Failures of the folder steps raise (OleCheck); each item identifier list is freed as soon as
// its step is over, on the way out of an exception too.
bool ExtractImageRoute(const WideString& fileName, SIZE size, ShellReferences& refs, HBITMAP& bitmap) {
  OleCheck(SHGetDesktopFolder(refs.desktop.Put()));
  auto [folderPart, namePart] = SplitFileName(fileName);
  {
    LPITEMIDLIST parsed = nullptr;
    const HRESULT hr = refs.desktop->ParseDisplayName(nullptr, nullptr, folderPart.data(), nullptr, &parsed, nullptr);
    const UniqueItemIdList folderList(parsed);
    OleCheck(hr);
    OleCheck(refs.desktop->BindToObject(folderList.get(), nullptr, IID_IShellFolder, refs.folder.PutVoid()));
  }
  {
    LPITEMIDLIST parsed = nullptr;
    const HRESULT hr = refs.folder->ParseDisplayName(nullptr, nullptr, namePart.data(), nullptr, &parsed, nullptr);
    const UniqueItemIdList itemList(parsed);
    OleCheck(hr);
    PCUITEMID_CHILD items[1] = {itemList.get()};
    OleCheck(refs.folder->GetUIObjectOf(nullptr, 1, items, IID_IExtractImage, nullptr, refs.extractor.PutVoid()));
  }
  if (!refs.extractor) return false;

  WCHAR location[kLocationCapacity + 1] = {};
  DWORD priority = 0;
  DWORD flags = kLocationFlags;
  const HRESULT located =
      refs.extractor->GetLocation(location, kLocationCapacity, &priority, &size, kColourDepth, &flags);
  // A pending answer does not make this asynchronous: Extract follows at once, on this thread.
  if (located != S_OK && located != E_PENDING) return false;
  return SUCCEEDED(refs.extractor->Extract(&bitmap));
}

// The import's answer to the shell's row order: at the icon sizes the shell's section reads top
// row first, at every other size bottom row first. Decided on the size as the caller asked it,
// by the shell's own rule.
bool RowsArriveTopFirst(int width, int height) { return ThumbnailSectionIsTopDown(SIZE{width, height}); }

void ImportRgba(const TBitmap& source, TImgBitmap& target, bool direct) {
  const int width = source.Width();
  const int height = source.Height();
  if (!target.Allocate(width, height, img24RGB, -1, 255)) return;
  TImgBitmap& alpha = target.AlphaChannel();
  for (int r = 0; r < height; ++r) {
    const std::uint8_t* row = source.ScanLine(r);
    const int t = direct ? r : height - 1 - r;
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = row + 4 * x;
      target.Pixels(x, t) = TRGB{p[0], p[1], p[2]};
      alpha.Pixels_img8(x, t) = p[3];
    }
  }
}

// Row r becomes row height - 1 - r, through the container's own pixel access.
void ReverseRows(TImgBitmap& image) {
  const int height = image.Height();
  for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
    for (int x = 0; x < image.Width(); ++x) std::swap(image.Pixels(x, top), image.Pixels(x, bottom));
  }
}

}  // namespace

bool ExtractShellThumbnail(const WideString& FileName, TBitmap& Bitmap, int Width, int Height, bool Transparency) {
  bool result = false;
  OleInitialize(nullptr);
  {
    ShellReferences refs;
    try {
      const SIZE size{Width, Height};
      HBITMAP bitmap = nullptr;
      const bool delivered = ImgGlobalSettings().OpSys() > osWin2003 ? ImageFactoryRoute(FileName, size, refs, bitmap)
                                                                     : ExtractImageRoute(FileName, size, refs, bitmap);
      // A success answer without a handle delivers no bitmap.
      if (delivered && bitmap != nullptr) {
        Bitmap.SetHandle(bitmap);
        if (!Transparency) Bitmap.SetPixelFormat(pf24bit);
        result = true;
      }
    } catch (...) {
      // Every failure, the delayed import's included, is a false result.
      result = false;
    }
  }  // the references go here, while OLE is still initialised
  OleUninitialize();
  return result;
}

bool LoadShellThumbnail(const WideString& FileName, TImgBitmap& Bitmap, int Width, int Height, bool Transparency) {
  Bitmap.Clear();
  const auto intermediate = std::make_unique<TBitmap>();
  if (!ExtractShellThumbnail(FileName, *intermediate, std::max(Width, 12), std::max(Height, 12), Transparency))
    return false;
  const bool direct = RowsArriveTopFirst(Width, Height);
  if (intermediate->PixelFormat() == pf32bit) {
    ImportRgba(*intermediate, Bitmap, direct);
  } else {
    Bitmap.CopyFromTBitmap(*intermediate, false);
    // The 24-bit reduction keeps the shell's row order, so it needs the same correction as the
    // 32-bit path; otherwise a thumbnail without transparency would stand upside down.
    if (!direct) ReverseRows(Bitmap);
  }
  return Bitmap.Width() > 10;
}
