// The file camera. The provider holds what its cameras share (the settings,
// the next frame number, the sent log under its lock); a camera's thread
// reads, stamps and logs each frame, then delivers it, one period apart.
#include "compat/capturekit/ck_file_camera.h"

#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "compat/capturekit/ck_log.h"
#include "compat/sync/kestov_thread_annotations.h"

namespace ckit {

namespace {

constexpr int kBlocks = 16;
constexpr int kBlock = 16;
constexpr uint8_t kOne = 235, kZero = 16, kChroma = 128;
constexpr char kTag[] = "FileCamera";

int64_t ThreadCpuNs() {
  timespec ts{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

const char* Setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

bool ParseFormat(const char* text, int* width, int* height, int* fps) {
  char tail = 0;
  if (std::sscanf(text, "%dx%d@%d%c", width, height, fps, &tail) != 3) return false;
  return *width > 0 && *height > 0 && *width <= 4096 && *height <= 4096 && *fps >= 1 && *fps <= 60;
}

// What the provider's cameras share.
struct Shared {
  std::string path;
  int width = 640, height = 480, fps = 30;
  std::atomic<uint32_t> next_number{0};
  kestov::Mutex log_mu;  // guards the log's lines and cpu_ns
  // Opened before any camera runs and closed after the last one: the handle
  // is read without the lock, what is written through it with the lock.
  std::FILE* sent_log = nullptr;
  int64_t cpu_ns KESTOV_GUARDED_BY(log_mu) = 0;
  ~Shared() {
    if (sent_log) std::fclose(sent_log);
  }
};

class FileCamera final : public CameraDevice {
 public:
  explicit FileCamera(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ~FileCamera() override { Stop(); }

  std::vector<VideoCaptureCapability> Formats() override {
    VideoCaptureCapability c;
    c.width = shared_->width;
    c.height = shared_->height;
    c.maxFPS = shared_->fps;
    c.videoType = VideoType::kI420;
    return {c};
  }

  bool Start(const VideoCaptureCapability& format, RawFrameFn deliver) override {
    if (thread_.joinable() || format.width != shared_->width || format.height != shared_->height) return false;
    std::FILE* in = std::fopen(shared_->path.c_str(), "rb");
    if (!in) {
      Log(LS_ERROR, "cannot open " + shared_->path, kTag);
      return false;
    }
    {
      kestov::MutexLock g(mu_);  // no thread runs yet; the lock is for the analysis
      stop_ = false;
    }
    thread_ = std::thread([this, in, deliver] { Play(in, deliver); });
    return true;
  }

  void Stop() override {
    {
      kestov::MutexLock g(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Play(std::FILE* in, const RawFrameFn& deliver) {
    pthread_setname_np(pthread_self(), "ck-file-camera");
    Shared& s = *shared_;
    const size_t size = I420Size(s.width, s.height);
    std::vector<uint8_t> frame(size);
    const auto period = std::chrono::microseconds(1000000 / s.fps);
    auto next = std::chrono::steady_clock::now();
    kestov::MutexLock lock(mu_);
    while (!stop_) {
      lock.unlock();
      const int64_t cpu_start = ThreadCpuNs();
      if (std::fread(frame.data(), 1, size, in) != size) {
        std::rewind(in);
        if (std::fread(frame.data(), 1, size, in) != size) {
          Log(LS_ERROR, s.path + " holds no whole frame any more", kTag);
          break;
        }
      }
      const uint32_t number = s.next_number.fetch_add(1);
      StampFrameNumber(frame.data(), s.width, s.height, number);
      {
        kestov::MutexLock g(s.log_mu);
        if (s.sent_log) {
          const int64_t line_start = ThreadCpuNs();
          s.cpu_ns += line_start - cpu_start;
          std::fprintf(s.sent_log, "%u %.3f %lld\n", number, static_cast<double>(TimeMicros()) / 1000.0,
                       static_cast<long long>(s.cpu_ns / 1000));
          std::fflush(s.sent_log);
          s.cpu_ns += ThreadCpuNs() - line_start;  // the line's own cost shows in the next one
        }
      }
      deliver(frame.data(), frame.size());
      next += period;
      lock.lock();
      while (!stop_ && cv_.wait_until(mu_, next) != std::cv_status::timeout) {
      }
    }
    std::fclose(in);
  }

  std::shared_ptr<Shared> shared_;
  kestov::Mutex mu_;
  kestov::CondVar cv_;
  bool stop_ KESTOV_GUARDED_BY(mu_) = false;
  std::thread thread_;
};

class FileCameraProvider final : public CameraProvider {
 public:
  explicit FileCameraProvider(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  bool Devices(std::vector<Device>* devices) override {
    devices->assign(1, Device{kFileCameraName, kFileCameraId});
    return true;
  }
  std::unique_ptr<CameraDevice> Open(const std::string& unique_id) override {
    if (unique_id != kFileCameraId) return nullptr;
    return std::make_unique<FileCamera>(shared_);
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace

std::unique_ptr<CameraProvider> MakeFileCameraProvider() {
  const char* path = Setting("CK_FILE_CAMERA");
  if (path == nullptr) return nullptr;
  auto shared = std::make_shared<Shared>();
  shared->path = path;
  if (const char* format = Setting("CK_FILE_CAMERA_FORMAT")) {
    if (!ParseFormat(format, &shared->width, &shared->height, &shared->fps)) {
      Log(LS_ERROR, std::string("CK_FILE_CAMERA_FORMAT=") + format + " is not WIDTHxHEIGHT@FPS; no file camera",
          kTag);
      return nullptr;
    }
  }
  struct stat st {};
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
    Log(LS_ERROR, std::string("CK_FILE_CAMERA: cannot open ") + path + "; no file camera", kTag);
    return nullptr;
  }
  if (static_cast<size_t>(st.st_size) < I420Size(shared->width, shared->height)) {
    Log(LS_ERROR, std::string("CK_FILE_CAMERA: ") + path + " holds no whole " + std::to_string(shared->width) + "x" +
                      std::to_string(shared->height) + " frame; no file camera",
        kTag);
    return nullptr;
  }
  if (const char* log = Setting("CK_FILE_CAMERA_SENT_LOG")) {
    shared->sent_log = std::fopen(log, "w");
    if (shared->sent_log == nullptr) {
      Log(LS_ERROR, std::string("CK_FILE_CAMERA_SENT_LOG: cannot write ") + log + "; no file camera", kTag);
      return nullptr;
    }
  }
  Log(LS_INFO, "file camera " + shared->path + " " + std::to_string(shared->width) + "x" +
                   std::to_string(shared->height) + "@" + std::to_string(shared->fps),
      kTag);
  return std::make_unique<FileCameraProvider>(std::move(shared));
}

bool StampFrameNumber(uint8_t* i420, int width, int height, uint32_t number) {
  if (!i420 || width < kBlocks * kBlock || height < kBlock) return false;
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  uint8_t* u = i420 + static_cast<size_t>(width) * height;
  uint8_t* v = u + static_cast<size_t>(cw) * ch;
  for (int i = 0; i < kBlocks; ++i) {
    const uint8_t luma = (number >> i) & 1 ? kOne : kZero;
    for (int y = 0; y < kBlock; ++y) std::memset(i420 + static_cast<size_t>(y) * width + i * kBlock, luma, kBlock);
    for (int y = 0; y < kBlock / 2; ++y) {
      std::memset(u + static_cast<size_t>(y) * cw + i * kBlock / 2, kChroma, kBlock / 2);
      std::memset(v + static_cast<size_t>(y) * cw + i * kBlock / 2, kChroma, kBlock / 2);
    }
  }
  return true;
}

int64_t ReadFrameNumber(const uint8_t* i420, int width, int height) {
  if (!i420 || width < kBlocks * kBlock || height < kBlock) return -1;
  int64_t number = 0;
  for (int i = 0; i < kBlocks; ++i) {
    uint32_t sum = 0;
    for (int y = 0; y < kBlock; ++y)
      for (int x = 0; x < kBlock; ++x) sum += i420[static_cast<size_t>(y) * width + i * kBlock + x];
    if (sum / (kBlock * kBlock) > (kOne + kZero) / 2) number |= int64_t{1} << i;
  }
  return number;
}

}  // namespace ckit
