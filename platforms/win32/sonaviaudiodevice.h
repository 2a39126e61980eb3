// One audio endpoint (microphone or speaker) opened through the Core Audio
// layer in shared, event-driven mode: what capture and render have in
// common. Binding to the endpoint of an SAudioDeviceInfo, activating the
// audio client and choosing its format, the three events of the stream
// thread, the reference count whose fall to one stops a started device,
// endpoint volume and peak meter, and volume notifications carried from the
// notification thread to the application's thread through the event
// window. AudioInputdevice and AudioOutputdevice add the stream thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "compat/win32/coreaudio/w32_coreaudio.h"
#include "runtime/osm_thread_annotations.h"
#include "sonavi_classes.h"
#include "sonaviaudioframebitconverter.h"
#include "sonavieventmanager.h"

namespace Sonavi {

// "name : value", or "name: 0" for a zero or null value: how the devices
// log their arguments.
template <typename T>
std::string ArgText(const char* name, const T& value) {
  std::ostringstream os;
  if (value == T{}) {
    os << name << ": 0";
  } else {
    os << name << " : " << value;
  }
  return os.str();
}

// An address cut to 32 bits, as the devices log them.
inline int32_t Address32(const void* p) { return static_cast<int32_t>(reinterpret_cast<uintptr_t>(p)); }

// The pair a volume notification carries.
struct SVolumeNotification {
  w32::BOOL bMuted;
  float fMasterVolume;
};

class AudioEndpointVolumeCallbackEvent {
 public:
  virtual void OnNotify(const SVolumeNotification* pNotification) = 0;

 protected:
  ~AudioEndpointVolumeCallbackEvent() = default;
};

// The endpoint-volume sink: forwards (muted, volume) of each notification
// to its one target.
class AudioEndpointVolumeCallback final : public w32::IAudioEndpointVolumeCallback {
 public:
  AudioEndpointVolumeCallback() = default;
  w32::HRESULT QueryInterface(w32::REFIID riid, void** ppObject) override;
  w32::ULONG AddRef() override;
  w32::ULONG Release() override;
  w32::HRESULT OnNotify(w32::AUDIO_VOLUME_NOTIFICATION_DATA* pNotify) override;

  bool RegisterEvent(AudioEndpointVolumeCallbackEvent* pEvent);
  bool DeregisterEvent();

 private:
  ~AudioEndpointVolumeCallback() = default;
  std::atomic<uint32_t> m_ulRef{1};
  std::atomic<AudioEndpointVolumeCallbackEvent*> m_pEvent{nullptr};
};

class AudioDeviceImpl : public AudioDevice, public AudioEndpointVolumeCallbackEvent, public AudioDeviceEventTarget {
 public:
  uint32_t AddRef() override;
  // At 0 the device is destroyed; at 1 a started device is stopped (the
  // remaining reference is its stream thread's).
  uint32_t Release() override;
  int32_t GetDataFlow() override;
  bool SetDeviceVolume(float fVolume) override;
  bool GetDeviceVolume(float* pfVolume) override;
  bool GetPeakValue(float* pfVolume) override;
  bool AddVolumeChangedEvent(IAudioDeviceVolumeChangedEvent* pt) override;
  bool RemoveVolumeChangedEvent(IAudioDeviceVolumeChangedEvent* pEvent) override;

  // Binds the device to the endpoint of pInfo; called once by the audio
  // manager, which gives up a device whose Initialize failed.
  bool Initialize(const SAudioDeviceInfo* pInfo);
  // Asks the stream thread to end; neither waits nor stops the client.
  bool Stop();
  // On the event window's thread: every volume listener hears of it.
  void ProcessVolumeChangedEvent(SAudioDeviceVolumeInfo* pInfo) override;
  // On the notification thread: posted to the event window.
  void OnNotify(const SVolumeNotification* pNotification) override;

  // The stream thread's procedure: scheduler task, the subclass's loop,
  // the thread's reference dropped.
  static unsigned AudioDeviceThreadWrapper(void* pArg);

 protected:
  // One reference for the creator.
  AudioDeviceImpl();
  virtual ~AudioDeviceImpl();

  bool _CreateEventHandles();
  bool _ActivateDevice();
  // Before a new Start: what a failed one left (events, client, format).
  void _ReleaseStreamResources();
  // Starts the stream thread with one reference of its own; false (the
  // reference given back) when the thread cannot be made.
  bool _StartThread();
  virtual bool _ThreadRun() = 0;

  SAudioDeviceInfo m_info{};
  int32_t m_nPreferredSampleRate = 0;
  w32::IMMDevice* m_pIMMDevice = nullptr;
  w32::IAudioClient* m_pIAudioClient = nullptr;
  w32::IAudioMeterInformation* m_pIAudioMeterInformation = nullptr;
  w32::IAudioEndpointVolume* m_pIAudioEndpointVolume = nullptr;
  w32::WAVEFORMATEX* m_pWaveFormat = nullptr;
  BitConverterFunc m_pBitConverter = nullptr;
  uint32_t m_nBufferFrameCount = 0;
  w32::HANDLE m_hThread = nullptr;
  unsigned m_nThreadId = 0;
  w32::HANDLE m_hAudioDeviceStopEvent = nullptr;
  w32::HANDLE m_hAudioDeviceChangedEvent = nullptr;
  w32::HANDLE m_hAudioDeviceEvent = nullptr;
  // Serialises Initialize. It guards no field: what Initialize sets, the
  // other methods and the stream thread read without it.
  osm::RecursiveMutex m_mtxInit;
  // Guards the delegates of the derived devices (and the output's tone).
  osm::RecursiveMutex m_mtxDelegate;

 private:
  // A reference unless the count has already reached 0 (a notification
  // racing the last Release).
  bool _TryAddRef();
  bool _RegisterEndPointVolumeCallback();
  bool _DeregisterEndPointVolumeCallback();
  // Stops volume notifications before the device is destroyed and returns
  // once one already running on another thread has finished; later calls do
  // nothing.
  void _EndVolumeNotifications();

  std::atomic<uint32_t> m_ulRef{1};
  osm::Mutex m_mtxRelease;  // every Release (see ReleaseStoppingTheThread); guards no field
  AudioEndpointVolumeCallback* m_pAudioEndpointVolumeCallback = nullptr;
  bool m_bVolumeNotificationsEnded = false;
  std::vector<IAudioDeviceVolumeChangedEvent*> m_vecVolumeChangedEvent OSM_GUARDED_BY(m_mtxVolumeChangedEvent);
  osm::RecursiveMutex m_mtxVolumeChangedEvent;
};

}  // namespace Sonavi
