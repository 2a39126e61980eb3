#include "sonavisystemhelper.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/utsname.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "w32_text.h"
#include "sonavidefine.h"

namespace Sonavi {

namespace {

constexpr size_t kModuleFolderSize = 512;
constexpr size_t kOsVersionTextSize = 256;
constexpr uint32_t kBuildStep = 4096;

void* g_moduleInstance = nullptr;
char g_moduleFolder[kModuleFolderSize] = {};

// The library entry point: records the module's handle and folder once, at
// load, before any other code of the library runs.
__attribute__((constructor)) void OnLibraryLoad() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OnLibraryLoad), &info) == 0 || info.dli_fname == nullptr) return;
  g_moduleInstance = info.dli_fbase;
  char resolved[PATH_MAX];
  const char* path = realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
  // A path that does not fit would be cut into a wrong folder: leave it empty.
  const size_t length = strlen(path);
  if (length >= sizeof(g_moduleFolder)) return;
  memcpy(g_moduleFolder, path, length + 1);
  char* slash = strrchr(g_moduleFolder, '/');
  if (slash != nullptr) *slash = '\0';
}

bool ReadFirstLine(const std::string& path, std::string* out) {
  std::ifstream in(path);
  if (!in) return false;
  return static_cast<bool>(std::getline(in, *out));
}

bool ReadNumber(const std::string& path, long long* out) {
  std::string line;
  if (!ReadFirstLine(path, &line)) return false;
  char* end = nullptr;
  errno = 0;
  const long long value = strtoll(line.c_str(), &end, 10);
  if (errno != 0 || end == line.c_str()) return false;
  *out = value;
  return true;
}

// Parses a CPU list such as "0-3,8,10-11".
std::vector<int> ParseCpuList(const std::string& text) {
  std::vector<int> cpus;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    const std::string part = text.substr(pos, comma - pos);
    int first = 0;
    int last = 0;
    if (sscanf(part.c_str(), "%d-%d", &first, &last) == 2) {
      for (int c = first; c <= last && c - first < 65536; ++c) cpus.push_back(c);
    } else if (sscanf(part.c_str(), "%d", &first) == 1) {
      cpus.push_back(first);
    }
    pos = comma + 1;
  }
  return cpus;
}

uint32_t CountNumberedEntries(const char* dir, const char* prefix) {
  DIR* d = opendir(dir);
  if (d == nullptr) return 0;
  uint32_t count = 0;
  const size_t prefixLength = strlen(prefix);
  while (dirent* e = readdir(d)) {
    if (strncmp(e->d_name, prefix, prefixLength) == 0 && e->d_name[prefixLength] >= '0' &&
        e->d_name[prefixLength] <= '9') {
      ++count;
    }
  }
  closedir(d);
  return count;
}

// The facts of this machine: uname, /sys/devices/system and /proc/cpuinfo.
class MachineFacts final : public SystemFacts {
 public:
  bool GetVersion(VersionSource* out) override {
    utsname name{};
    if (uname(&name) != 0) return false;
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    if (sscanf(name.release, "%u.%u.%u", &major, &minor, &patch) < 2) return false;
    *out = VersionSource{};
    out->major = major;
    out->minor = minor;
    out->build = patch;
    out->productType = 1;
    return true;
  }

  int32_t GetProcessorArchitecture() override {
    utsname name{};
    if (uname(&name) != 0) return kArchitectureOther;
    return ArchitectureFromMachine(name.machine);
  }

  bool GetProcessorTopology(ProcessorTopology* out, int* error) override {
    const std::string base = "/sys/devices/system/cpu/";
    std::string online;
    if (!ReadFirstLine(base + "online", &online)) {
      *error = errno != 0 ? errno : ENOENT;
      return false;
    }
    std::set<std::pair<long long, long long>> cores;
    std::set<long long> packages;
    std::set<std::tuple<long long, std::string, std::string>> caches;
    ProcessorTopology topology;
    for (int cpu : ParseCpuList(online)) {
      const std::string dir = base + "cpu" + std::to_string(cpu) + "/";
      long long core = 0;
      long long package = 0;
      if (!ReadNumber(dir + "topology/core_id", &core) ||
          !ReadNumber(dir + "topology/physical_package_id", &package)) {
        continue;
      }
      ++topology.logicalProcessors;
      cores.emplace(package, core);
      packages.insert(package);
      for (int index = 0; index < 16; ++index) {
        const std::string cacheDir = dir + "cache/index" + std::to_string(index) + "/";
        long long level = 0;
        if (!ReadNumber(cacheDir + "level", &level)) break;
        std::string type;
        std::string shared;
        ReadFirstLine(cacheDir + "type", &type);
        ReadFirstLine(cacheDir + "shared_cpu_list", &shared);
        caches.emplace(level, type, shared);
      }
    }
    if (topology.logicalProcessors == 0) {
      *error = ENOENT;
      return false;
    }
    topology.cores = static_cast<uint32_t>(cores.size());
    topology.packages = static_cast<uint32_t>(packages.size());
    topology.numaNodes = CountNumberedEntries("/sys/devices/system/node", "node");
    if (topology.numaNodes == 0) topology.numaNodes = 1;
    for (const auto& cache : caches) {
      switch (std::get<0>(cache)) {
        case 1: ++topology.l1Caches; break;
        case 2: ++topology.l2Caches; break;
        case 3: ++topology.l3Caches; break;
        default: break;
      }
    }
    *out = topology;
    return true;
  }

  uint32_t GetMaxMhz() override {
    long long khz = 0;
    if (ReadNumber("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", &khz) && khz > 0) {
      return static_cast<uint32_t>(khz / 1000);
    }
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("cpu MHz", 0) != 0) continue;
      const size_t colon = line.find(':');
      if (colon == std::string::npos) return 0;
      const double mhz = strtod(line.c_str() + colon + 1, nullptr);
      return mhz > 0 && mhz < 4294967295.0 ? static_cast<uint32_t>(mhz) : 0;
    }
    return 0;
  }
};

MachineFacts g_machineFacts;
SystemFacts* g_facts = &g_machineFacts;

// Appends to a fixed buffer, truncating, always terminated.
void AppendFormat(char* buffer, size_t size, const char* format, unsigned long value) {
  const size_t used = strnlen(buffer, size);
  if (used + 1 >= size) return;
  snprintf(buffer + used, size - used, format, value);
}

// The build number by bisection over "greater" and "equal" answers: steps of
// 4096 up to the first value not below the build, then halving between the
// last two values. Bounded, so a source that never answers "equal" ends.
bool SearchBuildNumber(const VersionSource& source, uint32_t* build) {
  uint32_t value = kBuildStep;
  while (VerifyVersion(source, VersionField::kBuildNumber, VersionCondition::kGreater, value)) {
    if (value > UINT32_MAX - kBuildStep) return false;
    value += kBuildStep;
  }
  uint32_t low = value - kBuildStep;
  uint32_t high = value;
  uint32_t current = value;
  for (int steps = 0; low <= high && steps < 64; ++steps) {
    uint32_t next = 0;
    if (VerifyVersion(source, VersionField::kBuildNumber, VersionCondition::kGreater, current)) {
      low = current;
      next = low + (high - low) / 2;
    } else if (VerifyVersion(source, VersionField::kBuildNumber, VersionCondition::kEqual, current)) {
      *build = current;
      return true;
    } else {
      high = current;
      next = high - (high - low) / 2;
    }
    if (next == current) {
      // Only the lower bound is left unasked (a build of 0).
      if (VerifyVersion(source, VersionField::kBuildNumber, VersionCondition::kEqual, low)) {
        *build = low;
        return true;
      }
      return false;
    }
    current = next;
  }
  return false;
}

}  // namespace

int32_t ArchitectureFromMachine(const char* machine) {
  if (machine == nullptr) return kArchitectureOther;
  if (strcmp(machine, "x86_64") == 0) return kArchitectureAmd64;
  if (strlen(machine) == 4 && machine[0] == 'i' && machine[1] >= '3' && machine[1] <= '6' &&
      strcmp(machine + 2, "86") == 0) {
    return kArchitectureIntel;
  }
  if (strcmp(machine, "aarch64") == 0) return kArchitectureArm64;
  return kArchitectureOther;
}

void* GetModuleInstance() { return g_moduleInstance; }

const char* GetModuleFolder() { return g_moduleFolder; }

uint32_t SystemHelper::GetCoreMaxMhz() { return g_facts->GetMaxMhz(); }

uint32_t SystemHelper::GetCountOfPhysicalCore() {
  ProcessorTopology topology;
  int error = 0;
  if (!g_facts->GetProcessorTopology(&topology, &error)) {
    SNV_LOG_ERROR("Sonavi::SystemHelper::GetCountOfPhysicalCore", "Error : " << error);
    return 0;
  }
  constexpr const char* kOrigin = "Sonavi::SystemHelper::GetCountOfPhysicalCore";
  SNV_LOG_INFO(kOrigin, "GetLogicalProcessorInformation results:");
  SNV_LOG_INFO(kOrigin, "Number of NUMA nodes: " << topology.numaNodes);
  SNV_LOG_INFO(kOrigin, "Number of physical processor packages: " << topology.packages);
  SNV_LOG_INFO(kOrigin, "Number of processor cores : " << topology.cores);
  SNV_LOG_INFO(kOrigin, "Number of logical processors: " << topology.logicalProcessors);
  SNV_LOG_INFO(kOrigin, "Number of processor L1/L2/L3 caches: " << topology.l1Caches << " / " << topology.l2Caches
                                                                  << " / " << topology.l3Caches);
  return topology.cores;
}

bool SystemHelper::GetOsVersionInfo(OSVERSIONINFOEXA* pInfo) {
  if (pInfo == nullptr) return false;
  memset(pInfo, 0, sizeof(*pInfo));
  pInfo->dwOSVersionInfoSize = sizeof(*pInfo);

  VersionSource source;
  if (!g_facts->GetVersion(&source)) return false;
  pInfo->dwMajorVersion = source.major;
  pInfo->dwMinorVersion = source.minor;

  bool found = false;
  for (uint32_t n = 0; n <= 9 && !found; ++n) {
    if (VerifyVersion(source, VersionField::kServicePackMajor, VersionCondition::kEqual, n)) {
      pInfo->wServicePackMajor = static_cast<uint16_t>(n);
      found = true;
    }
  }
  if (!found) return false;

  found = false;
  for (uint32_t n = 0; n <= 9 && !found; ++n) {
    if (VerifyVersion(source, VersionField::kProductType, VersionCondition::kEqual, n)) {
      pInfo->wProductType = static_cast<uint8_t>(n);
      found = true;
    }
  }
  if (!found) return false;

  uint32_t build = 0;
  if (!SearchBuildNumber(source, &build)) return false;
  pInfo->dwBuildNumber = build;
  return true;
}

void SystemHelper::GetOsVersionString(char* szBuffer) {
  if (szBuffer == nullptr) return;
  memset(szBuffer, 0, kOsVersionTextSize);
  OSVERSIONINFOEXA info;
  if (!GetOsVersionInfo(&info)) return;
  const int32_t architecture = g_facts->GetProcessorArchitecture();
  if (info.dwMajorVersion <= 4) return;

  snprintf(szBuffer, kOsVersionTextSize, "%lu.%lu.%u", static_cast<unsigned long>(info.dwMajorVersion),
           static_cast<unsigned long>(info.dwMinorVersion), static_cast<unsigned>(info.wProductType));
  VersionSource source;
  if (g_facts->GetVersion(&source) && source.hasProduct) {
    AppendFormat(szBuffer, kOsVersionTextSize, ".p%lu", source.product);
  }
  if (info.wServicePackMajor != 0) AppendFormat(szBuffer, kOsVersionTextSize, ".SP%lu", info.wServicePackMajor);
  AppendFormat(szBuffer, kOsVersionTextSize, ".%lu", info.dwBuildNumber);
  if (info.dwMajorVersion >= 6) {
    if (architecture == kArchitectureAmd64) {
      AppendFormat(szBuffer, kOsVersionTextSize, ".%lu", 64);
    } else if (architecture == kArchitectureIntel) {
      AppendFormat(szBuffer, kOsVersionTextSize, ".%lu", 32);
    }
  }
}

void SystemHelper::SetFacts(SystemFacts* pFacts) { g_facts = pFacts != nullptr ? pFacts : &g_machineFacts; }

std::string ToUtf8String(const char16_t* wszText) {
  std::string out;
  if (wszText == nullptr) return out;
  // An unpaired surrogate fails the conversion: the result is empty.
  if (!w32::Utf16ToUtf8(std::u16string_view(wszText), &out)) out.clear();
  return out;
}

bool VerifyVersion(const VersionSource& source, VersionField field, VersionCondition condition, uint32_t value) {
  uint32_t actual = 0;
  switch (field) {
    case VersionField::kServicePackMajor: actual = source.servicePackMajor; break;
    case VersionField::kProductType: actual = source.productType; break;
    case VersionField::kBuildNumber: actual = source.build; break;
  }
  return condition == VersionCondition::kEqual ? actual == value : actual > value;
}

}  // namespace Sonavi
