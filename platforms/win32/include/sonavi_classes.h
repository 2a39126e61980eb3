// The exported classes of the Sonavi interface: the abstract classes that the
// library implements and the callback interfaces that the application
// implements. The order of the virtual operations is the order of their
// dispatch-table slots and is part of the interface: an application calls
// the operations by slot. Do not reorder, insert or remove a declaration.
//
// Reference counting: every library-implemented class derives first from
// Base. A new object has the count 1; AddRef and Release return the new
// count; the Release that reaches 0 destroys the object. Objects handed out
// by a factory or a getter carry one reference the caller releases. Objects
// passed into the library are retained while kept. Callback interfaces (I...)
// are not counted: the application keeps them alive while registered.
//
// Asynchronous requests take (user data, IResultHandler*) as their last two
// arguments; true means the request was accepted and its outcome will reach
// the handler (which may be null: the outcome is then dropped).
#pragma once

#include "sonavi_types.h"

// Public default, copy and move constructors and assignments, defined in the
// library so that the dispatch tables are emitted and exported there.
#define SONAVI_EXPORT_FORM(C)      \
 public:                           \
  C();                             \
  C(const C&);                     \
  C(C&&) noexcept;                 \
  C& operator=(const C&);          \
  C& operator=(C&&) noexcept;

namespace Sonavi {

class AudioDevice;
class AudioManager;
class ContentShareInterface;
class DataSessionInterface;
class SonaviCall;
class SonaviConference;
class SubGroup;
class SubGroupInterface;
class SubGroupPeerInfo;
class VideoCapturer;
class VideoRender;
class IVideoInterceptorDelegate;

class SONAVI_API Base {
  SONAVI_EXPORT_FORM(Base)
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
};

// ---------------------------------------------------------------------------
// Callback interfaces implemented by the application.

class SONAVI_API IResultHandler {
  SONAVI_EXPORT_FORM(IResultHandler)
  virtual void OnResult(void* pUserData, bool bSuccess) = 0;
};

class SONAVI_API IRequestVideoResultHandler {
  SONAVI_EXPORT_FORM(IRequestVideoResultHandler)
  virtual void OnRequestVideoResult(SonaviConference* pConference, SRequestVideoResult* pResult,
                                    void* pUserData) = 0;
};

class SONAVI_API ISubscribeSubGroupResultHandler {
  SONAVI_EXPORT_FORM(ISubscribeSubGroupResultHandler)
  virtual void OnSubscribeResult(SubGroup* pSubGroup, bool bSuccess, int32_t nFailReason,
                                 void* pUserData) = 0;
};

class SONAVI_API IUnsubscribeSubGroupResultHandler {
  SONAVI_EXPORT_FORM(IUnsubscribeSubGroupResultHandler)
  virtual void OnUnsubscribeResult(SubGroup* pSubGroup, bool bSuccess, int32_t nFailReason,
                                   void* pUserData) = 0;
};

class SONAVI_API ISubGroupEvent {
  SONAVI_EXPORT_FORM(ISubGroupEvent)
  virtual void OnPeerUpdate(SubGroupInterface* pSubGroupInterface, SSubGroupPeerUpdate* pUpdate) = 0;
  virtual void OnVideoUpdate(SubGroupInterface* pSubGroupInterface, SSubGroupVideoUpdate* pUpdate) = 0;
};

class SONAVI_API IAudioDeviceEvent {
  SONAVI_EXPORT_FORM(IAudioDeviceEvent)
  virtual void OnDefaultDeviceChanged(const SAudioDeviceInfo* pInfo) = 0;
  virtual void OnDeviceAdded(const SAudioDeviceInfo* pInfo) = 0;
  virtual void OnDeviceRemoved(const SAudioDeviceInfo* pInfo) = 0;
};

class SONAVI_API IAudioDeviceVolumeChangedEvent {
  SONAVI_EXPORT_FORM(IAudioDeviceVolumeChangedEvent)
  virtual void OnNotify(AudioDevice* pAudioDevice, const SAudioDeviceVolumeInfo* pInfo) = 0;
};

class SONAVI_API IAudioDeviceInputDelegate {
  SONAVI_EXPORT_FORM(IAudioDeviceInputDelegate)
  virtual bool DidCapture(SAudioFrame* pFrame) = 0;
};

class SONAVI_API IAudioDeviceOutputDelegate {
  SONAVI_EXPORT_FORM(IAudioDeviceOutputDelegate)
  // Fills the block; the device plays unFrameCount samples afterwards.
  virtual bool WillPlay(SAudioFrame* pFrame) = 0;
};

class SONAVI_API IVideoCaptureDelegate {
  SONAVI_EXPORT_FORM(IVideoCaptureDelegate)
  virtual void onCapture(VideoCapturer* pCapturer, SVideoFrame* pFrame) = 0;
};

class SONAVI_API IVideoCaptureDeviceEvent {
  SONAVI_EXPORT_FORM(IVideoCaptureDeviceEvent)
  virtual void OnDeviceAdded(const SCameraInfo* pInfo) = 0;
  virtual void OnDeviceRemoved(const SCameraInfo* pInfo) = 0;
};

// Raised by the window capturer.
class SONAVI_API IVideoCapturerEvent {
  SONAVI_EXPORT_FORM(IVideoCapturerEvent)
  virtual void OnCapturerEvent(const SWindowCaptureEvent* pEvent) = 0;
};

class SONAVI_API IVideoRenderEvent {
  SONAVI_EXPORT_FORM(IVideoRenderEvent)
  virtual void OnFirstVideoFrame(VideoRender* pRender) = 0;
  virtual void OnRenderError(VideoRender* pRender) = 0;
};

class SONAVI_API IVideoInterceptor {
  SONAVI_EXPORT_FORM(IVideoInterceptor)
  // The frame to deliver now, or null to hold the frame back.
  virtual SVideoFrame* InterceptVideoFrame(SVideoFrame* pFrame) = 0;
  virtual void SetInterceptorDelegate(IVideoInterceptorDelegate* pDelegate) = 0;
  virtual void ResetInterceptorDelegate() = 0;
};

// Implemented by the capturer: delivers a processed frame.
class SONAVI_API IVideoInterceptorDelegate {
  SONAVI_EXPORT_FORM(IVideoInterceptorDelegate)
  virtual bool OnInterceptedVideoFrame(SVideoFrame* pFrame) = 0;
};

class SONAVI_API ICallAudioReceiver {
  SONAVI_EXPORT_FORM(ICallAudioReceiver)
  virtual void OnAudio(SAudioFrame* pFrame) = 0;
};

class SONAVI_API ICallVideoReceiver {
  SONAVI_EXPORT_FORM(ICallVideoReceiver)
  virtual void OnVideo(SVideoFrame* pFrame) = 0;
};

class SONAVI_API IConferenceAudioReceiver {
  SONAVI_EXPORT_FORM(IConferenceAudioReceiver)
  virtual void OnAudio(SAudioFrame* pFrame) = 0;
};

// My own video carries a single blank as both ids.
class SONAVI_API IConferenceVideoReceiver {
  SONAVI_EXPORT_FORM(IConferenceVideoReceiver)
  virtual void OnVideo(SVideoFrame* pFrame, const char* szPeerUserId, const char* szPeerServiceId) = 0;
};

class SONAVI_API ICallEvent {
  SONAVI_EXPORT_FORM(ICallEvent)
  virtual void OnConnected(SonaviCall* pCall, const SCallConnectedParam* pParam) = 0;
  virtual void OnWaitAnswer(SonaviCall* pCall) = 0;
  virtual void OnVerified(SonaviCall* pCall, const SCallInitData* pPeerInitData) = 0;
  virtual void OnPreparationFinished(SonaviCall* pCall) = 0;
  virtual void OnDisconnected(SonaviCall* pCall, const SCallDisconnectedParam* pParam) = 0;
  virtual void OnPeerVideoUpdated(SonaviCall* pCall, const SCallPeerVideoUpdateParam* pParam) = 0;
  virtual void OnShortDataReceived(SonaviCall* pCall, const SCallShortDataParam* pParam) = 0;
  virtual void OnVideoEnabledByPeer(SonaviCall* pCall, bool bMyVideoEnabled) = 0;
  virtual void OnVideoDisabledByPeer(SonaviCall* pCall, int32_t nReason) = 0;
  virtual void OnPeerHold(SonaviCall* pCall, const char* szHoldReason) = 0;
  virtual void OnPeerUnhold(SonaviCall* pCall) = 0;
  virtual void OnNetworkUnavailable(SonaviCall* pCall, bool bPeerSide, uint32_t nSecondsUntilRelease) = 0;
  virtual void OnNetworkReavailable(SonaviCall* pCall, bool bPeerSide) = 0;
  virtual void OnPeerMicStatusChanged(SonaviCall* pCall, bool bMuted) = 0;
  virtual void OnAudioSendMuteRequested(SonaviCall* pCall, bool bMute) = 0;
  virtual void OnPeerScreenShareStarted(SonaviCall* pCall) = 0;
  virtual void OnPeerScreenShareStopped(SonaviCall* pCall, bool bHasReason, int32_t nReason) = 0;
};

class SONAVI_API IConferenceEvent {
  SONAVI_EXPORT_FORM(IConferenceEvent)
  virtual void OnConnected(SonaviConference* pConference, const SConferenceConnectedParam* pParam) = 0;
  virtual void OnDisconnected(SonaviConference* pConference, const SConferenceDisconnectedParam* pParam) = 0;
  virtual void OnPeerListUpdated(SonaviConference* pConference, const SConferenceUpdateParam* pParam) = 0;
  virtual void OnShortDataReceived(SonaviConference* pConference, const SConferenceShortDataParam* pParam) = 0;
  virtual void OnPeerVideoUpdated(SonaviConference* pConference,
                                  const SConferencePeerVideoUpdateParam* pParam) = 0;
  virtual void OnPeerHold(SonaviConference* pConference, const char* szHoldReason) = 0;
  virtual void OnPeerUnhold(SonaviConference* pConference) = 0;
  virtual void OnPeerMicStatusChanged(SonaviConference* pConference, const SPeerId* pPeer, bool bMuted) = 0;
  virtual void OnAudioSendMuteRequested(SonaviConference* pConference, const SPeerId* pPeer, bool bMute) = 0;
  virtual void OnPeerScreenShareStarted(SonaviConference* pConference, const char* szPeerUserId,
                                        const char* szPeerServiceId) = 0;
  virtual void OnPeerScreenShareStopped(SonaviConference* pConference, const char* szPeerUserId,
                                        const char* szPeerServiceId, bool bHasReason, int32_t nReason) = 0;
  virtual void OnAppControlMessageReceived(SonaviConference* pConference, const char* pData, int32_t nSize) = 0;
  virtual void OnBadNetworkDetected(SonaviConference* pConference, int32_t nSecondsUntilDisconnect) = 0;
  virtual void OnBadNetworkResolved(SonaviConference* pConference) = 0;
};

class SONAVI_API IContentShareEvent {
  SONAVI_EXPORT_FORM(IContentShareEvent)
  virtual void OnPeerSetSharedContents(ContentShareInterface* pInterface, const char* szPeerUserId,
                                       const char* szPeerServiceId, int32_t nAgeMs, const void* pData,
                                       uint32_t unSize) = 0;
  virtual void OnPeerUnsetSharedContents(ContentShareInterface* pInterface, const char* szPeerUserId,
                                         const char* szPeerServiceId) = 0;
  virtual void OnPeerSetExclusivelySharedContents(ContentShareInterface* pInterface, const char* szPeerUserId,
                                                  const char* szPeerServiceId, int32_t nAgeMs,
                                                  const void* pData, uint32_t unSize) = 0;
  virtual void OnPeerUnsetExclusivelySharedContents(ContentShareInterface* pInterface, const char* szPeerUserId,
                                                    const char* szPeerServiceId) = 0;
  virtual void OnPeerSetRoomSharedContents(ContentShareInterface* pInterface, const char* szPeerUserId,
                                           const char* szPeerServiceId, int32_t nAgeMs, const void* pData,
                                           uint32_t unSize) = 0;
  virtual void OnPeerUnsetRoomSharedContents(ContentShareInterface* pInterface, const char* szPeerUserId,
                                             const char* szPeerServiceId) = 0;
};

class SONAVI_API IDataSessionEvent {
  SONAVI_EXPORT_FORM(IDataSessionEvent)
  virtual void OnDataSessionIncoming(DataSessionInterface* pSession, int nStreamId, int nType) = 0;
};

// Called on engine threads.
class SONAVI_API IDataSessionReceiver {
  SONAVI_EXPORT_FORM(IDataSessionReceiver)
  virtual void OnDataSessionReceived(DataSessionInterface* pSession, uint32_t unStreamId,
                                     const SDataSessionFrame* pFrame) = 0;
};

class SONAVI_API IDataSessionExceptionHandler {
  SONAVI_EXPORT_FORM(IDataSessionExceptionHandler)
  virtual void OnDataSessionException(void* pUserData, int nCode, bool bFlag) = 0;
};

// Implemented by the library: the second base of SonaviCall and
// SonaviConference.
class SONAVI_API IVideoCapturerChange {
  SONAVI_EXPORT_FORM(IVideoCapturerChange)
  virtual bool AddMyVideoCapturer(VideoCapturer* pCapturer) = 0;
  virtual bool RemoveMyVideoCapturer() = 0;
  virtual bool ChangeMyVideoCapturer(VideoCapturer* pCapturer) = 0;
};

// ---------------------------------------------------------------------------
// Classes implemented by the library.

class SONAVI_API LogStorageInterface : public Base {
  SONAVI_EXPORT_FORM(LogStorageInterface)
  // Bytes written into the buffer (zlib-compressed when asked); 0 on failure.
  virtual uint64_t Flush(bool bCompressWithZlib, void* pBuffer, size_t nBufferSize) = 0;
  virtual ELogStorageType GetType() = 0;
};

class SONAVI_API AudioDevice : public Base {
  SONAVI_EXPORT_FORM(AudioDevice)
  virtual bool Start() = 0;
  virtual bool IsStarted() = 0;
  virtual int32_t GetDataFlow() = 0;  // 1 input, 2 output
  virtual bool SetDeviceVolume(float fVolume) = 0;
  virtual bool GetDeviceVolume(float* pfVolume) = 0;
  virtual bool RegisterAudioDeviceDelegate(IAudioDeviceOutputDelegate* pDelegate) = 0;
  virtual bool RegisterAudioDeviceDelegate(IAudioDeviceInputDelegate* pDelegate) = 0;
  virtual bool DeregisterAudioDeviceDelegate(IAudioDeviceOutputDelegate* pDelegate) = 0;
  virtual bool DeregisterAudioDeviceDelegate(IAudioDeviceInputDelegate* pDelegate) = 0;
  virtual bool GetPeakValue(float* pfPeak);  // false unless implemented
  virtual bool AddVolumeChangedEvent(IAudioDeviceVolumeChangedEvent* pt) = 0;
  virtual bool RemoveVolumeChangedEvent(IAudioDeviceVolumeChangedEvent* pEvent) = 0;
  virtual bool PlayWavFile(const char* szPath, int32_t nRepeatCount) = 0;
  virtual bool StopWavFile() = 0;
};

class SONAVI_API AudioManager : public Base {
  SONAVI_EXPORT_FORM(AudioManager)
  virtual AudioDevice* CreateAudioDevice(const SAudioDeviceInfo* pInfo) = 0;
  virtual bool GetAudioInputDeviceInfoList(SAudioDeviceInfo* pInfos, size_t nCapacity, size_t* pnCount) = 0;
  virtual bool GetAudioOutputDeviceInfoList(SAudioDeviceInfo* pInfos, size_t nCapacity, size_t* pnCount) = 0;
  virtual bool GetDefaultAudioInputDeviceInfo(SAudioDeviceInfo* pInfo) = 0;
  virtual bool GetDefaultAudioOutputDeviceInfo(SAudioDeviceInfo* pInfo) = 0;
  virtual bool RegisterAudioDeviceEvent(IAudioDeviceEvent* pEvent) = 0;
  virtual bool DeregisterAudioDeviceEvent() = 0;

  // Copies flow, form factor and both whole text arrays; false, writing
  // nothing, when either pointer is null.
  static bool CopySAudioDeviceInfo(SAudioDeviceInfo* dst, const SAudioDeviceInfo* src);
};

class SONAVI_API VideoRender : public Base {
 public:
  VideoRender();
  VideoRender(const VideoRender&);
  VideoRender& operator=(const VideoRender&);

  virtual bool RenderVideoFrame(SVideoFrame* pVideoFrame) = 0;
  virtual bool RegisterRenderEvent(IVideoRenderEvent* pDelegate) = 0;
  virtual bool DeregisterRenderEvent() = 0;
  virtual void ResetFirstFrameEvent() = 0;
  virtual bool SetVideoAspectRatioMode(EVideoAspectRatioMode eMode) = 0;
  virtual EVideoAspectRatioMode GetVideoAspectRatioMode() = 0;
  virtual void SetMirror(bool bMirror) = 0;
  virtual bool IsMirror() = 0;
  virtual void SetBackgroundColor(COLORREF color) = 0;

  // The render system's start-up and shut-down, and a render drawing into
  // the given window (null on failure).
  static VideoRender* CreateRender(HWND hWnd);
  static bool Initialize();
  static bool Finalize();
  static bool IsInitialized();

 protected:
  virtual ~VideoRender();
};

class SONAVI_API VideoCapturer : public Base {
  SONAVI_EXPORT_FORM(VideoCapturer)
  virtual bool Start() = 0;
  virtual bool Pause();   // false unless implemented
  virtual bool Resume();  // false unless implemented
  virtual bool IsRunning() = 0;
  virtual bool RegisterCaptureDelegate(IVideoCaptureDelegate* pDelegate) = 0;
  virtual bool DeregisterCaptureDelegate(IVideoCaptureDelegate* pDelegate) = 0;
  virtual bool RegisterCapturerEvent(IVideoCapturerEvent* pEvent);  // false unless implemented
  virtual bool DeregisterCapturerEvent();                           // false unless implemented
  virtual bool AddPreviewRender(VideoRender* pRender) = 0;
  virtual bool RemovePreviewRender(VideoRender* pRender) = 0;
  virtual void SetVideoMirror(bool bMirror);  // nothing unless implemented
  virtual bool IsVideoMirrored();             // false unless implemented
  virtual bool RegisterVideoInterceptor(IVideoInterceptor* pInterceptor);  // false unless implemented
  virtual bool DeregisterVideoInterceptor();                               // false unless implemented
  virtual EVideoCapturerType GetCapturerType() = 0;
  virtual bool GetCapturerInfo(SCameraInfo* pInfo) = 0;
};

class SONAVI_API VideoCaptureManager : public Base {
  SONAVI_EXPORT_FORM(VideoCaptureManager)
  virtual bool GetCapturerInfos(SWindowInfo* pInfos, size_t nCapacity, size_t* pnCount) = 0;
  virtual bool GetCapturerInfos(SScreenInfo* pInfos, size_t nCapacity, size_t* pnCount) = 0;
  virtual bool GetCapturerInfos(SCameraInfo* pInfos, size_t nCapacity, size_t* pnCount) = 0;
  virtual bool GetCapturerCount(EVideoCapturerType eType, size_t* pnCount) = 0;
  virtual VideoCapturer* CreateVideoCapturer(const SWindowInfo* pInfo) = 0;
  virtual VideoCapturer* CreateVideoCapturer(const SScreenInfo* pInfo) = 0;
  virtual VideoCapturer* CreateVideoCapturer(const SCameraInfo* pInfo) = 0;
  virtual bool RegisterDeviceEvent(IVideoCaptureDeviceEvent* pEvent) = 0;
  virtual bool DegisterDeviceEvent() = 0;

  // Field-by-field copies (texts as terminated strings); false, copying
  // nothing, when either pointer is null.
  static bool CopyVideoCapturerInfo(SCameraInfo* dst, const SCameraInfo* src);
  static bool CopyVideoCapturerInfo(SScreenInfo* dst, const SScreenInfo* src);
  static bool CopyVideoCapturerInfo(SWindowInfo* dst, const SWindowInfo* src);
};

// Not exported: the application only receives objects made by the library.
class SubGroupPeerInfo : public Base {
 public:
  virtual const char* UserId() = 0;
  virtual const char* ServiceId() = 0;
  virtual bool SendingVideo() = 0;
  virtual uint8_t AudioVolumeSetting() = 0;

 protected:
  virtual ~SubGroupPeerInfo() = default;
};

class SONAVI_API SubGroup : public Base {
  SONAVI_EXPORT_FORM(SubGroup)
  virtual bool GetPeerList(SubGroupPeerInfo** ppPeers, size_t nCapacity, size_t* pnCount) = 0;
  virtual size_t GetPeerListLength() = 0;
  virtual bool IsAudioRecvSilenced() = 0;
  virtual bool IsAudioRecvAutoVolumeControlEnabled() = 0;
  virtual const char* GetSubGroupName() = 0;
  virtual ESubGroupPeerUpdateType GetPeerUpdateType() = 0;
  virtual bool EnableVideoUpdate() = 0;
  virtual bool IsSubscribed() = 0;
};

class SONAVI_API SubGroupInterface : public Base {
  SONAVI_EXPORT_FORM(SubGroupInterface)
  virtual bool SetEvent(ISubGroupEvent* pEvent) = 0;
  virtual bool SubscribeSubGroup(const char* szSubGroupName, ESubGroupPeerUpdateType eUpdateType,
                                 bool bEnableVideoUpdate, void* pUserData,
                                 ISubscribeSubGroupResultHandler* pHandler) = 0;
  virtual bool UnsubscribeSubGroup(const char* szSubGroupName, void* pUserData,
                                   IUnsubscribeSubGroupResultHandler* pHandler) = 0;
  virtual bool GetMainSubGroup(SubGroup** ppSubGroup) = 0;
  virtual bool GetSubGroup(const char* szSubGroupName, SubGroup** ppSubGroup) = 0;
  virtual bool GetSubGroupList(SubGroup** ppSubGroups, size_t nCapacity, size_t* pnCount) = 0;
  virtual size_t GetSubGroupListLength() = 0;
  virtual const char* GetMyAudioSubGroupName() = 0;
  virtual const char* GetMyAudioTaggedSubGroupName() = 0;
  virtual bool AudioSendChangeSubGroup(const char* szDestination, void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool AudioSendTagSubGroupOfMainRoom(const char* szTag, void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool AudioRecvSilenceSubGroup(const char* szSubGroupName, bool bSilence, void* pUserData,
                                        IResultHandler* pHandler) = 0;
  virtual bool AudioRecvEnableAutoVolumeControl(const char** pszFocusSubGroupNames, size_t nCount,
                                                void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool AudioRecvDisableAutoVolumeControl(void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool AudioRecvSetPeerVolume(const char* szPeerId, const char* szPeerServiceId, bool bAllSubGroups,
                                      const char* szSubGroupName, int32_t nVolume, void* pUserData,
                                      IResultHandler* pHandler) = 0;
  virtual const char* GetMyVideoSubGroupName() = 0;
  virtual const char* GetMyVideoTaggedSubGroupName() = 0;
  virtual bool VideoSendChangeSubGroup(const char* szDestination, void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool VideoSendTagSubGroupOfMainRoom(const char* szTag, void* pUserData, IResultHandler* pHandler) = 0;
};

class SONAVI_API DataSessionInterface : public Base {
  SONAVI_EXPORT_FORM(DataSessionInterface)
  virtual bool SetDataSessionEvent(IDataSessionEvent* pEvent) = 0;
  virtual bool RemoveDataSessionEvent() = 0;
  virtual bool GetDataSessionCapability() = 0;
  virtual bool GetDataSessionChangeDestination(int32_t nStreamId, const char* szDestUserId,
                                               const char* szDestServiceId, void* pUserData,
                                               IResultHandler* pHandler) = 0;
  virtual bool MakeSendDataSession(int32_t nStreamId, int32_t nType, void* pUserData, IResultHandler* pHandler,
                                   void* pExceptionUserData, IDataSessionExceptionHandler* pExceptionHandler) = 0;
  virtual bool MakeReceiveDataSession(int32_t nStreamId, IDataSessionReceiver* pReceiver, void* pUserData,
                                      IResultHandler* pHandler, void* pExceptionUserData,
                                      IDataSessionExceptionHandler* pExceptionHandler) = 0;
  virtual bool DataSessionSend(int32_t nStreamId, const void* pData, uint32_t unSize, uint64_t ullTimestamp) = 0;
  virtual bool UnsupportReceiveDataSession(int32_t nStreamId) = 0;
  virtual uint64_t GetCurrentOffset(int32_t nStreamId) = 0;
};

class SONAVI_API ContentShareInterface : public Base {
  SONAVI_EXPORT_FORM(ContentShareInterface)
  virtual bool SetContentShareEvent(IContentShareEvent* pEvent) = 0;
  virtual bool RemoveContentShareEvent() = 0;
  virtual bool SetSharedContents(const void* pData, uint32_t unSize, void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool UnsetSharedContents(void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool SetExclusivelySharedContents(const void* pData, uint32_t unSize, void* pUserData,
                                            IResultHandler* pHandler) = 0;
  virtual bool UnsetExclusivelySharedContents(void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool SetRoomSharedContents(const void* pData, uint32_t unSize, void* pUserData,
                                     IResultHandler* pHandler) = 0;
  virtual bool UnsetRoomSharedContents(void* pUserData, IResultHandler* pHandler) = 0;
};

class SONAVI_API SonaviCall : public Base, public IVideoCapturerChange {
  SONAVI_EXPORT_FORM(SonaviCall)
  // nAcceptOption: the engine answers with the complement of its two low
  // bits as media flags. A null pInitData is refused.
  virtual SStartResult AcceptCall(int32_t nAcceptOption, SCallInitData* pInitData) = 0;
  virtual bool EndCall(EDisconnectReason eReason) = 0;
  virtual bool FinishPreperation() = 0;
  virtual ECallState GetCallState() = 0;
  virtual bool MuteMyAudio(void* pUserData, IResultHandler* pHandler, void* pShareUserData,
                           IResultHandler* pShareHandler) = 0;
  virtual bool UnmuteMyAudio(void* pUserData, IResultHandler* pHandler, void* pShareUserData,
                             IResultHandler* pShareHandler) = 0;
  virtual bool IsMyAudioMuted() = 0;
  virtual bool PauseMyVideo(void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool ResumeMyVideo(VideoCapturer* pCapturer, void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool ResumeMyVideo(void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool IsMyVideoPaused() = 0;
  virtual bool RegisterCallEvent(ICallEvent* pEvent) = 0;
  virtual bool SetAudioInputDevice(AudioDevice* pDevice) = 0;
  virtual bool SetAudioOutputDevice(AudioDevice* pDevice) = 0;
  virtual bool AddPeerRender(VideoRender* pRender) = 0;
  virtual bool RemovePeerRender() = 0;
  virtual bool RegisterMyVideoReceiver(ICallVideoReceiver* pReceiver) = 0;
  virtual bool RegisterPeerVideoReceiver(ICallVideoReceiver* pReceiver) = 0;
  virtual bool RegisterScreenShareVideoReceiver(ICallVideoReceiver* pReceiver) = 0;
  virtual bool DeregisterMyVideoReceiver(ICallVideoReceiver* pReceiver) = 0;
  virtual bool DeregisterPeerVideoReceiver(ICallVideoReceiver* pReceiver) = 0;
  virtual bool DeregisterScreenShareVideoReceiver() = 0;
  virtual bool SendShortData(SShortData* pData, void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool EnableVideoSend(VideoCapturer* pCapturer, void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool DisableVideoSend(void* pUserData, IResultHandler* pHandler) = 0;
  virtual int32_t GetMyAudioLevel() = 0;    // 0-100
  virtual int32_t GetPeerAudioLevel() = 0;  // 0-100
  virtual int32_t GetCallDuration() = 0;    // ms; -1 without an engine call
  virtual bool Hold(const char* szReason, bool bPauseReceivedStreams, void* pUserData,
                    IResultHandler* pHandler) = 0;
  virtual bool Unhold(void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool RequestMutePeerAudioSend(bool bMute, void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool GetPeerVideoPauseState(bool* pbPaused, int32_t* pnReason) = 0;
  virtual bool SilencePeerAudio(bool bSilence, void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool IsPeerAudioSilenced() = 0;
  virtual bool StartMyScreenShare(void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool StopMyScreenShare(int32_t nStopReason, void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool StopMyScreenShare(void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool SetMyScreenShareCapturer(VideoCapturer* pCapturer) = 0;
  virtual bool AddPeerScreenShareRender(VideoRender* pRender) = 0;
  virtual bool RemovePeerScreenShareRender() = 0;
  virtual bool GetContentShareInterface(ContentShareInterface** ppContentShareInterface) = 0;
  virtual bool GetDataSessionInterface(DataSessionInterface** ppDataSessionInterface) = 0;
  virtual bool SetNoiseSuppressor(bool bEnable, void* pUserData, IResultHandler* pHandler) = 0;
  virtual int32_t PutAECReferenceData(SAudioFrame* pFrame) = 0;
  virtual bool StartAECReferenceData(void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool StopAECReferenceData(void* pUserData, IResultHandler* pHandler) = 0;
  virtual int32_t DebugMonitoringInfo(char* szBuffer, size_t nBufferSize) = 0;
};

class SONAVI_API SonaviConference : public Base, public IVideoCapturerChange {
  SONAVI_EXPORT_FORM(SonaviConference)
  virtual bool Leave(EDisconnectReason eReason) = 0;
  virtual bool RegisterConferenceEvent(IConferenceEvent* pEvent) = 0;
  virtual bool MuteMyAudio(void* pUserData, IResultHandler* pHandler, void* pShareUserData,
                           IResultHandler* pShareHandler) = 0;
  virtual bool UnmuteMyAudio(void* pUserData, IResultHandler* pHandler, void* pShareUserData,
                             IResultHandler* pShareHandler) = 0;
  virtual bool IsMyAudioMuted() = 0;
  virtual bool PauseMyVideo(void* pUserData, IResultHandler* pHandler, void* pShareUserData,
                            IResultHandler* pShareHandler) = 0;
  virtual bool ResumeMyVideo(void* pUserData, IResultHandler* pHandler, void* pShareUserData,
                             IResultHandler* pShareHandler) = 0;
  virtual bool IsMyVideoPaused() = 0;
  virtual bool SetAudioInputDevice(AudioDevice* pDevice) = 0;
  virtual bool SetAudioOutputDevice(AudioDevice* pDevice) = 0;
  virtual bool RegisterMyAudioReceiver(IConferenceAudioReceiver* pReceiver) = 0;
  virtual bool RegisterPeersAudioReceiver(IConferenceAudioReceiver* pReceiver) = 0;
  virtual bool DeregisterMyAudioReceiver(IConferenceAudioReceiver* pReceiver) = 0;
  virtual bool DeregisterPeersAudioReceiver(IConferenceAudioReceiver* pReceiver) = 0;
  virtual bool RequestPeerVideo(const char* szPeerUserId, const char* szPeerServiceId,
                                const char* szSubGroupName, EVideoResolution eResolution, void* pUserData,
                                IRequestVideoResultHandler* pHandler) = 0;
  virtual bool StopPeerVideo(const char* szPeerUserId, const char* szPeerServiceId, const char* szSubGroupName,
                             void* pUserData, IRequestVideoResultHandler* pHandler) = 0;
  virtual bool AddPeerRender(const char* szPeerUserId, const char* szPeerServiceId, VideoRender* pRender) = 0;
  virtual bool RemovePeerRender(const char* szPeerUserId, const char* szPeerServiceId, VideoRender* pRender) = 0;
  virtual bool RegisterMyVideoReceiver(IConferenceVideoReceiver* pReceiver) = 0;
  virtual bool RegisterPeersVideoReceiver(IConferenceVideoReceiver* pReceiver) = 0;
  virtual bool RegisterMyScreenShareReceiver(IConferenceVideoReceiver* pReceiver) = 0;
  virtual bool RegisterPeerScreenShareReceiver(IConferenceVideoReceiver* pReceiver) = 0;
  virtual bool DeregisterMyVideoReceiver(IConferenceVideoReceiver* pReceiver) = 0;
  virtual bool DeregisterPeerVideoReceiver(IConferenceVideoReceiver* pReceiver) = 0;
  virtual bool DeregisterMyScreenShareReceiver() = 0;
  virtual bool DeregisterPeerScreenShareReceiver() = 0;
  virtual bool GetPeerList(ConferencePeerInfo* pPeers, size_t nCapacity, size_t* pnCount) = 0;
  virtual bool CopyPeerList(ConferencePeerInfo* pPeers, size_t nCapacity, size_t* pnCount) = 0;
  virtual bool SendShortData(SShortData* pData, SPeerId* pTargets, int32_t nTargetCount, void* pUserData,
                             IResultHandler* pHandler) = 0;
  virtual bool SendShortDataToAllPeers(SShortData* pData, void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool EnableVideoSend(VideoCapturer* pCapturer, void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool DisableVideoSend(void* pUserData, IResultHandler* pHandler) = 0;
  virtual int32_t GetMyAudioLevel() = 0;          // 0-100
  virtual int32_t GetPeerAudioLevel() = 0;        // 0-100
  virtual int32_t GetConferenceDuration() = 0;    // ms; -1 without an engine conference
  virtual bool Hold(const char* szReason, void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool Unhold(void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool RequestMutePeerAudioSend(const char* szPeerUserId, const char* szPeerServiceId, bool bMute,
                                        void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool RequestMuteAllPeerAudioSend(bool bMute, void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool GetPeerVideoPauseState(const char* szPeerUserId, const char* szPeerServiceId, bool* pbPaused,
                                      int32_t* pnReason) = 0;
  virtual bool SilencePeerAudio(bool bSilence, void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool IsPeerAudioSilenced() = 0;
  virtual bool StartMyScreenShare(void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool StopMyScreenShare(int32_t nStopReason, void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool StopMyScreenShare(void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool PausePeerScreenShare(const char* szPeerUserId, const char* szPeerServiceId, void* pUserData,
                                    IResultHandler* pHandler) = 0;
  virtual bool ResumePeerScreenShare(const char* szPeerUserId, const char* szPeerServiceId, void* pUserData,
                                     IResultHandler* pHandler) = 0;
  virtual bool SetMyScreenShareCapturer(VideoCapturer* pCapturer) = 0;
  virtual bool AddPeerScreenShareRender(const char* szPeerUserId, const char* szPeerServiceId,
                                        VideoRender* pRender) = 0;
  virtual bool RemovePeerScreenShareRender(const char* szPeerUserId, const char* szPeerServiceId,
                                           VideoRender* pRender) = 0;
  virtual bool SetNoiseSuppressor(bool bEnable, void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool AudioSendSetHighPriority(bool bHighPriority, void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool GetContentShareInterface(ContentShareInterface** ppContentShareInterface) = 0;
  virtual bool GetDataSessionInterface(DataSessionInterface** ppDataSessionInterface) = 0;
  virtual bool GetSubGroupInterface(SubGroupInterface** ppSubGroupInterface) = 0;
  virtual int32_t PutAECReferenceData(SAudioFrame* pFrame) = 0;
  virtual bool StartAECReferenceData(void* pUserData, IResultHandler* pHandler) = 0;
  virtual bool StopAECReferenceData(void* pUserData, IResultHandler* pHandler) = 0;
  virtual int32_t DebugMonitoringInfo(char* szBuffer, size_t nBufferSize) = 0;
};

}  // namespace Sonavi

#undef SONAVI_EXPORT_FORM
