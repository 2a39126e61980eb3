// Media Foundation core of our own: attribute stores, media types with their
// video format description, memory buffers, samples, media events and an
// event queue, activation objects, the transform interface with its codec
// properties, start-up, and the registry of transforms that MFTEnumEx walks.
//
// The platform module "mfplat.dll" (see w32_loader.h) exports MFStartup,
// MFCreateMemoryBuffer, MFCreateSample, MFTEnumEx and MFCreateMediaType; the
// other functions here are for transforms and tests. Every object is
// reference counted (w32_com.h); out parameters hand over one reference.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compat/sync/kestov_thread_annotations.h"
#include "compat/win32/w32_com.h"

namespace w32 {

// ---- result codes ------------------------------------------------------

inline constexpr HRESULT MF_E_BUFFERTOOSMALL = MakeHresult(0xC00D36B1);
inline constexpr HRESULT MF_E_INVALIDREQUEST = MakeHresult(0xC00D36B2);
inline constexpr HRESULT MF_E_INVALIDSTREAMNUMBER = MakeHresult(0xC00D36B3);
inline constexpr HRESULT MF_E_INVALIDMEDIATYPE = MakeHresult(0xC00D36B4);
inline constexpr HRESULT MF_E_NOTACCEPTING = MakeHresult(0xC00D36B5);
inline constexpr HRESULT MF_E_NO_MORE_TYPES = MakeHresult(0xC00D36B9);
inline constexpr HRESULT MF_E_NOT_INITIALIZED = MakeHresult(0xC00D36BA);
inline constexpr HRESULT MF_E_UNEXPECTED = MakeHresult(0xC00D36BB);
inline constexpr HRESULT MF_E_NO_SAMPLE_TIMESTAMP = MakeHresult(0xC00D36C3);
inline constexpr HRESULT MF_E_BAD_STARTUP_VERSION = MakeHresult(0xC00D36E3);
inline constexpr HRESULT MF_E_ATTRIBUTENOTFOUND = MakeHresult(0xC00D36E6);
inline constexpr HRESULT MF_E_INVALIDTYPE = MakeHresult(0xC00D36E7);
inline constexpr HRESULT MF_E_NO_EVENTS_AVAILABLE = MakeHresult(0xC00D3E80);
inline constexpr HRESULT MF_E_SHUTDOWN = MakeHresult(0xC00D3E85);
inline constexpr HRESULT MF_E_TRANSFORM_TYPE_NOT_SET = MakeHresult(0xC00D6D60);
inline constexpr HRESULT MF_E_TRANSFORM_STREAM_CHANGE = MakeHresult(0xC00D6D61);
inline constexpr HRESULT MF_E_TRANSFORM_NEED_MORE_INPUT = MakeHresult(0xC00D6D72);
inline constexpr HRESULT MF_E_TRANSFORM_ASYNC_LOCKED = MakeHresult(0xC00D6D77);
inline constexpr HRESULT MF_E_MULTIPLE_BEGIN = MakeHresult(0xC00D36BE);
inline constexpr HRESULT MF_E_INVALIDINDEX = MakeHresult(0xC00D36BF);
inline constexpr HRESULT MF_E_NO_CLOCK = MakeHresult(0xC00D36D0);
inline constexpr HRESULT MF_E_SAMPLEALLOCATOR_EMPTY = MakeHresult(0xC00D4A3E);
inline constexpr HRESULT MF_E_UNSUPPORTED_SERVICE = MakeHresult(0xC00D36BC);

// ---- identifiers -------------------------------------------------------

inline constexpr uint8_t kGuidGroupAttribute = 2;
inline constexpr uint8_t kGuidGroupCodecApi = 3;
inline constexpr uint8_t kGuidGroupMisc = 4;

// Video subtypes carry their four-character code in the first field of the
// common media-subtype base.
constexpr GUID FourccSubtype(uint32_t fourcc) {
  return {fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
constexpr uint32_t Fourcc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

inline constexpr GUID MFMediaType_Video = FourccSubtype(Fourcc('v', 'i', 'd', 's'));
inline constexpr GUID MFMediaType_Audio = FourccSubtype(Fourcc('a', 'u', 'd', 's'));
inline constexpr GUID MFVideoFormat_I420 = FourccSubtype(Fourcc('I', '4', '2', '0'));
inline constexpr GUID MFVideoFormat_NV12 = FourccSubtype(Fourcc('N', 'V', '1', '2'));
inline constexpr GUID MFVideoFormat_H264 = FourccSubtype(Fourcc('H', '2', '6', '4'));
// 32-bit RGB: bytes blue, green, red, unused (the Direct3D format number 22).
inline constexpr GUID MFVideoFormat_RGB32 = FourccSubtype(22);

// Transform categories and the video format description's representation.
inline constexpr GUID MFT_CATEGORY_VIDEO_DECODER = OwnGuid(kGuidGroupMisc, 1);
inline constexpr GUID MFT_CATEGORY_VIDEO_ENCODER = OwnGuid(kGuidGroupMisc, 2);
inline constexpr GUID FORMAT_MFVideoFormat = OwnGuid(kGuidGroupMisc, 3);
inline constexpr GUID MFT_CATEGORY_VIDEO_PROCESSOR = OwnGuid(kGuidGroupMisc, 4);

// Media type attributes.
inline constexpr GUID MF_MT_MAJOR_TYPE = OwnGuid(kGuidGroupAttribute, 1);        // GUID
inline constexpr GUID MF_MT_SUBTYPE = OwnGuid(kGuidGroupAttribute, 2);           // GUID
inline constexpr GUID MF_MT_FRAME_SIZE = OwnGuid(kGuidGroupAttribute, 3);        // UINT64 width << 32 | height
inline constexpr GUID MF_MT_FRAME_RATE = OwnGuid(kGuidGroupAttribute, 4);        // UINT64 numerator << 32 | denominator
inline constexpr GUID MF_MT_INTERLACE_MODE = OwnGuid(kGuidGroupAttribute, 5);    // UINT32
inline constexpr GUID MF_MT_AVG_BITRATE = OwnGuid(kGuidGroupAttribute, 6);       // UINT32 bit/s
inline constexpr GUID MF_MT_MPEG2_PROFILE = OwnGuid(kGuidGroupAttribute, 7);     // UINT32
inline constexpr GUID MF_MT_MPEG2_LEVEL = OwnGuid(kGuidGroupAttribute, 8);       // UINT32
inline constexpr GUID MF_MT_DEFAULT_STRIDE = OwnGuid(kGuidGroupAttribute, 9);    // UINT32 (a signed value)
inline constexpr GUID MF_MT_GEOMETRIC_APERTURE = OwnGuid(kGuidGroupAttribute, 10);  // blob MFVideoArea
inline constexpr GUID MF_MT_MINIMUM_DISPLAY_APERTURE = OwnGuid(kGuidGroupAttribute, 11);  // blob MFVideoArea
inline constexpr GUID MF_MT_PIXEL_ASPECT_RATIO = OwnGuid(kGuidGroupAttribute, 12);  // UINT64
inline constexpr GUID MF_MT_ALL_SAMPLES_INDEPENDENT = OwnGuid(kGuidGroupAttribute, 13);  // UINT32
// Degrees (0, 90, 180, 270) the picture is turned clockwise to be shown.
inline constexpr GUID MF_MT_VIDEO_ROTATION = OwnGuid(kGuidGroupAttribute, 14);  // UINT32
// Transform attributes.
inline constexpr GUID MF_TRANSFORM_ASYNC = OwnGuid(kGuidGroupAttribute, 20);         // UINT32
inline constexpr GUID MF_TRANSFORM_ASYNC_UNLOCK = OwnGuid(kGuidGroupAttribute, 21);  // UINT32
inline constexpr GUID MF_SA_MINIMUM_OUTPUT_SAMPLE_COUNT = OwnGuid(kGuidGroupAttribute, 22);  // UINT32
inline constexpr GUID MF_SA_MINIMUM_OUTPUT_SAMPLE_COUNT_PROGRESSIVE = OwnGuid(kGuidGroupAttribute, 23);  // UINT32
// Activation object attributes.
inline constexpr GUID MFT_FRIENDLY_NAME_Attribute = OwnGuid(kGuidGroupAttribute, 30);   // string
inline constexpr GUID MFT_INPUT_TYPES_Attributes = OwnGuid(kGuidGroupAttribute, 31);    // blob MFT_REGISTER_TYPE_INFO[]
inline constexpr GUID MFT_OUTPUT_TYPES_Attributes = OwnGuid(kGuidGroupAttribute, 32);   // blob MFT_REGISTER_TYPE_INFO[]
inline constexpr GUID MFT_TRANSFORM_CLSID_Attribute = OwnGuid(kGuidGroupAttribute, 33); // GUID
inline constexpr GUID MF_TRANSFORM_FLAGS_Attribute = OwnGuid(kGuidGroupAttribute, 34);  // UINT32 MFT_ENUM_FLAG_*
// Sample attributes.
inline constexpr GUID MFSampleExtension_CleanPoint = OwnGuid(kGuidGroupAttribute, 40);  // UINT32: a key frame

// Codec properties (ICodecAPI).
inline constexpr GUID CODECAPI_AVLowLatencyMode = OwnGuid(kGuidGroupCodecApi, 1);
inline constexpr GUID CODECAPI_AVEncMPVDefaultBPictureCount = OwnGuid(kGuidGroupCodecApi, 2);
inline constexpr GUID CODECAPI_AVEncVideoMaxNumRefFrame = OwnGuid(kGuidGroupCodecApi, 3);
inline constexpr GUID CODECAPI_AVEncCommonRateControlMode = OwnGuid(kGuidGroupCodecApi, 4);
inline constexpr GUID CODECAPI_AVEncCommonQuality = OwnGuid(kGuidGroupCodecApi, 5);
inline constexpr GUID CODECAPI_AVEncCommonMeanBitRate = OwnGuid(kGuidGroupCodecApi, 6);
inline constexpr GUID CODECAPI_AVEncCommonMaxBitRate = OwnGuid(kGuidGroupCodecApi, 7);
inline constexpr GUID CODECAPI_AVEncVideoForceKeyFrame = OwnGuid(kGuidGroupCodecApi, 8);
inline constexpr GUID CODECAPI_AVDecVideoAcceleration_H264 = OwnGuid(kGuidGroupCodecApi, 9);

// Values of the properties and attributes above.
inline constexpr UINT32 MFVideoInterlace_Progressive = 2;
inline constexpr UINT32 eAVEncCommonRateControlMode_CBR = 0;
inline constexpr UINT32 eAVEncCommonRateControlMode_PeakConstrainedVBR = 1;
inline constexpr UINT32 eAVEncCommonRateControlMode_UnconstrainedVBR = 2;
inline constexpr UINT32 eAVEncCommonRateControlMode_Quality = 3;
inline constexpr UINT32 eAVEncH264VProfile_Base = 66;
inline constexpr UINT32 eAVEncH264VProfile_Main = 77;
inline constexpr UINT32 eAVEncH264VProfile_High = 100;
inline constexpr UINT32 eAVEncH264VLevel4 = 40;

// Attribute value packing: two 32-bit halves in one 64-bit value.
constexpr UINT64 PackUint32Pair(UINT32 high, UINT32 low) { return static_cast<UINT64>(high) << 32 | low; }
constexpr UINT32 HighHalf(UINT64 v) { return static_cast<UINT32>(v >> 32); }
constexpr UINT32 LowHalf(UINT64 v) { return static_cast<UINT32>(v); }

// ---- records -----------------------------------------------------------

struct MFT_REGISTER_TYPE_INFO {
  GUID guidMajorType;
  GUID guidSubtype;
};

struct MFOffset {
  uint16_t fract;
  int16_t value;
};
struct SIZE {
  LONG cx;
  LONG cy;
};
struct MFVideoArea {
  MFOffset OffsetX;
  MFOffset OffsetY;
  SIZE Area;
};
struct MFRatio {
  DWORD Numerator;
  DWORD Denominator;
};

// The video format description of GetRepresentation(FORMAT_MFVideoFormat).
struct MFVideoInfo {
  DWORD dwWidth;
  DWORD dwHeight;
  MFRatio PixelAspectRatio;
  UINT32 InterlaceMode;
  MFRatio FramesPerSecond;
  MFVideoArea GeometricAperture;
  MFVideoArea MinimumDisplayAperture;
  UINT64 VideoFlags;
};
struct MFVIDEOFORMAT {
  DWORD dwSize;
  MFVideoInfo videoInfo;
  GUID guidFormat;
};

enum MF_ATTRIBUTE_TYPE : uint32_t {
  MF_ATTRIBUTE_UINT32 = 19,
  MF_ATTRIBUTE_UINT64 = 21,
  MF_ATTRIBUTE_DOUBLE = 5,
  MF_ATTRIBUTE_GUID = 72,
  MF_ATTRIBUTE_STRING = 31,
  MF_ATTRIBUTE_BLOB = 0x1011,
};

using MediaEventType = DWORD;
inline constexpr MediaEventType MEUnknown = 0;
inline constexpr MediaEventType MEError = 1;
inline constexpr MediaEventType METransformNeedInput = 601;
inline constexpr MediaEventType METransformHaveOutput = 602;
inline constexpr MediaEventType METransformDrainComplete = 603;
inline constexpr MediaEventType METransformMarker = 604;
inline constexpr DWORD MF_EVENT_FLAG_NO_WAIT = 0x1;

enum MFSHUTDOWN_STATUS : uint32_t {
  MFSHUTDOWN_INITIATED = 0,
  MFSHUTDOWN_COMPLETED = 1,
};

enum MFT_MESSAGE_TYPE : uint32_t {
  MFT_MESSAGE_COMMAND_FLUSH = 0,
  MFT_MESSAGE_COMMAND_DRAIN = 1,
  MFT_MESSAGE_NOTIFY_BEGIN_STREAMING = 0x10000000,
  MFT_MESSAGE_NOTIFY_END_STREAMING = 0x10000001,
  MFT_MESSAGE_NOTIFY_END_OF_STREAM = 0x10000002,
  MFT_MESSAGE_NOTIFY_START_OF_STREAM = 0x10000003,
  MFT_MESSAGE_NOTIFY_RELEASE_RESOURCES = 0x10000004,
};

struct MFT_INPUT_STREAM_INFO {
  LONGLONG hnsMaxLatency;
  DWORD dwFlags;
  DWORD cbSize;
  DWORD cbMaxLookahead;
  DWORD cbAlignment;
};
struct MFT_OUTPUT_STREAM_INFO {
  DWORD dwFlags;
  DWORD cbSize;
  DWORD cbAlignment;
};
inline constexpr DWORD MFT_OUTPUT_STREAM_WHOLE_SAMPLES = 0x1;
inline constexpr DWORD MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER = 0x2;
inline constexpr DWORD MFT_OUTPUT_STREAM_FIXED_SAMPLE_SIZE = 0x4;
inline constexpr DWORD MFT_OUTPUT_STREAM_PROVIDES_SAMPLES = 0x100;
inline constexpr DWORD MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES = 0x200;

struct IMFSample;
inline constexpr DWORD MFT_INPUT_STATUS_ACCEPT_DATA = 0x1;
struct MFT_OUTPUT_DATA_BUFFER {
  DWORD dwStreamID;
  IMFSample* pSample;
  DWORD dwStatus;
  IUnknown* pEvents;
};
inline constexpr DWORD MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE = 0x100;
inline constexpr DWORD MFT_SET_TYPE_TEST_ONLY = 0x1;

// MFTEnumEx flags.
inline constexpr UINT32 MFT_ENUM_FLAG_SYNCMFT = 0x1;
inline constexpr UINT32 MFT_ENUM_FLAG_ASYNCMFT = 0x2;
inline constexpr UINT32 MFT_ENUM_FLAG_HARDWARE = 0x4;
inline constexpr UINT32 MFT_ENUM_FLAG_SORTANDFILTER = 0x40;
inline constexpr UINT32 MFT_ENUM_FLAG_SORTANDFILTER_APPROVED_ONLY = 0xC0;

// MFStartup.
inline constexpr ULONG MF_VERSION = 0x20070;
inline constexpr DWORD MFSTARTUP_LITE = 0x1;
inline constexpr DWORD MFSTARTUP_FULL = 0x0;

// ---- interfaces --------------------------------------------------------

struct IMFAttributes : IUnknown {
  static constexpr IID kIid = OwnGuid(kGuidGroupInterface, 1);
  virtual HRESULT GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) = 0;
  virtual HRESULT GetUINT32(REFGUID key, UINT32* value) = 0;
  virtual HRESULT GetUINT64(REFGUID key, UINT64* value) = 0;
  virtual HRESULT GetGUID(REFGUID key, GUID* value) = 0;
  virtual HRESULT GetStringLength(REFGUID key, UINT32* length) = 0;
  // Copies the text with its terminator into `value` (`size` characters).
  virtual HRESULT GetString(REFGUID key, LPWSTR value, UINT32 size, UINT32* length) = 0;
  // A copy in task memory (CoTaskMemFree).
  virtual HRESULT GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) = 0;
  virtual HRESULT GetBlobSize(REFGUID key, UINT32* size) = 0;
  virtual HRESULT GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* written) = 0;
  // A copy in task memory (CoTaskMemFree).
  virtual HRESULT GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) = 0;
  virtual HRESULT SetUINT32(REFGUID key, UINT32 value) = 0;
  virtual HRESULT SetUINT64(REFGUID key, UINT64 value) = 0;
  virtual HRESULT SetGUID(REFGUID key, REFGUID value) = 0;
  virtual HRESULT SetString(REFGUID key, LPCWSTR value) = 0;
  virtual HRESULT SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) = 0;
  virtual HRESULT DeleteItem(REFGUID key) = 0;
  virtual HRESULT DeleteAllItems() = 0;
  virtual HRESULT GetCount(UINT32* count) = 0;
  // Sets every item of this store on `dest`.
  virtual HRESULT CopyAllItems(IMFAttributes* dest) = 0;
};

struct IMFMediaType : IMFAttributes {
  using Parent = IMFAttributes;
  static constexpr IID kIid = OwnGuid(kGuidGroupInterface, 2);
  virtual HRESULT GetMajorType(GUID* major) = 0;
  // FORMAT_MFVideoFormat gives an MFVIDEOFORMAT built from the type's
  // attributes (geometric aperture from MF_MT_GEOMETRIC_APERTURE, zero when
  // absent); release it with FreeRepresentation.
  virtual HRESULT GetRepresentation(GUID representation, void** format) = 0;
  virtual HRESULT FreeRepresentation(GUID representation, void* format) = 0;
};

struct IMFMediaBuffer : IUnknown {
  static constexpr IID kIid = OwnGuid(kGuidGroupInterface, 3);
  virtual HRESULT Lock(BYTE** data, DWORD* max_length, DWORD* current_length) = 0;
  virtual HRESULT Unlock() = 0;
  virtual HRESULT GetCurrentLength(DWORD* length) = 0;
  virtual HRESULT SetCurrentLength(DWORD length) = 0;
  virtual HRESULT GetMaxLength(DWORD* length) = 0;
};

struct IMFSample : IMFAttributes {
  using Parent = IMFAttributes;
  static constexpr IID kIid = OwnGuid(kGuidGroupInterface, 4);
  virtual HRESULT GetSampleTime(LONGLONG* time) = 0;  // MF_E_NO_SAMPLE_TIMESTAMP when none was set
  virtual HRESULT SetSampleTime(LONGLONG time) = 0;   // 100-ns units
  virtual HRESULT GetSampleDuration(LONGLONG* duration) = 0;
  virtual HRESULT SetSampleDuration(LONGLONG duration) = 0;
  virtual HRESULT GetBufferCount(DWORD* count) = 0;
  virtual HRESULT GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) = 0;
  virtual HRESULT AddBuffer(IMFMediaBuffer* buffer) = 0;
  virtual HRESULT RemoveAllBuffers() = 0;
  virtual HRESULT GetTotalLength(DWORD* length) = 0;
};

struct IMFMediaEvent : IMFAttributes {
  using Parent = IMFAttributes;
  static constexpr IID kIid = OwnGuid(kGuidGroupInterface, 5);
  virtual HRESULT GetType(MediaEventType* type) = 0;
  virtual HRESULT GetStatus(HRESULT* status) = 0;
};

// The result of an asynchronous call, handed to its callback.
struct IMFAsyncResult : IUnknown {
  static constexpr IID kIid = OwnGuid(kGuidGroupInterface, 11);
  // The state object given with the call (E_POINTER when there was none).
  virtual HRESULT GetState(IUnknown** state) = 0;
  virtual HRESULT GetStatus() = 0;
  virtual HRESULT SetStatus(HRESULT status) = 0;
  // The object the call produced (E_POINTER when none).
  virtual HRESULT GetObject(IUnknown** object) = 0;
  virtual IUnknown* GetStateNoAddRef() = 0;
};

struct IMFAsyncCallback : IUnknown {
  static constexpr IID kIid = OwnGuid(kGuidGroupInterface, 12);
  // E_NOTIMPL: the layer's defaults.
  virtual HRESULT GetParameters(DWORD* flags, DWORD* queue) = 0;
  virtual HRESULT Invoke(IMFAsyncResult* result) = 0;
};

struct IMFMediaEventGenerator : IUnknown {
  static constexpr IID kIid = OwnGuid(kGuidGroupInterface, 6);
  // Next event; with MF_EVENT_FLAG_NO_WAIT an empty queue answers
  // MF_E_NO_EVENTS_AVAILABLE, else the call waits for one.
  virtual HRESULT GetEvent(DWORD flags, IMFMediaEvent** event) = 0;
  virtual HRESULT QueueEvent(MediaEventType type, HRESULT status) = 0;
  // Asks for the next event: the callback's Invoke runs on a worker thread
  // of this layer once an event waits (or the generator shuts down) and
  // takes it with EndGetEvent. One request at a time (MF_E_MULTIPLE_BEGIN);
  // MF_E_SHUTDOWN after shutdown.
  virtual HRESULT BeginGetEvent(struct IMFAsyncCallback* callback, IUnknown* state) = 0;
  // The event of a completed request; MF_E_SHUTDOWN when the generator shut
  // down instead.
  virtual HRESULT EndGetEvent(struct IMFAsyncResult* result, IMFMediaEvent** event) = 0;
};

struct IMFShutdown : IUnknown {
  static constexpr IID kIid = OwnGuid(kGuidGroupInterface, 7);
  virtual HRESULT Shutdown() = 0;
  // MF_E_INVALIDREQUEST before Shutdown was called.
  virtual HRESULT GetShutdownStatus(MFSHUTDOWN_STATUS* status) = 0;
};

struct IMFActivate : IMFAttributes {
  using Parent = IMFAttributes;
  static constexpr IID kIid = OwnGuid(kGuidGroupInterface, 8);
  // Creates the object on first use; later calls hand out the same one.
  virtual HRESULT ActivateObject(REFIID riid, void** object) = 0;
  // Shuts the object down (when it has IMFShutdown) and drops it.
  virtual HRESULT ShutdownObject() = 0;
  virtual HRESULT DetachObject() = 0;
};

struct IMFTransform : IUnknown {
  static constexpr IID kIid = OwnGuid(kGuidGroupInterface, 9);
  virtual HRESULT GetStreamCount(DWORD* inputs, DWORD* outputs) = 0;
  // E_NOTIMPL for transforms whose stream identifiers are 0..n-1.
  virtual HRESULT GetStreamIDs(DWORD input_size, DWORD* input_ids, DWORD output_size, DWORD* output_ids) = 0;
  virtual HRESULT GetInputStreamInfo(DWORD input_id, MFT_INPUT_STREAM_INFO* info) = 0;
  virtual HRESULT GetOutputStreamInfo(DWORD output_id, MFT_OUTPUT_STREAM_INFO* info) = 0;
  virtual HRESULT GetAttributes(IMFAttributes** attributes) = 0;
  virtual HRESULT GetInputAvailableType(DWORD input_id, DWORD index, IMFMediaType** type) = 0;
  virtual HRESULT GetOutputAvailableType(DWORD output_id, DWORD index, IMFMediaType** type) = 0;
  virtual HRESULT SetInputType(DWORD input_id, IMFMediaType* type, DWORD flags) = 0;
  virtual HRESULT SetOutputType(DWORD output_id, IMFMediaType* type, DWORD flags) = 0;
  virtual HRESULT GetInputCurrentType(DWORD input_id, IMFMediaType** type) = 0;
  virtual HRESULT GetOutputCurrentType(DWORD output_id, IMFMediaType** type) = 0;
  virtual HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) = 0;
  virtual HRESULT ProcessInput(DWORD input_id, IMFSample* sample, DWORD flags) = 0;
  virtual HRESULT ProcessOutput(DWORD flags, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers, DWORD* status) = 0;
  // MFT_INPUT_STATUS_ACCEPT_DATA when the input stream takes a sample now.
  virtual HRESULT GetInputStatus(DWORD input_id, DWORD* flags) = 0;
};

struct ICodecAPI : IUnknown {
  static constexpr IID kIid = OwnGuid(kGuidGroupInterface, 10);
  virtual HRESULT IsSupported(const GUID* api) = 0;
  virtual HRESULT GetValue(const GUID* api, VARIANT* value) = 0;
  virtual HRESULT SetValue(const GUID* api, VARIANT* value) = 0;
};

// ---- the platform module's functions -----------------------------------

HRESULT MFStartup(ULONG version, DWORD flags);
HRESULT MFShutdown();
// A buffer of `max_length` bytes (16-byte aligned), current length 0.
HRESULT MFCreateMemoryBuffer(DWORD max_length, IMFMediaBuffer** buffer);
HRESULT MFCreateSample(IMFSample** sample);
HRESULT MFCreateMediaType(IMFMediaType** type);
HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32 initial_size);
HRESULT MFCreateMediaEvent(MediaEventType type, HRESULT status, IMFMediaEvent** event);

// Activation objects of the registered transforms that match the category,
// the kind flags (synchronous, asynchronous, hardware) and the input and
// output types given (null: any), in registration order. The array is task
// memory; the caller releases every object and frees the array. No match:
// S_OK, count 0 and a null array.
HRESULT MFTEnumEx(GUID category, UINT32 flags, const MFT_REGISTER_TYPE_INFO* input_type,
                  const MFT_REGISTER_TYPE_INFO* output_type, IMFActivate*** activates, UINT32* count);

// Function types of the module's exports, for GetProcAddress callers.
using PFN_MFStartup = HRESULT (*)(ULONG, DWORD);
using PFN_MFCreateMemoryBuffer = HRESULT (*)(DWORD, IMFMediaBuffer**);
using PFN_MFCreateSample = HRESULT (*)(IMFSample**);
using PFN_MFCreateMediaType = HRESULT (*)(IMFMediaType**);
using PFN_MFTEnumEx = HRESULT (*)(GUID, UINT32, const MFT_REGISTER_TYPE_INFO*, const MFT_REGISTER_TYPE_INFO*,
                                  IMFActivate***, UINT32*);

// ---- transform registry ------------------------------------------------

// Creates a new transform and queries `riid` on it.
using MftCreateFn = HRESULT (*)(REFIID riid, void** object);

struct MftRegistration {
  CLSID clsid;
  GUID category;
  UINT32 flags;  // MFT_ENUM_FLAG_SYNCMFT, _ASYNCMFT, or _HARDWARE | _ASYNCMFT
  std::wstring friendly_name;
  std::vector<MFT_REGISTER_TYPE_INFO> input_types;
  std::vector<MFT_REGISTER_TYPE_INFO> output_types;
  MftCreateFn create;
};

// Adds a transform, replacing a registration with the same class id.
void MftRegistryAdd(const MftRegistration& registration);
// Removes the registration of a class id; false when there is none.
bool MftRegistryRemove(REFCLSID clsid);
void MftRegistryClear();
std::vector<MftRegistration> MftRegistryList();
// Makes every MFTEnumEx call fail with `hr` until S_OK is set again.
void MftRegistrySetEnumResult(HRESULT hr);

// ---- helpers for transforms --------------------------------------------

// A thread-safe event queue for objects that generate events.
// Asynchronous requests (BeginGetEvent) complete on the layer's worker
// thread; Shutdown and the destructor wait until every callback already
// under way has returned (except on that worker thread itself).
class MfEventQueue {
 public:
  MfEventQueue();
  ~MfEventQueue();
  HRESULT GetEvent(DWORD flags, IMFMediaEvent** event);
  HRESULT QueueEvent(MediaEventType type, HRESULT status);
  HRESULT BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state);
  static HRESULT EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event);
  size_t Size();
  void Clear();
  // Later calls answer MF_E_SHUTDOWN; waiting callers wake up.
  void Shutdown();

 private:
  kestov::Mutex mu_;
  kestov::CondVar cv_;
  std::deque<IMFMediaEvent*> events_ KESTOV_GUARDED_BY(mu_);
  bool shut_ KESTOV_GUARDED_BY(mu_) = false;
  // One reference each while a request waits.
  IMFAsyncCallback* pending_callback_ KESTOV_GUARDED_BY(mu_) = nullptr;
  IUnknown* pending_state_ KESTOV_GUARDED_BY(mu_) = nullptr;
  struct Flight;
  // Callbacks under way, shared with the worker. Set by the constructor and
  // never changed, so it is read without mu_.
  std::shared_ptr<Flight> flight_;
  // Hands a waiting request with the front event (or none after shutdown) to
  // the worker.
  void DispatchLocked() KESTOV_REQUIRES(mu_);
};

// A video media type with major type, subtype and, when non-zero, frame
// size, frame rate and progressive interlace.
HRESULT MfCreateVideoType(REFGUID subtype, UINT32 width, UINT32 height, UINT32 fps_num, UINT32 fps_den,
                          IMFMediaType** type);

// Runs `task` on the layer's worker thread, after the tasks put before it.
void MfWorkQueuePut(std::function<void()> task);
// Whether the calling thread is that worker thread.
bool MfOnWorkQueueThread();

// Copies the data of all buffers of a sample into one vector.
HRESULT MfSampleBytes(IMFSample* sample, std::vector<uint8_t>* bytes);

// A sample holding one buffer with a copy of `size` bytes of `data`.
HRESULT MfCreateSampleWithData(const uint8_t* data, size_t size, IMFSample** sample);

}  // namespace w32
