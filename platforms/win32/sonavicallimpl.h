// The 1:1 call behind the exported SonaviCall: it starts the devices and the
// camera, hands the core its parameter record, plays the tones, moves audio
// and video between the devices, the capturers and the core, and turns every
// core event into a callback of the application's ICallEvent on the event
// window's thread.
//
// Threads: application operations and HandleCallEvent on the application's
// thread; DidCapture and WillPlay on the audio devices' threads; onCapture on
// the capturers' delivery threads; the core callbacks on core threads. Each
// member group has its own recursive lock, so a listener may call back into
// the call on the same thread. What the media threads read without a lock is
// atomic.
// The call paths through this file: docs/ARCHITECTURE.md.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "sdk/core/sonavicore.h"
#include "sonavi_params.h"
#include "sonavieventmanager.h"
#include "sonavimanager.h"
#include "sonavisessionlife.h"
#include "sonavisessionmedia.h"

namespace Sonavi {

class ContentShareCall;
class DataSessionCall;
class WavPlayer;

// The starter the SDK manager uses for MakeCall and VerifyCall.
const CallStarter* SonaviCallStarter();

// The fixed relative path of the end tone.
inline constexpr const char kEndTonePath[] = "./wav_files/end_16k.wav";
// The longest wait for the end tone when the call's resources go.
inline constexpr int32_t kEndToneWaitMs = 2000;

class SonaviCallImpl final : public SonaviCall,
                             public IAudioDeviceInputDelegate,
                             public IAudioDeviceOutputDelegate,
                             public IVideoCaptureDelegate,
                             public IAudioDeviceVolumeChangedEvent,
                             public CallEventTarget,
                             public SessionLife {
 public:
  explicit SonaviCallImpl(CallInitParam* pParam);
  SonaviCallImpl(const SonaviCallImpl&) = delete;
  SonaviCallImpl& operator=(const SonaviCallImpl&) = delete;

  // Started by the SDK manager right after construction.
  SStartResult MakeCall();
  SStartResult VerifyCall();

  // Base
  uint32_t AddRef() override;
  uint32_t Release() override;

  // IVideoCapturerChange
  bool AddMyVideoCapturer(VideoCapturer* pCapturer) override;
  bool RemoveMyVideoCapturer() override;
  bool ChangeMyVideoCapturer(VideoCapturer* pCapturer) override;

  // SonaviCall
  SStartResult AcceptCall(int32_t nAcceptOption, SCallInitData* pInitData) override;
  bool EndCall(EDisconnectReason eReason) override;
  bool FinishPreperation() override;
  ECallState GetCallState() override;
  bool MuteMyAudio(void* pUserData, IResultHandler* pHandler, void* pShareUserData,
                   IResultHandler* pShareHandler) override;
  bool UnmuteMyAudio(void* pUserData, IResultHandler* pHandler, void* pShareUserData,
                     IResultHandler* pShareHandler) override;
  bool IsMyAudioMuted() override;
  bool PauseMyVideo(void* pUserData, IResultHandler* pHandler) override;
  bool ResumeMyVideo(VideoCapturer* pCapturer, void* pUserData, IResultHandler* pHandler) override;
  bool ResumeMyVideo(void* pUserData, IResultHandler* pHandler) override;
  bool IsMyVideoPaused() override;
  bool RegisterCallEvent(ICallEvent* pEvent) override;
  bool SetAudioInputDevice(AudioDevice* pDevice) override;
  bool SetAudioOutputDevice(AudioDevice* pDevice) override;
  bool AddPeerRender(VideoRender* pRender) override;
  bool RemovePeerRender() override;
  bool RegisterMyVideoReceiver(ICallVideoReceiver* pReceiver) override;
  bool RegisterPeerVideoReceiver(ICallVideoReceiver* pReceiver) override;
  bool RegisterScreenShareVideoReceiver(ICallVideoReceiver* pReceiver) override;
  bool DeregisterMyVideoReceiver(ICallVideoReceiver* pReceiver) override;
  bool DeregisterPeerVideoReceiver(ICallVideoReceiver* pReceiver) override;
  bool DeregisterScreenShareVideoReceiver() override;
  bool SendShortData(SShortData* pData, void* pUserData, IResultHandler* pHandler) override;
  bool EnableVideoSend(VideoCapturer* pCapturer, void* pUserData, IResultHandler* pHandler) override;
  bool DisableVideoSend(void* pUserData, IResultHandler* pHandler) override;
  int32_t GetMyAudioLevel() override;
  int32_t GetPeerAudioLevel() override;
  int32_t GetCallDuration() override;
  bool Hold(const char* szReason, bool bPauseReceivedStreams, void* pUserData, IResultHandler* pHandler) override;
  bool Unhold(void* pUserData, IResultHandler* pHandler) override;
  bool RequestMutePeerAudioSend(bool bMute, void* pUserData, IResultHandler* pHandler) override;
  bool GetPeerVideoPauseState(bool* pbPaused, int32_t* pnReason) override;
  bool SilencePeerAudio(bool bSilence, void* pUserData, IResultHandler* pHandler) override;
  bool IsPeerAudioSilenced() override;
  bool StartMyScreenShare(void* pUserData, IResultHandler* pHandler) override;
  bool StopMyScreenShare(int32_t nStopReason, void* pUserData, IResultHandler* pHandler) override;
  bool StopMyScreenShare(void* pUserData, IResultHandler* pHandler) override;
  bool SetMyScreenShareCapturer(VideoCapturer* pCapturer) override;
  bool AddPeerScreenShareRender(VideoRender* pRender) override;
  bool RemovePeerScreenShareRender() override;
  bool GetContentShareInterface(ContentShareInterface** ppContentShareInterface) override;
  bool GetDataSessionInterface(DataSessionInterface** ppDataSessionInterface) override;
  bool SetNoiseSuppressor(bool bEnable, void* pUserData, IResultHandler* pHandler) override;
  int32_t PutAECReferenceData(SAudioFrame* pFrame) override;
  bool StartAECReferenceData(void* pUserData, IResultHandler* pHandler) override;
  bool StopAECReferenceData(void* pUserData, IResultHandler* pHandler) override;
  int32_t DebugMonitoringInfo(char* szBuffer, size_t nBufferSize) override;

  // Device, capturer and volume delegates.
  bool DidCapture(SAudioFrame* pFrame) override;
  bool WillPlay(SAudioFrame* pFrame) override;
  void onCapture(VideoCapturer* pCapturer, SVideoFrame* pFrame) override;
  void OnNotify(AudioDevice* pAudioDevice, const SAudioDeviceVolumeInfo* pInfo) override;

  // The event window's dispatch of one copied core event.
  void HandleCallEvent(CoreEventParam* pCoreEventParam) override;
  // Runs on the core's thread before the event is copied.
  void FillSetTypeParam(sonavi_event_t* pEvent);

  // Started by CALL_CONNECTED; the recommendations of the core.
  bool ConfigureInteractiveAudioGainControl();
  bool ProcessIagcRecommandEvent(sonavi_audio_hw_type_e eType, float fLevel);

  // The received-frame handlers of the core's two video callbacks.
  void OnPeerVideoFrame(const sonavi_video_param_t* pParam);
  void OnPeerScreenShareFrame(const sonavi_video_param_t* pParam);

  // Core callbacks (the user pointer is the call; the context a result
  // context). The core may still call them after the application let go of
  // the call: the call then lives on, silent, until the core's DISCONNECTED
  // (SessionLife).
  static void CallResultCallback(void* pContext, int32_t nResult);
  static void CallEventCallback(void* pArg, sonavi_event_t* pEvent);
  static void CallPeerVideoFrameCallback(void* pArg, sonavi_video_param_t* pParam);
  static void CallScreenShareFrameCallback(void* pArg, sonavi_video_param_t* pParam);

 private:
  ~SonaviCallImpl() override;

  // SessionLife
  void LetGo() override;
  void HandleRelayedEvent(CoreEventParam* pCoreEventParam) override { HandleCallEvent(pCoreEventParam); }

  int32_t PutAudioFrame(SAudioFrame* pFrame);
  int32_t PullAudioFrame(SAudioFrame* pFrame);

  void _ReleaseCallResource();
  void _ReleaseCore();
  void _CreateCallObjects(sonavi_call_t* pCoreCall);

  std::atomic<sonavi_call_t*> m_psonavi_call{nullptr};
  CallInitParam* m_pCallInitParam = nullptr;
  std::atomic<bool> m_bPlayEndTone{false};
  bool m_bPeerPreparation = false;
  std::atomic<bool> m_bPeerOnHold{false};
  std::atomic<bool> m_bVideoCall{false};
  std::atomic<int32_t> m_nMyAudioLevel{0};
  std::atomic<int32_t> m_nPeerAudioLevel{0};
  AudioDevice* m_pAudioOutputDevice OSM_GUARDED_BY(m_mtxAudioDevices) = nullptr;
  AudioDevice* m_pAudioInputDevice OSM_GUARDED_BY(m_mtxAudioDevices) = nullptr;
  VideoCapturer* m_pVideoCapturer OSM_GUARDED_BY(m_mtxVideoCapturer) = nullptr;
  VideoRender* m_pPeerVideoRender OSM_GUARDED_BY(m_mtxPeerVideoRender) = nullptr;
  VideoCapturer* m_pScreenShareCapturer OSM_GUARDED_BY(m_mtxScreenShareCapturer) = nullptr;
  VideoRender* m_pScreenShareRender OSM_GUARDED_BY(m_mtxScreenShareRender) = nullptr;
  WavPlayer* m_pRingTonePlayer = nullptr;
  WavPlayer* m_pRingBackTonePlayer = nullptr;
  WavPlayer* m_pEndTonePlayer = nullptr;
  WavPlayer* m_pHoldTonePlayer = nullptr;
  std::atomic<int32_t> m_eCallState{CALL_STATE_NONE};
  // HandleCallEvent runs whole under m_mtxCallEvent, so that the sink is
  // not let go while an event is being told to it.
  osm::RecursiveMutex m_mtxCallEvent;
  osm::RecursiveMutex m_mtxMyAudioReceivers;
  osm::RecursiveMutex m_mtxPeerAudioReceivers;
  osm::RecursiveMutex m_mtxMyVideoReceivers;
  osm::RecursiveMutex m_mtxPeerVideoReceivers;
  osm::RecursiveMutex m_mtxVideoCapturer;
  osm::RecursiveMutex m_mtxAudioDevices;
  osm::RecursiveMutex m_mtxPeerVideoRender;
  osm::RecursiveMutex m_mtxScreenShareRender;
  osm::RecursiveMutex m_mtxScreenShareCapturer;
  std::vector<ICallAudioReceiver*> m_vecMyAudioReceivers OSM_GUARDED_BY(m_mtxMyAudioReceivers);
  std::vector<ICallAudioReceiver*> m_vecPeerAudioReceivers OSM_GUARDED_BY(m_mtxPeerAudioReceivers);
  std::vector<ICallVideoReceiver*> m_vecMyVideoReceivers OSM_GUARDED_BY(m_mtxMyVideoReceivers);
  std::vector<ICallVideoReceiver*> m_vecPeerVideoReceivers OSM_GUARDED_BY(m_mtxPeerVideoReceivers);
  osm::RecursiveMutex m_mtxScreenShareReceiver;
  ICallVideoReceiver* m_pScreenShareVideoReceiver OSM_GUARDED_BY(m_mtxScreenShareReceiver) = nullptr;
  ContentShareCall* m_pContentShareCall = nullptr;
  DataSessionCall* m_pDataSessionCall = nullptr;
  ICallEvent* m_pCallEvent OSM_GUARDED_BY(m_mtxCallEvent) = nullptr;
  // The devices, capturers and media paths the call shares with the
  // conference, on the members above.
  SessionMedia m_media;
};

}  // namespace Sonavi
