// Cameras of the capture kit: the camera information (devices by index with
// name and unique id), the reference-counted capture module opened by
// unique id, and the choice of the device format a start asks for.
//
// Devices come from a camera provider: the V4L2 provider of the system
// (ck_v4l2.h) unless another one is installed (test stand-ins) or the file
// camera's setting names a file (ck_file_camera.h). A module
// reads the device's frames on the provider's thread, converts them to I420
// and hands them to the one registered sink.
//
// Frames are packed I420: the luma plane (rows of width bytes), then the U
// and V planes of ceil(width / 2) x ceil(height / 2) bytes, V right after U,
// so the luma pointer stands for the whole image.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compat/sync/kestov_thread_annotations.h"

namespace ckit {

// Monotonic clock of the kit, in microseconds.
int64_t TimeMicros();

enum class VideoType : int32_t { kUnknown = 0, kI420 = 1, kYUY2 = 2, kNV12 = 3, kMJPEG = 4 };

struct VideoCaptureCapability {
  int32_t width = 0;
  int32_t height = 0;
  int32_t maxFPS = 0;
  VideoType videoType = VideoType::kUnknown;
  bool interlaced = false;
};

// "1280x720@30 type 2" for log texts.
std::string DescribeCapability(const VideoCaptureCapability& c);

// The device format a start with `requested` takes, of `formats` in the
// device's order. Candidates have at least 15 frames per second, at most
// 1920 x 1080 and a width that is a multiple of 32 (each other format is
// logged as "Skip unsupported capability "). The height nearest to the
// request wins (the smallest at or above it, else the largest below), then
// the width the same way; of equal sizes a higher rate replaces one below
// the requested rate; an exact size with at least the requested rate is
// taken at once. False when no format qualifies.
bool ChooseCapability(const std::vector<VideoCaptureCapability>& formats, const VideoCaptureCapability& requested,
                      VideoCaptureCapability* chosen);

// Packed I420 size of a picture.
size_t I420Size(int width, int height);

struct VideoFrame {
  const uint8_t* data = nullptr;  // packed I420 (above)
  size_t size = 0;
  int width = 0;
  int height = 0;
  uint32_t rtp_timestamp = 0;  // 0 from capture modules
  int64_t timestamp_us = 0;    // TimeMicros at capture
};

class VideoSinkInterface {
 public:
  virtual ~VideoSinkInterface() = default;
  virtual void OnFrame(const VideoFrame& frame) = 0;
  virtual void OnDiscardedFrame() {}
};

// ---- Providers.

// One opened device.
class CameraDevice {
 public:
  using RawFrameFn = std::function<void(const uint8_t* data, size_t size)>;
  virtual ~CameraDevice() = default;
  // The formats the device offers, in its order.
  virtual std::vector<VideoCaptureCapability> Formats() = 0;
  // Starts delivering frames of `format` (one of Formats()) to `deliver` on
  // a thread of the device; false when it cannot.
  virtual bool Start(const VideoCaptureCapability& format, RawFrameFn deliver) = 0;
  // Returns once no delivery runs or will run.
  virtual void Stop() = 0;
};

class CameraProvider {
 public:
  struct Device {
    std::string name;
    std::string unique_id;
  };
  virtual ~CameraProvider() = default;
  // The devices present now; false when they cannot be listed.
  virtual bool Devices(std::vector<Device>* devices) = 0;
  // Opens a device by unique id; null when none has it or it cannot open.
  virtual std::unique_ptr<CameraDevice> Open(const std::string& unique_id) = 0;
};

// Installs the provider the kit uses (null: the system's); the caller keeps
// it alive while installed.
void SetCameraProvider(CameraProvider* provider);
CameraProvider* GetCameraProvider();

// ---- Camera information.

class DeviceInfo {
 public:
  // A snapshot of the provider's devices; null when they cannot be listed.
  static std::unique_ptr<DeviceInfo> Create();
  uint32_t NumberOfDevices() const { return static_cast<uint32_t>(devices_.size()); }
  // Fills both texts (UTF-8, terminated, cut at a character boundary to
  // fit); -1 for an index out of range or a null or empty buffer.
  int32_t GetDeviceName(uint32_t index, char* name, uint32_t name_size, char* unique_id, uint32_t unique_id_size,
                        char* product_id = nullptr, uint32_t product_id_size = 0) const;

 private:
  std::vector<CameraProvider::Device> devices_;
};

// Copies `text` into `dst` of `size` bytes, terminated, cut at a UTF-8
// character boundary when it does not fit. Nothing for a null or empty dst.
void CopyTextCut(char* dst, size_t size, const std::string& text);

// ---- The capture module.

class VideoCaptureModule {
 public:
  // Opens the device of `unique_id`: one reference for the caller, or null
  // when the id is null or the device cannot be opened.
  static VideoCaptureModule* Create(const char* unique_id);

  void AddRef();
  void Release();

  void RegisterCaptureDataCallback(VideoSinkInterface* sink);
  // Returns once no OnFrame runs or will run.
  void DeRegisterCaptureDataCallback();
  // Chooses the format and starts the device; -1 when no format qualifies,
  // the device fails or capture runs already.
  int32_t StartCapture(const VideoCaptureCapability& requested);
  int32_t StopCapture();
  // The format chosen by the running capture; -1 when none runs.
  int32_t CaptureSettings(VideoCaptureCapability& settings);

 private:
  explicit VideoCaptureModule(std::unique_ptr<CameraDevice> device);
  ~VideoCaptureModule();
  void Deliver(const uint8_t* data, size_t size);

  std::atomic<int32_t> refs_{1};
  std::unique_ptr<CameraDevice> device_;
  kestov::Mutex control_mu_;  // guards started_ and chosen_
  bool started_ KESTOV_GUARDED_BY(control_mu_) = false;
  // Written under control_mu_ only while the device is stopped; the device's
  // thread reads it without the lock (Deliver), so it carries no annotation.
  VideoCaptureCapability chosen_;
  kestov::Mutex sink_mu_;  // guards sink_; held while a frame is delivered
  VideoSinkInterface* sink_ KESTOV_GUARDED_BY(sink_mu_) = nullptr;
  std::vector<uint8_t> i420_;  // used on the device's thread only
};

}  // namespace ckit
