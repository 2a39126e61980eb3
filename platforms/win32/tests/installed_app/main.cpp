// An application built from an installed tree alone: the exported headers
// and libSonavi64.so found through pkg-config, nothing of the source or
// build tree. Its initialising thread joins the platform's component layer
// (w32::CoInitializeEx, as an application's thread does before it uses the
// audio devices) and runs the exported message loop, as SonaviManager
// requires; on it the program initialises the SDK with its folders under
// the given directory, lists the audio devices (on a machine without sound
// server at least the library's virtual microphone and speaker) and opens
// one of each, counts cameras, screens and windows (without display or
// camera: none, but without hanging or failing), makes and releases a log
// storage, and ends its loop. The manager itself has no public release: it lives until the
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

  // Audio: both lists answer and hold a device at least (without a sound
  // server the library's virtual pair), and the first of each opens.
  Sonavi::AudioManager* audio = manager->GetAudioManager();
  Check(audio != nullptr, "no audio manager");
  if (audio != nullptr) {
    struct Flow {
      const char* name;
      bool (Sonavi::AudioManager::*list)(Sonavi::SAudioDeviceInfo*, size_t, size_t*);
    };
    for (const Flow& flow : {Flow{"input", &Sonavi::AudioManager::GetAudioInputDeviceInfoList},
                             Flow{"output", &Sonavi::AudioManager::GetAudioOutputDeviceInfoList}}) {
      auto devices = std::make_unique<Sonavi::SAudioDeviceInfo[]>(8);
      size_t count = 0;
      const bool listed = (audio->*flow.list)(devices.get(), 8, &count);
      Check(listed, (std::string("the ") + flow.name + " devices cannot be listed").c_str());
      if (!listed) continue;
      Check(count >= 1, (std::string("no ") + flow.name + " device").c_str());
      Check(count <= 8, (std::string(flow.name) + " device count beyond the capacity").c_str());
      if (count == 0) continue;
      Sonavi::AudioDevice* device = audio->CreateAudioDevice(&devices[0]);
      Check(device != nullptr, (std::string("the first ") + flow.name + " device does not open").c_str());
      if (device != nullptr) device->Release();
    }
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
    const bool com = w32::SUCCEEDED(w32::CoInitializeEx(nullptr, w32::COINIT_MULTITHREADED));
    Check(com, "CoInitializeEx failed");
    RunApplication(folder, version);
    if (com) w32::CoUninitialize();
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
