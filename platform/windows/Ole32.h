// OLE and COM initialisation per thread, and task memory.
#pragma once

#include <cstddef>

#include "platform/windows/WinTypes.h"

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

// Makes the calling thread a single-threaded apartment, or adds one to its count: S_OK the first
// time, S_FALSE after. A thread in the multithreaded apartment is refused (RPC_E_CHANGED_MODE).
HRESULT OleInitialize(void* reserved);
// Undoes one successful OleInitialize of the calling thread; does nothing when there is none.
void OleUninitialize();
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
void CoUninitialize();

void* CoTaskMemAlloc(std::size_t size);
void CoTaskMemFree(void* block);

// For tests: how many task memory blocks are allocated, and the calling thread's OLE depth.
long CoTaskMemLiveBlockCount();
int OleInitializeDepthForTesting();
