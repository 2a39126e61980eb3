#include "sonaviwebrtcdesktopcapturer.h"

#include <libyuv.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "compat/capturekit/ck_camera.h"
#include "compat/win32/w32_x11window.h"
#include "sonavidefine.h"
#include "sonavithreadref.h"

namespace Sonavi {

namespace {

constexpr uint32_t kAlignAreaStep = 47616;

// The system's clock and wait.
class SystemClock final : public CaptureLoopClock {
 public:
  int64_t NowMs() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
  w32::DWORD Wait(w32::HANDLE hEvent, w32::DWORD dwMilliseconds) override {
    return w32::WaitForSingleObject(hEvent, dwMilliseconds);
  }
};

SystemClock g_systemClock;
std::atomic<CaptureLoopClock*> g_pLoopClock{nullptr};

}  // namespace

// ---- WebrtcDesktopCapturer

WebrtcDesktopCapturer::WebrtcDesktopCapturer()
    : m_nCaptureInterval(0),
      m_nCapturingWidth(0),
      m_nCapturingHeight(0),
      m_bIsRunning(false),
      m_hCaptureThread(nullptr),
      m_hQuitEvt(nullptr),
      m_nWaitTime(0),
      m_pClock(nullptr),
      m_nRefCount(1) {
  std::memset(&m_sVideoFrame, 0, sizeof m_sVideoFrame);
}

WebrtcDesktopCapturer::~WebrtcDesktopCapturer() {
  if (m_hCaptureThread != nullptr && !w32::CloseHandle(m_hCaptureThread)) {
    SNV_LOG_ERROR("Sonavi::WebrtcDesktopCapturer::~WebrtcDesktopCapturer",
                  "Fail to close handle for capture thread. err: " << w32::GetLastError());
  }
  if (m_hQuitEvt != nullptr) w32::CloseHandle(m_hQuitEvt);
  delete[] m_sVideoFrame.pbuffer;
  m_pCapturer.reset();
}

void WebrtcDesktopCapturer::SetCaptureLoopClock(CaptureLoopClock* pClock) { g_pLoopClock.store(pClock); }

uint32_t WebrtcDesktopCapturer::AddRef() { return m_nRefCount.fetch_add(1) + 1; }

uint32_t WebrtcDesktopCapturer::Release() {
  const uint32_t count = ReleaseStoppingTheThread(
      m_nRefCount, m_mtxRelease, [this] { return m_bIsRunning.load(); }, [this] { Stop(); });
  if (count == 0) delete this;
  return count;
}

bool WebrtcDesktopCapturer::IsRunning() { return m_bIsRunning; }

bool WebrtcDesktopCapturer::Stop() {
  SNV_LOG_ENTER("Sonavi::WebrtcDesktopCapturer::Stop");
  if (m_hCaptureThread != nullptr && !w32::SetEvent(m_hQuitEvt)) {
    SNV_LOG_ERROR("Sonavi::WebrtcDesktopCapturer::Stop", "SetEvent failed. Last error: " << w32::GetLastError());
    return false;
  }
  return true;
}

bool WebrtcDesktopCapturer::_CreateCapturer(const char* origin, bool bWindow, int64_t llSourceId) {
  const ckit::DesktopCaptureOptions options;
  std::unique_ptr<ckit::DesktopCapturer> pKit = bWindow ? ckit::DesktopCapturer::CreateWindowCapturer(options)
                                                        : ckit::DesktopCapturer::CreateScreenCapturer(options);
  m_pCapturer.reset();
  if (pKit != nullptr) m_pCapturer = std::make_unique<ckit::DesktopAndCursorComposer>(std::move(pKit));
  if (m_pCapturer == nullptr) {
    SNV_LOG_ERROR(origin, "Fail to create webrtc capture module");
    return false;
  }
  if (!m_pCapturer->SelectSource(llSourceId)) {
    SNV_LOG_ERROR(origin, "Fail to select window source");
    return false;
  }
  return true;
}

bool WebrtcDesktopCapturer::_CreateQuitEvent(const char* origin) {
  m_hQuitEvt = w32::CreateEventA(nullptr, 0, 0, nullptr);
  SNV_LOG_INFO(origin, "Window capture events created quitEvt: " << static_cast<const void*>(m_hQuitEvt));
  if (m_hQuitEvt == nullptr) {
    SNV_LOG_ERROR(origin, "Fail to create  capture thread quit event");
    return false;
  }
  return true;
}

bool WebrtcDesktopCapturer::_Start(const char* origin, ckit::DesktopCapturer::Callback* pCallback) {
  SNV_LOG_ENTER(origin);
  // One capture thread at a time: a new one only once the last has ended.
  if (m_hCaptureThread != nullptr) {
    if (w32::WaitForSingleObject(m_hCaptureThread, 0) != w32::WAIT_OBJECT_0) {
      SNV_LOG_ERROR(origin, "Capture thread is still running");
      return false;
    }
    w32::CloseHandle(m_hCaptureThread);
    m_hCaptureThread = nullptr;
  }
  if (m_pCapturer == nullptr || m_hQuitEvt == nullptr) {
    SNV_LOG_ERROR(origin, "Fail to begin capture thread, errno=" << EINVAL);
    return false;
  }
  // A stop signalled while no thread ran must not end the new one at once.
  w32::ResetEvent(m_hQuitEvt);
  m_nWaitTime = 0;
  CaptureLoopClock* pClock = g_pLoopClock.load();
  m_pClock = pClock != nullptr ? pClock : &g_systemClock;
  m_pCapturer->Start(pCallback);
  AddRef();
  errno = 0;
  const uintptr_t thread = w32::_beginthreadex(nullptr, 0, &WebrtcDesktopCapturer::_ThreadStart, this, 0, nullptr);
  if (thread == 0) {
    const int err = errno;
    m_nRefCount.fetch_sub(1);
    SNV_LOG_ERROR(origin, "Fail to begin capture thread, errno=" << err);
    return false;
  }
  m_hCaptureThread = reinterpret_cast<w32::HANDLE>(thread);
  m_bIsRunning = true;
  return true;
}

unsigned WebrtcDesktopCapturer::_ThreadStart(void* pArg) {
  auto* pThis = static_cast<WebrtcDesktopCapturer*>(pArg);
  pThis->_ThreadProc();
  pThis->Release();
  return 0;
}

void WebrtcDesktopCapturer::_ThreadProc() {
  SNV_LOG_INFO("Sonavi::WebrtcDesktopCapturer::_ThreadProc", "Capture thread created.");
  CaptureLoopClock* pClock = m_pClock;
  w32::DWORD w = pClock->Wait(m_hQuitEvt, m_nWaitTime);
  int64_t t0 = pClock->NowMs();
  for (;;) {
    if (m_pCapturer == nullptr) {
      SNV_LOG_ERROR("Sonavi::WebrtcDesktopCapturer::_ThreadProc", "m_pCapturer is null");
      break;
    }
    m_pCapturer->CaptureFrame();
    const auto elapsed = static_cast<int32_t>(pClock->NowMs() - t0);
    if (elapsed < static_cast<int32_t>(m_nCaptureInterval)) {
      m_nWaitTime = m_nCaptureInterval - static_cast<uint32_t>(elapsed);
    } else {
      SNV_LOG_ERROR("Sonavi::WebrtcDesktopCapturer::_ThreadProc",
                    "window capture time exceeds the threshold. elapsed time: " << elapsed);
      m_nWaitTime = m_nCaptureInterval;
    }
    if (w == w32::WAIT_OBJECT_0) break;
    w = pClock->Wait(m_hQuitEvt, m_nWaitTime);
    t0 = pClock->NowMs();
  }
  SNV_LOG_INFO("Sonavi::WebrtcDesktopCapturer::_ThreadProc", "Screen capture thread end.");
}

void WebrtcDesktopCapturer::_ConvertAndDeliver(const char* origin, const ckit::DesktopFrame& frame) {
  const auto w = static_cast<uint32_t>(m_nCapturingWidth);
  const auto h = static_cast<uint32_t>(m_nCapturingHeight);
  const uint32_t need = w * h * 4;
  if (m_sVideoFrame.unBufferSize < need) {
    delete[] m_sVideoFrame.pbuffer;
    m_sVideoFrame.unBufferSize = 0;
    m_sVideoFrame.unDataLength = 0;
    m_sVideoFrame.pbuffer = new uint8_t[need]();
    m_sVideoFrame.unBufferSize = need;
  }
  const int cw = static_cast<int>((w + 1) / 2);
  const size_t chroma = static_cast<size_t>(cw) * ((h + 1) / 2);
  uint8_t* pY = m_sVideoFrame.pbuffer;
  uint8_t* pU = pY + static_cast<size_t>(w) * h;
  uint8_t* pV = pU + chroma;
  // The conversion reads the top left w x h of the frame in place: the
  // frame's rows are its stride apart, i.e. a source width of stride / 4
  // pixels cropped to w (no packed copy of the frame is made).
  const int res = frame.stride % 4 != 0 || frame.stride / 4 < static_cast<int>(w) ||
                          frame.height < static_cast<int>(h)
                      ? -1
                      : libyuv::ConvertToI420(frame.data(), 0, pY, static_cast<int>(w), pU, cw, pV, cw, 0, 0,
                                              frame.stride / 4, frame.height, static_cast<int>(w),
                                              static_cast<int>(h), libyuv::kRotate0, libyuv::FOURCC_ARGB);
  if (res != 0) {
    SNV_LOG_ERROR(origin, "ConvertToI420 result: " << res);
    SNV_LOG_ERROR(origin, "m_nCapturingWidth: " << w);
    SNV_LOG_ERROR(origin, "m_nCapturingHeight: " << h);
    return;
  }
  const auto nowUs = static_cast<uint64_t>(ckit::TimeMicros());
  m_sVideoFrame.unDataLength = need;
  m_sVideoFrame.unWidth = w;
  m_sVideoFrame.unHeight = h;
  m_sVideoFrame.ullTimestampUs = nowUs;
  m_sVideoFrame.ullTimestampMs = nowUs / 1000;
  _DeliverVideoFrame(&m_sVideoFrame);
}

// ---- WebrtcScreenCapturer

WebrtcScreenCapturer::WebrtcScreenCapturer(const SScreenInfo* pInfo) {
  std::memset(&m_sScreenInfo, 0, sizeof m_sScreenInfo);
  m_eCapturerType = static_cast<EVideoCapturerType>(1);
  VideoCaptureManager::CopyVideoCapturerInfo(&m_sScreenInfo, pInfo);
  m_nCaptureInterval = 200;
}

WebrtcScreenCapturer::~WebrtcScreenCapturer() {
  SNV_LOG_ENTER("Sonavi::WebrtcScreenCapturer::~WebrtcScreenCapturer");
  Stop();
}

bool WebrtcScreenCapturer::Initialize() {
  SNV_LOG_ENTER("Sonavi::WebrtcScreenCapturer::Initialize");
  if (!_CreateCapturer("Sonavi::WebrtcScreenCapturer::Initialize", false, m_sScreenInfo.llScreenId)) return false;
  return _CreateQuitEvent("Sonavi::WebrtcScreenCapturer::Initialize");
}

bool WebrtcScreenCapturer::Start() { return _Start("Sonavi::WebrtcScreenCapturer::Start", this); }

void WebrtcScreenCapturer::OnCaptureResult(ckit::DesktopCapturer::Result result,
                                           std::unique_ptr<ckit::DesktopFrame> frame) {
  if (result != ckit::DesktopCapturer::Result::SUCCESS || frame == nullptr) {
    SNV_LOG_ERROR("Sonavi::WebrtcScreenCapturer::OnCaptureResult", "Fail to capture window");
    return;
  }
  m_nCapturingWidth = frame->width;
  m_nCapturingHeight = frame->height;
  if (m_nCapturingWidth <= 0 || m_nCapturingHeight <= 0) {
    SNV_LOG_ERROR("Sonavi::WebrtcScreenCapturer::OnCaptureResult", "Width/ Height contains zero");
    return;
  }
  _ConvertAndDeliver("Sonavi::WebrtcScreenCapturer::OnCaptureResult", *frame);
}

// ---- WebrtcWindowCapturer

WebrtcWindowCapturer::WebrtcWindowCapturer(const SWindowInfo* pInfo) : m_bMinimized(true), m_rcWindow{} {
  std::memset(&m_sWindowInfo, 0, sizeof m_sWindowInfo);
  m_eCapturerType = static_cast<EVideoCapturerType>(2);
  VideoCaptureManager::CopyVideoCapturerInfo(&m_sWindowInfo, pInfo);
  m_nCaptureInterval = 200;
}

WebrtcWindowCapturer::~WebrtcWindowCapturer() {
  SNV_LOG_ENTER("Sonavi::WebrtcWindowCapturer::~WebrtcWindowCapturer");
  Stop();
}

bool WebrtcWindowCapturer::Initialize() {
  SNV_LOG_ENTER("Sonavi::WebrtcWindowCapturer::Initialize");
  w32::X11WindowsEnable();
  const auto llSource = static_cast<int64_t>(reinterpret_cast<uintptr_t>(m_sWindowInfo.hWnd));
  if (!_CreateCapturer("Sonavi::WebrtcWindowCapturer::Initialize", true, llSource)) return false;
  if (!w32::GetWindowRect(m_sWindowInfo.hWnd, &m_rcWindow)) {
    SNV_LOG_ERROR("Sonavi::WebrtcWindowCapturer::Initialize", "Fail to get window rect");
    return false;
  }
  return _CreateQuitEvent("Sonavi::WebrtcWindowCapturer::Initialize");
}

bool WebrtcWindowCapturer::Start() { return _Start("Sonavi::WebrtcWindowCapturer::Start", this); }

void WebrtcWindowCapturer::AlignWindowSize(uint32_t width, uint32_t height, uint32_t* pAlignedWidth,
                                           uint32_t* pAlignedHeight) {
  uint32_t k = 1;
  uint32_t n = width * height;
  while (n > kAlignAreaStep) {
    n >>= 2;
    ++k;
  }
  const uint32_t mask = ~((uint32_t{1} << k) - 1);
  *pAlignedWidth = width & mask;
  *pAlignedHeight = height & mask;
}

void WebrtcWindowCapturer::_RaiseEvent(EWindowCaptureEvent eEvent) {
  SWindowCaptureEvent sEvent;
  std::memset(&sEvent, 0, sizeof sEvent);
  VideoCaptureManager::CopyVideoCapturerInfo(&sEvent.sWindowInfo, &m_sWindowInfo);
  osm::RecursiveMutexLock lock(m_mtxCapturerEvent);
  IVideoCapturerEvent* pSink = m_pCapturerEvent;
  if (pSink == nullptr) return;
  sEvent.eEvent = eEvent;
  pSink->OnCapturerEvent(&sEvent);
}

void WebrtcWindowCapturer::OnCaptureResult(ckit::DesktopCapturer::Result result,
                                           std::unique_ptr<ckit::DesktopFrame> frame) {
  const char* const kOrigin = "Sonavi::WebrtcWindowCapturer::OnCaptureResult";
  if (w32::IsIconic(m_sWindowInfo.hWnd)) {
    if (!m_bMinimized) {
      SNV_LOG_INFO(kOrigin, "Capture window minimized");
      m_bMinimized = true;
      _RaiseEvent(WINDOW_CAPTURE_MINIMIZED);
    }
    return;
  }
  if (m_bMinimized) {
    SNV_LOG_INFO(kOrigin, "Capture window unminimized");
    m_bMinimized = false;
    _RaiseEvent(WINDOW_CAPTURE_RESTORED);
  }
  w32::RECT rc{};
  if (!w32::GetWindowRect(m_sWindowInfo.hWnd, &rc) || !w32::IsWindowVisible(m_sWindowInfo.hWnd)) {
    SNV_LOG_ERROR(kOrigin, "Fail to get window rect");
    _RaiseEvent(WINDOW_CAPTURE_RECT_FAILED);
    return;
  }
  if (!w32::EqualRect(&rc, &m_rcWindow)) {
    _RaiseEvent(WINDOW_CAPTURE_RECT_CHANGED);
    m_rcWindow = rc;
    return;
  }
  if (result != ckit::DesktopCapturer::Result::SUCCESS || frame == nullptr) {
    SNV_LOG_ERROR(kOrigin, "Fail to capture window");
    return;
  }
  uint32_t w = 0;
  uint32_t h = 0;
  AlignWindowSize(static_cast<uint32_t>(frame->width), static_cast<uint32_t>(frame->height), &w, &h);
  m_nCapturingWidth = static_cast<int32_t>(w);
  m_nCapturingHeight = static_cast<int32_t>(h);
  if (w == 0 || h == 0) {
    SNV_LOG_ERROR(kOrigin, "Width/ Height contains zero");
    return;
  }
  _ConvertAndDeliver(kOrigin, *frame);
}

}  // namespace Sonavi
