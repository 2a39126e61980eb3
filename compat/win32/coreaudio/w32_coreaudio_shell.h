// The COM shell both backends of the Core Audio layer give their endpoints:
// the device object (IMMDevice and IMMEndpoint), its property store, its
// peak meter, the volume-callback registrations of its endpoint volume, the
// collection of devices and the enumerator. A backend describes its endpoint
// record with a traits type:
//
//   using Record;         the endpoint record the objects share
//   using Tally;          a base every object has (counting, or nothing)
//   using Client, Volume; the backend's audio client and endpoint volume,
//                         each built from a std::shared_ptr<Record>
//   static constexpr bool kWaitOnVolumeRelease;
//                         whether a released volume object waits until no
//                         callback it registered runs on another thread
//   Under the layer's lock:
//   static HRESULT InvalidatedLocked(const Record&);
//   static const std::u16string& NameLocked(const Record&);
//   static uint32_t FormFactorLocked(const Record&);
//   static DWORD StateLocked(const Record&);
//   static float PeakLocked(const Record&);
//   static std::vector<std::shared_ptr<Record>> ListLocked(EDataFlow, DWORD state_mask);
//   static std::shared_ptr<Record> DefaultLocked(EDataFlow, ERole);
//   static std::shared_ptr<Record> FindLocked(const char16_t* id);
//   Without it:
//   static char16_t* TaskId(const Record&);    the id as a task string
//   static EDataFlow Flow(const Record&);      fixed for the record's life
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "compat/win32/coreaudio/w32_coreaudio.h"
#include "compat/win32/coreaudio/w32_coreaudio_int.h"

namespace w32::coreaudio_internal {

// A copy of the text in task memory (the caller frees it), or null.
char16_t* TaskString(const std::u16string& text);

// The base of a backend without an object count.
struct Untallied {};

// ---- property store ----------------------------------------------------

template <class Traits>
class ShellPropertyStore final : public ComObject<IPropertyStore>, Traits::Tally {
 public:
  explicit ShellPropertyStore(std::shared_ptr<typename Traits::Record> r) : r_(std::move(r)) {}
  HRESULT GetCount(DWORD* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 2;
    return S_OK;
  }
  HRESULT GetValue(const PROPERTYKEY& key, PROPVARIANT* value) override {
    if (value == nullptr) return E_POINTER;
    PropVariantInit(value);
    kestov::MutexLock guard(B().lock);
    if (key == PKEY_Device_FriendlyName) {
      value->pwszVal = TaskString(Traits::NameLocked(*r_));
      if (value->pwszVal == nullptr) return E_OUTOFMEMORY;
      value->vt = VT_LPWSTR;
    } else if (key == PKEY_AudioEndpoint_FormFactor) {
      value->vt = VT_UI4;
      value->ulVal = Traits::FormFactorLocked(*r_);
    }
    return S_OK;
  }

 private:
  std::shared_ptr<typename Traits::Record> r_;
};

// ---- endpoint volume and meter -----------------------------------------

// The registrations of an endpoint volume: one reference per callback, on
// the record's list; they end with the object that took them. The backend's
// volume object derives from this and adds the level and mute controls.
template <class Traits>
class ShellVolume : public ComObject<IAudioEndpointVolume>, Traits::Tally {
 public:
  explicit ShellVolume(std::shared_ptr<typename Traits::Record> r) : r_(std::move(r)) {}
  ~ShellVolume() override {
    kestov::MutexLock held(B().lock);
    std::vector<IAudioEndpointVolumeCallback*> mine;
    for (auto* c : registered_) {
      auto& list = r_->volume_callbacks;
      auto it = std::find(list.begin(), list.end(), c);
      if (it != list.end()) {
        list.erase(it);
        mine.push_back(c);
      }
      if constexpr (Traits::kWaitOnVolumeRelease) WaitNotRunningLocked(c);
    }
    held.unlock();
    for (auto* c : mine) c->Release();
  }
  HRESULT RegisterControlChangeNotify(IAudioEndpointVolumeCallback* callback) override {
    if (callback == nullptr) return E_POINTER;
    kestov::MutexLock guard(B().lock);
    if (HRESULT hr = Traits::InvalidatedLocked(*r_); FAILED(hr)) return hr;
    callback->AddRef();
    r_->volume_callbacks.push_back(callback);
    registered_.push_back(callback);
    return S_OK;
  }
  HRESULT UnregisterControlChangeNotify(IAudioEndpointVolumeCallback* callback) override {
    if (callback == nullptr) return E_POINTER;
    kestov::MutexLock held(B().lock);
    auto& list = r_->volume_callbacks;
    auto it = std::find(list.begin(), list.end(), callback);
    auto mine = std::find(registered_.begin(), registered_.end(), callback);
    if (it == list.end() || mine == registered_.end()) return E_INVALIDARG;
    list.erase(it);
    registered_.erase(mine);
    WaitNotRunningLocked(callback);
    held.unlock();
    callback->Release();
    return S_OK;
  }

 protected:
  std::shared_ptr<typename Traits::Record> r_;

 private:
  std::vector<IAudioEndpointVolumeCallback*> registered_ KESTOV_GUARDED_BY(B().lock);
};

template <class Traits>
class ShellMeter final : public ComObject<IAudioMeterInformation>, Traits::Tally {
 public:
  explicit ShellMeter(std::shared_ptr<typename Traits::Record> r) : r_(std::move(r)) {}
  HRESULT GetPeakValue(float* peak) override {
    if (peak == nullptr) return E_POINTER;
    kestov::MutexLock guard(B().lock);
    if (HRESULT hr = Traits::InvalidatedLocked(*r_); FAILED(hr)) return hr;
    *peak = Traits::PeakLocked(*r_);
    return S_OK;
  }

 private:
  std::shared_ptr<typename Traits::Record> r_;
};

// ---- devices, collections, the enumerator ------------------------------

template <class Traits>
class ShellDevice final : public ComObject<IMMDevice, IMMEndpoint>, Traits::Tally {
 public:
  explicit ShellDevice(std::shared_ptr<typename Traits::Record> r) : r_(std::move(r)) {}
  HRESULT Activate(REFIID iid, DWORD, PROPVARIANT*, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    {
      kestov::MutexLock guard(B().lock);
      if (HRESULT hr = Traits::InvalidatedLocked(*r_); FAILED(hr)) return hr;
    }
    if (iid == IAudioClient::kIid || iid == IAudioClient2::kIid) {
      auto* client = new typename Traits::Client(r_);
      const HRESULT hr = client->QueryInterface(iid, object);
      client->Release();
      return hr;
    }
    if (iid == IAudioEndpointVolume::kIid) {
      *object = static_cast<IAudioEndpointVolume*>(new typename Traits::Volume(r_));
      return S_OK;
    }
    if (iid == IAudioMeterInformation::kIid) {
      *object = static_cast<IAudioMeterInformation*>(new ShellMeter<Traits>(r_));
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  HRESULT OpenPropertyStore(DWORD, IPropertyStore** store) override {
    if (store == nullptr) return E_POINTER;
    *store = new ShellPropertyStore<Traits>(r_);
    return S_OK;
  }
  HRESULT GetId(char16_t** id) override {
    if (id == nullptr) return E_POINTER;
    *id = Traits::TaskId(*r_);
    return *id ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetState(DWORD* state) override {
    if (state == nullptr) return E_POINTER;
    kestov::MutexLock guard(B().lock);
    *state = Traits::StateLocked(*r_);
    return S_OK;
  }
  HRESULT GetDataFlow(EDataFlow* flow) override {
    if (flow == nullptr) return E_POINTER;
    *flow = Traits::Flow(*r_);
    return S_OK;
  }

 private:
  std::shared_ptr<typename Traits::Record> r_;
};

template <class Traits>
class ShellCollection final : public ComObject<IMMDeviceCollection>, Traits::Tally {
 public:
  explicit ShellCollection(std::vector<std::shared_ptr<typename Traits::Record>> items) : items_(std::move(items)) {}
  HRESULT GetCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = static_cast<UINT>(items_.size());
    return S_OK;
  }
  HRESULT Item(UINT index, IMMDevice** device) override {
    if (device == nullptr) return E_POINTER;
    *device = nullptr;
    if (index >= items_.size()) return E_INVALIDARG;
    *device = new ShellDevice<Traits>(items_[index]);
    return S_OK;
  }

 private:
  std::vector<std::shared_ptr<typename Traits::Record>> items_;
};

// Endpoint registrations are the process's, as the system keeps them: they
// outlive the enumerator that took them, and any enumerator withdraws them.
template <class Traits>
class ShellEnumerator final : public ComObject<IMMDeviceEnumerator>, Traits::Tally {
 public:
  HRESULT EnumAudioEndpoints(EDataFlow flow, DWORD state_mask, IMMDeviceCollection** devices) override {
    if (devices == nullptr) return E_POINTER;
    *devices = nullptr;
    if (flow != eRender && flow != eCapture && flow != eAll) return E_INVALIDARG;
    std::vector<std::shared_ptr<typename Traits::Record>> items;
    {
      kestov::MutexLock guard(B().lock);
      items = Traits::ListLocked(flow, state_mask);
    }
    *devices = new ShellCollection<Traits>(std::move(items));
    return S_OK;
  }
  HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** device) override {
    if (device == nullptr) return E_POINTER;
    *device = nullptr;
    if ((flow != eRender && flow != eCapture) || role < eConsole || role > eCommunications) return E_INVALIDARG;
    std::shared_ptr<typename Traits::Record> r;
    {
      kestov::MutexLock guard(B().lock);
      r = Traits::DefaultLocked(flow, role);
    }
    if (!r) return E_NOTFOUND;
    *device = new ShellDevice<Traits>(std::move(r));
    return S_OK;
  }
  HRESULT GetDevice(const char16_t* id, IMMDevice** device) override {
    if (device == nullptr || id == nullptr) return E_POINTER;
    *device = nullptr;
    std::shared_ptr<typename Traits::Record> r;
    {
      kestov::MutexLock guard(B().lock);
      r = Traits::FindLocked(id);
    }
    if (!r) return E_NOTFOUND;
    *device = new ShellDevice<Traits>(std::move(r));
    return S_OK;
  }
  HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    return RegisterClient(client);
  }
  HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    return UnregisterClient(client);
  }
};

// A new enumerator of the backend, asked for `iid`.
template <class Traits>
HRESULT MakeShellEnumerator(REFIID iid, void** object) {
  auto* e = new ShellEnumerator<Traits>;
  const HRESULT hr = e->QueryInterface(iid, object);
  e->Release();
  return hr;
}

}  // namespace w32::coreaudio_internal
