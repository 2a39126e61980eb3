// The video capture manager the SDK manager creates at initialisation.
// Until the capture sources are built it knows no camera, screen or window:
// its lists are empty, it creates no capturer and reports no device change;
// it keeps the application's device-event sink.
#pragma once

#include <atomic>
#include <mutex>

#include "sonavi_classes.h"

namespace Sonavi {

class VideoCaptureManagerImpl final : public VideoCaptureManager {
 public:
  // One reference for the creator.
  VideoCaptureManagerImpl();

  uint32_t AddRef() override;
  uint32_t Release() override;
  bool GetCapturerInfos(SWindowInfo* pInfos, size_t nCapacity, size_t* pnCount) override;
  bool GetCapturerInfos(SScreenInfo* pInfos, size_t nCapacity, size_t* pnCount) override;
  bool GetCapturerInfos(SCameraInfo* pInfos, size_t nCapacity, size_t* pnCount) override;
  bool GetCapturerCount(EVideoCapturerType eType, size_t* pnCount) override;
  VideoCapturer* CreateVideoCapturer(const SWindowInfo* pInfo) override;
  VideoCapturer* CreateVideoCapturer(const SScreenInfo* pInfo) override;
  VideoCapturer* CreateVideoCapturer(const SCameraInfo* pInfo) override;
  // One sink at a time: a second one, or null, is refused.
  bool RegisterDeviceEvent(IVideoCaptureDeviceEvent* pEvent) override;
  // False when no sink is registered.
  bool DegisterDeviceEvent() override;

 private:
  ~VideoCaptureManagerImpl();

  std::atomic<int32_t> m_nRefCount{1};
  std::mutex m_mtxDeviceEvent;
  IVideoCaptureDeviceEvent* m_pDeviceEvent = nullptr;  // guarded by m_mtxDeviceEvent
};

}  // namespace Sonavi
