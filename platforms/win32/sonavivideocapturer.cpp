#include "sonavivideocapturer.h"

#include <cstdio>
#include <string>

#include "sonavidefine.h"
#include "sonaviwebrtccamera.h"
#include "sonaviwebrtcdesktopcapturer.h"

namespace Sonavi {

namespace {

// The low 32 bits of the capturer's address, signed, as the "This ptr"
// texts show it.
int32_t ThisPtr(const void* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
}

// Initialises a new capturer; on failure gives its one reference back.
template <typename T>
VideoCapturer* Finish(T* pCapturer, const char* name) {
  if (pCapturer->Initialize()) return pCapturer;
  SAFE_RELEASE(pCapturer, name);
  SNV_LOG_ERROR("Sonavi::VideoCapturerImpl::CreateVideoCapturerImpl", "Failed to initialize video capturer");
  return nullptr;
}

}  // namespace

std::string LogPointer(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%016llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return text;
}

VideoCapturerImpl::VideoCapturerImpl()
    : m_eCapturerType(static_cast<EVideoCapturerType>(0)),
      m_bVideoMirror(false),
      m_pCapturerEvent(nullptr),
      m_pVideoInterceptor(nullptr) {}

VideoCapturerImpl::~VideoCapturerImpl() { _RemoveAllPreviewRender(); }

bool VideoCapturerImpl::RegisterCaptureDelegate(IVideoCaptureDelegate* pDelegate) {
  SNV_LOG_ENTER("Sonavi::VideoCapturerImpl::RegisterCaptureDelegate");
  osm::RecursiveMutexLock lock(m_mtxCaptureDelegates);
  if (pDelegate == nullptr) {
    SNV_LOG_ERROR("Sonavi::VideoCapturerImpl::RegisterCaptureDelegate",
                  "delegate : " << LogPointer(pDelegate) << " already exists");
    return false;
  }
  m_vecCaptureDelegates.push_back(pDelegate);
  return true;
}

bool VideoCapturerImpl::DeregisterCaptureDelegate(IVideoCaptureDelegate* pDelegate) {
  SNV_LOG_ENTER("Sonavi::VideoCapturerImpl::DeregisterCaptureDelegate");
  osm::RecursiveMutexLock lock(m_mtxCaptureDelegates);
  for (auto it = m_vecCaptureDelegates.begin(); it != m_vecCaptureDelegates.end(); ++it) {
    if (*it == pDelegate) {
      m_vecCaptureDelegates.erase(it);
      return true;
    }
  }
  SNV_LOG_ERROR("Sonavi::VideoCapturerImpl::DeregisterCaptureDelegate",
                "IVideoCaptureDelegate : " << LogPointer(pDelegate) << " does not exist");
  return false;
}

bool VideoCapturerImpl::RegisterCapturerEvent(IVideoCapturerEvent* pEvent) {
  SNV_LOG_ENTER("Sonavi::VideoCapturerImpl::RegisterCapturerEvent");
  osm::RecursiveMutexLock lock(m_mtxCapturerEvent);
  if (m_pCapturerEvent != nullptr) {
    SNV_LOG_ERROR("Sonavi::VideoCapturerImpl::RegisterCapturerEvent",
                  "m_pCapturerEvent is not null. This ptr:  " << ThisPtr(this));
    return false;
  }
  m_pCapturerEvent = pEvent;
  return true;
}

bool VideoCapturerImpl::DeregisterCapturerEvent() {
  SNV_LOG_ENTER("Sonavi::VideoCapturerImpl::DeregisterCapturerEvent");
  osm::RecursiveMutexLock lock(m_mtxCapturerEvent);
  if (m_pCapturerEvent == nullptr) {
    SNV_LOG_ERROR("Sonavi::VideoCapturerImpl::DeregisterCapturerEvent",
                  "IVideoCapturerEvent is null. This ptr:  " << ThisPtr(this));
    return false;
  }
  m_pCapturerEvent = nullptr;
  return true;
}

bool VideoCapturerImpl::AddPreviewRender(VideoRender* pVideoRender) {
  SNV_LOG_ENTER("Sonavi::VideoCapturerImpl::AddPreviewRender");
  osm::RecursiveMutexLock lock(m_mtxPreviewRenders);
  if (pVideoRender == nullptr) {
    SNV_LOG_ERROR("Sonavi::VideoCapturerImpl::AddPreviewRender", "AddPreviewRender pVideoRender is null ");
    return false;
  }
  SAFE_ADDREF(pVideoRender, "pVideoRender");
  m_vecPreviewRenders.push_back(pVideoRender);
  return true;
}

bool VideoCapturerImpl::RemovePreviewRender(VideoRender* pVideoRender) {
  SNV_LOG_ENTER("Sonavi::VideoCapturerImpl::RemovePreviewRender");
  osm::RecursiveMutexLock lock(m_mtxPreviewRenders);
  for (auto it = m_vecPreviewRenders.begin(); it != m_vecPreviewRenders.end(); ++it) {
    if (*it == pVideoRender) {
      VideoRender* pRender = *it;
      m_vecPreviewRenders.erase(it);
      SAFE_RELEASE(pRender, "pVideoRender");
      return true;
    }
  }
  return false;
}

void VideoCapturerImpl::SetVideoMirror(bool bMirror) {
  SNV_LOG_ENTER("Sonavi::VideoCapturerImpl::SetVideoMirror");
  m_bVideoMirror = bMirror;
}

bool VideoCapturerImpl::IsVideoMirrored() { return m_bVideoMirror; }

bool VideoCapturerImpl::RegisterVideoInterceptor(IVideoInterceptor* pInterceptor) {
  SNV_LOG_ENTER("Sonavi::VideoCapturerImpl::RegisterVideoInterceptor");
  osm::RecursiveMutexLock lock(m_mtxVideoInterceptor);
  if (pInterceptor == nullptr) {
    SNV_LOG_ERROR("Sonavi::VideoCapturerImpl::RegisterVideoInterceptor", "pInterceptor is null");
    return false;
  }
  if (m_pVideoInterceptor != nullptr) {
    SNV_LOG_ERROR("Sonavi::VideoCapturerImpl::RegisterVideoInterceptor", "m_pVideoInterceptor already exists");
    return false;
  }
  m_pVideoInterceptor = pInterceptor;
  m_pVideoInterceptor->SetInterceptorDelegate(this);
  return true;
}

bool VideoCapturerImpl::DeregisterVideoInterceptor() {
  SNV_LOG_ENTER("Sonavi::VideoCapturerImpl::DeregisterVideoInterceptor");
  osm::RecursiveMutexLock lock(m_mtxVideoInterceptor);
  if (m_pVideoInterceptor == nullptr) {
    SNV_LOG_ERROR("Sonavi::VideoCapturerImpl::DeregisterVideoInterceptor", "m_pVideoInterceptor is null");
    return false;
  }
  m_pVideoInterceptor->ResetInterceptorDelegate();
  m_pVideoInterceptor = nullptr;
  return true;
}

EVideoCapturerType VideoCapturerImpl::GetCapturerType() { return m_eCapturerType; }

bool VideoCapturerImpl::GetCapturerInfo(SCameraInfo*) { return false; }

void VideoCapturerImpl::_CallDelegates(SVideoFrame* pFrame) {
  // By position, reading the length before each step: a delegate may
  // deregister itself or another one from inside its call.
  for (size_t i = 0; i < m_vecCaptureDelegates.size(); ++i) {
    IVideoCaptureDelegate* pDelegate = m_vecCaptureDelegates[i];
    pDelegate->onCapture(this, pFrame);
    // When it removed itself (or an earlier entry), the next one moved to i.
    if (i < m_vecCaptureDelegates.size() && m_vecCaptureDelegates[i] != pDelegate) --i;
  }
}

void VideoCapturerImpl::_CallRenders(SVideoFrame* pFrame) {
  for (size_t i = 0; i < m_vecPreviewRenders.size(); ++i) {
    VideoRender* pRender = m_vecPreviewRenders[i];
    pRender->RenderVideoFrame(pFrame);
    if (i < m_vecPreviewRenders.size() && m_vecPreviewRenders[i] != pRender) --i;
  }
}

bool VideoCapturerImpl::_DeliverVideoFrame(SVideoFrame* pFrame) {
  {
    osm::RecursiveMutexLock lock(m_mtxVideoInterceptor);
    if (m_pVideoInterceptor != nullptr) {
      pFrame = m_pVideoInterceptor->InterceptVideoFrame(pFrame);
      if (pFrame == nullptr) return true;
    }
  }
  {
    osm::RecursiveMutexLock lock(m_mtxCaptureDelegates);
    _CallDelegates(pFrame);
  }
  {
    osm::RecursiveMutexLock lock(m_mtxPreviewRenders);
    _CallRenders(pFrame);
  }
  return true;
}

bool VideoCapturerImpl::OnInterceptedVideoFrame(SVideoFrame* pFrame) {
  osm::RecursiveMutexLock delegates(m_mtxCaptureDelegates);
  _CallDelegates(pFrame);
  osm::RecursiveMutexLock renders(m_mtxPreviewRenders);
  _CallRenders(pFrame);
  return true;
}

void VideoCapturerImpl::_RemoveAllPreviewRender() {
  SNV_LOG_ENTER("Sonavi::VideoCapturerImpl::_RemoveAllPreviewRender");
  osm::RecursiveMutexLock lock(m_mtxPreviewRenders);
  for (VideoRender* pRender : m_vecPreviewRenders) SAFE_RELEASE(pRender, "_RemoveAllPreviewRender() renders");
  m_vecPreviewRenders.clear();
}

VideoCapturer* VideoCapturerImpl::CreateVideoCapturerImpl(const SCameraInfo* pInfo) {
  SNV_LOG_ENTER("Sonavi::VideoCapturerImpl::CreateVideoCapturerImpl");
  SNV_LOG_INFO("Sonavi::VideoCapturerImpl::CreateVideoCapturerImpl", "Capturer name: " << RecordText(pInfo->szDeviceName));
  return Finish(new WebrtcCamera(pInfo), "pWebrtcCamera");
}

VideoCapturer* VideoCapturerImpl::CreateVideoCapturerImpl(const SScreenInfo* pInfo) {
  SNV_LOG_ENTER("Sonavi::VideoCapturerImpl::CreateVideoCapturerImpl");
  SNV_LOG_INFO("Sonavi::VideoCapturerImpl::CreateVideoCapturerImpl", "Capturer name: " << RecordText(pInfo->szScreenName));
  return Finish(new WebrtcScreenCapturer(pInfo), "pWebrtcScreenCapturer");
}

VideoCapturer* VideoCapturerImpl::CreateVideoCapturerImpl(const SWindowInfo* pInfo) {
  SNV_LOG_ENTER("Sonavi::VideoCapturerImpl::CreateVideoCapturerImpl");
  SNV_LOG_INFO("Sonavi::VideoCapturerImpl::CreateVideoCapturerImpl", "Capturer name: " << RecordText(pInfo->szWindowTitle));
  return Finish(new WebrtcWindowCapturer(pInfo), "pWebrtcWindowCapturer");
}

}  // namespace Sonavi
