// COM-style interfaces: identifiers, the IUnknown contract and a counted smart pointer.
#pragma once

#include <atomic>
#include <cstring>
#include <tuple>
#include <utility>

#include "platform/windows/WinTypes.h"

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
using IID = GUID;
using REFIID = const IID&;

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// The well-known identifiers of the interfaces the shell hands out.
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;  // objects die through Release only
};

// Holds one reference. Attach takes over a reference the caller already owns (what an out
// parameter returns); copying adds a reference of its own.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr& other) : p_(other.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComPtr() { Reset(); }

  static ComPtr Attach(T* owned) {
    ComPtr result;
    result.p_ = owned;
    return result;
  }
  static ComPtr AddRefOf(T* borrowed) {
    ComPtr result;
    result.p_ = borrowed;
    if (borrowed != nullptr) borrowed->AddRef();
    return result;
  }

  void Reset() {
    if (T* old = std::exchange(p_, nullptr)) old->Release();
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // The place for an out parameter; any reference held before is released first.
  T** Put() {
    Reset();
    return &p_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }

 private:
  T* p_ = nullptr;
};

// Reference counting and QueryInterface for our own objects implementing the interfaces Is...
// Each object counts itself in a process-wide tally so tests can see that everything is freed.
long ComLiveObjectCount();
namespace com_detail {
void CountObject(int delta);
}

template <class... Is>
class ComObject : public Is... {
 public:
  ComObject() { com_detail::CountObject(+1); }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (riid == IID_IUnknown) *ppvObject = static_cast<IUnknown*>(static_cast<First*>(this));
    ((riid == Is::kIID ? (*ppvObject = static_cast<Is*>(this), 0) : 0), ...);
    if (*ppvObject == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;  // the last reference owns the object
    return left;
  }

 protected:
  virtual ~ComObject() { com_detail::CountObject(-1); }

 private:
  using First = std::tuple_element_t<0, std::tuple<Is...>>;
  std::atomic<ULONG> refs_{1};
};

// Creates an object with its one first reference, handed over to the ComPtr.
template <class T, class... Args>
ComPtr<T> MakeCom(Args&&... args) {
  return ComPtr<T>::Attach(new T(std::forward<Args>(args)...));
}
