#include "sonavimanager.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "runtime/osm_thread_annotations.h"
#include "sdk/core/sonavicore.h"
#include "sonaviaudiomanager.h"
#include "sonavibuildsettings.h"
#include "sonavidefine.h"
#include "sonavieventmanager.h"
#include "sonavilogstorage.h"
#include "sonavisystemhelper.h"
#include "sonavivideocapturemanager.h"

namespace Sonavi {

namespace {

constexpr size_t kTextBufferSize = 256;
constexpr size_t kComputerNameLength = 15;
constexpr size_t kMaxServerUrlLength = 2048;  // the core keeps shorter URLs only
constexpr const char kProductNamePath[] = "/sys/class/dmi/id/product_name";
constexpr const char kCaBundle[] = "/auth/cacert.pem";

osm::Mutex& InitLock() {
  static osm::Mutex* lock = new osm::Mutex;
  return *lock;
}
// Serialises GetInstance with the store of a new manager; it guards no
// field, as s_pSonaviManager is an atomic read without it elsewhere.
osm::Mutex& InstanceLock() {
  static osm::Mutex* lock = new osm::Mutex;
  return *lock;
}

// Process-wide state; none of it is ever reset.
std::atomic<SonaviManager*> s_pSonaviManager{nullptr};
SManagerInitParam* s_pInitParam OSM_GUARDED_BY(InitLock()) = nullptr;
std::atomic<AudioManager*> s_pAudioManagerImpl{nullptr};
std::atomic<VideoCaptureManager*> s_pVideoCaptureManagerImpl{nullptr};

// The last URL given to UpdateServerUrl.
osm::Mutex& UrlLock() {
  static osm::Mutex* lock = new osm::Mutex;
  return *lock;
}
std::string& ServerUrl() OSM_REQUIRES(UrlLock()) {
  static std::string* url = new std::string;
  return *url;
}

osm::Mutex& StarterLock() {
  static osm::Mutex* lock = new osm::Mutex;
  return *lock;
}
CallStarter s_callStarter OSM_GUARDED_BY(StarterLock()){};
ConferenceStarter s_conferenceStarter OSM_GUARDED_BY(StarterLock()){};

// A copy into a 256-byte field, cut to fit.
void CopyField(char (&field)[kTextBufferSize], const char* szText) {
  strncpy(field, szText != nullptr ? szText : "", sizeof(field) - 1);
  field[sizeof(field) - 1] = '\0';
}

// The manager has no public release: it lives until the process ends.
// At exit the core behind it is shut down (its statistics posts waited for,
// each within its request time-out, and the engine released), before the
// library's own objects go, so that no engine thread runs into their
// destruction. The core's shutdown does nothing to a core that the
// process shut down already.
void ShutDownCoreAtExit() {
  if (s_pSonaviManager.load(std::memory_order_acquire) != nullptr) sonavi_deinit();
}

bool DefaultCapability(SVideoCapability* pCapability) {
  const uint32_t power = SystemHelper::GetCountOfPhysicalCore() * SystemHelper::GetCoreMaxMhz();
  pCapability->eMaxResolution = power >= 5000 ? VIDEO_RESOLUTION_LEVEL_3 : VIDEO_RESOLUTION_FHD;
  pCapability->eMaxFps = 4;
  pCapability->bPreferHWCodec = true;
  return true;
}

}  // namespace

// ---- The rules of initialisation.

std::string ComputerName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return std::string();
  return std::string(name, strnlen(name, kComputerNameLength));
}

int32_t ManagerLogFlags(const SManagerInitParam& param) {
  return (param.nLogLevel & 7) | (param.bStdOutLog ? 0x10 : 0) | (param.bFileLog ? 0x20 : 0) |
         (param.bAllLogTags ? 0x40 : 0);
}

bool PrepareManagerFolder(const std::string& path, std::string* pReason) {
  if (path.empty()) return true;
  // Each prefix ending before a '/' is a parent; the whole path is the last.
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string folder = path.substr(0, end);
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0) {
      if (errno != ENOENT || (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)) {
        *pReason = "cannot create " + folder + ": " + strerror(errno);
        return false;
      }
    } else if (!S_ISDIR(info.st_mode)) {
      *pReason = folder + " is not a folder";
      return false;
    }
    if (end == std::string::npos) break;
  }
  if (access(path.c_str(), W_OK | X_OK) != 0) {
    *pReason = "cannot write " + path + ": " + strerror(errno);
    return false;
  }
  return true;
}

std::string ReadProductName(const char* szPath) {
  std::ifstream in(szPath);
  std::string line;
  if (!in || !std::getline(in, line)) return std::string();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > kTextBufferSize - 1) line.resize(kTextBufferSize - 1);
  return line;
}

std::string ResolveManagerPath(const std::string& moduleFolder, const char* szPath) {
  if (szPath == nullptr) return std::string();
  if (szPath[0] != '.' && szPath[0] != '\\') return szPath;
  const char* rest = szPath;
  while (*rest == '.' || *rest == '/' || *rest == '\\') ++rest;
  return moduleFolder + "/" + rest;
}

namespace {

// The length of the UTF-8 sequence that starts at `p` (at most `left` bytes
// there), 0 when it is not a well-formed one: no overlong form, no
// surrogate, nothing above U+10FFFF.
size_t Utf8SequenceLength(const unsigned char* p, size_t left) {
  const unsigned char c = p[0];
  size_t n = 0;
  uint32_t least = 0;
  uint32_t cp = 0;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, least = 0x80, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, least = 0x800, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, least = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  if (left < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// An application's text for a log line: printable ASCII as it is, a
// backslash doubled, newline, carriage return and tab as \n, \r and \t,
// every other byte as \xNN; at most `limit` bytes of the text are shown.
std::string ShownText(const char* szText, size_t limit) {
  static const char kHex[] = "0123456789abcdef";
  std::string shown;
  for (size_t i = 0; szText[i] != '\0' && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(szText[i]);
    if (c == '\\') {
      shown += "\\\\";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
    } else {
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 0x0F];
    }
  }
  return shown;
}

bool Refuse(std::string* pReason, const char* szReason) {
  if (pReason != nullptr) *pReason = szReason;
  return false;
}

}  // namespace

bool IsHttpsServerUrl(const char* szUrl, std::string* pReason) {
  if (szUrl == nullptr || *szUrl == '\0') return Refuse(pReason, "empty");
  const size_t length = strlen(szUrl);
  const auto* bytes = reinterpret_cast<const unsigned char*>(szUrl);
  for (size_t i = 0; i < length;) {
    if (bytes[i] <= 0x20 || bytes[i] == 0x7F) return Refuse(pReason, "a control byte or a space");
    const size_t n = Utf8SequenceLength(bytes + i, length - i);
    if (n == 0) return Refuse(pReason, "not UTF-8");
    i += n;
  }
  static const char kScheme[] = "https://";
  if (length < sizeof(kScheme) - 1 || strncasecmp(szUrl, kScheme, sizeof(kScheme) - 1) != 0) {
    return Refuse(pReason, "not https");
  }
  const std::string rest(szUrl + sizeof(kScheme) - 1);
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  std::string host = authority;
  std::string port;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return Refuse(pReason, "an unclosed IPv6 address");
    host = authority.substr(0, close + 1);
    const std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return Refuse(pReason, "text after the IPv6 address");
      port = after.substr(1);
      if (port.empty()) return Refuse(pReason, "an empty port");
    }
    if (host.size() <= 2) return Refuse(pReason, "no host");
  } else {
    const size_t colon = authority.find(':');
    if (colon != std::string::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      if (port.empty()) return Refuse(pReason, "an empty port");
    }
    if (host.empty()) return Refuse(pReason, "no host");
    if (host.find_first_of("[]") != std::string::npos) return Refuse(pReason, "a bracket in the host");
  }
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos || std::stoul(port) > 65535) {
      return Refuse(pReason, "a bad port");
    }
  }
  return true;
}

void ForgetServerUrl() {
  osm::MutexLock lock(UrlLock());
  ServerUrl().clear();
}

const char* SdkVersionText() { return SONAVI_VERSION_TEXT; }

void SetCallStarter(const CallStarter* pStarter) {
  osm::MutexLock lock(StarterLock());
  s_callStarter = pStarter != nullptr ? *pStarter : CallStarter{};
}

void SetConferenceStarter(const ConferenceStarter* pStarter) {
  osm::MutexLock lock(StarterLock());
  s_conferenceStarter = pStarter != nullptr ? *pStarter : ConferenceStarter{};
}

// ---- SonaviManager.

SonaviManager::SonaviManager() = default;

SonaviManager::~SonaviManager() {
  SNV_LOG_ENTER("Sonavi::SonaviManager::~SonaviManager");
  sonavi_deinit();
  {
    osm::MutexLock lock(InitLock());
    delete s_pInitParam;
    s_pInitParam = nullptr;
  }
  s_pSonaviManager.store(nullptr);
  AudioManager* pAudioManager = s_pAudioManagerImpl.exchange(nullptr);
  SAFE_RELEASE(pAudioManager, "s_pAudioManagerImpl");
  VideoCaptureManager* pVideoCaptureManager = s_pVideoCaptureManagerImpl.exchange(nullptr);
  SAFE_RELEASE(pVideoCaptureManager, "s_pVideoCaptureManagerImpl");
}

SonaviManager& SonaviManager::operator=(const SonaviManager&) { return *this; }

bool SonaviManager::CanSupportVideoHWCodec() {
  SNV_LOG_ENTER("Sonavi::SonaviManager::CanSupportVideoHWCodec");
  const bool ret = sonavi_support_video_hw_codec();
  SNV_LOG_INFO("Sonavi::SonaviManager::CanSupportVideoHWCodec", "Hardware codec support. Ret: " << ret);
  return ret;
}

LogStorageInterface* SonaviManager::CreateLogStorage(ELogStorageType eType, size_t nSize) {
  SNV_LOG_ENTER("Sonavi::SonaviManager::CreateLogStorage");
  return LogStorage::Create(eType, nSize);
}

AudioManager* SonaviManager::GetAudioManager() {
  SNV_LOG_ENTER("Sonavi::SonaviManager::GetAudioManager");
  return s_pAudioManagerImpl.load(std::memory_order_acquire);
}

bool SonaviManager::GetDefaultVideoCapReceive(SVideoCapability* pReceive) {
  SNV_LOG_ENTER("Sonavi::SonaviManager::GetDefaultVideoCapReceive");
  if (pReceive == nullptr) {
    SNV_LOG_ERROR("Sonavi::SonaviManager::GetDefaultVideoCapReceive", "pReceive is nullpr");
    return false;
  }
  return DefaultCapability(pReceive);
}

bool SonaviManager::GetDefaultVideoCapSend(SVideoCapability* pSend) {
  SNV_LOG_ENTER("Sonavi::SonaviManager::GetDefaultVideoCapSend");
  if (pSend == nullptr) {
    SNV_LOG_ERROR("Sonavi::SonaviManager::GetDefaultVideoCapSend", "pSend is nullpr");
    return false;
  }
  return DefaultCapability(pSend);
}

SonaviManager* SonaviManager::GetInstance() {
  SNV_LOG_ENTER("Sonavi::SonaviManager::GetInstance");
  osm::MutexLock lock(InstanceLock());
  SonaviManager* pManager = s_pSonaviManager.load(std::memory_order_acquire);
  if (pManager == nullptr) {
    SNV_LOG_WARN("Sonavi::SonaviManager::GetInstance", "s_pSonaviManager is nullptr");
  }
  return pManager;
}

bool SonaviManager::GetServerUrl(char* szBuffer, size_t nBufferSize) {
  SNV_LOG_ENTER("Sonavi::SonaviManager::GetServerUrl");
  osm::MutexLock lock(UrlLock());
  const std::string& url = ServerUrl();
  if (url.empty()) {
    SNV_LOG_ERROR("Sonavi::SonaviManager::GetServerUrl", "m_strServerUrl is empty");
    return false;
  }
  if (nBufferSize < url.size() + 1) {
    SNV_LOG_ERROR("Sonavi::SonaviManager::GetServerUrl",
                  "nBufferSize is too small. nBufferSize : " << nBufferSize);
    return false;
  }
  if (szBuffer == nullptr) {
    SNV_LOG_ERROR("Sonavi::SonaviManager::GetServerUrl", "szBuffer is nullptr");
    return false;
  }
  memcpy(szBuffer, url.c_str(), url.size() + 1);
  return true;
}

VideoCaptureManager* SonaviManager::GetVideoCaptureManager() {
  SNV_LOG_ENTER("Sonavi::SonaviManager::GetVideoCaptureManager");
  return s_pVideoCaptureManagerImpl.load(std::memory_order_acquire);
}

bool SonaviManager::Initialize(const SManagerInitParam* pParam) {
  SNV_LOG_ENTER("Sonavi::SonaviManager::Initialize");
  osm::MutexLock lock(InitLock());
  if (s_pInitParam != nullptr) {
    SNV_LOG_ERROR("Sonavi::SonaviManager::Initialize", "SonaviManager already initialized");
    return false;
  }
  if (pParam == nullptr) {
    SNV_LOG_ERROR("Sonavi::SonaviManager::Initialize", "pParam is nullptr");
    return false;
  }
  SNV_LOG_INFO("Sonavi::SonaviManager::Initialize", "Sonavi version: " << SdkVersionText());
  s_pInitParam = new SManagerInitParam(*pParam);
  // The caller's texts may lack their terminator: the copy's are cut to fit.
  s_pInitParam->szBasePath[sizeof(s_pInitParam->szBasePath) - 1] = '\0';
  s_pInitParam->szDatabasePath[sizeof(s_pInitParam->szDatabasePath) - 1] = '\0';

  const std::string moduleFolder = GetModuleFolder();
  if (moduleFolder.empty()) {
    SNV_LOG_ERROR("Sonavi::SonaviManager::Initialize", "Failed to get ModulePath");
  }
  const std::string basePath = ResolveManagerPath(moduleFolder, s_pInitParam->szBasePath);
  const std::string databasePath = ResolveManagerPath(moduleFolder, s_pInitParam->szDatabasePath);
  // The core would only find out when it first writes a log, its settings
  // or its database, long after this answer.
  std::string reason;
  if (!PrepareManagerFolder(basePath, &reason)) {
    SNV_LOG_ERROR("Sonavi::SonaviManager::Initialize", "szBasePath is not a usable folder: " << reason);
    return false;
  }
  if (!PrepareManagerFolder(databasePath, &reason)) {
    SNV_LOG_ERROR("Sonavi::SonaviManager::Initialize", "szDatabasePath is not a usable folder: " << reason);
    return false;
  }

  char szOsName[kTextBufferSize];
  CopyField(szOsName, "WIN");
  char szOsVersion[kTextBufferSize] = {};
  SystemHelper::GetOsVersionString(szOsVersion);
  char szDeviceName[kComputerNameLength + 1] = {};
  const std::string computerName = ComputerName();
  memcpy(szDeviceName, computerName.c_str(), computerName.size() + 1);
  char szManufacturer[kTextBufferSize];
  CopyField(szManufacturer, ReadProductName(kProductNamePath).c_str());
  char szKitVersion[kTextBufferSize];
  CopyField(szKitVersion, SdkVersionText());
  char szDatabaseKey[kTextBufferSize];
  CopyField(szDatabaseKey, SONAVI_DB_KEY);
  const std::string caPath = moduleFolder + kCaBundle;

  sonavi_init_param_t init{};
  init.base_path = basePath.c_str();
  init.log_pathname = nullptr;
  init.os_name = szOsName;
  init.os_ver = szOsVersion;
  init.dev_name = szDeviceName;
  init.manufacturer = szManufacturer;
  init.app_version = szKitVersion;
  init.network_type = 0;
  init.roaming = 0;
  init.log_flags = ManagerLogFlags(*s_pInitParam);
  init.db_path = databasePath.c_str();
  init.db_encryption_key = szDatabaseKey;
  init.audio_codec_complexity_level = 5;
  init.audio_bw_type = 3;
  init.engine_option = 1;
  init.ca_path = caPath.c_str();
  const bool initialized = sonavi_init(&init);
  memset(szDatabaseKey, 0, sizeof(szDatabaseKey));
  if (!initialized) {
    SNV_LOG_ERROR("Sonavi::SonaviManager::Initialize", "SonaviManager initialization failed");
    return false;
  }
  SNV_LOG_INFO("Sonavi::SonaviManager::Initialize", "SonaviManager initialized ver: " << SdkVersionText());

  {
    osm::MutexLock instanceLock(InstanceLock());
    s_pSonaviManager.store(new SonaviManager(), std::memory_order_release);
  }
  static const bool s_exitHookRegistered = std::atexit(ShutDownCoreAtExit) == 0;
  if (!s_exitHookRegistered) {
    SNV_LOG_ERROR("Sonavi::SonaviManager::Initialize", "Failed to register the core's shutdown at exit");
  }
  s_pAudioManagerImpl.store(new AudioManagerImpl(), std::memory_order_release);
  s_pVideoCaptureManagerImpl.store(new VideoCaptureManagerImpl(), std::memory_order_release);
  EventManager::GetInstance();
  if (!EventManager::Initialize()) {
    SNV_LOG_ERROR("Sonavi::SonaviManager::Initialize", "EventManager initialization failed");
    return false;
  }
  return true;
}

bool SonaviManager::IsInitialized() {
  SNV_LOG_ENTER("Sonavi::SonaviManager::IsInitialized");
  return s_pSonaviManager.load(std::memory_order_acquire) != nullptr;
}

SStartResult SonaviManager::JoinConference(ConferenceJoinParam* pParam, SonaviConference** ppConference) {
  SNV_LOG_ENTER("Sonavi::SonaviManager::JoinConference");
  if (ppConference == nullptr) {
    SNV_LOG_ERROR("Sonavi::SonaviManager::JoinConference", "ppConference is nullptr");
    return SStartResult{false, kStartInternalError};
  }
  ConferenceStarter starter;
  {
    osm::MutexLock lock(StarterLock());
    starter = s_conferenceStarter;
  }
  SonaviConference* pSonaviConferenceImpl = starter.create != nullptr ? starter.create(pParam) : nullptr;
  if (pSonaviConferenceImpl == nullptr) {
    SNV_LOG_ERROR("Sonavi::SonaviManager::JoinConference", "conference unavailable");
    return SStartResult{false, kStartInternalError};
  }
  const SStartResult result = starter.join(pSonaviConferenceImpl);
  if (result.bSuccess) {
    SNV_LOG_INFO("Sonavi::SonaviManager::JoinConference", "pSonaviConferenceImpl->join() success");
    *ppConference = pSonaviConferenceImpl;
  } else {
    SNV_LOG_ERROR("Sonavi::SonaviManager::JoinConference",
                  "pSonaviConferenceImpl->join() failed. result: " << result.eFailReason);
    SAFE_RELEASE(pSonaviConferenceImpl, "pSonaviConferenceImpl");
  }
  return result;
}

namespace {

// MakeCall and VerifyCall: make the call, start it, hand it out on success,
// release it on failure.
SStartResult StartCall(CallInitParam* pParam, SonaviCall** ppCall, bool bVerify) {
  const char* origin = bVerify ? "Sonavi::SonaviManager::VerifyCall" : "Sonavi::SonaviManager::MakeCall";
  if (ppCall == nullptr) {
    SNV_LOG_ERROR(origin, "ppCall is nullptr");
    return SStartResult{false, kStartInternalError};
  }
  CallStarter starter;
  {
    osm::MutexLock lock(StarterLock());
    starter = s_callStarter;
  }
  SonaviCall* pSonaviCallImpl = starter.create != nullptr ? starter.create(pParam) : nullptr;
  if (pSonaviCallImpl == nullptr) {
    SNV_LOG_ERROR(origin, "1:1 call unavailable");
    return SStartResult{false, kStartInternalError};
  }
  const SStartResult result = bVerify ? starter.verifyCall(pSonaviCallImpl) : starter.makeCall(pSonaviCallImpl);
  if (result.bSuccess) {
    *ppCall = pSonaviCallImpl;
    return result;
  }
  if (bVerify) {
    SNV_LOG_ERROR(origin, "pSonaviCallImpl->VerifyCall() failed. Reason: " << result.eFailReason);
  } else {
    SNV_LOG_ERROR(origin, "pSonaviCallImpl->MakeCall() failed. Reason: " << result.eFailReason);
  }
  SAFE_RELEASE(pSonaviCallImpl, "pSonaviCallImpl");
  return result;
}

}  // namespace

SStartResult SonaviManager::MakeCall(CallInitParam* pParam, SonaviCall** ppCall) {
  SNV_LOG_ENTER("Sonavi::SonaviManager::MakeCall");
  return StartCall(pParam, ppCall, false);
}

const char* SonaviManager::SonaviVersion() {
  SNV_LOG_ENTER("Sonavi::SonaviManager::SonaviVersion");
  return SdkVersionText();
}

bool SonaviManager::UpdateServerUrl(const char* szUrl) {
  SNV_LOG_ENTER("Sonavi::SonaviManager::UpdateServerUrl");
  if (s_pSonaviManager.load(std::memory_order_acquire) == nullptr) {
    SNV_LOG_ERROR("Sonavi::SonaviManager::UpdateServerUrl", "s_pSonaviManager is nullpr");
    return false;
  }
  if (szUrl == nullptr) {
    SNV_LOG_ERROR("Sonavi::SonaviManager::UpdateServerUrl", "szUrl is nullptr");
    return false;
  }
  const size_t length = strnlen(szUrl, kMaxServerUrlLength);
  if (length >= kMaxServerUrlLength) {
    SNV_LOG_ERROR("Sonavi::SonaviManager::UpdateServerUrl",
                  "szUrl is too long. length limit : " << kMaxServerUrlLength);
    return false;
  }
  std::string reason;
  if (!IsHttpsServerUrl(szUrl, &reason)) {
    // The text is the application's: escaped, so that it stays on one line.
    SNV_LOG_ERROR("Sonavi::SonaviManager::UpdateServerUrl",
                  "szUrl is not an https URL (" << reason << "): \"" << ShownText(szUrl, 256) << "\"");
    return false;
  }
  osm::MutexLock lock(UrlLock());
  sonavi_update_server_url(szUrl);
  ServerUrl().assign(szUrl, length);
  return true;
}

SStartResult SonaviManager::VerifyCall(CallInitParam* pParam, SonaviCall** ppCall) {
  SNV_LOG_ENTER("Sonavi::SonaviManager::VerifyCall");
  return StartCall(pParam, ppCall, true);
}

}  // namespace Sonavi
