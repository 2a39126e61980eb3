// An application built from an installed tree alone: the exported headers
// and libSonavi64.so found through pkg-config, nothing of the source or
// build tree. Its initialising thread runs the exported message loop, as
// SonaviManager requires; on it the program initialises the SDK with its
// folders under the given directory, asks the device managers what they
// see (on a machine without sound server, display or camera: nothing, but
// without hanging or failing), makes and releases a log storage, and ends
// its loop. The manager itself has no public release: it lives until the
// process ends, which must then be orderly. Exit status 0 when every check
// holds; each failed check is printed.
//
//   sonavi64_installed_app FOLDER VERSION
//
// FOLDER: an empty directory for the SDK's folders; VERSION: the version
// the pkg-config file gives, which the library must report.
#include <sonavi.h>
#include <sys/stat.h>

#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

int g_failures = 0;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "FAIL: %s\n", what);
  ++g_failures;
}

bool MakeFolder(const std::string& path) { return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

void CopyText(char (&field)[256], const std::string& text) {
  std::snprintf(field, sizeof(field), "%s", text.c_str());
}

// Retrieves and dispatches the thread's messages for about `ms`
// milliseconds, as an application with other work of its own does.
void PumpFor(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  w32::MSG msg{};
  while (std::chrono::steady_clock::now() < end) {
    while (w32::PeekMessageA(&msg, nullptr, 0, 0, w32::PM_REMOVE)) {
      w32::TranslateMessage(&msg);
      w32::DispatchMessageA(&msg);
    }
    w32::WaitMessageTimeout(10);
  }
}

void RunApplication(const std::string& folder, const std::string& version) {
  Sonavi::SManagerInitParam param{};
  CopyText(param.szBasePath, folder + "/base");
  CopyText(param.szDatabasePath, folder + "/db");
  param.nLogLevel = 4;
  param.bFileLog = true;
  Check(MakeFolder(folder + "/base") && MakeFolder(folder + "/db"), "the SDK's folders could not be made");

  Check(!Sonavi::SonaviManager::IsInitialized(), "initialised before Initialize");
  if (!Sonavi::SonaviManager::Initialize(&param)) {
    Check(false, "SonaviManager::Initialize failed");
    return;
  }
  Check(Sonavi::SonaviManager::IsInitialized(), "not initialised after Initialize");
  Check(!Sonavi::SonaviManager::Initialize(&param), "a second Initialize was accepted");
  Sonavi::SonaviManager* manager = Sonavi::SonaviManager::GetInstance();
  Check(manager != nullptr, "no manager instance");
  if (manager == nullptr) return;
  PumpFor(100);

  // The version of the library matches the installed pkg-config file's.
  const char* reported = manager->SonaviVersion();
  Check(reported != nullptr && std::strncmp(reported, (version + "-").c_str(), version.size() + 1) == 0,
        "the library's version is not the pkg-config file's");

  // Audio: the device lists answer without a sound server (refused here,
  // where no thread of this program initialised the platform's component
  // layer, or a count within the capacity).
  Sonavi::AudioManager* audio = manager->GetAudioManager();
  Check(audio != nullptr, "no audio manager");
  if (audio != nullptr) {
    auto devices = std::make_unique<Sonavi::SAudioDeviceInfo[]>(8);
    size_t count = 0;
    Check(!audio->GetAudioInputDeviceInfoList(devices.get(), 8, &count) || count <= 8,
          "input device count beyond the capacity");
    Check(!audio->GetAudioOutputDeviceInfoList(devices.get(), 8, &count) || count <= 8,
          "output device count beyond the capacity");
  }

  // Video: cameras, screens and windows are counted without a display or
  // a camera.
  Sonavi::VideoCaptureManager* video = manager->GetVideoCaptureManager();
  Check(video != nullptr, "no video capture manager");
  if (video != nullptr) {
    for (Sonavi::EVideoCapturerType type : {Sonavi::VIDEO_CAPTURER_TYPE_CAMERA, Sonavi::VIDEO_CAPTURER_TYPE_SCREEN,
                                            Sonavi::VIDEO_CAPTURER_TYPE_WINDOW}) {
      size_t count = 0;
      video->GetCapturerCount(type, &count);
    }
  }

  Sonavi::LogStorageInterface* storage = manager->CreateLogStorage(Sonavi::LOG_STORAGE_TYPE_DEFAULT, 4096);
  Check(storage != nullptr, "no log storage");
  if (storage != nullptr) {
    Check(storage->GetType() == Sonavi::LOG_STORAGE_TYPE_DEFAULT, "log storage of another type");
    storage->Release();
  }
  PumpFor(100);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FOLDER VERSION\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const std::string version = argv[2];

  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread application([&] {
    RunApplication(folder, version);
    std::lock_guard<std::mutex> lock(mu);
    done = true;
    cv.notify_all();
  });
  {
    // A hang names itself instead of waiting for the test's time-out.
    std::unique_lock<std::mutex> lock(mu);
    if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) {
      std::fprintf(stderr, "FAIL: the application thread did not finish within 60 s\n");
      std::fflush(stderr);
      std::_Exit(3);
    }
  }
  application.join();
  std::printf("%s: %d failed checks\n", g_failures == 0 ? "ok" : "failed", g_failures);
  return g_failures == 0 ? 0 : 1;
}
