#include "compat/win32/w32_mf.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <thread>
#include <variant>

namespace w32 {

namespace {

struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

using Blob = std::vector<uint8_t>;
using Value = std::variant<UINT32, UINT64, GUID, std::wstring, Blob>;

// The attribute store behind every object that carries attributes. `Base` is
// the attribute interface or one derived from it.
template <class... Interfaces>
class AttributeStore : public ComObject<Interfaces...> {
 public:
  HRESULT GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) override {
    if (!type) return E_POINTER;
    kestov::MutexLock g(mu_);
    auto it = items_.find(key);
    if (it == items_.end()) return MF_E_ATTRIBUTENOTFOUND;
    static constexpr MF_ATTRIBUTE_TYPE kTypes[] = {MF_ATTRIBUTE_UINT32, MF_ATTRIBUTE_UINT64, MF_ATTRIBUTE_GUID,
                                                   MF_ATTRIBUTE_STRING, MF_ATTRIBUTE_BLOB};
    *type = kTypes[it->second.index()];
    return S_OK;
  }
  HRESULT GetUINT32(REFGUID key, UINT32* value) override { return GetAs(key, value); }
  HRESULT GetUINT64(REFGUID key, UINT64* value) override { return GetAs(key, value); }
  HRESULT GetGUID(REFGUID key, GUID* value) override { return GetAs(key, value); }
  HRESULT GetStringLength(REFGUID key, UINT32* length) override {
    std::wstring s;
    HRESULT hr = GetAs(key, &s);
    if (FAILED(hr)) return hr;
    if (!length) return E_POINTER;
    *length = static_cast<UINT32>(s.size());
    return S_OK;
  }
  HRESULT GetString(REFGUID key, LPWSTR value, UINT32 size, UINT32* length) override {
    std::wstring s;
    HRESULT hr = GetAs(key, &s);
    if (FAILED(hr)) return hr;
    if (!value) return E_POINTER;
    if (s.size() + 1 > size) return HresultFromWin32(ERROR_INSUFFICIENT_BUFFER);
    std::wmemcpy(value, s.c_str(), s.size() + 1);
    if (length) *length = static_cast<UINT32>(s.size());
    return S_OK;
  }
  HRESULT GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) override {
    std::wstring s;
    HRESULT hr = GetAs(key, &s);
    if (FAILED(hr)) return hr;
    if (!value || !length) return E_POINTER;
    auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(WCHAR)));
    if (!p) return E_OUTOFMEMORY;
    std::wmemcpy(p, s.c_str(), s.size() + 1);
    *value = p;
    *length = static_cast<UINT32>(s.size());
    return S_OK;
  }
  HRESULT GetBlobSize(REFGUID key, UINT32* size) override {
    Blob b;
    HRESULT hr = GetAs(key, &b);
    if (FAILED(hr)) return hr;
    if (!size) return E_POINTER;
    *size = static_cast<UINT32>(b.size());
    return S_OK;
  }
  HRESULT GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* written) override {
    Blob b;
    HRESULT hr = GetAs(key, &b);
    if (FAILED(hr)) return hr;
    if (!buffer && !b.empty()) return E_POINTER;
    if (b.size() > size) return HresultFromWin32(ERROR_INSUFFICIENT_BUFFER);
    if (!b.empty()) std::memcpy(buffer, b.data(), b.size());
    if (written) *written = static_cast<UINT32>(b.size());
    return S_OK;
  }
  HRESULT GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) override {
    Blob b;
    HRESULT hr = GetAs(key, &b);
    if (FAILED(hr)) return hr;
    if (!buffer || !size) return E_POINTER;
    auto* p = static_cast<UINT8*>(CoTaskMemAlloc(b.size()));
    if (!p) return E_OUTOFMEMORY;
    if (!b.empty()) std::memcpy(p, b.data(), b.size());
    *buffer = p;
    *size = static_cast<UINT32>(b.size());
    return S_OK;
  }
  HRESULT SetUINT32(REFGUID key, UINT32 value) override {
    HRESULT hr = ComInjectedFailure("IMFAttributes::SetUINT32");
    return FAILED(hr) ? hr : Set(key, Value(value));
  }
  HRESULT SetUINT64(REFGUID key, UINT64 value) override {
    HRESULT hr = ComInjectedFailure("IMFAttributes::SetUINT64");
    return FAILED(hr) ? hr : Set(key, Value(value));
  }
  HRESULT SetGUID(REFGUID key, REFGUID value) override {
    HRESULT hr = ComInjectedFailure("IMFAttributes::SetGUID");
    return FAILED(hr) ? hr : Set(key, Value(value));
  }
  HRESULT SetString(REFGUID key, LPCWSTR value) override {
    if (!value) return E_POINTER;
    return Set(key, Value(std::wstring(value)));
  }
  HRESULT SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) override {
    if (!buffer && size) return E_POINTER;
    return Set(key, Value(Blob(buffer, buffer + size)));
  }
  HRESULT DeleteItem(REFGUID key) override {
    kestov::MutexLock g(mu_);
    items_.erase(key);
    return S_OK;
  }
  HRESULT DeleteAllItems() override {
    kestov::MutexLock g(mu_);
    items_.clear();
    return S_OK;
  }
  HRESULT GetCount(UINT32* count) override {
    if (!count) return E_POINTER;
    kestov::MutexLock g(mu_);
    *count = static_cast<UINT32>(items_.size());
    return S_OK;
  }
  HRESULT CopyAllItems(IMFAttributes* dest) override {
    if (!dest) return E_POINTER;
    HRESULT injected = ComInjectedFailure("IMFAttributes::CopyAllItems");
    if (FAILED(injected)) return injected;
    std::map<GUID, Value, GuidLess> copy;
    {
      kestov::MutexLock g(mu_);
      copy = items_;
    }
    dest->DeleteAllItems();
    for (const auto& [key, v] : copy) {
      HRESULT hr = S_OK;
      if (auto* u = std::get_if<UINT32>(&v))
        hr = dest->SetUINT32(key, *u);
      else if (auto* q = std::get_if<UINT64>(&v))
        hr = dest->SetUINT64(key, *q);
      else if (auto* gd = std::get_if<GUID>(&v))
        hr = dest->SetGUID(key, *gd);
      else if (auto* s = std::get_if<std::wstring>(&v))
        hr = dest->SetString(key, s->c_str());
      else if (auto* b = std::get_if<Blob>(&v))
        hr = dest->SetBlob(key, b->data(), static_cast<UINT32>(b->size()));
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

 protected:
  template <class T>
  HRESULT GetAs(REFGUID key, T* out) {
    if (!out) return E_POINTER;
    kestov::MutexLock g(mu_);
    auto it = items_.find(key);
    if (it == items_.end()) return MF_E_ATTRIBUTENOTFOUND;
    const T* v = std::get_if<T>(&it->second);
    if (!v) return MF_E_INVALIDTYPE;
    *out = *v;
    return S_OK;
  }
  HRESULT Set(REFGUID key, Value v) {
    kestov::MutexLock g(mu_);
    items_[key] = std::move(v);
    return S_OK;
  }

 private:
  kestov::Mutex mu_;
  std::map<GUID, Value, GuidLess> items_ KESTOV_GUARDED_BY(mu_);
};

class Attributes final : public AttributeStore<IMFAttributes> {};

class MediaType final : public AttributeStore<IMFMediaType> {
 public:
  HRESULT GetMajorType(GUID* major) override {
    if (!major) return E_POINTER;
    return GetGUID(MF_MT_MAJOR_TYPE, major);
  }
  HRESULT GetRepresentation(GUID representation, void** format) override {
    if (!format) return E_POINTER;
    if (!(representation == FORMAT_MFVideoFormat)) return MF_E_INVALIDREQUEST;
    GUID major;
    if (FAILED(GetMajorType(&major)) || !(major == MFMediaType_Video)) return MF_E_INVALIDMEDIATYPE;
    auto* f = static_cast<MFVIDEOFORMAT*>(CoTaskMemAlloc(sizeof(MFVIDEOFORMAT)));
    if (!f) return E_OUTOFMEMORY;
    std::memset(f, 0, sizeof(*f));
    f->dwSize = sizeof(*f);
    UINT64 v;
    if (SUCCEEDED(GetUINT64(MF_MT_FRAME_SIZE, &v))) {
      f->videoInfo.dwWidth = HighHalf(v);
      f->videoInfo.dwHeight = LowHalf(v);
    }
    if (SUCCEEDED(GetUINT64(MF_MT_FRAME_RATE, &v))) f->videoInfo.FramesPerSecond = {HighHalf(v), LowHalf(v)};
    if (SUCCEEDED(GetUINT64(MF_MT_PIXEL_ASPECT_RATIO, &v))) f->videoInfo.PixelAspectRatio = {HighHalf(v), LowHalf(v)};
    UINT32 u;
    if (SUCCEEDED(GetUINT32(MF_MT_INTERLACE_MODE, &u))) f->videoInfo.InterlaceMode = u;
    UINT32 n = 0;
    if (SUCCEEDED(GetBlob(MF_MT_GEOMETRIC_APERTURE, reinterpret_cast<UINT8*>(&f->videoInfo.GeometricAperture),
                          sizeof(MFVideoArea), &n)) &&
        n != sizeof(MFVideoArea))
      std::memset(&f->videoInfo.GeometricAperture, 0, sizeof(MFVideoArea));
    if (SUCCEEDED(GetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE,
                          reinterpret_cast<UINT8*>(&f->videoInfo.MinimumDisplayAperture), sizeof(MFVideoArea), &n)) &&
        n != sizeof(MFVideoArea))
      std::memset(&f->videoInfo.MinimumDisplayAperture, 0, sizeof(MFVideoArea));
    GetGUID(MF_MT_SUBTYPE, &f->guidFormat);
    *format = f;
    return S_OK;
  }
  HRESULT FreeRepresentation(GUID, void* format) override {
    CoTaskMemFree(format);
    return S_OK;
  }
};

class MemoryBuffer final : public ComObject<IMFMediaBuffer> {
 public:
  explicit MemoryBuffer(DWORD max) : max_(max) {}
  bool Allocate() {
    // 16-byte alignment; at least one block so that an empty buffer still locks.
    size_t size = (static_cast<size_t>(max_) + 15) / 16 * 16;
    data_ = static_cast<BYTE*>(std::aligned_alloc(16, size == 0 ? 16 : size));
    return data_ != nullptr;
  }
  HRESULT Lock(BYTE** data, DWORD* max_length, DWORD* current_length) override {
    if (!data) return E_POINTER;
    HRESULT hr = ComInjectedFailure("IMFMediaBuffer::Lock");
    if (FAILED(hr)) return hr;
    kestov::MutexLock g(mu_);
    ++locks_;
    *data = data_;
    if (max_length) *max_length = max_;
    if (current_length) *current_length = current_;
    return S_OK;
  }
  HRESULT Unlock() override {
    kestov::MutexLock g(mu_);
    if (locks_ == 0) return MF_E_INVALIDREQUEST;
    --locks_;
    return ComInjectedFailure("IMFMediaBuffer::Unlock");
  }
  HRESULT GetCurrentLength(DWORD* length) override {
    if (!length) return E_POINTER;
    kestov::MutexLock g(mu_);
    *length = current_;
    return S_OK;
  }
  HRESULT SetCurrentLength(DWORD length) override {
    HRESULT hr = ComInjectedFailure("IMFMediaBuffer::SetCurrentLength");
    if (FAILED(hr)) return hr;
    kestov::MutexLock g(mu_);
    if (length > max_) return E_INVALIDARG;
    current_ = length;
    return S_OK;
  }
  HRESULT GetMaxLength(DWORD* length) override {
    if (!length) return E_POINTER;
    *length = max_;
    return S_OK;
  }

 private:
  ~MemoryBuffer() override { std::free(data_); }
  kestov::Mutex mu_;  // guards current_ and locks_
  BYTE* data_ = nullptr;  // set by Allocate before the buffer is handed out
  const DWORD max_;
  DWORD current_ KESTOV_GUARDED_BY(mu_) = 0;
  uint32_t locks_ KESTOV_GUARDED_BY(mu_) = 0;
};

class Sample final : public AttributeStore<IMFSample> {
 public:
  HRESULT GetSampleTime(LONGLONG* time) override {
    if (!time) return E_POINTER;
    kestov::MutexLock g(mu_);
    if (!has_time_) return MF_E_NO_SAMPLE_TIMESTAMP;
    *time = time_;
    return S_OK;
  }
  HRESULT SetSampleTime(LONGLONG time) override {
    HRESULT hr = ComInjectedFailure("IMFSample::SetSampleTime");
    if (FAILED(hr)) return hr;
    kestov::MutexLock g(mu_);
    time_ = time;
    has_time_ = true;
    return S_OK;
  }
  HRESULT GetSampleDuration(LONGLONG* duration) override {
    if (!duration) return E_POINTER;
    kestov::MutexLock g(mu_);
    if (!has_duration_) return MF_E_NO_SAMPLE_TIMESTAMP;
    *duration = duration_;
    return S_OK;
  }
  HRESULT SetSampleDuration(LONGLONG duration) override {
    HRESULT hr = ComInjectedFailure("IMFSample::SetSampleDuration");
    if (FAILED(hr)) return hr;
    kestov::MutexLock g(mu_);
    duration_ = duration;
    has_duration_ = true;
    return S_OK;
  }
  HRESULT GetBufferCount(DWORD* count) override {
    if (!count) return E_POINTER;
    kestov::MutexLock g(mu_);
    *count = static_cast<DWORD>(buffers_.size());
    return S_OK;
  }
  HRESULT GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) override {
    if (!buffer) return E_POINTER;
    HRESULT hr = ComInjectedFailure("IMFSample::GetBufferByIndex");
    if (FAILED(hr)) return hr;
    kestov::MutexLock g(mu_);
    if (index >= buffers_.size()) return E_INVALIDARG;
    *buffer = buffers_[index];
    (*buffer)->AddRef();
    return S_OK;
  }
  HRESULT AddBuffer(IMFMediaBuffer* buffer) override {
    if (!buffer) return E_POINTER;
    HRESULT hr = ComInjectedFailure("IMFSample::AddBuffer");
    if (FAILED(hr)) return hr;
    kestov::MutexLock g(mu_);
    buffer->AddRef();
    buffers_.push_back(buffer);
    return S_OK;
  }
  HRESULT RemoveAllBuffers() override {
    kestov::MutexLock g(mu_);
    for (IMFMediaBuffer* b : buffers_) b->Release();
    buffers_.clear();
    return S_OK;
  }
  HRESULT GetTotalLength(DWORD* length) override {
    if (!length) return E_POINTER;
    kestov::MutexLock g(mu_);
    DWORD total = 0;
    for (IMFMediaBuffer* b : buffers_) {
      DWORD n = 0;
      b->GetCurrentLength(&n);
      total += n;
    }
    *length = total;
    return S_OK;
  }

 private:
  ~Sample() override {
    for (IMFMediaBuffer* b : buffers_) b->Release();
  }
  kestov::Mutex mu_;
  std::vector<IMFMediaBuffer*> buffers_ KESTOV_GUARDED_BY(mu_);
  LONGLONG time_ KESTOV_GUARDED_BY(mu_) = 0;
  LONGLONG duration_ KESTOV_GUARDED_BY(mu_) = 0;
  bool has_time_ KESTOV_GUARDED_BY(mu_) = false;
  bool has_duration_ KESTOV_GUARDED_BY(mu_) = false;
};

class MediaEvent final : public AttributeStore<IMFMediaEvent> {
 public:
  MediaEvent(MediaEventType type, HRESULT status) : type_(type), status_(status) {}
  HRESULT GetType(MediaEventType* type) override {
    if (!type) return E_POINTER;
    *type = type_;
    return S_OK;
  }
  HRESULT GetStatus(HRESULT* status) override {
    if (!status) return E_POINTER;
    *status = status_;
    return S_OK;
  }

 private:
  const MediaEventType type_;
  const HRESULT status_;
};

class Activate final : public AttributeStore<IMFActivate> {
 public:
  explicit Activate(MftCreateFn create) : create_(create) {}
  HRESULT ActivateObject(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    kestov::MutexLock g(mu_);
    if (!made_) {
      if (!create_) return E_FAIL;
      HRESULT hr = create_(IUnknown::kIid, reinterpret_cast<void**>(made_.Put()));
      if (FAILED(hr)) return hr;
      if (!made_) return E_FAIL;
    }
    return made_->QueryInterface(riid, object);
  }
  HRESULT ShutdownObject() override {
    ComPtr<IUnknown> made;
    {
      kestov::MutexLock g(mu_);
      made = made_;
      made_.Reset();
    }
    if (made) {
      ComPtr<IMFShutdown> shut;
      if (SUCCEEDED(made->QueryInterface(IMFShutdown::kIid, reinterpret_cast<void**>(shut.Put())))) shut->Shutdown();
    }
    return S_OK;
  }
  HRESULT DetachObject() override {
    kestov::MutexLock g(mu_);
    made_.Reset();
    return S_OK;
  }

 private:
  kestov::Mutex mu_;  // guards made_; a first activation makes the object once
  MftCreateFn create_;
  ComPtr<IUnknown> made_ KESTOV_GUARDED_BY(mu_);
};

// ---- registry ----

struct Registry {
  kestov::Mutex mu;
  std::vector<MftRegistration> entries KESTOV_GUARDED_BY(mu);
  HRESULT enum_result KESTOV_GUARDED_BY(mu) = S_OK;
};

Registry& TheRegistry() {
  static Registry* r = new Registry();  // lives as long as the process
  return *r;
}

bool TypeListed(const std::vector<MFT_REGISTER_TYPE_INFO>& list, const MFT_REGISTER_TYPE_INFO* want) {
  if (!want) return true;
  for (const MFT_REGISTER_TYPE_INFO& t : list) {
    if (!(t.guidMajorType == want->guidMajorType)) continue;
    if (want->guidSubtype == GUID_NULL || t.guidSubtype == want->guidSubtype) return true;
  }
  return false;
}

// Whether a transform of kind `kind` is asked for by the enumeration flags.
bool KindWanted(UINT32 kind, UINT32 flags) {
  if ((flags & (MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_ASYNCMFT | MFT_ENUM_FLAG_HARDWARE)) == 0)
    flags |= MFT_ENUM_FLAG_SYNCMFT;
  if (kind & MFT_ENUM_FLAG_HARDWARE) return (flags & MFT_ENUM_FLAG_HARDWARE) != 0;
  if (kind & MFT_ENUM_FLAG_ASYNCMFT) return (flags & MFT_ENUM_FLAG_ASYNCMFT) != 0;
  return (flags & MFT_ENUM_FLAG_SYNCMFT) != 0;
}

HRESULT MakeActivate(const MftRegistration& r, IMFActivate** out) {
  auto* a = new (std::nothrow) Activate(r.create);
  if (!a) return E_OUTOFMEMORY;
  a->SetString(MFT_FRIENDLY_NAME_Attribute, r.friendly_name.c_str());
  a->SetBlob(MFT_INPUT_TYPES_Attributes, reinterpret_cast<const UINT8*>(r.input_types.data()),
             static_cast<UINT32>(r.input_types.size() * sizeof(MFT_REGISTER_TYPE_INFO)));
  a->SetBlob(MFT_OUTPUT_TYPES_Attributes, reinterpret_cast<const UINT8*>(r.output_types.data()),
             static_cast<UINT32>(r.output_types.size() * sizeof(MFT_REGISTER_TYPE_INFO)));
  a->SetGUID(MFT_TRANSFORM_CLSID_Attribute, r.clsid);
  a->SetUINT32(MF_TRANSFORM_FLAGS_Attribute, r.flags);
  *out = a;
  return S_OK;
}

kestov::Mutex g_startup_mu;
uint32_t g_startups KESTOV_GUARDED_BY(g_startup_mu) = 0;

}  // namespace

HRESULT MFStartup(ULONG version, DWORD) {
  if (version != MF_VERSION) return MF_E_BAD_STARTUP_VERSION;
  kestov::MutexLock g(g_startup_mu);
  ++g_startups;
  return S_OK;
}

HRESULT MFShutdown() {
  kestov::MutexLock g(g_startup_mu);
  if (g_startups > 0) --g_startups;
  return S_OK;
}

HRESULT MFCreateMemoryBuffer(DWORD max_length, IMFMediaBuffer** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = nullptr;
  HRESULT hr = ComInjectedFailure("MFCreateMemoryBuffer");
  if (FAILED(hr)) return hr;
  auto* b = new (std::nothrow) MemoryBuffer(max_length);
  if (!b) return E_OUTOFMEMORY;
  if (!b->Allocate()) {
    b->Release();
    return E_OUTOFMEMORY;
  }
  *buffer = b;
  return S_OK;
}

HRESULT MFCreateSample(IMFSample** sample) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  HRESULT hr = ComInjectedFailure("MFCreateSample");
  if (FAILED(hr)) return hr;
  *sample = new (std::nothrow) Sample();
  return *sample ? S_OK : E_OUTOFMEMORY;
}

HRESULT MFCreateMediaType(IMFMediaType** type) {
  if (!type) return E_POINTER;
  *type = nullptr;
  HRESULT hr = ComInjectedFailure("MFCreateMediaType");
  if (FAILED(hr)) return hr;
  *type = new (std::nothrow) MediaType();
  return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32) {
  if (!attributes) return E_POINTER;
  *attributes = new (std::nothrow) Attributes();
  return *attributes ? S_OK : E_OUTOFMEMORY;
}

HRESULT MFCreateMediaEvent(MediaEventType type, HRESULT status, IMFMediaEvent** event) {
  if (!event) return E_POINTER;
  *event = new (std::nothrow) MediaEvent(type, status);
  return *event ? S_OK : E_OUTOFMEMORY;
}

HRESULT MFTEnumEx(GUID category, UINT32 flags, const MFT_REGISTER_TYPE_INFO* input_type,
                  const MFT_REGISTER_TYPE_INFO* output_type, IMFActivate*** activates, UINT32* count) {
  if (!activates || !count) return E_POINTER;
  *activates = nullptr;
  *count = 0;
  std::vector<MftRegistration> matches;
  {
    Registry& r = TheRegistry();
    kestov::MutexLock g(r.mu);
    if (FAILED(r.enum_result)) return r.enum_result;
    for (const MftRegistration& e : r.entries) {
      if (!(e.category == category) || !KindWanted(e.flags, flags)) continue;
      if (!TypeListed(e.input_types, input_type) || !TypeListed(e.output_types, output_type)) continue;
      matches.push_back(e);
    }
  }
  if (matches.empty()) return S_OK;
  auto** array = static_cast<IMFActivate**>(CoTaskMemAlloc(matches.size() * sizeof(IMFActivate*)));
  if (!array) return E_OUTOFMEMORY;
  for (size_t i = 0; i < matches.size(); ++i) {
    HRESULT hr = MakeActivate(matches[i], &array[i]);
    if (FAILED(hr)) {
      for (size_t j = 0; j < i; ++j) array[j]->Release();
      CoTaskMemFree(array);
      return hr;
    }
  }
  *activates = array;
  *count = static_cast<UINT32>(matches.size());
  return S_OK;
}

void MftRegistryAdd(const MftRegistration& registration) {
  Registry& r = TheRegistry();
  kestov::MutexLock g(r.mu);
  for (MftRegistration& e : r.entries) {
    if (e.clsid == registration.clsid) {
      e = registration;
      return;
    }
  }
  r.entries.push_back(registration);
}

bool MftRegistryRemove(REFCLSID clsid) {
  Registry& r = TheRegistry();
  kestov::MutexLock g(r.mu);
  for (auto it = r.entries.begin(); it != r.entries.end(); ++it) {
    if (it->clsid == clsid) {
      r.entries.erase(it);
      return true;
    }
  }
  return false;
}

void MftRegistryClear() {
  Registry& r = TheRegistry();
  kestov::MutexLock g(r.mu);
  r.entries.clear();
}

std::vector<MftRegistration> MftRegistryList() {
  Registry& r = TheRegistry();
  kestov::MutexLock g(r.mu);
  return r.entries;
}

void MftRegistrySetEnumResult(HRESULT hr) {
  Registry& r = TheRegistry();
  kestov::MutexLock g(r.mu);
  r.enum_result = hr;
}

// ---- event queue ----

namespace {

// The worker thread of the layer's asynchronous calls; it lives for the rest
// of the process.
struct WorkQueue {
  kestov::Mutex mu;
  kestov::CondVar cv;
  std::deque<std::function<void()>> tasks KESTOV_GUARDED_BY(mu);
  std::thread::id worker KESTOV_GUARDED_BY(mu);
  bool started KESTOV_GUARDED_BY(mu) = false;
};
WorkQueue& Work() {
  static WorkQueue* queue = new WorkQueue;
  return *queue;
}

class AsyncResult final : public ComObject<IMFAsyncResult> {
 public:
  AsyncResult(IUnknown* state, IUnknown* object, HRESULT status) : state_(state), object_(object), status_(status) {
    if (state_) state_->AddRef();
    if (object_) object_->AddRef();
  }
  HRESULT GetState(IUnknown** state) override {
    if (!state) return E_POINTER;
    *state = state_;
    if (!state_) return E_POINTER;
    state_->AddRef();
    return S_OK;
  }
  HRESULT GetStatus() override { return status_; }
  HRESULT SetStatus(HRESULT status) override {
    status_ = status;
    return S_OK;
  }
  HRESULT GetObject(IUnknown** object) override {
    if (!object) return E_POINTER;
    *object = object_;
    if (!object_) return E_POINTER;
    object_->AddRef();
    return S_OK;
  }
  IUnknown* GetStateNoAddRef() override { return state_; }

 private:
  ~AsyncResult() override {
    if (state_) state_->Release();
    if (object_) object_->Release();
  }
  IUnknown* state_;
  IUnknown* object_;
  std::atomic<HRESULT> status_;
};

}  // namespace

void MfWorkQueuePut(std::function<void()> task) {
  WorkQueue& q = Work();
  kestov::MutexLock g(q.mu);
  q.tasks.push_back(std::move(task));
  if (!q.started) {
    q.started = true;
    std::thread([&q] {
      kestov::MutexLock lock(q.mu);
      q.worker = std::this_thread::get_id();
      for (;;) {
        while (q.tasks.empty()) q.cv.wait(q.mu);
        std::function<void()> next = std::move(q.tasks.front());
        q.tasks.pop_front();
        lock.unlock();
        next();
        lock.lock();
      }
    }).detach();
  }
  q.cv.notify_one();
}

bool MfOnWorkQueueThread() {
  WorkQueue& q = Work();
  kestov::MutexLock g(q.mu);
  return q.started && q.worker == std::this_thread::get_id();
}

struct MfEventQueue::Flight {
  kestov::Mutex mu;
  kestov::CondVar cv;
  uint32_t count KESTOV_GUARDED_BY(mu) = 0;
};

MfEventQueue::MfEventQueue() : flight_(std::make_shared<Flight>()) {}

MfEventQueue::~MfEventQueue() {
  Shutdown();
}

HRESULT MfEventQueue::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
  if (!callback) return E_POINTER;
  kestov::MutexLock g(mu_);
  if (shut_) return MF_E_SHUTDOWN;
  if (pending_callback_) return MF_E_MULTIPLE_BEGIN;
  callback->AddRef();
  if (state) state->AddRef();
  pending_callback_ = callback;
  pending_state_ = state;
  DispatchLocked();
  return S_OK;
}

HRESULT MfEventQueue::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
  if (!result || !event) return E_POINTER;
  *event = nullptr;
  if (FAILED(result->GetStatus())) return result->GetStatus();
  IUnknown* object = nullptr;
  if (FAILED(result->GetObject(&object))) return MF_E_SHUTDOWN;
  HRESULT hr = object->QueryInterface(IMFMediaEvent::kIid, reinterpret_cast<void**>(event));
  object->Release();
  return hr;
}

void MfEventQueue::DispatchLocked() {
  if (!pending_callback_ || (events_.empty() && !shut_)) return;
  IMFMediaEvent* event = nullptr;
  if (!events_.empty()) {
    event = events_.front();
    events_.pop_front();
  }
  IMFAsyncCallback* callback = pending_callback_;
  IUnknown* state = pending_state_;
  pending_callback_ = nullptr;
  pending_state_ = nullptr;
  std::shared_ptr<Flight> flight = flight_;
  {
    kestov::MutexLock f(flight->mu);
    ++flight->count;
  }
  MfWorkQueuePut([callback, state, event, flight] {
    auto* result = new AsyncResult(state, event, event ? S_OK : MF_E_SHUTDOWN);
    callback->Invoke(result);
    result->Release();
    if (event) event->Release();
    if (state) state->Release();
    callback->Release();
    kestov::MutexLock f(flight->mu);
    --flight->count;
    flight->cv.notify_all();
  });
}

HRESULT MfEventQueue::GetEvent(DWORD flags, IMFMediaEvent** event) {
  if (!event) return E_POINTER;
  *event = nullptr;
  kestov::MutexLock g(mu_);
  if (!(flags & MF_EVENT_FLAG_NO_WAIT)) {
    while (!shut_ && events_.empty()) cv_.wait(mu_);
  }
  if (shut_) return MF_E_SHUTDOWN;
  if (events_.empty()) return MF_E_NO_EVENTS_AVAILABLE;
  *event = events_.front();
  events_.pop_front();
  return S_OK;
}

HRESULT MfEventQueue::QueueEvent(MediaEventType type, HRESULT status) {
  IMFMediaEvent* e = nullptr;
  HRESULT hr = MFCreateMediaEvent(type, status, &e);
  if (FAILED(hr)) return hr;
  {
    kestov::MutexLock g(mu_);
    if (shut_) {
      e->Release();
      return MF_E_SHUTDOWN;
    }
    events_.push_back(e);
    DispatchLocked();
  }
  cv_.notify_one();
  return S_OK;
}

size_t MfEventQueue::Size() {
  kestov::MutexLock g(mu_);
  return events_.size();
}

void MfEventQueue::Clear() {
  std::deque<IMFMediaEvent*> old;
  {
    kestov::MutexLock g(mu_);
    old.swap(events_);
  }
  for (IMFMediaEvent* e : old) e->Release();
}

void MfEventQueue::Shutdown() {
  Clear();
  {
    kestov::MutexLock g(mu_);
    shut_ = true;
    DispatchLocked();
  }
  cv_.notify_all();
  // Callbacks under way may still touch their owners: wait for them, unless
  // this runs inside one of them.
  if (MfOnWorkQueueThread()) return;
  kestov::MutexLock f(flight_->mu);
  while (flight_->count != 0) flight_->cv.wait(flight_->mu);
}

// ---- helpers ----

HRESULT MfCreateVideoType(REFGUID subtype, UINT32 width, UINT32 height, UINT32 fps_num, UINT32 fps_den,
                          IMFMediaType** type) {
  if (!type) return E_POINTER;
  ComPtr<IMFMediaType> t;
  HRESULT hr = MFCreateMediaType(t.Put());
  if (FAILED(hr)) return hr;
  t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  t->SetGUID(MF_MT_SUBTYPE, subtype);
  t->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
  if (width && height) t->SetUINT64(MF_MT_FRAME_SIZE, PackUint32Pair(width, height));
  if (fps_num && fps_den) t->SetUINT64(MF_MT_FRAME_RATE, PackUint32Pair(fps_num, fps_den));
  *type = t.Detach();
  return S_OK;
}

HRESULT MfSampleBytes(IMFSample* sample, std::vector<uint8_t>* bytes) {
  if (!sample || !bytes) return E_POINTER;
  bytes->clear();
  DWORD count = 0;
  HRESULT hr = sample->GetBufferCount(&count);
  if (FAILED(hr)) return hr;
  for (DWORD i = 0; i < count; ++i) {
    ComPtr<IMFMediaBuffer> b;
    hr = sample->GetBufferByIndex(i, b.Put());
    if (FAILED(hr)) return hr;
    BYTE* data = nullptr;
    DWORD len = 0;
    hr = b->Lock(&data, nullptr, &len);
    if (FAILED(hr)) return hr;
    bytes->insert(bytes->end(), data, data + len);
    b->Unlock();
  }
  return S_OK;
}

HRESULT MfCreateSampleWithData(const uint8_t* data, size_t size, IMFSample** sample) {
  if (!sample || (!data && size)) return E_POINTER;
  if (size > UINT32_MAX) return E_INVALIDARG;
  ComPtr<IMFMediaBuffer> b;
  HRESULT hr = MFCreateMemoryBuffer(static_cast<DWORD>(size), b.Put());
  if (FAILED(hr)) return hr;
  BYTE* p = nullptr;
  b->Lock(&p, nullptr, nullptr);
  if (size) std::memcpy(p, data, size);
  b->Unlock();
  b->SetCurrentLength(static_cast<DWORD>(size));
  ComPtr<IMFSample> s;
  hr = MFCreateSample(s.Put());
  if (FAILED(hr)) return hr;
  hr = s->AddBuffer(b.Get());
  if (FAILED(hr)) return hr;
  *sample = s.Detach();
  return S_OK;
}

}  // namespace w32
