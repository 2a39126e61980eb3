// The exported interface: dispatch-table slots of every class, the export
// list of the shared library, enumeration names and the record copies.
#include "sonaviexports.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "sonavi.h"

namespace Sonavi {
namespace {

// With this ABI a pointer to a virtual member is {1 + byte offset in the
// dispatch table, this adjustment}; slots are 8 bytes.
template <typename F>
long SlotOf(F f) {
  struct Rep {
    uintptr_t ptr;
    ptrdiff_t adj;
  } rep;
  static_assert(sizeof(F) == sizeof(Rep));
  memcpy(&rep, &f, sizeof(rep));
  if ((rep.ptr & 1) == 0) return -1;  // not virtual
  return static_cast<long>((rep.ptr - 1) / 8);
}

#define EXPECT_SLOT(cls, op, slot) EXPECT_EQ(SlotOf(&cls::op), slot) << #cls "::" #op
#define EXPECT_SLOT_SIG(cls, op, sig, slot) \
  EXPECT_EQ(SlotOf(static_cast<sig>(&cls::op)), slot) << #cls "::" #op " " #sig

TEST(ExportedSlots, SonaviCall) {
  EXPECT_SLOT(SonaviCall, AddRef, 0);
  EXPECT_SLOT(SonaviCall, Release, 1);
  EXPECT_SLOT(SonaviCall, AcceptCall, 2);
  EXPECT_SLOT(SonaviCall, EndCall, 3);
  EXPECT_SLOT(SonaviCall, FinishPreperation, 4);
  EXPECT_SLOT(SonaviCall, GetCallState, 5);
  EXPECT_SLOT(SonaviCall, MuteMyAudio, 6);
  EXPECT_SLOT(SonaviCall, UnmuteMyAudio, 7);
  EXPECT_SLOT(SonaviCall, IsMyAudioMuted, 8);
  EXPECT_SLOT(SonaviCall, PauseMyVideo, 9);
  EXPECT_SLOT_SIG(SonaviCall, ResumeMyVideo, bool (SonaviCall::*)(VideoCapturer*, void*, IResultHandler*), 10);
  EXPECT_SLOT_SIG(SonaviCall, ResumeMyVideo, bool (SonaviCall::*)(void*, IResultHandler*), 11);
  EXPECT_SLOT(SonaviCall, IsMyVideoPaused, 12);
  EXPECT_SLOT(SonaviCall, RegisterCallEvent, 13);
  EXPECT_SLOT(SonaviCall, SetAudioInputDevice, 14);
  EXPECT_SLOT(SonaviCall, SetAudioOutputDevice, 15);
  EXPECT_SLOT(SonaviCall, AddPeerRender, 16);
  EXPECT_SLOT(SonaviCall, RemovePeerRender, 17);
  EXPECT_SLOT(SonaviCall, RegisterMyVideoReceiver, 18);
  EXPECT_SLOT(SonaviCall, RegisterPeerVideoReceiver, 19);
  EXPECT_SLOT(SonaviCall, RegisterScreenShareVideoReceiver, 20);
  EXPECT_SLOT(SonaviCall, DeregisterMyVideoReceiver, 21);
  EXPECT_SLOT(SonaviCall, DeregisterPeerVideoReceiver, 22);
  EXPECT_SLOT(SonaviCall, DeregisterScreenShareVideoReceiver, 23);
  EXPECT_SLOT(SonaviCall, SendShortData, 24);
  EXPECT_SLOT(SonaviCall, EnableVideoSend, 25);
  EXPECT_SLOT(SonaviCall, DisableVideoSend, 26);
  EXPECT_SLOT(SonaviCall, GetMyAudioLevel, 27);
  EXPECT_SLOT(SonaviCall, GetPeerAudioLevel, 28);
  EXPECT_SLOT(SonaviCall, GetCallDuration, 29);
  EXPECT_SLOT(SonaviCall, Hold, 30);
  EXPECT_SLOT(SonaviCall, Unhold, 31);
  EXPECT_SLOT(SonaviCall, RequestMutePeerAudioSend, 32);
  EXPECT_SLOT(SonaviCall, GetPeerVideoPauseState, 33);
  EXPECT_SLOT(SonaviCall, SilencePeerAudio, 34);
  EXPECT_SLOT(SonaviCall, IsPeerAudioSilenced, 35);
  EXPECT_SLOT(SonaviCall, StartMyScreenShare, 36);
  EXPECT_SLOT_SIG(SonaviCall, StopMyScreenShare, bool (SonaviCall::*)(int32_t, void*, IResultHandler*), 37);
  EXPECT_SLOT_SIG(SonaviCall, StopMyScreenShare, bool (SonaviCall::*)(void*, IResultHandler*), 38);
  EXPECT_SLOT(SonaviCall, SetMyScreenShareCapturer, 39);
  EXPECT_SLOT(SonaviCall, AddPeerScreenShareRender, 40);
  EXPECT_SLOT(SonaviCall, RemovePeerScreenShareRender, 41);
  EXPECT_SLOT(SonaviCall, GetContentShareInterface, 42);
  EXPECT_SLOT(SonaviCall, GetDataSessionInterface, 43);
  EXPECT_SLOT(SonaviCall, SetNoiseSuppressor, 44);
  EXPECT_SLOT(SonaviCall, PutAECReferenceData, 45);
  EXPECT_SLOT(SonaviCall, StartAECReferenceData, 46);
  EXPECT_SLOT(SonaviCall, StopAECReferenceData, 47);
  EXPECT_SLOT(SonaviCall, DebugMonitoringInfo, 48);
}

TEST(ExportedSlots, SonaviConference) {
  EXPECT_SLOT(SonaviConference, AddRef, 0);
  EXPECT_SLOT(SonaviConference, Release, 1);
  EXPECT_SLOT(SonaviConference, Leave, 2);
  EXPECT_SLOT(SonaviConference, RegisterConferenceEvent, 3);
  EXPECT_SLOT(SonaviConference, MuteMyAudio, 4);
  EXPECT_SLOT(SonaviConference, UnmuteMyAudio, 5);
  EXPECT_SLOT(SonaviConference, IsMyAudioMuted, 6);
  EXPECT_SLOT(SonaviConference, PauseMyVideo, 7);
  EXPECT_SLOT(SonaviConference, ResumeMyVideo, 8);
  EXPECT_SLOT(SonaviConference, IsMyVideoPaused, 9);
  EXPECT_SLOT(SonaviConference, SetAudioInputDevice, 10);
  EXPECT_SLOT(SonaviConference, SetAudioOutputDevice, 11);
  EXPECT_SLOT(SonaviConference, RegisterMyAudioReceiver, 12);
  EXPECT_SLOT(SonaviConference, RegisterPeersAudioReceiver, 13);
  EXPECT_SLOT(SonaviConference, DeregisterMyAudioReceiver, 14);
  EXPECT_SLOT(SonaviConference, DeregisterPeersAudioReceiver, 15);
  EXPECT_SLOT(SonaviConference, RequestPeerVideo, 16);
  EXPECT_SLOT(SonaviConference, StopPeerVideo, 17);
  EXPECT_SLOT(SonaviConference, AddPeerRender, 18);
  EXPECT_SLOT(SonaviConference, RemovePeerRender, 19);
  EXPECT_SLOT(SonaviConference, RegisterMyVideoReceiver, 20);
  EXPECT_SLOT(SonaviConference, RegisterPeersVideoReceiver, 21);
  EXPECT_SLOT(SonaviConference, RegisterMyScreenShareReceiver, 22);
  EXPECT_SLOT(SonaviConference, RegisterPeerScreenShareReceiver, 23);
  EXPECT_SLOT(SonaviConference, DeregisterMyVideoReceiver, 24);
  EXPECT_SLOT(SonaviConference, DeregisterPeerVideoReceiver, 25);
  EXPECT_SLOT(SonaviConference, DeregisterMyScreenShareReceiver, 26);
  EXPECT_SLOT(SonaviConference, DeregisterPeerScreenShareReceiver, 27);
  EXPECT_SLOT(SonaviConference, GetPeerList, 28);
  EXPECT_SLOT(SonaviConference, CopyPeerList, 29);
  EXPECT_SLOT(SonaviConference, SendShortData, 30);
  EXPECT_SLOT(SonaviConference, SendShortDataToAllPeers, 31);
  EXPECT_SLOT(SonaviConference, EnableVideoSend, 32);
  EXPECT_SLOT(SonaviConference, DisableVideoSend, 33);
  EXPECT_SLOT(SonaviConference, GetMyAudioLevel, 34);
  EXPECT_SLOT(SonaviConference, GetPeerAudioLevel, 35);
  EXPECT_SLOT(SonaviConference, GetConferenceDuration, 36);
  EXPECT_SLOT(SonaviConference, Hold, 37);
  EXPECT_SLOT(SonaviConference, Unhold, 38);
  EXPECT_SLOT(SonaviConference, RequestMutePeerAudioSend, 39);
  EXPECT_SLOT(SonaviConference, RequestMuteAllPeerAudioSend, 40);
  EXPECT_SLOT(SonaviConference, GetPeerVideoPauseState, 41);
  EXPECT_SLOT(SonaviConference, SilencePeerAudio, 42);
  EXPECT_SLOT(SonaviConference, IsPeerAudioSilenced, 43);
  EXPECT_SLOT(SonaviConference, StartMyScreenShare, 44);
  EXPECT_SLOT_SIG(SonaviConference, StopMyScreenShare,
                  bool (SonaviConference::*)(int32_t, void*, IResultHandler*), 45);
  EXPECT_SLOT_SIG(SonaviConference, StopMyScreenShare, bool (SonaviConference::*)(void*, IResultHandler*), 46);
  EXPECT_SLOT(SonaviConference, PausePeerScreenShare, 47);
  EXPECT_SLOT(SonaviConference, ResumePeerScreenShare, 48);
  EXPECT_SLOT(SonaviConference, SetMyScreenShareCapturer, 49);
  EXPECT_SLOT(SonaviConference, AddPeerScreenShareRender, 50);
  EXPECT_SLOT(SonaviConference, RemovePeerScreenShareRender, 51);
  EXPECT_SLOT(SonaviConference, SetNoiseSuppressor, 52);
  EXPECT_SLOT(SonaviConference, AudioSendSetHighPriority, 53);
  EXPECT_SLOT(SonaviConference, GetContentShareInterface, 54);
  EXPECT_SLOT(SonaviConference, GetDataSessionInterface, 55);
  EXPECT_SLOT(SonaviConference, GetSubGroupInterface, 56);
  EXPECT_SLOT(SonaviConference, PutAECReferenceData, 57);
  EXPECT_SLOT(SonaviConference, StartAECReferenceData, 58);
  EXPECT_SLOT(SonaviConference, StopAECReferenceData, 59);
  EXPECT_SLOT(SonaviConference, DebugMonitoringInfo, 60);
}

TEST(ExportedSlots, SecondTableOfCallAndConference) {
  EXPECT_SLOT(IVideoCapturerChange, AddMyVideoCapturer, 0);
  EXPECT_SLOT(IVideoCapturerChange, RemoveMyVideoCapturer, 1);
  EXPECT_SLOT(IVideoCapturerChange, ChangeMyVideoCapturer, 2);
  // Reached through the call or the conference, the same slots with the
  // adjustment to the second base.
  EXPECT_EQ(SlotOf(&SonaviCall::ChangeMyVideoCapturer), 2);
  EXPECT_EQ(SlotOf(&SonaviConference::RemoveMyVideoCapturer), 1);
}

TEST(ExportedSlots, DevicesAndRenders) {
  EXPECT_SLOT(AudioManager, CreateAudioDevice, 2);
  EXPECT_SLOT(AudioManager, GetAudioInputDeviceInfoList, 3);
  EXPECT_SLOT(AudioManager, GetAudioOutputDeviceInfoList, 4);
  EXPECT_SLOT(AudioManager, GetDefaultAudioInputDeviceInfo, 5);
  EXPECT_SLOT(AudioManager, GetDefaultAudioOutputDeviceInfo, 6);
  EXPECT_SLOT(AudioManager, RegisterAudioDeviceEvent, 7);
  EXPECT_SLOT(AudioManager, DeregisterAudioDeviceEvent, 8);

  EXPECT_SLOT(AudioDevice, Start, 2);
  EXPECT_SLOT(AudioDevice, IsStarted, 3);
  EXPECT_SLOT(AudioDevice, GetDataFlow, 4);
  EXPECT_SLOT(AudioDevice, SetDeviceVolume, 5);
  EXPECT_SLOT(AudioDevice, GetDeviceVolume, 6);
  EXPECT_SLOT_SIG(AudioDevice, RegisterAudioDeviceDelegate, bool (AudioDevice::*)(IAudioDeviceOutputDelegate*), 7);
  EXPECT_SLOT_SIG(AudioDevice, RegisterAudioDeviceDelegate, bool (AudioDevice::*)(IAudioDeviceInputDelegate*), 8);
  EXPECT_SLOT_SIG(AudioDevice, DeregisterAudioDeviceDelegate, bool (AudioDevice::*)(IAudioDeviceOutputDelegate*),
                  9);
  EXPECT_SLOT_SIG(AudioDevice, DeregisterAudioDeviceDelegate, bool (AudioDevice::*)(IAudioDeviceInputDelegate*),
                  10);
  EXPECT_SLOT(AudioDevice, GetPeakValue, 11);
  EXPECT_SLOT(AudioDevice, AddVolumeChangedEvent, 12);
  EXPECT_SLOT(AudioDevice, RemoveVolumeChangedEvent, 13);
  EXPECT_SLOT(AudioDevice, PlayWavFile, 14);
  EXPECT_SLOT(AudioDevice, StopWavFile, 15);

  EXPECT_SLOT_SIG(VideoCaptureManager, GetCapturerInfos,
                  bool (VideoCaptureManager::*)(SWindowInfo*, size_t, size_t*), 2);
  EXPECT_SLOT_SIG(VideoCaptureManager, GetCapturerInfos,
                  bool (VideoCaptureManager::*)(SScreenInfo*, size_t, size_t*), 3);
  EXPECT_SLOT_SIG(VideoCaptureManager, GetCapturerInfos,
                  bool (VideoCaptureManager::*)(SCameraInfo*, size_t, size_t*), 4);
  EXPECT_SLOT(VideoCaptureManager, GetCapturerCount, 5);
  EXPECT_SLOT_SIG(VideoCaptureManager, CreateVideoCapturer,
                  VideoCapturer * (VideoCaptureManager::*)(const SWindowInfo*), 6);
  EXPECT_SLOT_SIG(VideoCaptureManager, CreateVideoCapturer,
                  VideoCapturer * (VideoCaptureManager::*)(const SScreenInfo*), 7);
  EXPECT_SLOT_SIG(VideoCaptureManager, CreateVideoCapturer,
                  VideoCapturer * (VideoCaptureManager::*)(const SCameraInfo*), 8);
  EXPECT_SLOT(VideoCaptureManager, RegisterDeviceEvent, 9);
  EXPECT_SLOT(VideoCaptureManager, DegisterDeviceEvent, 10);

  EXPECT_SLOT(VideoCapturer, Start, 2);
  EXPECT_SLOT(VideoCapturer, Pause, 3);
  EXPECT_SLOT(VideoCapturer, Resume, 4);
  EXPECT_SLOT(VideoCapturer, IsRunning, 5);
  EXPECT_SLOT(VideoCapturer, RegisterCaptureDelegate, 6);
  EXPECT_SLOT(VideoCapturer, DeregisterCaptureDelegate, 7);
  EXPECT_SLOT(VideoCapturer, RegisterCapturerEvent, 8);
  EXPECT_SLOT(VideoCapturer, DeregisterCapturerEvent, 9);
  EXPECT_SLOT(VideoCapturer, AddPreviewRender, 10);
  EXPECT_SLOT(VideoCapturer, RemovePreviewRender, 11);
  EXPECT_SLOT(VideoCapturer, SetVideoMirror, 12);
  EXPECT_SLOT(VideoCapturer, IsVideoMirrored, 13);
  EXPECT_SLOT(VideoCapturer, RegisterVideoInterceptor, 14);
  EXPECT_SLOT(VideoCapturer, DeregisterVideoInterceptor, 15);
  EXPECT_SLOT(VideoCapturer, GetCapturerType, 16);
  EXPECT_SLOT(VideoCapturer, GetCapturerInfo, 17);

  EXPECT_SLOT(VideoRender, RenderVideoFrame, 2);
  EXPECT_SLOT(VideoRender, RegisterRenderEvent, 3);
  EXPECT_SLOT(VideoRender, DeregisterRenderEvent, 4);
  EXPECT_SLOT(VideoRender, ResetFirstFrameEvent, 5);
  EXPECT_SLOT(VideoRender, SetVideoAspectRatioMode, 6);
  EXPECT_SLOT(VideoRender, GetVideoAspectRatioMode, 7);
  EXPECT_SLOT(VideoRender, SetMirror, 8);
  EXPECT_SLOT(VideoRender, IsMirror, 9);
  EXPECT_SLOT(VideoRender, SetBackgroundColor, 10);

  EXPECT_SLOT(LogStorageInterface, Flush, 2);
  EXPECT_SLOT(LogStorageInterface, GetType, 3);

  EXPECT_SLOT(ConnectParam, ToString, 2);
  EXPECT_SLOT(CallInitParam, ToString, 2);
  EXPECT_SLOT(ConferenceJoinParam, ToString, 2);
}

TEST(ExportedSlots, ConferenceExtensions) {
  EXPECT_SLOT(SubGroupInterface, SetEvent, 2);
  EXPECT_SLOT(SubGroupInterface, SubscribeSubGroup, 3);
  EXPECT_SLOT(SubGroupInterface, UnsubscribeSubGroup, 4);
  EXPECT_SLOT(SubGroupInterface, GetMainSubGroup, 5);
  EXPECT_SLOT(SubGroupInterface, GetSubGroup, 6);
  EXPECT_SLOT(SubGroupInterface, GetSubGroupList, 7);
  EXPECT_SLOT(SubGroupInterface, GetSubGroupListLength, 8);
  EXPECT_SLOT(SubGroupInterface, GetMyAudioSubGroupName, 9);
  EXPECT_SLOT(SubGroupInterface, GetMyAudioTaggedSubGroupName, 10);
  EXPECT_SLOT(SubGroupInterface, AudioSendChangeSubGroup, 11);
  EXPECT_SLOT(SubGroupInterface, AudioSendTagSubGroupOfMainRoom, 12);
  EXPECT_SLOT(SubGroupInterface, AudioRecvSilenceSubGroup, 13);
  EXPECT_SLOT(SubGroupInterface, AudioRecvEnableAutoVolumeControl, 14);
  EXPECT_SLOT(SubGroupInterface, AudioRecvDisableAutoVolumeControl, 15);
  EXPECT_SLOT(SubGroupInterface, AudioRecvSetPeerVolume, 16);
  EXPECT_SLOT(SubGroupInterface, GetMyVideoSubGroupName, 17);
  EXPECT_SLOT(SubGroupInterface, GetMyVideoTaggedSubGroupName, 18);
  EXPECT_SLOT(SubGroupInterface, VideoSendChangeSubGroup, 19);
  EXPECT_SLOT(SubGroupInterface, VideoSendTagSubGroupOfMainRoom, 20);

  EXPECT_SLOT(SubGroup, GetPeerList, 2);
  EXPECT_SLOT(SubGroup, GetPeerListLength, 3);
  EXPECT_SLOT(SubGroup, IsAudioRecvSilenced, 4);
  EXPECT_SLOT(SubGroup, IsAudioRecvAutoVolumeControlEnabled, 5);
  EXPECT_SLOT(SubGroup, GetSubGroupName, 6);
  EXPECT_SLOT(SubGroup, GetPeerUpdateType, 7);
  EXPECT_SLOT(SubGroup, EnableVideoUpdate, 8);
  EXPECT_SLOT(SubGroup, IsSubscribed, 9);

  EXPECT_SLOT(SubGroupPeerInfo, UserId, 2);
  EXPECT_SLOT(SubGroupPeerInfo, ServiceId, 3);
  EXPECT_SLOT(SubGroupPeerInfo, SendingVideo, 4);
  EXPECT_SLOT(SubGroupPeerInfo, AudioVolumeSetting, 5);
  static_assert(std::is_same_v<decltype(std::declval<SubGroupPeerInfo&>().AudioVolumeSetting()), uint8_t>);

  EXPECT_SLOT(DataSessionInterface, SetDataSessionEvent, 2);
  EXPECT_SLOT(DataSessionInterface, RemoveDataSessionEvent, 3);
  EXPECT_SLOT(DataSessionInterface, GetDataSessionCapability, 4);
  EXPECT_SLOT(DataSessionInterface, GetDataSessionChangeDestination, 5);
  EXPECT_SLOT(DataSessionInterface, MakeSendDataSession, 6);
  EXPECT_SLOT(DataSessionInterface, MakeReceiveDataSession, 7);
  EXPECT_SLOT(DataSessionInterface, DataSessionSend, 8);
  EXPECT_SLOT(DataSessionInterface, UnsupportReceiveDataSession, 9);
  EXPECT_SLOT(DataSessionInterface, GetCurrentOffset, 10);

  EXPECT_SLOT(ContentShareInterface, SetContentShareEvent, 2);
  EXPECT_SLOT(ContentShareInterface, RemoveContentShareEvent, 3);
  EXPECT_SLOT(ContentShareInterface, SetSharedContents, 4);
  EXPECT_SLOT(ContentShareInterface, UnsetSharedContents, 5);
  EXPECT_SLOT(ContentShareInterface, SetExclusivelySharedContents, 6);
  EXPECT_SLOT(ContentShareInterface, UnsetExclusivelySharedContents, 7);
  EXPECT_SLOT(ContentShareInterface, SetRoomSharedContents, 8);
  EXPECT_SLOT(ContentShareInterface, UnsetRoomSharedContents, 9);
}

TEST(ExportedSlots, CallbackInterfaces) {
  EXPECT_SLOT(IResultHandler, OnResult, 0);
  EXPECT_SLOT(IRequestVideoResultHandler, OnRequestVideoResult, 0);
  EXPECT_SLOT(ISubscribeSubGroupResultHandler, OnSubscribeResult, 0);
  EXPECT_SLOT(IUnsubscribeSubGroupResultHandler, OnUnsubscribeResult, 0);
  EXPECT_SLOT(ISubGroupEvent, OnPeerUpdate, 0);
  EXPECT_SLOT(ISubGroupEvent, OnVideoUpdate, 1);
  EXPECT_SLOT(IAudioDeviceEvent, OnDefaultDeviceChanged, 0);
  EXPECT_SLOT(IAudioDeviceEvent, OnDeviceAdded, 1);
  EXPECT_SLOT(IAudioDeviceEvent, OnDeviceRemoved, 2);
  EXPECT_SLOT(IAudioDeviceVolumeChangedEvent, OnNotify, 0);
  EXPECT_SLOT(IAudioDeviceInputDelegate, DidCapture, 0);
  EXPECT_SLOT(IAudioDeviceOutputDelegate, WillPlay, 0);
  EXPECT_SLOT(IVideoCaptureDelegate, onCapture, 0);
  EXPECT_SLOT(IVideoCaptureDeviceEvent, OnDeviceAdded, 0);
  EXPECT_SLOT(IVideoCaptureDeviceEvent, OnDeviceRemoved, 1);
  EXPECT_SLOT(IVideoCapturerEvent, OnCapturerEvent, 0);
  EXPECT_SLOT(IVideoRenderEvent, OnFirstVideoFrame, 0);
  EXPECT_SLOT(IVideoRenderEvent, OnRenderError, 1);
  EXPECT_SLOT(IVideoInterceptor, InterceptVideoFrame, 0);
  EXPECT_SLOT(IVideoInterceptor, SetInterceptorDelegate, 1);
  EXPECT_SLOT(IVideoInterceptor, ResetInterceptorDelegate, 2);
  EXPECT_SLOT(IVideoInterceptorDelegate, OnInterceptedVideoFrame, 0);
  EXPECT_SLOT(ICallAudioReceiver, OnAudio, 0);
  EXPECT_SLOT(ICallVideoReceiver, OnVideo, 0);
  EXPECT_SLOT(IConferenceAudioReceiver, OnAudio, 0);
  EXPECT_SLOT(IConferenceVideoReceiver, OnVideo, 0);
  EXPECT_SLOT(IDataSessionEvent, OnDataSessionIncoming, 0);
  EXPECT_SLOT(IDataSessionReceiver, OnDataSessionReceived, 0);
  EXPECT_SLOT(IDataSessionExceptionHandler, OnDataSessionException, 0);

  EXPECT_SLOT(ICallEvent, OnConnected, 0);
  EXPECT_SLOT(ICallEvent, OnWaitAnswer, 1);
  EXPECT_SLOT(ICallEvent, OnVerified, 2);
  EXPECT_SLOT(ICallEvent, OnPreparationFinished, 3);
  EXPECT_SLOT(ICallEvent, OnDisconnected, 4);
  EXPECT_SLOT(ICallEvent, OnPeerVideoUpdated, 5);
  EXPECT_SLOT(ICallEvent, OnShortDataReceived, 6);
  EXPECT_SLOT(ICallEvent, OnVideoEnabledByPeer, 7);
  EXPECT_SLOT(ICallEvent, OnVideoDisabledByPeer, 8);
  EXPECT_SLOT(ICallEvent, OnPeerHold, 9);
  EXPECT_SLOT(ICallEvent, OnPeerUnhold, 10);
  EXPECT_SLOT(ICallEvent, OnNetworkUnavailable, 11);
  EXPECT_SLOT(ICallEvent, OnNetworkReavailable, 12);
  EXPECT_SLOT(ICallEvent, OnPeerMicStatusChanged, 13);
  EXPECT_SLOT(ICallEvent, OnAudioSendMuteRequested, 14);
  EXPECT_SLOT(ICallEvent, OnPeerScreenShareStarted, 15);
  EXPECT_SLOT(ICallEvent, OnPeerScreenShareStopped, 16);

  EXPECT_SLOT(IConferenceEvent, OnConnected, 0);
  EXPECT_SLOT(IConferenceEvent, OnDisconnected, 1);
  EXPECT_SLOT(IConferenceEvent, OnPeerListUpdated, 2);
  EXPECT_SLOT(IConferenceEvent, OnShortDataReceived, 3);
  EXPECT_SLOT(IConferenceEvent, OnPeerVideoUpdated, 4);
  EXPECT_SLOT(IConferenceEvent, OnPeerHold, 5);
  EXPECT_SLOT(IConferenceEvent, OnPeerUnhold, 6);
  EXPECT_SLOT(IConferenceEvent, OnPeerMicStatusChanged, 7);
  EXPECT_SLOT(IConferenceEvent, OnAudioSendMuteRequested, 8);
  EXPECT_SLOT(IConferenceEvent, OnPeerScreenShareStarted, 9);
  EXPECT_SLOT(IConferenceEvent, OnPeerScreenShareStopped, 10);
  EXPECT_SLOT(IConferenceEvent, OnAppControlMessageReceived, 11);
  EXPECT_SLOT(IConferenceEvent, OnBadNetworkDetected, 12);
  EXPECT_SLOT(IConferenceEvent, OnBadNetworkResolved, 13);

  EXPECT_SLOT(IContentShareEvent, OnPeerSetSharedContents, 0);
  EXPECT_SLOT(IContentShareEvent, OnPeerUnsetSharedContents, 1);
  EXPECT_SLOT(IContentShareEvent, OnPeerSetExclusivelySharedContents, 2);
  EXPECT_SLOT(IContentShareEvent, OnPeerUnsetExclusivelySharedContents, 3);
  EXPECT_SLOT(IContentShareEvent, OnPeerSetRoomSharedContents, 4);
  EXPECT_SLOT(IContentShareEvent, OnPeerUnsetRoomSharedContents, 5);
}

// An implementation that keeps the exported defaults of a capturer: they
// answer false and do nothing.
class TestCapturer final : public VideoCapturer {
 public:
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 0; }
  bool Start() override { return true; }
  bool IsRunning() override { return false; }
  bool RegisterCaptureDelegate(IVideoCaptureDelegate*) override { return true; }
  bool DeregisterCaptureDelegate(IVideoCaptureDelegate*) override { return true; }
  bool AddPreviewRender(VideoRender*) override { return true; }
  bool RemovePreviewRender(VideoRender*) override { return true; }
  EVideoCapturerType GetCapturerType() override { return VIDEO_CAPTURER_TYPE_CAMERA; }
  bool GetCapturerInfo(SCameraInfo*) override { return false; }
};

TEST(ExportedDefaults, CapturerAndDeviceDefaultsAnswerFalse) {
  TestCapturer capturer;
  EXPECT_FALSE(capturer.Pause());
  EXPECT_FALSE(capturer.Resume());
  EXPECT_FALSE(capturer.RegisterCapturerEvent(nullptr));
  EXPECT_FALSE(capturer.DeregisterCapturerEvent());
  capturer.SetVideoMirror(true);
  EXPECT_FALSE(capturer.IsVideoMirrored());
  EXPECT_FALSE(capturer.RegisterVideoInterceptor(nullptr));
  EXPECT_FALSE(capturer.DeregisterVideoInterceptor());
}

TEST(ExportedLayout, PlatformTypes) {
  static_assert(sizeof(HWND) == sizeof(void*));
  static_assert(sizeof(BOOL) == 4 && sizeof(COLORREF) == 4);
  static_assert(sizeof(char16_t) == 2);
  // The subscription's peer update type took the place of a bare int32_t
  // on SubscribeSubGroup and GetPeerUpdateType.
  static_assert(sizeof(ESubGroupPeerUpdateType) == sizeof(int32_t));
  static_assert(NONE == 0 && PUBLIC == 1 && PRIVATE == 2);
  // Two arrays of 512 UTF-16 units and two 32-bit values, as on Windows.
  static_assert(sizeof(SAudioDeviceInfo) == 2 * 1024 + 8);
  static_assert(offsetof(SAudioDeviceInfo, eFlow) == 2048);
  static_assert(offsetof(SVideoFrame, ullTimestampUs) == 24);
  static_assert(offsetof(SAudioFrame, pData) == 16);
  SUCCEED();
}

TEST(ExportedNames, DisconnectReasons) {
  struct Case {
    int32_t value;
    const char* name;
  };
  static const Case kCases[] = {
      {1000, "BEGIN"}, {1001, "NORMAL"}, {1106, "USER_ERROR_BY_REMOTE"}, {1201, "CANCEL"},
      {1207, "MULTIDEV_DECLINE"}, {1307, "UNAVAILABLE_NETWORK_IN_CALL"}, {1403, "WRONG_ROOM_ATTR"},
      {1511, "SERVICE_INCOMPATIBLE_SONAVI_VER"}, {1602, "NO_PERMISSION"}, {0, "undef-disconnect-reason"},
      {1107, "undef-disconnect-reason"}, {-1, "undef-disconnect-reason"},
  };
  for (const Case& c : kCases) EXPECT_STREQ(EDisconnectReasonToString(c.value), c.name) << c.value;
}

TEST(ExportedNames, EveryEnumerationNamesUndefinedValues) {
  using NameFn = const char* (*)(int32_t);
  static const NameFn kFunctions[] = {
      EConnectTokenToString,      EResponseOnVideoEnableToString, EVideoResolutionToString,
      EConferenceRoomTypeToString, ELogStorageTypeToString,       EVideoCapturerTypeToString,
      EVideoAspectRatioModeToString, ECallStateToString,          EAudioDataFlowToString,
      EAudioFormFactorToString,   EWindowCaptureEventToString,    EDataSessionTypeToString,
      ESubGroupPeerUpdateTypeToString,
  };
  for (NameFn fn : kFunctions) {
    EXPECT_EQ(std::string(fn(12345)).rfind("undef-", 0), 0u) << fn(12345);
    EXPECT_EQ(std::string(fn(-7)).rfind("undef-", 0), 0u);
  }
  EXPECT_STREQ(ECallStateToString(1), "undef-call-state");
  EXPECT_STREQ(ECallStateToString(4), "CONNECTED");
  EXPECT_STREQ(EConferenceRoomTypeToString(1), "SUBGROUP");
  EXPECT_STREQ(ESubGroupPeerUpdateTypeToString(NONE), "NONE");
  EXPECT_STREQ(ESubGroupPeerUpdateTypeToString(PRIVATE), "PRIVATE");
  EXPECT_STREQ(ESubGroupPeerUpdateTypeToString(3), "undef-subgroup-peer-update-type");
}

TEST(ExportedCopies, AudioDeviceInfo) {
  SAudioDeviceInfo src{};
  SAudioDeviceInfo dst{};
  memset(&dst, 0x5A, sizeof(dst));
  const SAudioDeviceInfo untouched = dst;
  EXPECT_FALSE(AudioManager::CopySAudioDeviceInfo(&dst, nullptr));
  EXPECT_FALSE(AudioManager::CopySAudioDeviceInfo(nullptr, &src));
  EXPECT_EQ(memcmp(&dst, &untouched, sizeof(dst)), 0);

  src.wszID[0] = u'A';
  src.wszID[511] = u'Z';  // beyond the terminator: copied too
  src.wszName[0] = u'\u00e9';
  src.eFlow = AUDIO_DATA_FLOW_OUTPUT;
  src.eFormFactor = AUDIO_FORM_FACTOR_HEADSET;
  ASSERT_TRUE(AudioManager::CopySAudioDeviceInfo(&dst, &src));
  EXPECT_EQ(memcmp(&dst, &src, sizeof(dst)), 0);
}

TEST(ExportedCopies, FormFactorMapping) {
  EXPECT_EQ(FormFactorFromEndpoint(0), AUDIO_FORM_FACTOR_REMOTE_NETWORK_DEVICE);
  EXPECT_EQ(FormFactorFromEndpoint(11), AUDIO_FORM_FACTOR_ENUM_COUNT);
  EXPECT_EQ(FormFactorFromEndpoint(12), AUDIO_FORM_FACTOR_UNDEFINED);
  EXPECT_EQ(FormFactorFromEndpoint(0xFFFFFFFFu), AUDIO_FORM_FACTOR_UNDEFINED);
}

TEST(ExportedCopies, CapturerInfos) {
  SCameraInfo camera{};
  snprintf(camera.szDeviceName, sizeof(camera.szDeviceName), "Cam");
  snprintf(camera.szDeviceUid, sizeof(camera.szDeviceUid), "uid-1");
  camera.bMirrorVideo = true;
  camera.ePreferredVideoResolution = VIDEO_RESOLUTION_HD;
  camera.ePreferredMaxFps = 15;
  SCameraInfo cameraCopy{};
  EXPECT_FALSE(VideoCaptureManager::CopyVideoCapturerInfo(&cameraCopy, static_cast<const SCameraInfo*>(nullptr)));
  ASSERT_TRUE(VideoCaptureManager::CopyVideoCapturerInfo(&cameraCopy, &camera));
  EXPECT_STREQ(cameraCopy.szDeviceUid, "uid-1");
  EXPECT_TRUE(cameraCopy.bMirrorVideo);
  EXPECT_EQ(cameraCopy.ePreferredMaxFps, 15);

  SScreenInfo screen{};
  snprintf(screen.szScreenName, sizeof(screen.szScreenName), "DISPLAY1 ");
  screen.llScreenId = 42;
  SScreenInfo screenCopy{};
  ASSERT_TRUE(VideoCaptureManager::CopyVideoCapturerInfo(&screenCopy, &screen));
  EXPECT_EQ(screenCopy.llScreenId, 42);
  EXPECT_STREQ(screenCopy.szScreenName, "DISPLAY1 ");

  SWindowInfo window{};
  memset(window.szWindowTitle, 'w', sizeof(window.szWindowTitle));  // unterminated: cut to 511
  window.hWnd = reinterpret_cast<HWND>(uintptr_t{0x3a00007});
  window.bMinimized = true;
  SWindowInfo windowCopy{};
  EXPECT_FALSE(VideoCaptureManager::CopyVideoCapturerInfo(static_cast<SWindowInfo*>(nullptr), &window));
  ASSERT_TRUE(VideoCaptureManager::CopyVideoCapturerInfo(&windowCopy, &window));
  EXPECT_EQ(windowCopy.hWnd, window.hWnd);
  EXPECT_TRUE(windowCopy.bMinimized);
  EXPECT_EQ(strlen(windowCopy.szWindowTitle), 511u);
}

#ifdef SONAVI64_PATH
// The shared library exports the Sonavi interface and nothing else.
TEST(ExportedSymbols, OnlyTheInterfaceIsVisible) {
  const std::string command = std::string("nm -DC --defined-only '") + SONAVI64_PATH + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> symbols;
  char line[4096];
  while (fgets(line, sizeof(line), pipe) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const size_t nameStart = text.find(' ', text.find(' ') + 1);
    if (nameStart != std::string::npos) symbols.insert(text.substr(nameStart + 1));
  }
  ASSERT_EQ(pclose(pipe), 0);
  ASSERT_FALSE(symbols.empty());
  // The application's message loop and its thread's component-layer entry
  // (include/sonavi_messageloop.h), exactly.
  const std::set<std::string> loop = {
      "w32::GetMessageA(w32::MSG*, HWND__*, unsigned int, unsigned int)",
      "w32::PeekMessageA(w32::MSG*, HWND__*, unsigned int, unsigned int, unsigned int)",
      "w32::TranslateMessage(w32::MSG const*)",
      "w32::DispatchMessageA(w32::MSG const*)",
      "w32::PostQuitMessage(int)",
      "w32::WaitMessageTimeout(unsigned int)",
      "w32::CoInitializeEx(void*, unsigned int)",
      "w32::CoUninitialize()",
  };
  for (const std::string& name : loop) EXPECT_TRUE(symbols.count(name)) << name;
  for (const std::string& name : symbols) {
    const bool ours = name.rfind("Sonavi::", 0) == 0 || name.rfind("vtable for Sonavi::", 0) == 0 ||
                      name.rfind("typeinfo for Sonavi::", 0) == 0 ||
                      name.rfind("typeinfo name for Sonavi::", 0) == 0 || loop.count(name) != 0;
    EXPECT_TRUE(ours) << name;
    EXPECT_EQ(name.find("Helper"), std::string::npos) << name;
    EXPECT_EQ(name.find("LogStorage::"), std::string::npos) << name;
  }
  EXPECT_TRUE(symbols.count("Sonavi::CallInitParam::CreateWithAPIKey(char const*)"));
  EXPECT_TRUE(symbols.count("vtable for Sonavi::SonaviCall"));
  EXPECT_TRUE(symbols.count("Sonavi::SonaviManager::Initialize(Sonavi::SManagerInitParam const*)"));
  EXPECT_FALSE(symbols.count("Sonavi::EventManager::GetInstance()"));
  EXPECT_TRUE(symbols.count("Sonavi::ICallEvent::ICallEvent(Sonavi::ICallEvent&&)"));
  EXPECT_TRUE(symbols.count("Sonavi::AudioManager::CopySAudioDeviceInfo(Sonavi::SAudioDeviceInfo*, "
                            "Sonavi::SAudioDeviceInfo const*)"));
  EXPECT_FALSE(symbols.count("Sonavi::LogEntry(int, char const*, char const*, int, "
                             "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > "
                             "const&)"));
}
#endif

}  // namespace
}  // namespace Sonavi
