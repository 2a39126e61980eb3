// A Core Audio layer of our own: the endpoint enumerator, endpoints with
// their property stores, the shared-mode event-driven audio client with its
// capture and render services, the endpoint volume with change
// notifications, and the peak meter. The objects are COM objects of
// compat/win32/w32_com.h; CoCreateInstance(CLSID_MMDeviceEnumerator) makes
// the enumerator. Endpoints come from one of two backends: the PulseAudio
// server's sinks and sources (w32_coreaudio_pulse.h) when a server answers,
// otherwise the in-process set of endpoints of w32_coreaudio_virtual.h that
// the tests script. Texts of this layer are UTF-16 (char16_t), as the
// system's are.
#pragma once

#include <cstdint>

#include "compat/win32/w32_com.h"
#include "compat/win32/w32_sync.h"

namespace w32 {

// ---- status codes ------------------------------------------------------

inline constexpr HRESULT MakeAudclntError(uint32_t n) { return MakeHresult(0x88890000u | n); }
inline constexpr HRESULT AUDCLNT_E_NOT_INITIALIZED = MakeAudclntError(0x001);
inline constexpr HRESULT AUDCLNT_E_ALREADY_INITIALIZED = MakeAudclntError(0x002);
inline constexpr HRESULT AUDCLNT_E_WRONG_ENDPOINT_TYPE = MakeAudclntError(0x003);
inline constexpr HRESULT AUDCLNT_E_DEVICE_INVALIDATED = MakeAudclntError(0x004);
inline constexpr HRESULT AUDCLNT_E_NOT_STOPPED = MakeAudclntError(0x005);
inline constexpr HRESULT AUDCLNT_E_BUFFER_TOO_LARGE = MakeAudclntError(0x006);
inline constexpr HRESULT AUDCLNT_E_OUT_OF_ORDER = MakeAudclntError(0x007);
inline constexpr HRESULT AUDCLNT_E_UNSUPPORTED_FORMAT = MakeAudclntError(0x008);
inline constexpr HRESULT AUDCLNT_E_INVALID_SIZE = MakeAudclntError(0x009);
inline constexpr HRESULT AUDCLNT_E_EVENTHANDLE_NOT_SET = MakeAudclntError(0x014);
inline constexpr HRESULT AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED = MakeAudclntError(0x013);
inline constexpr HRESULT E_NOTFOUND = MakeHresult(0x80070490);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHresult(0x80040111);

// ---- formats -----------------------------------------------------------

inline constexpr uint16_t WAVE_FORMAT_PCM = 1;
inline constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;
inline constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

#pragma pack(push, 1)
struct WAVEFORMATEX {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;  // bytes of the tail that follows
};
struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;
  union {
    uint16_t wValidBitsPerSample;
    uint16_t wSamplesPerBlock;
    uint16_t wReserved;
  } Samples;
  uint32_t dwChannelMask;
  GUID SubFormat;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18 && sizeof(WAVEFORMATEXTENSIBLE) == 40);
// The size of the extensible tail, the cbSize of an extensible format.
inline constexpr uint16_t kWaveFormatExtensibleTail = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);

// The sub-formats: the format tag in the first field, as the system forms them.
inline constexpr GUID KSDATAFORMAT_SUBTYPE_PCM = {0x00000001, 0x0000, 0x0010,
                                                  {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
inline constexpr GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT = {0x00000003, 0x0000, 0x0010,
                                                         {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// ---- enumerations and flags -------------------------------------------

enum EDataFlow { eRender = 0, eCapture = 1, eAll = 2 };
enum ERole { eConsole = 0, eMultimedia = 1, eCommunications = 2 };
inline constexpr DWORD DEVICE_STATE_ACTIVE = 0x1;
inline constexpr DWORD DEVICE_STATE_DISABLED = 0x2;
inline constexpr DWORD DEVICE_STATE_NOTPRESENT = 0x4;
inline constexpr DWORD DEVICE_STATE_UNPLUGGED = 0x8;
inline constexpr DWORD DEVICE_STATEMASK_ALL = 0xF;
inline constexpr DWORD STGM_READ = 0;

enum AUDCLNT_SHAREMODE { AUDCLNT_SHAREMODE_SHARED = 0, AUDCLNT_SHAREMODE_EXCLUSIVE = 1 };
inline constexpr DWORD AUDCLNT_STREAMFLAGS_EVENTCALLBACK = 0x00040000;
inline constexpr DWORD AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY = 0x1;
inline constexpr DWORD AUDCLNT_BUFFERFLAGS_SILENT = 0x2;
inline constexpr DWORD AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR = 0x4;
using REFERENCE_TIME = int64_t;  // 100-nanosecond units

enum AUDIO_STREAM_CATEGORY { AudioCategory_Other = 0 };
enum AUDCLNT_STREAMOPTIONS { AUDCLNT_STREAMOPTIONS_NONE = 0 };
struct AudioClientProperties {
  uint32_t cbSize;  // 12 without Options, 16 with
  BOOL bIsOffload;
  AUDIO_STREAM_CATEGORY eCategory;
  AUDCLNT_STREAMOPTIONS Options;
};

// ---- properties --------------------------------------------------------

struct PROPERTYKEY {
  GUID fmtid;
  DWORD pid;
  friend constexpr bool operator==(const PROPERTYKEY&, const PROPERTYKEY&) = default;
};
inline constexpr PROPERTYKEY PKEY_Device_FriendlyName = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};
inline constexpr PROPERTYKEY PKEY_AudioEndpoint_FormFactor = {
    {0x1da5d803, 0xd492, 0x4edd, {0x8c, 0x23, 0xe0, 0xc0, 0xff, 0xee, 0x7f, 0x0e}}, 0};

inline constexpr VARTYPE VT_LPWSTR = 31;
// A property value: VT_EMPTY, VT_UI4 (ulVal) or VT_LPWSTR (pwszVal, task
// memory, freed by PropVariantClear).
struct PROPVARIANT {
  VARTYPE vt;
  uint16_t wReserved1, wReserved2, wReserved3;
  union {
    ULONG ulVal;
    char16_t* pwszVal;
  };
};
void PropVariantInit(PROPVARIANT* value);
HRESULT PropVariantClear(PROPVARIANT* value);

// ---- interfaces --------------------------------------------------------

inline constexpr uint8_t kGuidGroupCoreAudio = 3;
constexpr GUID CoreAudioIid(uint32_t n) { return OwnGuid(kGuidGroupCoreAudio, n); }

struct IPropertyStore : IUnknown {
  static constexpr IID kIid = CoreAudioIid(1);
  virtual HRESULT GetCount(DWORD* count) = 0;
  // A property the store does not hold gives VT_EMPTY and S_OK.
  virtual HRESULT GetValue(const PROPERTYKEY& key, PROPVARIANT* value) = 0;
};

struct IMMDevice : IUnknown {
  static constexpr IID kIid = CoreAudioIid(2);
  // IAudioClient, IAudioEndpointVolume or IAudioMeterInformation.
  virtual HRESULT Activate(REFIID iid, DWORD cls_context, PROPVARIANT* params, void** object) = 0;
  virtual HRESULT OpenPropertyStore(DWORD access, IPropertyStore** store) = 0;
  // The id in task memory (CoTaskMemFree).
  virtual HRESULT GetId(char16_t** id) = 0;
  virtual HRESULT GetState(DWORD* state) = 0;
};

struct IMMEndpoint : IUnknown {
  static constexpr IID kIid = CoreAudioIid(3);
  virtual HRESULT GetDataFlow(EDataFlow* flow) = 0;
};

struct IMMDeviceCollection : IUnknown {
  static constexpr IID kIid = CoreAudioIid(4);
  virtual HRESULT GetCount(UINT* count) = 0;
  virtual HRESULT Item(UINT index, IMMDevice** device) = 0;
};

// Endpoint notifications, called on the backend's notification thread.
struct IMMNotificationClient : IUnknown {
  static constexpr IID kIid = CoreAudioIid(5);
  virtual HRESULT OnDeviceStateChanged(const char16_t* id, DWORD new_state) = 0;
  virtual HRESULT OnDeviceAdded(const char16_t* id) = 0;
  virtual HRESULT OnDeviceRemoved(const char16_t* id) = 0;
  virtual HRESULT OnDefaultDeviceChanged(EDataFlow flow, ERole role, const char16_t* default_id) = 0;
  virtual HRESULT OnPropertyValueChanged(const char16_t* id, const PROPERTYKEY key) = 0;
};

struct IMMDeviceEnumerator : IUnknown {
  static constexpr IID kIid = CoreAudioIid(6);
  // Endpoints of `flow` (eAll for both) whose state is in `state_mask`.
  virtual HRESULT EnumAudioEndpoints(EDataFlow flow, DWORD state_mask, IMMDeviceCollection** devices) = 0;
  // E_NOTFOUND when no endpoint is the default of that flow and role.
  virtual HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** device) = 0;
  // E_NOTFOUND for an unknown id.
  virtual HRESULT GetDevice(const char16_t* id, IMMDevice** device) = 0;
  // Registrations are the process's: they outlive the enumerator that took
  // them, and any enumerator withdraws them.
  virtual HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;
  // Returns only when no notification of `client` is running (unless called
  // from inside one of them).
  virtual HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;
};

struct IAudioClient : IUnknown {
  static constexpr IID kIid = CoreAudioIid(7);
  virtual HRESULT Initialize(AUDCLNT_SHAREMODE share_mode, DWORD stream_flags, REFERENCE_TIME buffer_duration,
                             REFERENCE_TIME periodicity, const WAVEFORMATEX* format, const GUID* session) = 0;
  virtual HRESULT GetBufferSize(UINT32* frames) = 0;
  virtual HRESULT GetStreamLatency(REFERENCE_TIME* latency) = 0;
  virtual HRESULT GetCurrentPadding(UINT32* frames) = 0;
  // S_OK; S_FALSE with a closest match in task memory; or
  // AUDCLNT_E_UNSUPPORTED_FORMAT with *closest null.
  virtual HRESULT IsFormatSupported(AUDCLNT_SHAREMODE share_mode, const WAVEFORMATEX* format,
                                    WAVEFORMATEX** closest) = 0;
  // The endpoint's mix format in task memory (CoTaskMemFree).
  virtual HRESULT GetMixFormat(WAVEFORMATEX** format) = 0;
  virtual HRESULT GetDevicePeriod(REFERENCE_TIME* default_period, REFERENCE_TIME* minimum_period) = 0;
  virtual HRESULT Start() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT SetEventHandle(HANDLE event) = 0;
  // IAudioCaptureClient on a capture endpoint, IAudioRenderClient on a
  // render endpoint.
  virtual HRESULT GetService(REFIID iid, void** service) = 0;
};

// Offered by audio clients that take client properties (QueryInterface).
struct IAudioClient2 : IAudioClient {
  static constexpr IID kIid = CoreAudioIid(8);
  using Parent = IAudioClient;
  virtual HRESULT IsOffloadCapable(AUDIO_STREAM_CATEGORY category, BOOL* capable) = 0;
  // Before Initialize; cbSize 12 or 16.
  virtual HRESULT SetClientProperties(const AudioClientProperties* properties) = 0;
};

struct IAudioCaptureClient : IUnknown {
  static constexpr IID kIid = CoreAudioIid(9);
  // The next packet in the stream format; AUDCLNT_BUFFERFLAGS_SILENT when it
  // holds silence (its data is then not to be read). AUDCLNT_S_BUFFER_EMPTY
  // (frames 0) when none is waiting.
  virtual HRESULT GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* device_position,
                            UINT64* qpc_position) = 0;
  // `frames` must be the whole packet or 0.
  virtual HRESULT ReleaseBuffer(UINT32 frames) = 0;
  virtual HRESULT GetNextPacketSize(UINT32* frames) = 0;
};
inline constexpr HRESULT AUDCLNT_S_BUFFER_EMPTY = 0x08890001;

struct IAudioRenderClient : IUnknown {
  static constexpr IID kIid = CoreAudioIid(10);
  // Room for `frames` frames; AUDCLNT_E_BUFFER_TOO_LARGE above the free
  // frames (buffer size minus padding).
  virtual HRESULT GetBuffer(UINT32 frames, BYTE** data) = 0;
  // Queues `frames` (at most those asked for) of the buffer; SILENT queues
  // silence instead of the data.
  virtual HRESULT ReleaseBuffer(UINT32 frames, DWORD flags) = 0;
};

struct AUDIO_VOLUME_NOTIFICATION_DATA {
  GUID guidEventContext;
  BOOL bMuted;
  float fMasterVolume;
  UINT nChannels;
  float afChannelVolumes[1];
};

struct IAudioEndpointVolumeCallback : IUnknown {
  static constexpr IID kIid = CoreAudioIid(11);
  virtual HRESULT OnNotify(AUDIO_VOLUME_NOTIFICATION_DATA* notify) = 0;
};

struct IAudioEndpointVolume : IUnknown {
  static constexpr IID kIid = CoreAudioIid(12);
  virtual HRESULT RegisterControlChangeNotify(IAudioEndpointVolumeCallback* callback) = 0;
  // Returns only when no notification of `callback` is running (unless
  // called from inside one).
  virtual HRESULT UnregisterControlChangeNotify(IAudioEndpointVolumeCallback* callback) = 0;
  // E_INVALIDARG outside 0.0 to 1.0. Every registered callback hears of the
  // change, with `event_context` (GUID_NULL when null).
  virtual HRESULT SetMasterVolumeLevelScalar(float level, const GUID* event_context) = 0;
  virtual HRESULT GetMasterVolumeLevelScalar(float* level) = 0;
  virtual HRESULT SetMute(BOOL mute, const GUID* event_context) = 0;
  virtual HRESULT GetMute(BOOL* mute) = 0;
};

struct IAudioMeterInformation : IUnknown {
  static constexpr IID kIid = CoreAudioIid(13);
  // The endpoint's peak level, 0.0 to 1.0.
  virtual HRESULT GetPeakValue(float* peak) = 0;
};

// The enumerator's class: CoCreateInstance(CLSID_MMDeviceEnumerator, null,
// CLSCTX_INPROC_SERVER or CLSCTX_ALL, IMMDeviceEnumerator::kIid, ...).
extern const CLSID CLSID_MMDeviceEnumerator;

// ---- backends ----------------------------------------------------------

enum class AudioBackend { kVirtual, kPulseAudio };

// The backend that enumerators made from now on use. Chosen at first use:
// the one W32_AUDIO_BACKEND names ("virtual" or "pulseaudio"), else
// PulseAudio when its server answers, else the virtual backend. A virtual
// backend chosen so comes with the layer's own real-time microphone and
// speaker (w32_coreaudio_realtime.h); one selected below has no endpoints
// until a program declares some.
AudioBackend CurrentAudioBackend();
// Test hook: makes later enumerators use `backend`. Objects made earlier
// stay with theirs.
void SelectAudioBackend(AudioBackend backend);

}  // namespace w32
