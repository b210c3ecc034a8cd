// COM methods report failure by their result and never let an exception reach their caller,
// which may be C code or another module. A method body that can throw runs through ComGuard.
#pragma once

#include <new>

#include "platform/windows/WinTypes.h"

template <typename Body>
HRESULT ComGuard(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}
