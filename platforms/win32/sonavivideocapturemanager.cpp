#include "sonavivideocapturemanager.h"

#include "sonavidefine.h"

namespace Sonavi {

namespace {

bool EmptyList(size_t* pnCount) {
  if (pnCount == nullptr) return false;
  *pnCount = 0;
  return true;
}

VideoCapturer* NoCapturer(const void* pInfo) {
  if (pInfo == nullptr) return nullptr;
  SNV_LOG_ERROR("Sonavi::VideoCaptureManagerImpl::CreateVideoCapturer", "No capture source available");
  return nullptr;
}

}  // namespace

VideoCaptureManagerImpl::VideoCaptureManagerImpl() {
  SNV_LOG_ENTER("Sonavi::VideoCaptureManagerImpl::VideoCaptureManagerImpl");
}

VideoCaptureManagerImpl::~VideoCaptureManagerImpl() {
  SNV_LOG_ENTER("Sonavi::VideoCaptureManagerImpl::~VideoCaptureManagerImpl");
}

uint32_t VideoCaptureManagerImpl::AddRef() { return static_cast<uint32_t>(m_nRefCount.fetch_add(1) + 1); }

VideoCapturer* VideoCaptureManagerImpl::CreateVideoCapturer(const SWindowInfo* pInfo) {
  SNV_LOG_ENTER("Sonavi::VideoCaptureManagerImpl::CreateVideoCapturer");
  return NoCapturer(pInfo);
}

VideoCapturer* VideoCaptureManagerImpl::CreateVideoCapturer(const SScreenInfo* pInfo) {
  SNV_LOG_ENTER("Sonavi::VideoCaptureManagerImpl::CreateVideoCapturer");
  return NoCapturer(pInfo);
}

VideoCapturer* VideoCaptureManagerImpl::CreateVideoCapturer(const SCameraInfo* pInfo) {
  SNV_LOG_ENTER("Sonavi::VideoCaptureManagerImpl::CreateVideoCapturer");
  return NoCapturer(pInfo);
}

bool VideoCaptureManagerImpl::DegisterDeviceEvent() {
  SNV_LOG_ENTER("Sonavi::VideoCaptureManagerImpl::DegisterDeviceEvent");
  std::lock_guard<std::mutex> lock(m_mtxDeviceEvent);
  if (m_pDeviceEvent == nullptr) return false;
  m_pDeviceEvent = nullptr;
  return true;
}

bool VideoCaptureManagerImpl::GetCapturerCount(EVideoCapturerType, size_t* pnCount) {
  SNV_LOG_ENTER("Sonavi::VideoCaptureManagerImpl::GetCapturerCount");
  return EmptyList(pnCount);
}

bool VideoCaptureManagerImpl::GetCapturerInfos(SWindowInfo*, size_t, size_t* pnCount) {
  SNV_LOG_ENTER("Sonavi::VideoCaptureManagerImpl::GetCapturerInfos");
  return EmptyList(pnCount);
}

bool VideoCaptureManagerImpl::GetCapturerInfos(SScreenInfo*, size_t, size_t* pnCount) {
  SNV_LOG_ENTER("Sonavi::VideoCaptureManagerImpl::GetCapturerInfos");
  return EmptyList(pnCount);
}

bool VideoCaptureManagerImpl::GetCapturerInfos(SCameraInfo*, size_t, size_t* pnCount) {
  SNV_LOG_ENTER("Sonavi::VideoCaptureManagerImpl::GetCapturerInfos");
  return EmptyList(pnCount);
}

bool VideoCaptureManagerImpl::RegisterDeviceEvent(IVideoCaptureDeviceEvent* pEvent) {
  SNV_LOG_ENTER("Sonavi::VideoCaptureManagerImpl::RegisterDeviceEvent");
  std::lock_guard<std::mutex> lock(m_mtxDeviceEvent);
  if (pEvent == nullptr || m_pDeviceEvent != nullptr) return false;
  m_pDeviceEvent = pEvent;
  return true;
}

uint32_t VideoCaptureManagerImpl::Release() {
  const int32_t count = m_nRefCount.fetch_sub(1) - 1;
  if (count == 0) delete this;
  return static_cast<uint32_t>(count);
}

}  // namespace Sonavi
