// Machine facts for the rest of the Windows interface: the library's own
// folder and handle, the operating-system version (as numbers and as the
// text the core sends), the processor cores and their top clock rate, and a
// UTF-16 to UTF-8 conversion. The facts come from one replaceable source
// (SystemFacts); every routine answers with a fallback instead of failing.
#pragma once

#include <cstdint>
#include <string>

namespace Sonavi {

// The version record the helpers fill: the layout of the system's extended
// version record.
struct OSVERSIONINFOEXA {
  uint32_t dwOSVersionInfoSize;
  uint32_t dwMajorVersion;
  uint32_t dwMinorVersion;
  uint32_t dwBuildNumber;
  uint32_t dwPlatformId;
  char szCSDVersion[128];
  uint16_t wServicePackMajor;
  uint16_t wServicePackMinor;
  uint16_t wSuiteMask;
  uint8_t wProductType;
  uint8_t wReserved;
};

// What a version source knows. On this platform: the kernel's major, minor
// and patch (as the build), product type 1, no service pack, no product.
struct VersionSource {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  uint32_t servicePackMajor = 0;
  uint32_t productType = 0;
  bool hasProduct = false;
  uint32_t product = 0;
};

enum class VersionField { kServicePackMajor, kProductType, kBuildNumber };
enum class VersionCondition { kEqual, kGreater };

// Answers "is the system's field <condition> value" from a source, as the
// system's version verification does.
bool VerifyVersion(const VersionSource& source, VersionField field, VersionCondition condition, uint32_t value);

// Processor architecture numbers of the system: 9 x64, 0 x86, 12 ARM64.
enum : int32_t { kArchitectureIntel = 0, kArchitectureAmd64 = 9, kArchitectureArm64 = 12, kArchitectureOther = 0xFFFF };

struct ProcessorTopology {
  uint32_t numaNodes = 0;
  uint32_t packages = 0;
  uint32_t cores = 0;
  uint32_t logicalProcessors = 0;
  uint32_t l1Caches = 0;
  uint32_t l2Caches = 0;
  uint32_t l3Caches = 0;
};

// The machine facts. The default reads uname, /sys and /proc; tests install
// their own with SystemHelper::SetFacts.
class SystemFacts {
 public:
  virtual ~SystemFacts() = default;
  // False when the version cannot be read.
  virtual bool GetVersion(VersionSource* out) = 0;
  virtual int32_t GetProcessorArchitecture() = 0;
  // False with an error number when the topology cannot be read.
  virtual bool GetProcessorTopology(ProcessorTopology* out, int* error) = 0;
  // Maximum clock rate of the first processor, 0 when unknown.
  virtual uint32_t GetMaxMhz() = 0;
};

// The architecture number of a uname machine text.
int32_t ArchitectureFromMachine(const char* machine);

class SystemHelper {
 public:
  // Null pointer or unreadable version: false.
  static bool GetOsVersionInfo(OSVERSIONINFOEXA* pInfo);
  // Fills the 256-byte buffer with "major.minor.producttype[.pN][.SPn].build
  // [.64|.32]", or an empty text when the version cannot be determined.
  static void GetOsVersionString(char* szBuffer);
  static uint32_t GetCountOfPhysicalCore();
  static uint32_t GetCoreMaxMhz();

  // Installs the facts the helpers read (null: the machine's own). For
  // tests; not synchronised with running helpers.
  static void SetFacts(SystemFacts* pFacts);
};

// The library's module handle and folder (full path of the library file
// without the file name and without a trailing separator), set at load.
void* GetModuleInstance();
const char* GetModuleFolder();

// UTF-8 text of a UTF-16 text; null, empty and ill-formed text (an unpaired
// surrogate) give an empty string.
std::string ToUtf8String(const char16_t* wszText);

}  // namespace Sonavi
