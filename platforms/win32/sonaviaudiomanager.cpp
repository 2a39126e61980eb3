#include "sonaviaudiomanager.h"

#include "sonavidefine.h"

namespace Sonavi {

namespace {

bool EmptyList(size_t* pnCount) {
  if (pnCount == nullptr) return false;
  *pnCount = 0;
  return true;
}

}  // namespace

AudioManagerImpl::AudioManagerImpl() { SNV_LOG_ENTER("Sonavi::AudioManagerImpl::AudioManagerImpl"); }

AudioManagerImpl::~AudioManagerImpl() { SNV_LOG_ENTER("Sonavi::AudioManagerImpl::~AudioManagerImpl"); }

uint32_t AudioManagerImpl::AddRef() { return static_cast<uint32_t>(m_nRefCount.fetch_add(1) + 1); }

AudioDevice* AudioManagerImpl::CreateAudioDevice(const SAudioDeviceInfo*) {
  SNV_LOG_ENTER("Sonavi::AudioManagerImpl::CreateAudioDevice");
  SNV_LOG_ERROR("Sonavi::AudioManagerImpl::CreateAudioDevice", "No audio device available");
  return nullptr;
}

bool AudioManagerImpl::DeregisterAudioDeviceEvent() {
  SNV_LOG_ENTER("Sonavi::AudioManagerImpl::DeregisterAudioDeviceEvent");
  std::lock_guard<std::recursive_mutex> lock(m_mtxEvent);
  if (m_pAudioDeviceEvent == nullptr) return false;
  m_pAudioDeviceEvent = nullptr;
  return true;
}

bool AudioManagerImpl::GetAudioInputDeviceInfoList(SAudioDeviceInfo*, size_t, size_t* pnCount) {
  SNV_LOG_ENTER("Sonavi::AudioManagerImpl::GetAudioInputDeviceInfoList");
  return EmptyList(pnCount);
}

bool AudioManagerImpl::GetAudioOutputDeviceInfoList(SAudioDeviceInfo*, size_t, size_t* pnCount) {
  SNV_LOG_ENTER("Sonavi::AudioManagerImpl::GetAudioOutputDeviceInfoList");
  return EmptyList(pnCount);
}

bool AudioManagerImpl::GetDefaultAudioInputDeviceInfo(SAudioDeviceInfo*) {
  SNV_LOG_ENTER("Sonavi::AudioManagerImpl::GetDefaultAudioInputDeviceInfo");
  return false;
}

bool AudioManagerImpl::GetDefaultAudioOutputDeviceInfo(SAudioDeviceInfo*) {
  SNV_LOG_ENTER("Sonavi::AudioManagerImpl::GetDefaultAudioOutputDeviceInfo");
  return false;
}

void AudioManagerImpl::ProcessAudioDeviceEvent(AudioDeviceEventParam* pParam) {
  SNV_LOG_ENTER("Sonavi::AudioManagerImpl::ProcessAudioDeviceEvent");
  if (pParam == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(m_mtxEvent);
  if (m_pAudioDeviceEvent == nullptr) return;
  switch (pParam->eventType) {
    case 0: m_pAudioDeviceEvent->OnDefaultDeviceChanged(&pParam->info); break;
    case 1: m_pAudioDeviceEvent->OnDeviceAdded(&pParam->info); break;
    case 2: m_pAudioDeviceEvent->OnDeviceRemoved(&pParam->info); break;
    default: break;
  }
}

bool AudioManagerImpl::RegisterAudioDeviceEvent(IAudioDeviceEvent* pEvent) {
  SNV_LOG_ENTER("Sonavi::AudioManagerImpl::RegisterAudioDeviceEvent");
  std::lock_guard<std::recursive_mutex> lock(m_mtxEvent);
  if (pEvent == nullptr || m_pAudioDeviceEvent != nullptr) return false;
  m_pAudioDeviceEvent = pEvent;
  return true;
}

uint32_t AudioManagerImpl::Release() {
  const int32_t count = m_nRefCount.fetch_sub(1) - 1;
  if (count == 0) delete this;
  return static_cast<uint32_t>(count);
}

}  // namespace Sonavi
