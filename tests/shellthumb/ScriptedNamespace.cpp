#include "tests/shellthumb/ScriptedNamespace.h"

#include <algorithm>

#include "platform/windows/ItemIdList.h"
#include "platform/windows/Ole32.h"
#include "platform/windows/ThumbnailSection.h"

namespace gp::test {
namespace {

class Factory final : public ComObject<IShellItemImageFactory> {
 public:
  Factory(const Script& script, std::shared_ptr<Record> record) : script_(script), record_(std::move(record)) {}
  ~Factory() override { record_->NoteRelease("Factory"); }
  HRESULT GetImage(SIZE size, SIIGBF flags, HBITMAP* phbm) override {
    record_->NoteCall("GetImage");
    record_->sizes.push_back(size);
    record_->imageFlags = flags;
    *phbm = nullptr;
    if (FAILED(script_.getImage)) return script_.getImage;
    *phbm = MakeScriptedSection(script_.picture, size);
    return script_.getImage;
  }

 private:
  const Script& script_;
  std::shared_ptr<Record> record_;
};

class Extractor final : public ComObject<IExtractImage> {
 public:
  Extractor(const Script& script, std::shared_ptr<Record> record) : script_(script), record_(std::move(record)) {}
  ~Extractor() override { record_->NoteRelease("Extractor"); }
  HRESULT GetLocation(LPWSTR buffer, DWORD cch, DWORD* priority, const SIZE* size, DWORD depth, DWORD* flags) override {
    record_->NoteCall("GetLocation");
    record_->sizes.push_back(*size);
    record_->locationCapacity = cch;
    record_->locationPriority = *priority;
    record_->locationDepth = depth;
    record_->locationFlags = *flags;
    size_ = *size;
    if (buffer != nullptr && cch > 0) buffer[cch - 1] = 0;  // the whole capacity must be writable
    return script_.location;
  }
  HRESULT Extract(HBITMAP* phbm) override {
    record_->NoteCall("Extract");
    *phbm = nullptr;
    if (FAILED(script_.extract)) return script_.extract;
    *phbm = MakeScriptedSection(script_.picture, size_);
    return script_.extract;
  }

 private:
  const Script& script_;
  std::shared_ptr<Record> record_;
  SIZE size_{};
};

class Folder final : public ComObject<IShellFolder> {
 public:
  Folder(const Script& script, std::shared_ptr<Record> record, bool desktop)
      : script_(script), record_(std::move(record)), desktop_(desktop) {}
  ~Folder() override { record_->NoteRelease(desktop_ ? "Desktop" : "Folder"); }

  HRESULT ParseDisplayName(HWND, IBindCtx*, LPWSTR name, ULONG*, LPITEMIDLIST* ppidl, ULONG*) override {
    record_->NoteCall(desktop_ ? "ParseFolder" : "ParseName");
    if (name == nullptr) record_->parseNameGotNull = true;
    record_->names.emplace_back(name != nullptr ? name : u"");
    const HRESULT answer = desktop_ ? script_.parseFolder : script_.parseName;
    *ppidl = nullptr;
    if (SUCCEEDED(answer) || script_.listDespiteParseFailure) *ppidl = MakeItemIdList("item");
    return answer;
  }
  HRESULT BindToObject(PCUIDLIST_RELATIVE, IBindCtx*, REFIID riid, void** ppv) override {
    record_->NoteCall("BindToObject");
    *ppv = nullptr;
    if (FAILED(script_.bind)) return script_.bind;
    auto folder = MakeCom<Folder>(script_, record_, false);
    return folder->QueryInterface(riid, ppv);
  }
  HRESULT GetUIObjectOf(HWND, UINT cidl, PCUITEMID_CHILD_ARRAY, REFIID riid, UINT*, void** ppv) override {
    record_->NoteCall(cidl == 1 ? "GetUIObjectOf" : "GetUIObjectOf(bad count)");
    *ppv = nullptr;
    if (FAILED(script_.uiObject) || script_.noExtractor) return script_.uiObject;
    auto extractor = MakeCom<Extractor>(script_, record_);
    return extractor->QueryInterface(riid, ppv);
  }

 private:
  const Script& script_;
  std::shared_ptr<Record> record_;
  bool desktop_;
};

}  // namespace

bool Record::Called(const std::string& name) const {
  return std::find(calls.begin(), calls.end(), name) != calls.end();
}

void Record::NoteCall(const std::string& name) {
  calls.push_back(name);
  callOleDepths.push_back(OleInitializeDepthForTesting());
}

void Record::NoteRelease(const std::string& name) {
  releases.push_back(name);
  releaseOleDepths.push_back(OleInitializeDepthForTesting());
}

HRESULT ScriptedNamespace::CreateItemFromParsingName(LPCWSTR path, REFIID riid, void** ppv) {
  record_->NoteCall("CreateItem");
  record_->names.emplace_back(path);
  *ppv = nullptr;
  if (FAILED(script_.createItem)) return script_.createItem;
  auto factory = MakeCom<Factory>(script_, record_);
  return factory->QueryInterface(riid, ppv);
}

HRESULT ScriptedNamespace::GetDesktopFolder(IShellFolder** ppshf) {
  record_->NoteCall("Desktop");
  *ppshf = nullptr;
  if (FAILED(script_.desktop)) return script_.desktop;
  auto desktop = MakeCom<Folder>(script_, record_, true);
  return desktop->QueryInterface(IID_IShellFolder, reinterpret_cast<void**>(ppshf));
}

ScopedScriptedShell::ScopedScriptedShell(Script script)
    : shell_(std::make_shared<ScriptedNamespace>(std::move(script))) {
  SetShellNamespaceForTesting(shell_);
}

ScopedScriptedShell::~ScopedScriptedShell() { SetShellNamespaceForTesting(nullptr); }

HBITMAP MakeScriptedSection(const ScriptedPicture& picture, SIZE requested) {
  if (picture.invalidHandle) return reinterpret_cast<HBITMAP>(static_cast<std::uintptr_t>(0x1234));
  if (picture.nullHandle) return nullptr;
  const bool topDown = picture.followShellRowOrder ? ThumbnailSectionIsTopDown(requested) : picture.topDown;
  BITMAPINFOHEADER header{};
  header.biWidth = picture.width;
  header.biHeight = topDown ? -picture.height : picture.height;
  header.biBitCount = static_cast<WORD>(picture.bitsPerPixel);
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(header, &bits);
  const int bytes = picture.bitsPerPixel / 8;
  const int stride = (picture.width * bytes + 3) / 4 * 4;
  // Stored row y holds picture row y, as the real shell stores it.
  for (int y = 0; y < picture.height; ++y) {
    auto* row = static_cast<BYTE*>(bits) + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < picture.width; ++x) {
      BYTE* p = row + x * bytes;
      p[0] = static_cast<BYTE>(x);
      p[1] = static_cast<BYTE>(y);
      p[2] = 0x80;
      if (bytes == 4) p[3] = static_cast<BYTE>(picture.fixedAlpha >= 0 ? picture.fixedAlpha : (x + y) % 256);
    }
  }
  return section;
}

ResourceCounts ResourceCounts::Now() {
  return {ComLiveObjectCount(), CoTaskMemLiveBlockCount(), GdiLiveSectionCount(), OleInitializeDepthForTesting()};
}

}  // namespace gp::test
