// The caller's side of SHCreateItemFromParsingName: a delayed import. The shell library is
// loaded and the function looked up on the first call, not when the program starts; when that
// fails the call raises EDelayLoadFailure, as a delayed import does.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/windows/Shell32.h"

class EDelayLoadFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

HRESULT SHCreateItemFromParsingName(LPCWSTR pszPath, IBindCtx* pbc, REFIID riid, void** ppv);

// For tests: forget the binding and bind to this library name (and symbol) next time.
void ResetShell32ImportForTesting(const std::string& library = kShellLibraryName,
                                  const std::string& symbol = kSHCreateItemFromParsingNameSymbol);
