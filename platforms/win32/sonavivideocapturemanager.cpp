#include "sonavivideocapturemanager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "compat/win32/w32_devicechange.h"
#include "sonavicaptureenumerators.h"
#include "sonavidefine.h"
#include "sonavisystemhelper.h"
#include "sonavivideocapturer.h"

namespace Sonavi {

namespace {

constexpr size_t kClassNameSize = 3000;

// Whether a unique id occurs in a list (byte by byte up to the terminator,
// never past the array).
bool HasUid(const std::vector<SCameraInfo>& vec, const SCameraInfo& info) {
  for (const SCameraInfo& other : vec) {
    if (std::strncmp(other.szDeviceUid, info.szDeviceUid, sizeof info.szDeviceUid) == 0) return true;
  }
  return false;
}

bool Enumerate(std::vector<SCameraInfo>& vec) { return CameraEnumerator::GetCameraInfos(vec); }
bool Enumerate(std::vector<SScreenInfo>& vec) { return DesktopEnumerator::GetScreenInfos(vec); }
bool Enumerate(std::vector<SWindowInfo>& vec) { return DesktopEnumerator::GetWindowInfos(vec); }

const char* FailureText(const std::vector<SCameraInfo>&) {
  return "CameraEnumerator::GetCameraInfos(m_vecCameraInfos) is false";
}
const char* FailureText(const std::vector<SScreenInfo>&) {
  return "DesktopEnumerator::GetScreenInfos(m_vecScreenInfos) is false";
}
const char* FailureText(const std::vector<SWindowInfo>&) {
  return "DesktopEnumerator::GetWindowInfos(m_vecWindowInfos) is false";
}

constexpr const char kListOrigin[] = "Sonavi::VideoCaptureManagerImpl::GetCapturerInfos";

// The entry of a GetCapturerInfos: false (logged) without a count to fill.
bool ListGiven(const size_t* pnCount) {
  SNV_LOG_ENTER(kListOrigin);
  if (pnCount == nullptr) {
    SNV_LOG_ERROR(kListOrigin, "pnCount is null");
    return false;
  }
  return true;
}

// Called with the list's lock held, after ListGiven.
template <typename Info>
bool List(std::vector<Info>& vec, Info* pInfos, size_t nCapacity, size_t* pnCount) {
  if (!Enumerate(vec)) {
    SNV_LOG_ERROR(kListOrigin, FailureText(vec));
    return false;
  }
  for (size_t i = 0; i < nCapacity && i < vec.size(); ++i) {
    if (pInfos != nullptr) VideoCaptureManager::CopyVideoCapturerInfo(&pInfos[i], &vec[i]);
    ++*pnCount;
  }
  return true;
}

// Called with the list's lock held.
template <typename Info>
bool Count(std::vector<Info>& vec, size_t* pnCount) {
  if (!Enumerate(vec)) {
    SNV_LOG_ERROR("Sonavi::VideoCaptureManagerImpl::GetCapturerCount", FailureText(vec));
    return false;
  }
  *pnCount = vec.size();
  return true;
}

}  // namespace

void WebrtcLogSink::OnLogMessage(const std::string& message) {
  SNV_LOG_INFO("Sonavi::WebrtcLogSink::OnLogMessage", "[Webrtc] " << message);
}

VideoCaptureManagerImpl::VideoCaptureManagerImpl()
    : m_nMonitoringThreadId(0),
      m_hMonitoringWnd(nullptr),
      m_hStopEvent(nullptr),
      m_hDeviceChangedEvent(nullptr),
      m_hMonitoringThread(nullptr),
      m_bDeviceWatch(false),
      m_pDeviceEvent(nullptr),
      m_nRefCount(0) {
  ckit::LogMessage::AddLogToStream(&m_webrtcLogSink, ckit::LS_INFO);
  m_nRefCount.store(1);
  CameraEnumerator::GetCameraInfos(m_vecCameraInfos);
  _StartCaptureDeviceMonitoring();
}

VideoCaptureManagerImpl::~VideoCaptureManagerImpl() {
  _StopCaptureDeviceMonitoring();
  ckit::LogMessage::RemoveLogToStream(&m_webrtcLogSink);
}

uint32_t VideoCaptureManagerImpl::AddRef() { return m_nRefCount.fetch_add(1) + 1; }

uint32_t VideoCaptureManagerImpl::Release() {
  const uint32_t count = m_nRefCount.fetch_sub(1) - 1;
  if (count == 0) delete this;
  return count;
}

bool VideoCaptureManagerImpl::GetCapturerInfos(SWindowInfo* pInfos, size_t nCapacity, size_t* pnCount) {
  if (!ListGiven(pnCount)) return false;
  osm::RecursiveMutexLock lock(m_mtxWindowInfos);
  return List(m_vecWindowInfos, pInfos, nCapacity, pnCount);
}

bool VideoCaptureManagerImpl::GetCapturerInfos(SScreenInfo* pInfos, size_t nCapacity, size_t* pnCount) {
  if (!ListGiven(pnCount)) return false;
  osm::RecursiveMutexLock lock(m_mtxScreenInfos);
  return List(m_vecScreenInfos, pInfos, nCapacity, pnCount);
}

bool VideoCaptureManagerImpl::GetCapturerInfos(SCameraInfo* pInfos, size_t nCapacity, size_t* pnCount) {
  if (!ListGiven(pnCount)) return false;
  osm::RecursiveMutexLock lock(m_mtxCameraInfos);
  return List(m_vecCameraInfos, pInfos, nCapacity, pnCount);
}

bool VideoCaptureManagerImpl::GetCapturerCount(EVideoCapturerType eType, size_t* pnCount) {
  const char* const kOrigin = "Sonavi::VideoCaptureManagerImpl::GetCapturerCount";
  SNV_LOG_ENTER(kOrigin);
  if (pnCount == nullptr) {
    SNV_LOG_ERROR(kOrigin, "pnCount is null");
    return false;
  }
  switch (static_cast<int32_t>(eType)) {
    case 0: {
      osm::RecursiveMutexLock lock(m_mtxCameraInfos);
      return Count(m_vecCameraInfos, pnCount);
    }
    case 1: {
      osm::RecursiveMutexLock lock(m_mtxScreenInfos);
      return Count(m_vecScreenInfos, pnCount);
    }
    case 2: {
      osm::RecursiveMutexLock lock(m_mtxWindowInfos);
      return Count(m_vecWindowInfos, pnCount);
    }
    default:
      SNV_LOG_ERROR(kOrigin, "unknown EVideoCapturerType");
      return false;
  }
}

VideoCapturer* VideoCaptureManagerImpl::CreateVideoCapturer(const SWindowInfo* pInfo) {
  SNV_LOG_ENTER("Sonavi::VideoCaptureManagerImpl::CreateVideoCapturer");
  if (pInfo == nullptr) {
    SNV_LOG_ERROR("Sonavi::VideoCaptureManagerImpl::CreateVideoCapturer", "pInfo is null");
    return nullptr;
  }
  return VideoCapturerImpl::CreateVideoCapturerImpl(pInfo);
}

VideoCapturer* VideoCaptureManagerImpl::CreateVideoCapturer(const SScreenInfo* pInfo) {
  SNV_LOG_ENTER("Sonavi::VideoCaptureManagerImpl::CreateVideoCapturer");
  if (pInfo == nullptr) {
    SNV_LOG_ERROR("Sonavi::VideoCaptureManagerImpl::CreateVideoCapturer", "pInfo is null");
    return nullptr;
  }
  return VideoCapturerImpl::CreateVideoCapturerImpl(pInfo);
}

VideoCapturer* VideoCaptureManagerImpl::CreateVideoCapturer(const SCameraInfo* pInfo) {
  SNV_LOG_ENTER("Sonavi::VideoCaptureManagerImpl::CreateVideoCapturer");
  if (pInfo == nullptr) {
    SNV_LOG_ERROR("Sonavi::VideoCaptureManagerImpl::CreateVideoCapturer", "pInfo is null");
    return nullptr;
  }
  return VideoCapturerImpl::CreateVideoCapturerImpl(pInfo);
}

bool VideoCaptureManagerImpl::RegisterDeviceEvent(IVideoCaptureDeviceEvent* pEvent) {
  SNV_LOG_ENTER("Sonavi::VideoCaptureManagerImpl::RegisterDeviceEvent");
  osm::RecursiveMutexLock lock(m_mtxDeviceEvent);
  if (m_pDeviceEvent != nullptr) {
    SNV_LOG_WARN("Sonavi::VideoCaptureManagerImpl::RegisterDeviceEvent", "m_pDeviceEvent not null");
    return false;
  }
  m_pDeviceEvent = pEvent;
  return true;
}

bool VideoCaptureManagerImpl::DegisterDeviceEvent() {
  SNV_LOG_ENTER("Sonavi::VideoCaptureManagerImpl::DegisterDeviceEvent");
  osm::RecursiveMutexLock lock(m_mtxDeviceEvent);
  if (m_pDeviceEvent == nullptr) {
    SNV_LOG_WARN("Sonavi::VideoCaptureManagerImpl::DegisterDeviceEvent", "m_pDeviceEvent null");
    return false;
  }
  m_pDeviceEvent = nullptr;
  return true;
}

bool VideoCaptureManagerImpl::UpdateCameraList() {
  const char* const kOrigin = "Sonavi::VideoCaptureManagerImpl::UpdateCameraList";
  osm::RecursiveMutexLock lock(m_mtxCameraInfos);
  std::vector<SCameraInfo> vecNew;
  if (!CameraEnumerator::GetCameraInfos(vecNew)) {
    SNV_LOG_ERROR(kOrigin, "UpdateCameraList returned false");
    return false;
  }
  std::vector<SCameraInfo> vecAdded;
  std::vector<SCameraInfo> vecRemoved;
  for (const SCameraInfo& info : vecNew) {
    if (!HasUid(m_vecCameraInfos, info)) vecAdded.push_back(info);
  }
  for (const SCameraInfo& info : m_vecCameraInfos) {
    if (!HasUid(vecNew, info)) vecRemoved.push_back(info);
  }
  {
    osm::RecursiveMutexLock sink(m_mtxDeviceEvent);
    if (m_pDeviceEvent != nullptr) {
      for (const SCameraInfo& info : vecAdded) {
        SNV_LOG_INFO(kOrigin, "Video capture device added: " << RecordText(info.szDeviceName));
        m_pDeviceEvent->OnDeviceAdded(&info);
      }
      for (const SCameraInfo& info : vecRemoved) {
        SNV_LOG_INFO(kOrigin, "Video capture device removed: " << RecordText(info.szDeviceName));
        m_pDeviceEvent->OnDeviceRemoved(&info);
      }
    }
  }
  m_vecCameraInfos = std::move(vecNew);
  return true;
}

void VideoCaptureManagerImpl::SetDeviceChangedEvent() {
  SNV_LOG_ENTER("Sonavi::VideoCaptureManagerImpl::SetDeviceChangedEvent");
  if (m_hDeviceChangedEvent == nullptr) return;
  w32::SetEvent(m_hDeviceChangedEvent);
  SNV_LOG_INFO("Sonavi::VideoCaptureManagerImpl::SetDeviceChangedEvent", "m_hDeviceChangedEvent event set");
}

w32::LRESULT VideoCaptureManagerImpl::_MonitoringWndProc(w32::HWND hWnd, w32::UINT uMsg, w32::WPARAM wParam,
                                                         w32::LPARAM lParam) {
  if (uMsg == w32::WM_DEVICECHANGE) {
    // The window's own manager; cleared before the manager goes.
    auto* pManager = reinterpret_cast<VideoCaptureManagerImpl*>(w32::GetWindowLongPtrA(hWnd, w32::GWLP_USERDATA));
    if (pManager != nullptr) pManager->SetDeviceChangedEvent();
  }
  return w32::DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

bool VideoCaptureManagerImpl::_StartCaptureDeviceMonitoring() {
  const char* const kOrigin = "Sonavi::VideoCaptureManagerImpl::_StartCaptureDeviceMonitoring";
  SNV_LOG_ENTER(kOrigin);
  std::vector<char> className(kClassNameSize);
  // A number of our own sequence: the run-time's shared rand() sequence is
  // left to the other window classes that draw from it.
  static std::atomic<int> s_nClassSerial{static_cast<int>(::getpid() & 0x7FFF) << 16};
  std::snprintf(className.data(), className.size(), "%s%d", "VideoCaptureManagerImpl", s_nClassSerial.fetch_add(1));
  w32::WNDCLASSA wc{};
  wc.lpfnWndProc = &VideoCaptureManagerImpl::_MonitoringWndProc;
  wc.hInstance = GetModuleInstance();
  wc.lpszClassName = className.data();
  if (w32::RegisterClassA(&wc) == 0) {
    SNV_LOG_ERROR(kOrigin, "RegisterClass failed");
    return false;
  }
  m_hMonitoringWnd = w32::CreateWindowExA(0, className.data(), className.data(), w32::WS_POPUP, 20, 20, 150, 30,
                                          nullptr, nullptr, GetModuleInstance(), nullptr);
  if (m_hMonitoringWnd != nullptr) {
    w32::SetWindowLongPtrA(m_hMonitoringWnd, w32::GWLP_USERDATA, reinterpret_cast<w32::LONG_PTR>(this));
  }
  m_hStopEvent = w32::CreateEventA(nullptr, 0, 0, nullptr);
  m_hDeviceChangedEvent = w32::CreateEventA(nullptr, 0, 0, nullptr);
  unsigned threadId = 0;
  m_hMonitoringThread = reinterpret_cast<w32::HANDLE>(
      w32::_beginthreadex(nullptr, 0, &VideoCaptureManagerImpl::_MonitoringThreadStart, this, 0, &threadId));
  m_nMonitoringThreadId = threadId;
  // The system's device changes reach the window as broadcasts.
  m_bDeviceWatch = w32::DeviceChangeWatchAcquire();
  return true;
}

unsigned VideoCaptureManagerImpl::_MonitoringThreadStart(void* pArg) {
  static_cast<VideoCaptureManagerImpl*>(pArg)->_CaptureDeviceMonitoringThreadProcedure();
  return 0;
}

void VideoCaptureManagerImpl::_CaptureDeviceMonitoringThreadProcedure() {
  SNV_LOG_ENTER("Sonavi::VideoCaptureManagerImpl::_CaptureDeviceMonitoringThreadProcedure");
  const w32::HANDLE handles[2] = {m_hStopEvent, m_hDeviceChangedEvent};
  for (;;) {
    const w32::DWORD w = w32::WaitForMultipleObjects(2, handles, 0, w32::kWaitForever);
    if (w == w32::WAIT_OBJECT_0 + 1) {
      UpdateCameraList();
      continue;
    }
    // The stop event, or a wait that cannot go on.
    return;
  }
}

bool VideoCaptureManagerImpl::_StopCaptureDeviceMonitoring() {
  SNV_LOG_ENTER("Sonavi::VideoCaptureManagerImpl::_StopCaptureDeviceMonitoring");
  if (m_bDeviceWatch) w32::DeviceChangeWatchRelease();
  m_bDeviceWatch = false;
  if (m_hStopEvent != nullptr) w32::SetEvent(m_hStopEvent);
  if (m_hMonitoringThread != nullptr) {
    w32::WaitForSingleObject(m_hMonitoringThread, w32::kWaitForever);
    w32::CloseHandle(m_hMonitoringThread);
    m_hMonitoringThread = nullptr;
  }
  if (m_hMonitoringWnd != nullptr) {
    // Broadcasts still queued find no manager any more.
    w32::SetWindowLongPtrA(m_hMonitoringWnd, w32::GWLP_USERDATA, 0);
    w32::MSG msg;
    while (w32::PeekMessageA(&msg, m_hMonitoringWnd, 0, 0, w32::PM_REMOVE)) w32::DispatchMessageA(&msg);
    if (!w32::DestroyWindow(m_hMonitoringWnd)) {
      // Released on another thread than the window's: its own thread
      // destroys it when it next pumps messages.
      w32::PostMessageA(m_hMonitoringWnd, w32::WM_CLOSE, 0, 0);
    }
    m_hMonitoringWnd = nullptr;
  }
  if (m_hStopEvent != nullptr) w32::CloseHandle(m_hStopEvent);
  if (m_hDeviceChangedEvent != nullptr) w32::CloseHandle(m_hDeviceChangedEvent);
  m_hStopEvent = nullptr;
  m_hDeviceChangedEvent = nullptr;
  SNV_LOG_INFO("Sonavi::VideoCaptureManagerImpl::_StopCaptureDeviceMonitoring", "Capture device monitoring finished");
  return true;
}

}  // namespace Sonavi
