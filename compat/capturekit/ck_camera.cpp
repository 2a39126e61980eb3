#include "compat/capturekit/ck_camera.h"

#include <libyuv.h>

#include <cstring>
#include <ctime>
#include <sstream>

#include "compat/capturekit/ck_file_camera.h"
#include "compat/capturekit/ck_log.h"
#include "compat/capturekit/ck_v4l2.h"

namespace ckit {

namespace {

std::atomic<CameraProvider*> g_provider{nullptr};

constexpr int32_t kMinFps = 15;
constexpr int32_t kMaxWidth = 1920;
constexpr int32_t kMaxHeight = 1080;
constexpr int32_t kWidthStep = 32;

// Closeness of `have` to `want`: values at or above come first (nearest
// first), then values below (nearest first). Smaller is better.
std::pair<int, int64_t> Closeness(int32_t have, int32_t want) {
  if (have >= want) return {0, static_cast<int64_t>(have) - want};
  return {1, static_cast<int64_t>(want) - have};
}

uint32_t FourccOf(VideoType type) {
  switch (type) {
    case VideoType::kI420:
      return libyuv::FOURCC_I420;
    case VideoType::kYUY2:
      return libyuv::FOURCC_YUY2;
    case VideoType::kNV12:
      return libyuv::FOURCC_NV12;
    case VideoType::kMJPEG:
      return libyuv::FOURCC_MJPG;
    case VideoType::kUnknown:
      break;
  }
  return 0;
}

}  // namespace

int64_t TimeMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::string DescribeCapability(const VideoCaptureCapability& c) {
  std::ostringstream os;
  os << c.width << "x" << c.height << "@" << c.maxFPS << " type " << static_cast<int32_t>(c.videoType);
  return os.str();
}

size_t I420Size(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  const size_t w = static_cast<size_t>(width);
  const size_t h = static_cast<size_t>(height);
  return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

bool ChooseCapability(const std::vector<VideoCaptureCapability>& formats, const VideoCaptureCapability& requested,
                      VideoCaptureCapability* chosen) {
  const VideoCaptureCapability* best = nullptr;
  for (const VideoCaptureCapability& c : formats) {
    if (c.maxFPS < kMinFps || c.width > kMaxWidth || c.height > kMaxHeight || c.width % kWidthStep != 0) {
      Log(LS_INFO, "Skip unsupported capability " + DescribeCapability(c));
      continue;
    }
    if (c.width == requested.width && c.height == requested.height && c.maxFPS >= requested.maxFPS) {
      best = &c;
      break;
    }
    if (best == nullptr) {
      best = &c;
      continue;
    }
    const auto h = Closeness(c.height, requested.height);
    const auto best_h = Closeness(best->height, requested.height);
    const auto w = Closeness(c.width, requested.width);
    const auto best_w = Closeness(best->width, requested.width);
    if (h < best_h || (h == best_h && w < best_w)) {
      best = &c;
    } else if (c.width == best->width && c.height == best->height && best->maxFPS < requested.maxFPS &&
               c.maxFPS > best->maxFPS) {
      best = &c;
    }
  }
  if (best == nullptr) return false;
  if (chosen != nullptr) *chosen = *best;
  return true;
}

void SetCameraProvider(CameraProvider* provider) { g_provider.store(provider); }

CameraProvider* GetCameraProvider() {
  CameraProvider* p = g_provider.load();
  if (p != nullptr) return p;
  // The file camera's settings are read once; its provider lives as long as
  // the process, as the system's does.
  static CameraProvider* const file_provider = MakeFileCameraProvider().release();
  return file_provider != nullptr ? file_provider : V4L2Provider();
}

void CopyTextCut(char* dst, size_t size, const std::string& text) {
  if (dst == nullptr || size == 0) return;
  size_t n = text.size();
  if (n > size - 1) {
    n = size - 1;
    // Back to the first byte of the character that would be split.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

std::unique_ptr<DeviceInfo> DeviceInfo::Create() {
  std::unique_ptr<DeviceInfo> info(new DeviceInfo);
  if (!GetCameraProvider()->Devices(&info->devices_)) return nullptr;
  return info;
}

int32_t DeviceInfo::GetDeviceName(uint32_t index, char* name, uint32_t name_size, char* unique_id,
                                  uint32_t unique_id_size, char* product_id, uint32_t product_id_size) const {
  if (index >= devices_.size() || name == nullptr || name_size == 0 || unique_id == nullptr ||
      unique_id_size == 0) {
    return -1;
  }
  CopyTextCut(name, name_size, devices_[index].name);
  CopyTextCut(unique_id, unique_id_size, devices_[index].unique_id);
  CopyTextCut(product_id, product_id_size, "");
  return 0;
}

VideoCaptureModule* VideoCaptureModule::Create(const char* unique_id) {
  if (unique_id == nullptr) return nullptr;
  std::unique_ptr<CameraDevice> device = GetCameraProvider()->Open(unique_id);
  if (device == nullptr) {
    Log(LS_ERROR, std::string("Cannot open capture device ") + unique_id);
    return nullptr;
  }
  return new VideoCaptureModule(std::move(device));
}

VideoCaptureModule::VideoCaptureModule(std::unique_ptr<CameraDevice> device) : device_(std::move(device)) {}

VideoCaptureModule::~VideoCaptureModule() {
  StopCapture();
  device_.reset();
}

void VideoCaptureModule::AddRef() { refs_.fetch_add(1); }

void VideoCaptureModule::Release() {
  if (refs_.fetch_sub(1) == 1) delete this;
}

void VideoCaptureModule::RegisterCaptureDataCallback(VideoSinkInterface* sink) {
  kestov::MutexLock g(sink_mu_);
  sink_ = sink;
}

void VideoCaptureModule::DeRegisterCaptureDataCallback() {
  kestov::MutexLock g(sink_mu_);
  sink_ = nullptr;
}

int32_t VideoCaptureModule::StartCapture(const VideoCaptureCapability& requested) {
  kestov::MutexLock g(control_mu_);
  if (started_) return -1;
  VideoCaptureCapability chosen;
  if (!ChooseCapability(device_->Formats(), requested, &chosen)) {
    Log(LS_ERROR, "No capture format fits " + DescribeCapability(requested));
    return -1;
  }
  chosen_ = chosen;
  if (!device_->Start(chosen, [this](const uint8_t* data, size_t size) { Deliver(data, size); })) {
    Log(LS_ERROR, "Capture device failed to start " + DescribeCapability(chosen));
    return -1;
  }
  Log(LS_INFO, "Capture started " + DescribeCapability(chosen));
  started_ = true;
  return 0;
}

int32_t VideoCaptureModule::StopCapture() {
  kestov::MutexLock g(control_mu_);
  if (started_) device_->Stop();
  started_ = false;
  return 0;
}

int32_t VideoCaptureModule::CaptureSettings(VideoCaptureCapability& settings) {
  kestov::MutexLock g(control_mu_);
  if (!started_) return -1;
  settings = chosen_;
  return 0;
}

void VideoCaptureModule::Deliver(const uint8_t* data, size_t size) {
  // chosen_ changes only while the device is stopped, so the device's
  // thread reads it without the control lock.
  const int w = chosen_.width;
  const int h = chosen_.height;
  const size_t need = I420Size(w, h);
  if (need == 0) return;
  if (i420_.size() < need) i420_.resize(need);
  uint8_t* y = i420_.data();
  const int cw = (w + 1) / 2;
  const int ch = (h + 1) / 2;
  uint8_t* u = y + static_cast<size_t>(w) * h;
  uint8_t* v = u + static_cast<size_t>(cw) * ch;
  const int rc = libyuv::ConvertToI420(data, size, y, w, u, cw, v, cw, 0, 0, w, h, w, h, libyuv::kRotate0,
                                       FourccOf(chosen_.videoType));
  kestov::MutexLock g(sink_mu_);
  if (sink_ == nullptr) return;
  if (rc != 0) {
    sink_->OnDiscardedFrame();
    return;
  }
  VideoFrame frame;
  frame.data = i420_.data();
  frame.size = need;
  frame.width = w;
  frame.height = h;
  frame.rtp_timestamp = 0;
  frame.timestamp_us = TimeMicros();
  sink_->OnFrame(frame);
}

}  // namespace ckit
