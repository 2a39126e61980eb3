// The audio manager the SDK manager creates at initialisation. Until the
// audio endpoint layer is built it knows no device: its lists are empty,
// it creates no device and reports no notification of its own; it keeps the
// application's device-event sink and hands the event window's device
// notifications to it.
#pragma once

#include <atomic>
#include <mutex>

#include "sonavi_classes.h"
#include "sonavieventmanager.h"

namespace Sonavi {

class AudioManagerImpl final : public AudioManager, public AudioManagerEventTarget {
 public:
  // One reference for the creator.
  AudioManagerImpl();

  uint32_t AddRef() override;
  uint32_t Release() override;
  AudioDevice* CreateAudioDevice(const SAudioDeviceInfo* pInfo) override;
  bool GetAudioInputDeviceInfoList(SAudioDeviceInfo* pInfos, size_t nCapacity, size_t* pnCount) override;
  bool GetAudioOutputDeviceInfoList(SAudioDeviceInfo* pInfos, size_t nCapacity, size_t* pnCount) override;
  bool GetDefaultAudioInputDeviceInfo(SAudioDeviceInfo* pInfo) override;
  bool GetDefaultAudioOutputDeviceInfo(SAudioDeviceInfo* pInfo) override;
  // One sink at a time: a second one, or null, is refused.
  bool RegisterAudioDeviceEvent(IAudioDeviceEvent* pEvent) override;
  // False when no sink is registered.
  bool DeregisterAudioDeviceEvent() override;

  // On the event window's thread, under the manager's lock: kind 0 goes to
  // OnDefaultDeviceChanged, 1 to OnDeviceAdded, 2 to OnDeviceRemoved of the
  // registered sink, if any. The record stays the caller's.
  void ProcessAudioDeviceEvent(AudioDeviceEventParam* pParam) override;

 private:
  ~AudioManagerImpl();

  std::atomic<int32_t> m_nRefCount{1};
  std::recursive_mutex m_mtxEvent;
  IAudioDeviceEvent* m_pAudioDeviceEvent = nullptr;  // guarded by m_mtxEvent
};

}  // namespace Sonavi
