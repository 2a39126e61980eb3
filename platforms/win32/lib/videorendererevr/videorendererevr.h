// The window renderer: shows I420 frames in one application window through
// the enhanced video renderer. It activates the renderer's media sink on the
// window, converts frames to RGB32 with the colour-converter transform,
// copies them into samples of the sink's allocator and hands those to the
// stream sink; it binds itself to the window (subclassing it) so that a
// resize re-places the picture and a paint repaints it, and keeps the
// picture stretched, fitted or filled. Media Foundation is reached only
// through the entry points that MFLibraryHelper loaded.
#pragma once

#include <cstdint>

#include "compat/win32/w32_evr.h"

namespace EVR {

// Drains one event queue: each completion takes the event and asks for the
// next one, until the queue shuts down. Lives inside its renderer, so its
// reference count counts nothing.
class MediaEventHandler : public w32::IMFAsyncCallback {
 public:
  w32::HRESULT QueryInterface(w32::REFIID riid, void** ppv) override;
  w32::ULONG AddRef() override { return 0; }
  w32::ULONG Release() override { return 0; }
  w32::HRESULT GetParameters(w32::DWORD* pdwFlags, w32::DWORD* pdwQueue) override;
  w32::HRESULT Invoke(w32::IMFAsyncResult* pResult) override;
};

class VideoRendererEvr {
 public:
  VideoRendererEvr() = default;
  ~VideoRendererEvr();
  VideoRendererEvr(const VideoRendererEvr&) = delete;
  VideoRendererEvr& operator=(const VideoRendererEvr&) = delete;

  // Sets the renderer up on the window; m_bInitialized.
  bool Initialize(w32::HWND hWnd);
  // Shows one I420 frame: 0 shown, 1 not shown, 2 renderer not usable.
  int RenderYuvVideo(const uint8_t* pData, uint32_t unByteCount, uint32_t unWidth, uint32_t unHeight,
                     int32_t nRotationDegrees);
  // Rebuilds the media types and the colour converter for the stored frame
  // size and rotation.
  bool ReInitialize();
  bool SetVideoAspectRatioMode(int nMode);

  // Narrows `rect` to the centred part of a w x h frame that covers a W x H
  // client area; false (rect untouched) when the offset is not positive.
  static bool _GetAspectFitNormalizedRect(w32::MFVideoNormalizedRect& rect, float fWindowWidth,
                                          float fWindowHeight, float fVideoWidth, float fVideoHeight);
  // The source rectangle of the current mode for a client area of W x H:
  // the whole frame, narrowed in fill mode (with the rotation's swap).
  w32::MFVideoNormalizedRect _SourceRect(uint32_t unClientWidth, uint32_t unClientHeight) const;

  w32::IMFMediaType* m_pEvrSinkType = nullptr;
  w32::IMFMediaSink* m_pVideoSink = nullptr;
  w32::IMFStreamSink* m_pStreamSink = nullptr;
  w32::IMFMediaTypeHandler* m_pSinkMediaTypeHandler = nullptr;
  w32::IMFVideoRenderer* m_pVideoRenderer = nullptr;
  w32::IMFVideoDisplayControl* m_pVideoDisplayControl = nullptr;
  w32::IMFVideoProcessor* m_pVideoProcessor = nullptr;
  w32::IMFGetService* m_pService = nullptr;
  w32::IDirect3DDeviceManager9* m_pD3DManager = nullptr;
  w32::IMFVideoSampleAllocator* m_pVideoSampleAllocator = nullptr;
  w32::IUnknown* m_colorConvTransformUnk = nullptr;
  w32::IMFTransform* m_pColorConvTransform = nullptr;
  w32::IMFMediaType* m_pYuvType = nullptr;
  w32::IMFMediaEventGenerator* m_pEventGenerator = nullptr;
  w32::IMFMediaEventGenerator* m_pstreamSinkEventGenerator = nullptr;
  MediaEventHandler m_mediaSinkEventHandler;
  MediaEventHandler m_streamSinkEventHandler;
  uint32_t m_rotation = 0;
  w32::HWND m_hWnd = nullptr;
  w32::IMFPresentationClock* m_pClock = nullptr;  // borrowed: the shared clock
  uint32_t m_evrAspectRatioMode = w32::MFVideoARMode_PreservePicture;
  int32_t m_aspectRatioMode = 1;
  w32::COLORREF m_backgroundColor = 0;
  bool m_bInitialized = false;
  uint32_t m_videoHeight = 180;
  uint32_t m_videoWidth = 320;

 private:
  // Steps 13 to 28 of the set-up: both media types, the sink's type and the
  // colour converter. `bRebuild` selects the re-initialisation's text for
  // the sink's type and its log origin.
  bool _BuildChain(bool bRebuild);
  // Steps 33 to 35: flush, begin streaming, start of stream.
  bool _StartConverter(const char* szOrigin);
};

// Binds a window to its renderer: the renderer's procedure goes in front of
// the window's. False when the window already has a renderer.
bool SubClassWindow(w32::HWND hWnd, VideoRendererEvr* pRenderer);
// Undoes the binding of `pRenderer` (null: whatever renderer the window
// has); a binding of another renderer is left alone.
void UnSubClassWindow(w32::HWND hWnd, VideoRendererEvr* pRenderer = nullptr);
w32::LRESULT RenderWindowProc(w32::HWND hWnd, w32::UINT uMsg, w32::WPARAM wParam, w32::LPARAM lParam);

}  // namespace EVR
