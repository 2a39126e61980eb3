#include "sonaviexports.h"

#include <cstring>

namespace Sonavi {

namespace {

// Copies a terminated text into a fixed field, cut to fit and terminated.
template <size_t N>
void CopyText(char (&dst)[N], const char* src) {
  const size_t n = strnlen(src, N - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

#define SONAVI_DEFINE_EXPORT_FORM(C)                 \
  C::C() = default;                                  \
  C::C(const C&) = default;                          \
  C::C(C&&) noexcept = default;                      \
  C& C::operator=(const C&) = default;               \
  C& C::operator=(C&&) noexcept = default;

SONAVI_DEFINE_EXPORT_FORM(Base)
SONAVI_DEFINE_EXPORT_FORM(IResultHandler)
SONAVI_DEFINE_EXPORT_FORM(IRequestVideoResultHandler)
SONAVI_DEFINE_EXPORT_FORM(ISubscribeSubGroupResultHandler)
SONAVI_DEFINE_EXPORT_FORM(IUnsubscribeSubGroupResultHandler)
SONAVI_DEFINE_EXPORT_FORM(ISubGroupEvent)
SONAVI_DEFINE_EXPORT_FORM(IAudioDeviceEvent)
SONAVI_DEFINE_EXPORT_FORM(IAudioDeviceVolumeChangedEvent)
SONAVI_DEFINE_EXPORT_FORM(IAudioDeviceInputDelegate)
SONAVI_DEFINE_EXPORT_FORM(IAudioDeviceOutputDelegate)
SONAVI_DEFINE_EXPORT_FORM(IVideoCaptureDelegate)
SONAVI_DEFINE_EXPORT_FORM(IVideoCaptureDeviceEvent)
SONAVI_DEFINE_EXPORT_FORM(IVideoCapturerEvent)
SONAVI_DEFINE_EXPORT_FORM(IVideoRenderEvent)
SONAVI_DEFINE_EXPORT_FORM(IVideoInterceptor)
SONAVI_DEFINE_EXPORT_FORM(IVideoInterceptorDelegate)
SONAVI_DEFINE_EXPORT_FORM(ICallAudioReceiver)
SONAVI_DEFINE_EXPORT_FORM(ICallVideoReceiver)
SONAVI_DEFINE_EXPORT_FORM(IConferenceAudioReceiver)
SONAVI_DEFINE_EXPORT_FORM(IConferenceVideoReceiver)
SONAVI_DEFINE_EXPORT_FORM(ICallEvent)
SONAVI_DEFINE_EXPORT_FORM(IConferenceEvent)
SONAVI_DEFINE_EXPORT_FORM(IContentShareEvent)
SONAVI_DEFINE_EXPORT_FORM(IDataSessionEvent)
SONAVI_DEFINE_EXPORT_FORM(IDataSessionReceiver)
SONAVI_DEFINE_EXPORT_FORM(IDataSessionExceptionHandler)
SONAVI_DEFINE_EXPORT_FORM(IVideoCapturerChange)
SONAVI_DEFINE_EXPORT_FORM(LogStorageInterface)
SONAVI_DEFINE_EXPORT_FORM(AudioDevice)
SONAVI_DEFINE_EXPORT_FORM(AudioManager)
SONAVI_DEFINE_EXPORT_FORM(VideoCapturer)
SONAVI_DEFINE_EXPORT_FORM(VideoCaptureManager)
SONAVI_DEFINE_EXPORT_FORM(SubGroup)
SONAVI_DEFINE_EXPORT_FORM(SubGroupInterface)
SONAVI_DEFINE_EXPORT_FORM(DataSessionInterface)
SONAVI_DEFINE_EXPORT_FORM(ContentShareInterface)
SONAVI_DEFINE_EXPORT_FORM(SonaviCall)
SONAVI_DEFINE_EXPORT_FORM(SonaviConference)

#undef SONAVI_DEFINE_EXPORT_FORM

VideoRender::VideoRender() = default;
VideoRender::VideoRender(const VideoRender&) = default;
VideoRender& VideoRender::operator=(const VideoRender&) = default;
VideoRender::~VideoRender() = default;

// ---- Default bodies of the non-abstract operations.

bool AudioDevice::GetPeakValue(float*) { return false; }

bool VideoCapturer::Pause() { return false; }
bool VideoCapturer::Resume() { return false; }
bool VideoCapturer::RegisterCapturerEvent(IVideoCapturerEvent*) { return false; }
bool VideoCapturer::DeregisterCapturerEvent() { return false; }
void VideoCapturer::SetVideoMirror(bool) {}
bool VideoCapturer::IsVideoMirrored() { return false; }
bool VideoCapturer::RegisterVideoInterceptor(IVideoInterceptor*) { return false; }
bool VideoCapturer::DeregisterVideoInterceptor() { return false; }

// ---- Record copies.

bool AudioManager::CopySAudioDeviceInfo(SAudioDeviceInfo* dst, const SAudioDeviceInfo* src) {
  if (dst == nullptr || src == nullptr) return false;
  dst->eFlow = src->eFlow;
  dst->eFormFactor = src->eFormFactor;
  memcpy(dst->wszID, src->wszID, sizeof(dst->wszID));
  memcpy(dst->wszName, src->wszName, sizeof(dst->wszName));
  return true;
}

bool VideoCaptureManager::CopyVideoCapturerInfo(SCameraInfo* dst, const SCameraInfo* src) {
  if (dst == nullptr || src == nullptr) return false;
  CopyText(dst->szDeviceName, src->szDeviceName);
  CopyText(dst->szDeviceUid, src->szDeviceUid);
  dst->bMirrorVideo = src->bMirrorVideo;
  dst->bDisableMjpeg = src->bDisableMjpeg;
  dst->ePreferredVideoResolution = src->ePreferredVideoResolution;
  dst->ePreferredMaxFps = src->ePreferredMaxFps;
  return true;
}

bool VideoCaptureManager::CopyVideoCapturerInfo(SScreenInfo* dst, const SScreenInfo* src) {
  if (dst == nullptr || src == nullptr) return false;
  dst->llScreenId = src->llScreenId;
  CopyText(dst->szScreenName, src->szScreenName);
  return true;
}

bool VideoCaptureManager::CopyVideoCapturerInfo(SWindowInfo* dst, const SWindowInfo* src) {
  if (dst == nullptr || src == nullptr) return false;
  dst->hWnd = src->hWnd;
  dst->bMinimized = src->bMinimized;
  CopyText(dst->szWindowTitle, src->szWindowTitle);
  return true;
}

EAudioFormFactor FormFactorFromEndpoint(uint32_t value) {
  return value <= 11 ? static_cast<EAudioFormFactor>(value) : AUDIO_FORM_FACTOR_UNDEFINED;
}

// ---- Enumeration names.

const char* EAudioDataFlowToString(int32_t value) {
  switch (value) {
    case AUDIO_DATA_FLOW_NONE: return "NONE";
    case AUDIO_DATA_FLOW_INPUT: return "INPUT";
    case AUDIO_DATA_FLOW_OUTPUT: return "OUTPUT";
  }
  return "undef-audio-data-flow";
}

const char* EAudioFormFactorToString(int32_t value) {
  static const char* const kNames[] = {
      "REMOTE_NETWORK_DEVICE", "SPEAKERS", "LINE_LEVEL", "HEADPHONES",
      "MICROPHONE", "HEADSET", "HANDSET", "UNKNOWN_DIGITAL_PASSTHROUGH",
      "SPDIF", "DIGITAL_AUDIO_DISPLAY_DEVICE", "UNKNOWN_FORM_FACTOR", "ENUM_COUNT",
      "UNDEFINED",
  };
  if (value >= 0 && value <= AUDIO_FORM_FACTOR_UNDEFINED) return kNames[value];
  return "undef-audio-form-factor";
}

const char* ECallStateToString(int32_t value) {
  switch (value) {
    case CALL_STATE_NONE: return "NONE";
    case CALL_STATE_WAIT_ANSWER: return "WAIT_ANSWER";
    case CALL_STATE_VERIFIED: return "VERIFIED";
    case CALL_STATE_CONNECTED: return "CONNECTED";
    case CALL_STATE_DISCONNECTED: return "DISCONNECTED";
  }
  return "undef-call-state";
}

const char* EConferenceRoomTypeToString(int32_t value) {
  switch (value) {
    case CONFERENCE_ROOM_TYPE_DEFAULT: return "DEFAULT";
    case CONFERENCE_ROOM_TYPE_SUBGROUP: return "SUBGROUP";
  }
  return "undef-conference-room-type";
}

const char* EConnectTokenToString(int32_t value) {
  switch (value) {
    case CONNECT_TOKEN_API_KEY: return "API_KEY";
    case CONNECT_TOKEN_ACCESS_TOKEN: return "ACCESS_TOKEN";
  }
  return "undef-connect-token";
}

const char* EDataSessionTypeToString(int32_t value) {
  switch (value) {
    case RELIABLE_MESSAGE: return "RELIABLE_MESSAGE";
    case RELIABLE_BYTE: return "RELIABLE_BYTE";
    case UNRELIABLE_BYTE: return "UNRELIABLE_BYTE";
    case UNRELIABLE_MESSAGE: return "UNRELIABLE_MESSAGE";
  }
  return "undef-data-session-type";
}

const char* EDisconnectReasonToString(int32_t value) {
  switch (value) {
#define SONAVI_DISCONNECT_REASON_CASE_(name, number) \
  case number: return #name;
    SONAVI_DISCONNECT_REASON_LIST(SONAVI_DISCONNECT_REASON_CASE_)
#undef SONAVI_DISCONNECT_REASON_CASE_
  }
  return "undef-disconnect-reason";
}

const char* ELogStorageTypeToString(int32_t value) {
  switch (value) {
    case LOG_STORAGE_TYPE_DEFAULT: return "DEFAULT";
    case LOG_STORAGE_TYPE_CRITICAL: return "CRITICAL";
  }
  return "undef-log-storage-type";
}

const char* EResponseOnVideoEnableToString(int32_t value) {
  switch (value) {
    case RESPONSE_KEEP_VIDEO_PAUSED: return "KEEP_VIDEO_PAUSED";
    case RESPONSE_ENABLE_MY_VIDEO: return "ENABLE_MY_VIDEO";
  }
  return "undef-response-on-video-enable";
}

const char* ESubGroupPeerUpdateTypeToString(int32_t value) {
  switch (value) {
    case NONE: return "NONE";
    case PUBLIC: return "PUBLIC";
    case PRIVATE: return "PRIVATE";
  }
  return "undef-subgroup-peer-update-type";
}

const char* EVideoAspectRatioModeToString(int32_t value) {
  switch (value) {
    case VIDEO_ASPECT_RATIO_MODE_STRETCH: return "STRETCH";
    case VIDEO_ASPECT_RATIO_MODE_FIT: return "FIT";
    case VIDEO_ASPECT_RATIO_MODE_FILL: return "FILL";
    case VIDEO_ASPECT_RATIO_MODE_INVALID: return "INVALID";
  }
  return "undef-video-aspect-ratio-mode";
}

const char* EVideoCapturerTypeToString(int32_t value) {
  switch (value) {
    case VIDEO_CAPTURER_TYPE_CAMERA: return "CAMERA";
    case VIDEO_CAPTURER_TYPE_SCREEN: return "SCREEN";
    case VIDEO_CAPTURER_TYPE_WINDOW: return "WINDOW";
  }
  return "undef-video-capturer-type";
}

const char* EVideoResolutionToString(int32_t value) {
  switch (value) {
    case VIDEO_RESOLUTION_VGA: return "VGA";
    case VIDEO_RESOLUTION_HD: return "HD";
    case VIDEO_RESOLUTION_FHD: return "FHD";
    case VIDEO_RESOLUTION_LEVEL_3: return "LEVEL_3";
    case VIDEO_RESOLUTION_LEVEL_4: return "LEVEL_4";
  }
  return "undef-video-resolution";
}

const char* EWindowCaptureEventToString(int32_t value) {
  switch (value) {
    case WINDOW_CAPTURE_RESTORED: return "RESTORED";
    case WINDOW_CAPTURE_MINIMIZED: return "MINIMIZED";
    case WINDOW_CAPTURE_RECT_CHANGED: return "RECT_CHANGED";
    case WINDOW_CAPTURE_RECT_FAILED: return "RECT_FAILED";
  }
  return "undef-window-capture-event";
}

}  // namespace Sonavi
