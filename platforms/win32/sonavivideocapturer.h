// The common base of the SDK's capturers (camera, screen, window): the
// registration side of VideoCapturer (capture delegates, the capturer-event
// sink, preview renders, the mirror flag, the interceptor, the capturer
// type) and the fan-out of each captured frame: interceptor first, then the
// delegates, then the preview renders, all on the capturing thread. The
// concrete capturers own the reference count and the running state.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "runtime/osm_thread_annotations.h"
#include "sonavi_classes.h"

namespace Sonavi {

class VideoCapturerImpl : public VideoCapturer, public IVideoInterceptorDelegate {
 public:
  VideoCapturerImpl();

  bool RegisterCaptureDelegate(IVideoCaptureDelegate* pDelegate) override;
  bool DeregisterCaptureDelegate(IVideoCaptureDelegate* pDelegate) override;
  bool RegisterCapturerEvent(IVideoCapturerEvent* pEvent) override;
  bool DeregisterCapturerEvent() override;
  bool AddPreviewRender(VideoRender* pVideoRender) override;
  bool RemovePreviewRender(VideoRender* pVideoRender) override;
  void SetVideoMirror(bool bMirror) override;
  bool IsVideoMirrored() override;
  bool RegisterVideoInterceptor(IVideoInterceptor* pInterceptor) override;
  bool DeregisterVideoInterceptor() override;
  EVideoCapturerType GetCapturerType() override;
  bool GetCapturerInfo(SCameraInfo* pInfo) override;

  // IVideoInterceptorDelegate: a frame the interceptor hands over, to the
  // delegates and renders.
  bool OnInterceptedVideoFrame(SVideoFrame* pFrame) override;

  virtual bool Initialize() = 0;
  virtual bool Stop() = 0;
  virtual ~VideoCapturerImpl();

  // Makes a capturer for the record and initialises it: one reference for
  // the caller, or null (logged) when initialisation fails.
  static VideoCapturer* CreateVideoCapturerImpl(const SCameraInfo* pInfo);
  static VideoCapturer* CreateVideoCapturerImpl(const SScreenInfo* pInfo);
  static VideoCapturer* CreateVideoCapturerImpl(const SWindowInfo* pInfo);

 protected:
  // Hands one frame of the capturing thread to interceptor, delegates and
  // renders; true.
  bool _DeliverVideoFrame(SVideoFrame* pFrame);

  EVideoCapturerType m_eCapturerType;
  bool m_bVideoMirror;

  // The capturer-event sink, which the concrete capturers tell their events
  // to under its lock.
  osm::RecursiveMutex m_mtxCapturerEvent;
  IVideoCapturerEvent* m_pCapturerEvent OSM_GUARDED_BY(m_mtxCapturerEvent);

 private:
  void _RemoveAllPreviewRender();
  void _CallDelegates(SVideoFrame* pFrame) OSM_REQUIRES(m_mtxCaptureDelegates);
  void _CallRenders(SVideoFrame* pFrame) OSM_REQUIRES(m_mtxPreviewRenders);

  std::vector<IVideoCaptureDelegate*> m_vecCaptureDelegates OSM_GUARDED_BY(m_mtxCaptureDelegates);
  osm::RecursiveMutex m_mtxCaptureDelegates;
  osm::RecursiveMutex m_mtxPreviewRenders;
  osm::RecursiveMutex m_mtxVideoInterceptor;
  IVideoInterceptor* m_pVideoInterceptor OSM_GUARDED_BY(m_mtxVideoInterceptor);
  std::vector<VideoRender*> m_vecPreviewRenders OSM_GUARDED_BY(m_mtxPreviewRenders);
};

// The text of a record's array: up to its terminator, never past the array
// (a record an application made may lack the terminator).
template <size_t N>
std::string RecordText(const char (&text)[N]) {
  size_t n = 0;
  while (n < N && text[n] != '\0') ++n;
  return std::string(text, n);
}

// "0000556b2f3c1a20": a pointer as log texts print it (16 hexadecimal
// digits, no prefix).
std::string LogPointer(const void* p);

}  // namespace Sonavi
