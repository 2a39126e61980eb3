// The local media a 1:1 call and a conference both run: the start of the
// network type and the devices, the switch of an audio device, the camera
// and screen-share capturers, the interactive gain control, the voice
// processing of the send stream, the requests both put to their core alike
// (screen sharing, peer silencing, mute and pause states, duration), the
// application's receivers, and the blocks and frames that go between the
// devices, the capturers and the core.
//
// A session keeps its own members (devices, capturers, locks); its
// SessionMedia names them and runs the paths on them. What tells the two
// sessions apart (the origin of their log lines, whether their helpers log
// their entry, the core's audio-route entry, the texts of a missing core)
// is the session's profile.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/osm_thread_annotations.h"
#include "sdk/core/sonavicore.h"
#include "sonavidefine.h"
#include "sonavieventmanager.h"
#include "sonavimanager.h"

namespace Sonavi {

class WavPlayer;

// ---- Helpers of both sessions.

// The core's network value of a NetworkHelper type: 1 to 6 pass, every
// other value becomes 0.
int32_t ConvertNetworkType(int32_t nNetworkType);
// A rotation of 1, 2 or 3 passes; every other value becomes 0.
int32_t FrameRotation(int64_t value);
// One result context per reported outcome; it belongs to the core once the
// core accepted the request.
SResultHandlerParam* NewResultContext(void* pUserData, IResultHandler* pHandler);
// The core never answers a refused request: its context is freed here.
bool HandedToCore(bool bAccepted, SResultHandlerParam* pContext);
// The device's flow as the core's hardware kind.
sonavi_audio_hw_type_e AudioHwTypeOf(AudioDevice* pDevice);
// The core's result callback of every result context: stores the result,
// posts it to the event window and frees the context.
void PostResultContext(void* pContext, int32_t nResult);

// "<class prefix><method>" in a fixed buffer: an origin of a shared path's
// log line, made without allocating.
class SessionOrigin {
 public:
  SessionOrigin(const char* szClass, const char* szMethod);
  const char* c_str() const { return m_sz; }

 private:
  char m_sz[128];
};

// What sets one session apart on the shared paths.
struct SessionMediaProfile {
  // The origins' class prefix, "Sonavi::<class>::".
  const char* szClass;
  // The conference logs the entry of each of its helpers; the call does not.
  bool bTraceHelpers;
  // The text of a missing core for the requests both sessions make alike.
  const char* szCoreNull;
  // The session's core object now, or null (the session is `pOwner`).
  void* (*pfnCore)(void* pOwner);
  // The core's audio-route entry of the session's kind.
  void (*pfnSetAudioRoute)(void* pCore);
};

// The members of one session the shared paths work on. The devices are
// guarded by `mtxDevices`, the camera by `mtxCapturer`, the screen-share
// capturer by `mtxScreenCapturer` (the same lock may stand for several).
struct SessionMediaMembers {
  void* pOwner;
  IAudioDeviceInputDelegate* pInputDelegate;
  IAudioDeviceOutputDelegate* pOutputDelegate;
  IVideoCaptureDelegate* pCaptureDelegate;
  IAudioDeviceVolumeChangedEvent* pVolumeEvent;
  osm::RecursiveMutex& mtxDevices;
  osm::RecursiveMutex& mtxCapturer;
  osm::RecursiveMutex& mtxScreenCapturer;
  AudioDevice*& rpInputDevice;
  AudioDevice*& rpOutputDevice;
  VideoCapturer*& rpCapturer;
  VideoCapturer*& rpScreenCapturer;
};

class SessionMedia {
 public:
  SessionMedia(const SessionMediaProfile& profile, const SessionMediaMembers& members);
  SessionMedia(const SessionMedia&) = delete;
  SessionMedia& operator=(const SessionMedia&) = delete;

  SessionOrigin Origin(const char* szMethod) const { return SessionOrigin(m_profile.szClass, szMethod); }

  // The start of a session's local media, logged under `szMethod`: the
  // network type, the devices it holds, and its camera when `bStartVideo`.
  // 0 when all started, else the start's fail reason (1000 network, 1001
  // input, 1002 output, 1003 camera).
  uint32_t Start(const char* szMethod, bool bStartVideo);
  bool UpdateNetworkType();
  void SetCommParam(sonavi_comm_param_t* pCommParam, const SCommParam& comm, bool bDisableMLNS);

  // Audio devices.
  bool StartAudioDevice(bool bInput);
  // Replaces the device of a flow (null leaves none); the new device is
  // held before the old one goes, as it may be the same object.
  bool SetAudioDevice(AudioDevice* pNewDevice, bool bInput);
  // Withdraws the session from both devices and drops them.
  void ReleaseAudioDevices();
  // Adds (bWatch) or removes the session's volume listener on a device.
  bool WatchVolume(AudioDevice* pDevice, bool bWatch);
  bool InformHwLevel(AudioDevice* pDevice);
  bool SetAudioRoute();
  void OnVolumeNotify(AudioDevice* pDevice);

  // Interactive gain control: its start (CONNECTED) and the core's
  // recommendations.
  bool ConfigureGainControl(sonavi_iagc_level_cb pfnLevel, sonavi_result_cb pfnResult);
  bool ApplyGainRecommendation(sonavi_audio_hw_type_e eType, float fLevel);

  // The camera capturer.
  bool StartVideoCapturer();
  void ReleaseVideoCapturer();
  bool AddVideoCapturer(VideoCapturer* pCapturer);
  bool RemoveVideoCapturer();
  bool ChangeVideoCapturer(VideoCapturer* pCapturer);
  // EnableVideoSend: the new camera, then the core's enable request.
  bool EnableVideoSend(VideoCapturer* pCapturer, void* pUserData, IResultHandler* pHandler,
                       sonavi_result_cb pfnResult, const char* szRefused);
  // DisableVideoSend: the camera goes, then the core's disable request
  // (`pfnDisable`, on the session's kind of core object).
  bool DisableVideoSend(void* pUserData, IResultHandler* pHandler, sonavi_result_cb pfnResult,
                        bool (*pfnDisable)(void* pCore, void* pContext, sonavi_result_cb pfnResult),
                        const char* szRefused);

  // Voice processing of the send stream, logged as the operations of the
  // same names: the microphone's mute (`szCoreNull` the text of a missing
  // core; the share context only when `bShare`), the noise suppressor, and
  // the application's echo reference (`szSession` starts the result line).
  bool MuteAudioSend(const char* szMethod, const char* szCoreNull, bool bMute, bool bShare, void* pUserData,
                     IResultHandler* pHandler, void* pShareUserData, IResultHandler* pShareHandler,
                     sonavi_result_cb pfnResult);
  bool SetNoiseSuppressor(bool bEnable, void* pUserData, IResultHandler* pHandler, sonavi_result_cb pfnResult);
  bool SetEchoReference(bool bStart, void* pUserData, IResultHandler* pHandler, sonavi_result_cb pfnResult,
                        const char* szSession);
  // One reference block to the core; the core's result, 0 without a core
  // or a frame.
  int32_t PutEchoReference(SAudioFrame* pFrame);

  // Requests and questions both sessions put to their core alike, logged as
  // the operations of the same names and refused without a core (the
  // profile's text, or `szCoreNull`, as an error or, `bWarn`, a warning).
  bool StartScreenShare(void* pUserData, IResultHandler* pHandler, sonavi_result_cb pfnResult);
  bool StopScreenShare(bool bWithReason, int32_t nReason, void* pUserData, IResultHandler* pHandler,
                       sonavi_result_cb pfnResult);
  bool SilencePeers(bool bSilence, void* pUserData, IResultHandler* pHandler, sonavi_result_cb pfnResult);
  bool IsPeerAudioSilenced();
  bool IsAudioSendMuted(const char* szCoreNull);
  bool IsVideoSendPaused(const char* szCoreNull, bool bWarn);
  // The core's duration in milliseconds, -1 without a core.
  int32_t Duration(const char* szMethod);

  // The session's core for an operation, its entry logged first; null, its
  // refusal (`szCoreNull`) logged as an error or, `bWarn`, a warning,
  // without one.
  void* EnteredCore(const char* szMethod, const char* szCoreNull, bool bWarn = false) const;

  // The screen-share capturer; `szSetText` starts the log line of the set.
  bool SetScreenShareCapturer(VideoCapturer* pCapturer, const char* szSetText);
  void ReleaseScreenShareCapturer();

 private:
  void* Core() const { return m_profile.pfnCore(m_members.pOwner); }
  // The origin of a helper's lines; the helper's entry is logged when the
  // session traces its helpers.
  SessionOrigin HelperOrigin(const char* szMethod) const;
  // The origin of an operation's lines, its entry logged.
  SessionOrigin EnteredOrigin(const char* szMethod) const;
  // The camera becomes `pCapturer` (held, with the session as its delegate)
  // and the one before goes.
  void ReplaceVideoCapturer(VideoCapturer* pCapturer);
  IAudioDeviceInputDelegate* InputDelegate() const;
  IAudioDeviceOutputDelegate* OutputDelegate() const;

  SessionMediaProfile m_profile;
  SessionMediaMembers m_members;
};

// ---- Media paths (real-time threads: no allocation, no copy).

// A captured block into the core's send stream; the send level goes to
// `rnLevel` as a meter value. The core's result.
int32_t PutCapturedAudio(void* pCore, SAudioFrame* pFrame, std::atomic<int32_t>& rnLevel);
// A playout block out of the core: the frame count becomes what came, the
// mixed level goes to `rnLevel`, the per-peer levels to `pLevels`. The
// core's result.
int32_t PullPlayoutAudio(void* pCore, SAudioFrame* pFrame, sonavi_rx_audio_level_info_t* pLevels,
                         std::atomic<int32_t>& rnLevel);
// A captured frame into the core's camera or screen-share stream, by the
// capturer's type; the type (VIDEO_CAPTURER_TYPE_*) is returned, the frame
// untouched for other types.
int32_t PutCapturedVideo(void* pCore, VideoCapturer* pCapturer, SVideoFrame* pFrame);
// A received I420 image as a frame (cleared first); the time stamps stay 0.
void FillReceivedVideoFrame(const sonavi_video_param_t* pParam, SVideoFrame* pFrame);

// Walks by position and reads the length again before each step: a
// receiver may deregister itself or another one from inside its call.
template <typename Receiver>
void DeliverAudio(std::vector<Receiver*>& list, SAudioFrame* pFrame) {
  for (size_t i = 0; i < list.size(); ++i) list[i]->OnAudio(pFrame);
}

// ---- The application's receivers.
//
// The session takes the list's (or slot's) lock around each call below, so
// that the analysis checks every touch of its guarded receivers.

// A receiver the application registers; null is refused and logged.
template <typename Receiver>
bool ReceiverGiven(Receiver* pReceiver, const char* szOrigin) {
  if (pReceiver == nullptr) {
    SNV_LOG_ERROR(szOrigin, "pReceiver is null");
    return false;
  }
  return true;
}

// Adds a receiver (given, see ReceiverGiven) to a list and logs `szSetText`
// with its address.
template <typename Receiver>
void AddReceiver(std::vector<Receiver*>& list, Receiver* pReceiver, const char* szOrigin, const char* szSetText) {
  list.push_back(pReceiver);
  SNV_LOG_INFO(szOrigin, szSetText << static_cast<const void*>(pReceiver));
}

// Removes a receiver from a list, logging `szRemovedText`, or
// `szMissingText` when it is not there, with its address.
template <typename Receiver>
bool RemoveReceiver(std::vector<Receiver*>& list, Receiver* pReceiver, const char* szOrigin,
                    const char* szRemovedText, const char* szMissingText) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == pReceiver) {
      list.erase(it);
      SNV_LOG_INFO(szOrigin, szRemovedText << static_cast<const void*>(pReceiver));
      return true;
    }
  }
  SNV_LOG_ERROR(szOrigin, szMissingText << static_cast<const void*>(pReceiver));
  return false;
}

// A single-slot receiver: a registration never replaces one that is set
// (`szTakenText`), a deregistration needs one (`szEmptyText`).
template <typename Receiver>
bool FillReceiverSlot(Receiver*& rSlot, Receiver* pReceiver, const char* szOrigin, const char* szTakenText) {
  if (rSlot != nullptr) {
    SNV_LOG_ERROR(szOrigin, szTakenText);
    return false;
  }
  rSlot = pReceiver;
  return true;
}

template <typename Receiver>
bool EmptyReceiverSlot(Receiver*& rSlot, const char* szOrigin, const char* szEmptyText) {
  if (rSlot == nullptr) {
    SNV_LOG_ERROR(szOrigin, szEmptyText);
    return false;
  }
  rSlot = nullptr;
  return true;
}

// ---- Session odds and ends.

// Waits (at most `nWaitMs`) for the end tone to have played once when it
// plays: its signal is freed at the end of the first pass.
void WaitEndTone(WavPlayer* pPlayer, bool bPlaying, int32_t nWaitMs);
// The core's monitoring text of the session into the buffer; 0 without a
// core.
int32_t FormatMonitoringInfo(const char* szOrigin, void* pCore, char* szBuffer, size_t nBufferSize);

// The result contexts of a request with a shared state: the share context
// exists only when the state is shared (the core never answers it
// otherwise). Both go when the core refuses.
struct SharedContexts {
  SharedContexts(void* pUserData, IResultHandler* pHandler, bool bShare, void* pShareUserData,
                 IResultHandler* pShareHandler);
  bool Handed(bool bAccepted);
  SResultHandlerParam* pContext;
  SResultHandlerParam* pShare;
};

}  // namespace Sonavi
