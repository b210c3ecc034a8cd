// The shell namespace: items, folders, item identifier lists and the interfaces that hand out
// thumbnails. On this platform an absolute path holds neither backslash nor colon, so the
// desktop folder parses a whole path as its own item.
#pragma once

#include <memory>

#include "platform/windows/Com.h"
#include "platform/windows/Gdi32.h"

struct IBindCtx;  // bind contexts are never used here; always passed as null

// Item identifier lists: a run of items, each led by its byte count, closed by a zero count.
// They live in task memory (CoTaskMemAlloc) and are freed with CoTaskMemFree.
#pragma pack(push, 1)
struct SHITEMID {
  USHORT cb;  // size of this item, cb included
  BYTE abID[1];
};
struct ITEMIDLIST {
  SHITEMID mkid;
};
#pragma pack(pop)
using LPITEMIDLIST = ITEMIDLIST*;
using PCUIDLIST_RELATIVE = const ITEMIDLIST*;
using PCUITEMID_CHILD = const ITEMIDLIST*;
using PCUITEMID_CHILD_ARRAY = const PCUITEMID_CHILD*;

using SIIGBF = int;
constexpr SIIGBF SIIGBF_RESIZETOFIT = 0x00;
constexpr SIIGBF SIIGBF_BIGGERSIZEOK = 0x01;
constexpr SIIGBF SIIGBF_MEMORYONLY = 0x02;
constexpr SIIGBF SIIGBF_ICONONLY = 0x04;
constexpr SIIGBF SIIGBF_THUMBNAILONLY = 0x08;
constexpr SIIGBF SIIGBF_INCACHEONLY = 0x10;

constexpr DWORD IEIFLAG_ASYNC = 0x0001;
constexpr DWORD IEIFLAG_CACHE = 0x0002;
constexpr DWORD IEIFLAG_ASPECT = 0x0004;
constexpr DWORD IEIFLAG_OFFLINE = 0x0008;
constexpr DWORD IEIFLAG_SCREEN = 0x0020;
constexpr DWORD IEIFLAG_ORIGSIZE = 0x0040;
constexpr DWORD IEIFLAG_QUALITY = 0x0200;

struct IShellItemImageFactory : IUnknown {
  static constexpr IID kIID = {0xbcc18b79, 0xba16, 0x442f, {0x80, 0xc4, 0x8a, 0x59, 0xc3, 0x0c, 0x46, 0x3b}};
  // A bitmap handle that now belongs to the caller comes with a non-failure code.
  virtual HRESULT GetImage(SIZE size, SIIGBF flags, HBITMAP* phbm) = 0;

 protected:
  ~IShellItemImageFactory() = default;
};

struct IShellFolder : IUnknown {
  static constexpr IID kIID = {0x000214E6, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  virtual HRESULT ParseDisplayName(HWND hwnd, IBindCtx* pbc, LPWSTR pszDisplayName, ULONG* pchEaten,
                                   LPITEMIDLIST* ppidl, ULONG* pdwAttributes) = 0;
  virtual HRESULT BindToObject(PCUIDLIST_RELATIVE pidl, IBindCtx* pbc, REFIID riid, void** ppv) = 0;
  virtual HRESULT GetUIObjectOf(HWND hwndOwner, UINT cidl, PCUITEMID_CHILD_ARRAY apidl, REFIID riid, UINT* rgfReserved,
                                void** ppv) = 0;

 protected:
  ~IShellFolder() = default;
};

struct IExtractImage : IUnknown {
  static constexpr IID kIID = {0xBB2E617C, 0x0920, 0x11d1, {0x9A, 0x0B, 0x00, 0xC0, 0x4F, 0xC2, 0xD6, 0xC1}};
  virtual HRESULT GetLocation(LPWSTR pszPathBuffer, DWORD cch, DWORD* pdwPriority, const SIZE* prgSize,
                              DWORD dwRecClrDepth, DWORD* pdwFlags) = 0;
  virtual HRESULT Extract(HBITMAP* phBmpThumbnail) = 0;

 protected:
  ~IExtractImage() = default;
};

inline constexpr IID IID_IShellItemImageFactory = IShellItemImageFactory::kIID;
inline constexpr IID IID_IShellFolder = IShellFolder::kIID;
inline constexpr IID IID_IExtractImage = IExtractImage::kIID;

HRESULT SHGetDesktopFolder(IShellFolder** ppshf);

// SHCreateItemFromParsingName is not declared here: callers bind it when they first call it
// (see Shell32Import.h). The shell library exports it under this C name.
extern "C" HRESULT GpShell32_SHCreateItemFromParsingName(LPCWSTR pszPath, IBindCtx* pbc, REFIID riid, void** ppv);
inline constexpr const char* kShellLibraryName = "libglimmerwin.so";
inline constexpr const char* kSHCreateItemFromParsingNameSymbol = "GpShell32_SHCreateItemFromParsingName";

// The namespace behind the two entry points. Tests put a scripted one in place of the real one.
class ShellNamespace {
 public:
  virtual ~ShellNamespace() = default;
  virtual HRESULT CreateItemFromParsingName(LPCWSTR path, REFIID riid, void** ppv) = 0;
  virtual HRESULT GetDesktopFolder(IShellFolder** ppshf) = 0;
};
// nullptr restores the real file system namespace.
void SetShellNamespaceForTesting(std::shared_ptr<ShellNamespace> replacement);
