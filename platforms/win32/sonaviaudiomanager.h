// The audio device manager: lists the active capture and render endpoints
// of the Core Audio layer, tells the default endpoint of each direction,
// makes capture and render devices from endpoint records, and reports
// endpoint arrivals, removals and default changes to one application sink.
// Every query builds its own enumerator; the endpoint notifications arrive
// on the layer's notification thread, are posted through the event window
// and reach the sink on the thread that initialised the SDK.
#pragma once

#include <atomic>

#include "compat/win32/coreaudio/w32_coreaudio.h"
#include "runtime/osm_thread_annotations.h"
#include "sonavi_classes.h"
#include "sonavieventmanager.h"

namespace Sonavi {

// What the notification client hands its manager: one described endpoint.
class IMMNotificationClientEvent {
 public:
  virtual void OnDeviceAdded(const SAudioDeviceInfo* pInfo) = 0;
  virtual void OnDeviceRemoved(const SAudioDeviceInfo* pInfo) = 0;
  virtual void OnDefaultDeviceChanged(const SAudioDeviceInfo* pInfo) = 0;

 protected:
  ~IMMNotificationClientEvent() = default;
};

// The endpoint notification client: describes the endpoint of each
// notification and forwards the record to its manager.
class IMMNotificationClientImpl final : public w32::IMMNotificationClient {
 public:
  explicit IMMNotificationClientImpl(IMMNotificationClientEvent* pEvent) : m_pEvent(pEvent) {}

  w32::HRESULT QueryInterface(w32::REFIID riid, void** ppObject) override;
  w32::ULONG AddRef() override;
  w32::ULONG Release() override;
  // Active forwards to OnDeviceAdded, any other state to OnDeviceRemoved.
  w32::HRESULT OnDeviceStateChanged(const char16_t* pwstrDeviceId, w32::DWORD dwNewState) override;
  w32::HRESULT OnDeviceAdded(const char16_t* pwstrDeviceId) override;
  w32::HRESULT OnDeviceRemoved(const char16_t* pwstrDeviceId) override;
  // Only the console role is forwarded.
  w32::HRESULT OnDefaultDeviceChanged(w32::EDataFlow flow, w32::ERole role, const char16_t* pwstrDeviceId) override;
  w32::HRESULT OnPropertyValueChanged(const char16_t* pwstrDeviceId, const w32::PROPERTYKEY key) override;

 private:
  ~IMMNotificationClientImpl() = default;
  // Added (true) or removed: describes the endpoint and forwards it.
  w32::HRESULT _DescribeAndForward(const char16_t* pwstrDeviceId, bool bAdded);

  std::atomic<uint32_t> m_ulRef{1};
  IMMNotificationClientEvent* const m_pEvent;
};

class AudioManagerImpl final : public AudioManager, public IMMNotificationClientEvent, public AudioManagerEventTarget {
 public:
  // One reference for the creator. Registers the notification client; a
  // refused registration leaves a manager that answers queries only.
  AudioManagerImpl();

  uint32_t AddRef() override;
  uint32_t Release() override;
  AudioDevice* CreateAudioDevice(const SAudioDeviceInfo* pInfo) override;
  bool GetAudioInputDeviceInfoList(SAudioDeviceInfo* pInfos, size_t nCapacity, size_t* pnCount) override;
  bool GetAudioOutputDeviceInfoList(SAudioDeviceInfo* pInfos, size_t nCapacity, size_t* pnCount) override;
  bool GetDefaultAudioInputDeviceInfo(SAudioDeviceInfo* pInfo) override;
  bool GetDefaultAudioOutputDeviceInfo(SAudioDeviceInfo* pInfo) override;
  // One sink at a time: a second one is refused; null is taken and leaves
  // no sink.
  bool RegisterAudioDeviceEvent(IAudioDeviceEvent* pEvent) override;
  // False when no sink is registered.
  bool DeregisterAudioDeviceEvent() override;

  // On the event window's thread, under the manager's lock: kind 0 goes to
  // OnDefaultDeviceChanged, 1 to OnDeviceAdded, 2 to OnDeviceRemoved of the
  // registered sink. The record stays the caller's.
  void ProcessAudioDeviceEvent(AudioDeviceEventParam* pParam) override;

  // On the notification thread: post the record to the event window.
  void OnDeviceAdded(const SAudioDeviceInfo* pInfo) override;
  void OnDeviceRemoved(const SAudioDeviceInfo* pInfo) override;
  void OnDefaultDeviceChanged(const SAudioDeviceInfo* pInfo) override;

 private:
  // Unregisters the notification client; returns only when no
  // notification is running any more.
  ~AudioManagerImpl();

  static bool _GetIMMDeviceEnumerator(w32::IMMDeviceEnumerator** ppEnumerator);
  static bool _GetIMMDeviceCollection(w32::IMMDeviceCollection** ppCollection, w32::IMMDeviceEnumerator* pEnumerator,
                                      w32::EDataFlow flow);
  static bool _GetAudioDeviceInfo(SAudioDeviceInfo* pInfos, size_t nCapacity, size_t* pnCount, w32::EDataFlow flow);
  static bool _GetDefaultDevice(SAudioDeviceInfo* pInfo, w32::EDataFlow flow);
  void _Post(int32_t nEventType, const SAudioDeviceInfo* pInfo);

  std::atomic<int32_t> m_nRefCount{1};
  osm::RecursiveMutex m_mtxEvent;
  IAudioDeviceEvent* m_pAudioDeviceEvent OSM_GUARDED_BY(m_mtxEvent) = nullptr;
  IMMNotificationClientImpl* m_pNotificationClient = nullptr;
};

}  // namespace Sonavi
