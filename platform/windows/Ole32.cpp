/*
 * Counts COM and OLE initialisation per thread and tracks task memory blocks process-wide. An
 * OleInitialize that succeeds also takes one COM reference, which OleUninitialize gives back, so
 * the calls must be paired. CoTaskMemFree frees only addresses recorded by CoTaskMemAlloc.
 */
#include "platform/windows/Ole32.h"

#include <cstdlib>
#include <mutex>
#include <unordered_set>

namespace {

// COM and OLE initialisation of one thread, as counted references.
struct ThreadApartment {
  int comDepth = 0;
  int oleDepth = 0;
  bool multithreaded = false;
};
thread_local ThreadApartment apartment;

struct TaskMemory {
  std::mutex lock;
  std::unordered_set<void*> live;
};
TaskMemory& Blocks() {
  static TaskMemory blocks;
  return blocks;
}

}  // namespace

HRESULT CoInitializeEx(void*, DWORD coInit) {
  const bool multithreaded = (coInit & COINIT_APARTMENTTHREADED) == 0;
  // A thread keeps its mode while a reference is held; once the count is back to 0 the next call
  // may choose again.
  if (apartment.comDepth > 0 && apartment.multithreaded != multithreaded) return RPC_E_CHANGED_MODE;
  apartment.multithreaded = multithreaded;
  // The first call gives S_OK and nested ones S_FALSE, which is also a success and needs its own
  // CoUninitialize.
  return apartment.comDepth++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  if (apartment.comDepth > 0) --apartment.comDepth;
}

HRESULT OleInitialize(void*) {
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) return hr;
  ++apartment.oleDepth;
  return hr;
}

void OleUninitialize() {
  if (apartment.oleDepth == 0) return;
  --apartment.oleDepth;
  CoUninitialize();
}

void* CoTaskMemAlloc(std::size_t size) {
  // malloc(0) may return null, which would look like a failure, so one byte is asked for.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return nullptr;
  TaskMemory& blocks = Blocks();
  std::lock_guard guard(blocks.lock);
  blocks.live.insert(block);
  return block;
}

void CoTaskMemFree(void* block) {
  if (block == nullptr) return;
  TaskMemory& blocks = Blocks();
  std::lock_guard guard(blocks.lock);
  // A block this allocator never handed out is left alone rather than corrupting the heap.
  if (blocks.live.erase(block) != 0) std::free(block);
}

long CoTaskMemLiveBlockCount() {
  TaskMemory& blocks = Blocks();
  std::lock_guard guard(blocks.lock);
  return static_cast<long>(blocks.live.size());
}

int OleInitializeDepthForTesting() { return apartment.oleDepth; }
