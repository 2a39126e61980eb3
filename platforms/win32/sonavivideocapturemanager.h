// The video capture manager the SDK manager creates at initialisation: it
// lists the cameras, screens and windows that can be captured, makes
// capturers for records the application passes back, and watches cameras
// come and go. The watch is a hidden top-level window that receives the
// device-change broadcasts on the thread that made the manager (which must
// pump messages), an event its procedure signals, and a monitoring thread
// that re-reads the camera list, compares it with the stored one by unique
// id and calls the application's sink. The manager also carries the capture
// kit's log into the SDK log.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "compat/capturekit/ck_log.h"
#include "compat/win32/w32_sync.h"
#include "compat/win32/w32_window.h"
#include "runtime/osm_thread_annotations.h"
#include "sonavi_classes.h"

namespace Sonavi {

// Hands each kit message to the SDK log as an information entry.
class WebrtcLogSink final : public ckit::LogSink {
 public:
  using ckit::LogSink::OnLogMessage;
  void OnLogMessage(const std::string& message) override;
};

class VideoCaptureManagerImpl final : public VideoCaptureManager {
 public:
  // One reference for the creator. Call on a thread that pumps window
  // messages, and release the last reference on the same thread.
  VideoCaptureManagerImpl();

  uint32_t AddRef() override;
  uint32_t Release() override;
  // Each listing enumerates anew, copies at most nCapacity records and adds
  // the number copied to *pnCount (never resets it).
  bool GetCapturerInfos(SWindowInfo* pInfos, size_t nCapacity, size_t* pnCount) override;
  bool GetCapturerInfos(SScreenInfo* pInfos, size_t nCapacity, size_t* pnCount) override;
  bool GetCapturerInfos(SCameraInfo* pInfos, size_t nCapacity, size_t* pnCount) override;
  bool GetCapturerCount(EVideoCapturerType eType, size_t* pnCount) override;
  VideoCapturer* CreateVideoCapturer(const SWindowInfo* pInfo) override;
  VideoCapturer* CreateVideoCapturer(const SScreenInfo* pInfo) override;
  VideoCapturer* CreateVideoCapturer(const SCameraInfo* pInfo) override;
  // One sink at a time (null is accepted and leaves none).
  bool RegisterDeviceEvent(IVideoCaptureDeviceEvent* pEvent) override;
  bool DegisterDeviceEvent() override;

  // Re-reads the cameras, reports added and removed ones to the sink and
  // keeps the new list. Runs on the monitoring thread.
  virtual bool UpdateCameraList();
  // Wakes the monitoring thread (from the window procedure).
  void SetDeviceChangedEvent();

 private:
  ~VideoCaptureManagerImpl();
  bool _StartCaptureDeviceMonitoring();
  bool _StopCaptureDeviceMonitoring();
  void _CaptureDeviceMonitoringThreadProcedure();
  static unsigned _MonitoringThreadStart(void* pArg);
  static w32::LRESULT _MonitoringWndProc(w32::HWND hWnd, w32::UINT uMsg, w32::WPARAM wParam, w32::LPARAM lParam);
  // Fills *pnCount with the refreshed list's length; false (logged by the
  // caller's name) when the refresh fails.
  template <typename Info>
  bool _Refresh(std::vector<Info>& vec, osm::RecursiveMutex& mtx, const char* origin, size_t* pnLength);

  std::vector<SCameraInfo> m_vecCameraInfos OSM_GUARDED_BY(m_mtxCameraInfos);
  osm::RecursiveMutex m_mtxCameraInfos;
  std::vector<SWindowInfo> m_vecWindowInfos OSM_GUARDED_BY(m_mtxWindowInfos);
  osm::RecursiveMutex m_mtxWindowInfos;
  std::vector<SScreenInfo> m_vecScreenInfos OSM_GUARDED_BY(m_mtxScreenInfos);
  osm::RecursiveMutex m_mtxScreenInfos;
  uint32_t m_nMonitoringThreadId;
  w32::HWND m_hMonitoringWnd;
  w32::HANDLE m_hStopEvent;
  w32::HANDLE m_hDeviceChangedEvent;
  w32::HANDLE m_hMonitoringThread;
  bool m_bDeviceWatch;  // holds the system's device-change watch
  IVideoCaptureDeviceEvent* m_pDeviceEvent OSM_GUARDED_BY(m_mtxDeviceEvent);
  osm::RecursiveMutex m_mtxDeviceEvent;
  WebrtcLogSink m_webrtcLogSink;
  std::atomic<uint32_t> m_nRefCount;
};

}  // namespace Sonavi
