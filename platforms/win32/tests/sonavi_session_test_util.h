// Set-up the tests and benchmarks of the 1:1 call and the conference share:
// a network that resolves nothing, a recorder of results, a suite folder
// with the end tone, and the SDK manager started for them.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sonavi_core_fake.h"
#include "sonavi_test_pump.h"
#include "sonavimanager.h"
#include "sonavinetworkhelper.h"

namespace sonavi_test {

// The server URL a session's start reads.
inline constexpr const char kSessionServerUrl[] = "https://127.0.0.1:9";

// No name resolves: the network type is told at once.
class NoNetwork final : public Sonavi::NetworkFacts {
 public:
  bool Resolve(const std::string&, uint16_t, sockaddr_storage*, socklen_t*) override { return false; }
  bool ListInterfaces(std::vector<Sonavi::NetworkInterfaceInfo>*) override { return false; }
};

// Every result the handler heard, from any thread, in order.
class Results final : public Sonavi::IResultHandler {
 public:
  void OnResult(void* pUserData, bool bSuccess) override {
    std::lock_guard<std::mutex> lock(m_mtx);
    results.emplace_back(pUserData, bSuccess);
  }
  std::vector<std::pair<void*, bool>> Get() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return results;
  }

 private:
  std::mutex m_mtx;
  std::vector<std::pair<void*, bool>> results;
};

// Runs sox with the arguments, its messages discarded; its exit status.
inline int Sox(const std::string& args) { return std::system(("sox " + args + " 2>/dev/null").c_str()); }

// A new suite folder from the mkdtemp pattern, holding the end tone at the
// path relative to the current folder the sessions play it from, made the
// current folder. False at the first step that failed.
inline bool MakeSessionSuiteFolder(const std::string& pattern, std::string* pDir) {
  std::vector<char> dir(pattern.begin(), pattern.end());
  dir.push_back('\0');
  if (mkdtemp(dir.data()) == nullptr) return false;
  *pDir = dir.data();
  if (mkdir((*pDir + "/wav_files").c_str(), 0700) != 0) return false;
  if (Sox("-n -r 16000 -b 16 -c 1 " + *pDir + "/wav_files/end_16k.wav synth 0.3 sine 700") != 0) return false;
  return chdir(pDir->c_str()) == 0;
}

// The SDK manager of a test suite, initialised on a new application
// thread; the recording core starts clean.
inline bool StartManagerSuite(AppThread** ppApp) {
  sonavi_fake::Reset();
  *ppApp = new AppThread();
  Sonavi::SManagerInitParam p{};
  return (*ppApp)->Run([&p] { return Sonavi::SonaviManager::Initialize(&p); });
}

inline void StopManagerSuite(AppThread** ppApp) {
  delete *ppApp;
  *ppApp = nullptr;
}

// The manager of a session suite, with the network given.
inline bool StartSessionSuiteManager(Sonavi::NetworkFacts* pNetwork, AppThread** ppApp) {
  Sonavi::NetworkHelper::SetFacts(pNetwork);
  return StartManagerSuite(ppApp);
}

// The end of a session suite: its application thread, its network and its
// folder go.
inline void StopSessionSuite(AppThread** ppApp, const std::string& dir) {
  StopManagerSuite(ppApp);
  Sonavi::NetworkHelper::SetFacts(nullptr);
  std::system(("rm -rf " + dir).c_str());
}

// The SDK manager of a benchmark: no network, nothing logged into the
// recording core, the sessions' server URL. False when it cannot start.
inline bool StartBenchSessionManager() {
  static NoNetwork network;
  Sonavi::NetworkHelper::SetFacts(&network);
  sonavi_fake::SetLogRecording(false);
  Sonavi::SManagerInitParam init{};
  if (!Sonavi::SonaviManager::IsInitialized() && !Sonavi::SonaviManager::Initialize(&init)) return false;
  Sonavi::SonaviManager::GetInstance()->UpdateServerUrl(kSessionServerUrl);
  return true;
}

}  // namespace sonavi_test
