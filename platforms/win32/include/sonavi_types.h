// Records, enumerations and platform types of the exported Sonavi interface.
// The layouts are part of the interface: an application built against these
// headers reads and fills the records field by field.
#pragma once

#include <cstddef>
#include <cstdint>

// The library is built with hidden visibility; what carries SONAVI_API is
// its exported interface.
#define SONAVI_API __attribute__((visibility("default")))

// Platform types. A window handle is pointer sized: on this platform it
// carries an X11 window id (converted with reinterpret_cast) for an
// application window, or a window of the message-window layer. BOOL is a
// 32-bit integer and colour values are 32-bit 0x00BBGGRR.
#ifndef SONAVI_PLATFORM_TYPES_DEFINED
#define SONAVI_PLATFORM_TYPES_DEFINED
struct HWND__;
typedef HWND__* HWND;
typedef int32_t BOOL;
typedef uint32_t COLORREF;
#endif

namespace Sonavi {

class AudioDevice;
class SubGroup;
class SubGroupPeerInfo;

// ---- Enumerations. Every one has a name function; values without a name
// print as a text beginning with "undef-".

enum EConnectToken : int32_t {
  CONNECT_TOKEN_API_KEY = 0,
  CONNECT_TOKEN_ACCESS_TOKEN = 1,
};
SONAVI_API const char* EConnectTokenToString(int32_t value);

enum EResponseOnVideoEnable : int32_t {
  RESPONSE_KEEP_VIDEO_PAUSED = 0,
  RESPONSE_ENABLE_MY_VIDEO = 1,
};
SONAVI_API const char* EResponseOnVideoEnableToString(int32_t value);

// 0 to 3 index the preferred send bitrates of a conference; 4 is used by the
// screen-share receive capability and by peer-video requests.
enum EVideoResolution : int32_t {
  VIDEO_RESOLUTION_VGA = 0,   // 640 x 480
  VIDEO_RESOLUTION_HD = 1,    // 1280 x 720
  VIDEO_RESOLUTION_FHD = 2,   // 1920 x 1080
  VIDEO_RESOLUTION_LEVEL_3 = 3,
  VIDEO_RESOLUTION_LEVEL_4 = 4,
};
SONAVI_API const char* EVideoResolutionToString(int32_t value);

// Handed to the engine unchanged; 1 is the sub-group room.
enum EConferenceRoomType : int32_t {
  CONFERENCE_ROOM_TYPE_DEFAULT = 0,
  CONFERENCE_ROOM_TYPE_SUBGROUP = 1,
};
SONAVI_API const char* EConferenceRoomTypeToString(int32_t value);

// The core keeps entries of level 1 only for CRITICAL and levels 1 to 4 for
// every other value.
enum ELogStorageType : int32_t {
  LOG_STORAGE_TYPE_DEFAULT = 0,
  LOG_STORAGE_TYPE_CRITICAL = 1,
};
SONAVI_API const char* ELogStorageTypeToString(int32_t value);

enum EVideoCapturerType : int32_t {
  VIDEO_CAPTURER_TYPE_CAMERA = 0,
  VIDEO_CAPTURER_TYPE_SCREEN = 1,
  VIDEO_CAPTURER_TYPE_WINDOW = 2,
};
SONAVI_API const char* EVideoCapturerTypeToString(int32_t value);

enum EVideoAspectRatioMode : int32_t {
  VIDEO_ASPECT_RATIO_MODE_STRETCH = 0,
  VIDEO_ASPECT_RATIO_MODE_FIT = 1,
  VIDEO_ASPECT_RATIO_MODE_FILL = 2,
  VIDEO_ASPECT_RATIO_MODE_INVALID = 3,
};
SONAVI_API const char* EVideoAspectRatioModeToString(int32_t value);

enum ECallState : int32_t {
  CALL_STATE_NONE = 0,
  CALL_STATE_WAIT_ANSWER = 2,
  CALL_STATE_VERIFIED = 3,
  CALL_STATE_CONNECTED = 4,
  CALL_STATE_DISCONNECTED = 5,
};
SONAVI_API const char* ECallStateToString(int32_t value);

enum EAudioDataFlow : int32_t {
  AUDIO_DATA_FLOW_NONE = 0,
  AUDIO_DATA_FLOW_INPUT = 1,
  AUDIO_DATA_FLOW_OUTPUT = 2,
};
SONAVI_API const char* EAudioDataFlowToString(int32_t value);

// The endpoint form factors 0 to 11 in the order of the system's enumeration;
// every other value maps to 12.
enum EAudioFormFactor : int32_t {
  AUDIO_FORM_FACTOR_REMOTE_NETWORK_DEVICE = 0,
  AUDIO_FORM_FACTOR_SPEAKERS = 1,
  AUDIO_FORM_FACTOR_LINE_LEVEL = 2,
  AUDIO_FORM_FACTOR_HEADPHONES = 3,
  AUDIO_FORM_FACTOR_MICROPHONE = 4,
  AUDIO_FORM_FACTOR_HEADSET = 5,
  AUDIO_FORM_FACTOR_HANDSET = 6,
  AUDIO_FORM_FACTOR_UNKNOWN_DIGITAL_PASSTHROUGH = 7,
  AUDIO_FORM_FACTOR_SPDIF = 8,
  AUDIO_FORM_FACTOR_DIGITAL_AUDIO_DISPLAY_DEVICE = 9,
  AUDIO_FORM_FACTOR_UNKNOWN_FORM_FACTOR = 10,
  AUDIO_FORM_FACTOR_ENUM_COUNT = 11,
  AUDIO_FORM_FACTOR_UNDEFINED = 12,
};
SONAVI_API const char* EAudioFormFactorToString(int32_t value);

enum EWindowCaptureEvent : int32_t {
  WINDOW_CAPTURE_RESTORED = 0,
  WINDOW_CAPTURE_MINIMIZED = 1,
  WINDOW_CAPTURE_RECT_CHANGED = 2,
  WINDOW_CAPTURE_RECT_FAILED = 3,
};
SONAVI_API const char* EWindowCaptureEventToString(int32_t value);

// The peer updates a sub-group subscription asks for: NONE gives the
// sub-group no peer list and no peer-update events. Handed to the engine
// unchanged.
enum ESubGroupPeerUpdateType : int32_t {
  NONE = 0,
  PUBLIC = 1,
  PRIVATE = 2,
};
SONAVI_API const char* ESubGroupPeerUpdateTypeToString(int32_t value);

// End reason of EndCall and Leave, and the reason disconnect events report.
#define SONAVI_DISCONNECT_REASON_LIST(X)                                                   \
  X(BEGIN, 1000) X(NORMAL, 1001) X(DECLINE, 1002) X(CELL_CALL, 1003)                       \
  X(AUDIO_TX_NO_SRC_BY_LOCAL, 1101) X(AUDIO_TX_NO_SRC_BY_REMOTE, 1102)                     \
  X(INTERNAL_ERROR_BY_LOCAL, 1103) X(INTERNAL_ERROR_BY_REMOTE, 1104)                       \
  X(USER_ERROR_BY_LOCAL, 1105) X(USER_ERROR_BY_REMOTE, 1106) X(CANCEL, 1201) X(BUSY, 1202) \
  X(NOANSWER, 1203) X(ALREADY_GOT_A_CALL, 1204) X(MULTIDEV_IN_USE, 1205)                   \
  X(MULTIDEV_ANSWER, 1206) X(MULTIDEV_DECLINE, 1207) X(NETWORK_UNSTABLE, 1301)             \
  X(PUSH_ERROR, 1302) X(AUTH_ERROR, 1303) X(RELEASED_CALL, 1304)                           \
  X(SERVER_INTERNAL_ERROR, 1305) X(BAD_NETWORK_IN_CONFERENCE, 1306)                        \
  X(UNAVAILABLE_NETWORK_IN_CALL, 1307) X(ROOM_IS_FULL, 1401) X(ALONE_KICK_OUT, 1402)       \
  X(WRONG_ROOM_ATTR, 1403) X(SERVICE_APIKEY_ERROR, 1501) X(SERVICE_INVALID_ID, 1502)       \
  X(SERVICE_MAINTENANCE, 1503) X(SERVICE_BUSY, 1504) X(SERVICE_INTERNAL_ERROR, 1505)       \
  X(SERVICE_HTTP_ERROR, 1506) X(SERVICE_HTTP_CONNECTION_TIME_OUT, 1507)                    \
  X(SERVICE_HTTP_INVALID_PEER_CERT, 1508) X(SERVICE_HTTP_CONNECT_FAIL, 1509)               \
  X(SERVICE_HTTP_INVALID_URL, 1510) X(SERVICE_INCOMPATIBLE_SONAVI_VER, 1511)               \
  X(NO_MEDIA_PACKET, 1601) X(NO_PERMISSION, 1602)

#define SONAVI_DISCONNECT_REASON_ENUM_(name, value) name = value,
enum EDisconnectReason : int32_t { SONAVI_DISCONNECT_REASON_LIST(SONAVI_DISCONNECT_REASON_ENUM_) };
#undef SONAVI_DISCONNECT_REASON_ENUM_
// The value's name ("NORMAL"), or "undef-disconnect-reason".
SONAVI_API const char* EDisconnectReasonToString(int32_t value);

// ---- Records.

struct SVideoCapability {
  int32_t eMaxResolution;  // EVideoResolution
  int32_t eMaxFps;         // frame-rate class of the engine
  bool bPreferHWCodec;
};

struct SCommParam {
  int32_t nMaxSendLinkBandwidth;
  int32_t nMaxReceiveLinkBandwidth;
  int32_t nAudioInputNoSrcTimeOutSec;
  int32_t nVideoInputNoSrcTimeOutSec;
};

// Data of a call's preparation phase; copied as one block.
struct SCallInitData {
  bool bPreperation;
  char data[200];
};

struct SManagerInitParam {
  char szBasePath[256];
  char szDatabasePath[256];
  int32_t nLogLevel;  // bits 0-2 used
  bool bStdOutLog;
  bool bFileLog;
  bool bAllLogTags;
};

struct SStartResult {
  bool bSuccess;
  uint32_t eFailReason;
};

// One block of audio. The devices always deliver nSampleFormat 0 (32-bit
// float); 1 means 16-bit signed integers.
struct SAudioFrame {
  uint32_t unSampleRate;  // Hz
  uint32_t unFrameCount;  // mono samples
  int32_t nSampleFormat;
  float* pData;
  uint32_t unDataSize;  // bytes available at pData
};

// One picture, lent for the duration of one call.
// Image: packed I420. Luma plane of w x h bytes (rows of w bytes), then the U
// plane of ceil(w/2) x ceil(h/2) bytes with rows of ceil(w/2) bytes, then the
// V plane of the same size: w*h + 2*ceil(w/2)*ceil(h/2) bytes in all.
// Rotation: eRotation k (0 to 3) means the picture must be turned k x 90
// degrees clockwise to appear upright; capturers write it so and renders
// apply it so.
struct SVideoFrame {
  uint8_t* pbuffer;
  uint32_t unBufferSize;  // bytes available at pbuffer
  uint32_t unDataLength;  // bytes used; never more than unBufferSize
  uint32_t unWidth;
  uint32_t unHeight;
  uint64_t ullTimestampUs;  // capturers: microseconds of the capture clock
  uint64_t ullTimestampMs;  // the producer's second time value
  uint64_t ullTimestampReserved;  // third time value, 0 from every producer
  int32_t eRotation;
  uint8_t bNoSubGroupName;  // conference only
  char szSubGroupName[512];  // conference only
};

struct SShortData {
  const char* szType;
  const void* pData;
  int32_t nSize;
};

struct SPeerId {
  const char* szUserId;
  const char* szServiceId;
};

struct SRequestVideoResult {
  const char* szPeerUserId;
  const char* szPeerServiceId;
  const char* szSubGroupName;
  bool bSuccess;
  const char* szError;
};

// One audio endpoint: texts of 512 UTF-16 code units each, terminated.
struct SAudioDeviceInfo {
  char16_t wszID[512];
  char16_t wszName[512];
  int32_t eFlow;        // EAudioDataFlow
  int32_t eFormFactor;  // EAudioFormFactor
};

struct SAudioDeviceVolumeInfo {
  BOOL bMuted;
  float fMasterVolume;  // 0.0 to 1.0
  AudioDevice* pAudioDevice;
};

struct SCameraInfo {
  char szDeviceName[512];
  char szDeviceUid[512];
  bool bMirrorVideo;
  bool bDisableMjpeg;
  int32_t ePreferredVideoResolution;  // EVideoResolution
  int32_t ePreferredMaxFps;           // 0 means 30
};

struct SScreenInfo {
  char szScreenName[512];
  int64_t llScreenId;
};

struct SWindowInfo {
  char szWindowTitle[512];
  HWND hWnd;
  bool bMinimized;
};

struct SWindowCaptureEvent {
  SWindowInfo sWindowInfo;
  int32_t eEvent;  // EWindowCaptureEvent
};

// ---- Records handed to the call's events.

struct SCallConnectedParam {
  SCallInitData sPeerInitData;
  uint32_t eMediaType;  // bit 0 audio, bit 1 video
  bool bVideoHWCodec;
};

struct SCallDisconnectedParam {
  bool bByRemote;
  int32_t eReason;
  const char* szReleaseText;
};

struct SCallPeerVideoUpdateParam {
  bool bVideoPaused;
  int32_t eVideoPauseReason;
  const char* szPeerUserId;
  const char* szPeerServiceId;
};

struct SCallShortDataParam {
  const char* szPeerUserId;
  const char* szPeerServiceId;
  const char* szType;
  const void* pData;
  uint64_t nSize;
};

// ---- Records of the conference.

struct ConferencePeerInfo {
  char szUserId[512];
  char szServiceId[1024];
  int32_t eMediaType;  // audio 1, video 2
  bool bDataSupported;
  bool bVideoPaused;
  int32_t eVideoPauseReason;
  bool bMicMuted;
  bool bScreenSharing;
  bool bOnHold;
  char szHoldReason[512];
  int32_t nAudioLevel;  // 0-100
  char szSubGroupNames[100][16];
  uint64_t nSubGroupNameCount;
  bool bNoTaggedSubGroup;
  char szTaggedSubGroupName[512];
  void* pCorePeerInfo;  // the core's peer info object
};

struct SConferenceConnectedParam {
  bool bVideoHWCodec;
};

struct SConferenceDisconnectedParam {
  bool bByRemote;
  int32_t eReason;
  const char* szReleaseText;
};

struct SConferenceUpdateParam {
  uint64_t nConnectedCount;
  uint64_t nDisconnectedCount;
  uint64_t nUpdatedCount;
  ConferencePeerInfo* pConnected;
  ConferencePeerInfo* pDisconnected;
  ConferencePeerInfo* pUpdated;
};

struct SConferenceShortDataParam {
  const char* szPeerUserId;
  const char* szPeerServiceId;
  const char* szType;
  const void* pData;
  uint64_t nSize;
};

struct SConferencePeerVideoUpdateParam {
  bool bVideoPaused;
  int32_t eVideoPauseReason;
  const char* szPeerUserId;
  const char* szPeerServiceId;
};

// Records of the sub-group events; arrays may be null when their count is 0.
// The peer objects are borrowed for the call; AddRef keeps one.
struct SSubGroupPeerUpdate {
  SubGroup* pSubGroup;
  SubGroupPeerInfo** ppSubScribedPeers;
  uint64_t nSubScribedPeerCnt;
  SubGroupPeerInfo** ppUnsubScribedPeers;
  uint64_t nUnsubScribedPeerCnt;
};

struct SSubGroupVideoUpdate {
  SubGroup* pSubGroup;
  SubGroupPeerInfo** ppVideoActivated;
  uint64_t nVideoActivatedCnt;
  SubGroupPeerInfo** ppVideoInactivated;
  uint64_t nVideoInactivatedCnt;
};

// ---- Data sessions.

enum EDataSessionType : int32_t {
  RELIABLE_MESSAGE = 0,
  RELIABLE_BYTE = 1,
  UNRELIABLE_BYTE = 2,
  UNRELIABLE_MESSAGE = 3,
};
SONAVI_API const char* EDataSessionTypeToString(int32_t value);

struct SDataSessionFrame {
  const void* pData;
  uint32_t unSize;
  uint64_t ullTimestamp;
  uint64_t ullOffset;
  const char* szSenderUserId;
  const char* szSenderServiceId;
};

}  // namespace Sonavi
