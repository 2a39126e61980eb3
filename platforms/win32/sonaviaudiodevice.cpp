#include "sonaviaudiodevice.h"

#include <algorithm>
#include <new>

#include "compat/win32/w32_sync.h"
#include "sonavidefine.h"
#include "sonavisystemhelper.h"
#include "sonavithreadref.h"
#include "w32_window.h"

namespace Sonavi {

namespace {

const w32::UINT s_uMsgAudioDeviceVolumeChange = w32::RegisterWindowMessageA(kMsgAudioDeviceVolumeChange);

template <class I>
void ReleaseInterface(I*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

void CloseEvent(w32::HANDLE& h) {
  if (h != nullptr) w32::CloseHandle(h);
  h = nullptr;
}

// The format as the activation logs it, after the leading text.
void LogFormat(const char* text, const w32::WAVEFORMATEX* f, const void* device) {
  SNV_LOG_INFO("Sonavi::AudioDeviceImpl::_ActivateDevice",
               text << f->nSamplesPerSec << " wFormatTag: " << f->wFormatTag << " cbSize: " << f->cbSize
                    << " nSamplesPerSec : " << f->nSamplesPerSec << " channels : " << f->nChannels
                    << " wBitsPerSample : " << f->wBitsPerSample << " blockAlign : " << f->nBlockAlign
                    << " ptr:  " << Address32(device));
}

}  // namespace

// ---- AudioEndpointVolumeCallback ---------------------------------------

w32::HRESULT AudioEndpointVolumeCallback::QueryInterface(w32::REFIID riid, void** ppObject) {
  if (ppObject == nullptr) return w32::E_POINTER;
  if (riid == w32::IUnknown::kIid || riid == w32::IAudioEndpointVolumeCallback::kIid) {
    AddRef();
    *ppObject = static_cast<w32::IAudioEndpointVolumeCallback*>(this);
    return w32::S_OK;
  }
  *ppObject = nullptr;
  return w32::E_NOINTERFACE;
}

w32::ULONG AudioEndpointVolumeCallback::AddRef() { return m_ulRef.fetch_add(1) + 1; }

w32::ULONG AudioEndpointVolumeCallback::Release() {
  const uint32_t count = m_ulRef.fetch_sub(1) - 1;
  if (count == 0) {
    m_pEvent = nullptr;
    delete this;
  }
  return count;
}

w32::HRESULT AudioEndpointVolumeCallback::OnNotify(w32::AUDIO_VOLUME_NOTIFICATION_DATA* pNotify) {
  SNV_LOG_ENTER("Sonavi::AudioEndpointVolumeCallback::OnNotify");
  AudioEndpointVolumeCallbackEvent* pEvent = m_pEvent.load();
  if (pEvent != nullptr && pNotify != nullptr) {
    const SVolumeNotification pair{pNotify->bMuted, pNotify->fMasterVolume};
    pEvent->OnNotify(&pair);
  }
  return w32::S_OK;
}

bool AudioEndpointVolumeCallback::RegisterEvent(AudioEndpointVolumeCallbackEvent* pEvent) {
  SNV_LOG_ENTER("Sonavi::AudioEndpointVolumeCallback::RegisterEvent");
  AudioEndpointVolumeCallbackEvent* pExpected = nullptr;
  if (!m_pEvent.compare_exchange_strong(pExpected, pEvent)) {
    SNV_LOG_ERROR("Sonavi::AudioEndpointVolumeCallback::RegisterEvent", "m_pEvent is not null");
    return false;
  }
  return true;
}

bool AudioEndpointVolumeCallback::DeregisterEvent() {
  SNV_LOG_ENTER("Sonavi::AudioEndpointVolumeCallback::DeregisterEvent");
  if (m_pEvent.exchange(nullptr) == nullptr) {
    SNV_LOG_ERROR("Sonavi::AudioEndpointVolumeCallback::DeregisterEvent", "m_pEvent is null");
    return false;
  }
  return true;
}

// ---- AudioDeviceImpl ----------------------------------------------------

AudioDeviceImpl::AudioDeviceImpl() {
  m_pAudioEndpointVolumeCallback = new AudioEndpointVolumeCallback();
  m_pAudioEndpointVolumeCallback->RegisterEvent(this);
}

AudioDeviceImpl::~AudioDeviceImpl() {
  CloseEvent(m_hAudioDeviceStopEvent);
  CloseEvent(m_hAudioDeviceChangedEvent);
  CloseEvent(m_hAudioDeviceEvent);
  CloseEvent(m_hThread);
  w32::CoTaskMemFree(m_pWaveFormat);
  m_pWaveFormat = nullptr;
  if (m_pAudioEndpointVolumeCallback != nullptr) {
    _EndVolumeNotifications();
    m_pAudioEndpointVolumeCallback->Release();
    m_pAudioEndpointVolumeCallback = nullptr;
  }
  {
    osm::RecursiveMutexLock lock(m_mtxVolumeChangedEvent);
    m_vecVolumeChangedEvent.clear();
  }
  ReleaseInterface(m_pIAudioEndpointVolume);
  ReleaseInterface(m_pIAudioMeterInformation);
  ReleaseInterface(m_pIAudioClient);
  ReleaseInterface(m_pIMMDevice);
}

uint32_t AudioDeviceImpl::AddRef() { return m_ulRef.fetch_add(1) + 1; }

bool AudioDeviceImpl::_TryAddRef() {
  uint32_t count = m_ulRef.load();
  while (count != 0) {
    if (m_ulRef.compare_exchange_weak(count, count + 1)) return true;
  }
  return false;
}

uint32_t AudioDeviceImpl::Release() {
  const uint32_t count = ReleaseStoppingTheThread(
      m_ulRef, m_mtxRelease, [this] { return IsStarted(); }, [this] { Stop(); });
  if (count == 0) {
    // The destructors rewrite the object's vtable: no notification may make
    // a virtual call on it meanwhile.
    _EndVolumeNotifications();
    delete this;
  }
  return count;
}

int32_t AudioDeviceImpl::GetDataFlow() { return m_info.eFlow; }

bool AudioDeviceImpl::Initialize(const SAudioDeviceInfo* pInfo) {
  constexpr const char* kOrigin = "Sonavi::AudioDeviceImpl::Initialize";
  osm::RecursiveMutexLock lock(m_mtxInit);
  AudioManager::CopySAudioDeviceInfo(&m_info, pInfo);
  m_nPreferredSampleRate = 48000;
  w32::ComPtr<w32::IMMDeviceEnumerator> pEnumerator;
  w32::HRESULT hr = w32::CoCreateInstance(w32::CLSID_MMDeviceEnumerator, nullptr, w32::CLSCTX_INPROC_SERVER,
                                          w32::IMMDeviceEnumerator::kIid,
                                          reinterpret_cast<void**>(pEnumerator.Put()));
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "Failed to created MMDeviceEnumerator hr: " << hr);
    return false;
  }
  ReleaseInterface(m_pIMMDevice);
  hr = pEnumerator->GetDevice(m_info.wszID, &m_pIMMDevice);
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "Failed to get MMDevice hr: " << hr);
    return false;
  }
  hr = m_pIMMDevice->Activate(w32::IAudioMeterInformation::kIid, w32::CLSCTX_INPROC_SERVER, nullptr,
                              reinterpret_cast<void**>(&m_pIAudioMeterInformation));
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "Failed to get m_pIAudioMeterInformation hr: " << hr);
    return false;
  }
  hr = m_pIMMDevice->Activate(w32::IAudioEndpointVolume::kIid, w32::CLSCTX_INPROC_SERVER, nullptr,
                              reinterpret_cast<void**>(&m_pIAudioEndpointVolume));
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "Failed to get m_pIAudioEndpointVolume hr: " << hr);
    return false;
  }
  if (!_RegisterEndPointVolumeCallback()) {
    SNV_LOG_ERROR(kOrigin, "_RegisterEndPointVolumeCallback failed");
  }
  SNV_LOG_INFO(kOrigin, "AudioDevice initialized");
  return true;
}

bool AudioDeviceImpl::_CreateEventHandles() {
  constexpr const char* kOrigin = "Sonavi::AudioDeviceImpl::_CreateEventHandles";
  m_hAudioDeviceChangedEvent = w32::CreateEventA(nullptr, 0, 0, nullptr);
  if (m_hAudioDeviceChangedEvent == nullptr) {
    SNV_LOG_ERROR(kOrigin, "Failed to create event handle AudioDeviceChangedEvent");
    return false;
  }
  m_hAudioDeviceStopEvent = w32::CreateEventA(nullptr, 0, 0, nullptr);
  if (m_hAudioDeviceStopEvent == nullptr) {
    SNV_LOG_ERROR(kOrigin, "Failed to create event handle AudioDeviceStopEvent");
    return false;
  }
  m_hAudioDeviceEvent = w32::CreateEventA(nullptr, 0, 0, nullptr);
  if (m_hAudioDeviceEvent == nullptr) {
    SNV_LOG_ERROR(kOrigin, "Failed to create event handle AudioDeviceEvent");
    return false;
  }
  SNV_LOG_INFO(kOrigin, "Created event handles");
  return true;
}

void AudioDeviceImpl::_ReleaseStreamResources() {
  CloseEvent(m_hAudioDeviceChangedEvent);
  CloseEvent(m_hAudioDeviceStopEvent);
  CloseEvent(m_hAudioDeviceEvent);
  ReleaseInterface(m_pIAudioClient);
  m_pBitConverter = nullptr;
}

bool AudioDeviceImpl::_ActivateDevice() {
  constexpr const char* kOrigin = "Sonavi::AudioDeviceImpl::_ActivateDevice";
  if (m_pIMMDevice == nullptr) {
    SNV_LOG_ERROR(kOrigin, "m_pIMMDevice is null");
    return false;
  }
  ReleaseInterface(m_pIAudioClient);
  w32::HRESULT hr = m_pIMMDevice->Activate(w32::IAudioClient::kIid, w32::CLSCTX_ALL, nullptr,
                                           reinterpret_cast<void**>(&m_pIAudioClient));
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "Failed to activate MMdevice hr: " << hr);
    return false;
  }
  w32::CoTaskMemFree(m_pWaveFormat);
  m_pWaveFormat = nullptr;
  hr = m_pIAudioClient->GetMixFormat(&m_pWaveFormat);
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "Failed to get WAVEFORMATEX: " << hr << " hr: " << hr);
    return false;
  }
  LogFormat("Audio device Wave format default:", m_pWaveFormat, this);

  if (m_pWaveFormat->nSamplesPerSec != static_cast<uint32_t>(m_nPreferredSampleRate)) {
    const uint32_t nRate = m_pWaveFormat->nSamplesPerSec;
    const uint32_t nByteRate = m_pWaveFormat->nAvgBytesPerSec;
    m_pWaveFormat->nSamplesPerSec = static_cast<uint32_t>(m_nPreferredSampleRate);
    m_pWaveFormat->nAvgBytesPerSec = m_pWaveFormat->nBlockAlign * static_cast<uint32_t>(m_nPreferredSampleRate);
    w32::WAVEFORMATEX* pClosest = nullptr;
    hr = m_pIAudioClient->IsFormatSupported(w32::AUDCLNT_SHAREMODE_SHARED, m_pWaveFormat, &pClosest);
    if (hr == w32::AUDCLNT_E_UNSUPPORTED_FORMAT) {
      m_pWaveFormat->nSamplesPerSec = nRate;
      m_pWaveFormat->nAvgBytesPerSec = nByteRate;
    } else if (hr == w32::S_FALSE && pClosest != nullptr) {
      w32::CoTaskMemFree(m_pWaveFormat);
      m_pWaveFormat = pClosest;
      pClosest = nullptr;
    }
    w32::CoTaskMemFree(pClosest);
    SNV_LOG_INFO(kOrigin, "m_pIAudioClient->IsFormatSupported returned :" << hr);
  }
  LogFormat("Audio device Wave format selected :", m_pWaveFormat, this);

  // Whether this audio client takes client properties is asked of the
  // layer: a client that takes them offers IAudioClient2.
  w32::ComPtr<w32::IAudioClient2> pClient2;
  hr = m_pIAudioClient->QueryInterface(w32::IAudioClient2::kIid, reinterpret_cast<void**>(pClient2.Put()));
  if (hr == w32::E_NOINTERFACE) {
    SNV_LOG_INFO(kOrigin, "Windows version less than 8, audio property is not set,");
  } else if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "Failed to get IAudioClient2 hr: " << hr);
    return false;
  } else {
    w32::AudioClientProperties properties{};
    properties.cbSize = sizeof(w32::AudioClientProperties);
    properties.bIsOffload = 0;
    properties.eCategory = w32::AudioCategory_Other;
    properties.Options = w32::AUDCLNT_STREAMOPTIONS_NONE;
    hr = pClient2->SetClientProperties(&properties);
    if (w32::FAILED(hr)) {
      SNV_LOG_ERROR(kOrigin, "Failed to set AudioClientProperties hr: " << hr);
      return false;
    }
  }

  hr = m_pIAudioClient->Initialize(w32::AUDCLNT_SHAREMODE_SHARED, w32::AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 0, 0,
                                   m_pWaveFormat, nullptr);
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "Failed to initialize AudioClient hr: " << hr);
    return false;
  }
  hr = m_pIAudioClient->GetBufferSize(&m_nBufferFrameCount);
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "Failed to get buffer size hr: " << hr);
    return false;
  }
  SNV_LOG_INFO(kOrigin, "Activated device name: " << ToUtf8String(m_info.wszName));
  return true;
}

bool AudioDeviceImpl::_StartThread() {
  AddRef();  // the thread's own
  m_nThreadId = 0;
  m_hThread = reinterpret_cast<w32::HANDLE>(
      w32::_beginthreadex(nullptr, 0, &AudioDeviceImpl::AudioDeviceThreadWrapper, this, 0, &m_nThreadId));
  if (m_hThread == nullptr) {
    Release();
    return false;
  }
  return true;
}

unsigned AudioDeviceImpl::AudioDeviceThreadWrapper(void* pArg) {
  constexpr const char* kOrigin = "Sonavi::AudioDeviceThreadWrapper";
  AudioDeviceImpl* pDevice = static_cast<AudioDeviceImpl*>(pArg);
  w32::DWORD nTaskIndex = 0;
  w32::HANDLE hTask = w32::AvSetMmThreadCharacteristicsA("Pro Audio", &nTaskIndex);
  if (hTask == nullptr) {
    SNV_LOG_ERROR(kOrigin, "AvSetMmThreadCharacteristics failed");
  } else if (!w32::AvSetMmThreadPriority(hTask, w32::AVRT_PRIORITY_CRITICAL)) {
    SNV_LOG_ERROR(kOrigin, "AvSetMmThreadPriority failed");
  }
  pDevice->_ThreadRun();
  pDevice->Release();  // the last one destroys the device here
  w32::_endthreadex(0);
  return 0;
}

bool AudioDeviceImpl::Stop() {
  if (!w32::SetEvent(m_hAudioDeviceStopEvent)) {
    SNV_LOG_ERROR("Sonavi::AudioDeviceImpl::Stop", "Set m_hAudioDeviceStopEvent failed " << w32::GetLastError());
  }
  return true;
}

bool AudioDeviceImpl::SetDeviceVolume(float fVolume) {
  constexpr const char* kOrigin = "Sonavi::AudioDeviceImpl::SetDeviceVolume";
  SNV_LOG_ENTER(kOrigin);
  SNV_LOG_INFO(kOrigin, ArgText("fVolume", fVolume));
  if (m_pIAudioEndpointVolume == nullptr) {
    SNV_LOG_ERROR(kOrigin, "m_pIAudioEndpointVolume is null");
    return false;
  }
  if (!(fVolume >= 0.0f && fVolume <= 1.0f)) {
    SNV_LOG_ERROR(kOrigin, "Invalid volume range");
    return false;
  }
  const w32::HRESULT hr = m_pIAudioEndpointVolume->SetMasterVolumeLevelScalar(fVolume, nullptr);
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "Fail to set master volume hr: " << hr);
    return false;
  }
  return true;
}

bool AudioDeviceImpl::GetDeviceVolume(float* pfVolume) {
  constexpr const char* kOrigin = "Sonavi::AudioDeviceImpl::GetDeviceVolume";
  SNV_LOG_ENTER(kOrigin);
  if (m_pIAudioEndpointVolume == nullptr) {
    SNV_LOG_ERROR(kOrigin, "m_pIAudioEndpointVolume is null");
    return false;
  }
  const w32::HRESULT hr = m_pIAudioEndpointVolume->GetMasterVolumeLevelScalar(pfVolume);
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "Fail to get master volume hr: " << hr);
    return false;
  }
  SNV_LOG_INFO(kOrigin, "volume: " << *pfVolume);
  return true;
}

bool AudioDeviceImpl::GetPeakValue(float* pfVolume) {
  constexpr const char* kOrigin = "Sonavi::AudioDeviceImpl::GetPeakValue";
  SNV_LOG_ENTER(kOrigin);
  if (pfVolume == nullptr) {
    SNV_LOG_ERROR(kOrigin, "fVolume is null");
    return false;
  }
  if (m_pIAudioMeterInformation == nullptr) {
    SNV_LOG_ERROR(kOrigin, "m_pIAudioMeterInformation->GetPeakValue failed hr: " << w32::E_POINTER);
    return false;
  }
  const w32::HRESULT hr = m_pIAudioMeterInformation->GetPeakValue(pfVolume);
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "m_pIAudioMeterInformation->GetPeakValue failed hr: " << hr);
    return false;
  }
  SNV_LOG_INFO(kOrigin, "volume: " << *pfVolume);
  return true;
}

bool AudioDeviceImpl::AddVolumeChangedEvent(IAudioDeviceVolumeChangedEvent* pt) {
  constexpr const char* kOrigin = "Sonavi::AudioDeviceImpl::AddVolumeChangedEvent";
  SNV_LOG_ENTER(kOrigin);
  osm::RecursiveMutexLock lock(m_mtxVolumeChangedEvent);
  if (pt == nullptr) {
    SNV_LOG_ERROR(kOrigin, "AddVolumeChangedEvent failed");
    return false;
  }
  m_vecVolumeChangedEvent.push_back(pt);
  SNV_LOG_INFO(kOrigin, "pt: " << Address32(pt));
  return true;
}

bool AudioDeviceImpl::RemoveVolumeChangedEvent(IAudioDeviceVolumeChangedEvent* pEvent) {
  constexpr const char* kOrigin = "Sonavi::AudioDeviceImpl::RemoveVolumeChangedEvent";
  SNV_LOG_ENTER(kOrigin);
  SNV_LOG_INFO(kOrigin, ArgText("pEvent", static_cast<const void*>(pEvent)));
  osm::RecursiveMutexLock lock(m_mtxVolumeChangedEvent);
  auto it = std::find(m_vecVolumeChangedEvent.begin(), m_vecVolumeChangedEvent.end(), pEvent);
  if (pEvent == nullptr || it == m_vecVolumeChangedEvent.end()) {
    SNV_LOG_ERROR(kOrigin, "RemoveVolumeChangedEvent failed");
    return false;
  }
  m_vecVolumeChangedEvent.erase(it);
  SNV_LOG_INFO(kOrigin, "pt: " << Address32(pEvent));
  return true;
}

void AudioDeviceImpl::ProcessVolumeChangedEvent(SAudioDeviceVolumeInfo* pInfo) {
  SNV_LOG_ENTER("Sonavi::AudioDeviceImpl::ProcessVolumeChangedEvent");
  if (pInfo == nullptr) return;
  osm::RecursiveMutexLock lock(m_mtxVolumeChangedEvent);
  // A listener may add or remove listeners from its OnNotify: the walk goes
  // over a copy, and a listener removed meanwhile is not called.
  const std::vector<IAudioDeviceVolumeChangedEvent*> listeners = m_vecVolumeChangedEvent;
  for (size_t i = 0; i < listeners.size(); ++i) {
    IAudioDeviceVolumeChangedEvent* pListener = listeners[i];
    const size_t nBefore =
        static_cast<size_t>(std::count(listeners.begin(), listeners.begin() + static_cast<std::ptrdiff_t>(i), pListener));
    const size_t nNow =
        static_cast<size_t>(std::count(m_vecVolumeChangedEvent.begin(), m_vecVolumeChangedEvent.end(), pListener));
    if (nNow <= nBefore) continue;  // removed since the walk began
    pListener->OnNotify(this, pInfo);
  }
}

void AudioDeviceImpl::OnNotify(const SVolumeNotification* pNotification) {
  SNV_LOG_ENTER("Sonavi::AudioDeviceImpl::OnNotify");
  if (pNotification == nullptr) return;
  // The device may be in its last Release on another thread: a reference
  // is taken only while the count has not reached 0.
  if (!_TryAddRef()) return;
  SAudioDeviceVolumeInfo info{};
  info.bMuted = pNotification->bMuted;
  info.fMasterVolume = pNotification->fMasterVolume;
  info.pAudioDevice = this;
  EventManager::GetInstance()->Post(s_uMsgAudioDeviceVolumeChange, this, &info);
  Release();
}

void AudioDeviceImpl::_EndVolumeNotifications() {
  if (m_bVolumeNotificationsEnded || m_pAudioEndpointVolumeCallback == nullptr) return;
  m_bVolumeNotificationsEnded = true;
  m_pAudioEndpointVolumeCallback->DeregisterEvent();
  // Returns only when a notification already running on another thread has
  // finished.
  if (m_pIAudioEndpointVolume != nullptr && !_DeregisterEndPointVolumeCallback()) {
    SNV_LOG_ERROR("Sonavi::AudioDeviceImpl::~AudioDeviceImpl", "_DeregisterEndPointVolumeCallback failed");
  }
}

bool AudioDeviceImpl::_RegisterEndPointVolumeCallback() {
  constexpr const char* kOrigin = "Sonavi::AudioDeviceImpl::_RegisterEndPointVolumeCallback";
  SNV_LOG_ENTER(kOrigin);
  if (m_pIAudioEndpointVolume == nullptr) {
    SNV_LOG_ERROR(kOrigin, "m_pIAudioEndpointVolume is nullptr");
    return false;
  }
  const w32::HRESULT hr = m_pIAudioEndpointVolume->RegisterControlChangeNotify(m_pAudioEndpointVolumeCallback);
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "FailRegisterControlChangeNotify hr: " << hr);
    return false;
  }
  return true;
}

bool AudioDeviceImpl::_DeregisterEndPointVolumeCallback() {
  constexpr const char* kOrigin = "Sonavi::AudioDeviceImpl::_DeregisterEndPointVolumeCallback";
  SNV_LOG_ENTER(kOrigin);
  if (m_pIAudioEndpointVolume == nullptr) {
    SNV_LOG_ERROR(kOrigin, "m_pIAudioEndpointVolume is nullptr");
    return false;
  }
  const w32::HRESULT hr = m_pIAudioEndpointVolume->UnregisterControlChangeNotify(m_pAudioEndpointVolumeCallback);
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "FailRegisterControlChangeNotify hr: " << hr);
    return false;
  }
  return true;
}

}  // namespace Sonavi
