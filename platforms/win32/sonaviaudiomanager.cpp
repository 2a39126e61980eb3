#include "sonaviaudiomanager.h"

#include <cstring>

#include "sonaviaudioinputdevice.h"
#include "sonaviaudiooutputdevice.h"
#include "sonavidefine.h"
#include "sonaviexports.h"
#include "sonavisystemhelper.h"

namespace Sonavi {

namespace {

// The registered message of device notifications.
const w32::UINT s_uMsgAudioDevice = w32::RegisterWindowMessageA(kMsgAudioDevice);

constexpr size_t kTextCapacity = 512;  // code units of wszID and wszName
constexpr w32::HRESULT STRSAFE_E_INSUFFICIENT_BUFFER = w32::MakeHresult(0x8007007A);

// Copies an endpoint text into a record's field: at most 511 code units and
// always terminated; a longer text is cut and reported as not fitting.
w32::HRESULT CopyEndpointText(char16_t (&dst)[kTextCapacity], const char16_t* src) {
  size_t n = 0;
  while (src[n] != u'\0' && n < kTextCapacity - 1) {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = u'\0';
  return src[n] == u'\0' ? w32::S_OK : STRSAFE_E_INSUFFICIENT_BUFFER;
}

int32_t FlowFromDataFlow(w32::EDataFlow flow) {
  switch (flow) {
    case w32::eRender: return AUDIO_DATA_FLOW_OUTPUT;
    case w32::eCapture: return AUDIO_DATA_FLOW_INPUT;
    default: return AUDIO_DATA_FLOW_NONE;
  }
}

// A property value cleared on every path.
struct PropValue {
  PropValue() { w32::PropVariantInit(&value); }
  ~PropValue() { w32::PropVariantClear(&value); }
  PropValue(const PropValue&) = delete;
  PropValue& operator=(const PropValue&) = delete;
  const char16_t* Text() const { return value.vt == w32::VT_LPWSTR ? value.pwszVal : nullptr; }
  w32::PROPVARIANT value;
};

// An id string of task memory freed on every path.
struct TaskText {
  TaskText() = default;
  ~TaskText() { w32::CoTaskMemFree(text); }
  TaskText(const TaskText&) = delete;
  TaskText& operator=(const TaskText&) = delete;
  char16_t* text = nullptr;
};

}  // namespace

// ---- the notification client ---------------------------------------------

w32::HRESULT IMMNotificationClientImpl::QueryInterface(w32::REFIID riid, void** ppObject) {
  if (ppObject == nullptr) return w32::E_POINTER;
  if (riid == w32::IUnknown::kIid || riid == w32::IMMNotificationClient::kIid) {
    AddRef();
    *ppObject = static_cast<w32::IMMNotificationClient*>(this);
    return w32::S_OK;
  }
  *ppObject = nullptr;
  return w32::E_NOINTERFACE;
}

w32::ULONG IMMNotificationClientImpl::AddRef() { return m_ulRef.fetch_add(1) + 1; }

w32::ULONG IMMNotificationClientImpl::Release() {
  const uint32_t count = m_ulRef.fetch_sub(1) - 1;
  if (count == 0) delete this;
  return count;
}

w32::HRESULT IMMNotificationClientImpl::OnDeviceStateChanged(const char16_t* pwstrDeviceId, w32::DWORD dwNewState) {
  return dwNewState == w32::DEVICE_STATE_ACTIVE ? OnDeviceAdded(pwstrDeviceId) : OnDeviceRemoved(pwstrDeviceId);
}

w32::HRESULT IMMNotificationClientImpl::OnDeviceAdded(const char16_t* pwstrDeviceId) {
  SNV_LOG_INFO("Sonavi::IMMNotificationClientImpl::OnDeviceAdded", "OnDeviceAdded");
  return _DescribeAndForward(pwstrDeviceId, true);
}

w32::HRESULT IMMNotificationClientImpl::OnDeviceRemoved(const char16_t* pwstrDeviceId) {
  SNV_LOG_INFO("Sonavi::IMMNotificationClientImpl::OnDeviceRemoved", "OnDeviceRemoved");
  return _DescribeAndForward(pwstrDeviceId, false);
}

w32::HRESULT IMMNotificationClientImpl::_DescribeAndForward(const char16_t* pwstrDeviceId, bool bAdded) {
  const char* const kOrigin = bAdded ? "Sonavi::IMMNotificationClientImpl::OnDeviceAdded"
                                     : "Sonavi::IMMNotificationClientImpl::OnDeviceRemoved";
  SAudioDeviceInfo info;
  std::memset(&info, 0, sizeof(info));
  w32::ComPtr<w32::IMMDeviceEnumerator> pEnumerator;
  w32::HRESULT hr = w32::CoCreateInstance(w32::CLSID_MMDeviceEnumerator, nullptr, w32::CLSCTX_INPROC_SERVER,
                                          w32::IMMDeviceEnumerator::kIid, reinterpret_cast<void**>(pEnumerator.Put()));
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "Failed to create MMDeviceEnumerator hr: " << hr);
    return w32::S_OK;
  }
  if (pwstrDeviceId == nullptr) return w32::E_POINTER;
  w32::ComPtr<w32::IMMDevice> pDevice;
  hr = pEnumerator->GetDevice(pwstrDeviceId, pDevice.Put());
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "Fail to get device");
    return hr;
  }
  w32::ComPtr<w32::IPropertyStore> pStore;
  hr = pDevice->OpenPropertyStore(w32::STGM_READ, pStore.Put());
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "Fail to get IPropertyStore");
    return hr;
  }
  PropValue name;
  hr = pStore->GetValue(w32::PKEY_Device_FriendlyName, &name.value);
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "Fail to get PKEY_Device_FriendlyName");
    return hr;
  }
  hr = CopyEndpointText(info.wszID, pwstrDeviceId);
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "Fail to StringCchCopyW wszID");
    return hr;
  }
  if (name.Text() == nullptr) {
    SNV_LOG_ERROR(kOrigin, "PropVariant.pwszVal is null");
    return w32::E_FAIL;
  }
  hr = CopyEndpointText(info.wszName, name.Text());
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "Fail to StringCchCopyW wszName");
    return hr;
  }
  w32::PropVariantClear(&name.value);
  w32::ComPtr<w32::IMMEndpoint> pEndpoint;
  hr = pDevice->QueryInterface(w32::IMMEndpoint::kIid, reinterpret_cast<void**>(pEndpoint.Put()));
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "Fail to get IMMEndpoint");
    return hr;
  }
  w32::EDataFlow flow = w32::eAll;
  hr = pEndpoint->GetDataFlow(&flow);
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "Fail to get data flow hr: " << hr);
    return hr;
  }
  info.eFlow = FlowFromDataFlow(flow);
  PropValue formFactor;
  hr = pStore->GetValue(w32::PKEY_AudioEndpoint_FormFactor, &formFactor.value);
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "Fail to get PKEY_AudioEndpoint_FormFactor");
    return hr;
  }
  info.eFormFactor = FormFactorFromEndpoint(formFactor.value.ulVal);
  pEndpoint.Reset();
  pStore.Reset();
  pDevice.Reset();
  pEnumerator.Reset();
  if (bAdded) {
    m_pEvent->OnDeviceAdded(&info);
  } else {
    m_pEvent->OnDeviceRemoved(&info);
  }
  return w32::S_OK;
}

w32::HRESULT IMMNotificationClientImpl::OnDefaultDeviceChanged(w32::EDataFlow flow, w32::ERole role,
                                                               const char16_t* pwstrDeviceId) {
  constexpr const char* kOrigin = "Sonavi::IMMNotificationClientImpl::OnDefaultDeviceChanged";
  SNV_LOG_INFO(kOrigin, "OnDefaultDeviceChanged");
  if (role != w32::eConsole) return w32::S_OK;
  SAudioDeviceInfo info;
  std::memset(&info, 0, sizeof(info));
  w32::ComPtr<w32::IMMDeviceEnumerator> pEnumerator;
  w32::HRESULT hr = w32::CoCreateInstance(w32::CLSID_MMDeviceEnumerator, nullptr, w32::CLSCTX_INPROC_SERVER,
                                          w32::IMMDeviceEnumerator::kIid, reinterpret_cast<void**>(pEnumerator.Put()));
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "Failed to create MMDeviceEnumerator hr: " << hr);
    return w32::S_OK;
  }
  // No default endpoint of the flow any more: nothing to describe.
  if (pwstrDeviceId == nullptr) {
    SNV_LOG_ERROR(kOrigin, "Fail to get device");
    return w32::S_OK;
  }
  w32::ComPtr<w32::IMMDevice> pDevice;
  if (w32::FAILED(pEnumerator->GetDevice(pwstrDeviceId, pDevice.Put()))) {
    SNV_LOG_ERROR(kOrigin, "Fail to get device");
    return w32::S_OK;
  }
  w32::ComPtr<w32::IPropertyStore> pStore;
  if (w32::FAILED(pDevice->OpenPropertyStore(w32::STGM_READ, pStore.Put()))) {
    SNV_LOG_ERROR(kOrigin, "Fail to get IPropertyStore");
    return w32::S_OK;
  }
  PropValue name;
  if (w32::FAILED(pStore->GetValue(w32::PKEY_Device_FriendlyName, &name.value))) {
    SNV_LOG_ERROR(kOrigin, "Fail to get PKEY_Device_FriendlyName");
    return w32::S_OK;
  }
  if (w32::FAILED(CopyEndpointText(info.wszID, pwstrDeviceId))) {
    SNV_LOG_ERROR(kOrigin, "Fail to StringCchCopyW wszID");
    return w32::S_OK;
  }
  if (name.Text() == nullptr) return w32::S_OK;
  if (w32::FAILED(CopyEndpointText(info.wszName, name.Text()))) {
    SNV_LOG_ERROR(kOrigin, "Fail to StringCchCopyW wszName");
    return w32::S_OK;
  }
  w32::PropVariantClear(&name.value);
  info.eFlow = FlowFromDataFlow(flow);
  info.eFormFactor = 0;
  pStore.Reset();
  pDevice.Reset();
  pEnumerator.Reset();
  m_pEvent->OnDefaultDeviceChanged(&info);
  return w32::S_OK;
}

w32::HRESULT IMMNotificationClientImpl::OnPropertyValueChanged(const char16_t*, const w32::PROPERTYKEY) {
  return w32::S_OK;
}

// ---- the manager -----------------------------------------------------------

AudioManagerImpl::AudioManagerImpl() {
  constexpr const char* kOrigin = "Sonavi::AudioManagerImpl::AudioManagerImpl";
  m_pNotificationClient = new IMMNotificationClientImpl(this);
  w32::IMMDeviceEnumerator* pEnumerator = nullptr;
  if (_GetIMMDeviceEnumerator(&pEnumerator)) {
    const w32::HRESULT hr = pEnumerator->RegisterEndpointNotificationCallback(m_pNotificationClient);
    if (w32::FAILED(hr)) SNV_LOG_ERROR(kOrigin, "Fail to register endpoint notification callback hr: " << hr);
    pEnumerator->Release();
  }
}

AudioManagerImpl::~AudioManagerImpl() {
  constexpr const char* kOrigin = "Sonavi::AudioManagerImpl::~AudioManagerImpl";
  w32::IMMDeviceEnumerator* pEnumerator = nullptr;
  if (_GetIMMDeviceEnumerator(&pEnumerator)) {
    // Returns only when no notification of the client is running, so none
    // reaches this manager once it is freed.
    const w32::HRESULT hr = pEnumerator->UnregisterEndpointNotificationCallback(m_pNotificationClient);
    if (w32::FAILED(hr)) SNV_LOG_ERROR(kOrigin, "Fail to unregister endpoint notification callback hr: " << hr);
    pEnumerator->Release();
  }
  m_pNotificationClient->Release();
}

uint32_t AudioManagerImpl::AddRef() { return static_cast<uint32_t>(m_nRefCount.fetch_add(1) + 1); }

uint32_t AudioManagerImpl::Release() {
  const int32_t count = m_nRefCount.fetch_sub(1) - 1;
  if (count == 0) delete this;
  return static_cast<uint32_t>(count);
}

bool AudioManagerImpl::_GetIMMDeviceEnumerator(w32::IMMDeviceEnumerator** ppEnumerator) {
  const w32::HRESULT hr = w32::CoCreateInstance(w32::CLSID_MMDeviceEnumerator, nullptr, w32::CLSCTX_INPROC_SERVER,
                                                w32::IMMDeviceEnumerator::kIid, reinterpret_cast<void**>(ppEnumerator));
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR("Sonavi::AudioManagerImpl::_GetIMMDeviceEnumerator",
                  "Failed to create MMDeviceEnumerator hr: " << hr);
    return false;
  }
  return true;
}

bool AudioManagerImpl::_GetIMMDeviceCollection(w32::IMMDeviceCollection** ppCollection,
                                               w32::IMMDeviceEnumerator* pEnumerator, w32::EDataFlow flow) {
  w32::ComPtr<w32::IMMDeviceEnumerator> pHeld = w32::ComPtr<w32::IMMDeviceEnumerator>::Share(pEnumerator);
  const w32::HRESULT hr = pHeld->EnumAudioEndpoints(flow, w32::DEVICE_STATE_ACTIVE, ppCollection);
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR("Sonavi::AudioManagerImpl::_GetIMMDeviceCollection",
                  "Failed to create IMMDeviceCollection hr: " << hr);
    return false;
  }
  return true;
}

bool AudioManagerImpl::_GetAudioDeviceInfo(SAudioDeviceInfo* pInfos, size_t nCapacity, size_t* pnCount,
                                           w32::EDataFlow flow) {
  constexpr const char* kOrigin = "Sonavi::AudioManagerImpl::_GetAudioDeviceInfo";
  SNV_LOG_ENTER(kOrigin);
  if (pnCount == nullptr) return false;
  w32::ComPtr<w32::IMMDeviceEnumerator> pEnumerator;
  if (!_GetIMMDeviceEnumerator(pEnumerator.Put())) return false;
  w32::ComPtr<w32::IMMDeviceCollection> pCollection;
  if (!_GetIMMDeviceCollection(pCollection.Put(), pEnumerator.Get(), flow)) return false;
  w32::UINT nCount = 0;
  w32::HRESULT hr = pCollection->GetCount(&nCount);
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "Failed to get device count hr: " << hr);
    return false;
  }
  for (size_t i = 0; i < nCount && i < nCapacity; ++i) {
    SAudioDeviceInfo& info = pInfos[i];
    w32::ComPtr<w32::IMMDevice> pDevice;
    if (w32::FAILED(pCollection->Item(static_cast<w32::UINT>(i), pDevice.Put()))) return false;
    w32::ComPtr<w32::IPropertyStore> pStore;
    if (w32::FAILED(pDevice->OpenPropertyStore(w32::STGM_READ, pStore.Put()))) return false;
    PropValue formFactor;
    hr = pStore->GetValue(w32::PKEY_AudioEndpoint_FormFactor, &formFactor.value);
    if (w32::FAILED(hr)) {
      SNV_LOG_ERROR(kOrigin, "Fail to get PKEY_AudioEndpoint_FormFactor hr: " << hr);
      return false;
    }
    const uint32_t nFormFactor = formFactor.value.ulVal;
    info.eFormFactor = FormFactorFromEndpoint(nFormFactor);
    PropValue name;
    hr = pStore->GetValue(w32::PKEY_Device_FriendlyName, &name.value);
    if (w32::FAILED(hr)) {
      SNV_LOG_ERROR(kOrigin, "Fail to get PKEY_Device_FriendlyName hr: " << hr);
      return false;
    }
    if (name.Text() == nullptr) return false;
    hr = CopyEndpointText(info.wszName, name.Text());
    if (w32::FAILED(hr)) {
      SNV_LOG_ERROR(kOrigin, "Failed to copy device name hr: " << hr);
      return false;
    }
    SNV_LOG_INFO(kOrigin, "audio devicefound: " << ToUtf8String(info.wszName) << " FormFactor : " << nFormFactor
                                                << " eDataFlow : " << static_cast<int>(flow));
    TaskText id;
    hr = pDevice->GetId(&id.text);
    if (w32::FAILED(hr)) {
      SNV_LOG_ERROR(kOrigin, "Failed to Get ID hr: " << hr);
      return false;
    }
    hr = CopyEndpointText(info.wszID, id.text);
    if (w32::FAILED(hr)) {
      SNV_LOG_ERROR(kOrigin, "Failed to copy device id hr: " << hr);
      return false;
    }
    info.eFlow = FlowFromDataFlow(flow);
  }
  *pnCount = nCount;
  SNV_LOG_INFO(kOrigin, "Total number of device found" << nCount);
  return true;
}

bool AudioManagerImpl::_GetDefaultDevice(SAudioDeviceInfo* pInfo, w32::EDataFlow flow) {
  constexpr const char* kOrigin = "Sonavi::AudioManagerImpl::_GetDefaultDevice";
  SNV_LOG_ENTER(kOrigin);
  if (pInfo == nullptr) return false;
  w32::ComPtr<w32::IMMDeviceEnumerator> pEnumerator;
  if (!_GetIMMDeviceEnumerator(pEnumerator.Put())) return false;
  w32::ComPtr<w32::IMMDevice> pDevice;
  w32::HRESULT hr = pEnumerator->GetDefaultAudioEndpoint(flow, w32::eMultimedia, pDevice.Put());
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "Failed GetDefaultAudioEndpoint hr: " << hr);
    return false;
  }
  {
    TaskText id;
    if (w32::FAILED(pDevice->GetId(&id.text))) return false;
    hr = CopyEndpointText(pInfo->wszID, id.text);
    if (w32::FAILED(hr)) {
      SNV_LOG_ERROR(kOrigin, "Failed to copy device id hr: " << hr);
      return false;
    }
  }
  w32::ComPtr<w32::IPropertyStore> pStore;
  if (w32::FAILED(pDevice->OpenPropertyStore(w32::STGM_READ, pStore.Put()))) return false;
  PropValue name;
  if (w32::FAILED(pStore->GetValue(w32::PKEY_Device_FriendlyName, &name.value)) || name.Text() == nullptr) {
    return false;
  }
  hr = CopyEndpointText(pInfo->wszName, name.Text());
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "Failed to copy device name hr: " << hr);
    return false;
  }
  pInfo->eFlow = FlowFromDataFlow(flow);
  SNV_LOG_INFO(kOrigin, "Default audio device: " << ToUtf8String(pInfo->wszName));
  return true;
}

bool AudioManagerImpl::GetAudioInputDeviceInfoList(SAudioDeviceInfo* pInfos, size_t nCapacity, size_t* pnCount) {
  const bool bResult = _GetAudioDeviceInfo(pInfos, nCapacity, pnCount, w32::eCapture);
  if (!bResult)
    SNV_LOG_ERROR("Sonavi::AudioManagerImpl::GetAudioInputDeviceInfoList", "_GetAudioDeviceInfo returned false");
  return bResult;
}

bool AudioManagerImpl::GetAudioOutputDeviceInfoList(SAudioDeviceInfo* pInfos, size_t nCapacity, size_t* pnCount) {
  constexpr const char* kOrigin = "Sonavi::AudioManagerImpl::GetAudioOutputDeviceInfoList";
  SNV_LOG_ENTER(kOrigin);
  const bool bResult = _GetAudioDeviceInfo(pInfos, nCapacity, pnCount, w32::eRender);
  if (!bResult) SNV_LOG_ERROR(kOrigin, "_GetAudioDeviceInfo returned false");
  return bResult;
}

bool AudioManagerImpl::GetDefaultAudioInputDeviceInfo(SAudioDeviceInfo* pInfo) {
  SNV_LOG_ENTER("Sonavi::AudioManagerImpl::GetDefaultAudioInputDeviceInfo");
  return _GetDefaultDevice(pInfo, w32::eCapture);
}

bool AudioManagerImpl::GetDefaultAudioOutputDeviceInfo(SAudioDeviceInfo* pInfo) {
  SNV_LOG_ENTER("Sonavi::AudioManagerImpl::GetDefaultAudioOutputDeviceInfo");
  return _GetDefaultDevice(pInfo, w32::eRender);
}

AudioDevice* AudioManagerImpl::CreateAudioDevice(const SAudioDeviceInfo* pInfo) {
  constexpr const char* kOrigin = "Sonavi::AudioManagerImpl::CreateAudioDevice";
  SNV_LOG_ENTER(kOrigin);
  if (pInfo == nullptr) {
    SNV_LOG_ERROR(kOrigin, "pInfo is nullptr");
    return nullptr;
  }
  AudioDeviceImpl* pDevice = nullptr;
  if (pInfo->eFlow == AUDIO_DATA_FLOW_INPUT) {
    pDevice = new AudioInputdevice();
  } else if (pInfo->eFlow == AUDIO_DATA_FLOW_OUTPUT) {
    pDevice = new AudioOutputdevice();
  } else {
    return nullptr;
  }
  if (!pDevice->Initialize(pInfo)) {
    SNV_LOG_ERROR(kOrigin, "fail to initialize audio device");
    pDevice->Release();
    return nullptr;
  }
  SNV_LOG_INFO(kOrigin, "audio device created: " << ToUtf8String(pInfo->wszName));
  return pDevice;
}

bool AudioManagerImpl::RegisterAudioDeviceEvent(IAudioDeviceEvent* pEvent) {
  constexpr const char* kOrigin = "Sonavi::AudioManagerImpl::RegisterAudioDeviceEvent";
  SNV_LOG_ENTER(kOrigin);
  SNV_LOG_ARG(kOrigin, "pEvent", static_cast<const void*>(pEvent));
  osm::RecursiveMutexLock lock(m_mtxEvent);
  if (m_pAudioDeviceEvent != nullptr) {
    SNV_LOG_ERROR(kOrigin, "m_pAudioDeviceEvent is not null");
    return false;
  }
  m_pAudioDeviceEvent = pEvent;
  return true;
}

bool AudioManagerImpl::DeregisterAudioDeviceEvent() {
  constexpr const char* kOrigin = "Sonavi::AudioManagerImpl::DeregisterAudioDeviceEvent";
  SNV_LOG_ENTER(kOrigin);
  osm::RecursiveMutexLock lock(m_mtxEvent);
  if (m_pAudioDeviceEvent == nullptr) {
    SNV_LOG_ERROR(kOrigin, "m_pAudioDeviceEvent is null");
    return false;
  }
  m_pAudioDeviceEvent = nullptr;
  return true;
}

void AudioManagerImpl::ProcessAudioDeviceEvent(AudioDeviceEventParam* pParam) {
  if (pParam == nullptr) return;
  osm::RecursiveMutexLock lock(m_mtxEvent);
  if (m_pAudioDeviceEvent == nullptr) {
    SNV_LOG_ERROR("Sonavi::AudioManagerImpl::ProcessAudioDeviceEvent", "m_pAudioDeviceEvent is null");
    return;
  }
  switch (pParam->eventType) {
    case 0: m_pAudioDeviceEvent->OnDefaultDeviceChanged(&pParam->info); break;
    case 1: m_pAudioDeviceEvent->OnDeviceAdded(&pParam->info); break;
    case 2: m_pAudioDeviceEvent->OnDeviceRemoved(&pParam->info); break;
    default: break;
  }
}

void AudioManagerImpl::_Post(int32_t nEventType, const SAudioDeviceInfo* pInfo) {
  // A notification may run while the last reference is being dropped (the
  // destructor waits for it): the event is then dropped, as a reference
  // taken now would outlive the manager.
  int32_t count = m_nRefCount.load();
  do {
    if (count <= 0) return;
  } while (!m_nRefCount.compare_exchange_weak(count, count + 1));
  AudioDeviceEventParam param;
  std::memset(&param, 0, sizeof(param));
  param.eventType = nEventType;
  AudioManager::CopySAudioDeviceInfo(&param.info, pInfo);
  param.pManager = this;
  EventManager::GetInstance()->Post(s_uMsgAudioDevice, this, &param);
  Release();  // may be the last one: the destructor may then run here
}

void AudioManagerImpl::OnDeviceAdded(const SAudioDeviceInfo* pInfo) {
  constexpr const char* kOrigin = "Sonavi::AudioManagerImpl::OnDeviceAdded";
  SNV_LOG_ENTER(kOrigin);
  SNV_LOG_INFO(kOrigin, "OnDeviceAdded: " << ToUtf8String(pInfo->wszName));
  _Post(1, pInfo);
}

void AudioManagerImpl::OnDeviceRemoved(const SAudioDeviceInfo* pInfo) {
  constexpr const char* kOrigin = "Sonavi::AudioManagerImpl::OnDeviceRemoved";
  SNV_LOG_ENTER(kOrigin);
  SNV_LOG_INFO(kOrigin, "OnDeviceRemoved: " << ToUtf8String(pInfo->wszName));
  _Post(2, pInfo);
}

void AudioManagerImpl::OnDefaultDeviceChanged(const SAudioDeviceInfo* pInfo) {
  constexpr const char* kOrigin = "Sonavi::AudioManagerImpl::OnDefaultDeviceChanged";
  SNV_LOG_ENTER(kOrigin);
  SNV_LOG_INFO(kOrigin, "OnDefaultDeviceChanged: " << ToUtf8String(pInfo->wszName));
  _Post(0, pInfo);
}

}  // namespace Sonavi
