// Objects of the exported call and conference classes for the tests that
// only hand them around: every operation answers its type's zero value,
// and the count starts at 1 for the creator. The last Release does not
// delete the object; the test owns it and reads Destroyed().
#pragma once

#include <atomic>

#include "sonavi_classes.h"

namespace Sonavi {

template <typename Exported>
class CountedObject : public Exported {
 public:
  uint32_t AddRef() override { return static_cast<uint32_t>(++m_nRef); }
  uint32_t Release() override { return static_cast<uint32_t>(--m_nRef); }
  int32_t Count() const { return m_nRef; }
  bool Destroyed() const { return m_nRef == 0; }
  void Reset() { m_nRef = 1; }

 private:
  std::atomic<int32_t> m_nRef{1};
};

class FakeSonaviCall : public CountedObject<SonaviCall> {
 public:
  SStartResult AcceptCall(int32_t, SCallInitData*) override { return {}; }
  bool EndCall(EDisconnectReason) override { return {}; }
  bool FinishPreperation() override { return {}; }
  ECallState GetCallState() override { return {}; }
  bool MuteMyAudio(void*, IResultHandler*, void*, IResultHandler*) override { return {}; }
  bool UnmuteMyAudio(void*, IResultHandler*, void*, IResultHandler*) override { return {}; }
  bool IsMyAudioMuted() override { return {}; }
  bool PauseMyVideo(void*, IResultHandler*) override { return {}; }
  bool ResumeMyVideo(VideoCapturer*, void*, IResultHandler*) override { return {}; }
  bool ResumeMyVideo(void*, IResultHandler*) override { return {}; }
  bool IsMyVideoPaused() override { return {}; }
  bool RegisterCallEvent(ICallEvent*) override { return {}; }
  bool SetAudioInputDevice(AudioDevice*) override { return {}; }
  bool SetAudioOutputDevice(AudioDevice*) override { return {}; }
  bool AddPeerRender(VideoRender*) override { return {}; }
  bool RemovePeerRender() override { return {}; }
  bool RegisterMyVideoReceiver(ICallVideoReceiver*) override { return {}; }
  bool RegisterPeerVideoReceiver(ICallVideoReceiver*) override { return {}; }
  bool RegisterScreenShareVideoReceiver(ICallVideoReceiver*) override { return {}; }
  bool DeregisterMyVideoReceiver(ICallVideoReceiver*) override { return {}; }
  bool DeregisterPeerVideoReceiver(ICallVideoReceiver*) override { return {}; }
  bool DeregisterScreenShareVideoReceiver() override { return {}; }
  bool SendShortData(SShortData*, void*, IResultHandler*) override { return {}; }
  bool EnableVideoSend(VideoCapturer*, void*, IResultHandler*) override { return {}; }
  bool DisableVideoSend(void*, IResultHandler*) override { return {}; }
  int32_t GetMyAudioLevel() override { return {}; }
  int32_t GetPeerAudioLevel() override { return {}; }
  int32_t GetCallDuration() override { return {}; }
  bool Hold(const char*, bool, void*, IResultHandler*) override { return {}; }
  bool Unhold(void*, IResultHandler*) override { return {}; }
  bool RequestMutePeerAudioSend(bool, void*, IResultHandler*) override { return {}; }
  bool GetPeerVideoPauseState(bool*, int32_t*) override { return {}; }
  bool SilencePeerAudio(bool, void*, IResultHandler*) override { return {}; }
  bool IsPeerAudioSilenced() override { return {}; }
  bool StartMyScreenShare(void*, IResultHandler*) override { return {}; }
  bool StopMyScreenShare(int32_t, void*, IResultHandler*) override { return {}; }
  bool StopMyScreenShare(void*, IResultHandler*) override { return {}; }
  bool SetMyScreenShareCapturer(VideoCapturer*) override { return {}; }
  bool AddPeerScreenShareRender(VideoRender*) override { return {}; }
  bool RemovePeerScreenShareRender() override { return {}; }
  bool GetContentShareInterface(ContentShareInterface**) override { return {}; }
  bool GetDataSessionInterface(DataSessionInterface**) override { return {}; }
  bool SetNoiseSuppressor(bool, void*, IResultHandler*) override { return {}; }
  int32_t PutAECReferenceData(SAudioFrame*) override { return {}; }
  bool StartAECReferenceData(void*, IResultHandler*) override { return {}; }
  bool StopAECReferenceData(void*, IResultHandler*) override { return {}; }
  int32_t DebugMonitoringInfo(char*, size_t) override { return {}; }
  bool AddMyVideoCapturer(VideoCapturer*) override { return {}; }
  bool RemoveMyVideoCapturer() override { return {}; }
  bool ChangeMyVideoCapturer(VideoCapturer*) override { return {}; }
};

class FakeSonaviConference : public CountedObject<SonaviConference> {
 public:
  bool Leave(EDisconnectReason) override { return {}; }
  bool RegisterConferenceEvent(IConferenceEvent*) override { return {}; }
  bool MuteMyAudio(void*, IResultHandler*, void*, IResultHandler*) override { return {}; }
  bool UnmuteMyAudio(void*, IResultHandler*, void*, IResultHandler*) override { return {}; }
  bool IsMyAudioMuted() override { return {}; }
  bool PauseMyVideo(void*, IResultHandler*, void*, IResultHandler*) override { return {}; }
  bool ResumeMyVideo(void*, IResultHandler*, void*, IResultHandler*) override { return {}; }
  bool IsMyVideoPaused() override { return {}; }
  bool SetAudioInputDevice(AudioDevice*) override { return {}; }
  bool SetAudioOutputDevice(AudioDevice*) override { return {}; }
  bool RegisterMyAudioReceiver(IConferenceAudioReceiver*) override { return {}; }
  bool RegisterPeersAudioReceiver(IConferenceAudioReceiver*) override { return {}; }
  bool DeregisterMyAudioReceiver(IConferenceAudioReceiver*) override { return {}; }
  bool DeregisterPeersAudioReceiver(IConferenceAudioReceiver*) override { return {}; }
  bool RequestPeerVideo(const char*, const char*, const char*, EVideoResolution, void*,
                        IRequestVideoResultHandler*) override {
    return {};
  }
  bool StopPeerVideo(const char*, const char*, const char*, void*, IRequestVideoResultHandler*) override { return {}; }
  bool AddPeerRender(const char*, const char*, VideoRender*) override { return {}; }
  bool RemovePeerRender(const char*, const char*, VideoRender*) override { return {}; }
  bool RegisterMyVideoReceiver(IConferenceVideoReceiver*) override { return {}; }
  bool RegisterPeersVideoReceiver(IConferenceVideoReceiver*) override { return {}; }
  bool RegisterMyScreenShareReceiver(IConferenceVideoReceiver*) override { return {}; }
  bool RegisterPeerScreenShareReceiver(IConferenceVideoReceiver*) override { return {}; }
  bool DeregisterMyVideoReceiver(IConferenceVideoReceiver*) override { return {}; }
  bool DeregisterPeerVideoReceiver(IConferenceVideoReceiver*) override { return {}; }
  bool DeregisterMyScreenShareReceiver() override { return {}; }
  bool DeregisterPeerScreenShareReceiver() override { return {}; }
  bool GetPeerList(ConferencePeerInfo*, size_t, size_t*) override { return {}; }
  bool CopyPeerList(ConferencePeerInfo*, size_t, size_t*) override { return {}; }
  bool SendShortData(SShortData*, SPeerId*, int32_t, void*, IResultHandler*) override { return {}; }
  bool SendShortDataToAllPeers(SShortData*, void*, IResultHandler*) override { return {}; }
  bool EnableVideoSend(VideoCapturer*, void*, IResultHandler*) override { return {}; }
  bool DisableVideoSend(void*, IResultHandler*) override { return {}; }
  int32_t GetMyAudioLevel() override { return {}; }
  int32_t GetPeerAudioLevel() override { return {}; }
  int32_t GetConferenceDuration() override { return {}; }
  bool Hold(const char*, void*, IResultHandler*) override { return {}; }
  bool Unhold(void*, IResultHandler*) override { return {}; }
  bool RequestMutePeerAudioSend(const char*, const char*, bool, void*, IResultHandler*) override { return {}; }
  bool RequestMuteAllPeerAudioSend(bool, void*, IResultHandler*) override { return {}; }
  bool GetPeerVideoPauseState(const char*, const char*, bool*, int32_t*) override { return {}; }
  bool SilencePeerAudio(bool, void*, IResultHandler*) override { return {}; }
  bool IsPeerAudioSilenced() override { return {}; }
  bool StartMyScreenShare(void*, IResultHandler*) override { return {}; }
  bool StopMyScreenShare(int32_t, void*, IResultHandler*) override { return {}; }
  bool StopMyScreenShare(void*, IResultHandler*) override { return {}; }
  bool PausePeerScreenShare(const char*, const char*, void*, IResultHandler*) override { return {}; }
  bool ResumePeerScreenShare(const char*, const char*, void*, IResultHandler*) override { return {}; }
  bool SetMyScreenShareCapturer(VideoCapturer*) override { return {}; }
  bool AddPeerScreenShareRender(const char*, const char*, VideoRender*) override { return {}; }
  bool RemovePeerScreenShareRender(const char*, const char*, VideoRender*) override { return {}; }
  bool SetNoiseSuppressor(bool, void*, IResultHandler*) override { return {}; }
  bool AudioSendSetHighPriority(bool, void*, IResultHandler*) override { return {}; }
  bool GetContentShareInterface(ContentShareInterface**) override { return {}; }
  bool GetDataSessionInterface(DataSessionInterface**) override { return {}; }
  bool GetSubGroupInterface(SubGroupInterface**) override { return {}; }
  int32_t PutAECReferenceData(SAudioFrame*) override { return {}; }
  bool StartAECReferenceData(void*, IResultHandler*) override { return {}; }
  bool StopAECReferenceData(void*, IResultHandler*) override { return {}; }
  int32_t DebugMonitoringInfo(char*, size_t) override { return {}; }
  bool AddMyVideoCapturer(VideoCapturer*) override { return {}; }
  bool RemoveMyVideoCapturer() override { return {}; }
  bool ChangeMyVideoCapturer(VideoCapturer*) override { return {}; }
};

}  // namespace Sonavi
