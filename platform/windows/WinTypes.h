// The basic types and result codes of the original platform's API, declared for our stand-in.
// Wide text is UTF-16, as there.
#pragma once

#include <cstdint>
#include <string>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using UINT = std::uint32_t;
using BOOL = int;
using USHORT = std::uint16_t;
using HRESULT = std::int32_t;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using HWND = struct HWND__*;  // NOLINT(bugprone-reserved-identifier): the platform's own name

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

constexpr HRESULT MakeHResult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_PENDING = MakeHResult(0x8000000Au);
constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002u);
constexpr HRESULT E_POINTER = MakeHResult(0x80004003u);
constexpr HRESULT E_FAIL = MakeHResult(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057u);
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
constexpr HRESULT HRESULT_FILE_NOT_FOUND = MakeHResult(0x80070002u);
// A thread already in another apartment model
constexpr HRESULT RPC_E_CHANGED_MODE = MakeHResult(0x80010106u);
// The file type has no thumbnail handler
constexpr HRESULT WTS_E_FAILEDEXTRACTION = MakeHResult(0x8004B200u);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

struct SIZE {
  LONG cx = 0;
  LONG cy = 0;
};

// Wide text as the API takes it, and its conversion to the file system's bytes (UTF-8),
// done only where the shell touches a file.
using WideString = std::u16string;
std::string WideToFileSystem(const WideString& text);
WideString FileSystemToWide(const std::string& bytes);
