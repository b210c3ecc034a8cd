/*
 * Presents the file system through COM-style shell interfaces and hands out thumbnails as bitmap
 * sections. A caller either asks for an item by its absolute path and calls GetImage, or starts at
 * the desktop folder, parses names into item lists, binds to folders and gets an extractor for one
 * file. Both routes end in MakeThumbnailSection. Objects hold path text only, so the disk is
 * looked at again on each request.
 */
#include "platform/windows/FileSystemNamespace.h"

#include <sys/stat.h>

#include <string>

#include "platform/windows/ComGuard.h"
#include "platform/windows/ItemIdList.h"
#include "platform/windows/ThumbnailSection.h"

namespace {

bool IsAbsolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

// stat follows symbolic links, so a link to a folder counts as a folder.
bool StatIs(const std::string& path, mode_t kind) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == kind;
}

// Any stat failure counts as absent, including a path that may not be searched.
bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Keeps the out pointer null whenever the result is a failure.
HRESULT CopyOut(HRESULT hr, void** ppv) {
  if (FAILED(hr) && ppv != nullptr) *ppv = nullptr;
  return hr;
}

// A file's thumbnail, asked through the item image factory.
class ShellItem final : public ComObject<IShellItemImageFactory> {
 public:
  explicit ShellItem(std::string path) : path_(std::move(path)) {}

  HRESULT GetImage(SIZE size, SIIGBF flags, HBITMAP* phbm) override {
    if (phbm == nullptr) return E_POINTER;
    *phbm = nullptr;
    // Only thumbnails exist here; an icon-only request has nothing to give.
    if ((flags & SIIGBF_ICONONLY) != 0) return E_FAIL;
    // The guard turns exceptions such as bad_alloc into a failure result, since none may reach a
    // COM caller.
    return ComGuard([&] { return MakeThumbnailSection(path_, size, phbm); });
  }

 private:
  std::string path_;
};

// A file's thumbnail, asked through its folder's extractor: located first, then extracted.
class ExtractImage final : public ComObject<IExtractImage> {
 public:
  explicit ExtractImage(std::string path) : path_(std::move(path)) {}

  // Must succeed in storing the size before Extract can work. The path buffer is optional, and the
  // size stays stored even if copying the path fails.
  HRESULT GetLocation(LPWSTR pszPathBuffer, DWORD cch, DWORD*, const SIZE* prgSize, DWORD, DWORD* pdwFlags) override {
    if (prgSize == nullptr || prgSize->cx <= 0 || prgSize->cy <= 0) return E_INVALIDARG;
    size_ = *prgSize;
    located_ = true;
    if (pszPathBuffer != nullptr && cch > 0) {
      const HRESULT copied = ComGuard([&] {
        const WideString wide = FileSystemToWide(path_);
        // Leaves room for the terminator: with cch 10, a path of 12 units is cut to 9 and the zero
        // goes to index 9. The cch > 0 test above keeps cch - 1 from wrapping.
        const std::size_t n = wide.size() < cch - 1 ? wide.size() : cch - 1;
        wide.copy(pszPathBuffer, n);
        pszPathBuffer[n] = 0;
        return S_OK;
      });
      if (FAILED(copied)) return copied;
    }
    // A caller that set IEIFLAG_ASYNC gets E_PENDING, yet the location is already recorded and
    // Extract can be called at once.
    return pdwFlags != nullptr && (*pdwFlags & IEIFLAG_ASYNC) != 0 ? E_PENDING : S_OK;
  }

  HRESULT Extract(HBITMAP* phBmpThumbnail) override {
    if (phBmpThumbnail == nullptr) return E_POINTER;
    *phBmpThumbnail = nullptr;
    if (!located_) return E_FAIL;
    return ComGuard([&] { return MakeThumbnailSection(path_, size_, phBmpThumbnail); });
  }

 private:
  std::string path_;
  SIZE size_{};
  bool located_ = false;
};

// A folder of the file system. The desktop is the folder with no path of its own: it parses the
// empty text as itself and a whole absolute path as one of its items.
class Folder final : public ComObject<IShellFolder> {
 public:
  explicit Folder(std::string directory) : directory_(std::move(directory)) {}

  HRESULT ParseDisplayName(HWND, IBindCtx*, LPWSTR pszDisplayName, ULONG* pchEaten, LPITEMIDLIST* ppidl,
                           ULONG* pdwAttributes) override {
    if (ppidl == nullptr) return E_POINTER;
    *ppidl = nullptr;
    if (pszDisplayName == nullptr) return E_INVALIDARG;
    const std::string name = WideToFileSystem(pszDisplayName);
    if (pdwAttributes != nullptr) *pdwAttributes = 0;
    // Reports the whole text as consumed, even if the name is refused further down.
    if (pchEaten != nullptr) *pchEaten = static_cast<ULONG>(std::char_traits<WCHAR>::length(pszDisplayName));
    if (name.empty()) {
      if (!IsDesktop()) return E_INVALIDARG;
      *ppidl = MakeEmptyItemIdList();
      return *ppidl != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    // The desktop takes absolute paths only; any other folder takes a single name, so "sub/a.png"
    // is refused there and has to be reached by binding to "sub" first.
    if (IsDesktop() ? !IsAbsolute(name) : name.find('/') != std::string::npos) return E_INVALIDARG;
    if (!Exists(PathOf(name))) return HRESULT_FILE_NOT_FOUND;
    *ppidl = MakeItemIdList(name);
    return *ppidl != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT BindToObject(PCUIDLIST_RELATIVE pidl, IBindCtx*, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // An empty list on the desktop means the desktop itself, so this same object is returned with
    // one more reference.
    if (IsDesktop() && IsEmptyItemIdList(pidl)) return QueryInterface(riid, ppv);
    const auto name = SingleItemName(pidl);
    if (!name || !StatIs(PathOf(*name), S_IFDIR)) return E_INVALIDARG;
    auto folder = MakeCom<Folder>(PathOf(*name));
    // QueryInterface adds the caller's reference; the local ComPtr then drops the first one. If
    // the interface is not supported, that drop frees the new folder.
    return CopyOut(folder->QueryInterface(riid, ppv), ppv);
  }

  // Serves exactly one item per call, and IID_IExtractImage is the only interface offered.
  HRESULT GetUIObjectOf(HWND, UINT cidl, PCUITEMID_CHILD_ARRAY apidl, REFIID riid, UINT*, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (cidl != 1 || apidl == nullptr) return E_INVALIDARG;
    const auto name = SingleItemName(apidl[0]);
    if (!name) return E_INVALIDARG;
    if (!(riid == IID_IExtractImage)) return E_NOINTERFACE;
    // Folders and devices have no thumbnail extractor.
    if (!StatIs(PathOf(*name), S_IFREG)) return E_NOINTERFACE;
    auto extractor = MakeCom<ExtractImage>(PathOf(*name));
    return CopyOut(extractor->QueryInterface(riid, ppv), ppv);
  }

 private:
  bool IsDesktop() const { return directory_.empty(); }
  // Desktop names are already absolute. Elsewhere "/home" and "a.png" give "/home/a.png", while
  // the root gives "/a.png" without a doubled slash.
  std::string PathOf(const std::string& name) const {
    if (IsDesktop()) return name;
    return directory_.back() == '/' ? directory_ + name : directory_ + "/" + name;
  }

  std::string directory_;
};

}  // namespace

HRESULT FileSystemNamespace::CreateItemFromParsingName(LPCWSTR path, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (path == nullptr) return E_INVALIDARG;
  const std::string name = WideToFileSystem(path);
  if (!IsAbsolute(name)) return E_INVALIDARG;
  // A missing file is reported here, before any item exists; whether it has a thumbnail shows only
  // at GetImage.
  if (!Exists(name)) return HRESULT_FILE_NOT_FOUND;
  auto item = MakeCom<ShellItem>(name);
  return CopyOut(item->QueryInterface(riid, ppv), ppv);
}

HRESULT FileSystemNamespace::GetDesktopFolder(IShellFolder** ppshf) {
  if (ppshf == nullptr) return E_POINTER;
  auto desktop = MakeCom<Folder>(std::string());
  *ppshf = desktop.Get();
  // This reference is the caller's; the one from MakeCom goes when desktop leaves scope.
  desktop->AddRef();
  return S_OK;
}
