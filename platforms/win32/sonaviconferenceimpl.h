// The conference behind the exported SonaviConference: it starts the devices
// and the camera, hands the core its join record, keeps the table of peers,
// moves audio (with per-peer levels) and video between the devices, the
// capturers and the core, plays the end tone, and turns every core event
// into a callback of the application's IConferenceEvent on the event
// window's thread.
//
// Threads: application operations and HandleConfEvent on the application's
// thread; DidCapture and WillPlay on the audio devices' threads; onCapture on
// the capturers' delivery threads; the received-frame handlers, the result
// callback and the gain recommendations on core threads. Locks, always
// taken in this order: m_csConference, then m_csPeerTable; the receiver and
// capture locks guard their own lists. What the media threads read without
// a lock is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "sdk/core/sonavicore.h"
#include "sonavi_params.h"
#include "sonavieventmanager.h"
#include "sonavimanager.h"
#include "sonavisessionlife.h"
#include "sonavisessionmedia.h"

namespace Sonavi {

class ContentShareConference;
class DataSessionConference;
class SubGroupConference;
class WavPlayer;

// The starter the SDK manager uses for JoinConference.
const ConferenceStarter* SonaviConferenceStarter();

// The longest wait for the end tone when the conference's resources go.
inline constexpr int32_t kConferenceEndToneWaitMs = 3000;

class SonaviConferenceImpl final : public SonaviConference,
                                   public IAudioDeviceInputDelegate,
                                   public IAudioDeviceOutputDelegate,
                                   public IVideoCaptureDelegate,
                                   public IAudioDeviceVolumeChangedEvent,
                                   public ConferenceEventTarget,
                                   public SessionLife {
 public:
  // Conference states.
  static constexpr int32_t kStateIdle = 0;
  static constexpr int32_t kStateConnected = 1;
  static constexpr int32_t kStateDisconnected = 2;

  explicit SonaviConferenceImpl(ConferenceJoinParam* pJoinParam);
  SonaviConferenceImpl(const SonaviConferenceImpl&) = delete;
  SonaviConferenceImpl& operator=(const SonaviConferenceImpl&) = delete;

  // Started by the SDK manager right after construction.
  SStartResult Join();

  // Base
  uint32_t AddRef() override;
  uint32_t Release() override;

  // IVideoCapturerChange
  bool AddMyVideoCapturer(VideoCapturer* pCapturer) override;
  bool RemoveMyVideoCapturer() override;
  bool ChangeMyVideoCapturer(VideoCapturer* pCapturer) override;

  // SonaviConference
  bool Leave(EDisconnectReason eReason) override;
  bool RegisterConferenceEvent(IConferenceEvent* pEvent) override;
  bool MuteMyAudio(void* pUserData, IResultHandler* pHandler, void* pShareUserData,
                   IResultHandler* pShareHandler) override;
  bool UnmuteMyAudio(void* pUserData, IResultHandler* pHandler, void* pShareUserData,
                     IResultHandler* pShareHandler) override;
  bool IsMyAudioMuted() override;
  bool PauseMyVideo(void* pUserData, IResultHandler* pHandler, void* pShareUserData,
                    IResultHandler* pShareHandler) override;
  bool ResumeMyVideo(void* pUserData, IResultHandler* pHandler, void* pShareUserData,
                     IResultHandler* pShareHandler) override;
  bool IsMyVideoPaused() override;
  bool SetAudioInputDevice(AudioDevice* pDevice) override;
  bool SetAudioOutputDevice(AudioDevice* pDevice) override;
  bool RegisterMyAudioReceiver(IConferenceAudioReceiver* pReceiver) override;
  bool RegisterPeersAudioReceiver(IConferenceAudioReceiver* pReceiver) override;
  bool DeregisterMyAudioReceiver(IConferenceAudioReceiver* pReceiver) override;
  bool DeregisterPeersAudioReceiver(IConferenceAudioReceiver* pReceiver) override;
  bool RequestPeerVideo(const char* szPeerUserId, const char* szPeerServiceId, const char* szSubGroupName,
                        EVideoResolution eResolution, void* pUserData, IRequestVideoResultHandler* pHandler) override;
  bool StopPeerVideo(const char* szPeerUserId, const char* szPeerServiceId, const char* szSubGroupName,
                     void* pUserData, IRequestVideoResultHandler* pHandler) override;
  bool AddPeerRender(const char* szPeerUserId, const char* szPeerServiceId, VideoRender* pRender) override;
  bool RemovePeerRender(const char* szPeerUserId, const char* szPeerServiceId, VideoRender* pRender) override;
  bool RegisterMyVideoReceiver(IConferenceVideoReceiver* pReceiver) override;
  bool RegisterPeersVideoReceiver(IConferenceVideoReceiver* pReceiver) override;
  bool RegisterMyScreenShareReceiver(IConferenceVideoReceiver* pReceiver) override;
  bool RegisterPeerScreenShareReceiver(IConferenceVideoReceiver* pReceiver) override;
  bool DeregisterMyVideoReceiver(IConferenceVideoReceiver* pReceiver) override;
  bool DeregisterPeerVideoReceiver(IConferenceVideoReceiver* pReceiver) override;
  bool DeregisterMyScreenShareReceiver() override;
  bool DeregisterPeerScreenShareReceiver() override;
  bool GetPeerList(ConferencePeerInfo* pPeers, size_t nCapacity, size_t* pnCount) override;
  bool CopyPeerList(ConferencePeerInfo* pPeers, size_t nCapacity, size_t* pnCount) override;
  bool SendShortData(SShortData* pData, SPeerId* pTargets, int32_t nTargetCount, void* pUserData,
                     IResultHandler* pHandler) override;
  bool SendShortDataToAllPeers(SShortData* pData, void* pUserData, IResultHandler* pHandler) override;
  bool EnableVideoSend(VideoCapturer* pCapturer, void* pUserData, IResultHandler* pHandler) override;
  bool DisableVideoSend(void* pUserData, IResultHandler* pHandler) override;
  int32_t GetMyAudioLevel() override;
  int32_t GetPeerAudioLevel() override;
  int32_t GetConferenceDuration() override;
  bool Hold(const char* szReason, void* pUserData, IResultHandler* pHandler) override;
  bool Unhold(void* pUserData, IResultHandler* pHandler) override;
  bool RequestMutePeerAudioSend(const char* szPeerUserId, const char* szPeerServiceId, bool bMute, void* pUserData,
                                IResultHandler* pHandler) override;
  bool RequestMuteAllPeerAudioSend(bool bMute, void* pUserData, IResultHandler* pHandler) override;
  bool GetPeerVideoPauseState(const char* szPeerUserId, const char* szPeerServiceId, bool* pbPaused,
                              int32_t* pnReason) override;
  bool SilencePeerAudio(bool bSilence, void* pUserData, IResultHandler* pHandler) override;
  bool IsPeerAudioSilenced() override;
  bool StartMyScreenShare(void* pUserData, IResultHandler* pHandler) override;
  bool StopMyScreenShare(int32_t nStopReason, void* pUserData, IResultHandler* pHandler) override;
  bool StopMyScreenShare(void* pUserData, IResultHandler* pHandler) override;
  bool PausePeerScreenShare(const char* szPeerUserId, const char* szPeerServiceId, void* pUserData,
                            IResultHandler* pHandler) override;
  bool ResumePeerScreenShare(const char* szPeerUserId, const char* szPeerServiceId, void* pUserData,
                             IResultHandler* pHandler) override;
  bool SetMyScreenShareCapturer(VideoCapturer* pCapturer) override;
  bool AddPeerScreenShareRender(const char* szPeerUserId, const char* szPeerServiceId, VideoRender* pRender) override;
  bool RemovePeerScreenShareRender(const char* szPeerUserId, const char* szPeerServiceId,
                                   VideoRender* pRender) override;
  bool SetNoiseSuppressor(bool bEnable, void* pUserData, IResultHandler* pHandler) override;
  bool AudioSendSetHighPriority(bool bHighPriority, void* pUserData, IResultHandler* pHandler) override;
  bool GetContentShareInterface(ContentShareInterface** ppContentShareInterface) override;
  bool GetDataSessionInterface(DataSessionInterface** ppDataSessionInterface) override;
  bool GetSubGroupInterface(SubGroupInterface** ppSubGroupInterface) override;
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
  void HandleConfEvent(CoreEventParam* pCoreEventParam) override;

  IAudioDeviceInputDelegate* GetAudioDeviceInputDelegate();
  IAudioDeviceOutputDelegate* GetAudioDeviceOutputDelegate();

  // Started by CONF_CONNECTED; the recommendations of the core.
  bool ConfigureInteractiveAudioGainControl();
  bool ProcessIagcRecommandEvent(sonavi_audio_hw_type_e eType, float fLevel);

  // The received-frame handlers of the core's two video callbacks.
  void HandleVideoFrame(const sonavi_video_param_t* pParam);
  void HandleScreenShareFrame(const sonavi_video_param_t* pParam);

  // The core peer info of a peer key, no reference added; false, the out
  // value untouched, without a core conference or for an unknown key.
  bool _GetCoreInfo(std::string strPeerKey, sonavi_peer_info_t** ppCoreInfo);

  // Core callbacks (the user pointer is the conference; the context a
  // result context). The core may still call them after the application
  // let go of the conference: it then lives on, silent, until the core's
  // DISCONNECTED (SessionLife).
  static void ConferenceEventCallback(void* pArg, sonavi_event_t* pEvent);
  static void ConferenceVideoFrameCallback(void* pArg, sonavi_video_param_t* pParam);
  static void ConferenceScreenShareFrameCallback(void* pArg, sonavi_video_param_t* pParam);
  static void PresentationRequestCallback(void* pContext, const char* szUserId, const char* szServiceId,
                                          const char* szSubGroupName, bool bResult, const char* szReason);
  static bool ConferenceIagcLevelHandler(void* pUser, sonavi_audio_hw_type_e eType, float fLevel);

 private:
  ~SonaviConferenceImpl() override;

  // SessionLife
  void LetGo() override;
  void HandleRelayedEvent(CoreEventParam* pCoreEventParam) override { HandleConfEvent(pCoreEventParam); }

  void _ReleaseCore();
  void _ReleaseConferenceResources();
  void _ProcessConnectedParam(SConferenceUpdateParam* pUpdate, CoreEventParam* pEvent);
  void _ProcessDisconnectedParam(SConferenceUpdateParam* pUpdate, CoreEventParam* pEvent);
  void _FreeConferenceUpdateParam(SConferenceUpdateParam* pUpdate);
  bool _GetPeerInfoFromCoreInfo(sonavi_peer_info_t* pCoreInfo, const sonavi_subgrp_names_t* pNames,
                                ConferencePeerInfo* pInfo);
  bool _CopyPeerInfo(ConferencePeerInfo* pDst, const ConferencePeerInfo* pSrc);
  // RequestPeerVideo (bRequest) and StopPeerVideo.
  bool _RequestVideo(const char* szOrigin, bool bRequest, const char* szPeerUserId, const char* szPeerServiceId,
                     const char* szSubGroupName, int32_t nResolution, void* pUserData,
                     IRequestVideoResultHandler* pHandler);

  using RenderTable = std::unordered_map<std::string, std::vector<VideoRender*>>;
  using PeerTable = std::unordered_map<std::string, ConferencePeerInfo*>;

  std::atomic<sonavi_conference_t*> m_psonavi_conference{nullptr};
  ConferenceJoinParam* m_pJoinParam = nullptr;
  bool m_bVideoCall = false;
  std::atomic<bool> m_bPlayEndTone{false};
  std::atomic<int32_t> m_nMyAudioLevel{0};
  std::atomic<int32_t> m_nPeerAudioLevel{0};
  std::atomic<int32_t> m_eConferenceState{kStateIdle};
  AudioDevice* m_pAudioOutputDevice OSM_GUARDED_BY(m_csConference) = nullptr;
  AudioDevice* m_pAudioInputDevice OSM_GUARDED_BY(m_csConference) = nullptr;
  WavPlayer* m_pEndTonePlayer = nullptr;
  VideoCapturer* m_pVideoCapturer OSM_GUARDED_BY(m_csConference) = nullptr;
  IConferenceEvent* m_pConferenceEvent OSM_GUARDED_BY(m_csConference) = nullptr;
  std::vector<IConferenceAudioReceiver*> m_vecMyAudioReceivers OSM_GUARDED_BY(m_csAudioReceivers);
  std::vector<IConferenceAudioReceiver*> m_vecPeersAudioReceivers OSM_GUARDED_BY(m_csAudioReceivers);
  std::vector<IConferenceVideoReceiver*> m_vecMyVideoReceivers OSM_GUARDED_BY(m_csVideoCapture);
  std::vector<IConferenceVideoReceiver*> m_vecPeersVideoReceivers OSM_GUARDED_BY(m_csConference);
  RenderTable m_mapPeerRenders OSM_GUARDED_BY(m_csConference){8};
  PeerTable m_mapPeers OSM_GUARDED_BY(m_csPeerTable){8};
  std::vector<ConferencePeerInfo*> m_vecAudioParticipants OSM_GUARDED_BY(m_csPeerTable);
  RenderTable m_mapPeerScreenShareRenders OSM_GUARDED_BY(m_csConference){8};
  VideoCapturer* m_pScreenShareCapturer OSM_GUARDED_BY(m_csVideoCapture) = nullptr;
  IConferenceVideoReceiver* m_pPeerScreenShareReceiver OSM_GUARDED_BY(m_csConference) = nullptr;
  IConferenceVideoReceiver* m_pMyScreenShareReceiver OSM_GUARDED_BY(m_csVideoCapture) = nullptr;
  ContentShareConference* m_pContentShareConference = nullptr;
  DataSessionConference* m_pDataSessionConference = nullptr;
  SubGroupConference* m_pSubGroupConference = nullptr;
  osm::RecursiveMutex m_csConference;
  osm::RecursiveMutex m_csAudioReceivers;
  osm::RecursiveMutex m_csPeerTable;
  osm::RecursiveMutex m_csVideoCapture;
  // Key buffers of the media paths, grown once and reused so the paths
  // allocate nothing per block: the playout path's under m_csPeerTable,
  // the received-video path's under m_csConference.
  std::string m_strPlayoutKey OSM_GUARDED_BY(m_csPeerTable);
  std::string m_strVideoKey OSM_GUARDED_BY(m_csConference);
  // The devices, capturers and media paths the conference shares with the
  // 1:1 call, on the members above.
  SessionMedia m_media;
};

}  // namespace Sonavi
