// Capturers of a screen and of a top-level window over the capture kit's
// desktop capturers (wrapped in its cursor composer). Each runs one capture
// thread that captures every m_nCaptureInterval milliseconds, corrected for
// the time the capture and its hand-off took, until its quit event is
// signalled (after which one more capture runs). Each frame is converted in
// place to packed I420 (chroma planes of ceil(w/2) x ceil(h/2), V right
// after U) and handed to the capturer base.
// The window capturer follows its window (minimised, restored, moved or
// resized, gone), reports those changes through IVideoCapturerEvent, and
// cuts the frame size down to a coarse grid.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "compat/capturekit/ck_desktop.h"
#include "compat/win32/w32_sync.h"
#include "compat/win32/w32_window.h"
#include "sonavivideocapturer.h"

namespace Sonavi {

// The capture loop's clock and wait: milliseconds of a monotonic clock, and
// a wait on the quit event with a time-out (WAIT_OBJECT_0 or WAIT_TIMEOUT).
class CaptureLoopClock {
 public:
  virtual ~CaptureLoopClock() = default;
  virtual int64_t NowMs() = 0;
  virtual w32::DWORD Wait(w32::HANDLE hEvent, w32::DWORD dwMilliseconds) = 0;
};

class WebrtcDesktopCapturer : public VideoCapturerImpl {
 public:
  WebrtcDesktopCapturer();

  uint32_t AddRef() override;
  // At 0 the capturer is destroyed; when the count falls to 1 while it runs
  // (the remaining reference is the capture thread's), it is stopped.
  uint32_t Release() override;
  bool IsRunning() override;
  // Signals the quit event when a capture thread was started; does not wait.
  bool Stop() override;

  // The clock of capture loops started from now on (null: the system's).
  // The caller keeps it alive while loops use it.
  static void SetCaptureLoopClock(CaptureLoopClock* pClock);

  uint32_t m_nCaptureInterval;

 protected:
  ~WebrtcDesktopCapturer() override;
  // Starts the kit capturer and the capture thread; `origin` names the
  // concrete capturer in log entries.
  bool _Start(const char* origin, ckit::DesktopCapturer::Callback* pCallback);
  // Makes the cursor-composed kit capturer of the given kind and selects
  // the source; false after logging.
  bool _CreateCapturer(const char* origin, bool bWindow, int64_t llSourceId);
  bool _CreateQuitEvent(const char* origin);
  // Converts and hands on one frame of m_nCapturingWidth x
  // m_nCapturingHeight; a frame whose conversion fails is dropped.
  void _ConvertAndDeliver(const char* origin, const ckit::DesktopFrame& frame);

  int32_t m_nCapturingWidth;
  int32_t m_nCapturingHeight;

 private:
  static unsigned _ThreadStart(void* pArg);
  void _ThreadProc();

  std::atomic<bool> m_bIsRunning;  // read by Release on any thread
  w32::HANDLE m_hCaptureThread;
  w32::HANDLE m_hQuitEvt;
  uint32_t m_nWaitTime;
  SVideoFrame m_sVideoFrame;
  std::unique_ptr<ckit::DesktopCapturer> m_pCapturer;
  CaptureLoopClock* m_pClock;
  std::atomic<uint32_t> m_nRefCount;
  osm::Mutex m_mtxRelease;  // every Release (see ReleaseStoppingTheThread); guards no field
};

class WebrtcScreenCapturer final : public WebrtcDesktopCapturer, public ckit::DesktopCapturer::Callback {
 public:
  explicit WebrtcScreenCapturer(const SScreenInfo* pInfo);
  bool Initialize() override;
  bool Start() override;
  void OnCaptureResult(ckit::DesktopCapturer::Result result, std::unique_ptr<ckit::DesktopFrame> frame) override;

 private:
  ~WebrtcScreenCapturer() override;
  SScreenInfo m_sScreenInfo;
};

class WebrtcWindowCapturer final : public WebrtcDesktopCapturer, public ckit::DesktopCapturer::Callback {
 public:
  explicit WebrtcWindowCapturer(const SWindowInfo* pInfo);
  bool Initialize() override;
  bool Start() override;
  void OnCaptureResult(ckit::DesktopCapturer::Result result, std::unique_ptr<ckit::DesktopFrame> frame) override;

  // The frame size used for a window of width x height: both cut down to a
  // multiple of 2^k, k growing by one for every fourfold of the area above
  // 47616 pixels.
  static void AlignWindowSize(uint32_t width, uint32_t height, uint32_t* pAlignedWidth, uint32_t* pAlignedHeight);

 private:
  ~WebrtcWindowCapturer() override;
  void _RaiseEvent(EWindowCaptureEvent eEvent);

  SWindowInfo m_sWindowInfo;
  bool m_bMinimized;
  w32::RECT m_rcWindow;
};

}  // namespace Sonavi
