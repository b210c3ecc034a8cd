/*
 * Both shell entry points forward to one shared, replaceable namespace object, which starts as the
 * file system one.
 */
#include "platform/windows/Shell32.h"

#include <mutex>

#include "platform/windows/FileSystemNamespace.h"

namespace {

std::mutex namespaceLock;

// Call only with namespaceLock held: the reference returned is to the shared pointer itself.
std::shared_ptr<ShellNamespace>& Current() {
  static std::shared_ptr<ShellNamespace> current = std::make_shared<FileSystemNamespace>();
  return current;
}

// The copy keeps a namespace alive through a call that overlaps its replacement, and the call
// itself runs unlocked.
std::shared_ptr<ShellNamespace> Namespace() {
  std::lock_guard guard(namespaceLock);
  return Current();
}

}  // namespace

void SetShellNamespaceForTesting(std::shared_ptr<ShellNamespace> replacement) {
  std::lock_guard guard(namespaceLock);
  Current() = replacement ? std::move(replacement) : std::make_shared<FileSystemNamespace>();
}

HRESULT SHGetDesktopFolder(IShellFolder** ppshf) { return Namespace()->GetDesktopFolder(ppshf); }

extern "C" HRESULT GpShell32_SHCreateItemFromParsingName(LPCWSTR pszPath, IBindCtx*, REFIID riid, void** ppv) {
  return Namespace()->CreateItemFromParsingName(pszPath, riid, ppv);
}
