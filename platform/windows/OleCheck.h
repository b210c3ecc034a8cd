// The run time's check of an OLE result: a failure code becomes an exception that carries it.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

#include "platform/windows/WinTypes.h"

class EOleSysError : public std::runtime_error {
 public:
  explicit EOleSysError(HRESULT code) : std::runtime_error(Describe(code)), errorCode(code) {}
  HRESULT errorCode;

 private:
  static std::string Describe(HRESULT code) {
    char text[40];
    std::snprintf(text, sizeof text, "OLE error %08X", static_cast<unsigned>(code));
    return text;
  }
};

inline void OleCheck(HRESULT result) {
  if (FAILED(result)) throw EOleSysError(result);
}
