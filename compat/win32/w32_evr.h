// The video renderer of our own Media Foundation layer: the renderer's
// activation object, its media sink with stream sink 0 and type handler,
// display control and video processor, the sample allocator over a
// Direct3D device manager, the I420-to-RGB32 colour converter transform
// (created with CoCreateInstance once registered locally), the system time
// source and the presentation clock.
//
// The stream sink presents each RGB32 sample at once: the frame's source
// rectangle is cut out, the type's rotation applied, the result scaled into
// the destination rectangle (stretched in MFVideoARMode_None, kept in
// proportion with the background colour around it in
// MFVideoARMode_PreservePicture) and drawn into the video window: the client
// surface of a window of this layer (w32_window.h), or an X11 window.
//
// The platform modules export these as "mfplat.dll" (MFTRegisterLocalByCLSID,
// MFTUnregisterLocalByCLSID, MFCreateSystemTimeSource) and "mf.dll"
// (MFGetService, MFCreatePresentationClock, MFCreateVideoRendererActivate).
// Every call that a caller checks can be made to fail (ComInjectFailure),
// under the name "Interface::Method" or the function's name.
#pragma once

#include <cstdint>

#include "compat/win32/w32_d3d9.h"
#include "compat/win32/w32_mf.h"
#include "compat/win32/w32_window.h"

namespace w32 {

using COLORREF = uint32_t;  // 0x00BBGGRR

inline constexpr CLSID CLSID_CColorConvertDMO = OwnGuid(kGuidGroupMisc, 5);
inline constexpr GUID MR_VIDEO_RENDER_SERVICE = OwnGuid(kGuidGroupMisc, 6);
inline constexpr GUID MR_VIDEO_MIXER_SERVICE = OwnGuid(kGuidGroupMisc, 7);
inline constexpr GUID MR_VIDEO_ACCELERATION_SERVICE = OwnGuid(kGuidGroupMisc, 8);

inline constexpr HRESULT MF_E_CLOCK_NO_TIME_SOURCE = MakeHresult(0xC00D9C41);
inline constexpr HRESULT MF_E_NOT_FOUND = MakeHresult(0xC00D36D5);

inline constexpr DWORD MFVideoARMode_None = 0;
inline constexpr DWORD MFVideoARMode_PreservePicture = 1;
inline constexpr DWORD MFVideoARMode_Mask = 1;

// Stream sink events: one request for the next sample after each sample.
inline constexpr MediaEventType MEStreamSinkRequestSample = 302;

struct MFVideoNormalizedRect {
  float left;
  float top;
  float right;
  float bottom;
};

enum MFCLOCK_STATE : uint32_t {
  MFCLOCK_STATE_INVALID = 0,
  MFCLOCK_STATE_RUNNING = 1,
  MFCLOCK_STATE_STOPPED = 2,
  MFCLOCK_STATE_PAUSED = 3,
};

// ---- interfaces --------------------------------------------------------

struct IMFPresentationTimeSource : IUnknown {
  static constexpr IID kIid = OwnGuid(kGuidGroupInterface, 30);
  // The source's time and the system time, both in 100-ns units of the
  // monotonic clock.
  virtual HRESULT GetCorrelatedTime(DWORD reserved, LONGLONG* clock_time, LONGLONG* system_time) = 0;
};

struct IMFPresentationClock : IUnknown {
  static constexpr IID kIid = OwnGuid(kGuidGroupInterface, 31);
  virtual HRESULT SetTimeSource(IMFPresentationTimeSource* source) = 0;
  virtual HRESULT GetTimeSource(IMFPresentationTimeSource** source) = 0;
  // Presentation time in 100-ns units: the start offset plus the time run
  // since Start; 0 when stopped.
  virtual HRESULT GetTime(LONGLONG* time) = 0;
  // MF_E_CLOCK_NO_TIME_SOURCE without a time source.
  virtual HRESULT Start(LONGLONG start_offset) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT GetState(DWORD reserved, MFCLOCK_STATE* state) = 0;
};

struct IMFGetService : IUnknown {
  static constexpr IID kIid = OwnGuid(kGuidGroupInterface, 32);
  // MF_E_UNSUPPORTED_SERVICE for a service the object does not offer.
  virtual HRESULT GetService(REFGUID service, REFIID riid, void** object) = 0;
};

struct IMFMediaTypeHandler : IUnknown {
  static constexpr IID kIid = OwnGuid(kGuidGroupInterface, 33);
  virtual HRESULT IsMediaTypeSupported(IMFMediaType* type, IMFMediaType** closest) = 0;
  virtual HRESULT SetCurrentMediaType(IMFMediaType* type) = 0;
  virtual HRESULT GetCurrentMediaType(IMFMediaType** type) = 0;
  virtual HRESULT GetMajorType(GUID* major) = 0;
};

struct IMFMediaSink;
struct IMFStreamSink : IMFMediaEventGenerator {
  using Parent = IMFMediaEventGenerator;
  static constexpr IID kIid = OwnGuid(kGuidGroupInterface, 34);
  virtual HRESULT GetMediaSink(IMFMediaSink** sink) = 0;
  virtual HRESULT GetIdentifier(DWORD* id) = 0;
  virtual HRESULT GetMediaTypeHandler(IMFMediaTypeHandler** handler) = 0;
  // Presents the sample (buffer 0, RGB32 of the current type) at once.
  virtual HRESULT ProcessSample(IMFSample* sample) = 0;
  virtual HRESULT Flush() = 0;
};

struct IMFMediaSink : IUnknown {
  static constexpr IID kIid = OwnGuid(kGuidGroupInterface, 35);
  virtual HRESULT GetStreamSinkCount(DWORD* count) = 0;
  virtual HRESULT GetStreamSinkByIndex(DWORD index, IMFStreamSink** stream) = 0;
  // Null detaches the clock.
  virtual HRESULT SetPresentationClock(IMFPresentationClock* clock) = 0;
  virtual HRESULT GetPresentationClock(IMFPresentationClock** clock) = 0;
  // Ends the sink and its stream: event requests still waiting complete
  // (with MF_E_SHUTDOWN) before this returns; later calls answer
  // MF_E_SHUTDOWN.
  virtual HRESULT Shutdown() = 0;
};

struct IMFVideoRenderer : IUnknown {
  static constexpr IID kIid = OwnGuid(kGuidGroupInterface, 36);
  // Only the renderer's own mixer and presenter: both null.
  virtual HRESULT InitializeRenderer(IUnknown* mixer, IUnknown* presenter) = 0;
};

struct IMFVideoDisplayControl : IUnknown {
  static constexpr IID kIid = OwnGuid(kGuidGroupInterface, 37);
  virtual HRESULT SetVideoWindow(HWND hwnd) = 0;
  virtual HRESULT GetVideoWindow(HWND* hwnd) = 0;
  virtual HRESULT SetAspectRatioMode(DWORD mode) = 0;
  virtual HRESULT GetAspectRatioMode(DWORD* mode) = 0;
  // Either may be null to keep that rectangle. The source is normalised
  // (0 to 1, left < right, top < bottom), the destination in client pixels.
  virtual HRESULT SetVideoPosition(const MFVideoNormalizedRect* source, const RECT* destination) = 0;
  virtual HRESULT GetVideoPosition(MFVideoNormalizedRect* source, RECT* destination) = 0;
  // Draws the last frame again with the current position and colour.
  virtual HRESULT RepaintVideo() = 0;
};

struct IMFVideoProcessor : IUnknown {
  static constexpr IID kIid = OwnGuid(kGuidGroupInterface, 38);
  virtual HRESULT SetBackgroundColor(COLORREF color) = 0;
  virtual HRESULT GetBackgroundColor(COLORREF* color) = 0;
};

struct IMFVideoSampleAllocator : IUnknown {
  static constexpr IID kIid = OwnGuid(kGuidGroupInterface, 39);
  // An IDirect3DDeviceManager9 (null: none).
  virtual HRESULT SetDirectXManager(IUnknown* manager) = 0;
  virtual HRESULT UninitializeSampleAllocator() = 0;
  // A pool of `count` samples of the (RGB32) type, one 2D buffer each;
  // MF_E_NOT_INITIALIZED without a device manager.
  virtual HRESULT InitializeSampleAllocator(DWORD count, IMFMediaType* type) = 0;
  // A sample of the pool that nobody else holds; MF_E_SAMPLEALLOCATOR_EMPTY
  // while every one is out.
  virtual HRESULT AllocateSample(IMFSample** sample) = 0;
};

struct IMF2DBuffer : IUnknown {
  static constexpr IID kIid = OwnGuid(kGuidGroupInterface, 40);
  virtual HRESULT Lock2D(BYTE** scanline0, LONG* pitch) = 0;
  virtual HRESULT Unlock2D() = 0;
  virtual HRESULT GetContiguousLength(DWORD* length) = 0;
  // E_INVALIDARG unless `length` covers the whole contiguous picture.
  virtual HRESULT ContiguousCopyFrom(const BYTE* source, DWORD length) = 0;
};

// ---- functions ---------------------------------------------------------

// Registers one of the platform's transforms (the colour converter) for this
// process: CoCreateInstance and MFTEnumEx find it from then on.
// REGDB_E_CLASSNOTREG for a class the platform does not have.
HRESULT MFTRegisterLocalByCLSID(REFCLSID clsid, REFGUID category, LPCWSTR name, UINT32 flags, UINT32 input_count,
                                const MFT_REGISTER_TYPE_INFO* input_types, UINT32 output_count,
                                const MFT_REGISTER_TYPE_INFO* output_types);
// MF_E_NOT_FOUND when the class is not registered locally.
HRESULT MFTUnregisterLocalByCLSID(CLSID clsid);

HRESULT MFCreateSystemTimeSource(IMFPresentationTimeSource** source);
HRESULT MFCreatePresentationClock(IMFPresentationClock** clock);

// GetService of the object's IMFGetService.
HRESULT MFGetService(IUnknown* object, REFGUID service, REFIID riid, void** result);

// The activation object of a video renderer drawing into `hwnd` (a window of
// this layer or an X11 window; E_INVALIDARG for none of them);
// ActivateObject(IMFMediaSink) gives its media sink.
HRESULT MFCreateVideoRendererActivate(HWND hwnd, IMFActivate** activate);

using PFN_MFTRegisterLocalByCLSID = HRESULT (*)(REFCLSID, REFGUID, LPCWSTR, UINT32, UINT32,
                                                const MFT_REGISTER_TYPE_INFO*, UINT32, const MFT_REGISTER_TYPE_INFO*);
using PFN_MFTUnregisterLocalByCLSID = HRESULT (*)(CLSID);
using PFN_MFStartupShutdown = HRESULT (*)();
using PFN_MFCreateSystemTimeSource = HRESULT (*)(IMFPresentationTimeSource**);
using PFN_MFCreatePresentationClock = HRESULT (*)(IMFPresentationClock**);
using PFN_MFGetService = HRESULT (*)(IUnknown*, REFGUID, REFIID, void**);
using PFN_MFCreateVideoRendererActivate = HRESULT (*)(HWND, IMFActivate**);

// The picture placement of the sink, for tests and the drawing code: where a
// frame of `frame_width` x `frame_height` turned by `rotation` degrees lands
// in `destination` for the mode; the cut-out source pixels in `crop`.
struct EvrPlacement {
  RECT crop;     // in frame pixels, before rotation
  RECT picture;  // in client pixels
};
EvrPlacement EvrPlace(UINT32 frame_width, UINT32 frame_height, UINT32 rotation, const MFVideoNormalizedRect& source,
                      const RECT& destination, DWORD mode);

}  // namespace w32
