#include "compat/win32/w32_d3d9.h"

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "compat/sync/kestov_thread_annotations.h"

namespace w32 {

namespace {

kestov::Mutex g_mu;  // guards the adapter setting

D3D9AdapterSetting& Setting() KESTOV_REQUIRES(g_mu) {
  static D3D9AdapterSetting* s = new D3D9AdapterSetting(D3D9DefaultAdapter());
  return *s;
}

void CopyText(char* dst, size_t cap, const std::string& src) {
  size_t n = src.size() < cap - 1 ? src.size() : cap - 1;
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

class Direct3D9 final : public ComObject<IDirect3D9> {
 public:
  explicit Direct3D9(D3D9AdapterSetting s) : setting_(std::move(s)) {}
  UINT GetAdapterCount() override { return setting_.adapter_count; }
  HRESULT GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* id) override {
    if (id == nullptr || adapter >= setting_.adapter_count || adapter != D3DADAPTER_DEFAULT) return D3DERR_INVALIDCALL;
    std::memset(id, 0, sizeof(*id));
    CopyText(id->Driver, sizeof(id->Driver), setting_.driver);
    CopyText(id->Description, sizeof(id->Description), setting_.description);
    CopyText(id->DeviceName, sizeof(id->DeviceName), setting_.device_name);
    id->VendorId = setting_.vendor_id;
    id->DeviceId = setting_.device_id;
    return S_OK;
  }

 private:
  const D3D9AdapterSetting setting_;
};

}  // namespace

D3D9AdapterSetting D3D9DefaultAdapter() {
  return {true, 1, "w32d3d9.dll", "Kestov Software Display Adapter", "\\\\.\\DISPLAY1", 0, 0};
}

void D3D9SetAdapter(const D3D9AdapterSetting& setting) {
  kestov::MutexLock g(g_mu);
  Setting() = setting;
}

D3D9AdapterSetting D3D9GetAdapter() {
  kestov::MutexLock g(g_mu);
  return Setting();
}

IDirect3D9* Direct3DCreate9(UINT sdk_version) {
  if (sdk_version != D3D_SDK_VERSION) return nullptr;
  D3D9AdapterSetting s = D3D9GetAdapter();
  if (!s.present) return nullptr;
  return new (std::nothrow) Direct3D9(std::move(s));
}

namespace {

class DeviceManager final : public ComObject<IDirect3DDeviceManager9> {
 public:
  explicit DeviceManager(UINT token) : token_(token) {}
  HRESULT ResetDevice(IUnknown* device, UINT token) override {
    HRESULT hr = ComInjectedFailure("IDirect3DDeviceManager9::ResetDevice");
    if (FAILED(hr)) return hr;
    if (token != token_) return E_INVALIDARG;
    kestov::MutexLock g(mu_);
    if (device) device->AddRef();
    if (device_) device_->Release();
    device_ = device;
    return S_OK;
  }
  HRESULT OpenDeviceHandle(void** handle) override {
    if (!handle) return E_POINTER;
    kestov::MutexLock g(mu_);
    *handle = reinterpret_cast<void*>(++next_handle_);
    open_.push_back(*handle);
    return S_OK;
  }
  HRESULT CloseDeviceHandle(void* handle) override {
    kestov::MutexLock g(mu_);
    for (auto it = open_.begin(); it != open_.end(); ++it) {
      if (*it == handle) {
        open_.erase(it);
        return S_OK;
      }
    }
    return E_HANDLE;
  }

 private:
  ~DeviceManager() override {
    if (device_) device_->Release();
  }
  const UINT token_;
  kestov::Mutex mu_;  // guards the device and the handles
  IUnknown* device_ KESTOV_GUARDED_BY(mu_) = nullptr;
  uintptr_t next_handle_ KESTOV_GUARDED_BY(mu_) = 0;
  std::vector<void*> open_ KESTOV_GUARDED_BY(mu_);
};

std::atomic<UINT> g_next_token{1};

}  // namespace

HRESULT DXVA2CreateDirect3DDeviceManager9(UINT* reset_token, IDirect3DDeviceManager9** manager) {
  if (!reset_token || !manager) return E_POINTER;
  *manager = nullptr;
  HRESULT hr = ComInjectedFailure("DXVA2CreateDirect3DDeviceManager9");
  if (FAILED(hr)) return hr;
  const UINT token = g_next_token.fetch_add(1);
  *manager = new (std::nothrow) DeviceManager(token);
  if (!*manager) return E_OUTOFMEMORY;
  *reset_token = token;
  return S_OK;
}

}  // namespace w32
