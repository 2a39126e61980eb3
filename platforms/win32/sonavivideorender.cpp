#include "sonavivideorender.h"

#include <libyuv.h>

#include <cstdlib>
#include <cstring>

#include "lib/videorendererevr/mflibraryhelper.h"
#include "lib/videorendererevr/videorendererevr.h"
#include "sonavidefine.h"

namespace Sonavi {

namespace {

// Set by Initialize to the loader's outcome, reset by Finalize. Initialize,
// Finalize and CreateRender do not run concurrently with each other.
bool s_bInitialized = false;
// Held while the first render starts Media Foundation and while the last one
// stops it, together with the count's change. The clock it makes carries no
// annotation: the renderers read VideoRenderEvr::s_pClock without it.
osm::Mutex s_mtxStartup;

}  // namespace

std::atomic<int32_t> VideoRenderEvr::s_nRenderCount{0};
w32::IMFPresentationClock* VideoRenderEvr::s_pClock = nullptr;
w32::IMFPresentationTimeSource* VideoRenderEvr::s_pTimeSource = nullptr;

uint64_t I420FrameSize(uint32_t unWidth, uint32_t unHeight) {
  const uint64_t w = unWidth;
  const uint64_t h = unHeight;
  return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

// ---- process level ----

bool VideoRender::Initialize() {
  SNV_LOG_ENTER("Sonavi::VideoRender::Initialize");
  if (s_bInitialized) {
    SNV_LOG_INFO("Sonavi::VideoRender::Initialize", "Video render already initialized");
    return true;
  }
  s_bInitialized = MFLibraryHelper::Load();
  return s_bInitialized;
}

bool VideoRender::Finalize() {
  if (!s_bInitialized) {
    SNV_LOG_INFO("Sonavi::VideoRender::Finalize", "Video render not initialized");
    return false;
  }
  const bool bUnloaded = MFLibraryHelper::Unload();
  s_bInitialized = false;
  return bUnloaded;
}

bool VideoRender::IsInitialized() { return s_bInitialized; }

VideoRender* VideoRender::CreateRender(HWND hWnd) {
  constexpr const char kOrigin[] = "Sonavi::VideoRender::CreateRender";
  SNV_LOG_ENTER(kOrigin);
  if (!s_bInitialized) {
    SNV_LOG_ERROR(kOrigin, "Video render not initialized. Returning nullptr");
    return nullptr;
  }
  VideoRenderEvr* pVideoRenderEvr = new VideoRenderEvr();
  {
    osm::MutexLock lock(s_mtxStartup);
    if (VideoRenderEvr::s_nRenderCount.fetch_add(1) + 1 == 1 && !VideoRenderEvr::_StartMediaFoundation()) {
      VideoRenderEvr::s_nRenderCount.fetch_sub(1);
      SNV_LOG_ERROR(kOrigin, "Media Foundation start-up failed. Returning nullptr");
      SAFE_RELEASE(pVideoRenderEvr, "pVideoRenderEvr");
      return nullptr;
    }
    pVideoRenderEvr->m_bCounted = true;
  }
  std::memset(&pVideoRenderEvr->m_sMirroredVideoFrame, 0, sizeof(pVideoRenderEvr->m_sMirroredVideoFrame));
  if (!pVideoRenderEvr->InitializeRenderer(hWnd)) {
    SNV_LOG_ERROR(kOrigin, "VideoRenderEvr initialization failed. Return nullptr");
    SAFE_RELEASE(pVideoRenderEvr, "pVideoRenderEvr");
  }
  SNV_LOG_INFO(kOrigin, "Create render. ptr: " << static_cast<void*>(pVideoRenderEvr)
                                               << " hwnd: " << static_cast<void*>(hWnd));
  return pVideoRenderEvr;
}

bool VideoRenderEvr::_StartMediaFoundation() {
  if (!MFLibraryHelper::Load()) return false;
  if (w32::FAILED(MFLibraryHelper::pfnMFStartup(w32::MF_VERSION, w32::MFSTARTUP_FULL))) return false;
  const bool bStarted =
      w32::SUCCEEDED(MFLibraryHelper::pfnMFTRegisterLocalByCLSID(w32::CLSID_CColorConvertDMO,
                                                            w32::MFT_CATEGORY_VIDEO_PROCESSOR, L"",
                                                            w32::MFT_ENUM_FLAG_HARDWARE, 0, nullptr, 0, nullptr)) &&
      w32::SUCCEEDED(MFLibraryHelper::pfnMFCreateSystemTimeSource(&s_pTimeSource)) &&
      w32::SUCCEEDED(MFLibraryHelper::pfnMFCreatePresentationClock(&s_pClock)) &&
      w32::SUCCEEDED(s_pClock->SetTimeSource(s_pTimeSource)) && w32::SUCCEEDED(s_pClock->Start(0));
  if (bStarted) return true;
  // Leave nothing half started: no render may call through a missing clock.
  SAFE_RELEASE(s_pClock, "s_pClock");
  SAFE_RELEASE(s_pTimeSource, "s_pTimeSource");
  MFLibraryHelper::pfnMFTUnregisterLocalByCLSID(w32::CLSID_CColorConvertDMO);
  MFLibraryHelper::pfnMFShutdown();
  return false;
}

void VideoRenderEvr::_StopMediaFoundation() {
  constexpr const char kOrigin[] = "Sonavi::VideoRenderEvr::~VideoRenderEvr";
  const w32::HRESULT hrStop = s_pClock->Stop();
  SNV_LOG_INFO(kOrigin, "s_pClock->Stop() hr: " << hrStop);
  SAFE_RELEASE(s_pClock, "s_pClock");
  SAFE_RELEASE(s_pTimeSource, "s_pTimeSource");
  const w32::HRESULT hrUnregister = MFLibraryHelper::pfnMFTUnregisterLocalByCLSID(w32::CLSID_CColorConvertDMO);
  SNV_LOG_INFO(kOrigin, "MFTUnregisterLocalByCLSID hr: " << hrUnregister);
  const w32::HRESULT hrShutdown = MFLibraryHelper::pfnMFShutdown();
  SNV_LOG_INFO(kOrigin, "MFShutdown() hr: " << hrShutdown);
  MFLibraryHelper::Unload();
}

// ---- render level ----

VideoRenderEvr::VideoRenderEvr() = default;

VideoRenderEvr::~VideoRenderEvr() {
  delete m_pVideoRendererEvr;
  m_pVideoRendererEvr = nullptr;
  if (m_bCounted) {
    osm::MutexLock lock(s_mtxStartup);
    if (s_nRenderCount.fetch_sub(1) - 1 == 0) _StopMediaFoundation();
  }
  std::free(m_sMirroredVideoFrame.pbuffer);
}

uint32_t VideoRenderEvr::AddRef() { return m_ulRef.fetch_add(1) + 1; }

uint32_t VideoRenderEvr::Release() {
  const uint32_t ulRef = m_ulRef.fetch_sub(1) - 1;
  if (ulRef == 0) {
    SNV_LOG_INFO("Sonavi::VideoRenderEvr::Release", "Render released. ulRef is 0");
    delete this;
  }
  return ulRef;
}

bool VideoRenderEvr::InitializeRenderer(HWND hWnd) {
  m_pVideoRendererEvr = new EVR::VideoRendererEvr();
  m_pVideoRendererEvr->Initialize(hWnd);
  return m_pVideoRendererEvr->m_bInitialized;
}

bool VideoRenderEvr::IsRendererInitialized() {
  return m_pVideoRendererEvr != nullptr && m_pVideoRendererEvr->m_bInitialized;
}

bool VideoRenderEvr::RenderVideoFrame(SVideoFrame* pVideoFrame) {
  constexpr const char kOrigin[] = "Sonavi::VideoRenderEvr::RenderVideoFrame";
  if (pVideoFrame == nullptr) {
    SNV_LOG_ERROR(kOrigin, "pVideoFrame is nullptr");
    return false;
  }
  if (pVideoFrame->unDataLength > pVideoFrame->unBufferSize) {
    SNV_LOG_ERROR(kOrigin, "pVideoFrame->unDataLength > pVideoFrame->unBufferSize");
    return false;
  }
  // Nothing reads past the picture: a frame must hold its whole I420 image.
  if (pVideoFrame->unDataLength < I420FrameSize(pVideoFrame->unWidth, pVideoFrame->unHeight) ||
      (pVideoFrame->pbuffer == nullptr && pVideoFrame->unDataLength > 0)) {
    SNV_LOG_ERROR(kOrigin, "pVideoFrame->unDataLength is below the I420 size of " << pVideoFrame->unWidth << "x"
                                                                                  << pVideoFrame->unHeight);
    return false;
  }
  if (!m_bFirstFrameNotified.load()) {
    osm::RecursiveMutexLock lock(m_mtxEvent);
    if (m_pRenderEvent != nullptr) m_pRenderEvent->OnFirstVideoFrame(this);
    m_bFirstFrameNotified.store(true);
  }
  const SVideoFrame* pFrame = pVideoFrame;
  if (m_bMirror.load()) {
    if (!_MirrorVideoFrame(pVideoFrame)) {
      SNV_LOG_ERROR(kOrigin, "_MirrorVideoFrame failed");
      return false;
    }
    pFrame = &m_sMirroredVideoFrame;
  }
  int32_t nDegrees = 0;
  switch (pFrame->eRotation) {
    case 1: nDegrees = 90; break;
    case 2: nDegrees = 180; break;
    case 3: nDegrees = 270; break;
    default: nDegrees = 0; break;
  }
  const int nResult = m_pVideoRendererEvr->RenderYuvVideo(pFrame->pbuffer, pFrame->unDataLength, pFrame->unWidth,
                                                          pFrame->unHeight, nDegrees);
  if (nResult == 2) {
    osm::RecursiveMutexLock lock(m_mtxEvent);
    if (m_pRenderEvent != nullptr) m_pRenderEvent->OnRenderError(this);
  }
  return nResult == 0;
}

bool VideoRenderEvr::_MirrorVideoFrame(const SVideoFrame* pVideoFrame) {
  constexpr const char kOrigin[] = "Sonavi::VideoRenderEvr::_MirrorVideoFrame";
  if (m_sMirroredVideoFrame.unBufferSize < pVideoFrame->unDataLength) {
    std::free(m_sMirroredVideoFrame.pbuffer);
    m_sMirroredVideoFrame.unBufferSize = pVideoFrame->unDataLength;
    m_sMirroredVideoFrame.pbuffer = static_cast<uint8_t*>(std::malloc(pVideoFrame->unDataLength));
    if (m_sMirroredVideoFrame.pbuffer == nullptr) m_sMirroredVideoFrame.unBufferSize = 0;
  }
  if (m_sMirroredVideoFrame.pbuffer == nullptr) {
    SNV_LOG_ERROR(kOrigin, "failed to allocate m_sMirroredVideoFrame.pbuffer");
    return false;
  }
  uint8_t* const pBuffer = m_sMirroredVideoFrame.pbuffer;
  const uint32_t unCapacity = m_sMirroredVideoFrame.unBufferSize;
  m_sMirroredVideoFrame = *pVideoFrame;
  m_sMirroredVideoFrame.pbuffer = pBuffer;
  m_sMirroredVideoFrame.unBufferSize = unCapacity;
  const int w = static_cast<int>(pVideoFrame->unWidth);
  const int h = static_cast<int>(pVideoFrame->unHeight);
  const int cw = (w + 1) / 2;
  const size_t luma = static_cast<size_t>(w) * h;
  const size_t chroma = static_cast<size_t>(cw) * ((h + 1) / 2);
  const uint8_t* src = pVideoFrame->pbuffer;
  if (libyuv::I420Mirror(src, w, src + luma, cw, src + luma + chroma, cw, pBuffer, w, pBuffer + luma, cw,
                         pBuffer + luma + chroma, cw, w, h) != 0) {
    SNV_LOG_ERROR(kOrigin, "I420Mirror failed");
    return false;
  }
  return true;
}

bool VideoRenderEvr::RegisterRenderEvent(IVideoRenderEvent* pDelegate) {
  if (pDelegate == nullptr) {
    SNV_LOG_ERROR("Sonavi::VideoRenderEvr::RegisterRenderEvent", "pDelegate is nullptr");
    return false;
  }
  osm::RecursiveMutexLock lock(m_mtxEvent);
  m_pRenderEvent = pDelegate;
  return true;
}

bool VideoRenderEvr::DeregisterRenderEvent() {
  osm::RecursiveMutexLock lock(m_mtxEvent);
  if (m_pRenderEvent == nullptr) return false;
  m_pRenderEvent = nullptr;
  return true;
}

void VideoRenderEvr::ResetFirstFrameEvent() { m_bFirstFrameNotified.store(false); }

bool VideoRenderEvr::SetVideoAspectRatioMode(EVideoAspectRatioMode eMode) {
  constexpr const char kOrigin[] = "Sonavi::VideoRenderEvr::SetVideoAspectRatioMode";
  if (m_pVideoRendererEvr == nullptr) {
    SNV_LOG_ERROR(kOrigin, "m_pVideoRendererEvr is nullptr");
    return false;
  }
  if (eMode == VIDEO_ASPECT_RATIO_MODE_INVALID) {
    SNV_LOG_ERROR(kOrigin, "unsupported EVideoAspectRatioMode");
    return false;
  }
  int nMode = 1;
  if (eMode == VIDEO_ASPECT_RATIO_MODE_STRETCH) nMode = 0;
  if (eMode == VIDEO_ASPECT_RATIO_MODE_FILL) nMode = 2;
  m_pVideoRendererEvr->SetVideoAspectRatioMode(nMode);
  return true;
}

EVideoAspectRatioMode VideoRenderEvr::GetVideoAspectRatioMode() {
  if (m_pVideoRendererEvr == nullptr) {
    SNV_LOG_ERROR("Sonavi::VideoRenderEvr::GetVideoAspectRatioMode", "m_pVideoRendererEvr is nullptr");
    return VIDEO_ASPECT_RATIO_MODE_INVALID;
  }
  const int32_t nMode = m_pVideoRendererEvr->m_aspectRatioMode;
  return nMode >= 0 && nMode <= 2 ? static_cast<EVideoAspectRatioMode>(nMode) : VIDEO_ASPECT_RATIO_MODE_INVALID;
}

void VideoRenderEvr::SetMirror(bool bMirror) {
  SNV_LOG_ENTER("Sonavi::VideoRenderEvr::SetMirror");
  if (bMirror) {
    SNV_LOG_INFO("Sonavi::VideoRenderEvr::SetMirror", "bMirror : 1");
  } else {
    SNV_LOG_INFO("Sonavi::VideoRenderEvr::SetMirror", "bMirror: 0");
  }
  m_bMirror.store(bMirror);
}

bool VideoRenderEvr::IsMirror() { return m_bMirror.load(); }

void VideoRenderEvr::SetBackgroundColor(COLORREF color) {
  if (m_pVideoRendererEvr != nullptr) m_pVideoRendererEvr->m_backgroundColor = color;
}

}  // namespace Sonavi
