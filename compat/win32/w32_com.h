// COM basics of our own: result codes with their message texts, GUIDs,
// reference-counted interfaces (QueryInterface, AddRef, Release in the first
// slots), per-thread apartment initialisation, task memory and VARIANT.
//
// Objects implement their interfaces through ComObject below, which keeps the
// reference count and answers QueryInterface for every interface it lists and
// for the interfaces those derive from.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "compat/win32/w32_error.h"

namespace w32 {

// ---- result codes ------------------------------------------------------

using HRESULT = int32_t;
using ULONG = uint32_t;
using UINT = unsigned int;
using UINT8 = uint8_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using BYTE = uint8_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using ULONG_PTR = uintptr_t;
using WCHAR = wchar_t;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;

#ifndef W32_SUCCEEDED_DEFINED
#define W32_SUCCEEDED_DEFINED
inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
#endif
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }
inline constexpr HRESULT MakeHresult(uint32_t bits) { return static_cast<HRESULT>(bits); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHresult(0x80004003);
inline constexpr HRESULT E_ABORT = MakeHresult(0x80004004);
inline constexpr HRESULT E_FAIL = MakeHresult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = MakeHresult(0x80070005);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057);
inline constexpr HRESULT RPC_E_CHANGED_MODE = MakeHresult(0x80010106);
inline constexpr HRESULT CO_E_NOTINITIALIZED = MakeHresult(0x800401F0);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHresult(0x80020005);

// The HRESULT of a Windows error number (facility 7).
inline HRESULT HresultFromWin32(uint32_t error) {
  return error == 0 ? S_OK : static_cast<HRESULT>(0x80070000u | (error & 0xFFFF));
}

// The message table standing in for the system's message texts. Writes the
// text of `code` (ending in CR LF, as the system's texts do) into `buffer`
// cut to `size` - 1 characters and terminated, and returns the length
// written; 0 with the last error ERROR_MR_MID_NOT_FOUND when the table has no
// text for the code.
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;
inline constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
DWORD FormatMessageA(DWORD flags, const void* source, DWORD message_id, DWORD language_id, char* buffer, DWORD size,
                     void* arguments);

// The text that an error object gives for a code: the table's text without
// its trailing line break; "IDispatch error #%d" for the dispatch range
// 0x80040200..0x8004FFFF; else "Unknown error 0x%0lX".
std::string ComErrorMessage(HRESULT hr);

// ---- GUIDs -------------------------------------------------------------

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
  friend constexpr bool operator==(const GUID&, const GUID&) = default;
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const GUID&;
using REFCLSID = const GUID&;

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Identifiers of this layer: a running number in a group of our own.
constexpr GUID OwnGuid(uint8_t group, uint32_t n) {
  return {n, 0x6b65, 0x7374, {0x6f, 0x76, 0x2d, 0x77, 0x33, 0x32, 0x00, group}};
}
inline constexpr uint8_t kGuidGroupInterface = 1;

// ---- interfaces --------------------------------------------------------

// Every interface names its identifier as `kIid` and, unless it derives from
// IUnknown directly, its parent interface as `Parent`.
struct IUnknown {
  static constexpr IID kIid = OwnGuid(kGuidGroupInterface, 0);
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

// Failure injection for tests (see ComInjectFailure below): whether any is
// set, and the failure set for QueryInterface of an interface, named
// "QueryInterface " and the identifier in registry form.
bool ComInjectionsActive();
HRESULT ComInjectedQueryFailure(REFIID riid);
// The identifier in registry form: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::string GuidText(REFGUID guid);

namespace com_detail {

template <class I, class = void>
struct ParentOf {
  using type = void;
};
template <class I>
struct ParentOf<I, std::void_t<typename I::Parent>> {
  using type = typename I::Parent;
};

// True when `riid` names I or one of the interfaces it derives from.
template <class I>
constexpr bool Names(REFIID riid) {
  if (riid == I::kIid) return true;
  using P = typename ParentOf<I>::type;
  if constexpr (std::is_void_v<P>) {
    return false;
  } else {
    return Names<P>(riid);
  }
}

}  // namespace com_detail

// Reference counting and QueryInterface for an object implementing the listed
// interfaces. The object starts with one reference (held by its creator) and
// deletes itself when the last one goes.
template <class... Interfaces>
class ComObject : public Interfaces... {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IUnknown::kIid) {
      *object = static_cast<IUnknown*>(static_cast<First*>(this));
    } else {
      (void)(Find<Interfaces>(riid, object) || ...);
    }
    if (*object == nullptr) return QueryOther(riid, object);
    if (ComInjectionsActive()) {
      HRESULT injected = ComInjectedQueryFailure(riid);
      if (FAILED(injected)) {
        *object = nullptr;
        return injected;
      }
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() = default;
  // Hook for interfaces reached some other way; sets *object with a reference.
  virtual HRESULT QueryOther(REFIID, void**) { return E_NOINTERFACE; }

 private:
  template <class... L>
  struct Front;
  template <class H, class... L>
  struct Front<H, L...> {
    using type = H;
  };
  using First = typename Front<Interfaces...>::type;

  template <class I>
  bool Find(REFIID riid, void** object) {
    if (!com_detail::Names<I>(riid)) return false;
    *object = static_cast<I*>(this);
    return true;
  }

  std::atomic<ULONG> refs_{1};
};

// Holds one reference to an interface and releases it when it goes.
template <class I>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ~ComPtr() { Reset(); }
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  // Takes over a reference the caller already owns.
  static ComPtr Adopt(I* p) {
    ComPtr r;
    r.p_ = p;
    return r;
  }
  // Takes a new reference.
  static ComPtr Share(I* p) {
    if (p) p->AddRef();
    return Adopt(p);
  }
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  I* Get() const { return p_; }
  I* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Place for an out parameter; drops what is held first.
  I** Put() {
    Reset();
    return &p_;
  }
  // Hands the reference to the caller.
  I* Detach() {
    I* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  I* p_ = nullptr;
};

// ---- apartments --------------------------------------------------------

// Also declared by the SDK's installed message-loop header, which an
// application includes; whichever comes first defines them.
#ifndef W32_COINIT_DEFINED
#define W32_COINIT_DEFINED
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
#endif

// Initialises COM on the calling thread: S_OK the first time, S_FALSE when
// the thread is already initialised in the same apartment model (the count
// goes up), RPC_E_CHANGED_MODE when it is initialised in the other one.
// `reserved` must be null.
HRESULT CoInitializeEx(void* reserved, DWORD coinit);
// Undoes one successful CoInitializeEx (S_OK or S_FALSE) of the thread.
void CoUninitialize();
// Number of CoInitializeEx calls of this thread that are not yet undone.
uint32_t CoInitializeCount();

// Classes made by CoCreateInstance: the layer that implements a class
// registers its maker (a later registration replaces an earlier one).
using ClassMaker = HRESULT (*)(REFIID iid, void** object);
void CoRegisterClassMaker(REFCLSID clsid, ClassMaker make);
// Withdraws a class; false when it was not registered.
bool CoUnregisterClassMaker(REFCLSID clsid);
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_ALL = 0x17;
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHresult(0x80040110);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHresult(0x80040154);
// A new object of the class, asked for the interface `iid`: CO_E_NOTINITIALIZED
// on a thread without COM, CLASS_E_NOAGGREGATION with an outer object,
// REGDB_E_CLASSNOTREG for a class nobody registered, E_POINTER without `object`.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);

// Task memory: blocks handed between objects and callers.
void* CoTaskMemAlloc(size_t size);
void CoTaskMemFree(void* p);

// ---- failure injection (tests) -----------------------------------------

// Makes the call named `call` (such as "IMFMediaSink::Shutdown" or
// "MFCreateMediaType") answer `hr` once `skip` calls of that name have
// passed, `times` times in a row (0: from then on). Objects of this layer ask
// ComInjectedFailure at the start of each call that can be failed.
void ComInjectFailure(const char* call, HRESULT hr, uint32_t skip = 0, uint32_t times = 1);
void ComClearInjectedFailures();
// S_OK, or the failure injected for this call of that name.
HRESULT ComInjectedFailure(const char* call);

// ---- VARIANT -----------------------------------------------------------

using VARTYPE = uint16_t;
inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_UI8 = 21;
using VARIANT_BOOL = int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct VARIANT {
  VARTYPE vt;
  uint16_t wReserved1;
  uint16_t wReserved2;
  uint16_t wReserved3;
  union {
    LONG lVal;
    ULONG ulVal;
    VARIANT_BOOL boolVal;
    ULONGLONG ullVal;
  };
};

void VariantInit(VARIANT* v);
// Empties the variant (none of the types here owns memory).
HRESULT VariantClear(VARIANT* v);

}  // namespace w32
