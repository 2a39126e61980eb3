#include "lib/videorendererevr/videorendererevr.h"

#include <cstdio>
#include <cstring>
#include <iomanip>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "lib/videorendererevr/mflibraryhelper.h"
#include "runtime/osm_thread_annotations.h"
#include "sonavidefine.h"
#include "sonavivideorender.h"

namespace EVR {

namespace {

using w32::HRESULT;
using w32::S_OK;

// The renderer's address as 16 upper-case hexadecimal digits.
std::string Instance(const void* p) {
  std::ostringstream os;
  os << std::uppercase << std::hex << std::setw(16) << std::setfill('0') << reinterpret_cast<uintptr_t>(p);
  return os.str();
}

struct RenderWindowData {
  w32::WNDPROC prevWndProc;
  VideoRendererEvr* pRenderer;
};

// Windows bound to renderers. The window procedure reads it on the window's
// thread while renderers come and go on others, hence the lock; it is never
// held while a window's previous procedure runs.
osm::Mutex s_mtxRenderWindowMap;
std::map<HWND, RenderWindowData*> s_RenderWindowMap OSM_GUARDED_BY(s_mtxRenderWindowMap);

template <class T>
void Release(T*& p, const char* name) {
  Sonavi::SAFE_RELEASE(p, name);
}

}  // namespace

#define EVR_STEP(origin, call, text)                                                                       \
  do {                                                                                                     \
    const HRESULT hr_ = (call);                                                                            \
    if (hr_ != S_OK) {                                                                                     \
      SNV_LOG_ERROR(origin, text << " hr: " << hr_ << " instance: " << Instance(this));                    \
      return false;                                                                                        \
    }                                                                                                      \
  } while (0)

// ---- MediaEventHandler ----

w32::HRESULT MediaEventHandler::QueryInterface(w32::REFIID riid, void** ppv) {
  if (ppv == nullptr) return w32::E_POINTER;
  if (riid == w32::IUnknown::kIid || riid == w32::IMFAsyncCallback::kIid) {
    *ppv = static_cast<w32::IMFAsyncCallback*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return w32::E_NOINTERFACE;
}

w32::HRESULT MediaEventHandler::GetParameters(w32::DWORD*, w32::DWORD*) { return w32::E_NOTIMPL; }

w32::HRESULT MediaEventHandler::Invoke(w32::IMFAsyncResult* pResult) {
  w32::IUnknown* pState = nullptr;
  HRESULT hr = pResult->GetState(&pState);
  w32::IMFMediaEventGenerator* pGenerator = nullptr;
  if (w32::SUCCEEDED(hr)) {
    hr = pState->QueryInterface(w32::IMFMediaEventGenerator::kIid, reinterpret_cast<void**>(&pGenerator));
    pState->Release();
  }
  if (w32::FAILED(hr)) {
    std::printf("Failed to get media event generator from async state.\n");
    std::fflush(stdout);
    return hr;
  }
  w32::IMFMediaEvent* pEvent = nullptr;
  pGenerator->EndGetEvent(pResult, &pEvent);
  hr = pGenerator->BeginGetEvent(this, pGenerator);
  if (pEvent != nullptr) pEvent->Release();
  pGenerator->Release();
  return hr;
}

// ---- window binding ----

bool SubClassWindow(HWND hWnd, VideoRendererEvr* pRenderer) {
  osm::MutexLock lock(s_mtxRenderWindowMap);
  if (s_RenderWindowMap.count(hWnd) != 0) {
    SNV_LOG_ERROR("EVR::SubClassWindow",
                  "hWnd already exist. hWnd: " << static_cast<int32_t>(reinterpret_cast<uintptr_t>(hWnd)));
    return false;
  }
  auto* pData = new RenderWindowData{
      reinterpret_cast<w32::WNDPROC>(w32::GetWindowLongPtrA(hWnd, w32::GWLP_WNDPROC)), pRenderer};
  s_RenderWindowMap[hWnd] = pData;
  w32::SetWindowLongPtrA(hWnd, w32::GWLP_WNDPROC, reinterpret_cast<w32::LONG_PTR>(&RenderWindowProc));
  return true;
}

void UnSubClassWindow(HWND hWnd, VideoRendererEvr* pRenderer) {
  osm::MutexLock lock(s_mtxRenderWindowMap);
  auto it = s_RenderWindowMap.find(hWnd);
  if (it == s_RenderWindowMap.end()) {
    SNV_LOG_ERROR("EVR::UnSubClassWindow", "hWnd not found in s_RenderWindowMap");
    return;
  }
  RenderWindowData* pData = it->second;
  if (pData == nullptr) {
    SNV_LOG_ERROR("EVR::UnSubClassWindow", "pData is null");
    return;
  }
  // Another renderer's binding (this one failed to bind): not ours to undo.
  if (pRenderer != nullptr && pData->pRenderer != pRenderer) return;
  if (w32::IsWindow(hWnd)) {
    w32::SetWindowLongPtrA(hWnd, w32::GWLP_WNDPROC, reinterpret_cast<w32::LONG_PTR>(pData->prevWndProc));
  }
  delete pData;
  s_RenderWindowMap.erase(it);
}

w32::LRESULT RenderWindowProc(w32::HWND hWnd, w32::UINT uMsg, w32::WPARAM wParam, w32::LPARAM lParam) {
  w32::WNDPROC prevWndProc = nullptr;
  {
    // Held while the renderer is used, so that a renderer ending on another
    // thread (its teardown unbinds under this lock) is never used after.
    osm::MutexLock lock(s_mtxRenderWindowMap);
    auto it = s_RenderWindowMap.find(hWnd);
    if (it == s_RenderWindowMap.end() || it->second == nullptr) return 0;
    prevWndProc = it->second->prevWndProc;
    VideoRendererEvr* pRenderer = it->second->pRenderer;
    if (pRenderer != nullptr && pRenderer->m_pVideoDisplayControl != nullptr) {
      if (uMsg == w32::WM_SIZE) {
        w32::RECT rc{};
        w32::GetClientRect(pRenderer->m_hWnd, &rc);
        const w32::RECT dst{0, 0, rc.right - rc.left, rc.bottom - rc.top};
        const w32::MFVideoNormalizedRect src =
            pRenderer->_SourceRect(static_cast<uint32_t>(dst.right), static_cast<uint32_t>(dst.bottom));
        pRenderer->m_pVideoDisplayControl->SetVideoPosition(&src, &dst);
      } else if (uMsg == w32::WM_PAINT) {
        pRenderer->m_pVideoDisplayControl->RepaintVideo();
      }
    }
  }
  // The previous procedure runs without the lock: it may create or end
  // renders itself.
  return w32::CallWindowProcA(prevWndProc, hWnd, uMsg, wParam, lParam);
}

// ---- VideoRendererEvr ----

bool VideoRendererEvr::_GetAspectFitNormalizedRect(w32::MFVideoNormalizedRect& rect, float fWindowWidth,
                                                   float fWindowHeight, float fVideoWidth, float fVideoHeight) {
  constexpr const char kOrigin[] = "EVR::VideoRendererEvr::_GetAspectFitNormalizedRect";
  const float sx = fWindowWidth / fVideoWidth;
  const float sy = fWindowHeight / fVideoHeight;
  if (sx > sy) {
    const float s = sx * fVideoHeight;
    const float o = (s - fWindowHeight) * 0.5f;
    if (o > 0) {
      rect.top = o / s;
      rect.bottom = (s - o) / s;
      return true;
    }
    SNV_LOG_ERROR(kOrigin, "Negative offest, scale H: " << s << " offset: " << o);
  } else if (sy > sx) {
    const float s = sy * fVideoWidth;
    const float o = (s - fWindowWidth) * 0.5f;
    if (o > 0) {
      rect.left = o / s;
      rect.right = (s - o) / s;
      return true;
    }
    SNV_LOG_ERROR(kOrigin, "Negative offest, scale W: " << s << " offset: " << o);
  } else {
    return true;
  }
  SNV_LOG_ERROR(kOrigin, "WxH: vid {" << fVideoWidth << ", " << fVideoHeight << "} {" << fWindowWidth << ", "
                                      << fWindowHeight << "} ");
  return false;
}

w32::MFVideoNormalizedRect VideoRendererEvr::_SourceRect(uint32_t unClientWidth, uint32_t unClientHeight) const {
  w32::MFVideoNormalizedRect src{0, 0, 1, 1};
  if (m_aspectRatioMode != 2) return src;
  const uint32_t rotation = m_rotation;
  const bool bTurned = rotation == 90 || rotation == 270;
  const float w = static_cast<float>(bTurned ? m_videoHeight : m_videoWidth);
  const float h = static_cast<float>(bTurned ? m_videoWidth : m_videoHeight);
  _GetAspectFitNormalizedRect(src, static_cast<float>(unClientWidth), static_cast<float>(unClientHeight), w, h);
  if (bTurned) {
    std::swap(src.left, src.top);
    std::swap(src.right, src.bottom);
  }
  return src;
}

bool VideoRendererEvr::_BuildChain(bool bRebuild) {
  const char* const kOrigin =
      bRebuild ? "EVR::VideoRendererEvr::ReInitialize" : "EVR::VideoRendererEvr::Initialize";
  EVR_STEP(kOrigin, MFLibraryHelper::pfnMFCreateMediaType(&m_pEvrSinkType),
           "Failed to create video output media type.");
  EVR_STEP(kOrigin, m_pEvrSinkType->SetGUID(w32::MF_MT_MAJOR_TYPE, w32::MFMediaType_Video),
           "Failed to set video output media major type.");
  EVR_STEP(kOrigin, m_pEvrSinkType->SetGUID(w32::MF_MT_SUBTYPE, w32::MFVideoFormat_RGB32),
           "Failed to set video sub-type attribute on media type.");
  EVR_STEP(kOrigin, m_pEvrSinkType->SetUINT32(w32::MF_MT_INTERLACE_MODE, w32::MFVideoInterlace_Progressive),
           "Failed to set interlace mode attribute on media type.");
  EVR_STEP(kOrigin, m_pEvrSinkType->SetUINT32(w32::MF_MT_ALL_SAMPLES_INDEPENDENT, 1),
           "Failed to set independent samples attribute on media type.");
  EVR_STEP(kOrigin, m_pEvrSinkType->SetUINT32(w32::MF_MT_VIDEO_ROTATION, m_rotation),
           "Failed to set video rotation attribute on media type.");
  EVR_STEP(kOrigin, m_pEvrSinkType->SetUINT64(w32::MF_MT_FRAME_SIZE, w32::PackUint32Pair(m_videoWidth, m_videoHeight)),
           "Failed to set the frame size attribute on media type.");
  if (bRebuild) {
    EVR_STEP(kOrigin, m_pSinkMediaTypeHandler->SetCurrentMediaType(m_pEvrSinkType),
             "Re Failed to set input media type on EVR sink.");
  } else {
    EVR_STEP(kOrigin, m_pSinkMediaTypeHandler->SetCurrentMediaType(m_pEvrSinkType),
             "Failed to set input media type on EVR sink.");
  }
  EVR_STEP(kOrigin, MFLibraryHelper::pfnMFCreateMediaType(&m_pYuvType), "Failed to create YUV media type.");
  EVR_STEP(kOrigin,
           w32::CoCreateInstance(w32::CLSID_CColorConvertDMO, nullptr, w32::CLSCTX_INPROC_SERVER,
                                 w32::IUnknown::kIid, reinterpret_cast<void**>(&m_colorConvTransformUnk)),
           "Failed to create colour converter MFT.");
  EVR_STEP(kOrigin,
           m_colorConvTransformUnk->QueryInterface(w32::IMFTransform::kIid,
                                                   reinterpret_cast<void**>(&m_pColorConvTransform)),
           "Failed to get IMFTransform interface from colour converter MFT object.");
  EVR_STEP(kOrigin, m_pEvrSinkType->CopyAllItems(m_pYuvType),
           "Error copying media type attributes to colour converter input media type.");
  EVR_STEP(kOrigin, m_pYuvType->SetGUID(w32::MF_MT_SUBTYPE, w32::MFVideoFormat_I420),
           "Failed to set video sub-type attribute on media type.");
  EVR_STEP(kOrigin, m_pColorConvTransform->SetInputType(0, m_pYuvType, 0),
           "Failed to set input media type on colour converter MFT.");
  EVR_STEP(kOrigin, m_pColorConvTransform->SetOutputType(0, m_pEvrSinkType, 0),
           "Failed to set output media type on colour converter MFT.");
  w32::DWORD dwStatus = 0;
  EVR_STEP(kOrigin, m_pColorConvTransform->GetInputStatus(0, &dwStatus),
           "Failed to get input status from colour converter MFT.");
  if (dwStatus != w32::MFT_INPUT_STATUS_ACCEPT_DATA) {
    std::printf("Colour converter MFT is not accepting data.\n");
    std::fflush(stdout);
    return false;
  }
  return true;
}

bool VideoRendererEvr::_StartConverter(const char* szOrigin) {
  EVR_STEP(szOrigin, m_pColorConvTransform->ProcessMessage(w32::MFT_MESSAGE_COMMAND_FLUSH, 0),
           "Failed to process FLUSH command on colour converter MFT.");
  EVR_STEP(szOrigin, m_pColorConvTransform->ProcessMessage(w32::MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0),
           "Failed to process BEGIN_STREAMING command on colour converter MFT.");
  EVR_STEP(szOrigin, m_pColorConvTransform->ProcessMessage(w32::MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0),
           "Failed to process START_OF_STREAM command on colour converter MFT.");
  return true;
}

bool VideoRendererEvr::Initialize(HWND hWnd) {
  constexpr const char kOrigin[] = "EVR::VideoRendererEvr::Initialize";
  SNV_LOG_ENTER(kOrigin);
  if (hWnd == nullptr) {
    std::printf("Failed to initialize video window.\n");
    std::fflush(stdout);
    return false;
  }
  m_hWnd = hWnd;
  m_pClock = Sonavi::VideoRenderEvr::s_pClock;
  w32::IMFActivate* pActivate = nullptr;
  const auto setUp = [&]() -> bool {
    EVR_STEP(kOrigin, MFLibraryHelper::pfnMFCreateVideoRendererActivate(hWnd, &pActivate),
             "Failed to MFCreateVideoRendererActivate.");
    EVR_STEP(kOrigin, pActivate->ActivateObject(w32::IMFMediaSink::kIid, reinterpret_cast<void**>(&m_pVideoSink)),
             "Failed to activate object IID_IMFMediaSink.");
    EVR_STEP(kOrigin,
             m_pVideoSink->QueryInterface(w32::IMFVideoRenderer::kIid, reinterpret_cast<void**>(&m_pVideoRenderer)),
             "Failed to get video Renderer interface from EVR media sink.");
    EVR_STEP(kOrigin, m_pVideoRenderer->InitializeRenderer(nullptr, nullptr),
             "Failed to initialize the video renderer.");
    EVR_STEP(kOrigin, m_pVideoSink->QueryInterface(w32::IMFGetService::kIid, reinterpret_cast<void**>(&m_pService)),
             "Failed to get service interface from EVR media sink.");
    EVR_STEP(kOrigin,
             m_pService->GetService(w32::MR_VIDEO_RENDER_SERVICE, w32::IMFVideoDisplayControl::kIid,
                                    reinterpret_cast<void**>(&m_pVideoDisplayControl)),
             "Failed to get video display control interface from service interface.");
    EVR_STEP(kOrigin,
             m_pService->GetService(w32::MR_VIDEO_MIXER_SERVICE, w32::IMFVideoProcessor::kIid,
                                    reinterpret_cast<void**>(&m_pVideoProcessor)),
             "Failed to get video processor interface from service interface.");
    if (!SubClassWindow(hWnd, this)) {
      SNV_LOG_ERROR(kOrigin, "SubClassWindow failed");
      return false;
    }
    EVR_STEP(kOrigin, m_pVideoDisplayControl->SetVideoWindow(hWnd), "Failed to SetVideoWindow.");
    EVR_STEP(kOrigin, m_pVideoDisplayControl->SetAspectRatioMode(m_evrAspectRatioMode),
             "Failed to SetAspectRatioMode.");
    EVR_STEP(kOrigin, m_pVideoSink->GetStreamSinkByIndex(0, &m_pStreamSink),
             "Failed to get video renderer stream by index.");
    EVR_STEP(kOrigin, m_pStreamSink->GetMediaTypeHandler(&m_pSinkMediaTypeHandler),
             "Failed to get media type handler for stream sink.");
    if (!_BuildChain(false)) return false;
    EVR_STEP(kOrigin,
             m_pVideoSink->QueryInterface(w32::IMFMediaEventGenerator::kIid,
                                          reinterpret_cast<void**>(&m_pEventGenerator)),
             "Video sink doesn't support IMFMediaEventGenerator interface.");
    EVR_STEP(kOrigin, m_pEventGenerator->BeginGetEvent(&m_mediaSinkEventHandler, m_pEventGenerator),
             "BeginGetEvent on media generator failed.");
    EVR_STEP(kOrigin,
             m_pStreamSink->QueryInterface(w32::IMFMediaEventGenerator::kIid,
                                           reinterpret_cast<void**>(&m_pstreamSinkEventGenerator)),
             "Stream sink doesn't support IMFMediaEventGenerator interface.");
    EVR_STEP(kOrigin,
             m_pstreamSinkEventGenerator->BeginGetEvent(&m_streamSinkEventHandler, m_pstreamSinkEventGenerator),
             "BeginGetEvent on stream sink media generator failed.");
    if (!_StartConverter(kOrigin)) return false;
    EVR_STEP(kOrigin,
             MFLibraryHelper::pfnMFGetService(m_pStreamSink, w32::MR_VIDEO_ACCELERATION_SERVICE,
                                              w32::IMFVideoSampleAllocator::kIid,
                                              reinterpret_cast<void**>(&m_pVideoSampleAllocator)),
             "Failed to get IMFVideoSampleAllocator.");
    EVR_STEP(kOrigin,
             MFLibraryHelper::pfnMFGetService(m_pVideoSink, w32::MR_VIDEO_ACCELERATION_SERVICE,
                                              w32::IDirect3DDeviceManager9::kIid,
                                              reinterpret_cast<void**>(&m_pD3DManager)),
             "Failed to get Direct3D manager from EVR media sink.");
    EVR_STEP(kOrigin, m_pVideoSampleAllocator->SetDirectXManager(m_pD3DManager),
             "Failed to set D3DManager on video sample allocator.");
    EVR_STEP(kOrigin, m_pVideoSampleAllocator->InitializeSampleAllocator(2, m_pEvrSinkType),
             "Failed to initialize sample allocator.");
    EVR_STEP(kOrigin, m_pVideoSink->SetPresentationClock(m_pClock), "Failed to set presentation clock on video sink.");
    return true;
  };
  if (setUp()) m_bInitialized = true;
  Sonavi::SAFE_RELEASE(pActivate, "pActivate");
  return m_bInitialized;
}

bool VideoRendererEvr::SetVideoAspectRatioMode(int nMode) {
  constexpr const char kOrigin[] = "EVR::VideoRendererEvr::SetVideoAspectRatioMode";
  if (m_pVideoDisplayControl == nullptr) {
    SNV_LOG_ERROR(kOrigin, "m_pVideoDisplayControl is null");
    return false;
  }
  uint32_t evrMode = m_evrAspectRatioMode;
  if (nMode == 0) {
    evrMode = w32::MFVideoARMode_None;
  } else if (nMode == 1 || nMode == 2) {
    evrMode = w32::MFVideoARMode_PreservePicture;
  }
  const HRESULT hr = m_pVideoDisplayControl->SetAspectRatioMode(evrMode);
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "SetAspectRatioMode() failed hr: " << hr);
    return false;
  }
  m_evrAspectRatioMode = evrMode;
  m_aspectRatioMode = nMode;
  return true;
}

VideoRendererEvr::~VideoRendererEvr() {
  constexpr const char kOrigin[] = "EVR::VideoRendererEvr::~VideoRendererEvr";
  UnSubClassWindow(m_hWnd, this);
  HRESULT hr = S_OK;
  if (m_pVideoSampleAllocator != nullptr && w32::FAILED(hr = m_pVideoSampleAllocator->UninitializeSampleAllocator())) {
    SNV_LOG_ERROR(kOrigin, "m_pVideoSampleAllocator->UninitializeSampleAllocator() failed hr: " << hr);
  }
  if (m_pColorConvTransform != nullptr) {
    if (w32::FAILED(hr = m_pColorConvTransform->ProcessMessage(w32::MFT_MESSAGE_COMMAND_FLUSH, 0))) {
      SNV_LOG_ERROR(kOrigin,
                    "m_pColorConvTransform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, NULL) failed hr: " << hr);
    }
    if (w32::FAILED(hr = m_pColorConvTransform->ProcessMessage(w32::MFT_MESSAGE_NOTIFY_RELEASE_RESOURCES, 0))) {
      SNV_LOG_ERROR(kOrigin,
                    "m_pColorConvTransform->ProcessMessage(MFT_MESSAGE_NOTIFY_RELEASE_RESOURCES, NULL) failed hr: "
                        << hr);
    }
  }
  if (m_pStreamSink != nullptr && w32::FAILED(hr = m_pStreamSink->Flush())) {
    SNV_LOG_ERROR(kOrigin, "m_pStreamSink->Flush() failed hr: " << hr);
  }
  if (m_pVideoSink != nullptr) {
    m_pVideoSink->SetPresentationClock(nullptr);
    if (w32::FAILED(hr = m_pVideoSink->Shutdown())) {
      SNV_LOG_ERROR(kOrigin, "m_pVideoSink->Shutdown() failed hr: " << hr);
    }
  }
  // The last references go here, while both event handlers still exist: a
  // sink that could not be shut down above completes its waiting event
  // requests when it is freed.
  Release(m_pVideoSampleAllocator, "m_pVideoSampleAllocator");
  Release(m_pD3DManager, "m_pD3DManager");
  Release(m_pstreamSinkEventGenerator, "m_pstreamSinkEventGenerator");
  Release(m_pEventGenerator, "m_pEventGenerator");
  Release(m_pColorConvTransform, "m_pColorConvTransform");
  Release(m_colorConvTransformUnk, "m_colorConvTransformUnk");
  Release(m_pYuvType, "m_pYuvType");
  Release(m_pEvrSinkType, "m_pEvrSinkType");
  Release(m_pSinkMediaTypeHandler, "m_pSinkMediaTypeHandler");
  Release(m_pStreamSink, "m_pStreamSink");
  Release(m_pVideoProcessor, "m_pVideoProcessor");
  Release(m_pVideoDisplayControl, "m_pVideoDisplayControl");
  Release(m_pService, "m_pService");
  Release(m_pVideoRenderer, "m_pVideoRenderer");
  Release(m_pVideoSink, "m_pVideoSink");
}

// ---- frame presentation ----

namespace {

// One frame's objects, released when the frame is done whatever the outcome.
struct FrameObjects {
  w32::IMFSample* pInputSample = nullptr;
  w32::IMFMediaBuffer* pInputBuffer = nullptr;
  w32::IMFSample* pOutputSample = nullptr;
  w32::IMFMediaBuffer* pOutputBuffer = nullptr;
  w32::IMFSample* pD3DSample = nullptr;
  w32::IMFMediaBuffer* pDstBuffer = nullptr;
  w32::IMF2DBuffer* p2DBuffer = nullptr;
  ~FrameObjects() {
    for (w32::IUnknown* p : std::initializer_list<w32::IUnknown*>{pInputSample, pInputBuffer, pOutputSample,
                                                                   pOutputBuffer, pD3DSample, pDstBuffer, p2DBuffer}) {
      if (p != nullptr) p->Release();
    }
  }
};

}  // namespace

int VideoRendererEvr::RenderYuvVideo(const uint8_t* pData, uint32_t unByteCount, uint32_t unWidth, uint32_t unHeight,
                                     int32_t nRotationDegrees) {
  constexpr const char kOrigin[] = "EVR::VideoRendererEvr::RenderYuvVideo";
  w32::RECT rc{};
  uint32_t W = 0;
  uint32_t H = 0;
  if (m_hWnd != nullptr && w32::GetClientRect(m_hWnd, &rc)) {
    W = static_cast<uint32_t>(rc.right - rc.left);
    H = static_cast<uint32_t>(rc.bottom - rc.top);
  }
  if (!m_bInitialized) {
    SNV_LOG_ERROR(kOrigin, "Render not initialized. Instance: " << Instance(this));
    return 2;
  }
  if (W == 0 || H == 0 || unHeight == 0 || unWidth == 0) {
    SNV_LOG_WARN(kOrigin, "WxH: vid {" << unWidth << ", " << unHeight << "} window{" << W << ", " << H << "} ");
    return 1;
  }
  const uint32_t rotation = static_cast<uint32_t>(nRotationDegrees);
  if (unHeight != m_videoHeight || unWidth != m_videoWidth || rotation != m_rotation) {
    m_videoHeight = unHeight;
    m_videoWidth = unWidth;
    m_rotation = rotation;
    if (!ReInitialize()) {
      SNV_LOG_ERROR(kOrigin, "ReInitialize failed.");
      return 2;
    }
  }
  const w32::MFVideoNormalizedRect src = _SourceRect(W, H);
  const w32::RECT dst{0, 0, static_cast<w32::LONG>(W), static_cast<w32::LONG>(H)};
  FrameObjects f;
  bool bInputPending = false;  // the converter holds this frame's input
  const auto present = [&]() -> bool {
    EVR_STEP(kOrigin, m_pVideoProcessor->SetBackgroundColor(m_backgroundColor), "Failed to SetBackgroundColor.");
    EVR_STEP(kOrigin, m_pVideoDisplayControl->SetVideoPosition(&src, &dst), "Failed to SetVideoPosition.");
    EVR_STEP(kOrigin, MFLibraryHelper::pfnMFCreateSample(&f.pInputSample), "Failed to create bitmap input IMFSample.");
    EVR_STEP(kOrigin, MFLibraryHelper::pfnMFCreateMemoryBuffer(unByteCount, &f.pInputBuffer),
             "Failed to create bitmap input sample memory buffer.");
    EVR_STEP(kOrigin, f.pInputSample->AddBuffer(f.pInputBuffer), "Failed to add bitmap sample to buffer.");
    w32::BYTE* pWrite = nullptr;
    w32::DWORD dwMax = 0;
    EVR_STEP(kOrigin, f.pInputBuffer->Lock(&pWrite, &dwMax, nullptr), "Failed to lock bitmap media buffer.");
    if (unByteCount > 0) {
      if (pData == nullptr || dwMax < unByteCount) {
        f.pInputBuffer->Unlock();
        return false;
      }
      std::memcpy(pWrite, pData, unByteCount);
    }
    EVR_STEP(kOrigin, f.pInputBuffer->Unlock(), "Failed to unlock bitmap buffer.");
    EVR_STEP(kOrigin, f.pInputBuffer->SetCurrentLength(unByteCount), "Failed to set bitmap buffer current length.");
    EVR_STEP(kOrigin, f.pInputSample->SetSampleTime(0), "Error setting the bitmap sample time.");
    EVR_STEP(kOrigin, f.pInputSample->SetSampleDuration(0), "Error setting the bitmap sample duration.");
    EVR_STEP(kOrigin, m_pColorConvTransform->ProcessInput(0, f.pInputSample, 0),
             "Colour conversion MFT process input failed.");
    bInputPending = true;
    w32::MFT_OUTPUT_STREAM_INFO info{};
    EVR_STEP(kOrigin, m_pColorConvTransform->GetOutputStreamInfo(0, &info),
             "Failed to get output stream info from colour conversion MFT.");
    EVR_STEP(kOrigin, MFLibraryHelper::pfnMFCreateSample(&f.pOutputSample),
             "Failed to create bitmap output IMFSample.");
    EVR_STEP(kOrigin, MFLibraryHelper::pfnMFCreateMemoryBuffer(info.cbSize, &f.pOutputBuffer),
             "Failed to create bitmap output sample memory buffer.");
    EVR_STEP(kOrigin, f.pOutputSample->AddBuffer(f.pOutputBuffer), "Failed to add bitmap output sample to buffer.");
    w32::MFT_OUTPUT_DATA_BUFFER out{0, f.pOutputSample, 0, nullptr};
    w32::DWORD dwStatus = 0;
    EVR_STEP(kOrigin, m_pColorConvTransform->ProcessOutput(0, 1, &out, &dwStatus), "Failed to transform color.");
    bInputPending = false;
    EVR_STEP(kOrigin, m_pVideoSampleAllocator->AllocateSample(&f.pD3DSample), "Failed to allocate video sample.");
    EVR_STEP(kOrigin, f.pD3DSample->SetSampleTime(0), "Failed to set D3D video sample time.");
    EVR_STEP(kOrigin, f.pD3DSample->SetSampleDuration(0), "Failed to set D3D video sample duration.");
    EVR_STEP(kOrigin, f.pD3DSample->GetBufferByIndex(0, &f.pDstBuffer), "Failed to get destination buffer.");
    EVR_STEP(kOrigin, f.pDstBuffer->QueryInterface(w32::IMF2DBuffer::kIid, reinterpret_cast<void**>(&f.p2DBuffer)),
             "Failed to get pointer to 2D buffer.");
    w32::BYTE* pRead = nullptr;
    w32::DWORD dwLength = 0;
    EVR_STEP(kOrigin, f.pOutputBuffer->Lock(&pRead, nullptr, &dwLength), "Failed to lock converted buffer IMFSample.");
    const HRESULT hrCopy = f.p2DBuffer->ContiguousCopyFrom(pRead, dwLength);
    if (hrCopy != S_OK) {
      f.pOutputBuffer->Unlock();
      SNV_LOG_ERROR(kOrigin, "Failed to copy bitmap to D2D buffer." << " hr: " << hrCopy << " instance: "
                                                                    << Instance(this));
      return false;
    }
    EVR_STEP(kOrigin, f.pOutputBuffer->Unlock(), "Unlock buffer failed.");
    EVR_STEP(kOrigin, m_pStreamSink->ProcessSample(f.pD3DSample), "Streamsink process sample failed.");
    return true;
  };
  if (present()) return 0;
  // A frame dropped between input and output would leave the converter
  // refusing every later input: drop it there too.
  if (bInputPending) m_pColorConvTransform->ProcessMessage(w32::MFT_MESSAGE_COMMAND_FLUSH, 0);
  return 1;
}

bool VideoRendererEvr::ReInitialize() {
  constexpr const char kOrigin[] = "EVR::VideoRendererEvr::ReInitialize";
  const auto rebuild = [&]() -> bool {
    if (m_hWnd == nullptr || m_pClock == nullptr) return false;
    if (m_pStreamSink == nullptr || m_pVideoSampleAllocator == nullptr || m_pColorConvTransform == nullptr) {
      SNV_LOG_ERROR(kOrigin, "MF object is null");
      return false;
    }
    EVR_STEP(kOrigin, m_pColorConvTransform->ProcessMessage(w32::MFT_MESSAGE_COMMAND_FLUSH, 0),
             "Failed to process MFT_MESSAGE_COMMAND_FLUSH command on colour converter MFT.");
    EVR_STEP(kOrigin, m_pColorConvTransform->ProcessMessage(w32::MFT_MESSAGE_NOTIFY_RELEASE_RESOURCES, 0),
             "Failed to process MFT_MESSAGE_NOTIFY_RELEASE_RESOURCES command on colour converter MFT.");
    m_pStreamSink->Flush();
    m_pVideoSampleAllocator->UninitializeSampleAllocator();
    Release(m_colorConvTransformUnk, "m_colorConvTransformUnk");
    Release(m_pEvrSinkType, "m_pEvrSinkType");
    Release(m_pYuvType, "m_pYuvType");
    Release(m_pColorConvTransform, "m_pColorConvTransform");
    if (!_BuildChain(true) || !_StartConverter(kOrigin)) return false;
    EVR_STEP(kOrigin, m_pVideoSampleAllocator->InitializeSampleAllocator(2, m_pEvrSinkType),
             "Failed to initialize sample allocator.");
    return true;
  };
  if (rebuild()) {
    m_bInitialized = true;
    return true;
  }
  SNV_LOG_ERROR(kOrigin, "ReInitialize failed");
  m_bInitialized = false;
  return false;
}

}  // namespace EVR
