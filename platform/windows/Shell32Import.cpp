#include "platform/windows/Shell32Import.h"

#include <dlfcn.h>

#include <mutex>

namespace {

using CreateItemFunction = HRESULT (*)(LPCWSTR, IBindCtx*, REFIID, void**);

struct Binding {
  std::mutex lock;
  std::string library = kShellLibraryName;
  std::string symbol = kSHCreateItemFromParsingNameSymbol;
  CreateItemFunction function = nullptr;
};

Binding& Import() {
  static Binding binding;
  return binding;
}

CreateItemFunction Bind() {
  Binding& b = Import();
  std::lock_guard guard(b.lock);
  if (b.function != nullptr) return b.function;
  // The library is linked into the program already, so this finds the loaded copy; the handle
  // is kept for the life of the process, as a delayed import keeps its module.
  void* module = ::dlopen(b.library.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (module == nullptr) throw EDelayLoadFailure("Cannot load " + b.library);
  void* address = ::dlsym(module, b.symbol.c_str());
  if (address == nullptr) {
    ::dlclose(module);
    throw EDelayLoadFailure("Cannot find " + b.symbol + " in " + b.library);
  }
  b.function = reinterpret_cast<CreateItemFunction>(address);
  return b.function;
}

}  // namespace

HRESULT SHCreateItemFromParsingName(LPCWSTR pszPath, IBindCtx* pbc, REFIID riid, void** ppv) {
  return Bind()(pszPath, pbc, riid, ppv);
}

void ResetShell32ImportForTesting(const std::string& library, const std::string& symbol) {
  Binding& b = Import();
  std::lock_guard guard(b.lock);
  b.library = library;
  b.symbol = symbol;
  b.function = nullptr;
}
