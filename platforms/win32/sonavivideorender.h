// The render that shows video in an application window: it checks each
// frame, raises the first-frame and render-error events, mirrors the picture
// when asked, and hands the I420 picture to its window renderer. The first
// live render starts Media Foundation, registers the colour converter and
// starts the presentation clock that all renderers share; the last one
// undoes all of it and unloads the libraries.
#pragma once

#include <atomic>

#include "compat/win32/w32_evr.h"
#include "runtime/osm_thread_annotations.h"
#include "sonavi_classes.h"

namespace EVR {
class VideoRendererEvr;
}

namespace Sonavi {

class VideoRenderEvr final : public VideoRender {
 public:
  uint32_t AddRef() override;
  uint32_t Release() override;
  bool RenderVideoFrame(SVideoFrame* pVideoFrame) override;
  bool RegisterRenderEvent(IVideoRenderEvent* pDelegate) override;
  bool DeregisterRenderEvent() override;
  void ResetFirstFrameEvent() override;
  bool SetVideoAspectRatioMode(EVideoAspectRatioMode eMode) override;
  EVideoAspectRatioMode GetVideoAspectRatioMode() override;
  void SetMirror(bool bMirror) override;
  bool IsMirror() override;
  void SetBackgroundColor(COLORREF color) override;

  virtual bool InitializeRenderer(HWND hWnd);
  virtual bool IsRendererInitialized();

  // The live renders; the start-up and shut-down of Media Foundation run
  // together with its changes from and to 0 under s_mtxStartup.
  static std::atomic<int32_t> s_nRenderCount;
  static w32::IMFPresentationClock* s_pClock;
  static w32::IMFPresentationTimeSource* s_pTimeSource;

 private:
  friend class VideoRender;
  VideoRenderEvr();
  ~VideoRenderEvr() override;
  // Copies the frame, its picture turned left to right, into
  // m_sMirroredVideoFrame.
  bool _MirrorVideoFrame(const SVideoFrame* pVideoFrame);
  // Starts Media Foundation for the first render; false, with nothing left
  // started, when the libraries or a start-up call fail.
  static bool _StartMediaFoundation();
  static void _StopMediaFoundation();

  EVR::VideoRendererEvr* m_pVideoRendererEvr = nullptr;
  IVideoRenderEvent* m_pRenderEvent OSM_GUARDED_BY(m_mtxEvent) = nullptr;
  osm::RecursiveMutex m_mtxEvent;
  std::atomic<bool> m_bFirstFrameNotified{false};
  std::atomic<uint32_t> m_ulRef{1};
  std::atomic<bool> m_bMirror{false};
  SVideoFrame m_sMirroredVideoFrame{};
  bool m_bCounted = false;  // this render took part in s_nRenderCount
};

// I420 bytes of a w x h picture: w*h + 2*ceil(w/2)*ceil(h/2).
uint64_t I420FrameSize(uint32_t unWidth, uint32_t unHeight);

}  // namespace Sonavi
