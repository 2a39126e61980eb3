#include "compat/win32/w32_com.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "compat/sync/kestov_thread_annotations.h"

namespace w32 {

namespace {

struct MessageText {
  uint32_t code;
  const char* text;
};

// Texts of the codes this layer and its callers meet. Each ends in CR LF as
// the system's texts do; callers that show them strip the line break.
constexpr MessageText kMessages[] = {
    {0x00000000, "The operation completed successfully.\r\n"},
    {0x00000001, "The operation completed with a false result.\r\n"},
    {0x80004001, "The requested operation is not implemented.\r\n"},
    {0x80004002, "The object does not support the requested interface.\r\n"},
    {0x80004003, "A required pointer argument was not given.\r\n"},
    {0x80004004, "The operation was aborted.\r\n"},
    {0x80004005, "The operation failed for an unspecified reason.\r\n"},
    {0x8000FFFF, "The operation met an unexpected failure.\r\n"},
    {0x80070005, "Access is denied.\r\n"},
    {0x8007000E, "There is not enough memory to complete the operation.\r\n"},
    {0x80070057, "One of the arguments is not valid.\r\n"},
    {0x80010106, "The thread is already initialised in another apartment model.\r\n"},
    {0x800401F0, "The thread has not initialised COM.\r\n"},
    {0x80020005, "The value is not of the expected type.\r\n"},
    {0x8876086C, "The call is not valid for this adapter or device.\r\n"},
    // Media Foundation
    {0xC00D36B1, "The buffer is too small for the data.\r\n"},
    {0xC00D36B2, "The request is not valid in the current state.\r\n"},
    {0xC00D36B3, "The stream number is not valid.\r\n"},
    {0xC00D36B4, "The media type is not valid or not supported.\r\n"},
    {0xC00D36B5, "The object does not accept data now.\r\n"},
    {0xC00D36B9, "There are no more media types to offer.\r\n"},
    {0xC00D36BA, "The object has not been initialised.\r\n"},
    {0xC00D36BB, "The object met an unexpected state.\r\n"},
    {0xC00D36C3, "The sample carries no time stamp.\r\n"},
    {0xC00D36E3, "The start-up version is not supported.\r\n"},
    {0xC00D36E6, "The attribute was not found.\r\n"},
    {0xC00D36E7, "The attribute is not of the requested type.\r\n"},
    {0xC00D3E80, "No event is waiting in the queue.\r\n"},
    {0xC00D3E85, "The object has been shut down.\r\n"},
    {0xC00D6D60, "A media type must be set on the stream first.\r\n"},
    {0xC00D6D61, "The format of the output stream has changed.\r\n"},
    {0xC00D6D72, "The transform needs more input before it can produce output.\r\n"},
    {0xC00D6D77, "The asynchronous transform has not been unlocked.\r\n"},
};

constexpr uint32_t kDispatchFirst = 0x80040200;
constexpr uint32_t kDispatchLast = 0x8004FFFF;

struct Apartment {
  uint32_t count = 0;
  DWORD mode = 0;
};
thread_local Apartment t_apartment;

}  // namespace

DWORD FormatMessageA(DWORD flags, const void*, DWORD message_id, DWORD, char* buffer, DWORD size, void*) {
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || buffer == nullptr || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  for (const MessageText& m : kMessages) {
    if (m.code != message_id) continue;
    size_t n = std::strlen(m.text);
    if (n > size - 1) n = size - 1;
    std::memcpy(buffer, m.text, n);
    buffer[n] = '\0';
    return static_cast<DWORD>(n);
  }
  buffer[0] = '\0';
  SetLastError(ERROR_MR_MID_NOT_FOUND);
  return 0;
}

std::string ComErrorMessage(HRESULT hr) {
  char text[512];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(hr), 0, text, sizeof(text), nullptr);
  if (n > 0) {
    if (n >= 2 && text[n - 2] == '\r' && text[n - 1] == '\n')
      text[n - 2] = '\0';
    else if (text[n - 1] == '\n')
      text[n - 1] = '\0';
    return text;
  }
  const uint32_t code = static_cast<uint32_t>(hr);
  if (code >= kDispatchFirst && code <= kDispatchLast)
    std::snprintf(text, sizeof(text), "IDispatch error #%d", static_cast<int>(code - kDispatchFirst));
  else
    std::snprintf(text, sizeof(text), "Unknown error 0x%0lX", static_cast<unsigned long>(code));
  return text;
}

HRESULT CoInitializeEx(void* reserved, DWORD coinit) {
  if (reserved != nullptr) return E_INVALIDARG;
  const DWORD mode = coinit & COINIT_APARTMENTTHREADED;
  Apartment& a = t_apartment;
  if (a.count == 0) {
    a.mode = mode;
    a.count = 1;
    return S_OK;
  }
  if (a.mode != mode) return RPC_E_CHANGED_MODE;
  ++a.count;
  return S_FALSE;
}

void CoUninitialize() {
  if (t_apartment.count > 0) --t_apartment.count;
}

uint32_t CoInitializeCount() { return t_apartment.count; }

namespace {

struct ClassEntry {
  CLSID clsid;
  ClassMaker make;
};

struct ClassTable {
  kestov::Mutex lock;
  std::vector<ClassEntry> entries KESTOV_GUARDED_BY(lock);
};

ClassTable& Classes() {
  static ClassTable* table = new ClassTable;  // registered from static initialisers of other units
  return *table;
}

}  // namespace

void CoRegisterClassMaker(REFCLSID clsid, ClassMaker make) {
  ClassTable& table = Classes();
  kestov::MutexLock guard(table.lock);
  for (ClassEntry& entry : table.entries) {
    if (entry.clsid == clsid) {
      entry.make = make;
      return;
    }
  }
  table.entries.push_back({clsid, make});
}

bool CoUnregisterClassMaker(REFCLSID clsid) {
  ClassTable& table = Classes();
  kestov::MutexLock guard(table.lock);
  for (auto it = table.entries.begin(); it != table.entries.end(); ++it) {
    if (it->clsid == clsid) {
      table.entries.erase(it);
      return true;
    }
  }
  return false;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (CoInitializeCount() == 0) return CO_E_NOTINITIALIZED;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  const HRESULT injected = ComInjectedFailure("CoCreateInstance");
  if (FAILED(injected)) return injected;
  ClassMaker make = nullptr;
  {
    ClassTable& table = Classes();
    kestov::MutexLock guard(table.lock);
    for (const ClassEntry& entry : table.entries) {
      if (entry.clsid == clsid) make = entry.make;
    }
  }
  if (make == nullptr) return REGDB_E_CLASSNOTREG;
  return make(iid, object);
}

void* CoTaskMemAlloc(size_t size) { return std::malloc(size == 0 ? 1 : size); }

void CoTaskMemFree(void* p) { std::free(p); }

void VariantInit(VARIANT* v) {
  if (v == nullptr) return;
  std::memset(v, 0, sizeof(*v));
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (v == nullptr) return E_INVALIDARG;
  std::memset(v, 0, sizeof(*v));
  v->vt = VT_EMPTY;
  return S_OK;
}

namespace {

struct Injection {
  HRESULT hr;
  uint32_t skip;
  uint32_t times;  // 0: without end
};
struct Injections {
  kestov::Mutex mu;
  std::map<std::string, Injection, std::less<>> calls KESTOV_GUARDED_BY(mu);
  std::atomic<bool> any{false};  // read without the lock: any call at all
};
Injections& Injected() {
  static Injections* table = new Injections;
  return *table;
}

}  // namespace

void ComInjectFailure(const char* call, HRESULT hr, uint32_t skip, uint32_t times) {
  Injections& t = Injected();
  kestov::MutexLock g(t.mu);
  t.calls[call] = Injection{hr, skip, times};
  t.any.store(true, std::memory_order_release);
}

void ComClearInjectedFailures() {
  Injections& t = Injected();
  kestov::MutexLock g(t.mu);
  t.calls.clear();
  t.any.store(false, std::memory_order_release);
}

bool ComInjectionsActive() { return Injected().any.load(std::memory_order_acquire); }

std::string GuidText(REFGUID g) {
  char text[40];
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

HRESULT ComInjectedQueryFailure(REFIID riid) {
  return ComInjectedFailure(("QueryInterface " + GuidText(riid)).c_str());
}

HRESULT ComInjectedFailure(const char* call) {
  Injections& t = Injected();
  if (!t.any.load(std::memory_order_acquire)) return S_OK;
  kestov::MutexLock g(t.mu);
  auto it = t.calls.find(std::string_view(call));
  if (it == t.calls.end()) return S_OK;
  Injection& in = it->second;
  if (in.skip > 0) {
    --in.skip;
    return S_OK;
  }
  const HRESULT hr = in.hr;
  if (in.times > 0 && --in.times == 0) t.calls.erase(it);
  return hr;
}

}  // namespace w32
