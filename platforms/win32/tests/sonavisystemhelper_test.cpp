// Machine facts: the version record and text over injected version sources,
// the bisection of the build number, processor counts, the module folder and
// the UTF-16 conversion.
#include "sonavisystemhelper.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "sonavi_core_fake.h"

namespace Sonavi {
namespace {

class InjectedFacts final : public SystemFacts {
 public:
  bool GetVersion(VersionSource* out) override {
    if (!readable) return false;
    *out = version;
    return true;
  }
  int32_t GetProcessorArchitecture() override { return architecture; }
  bool GetProcessorTopology(ProcessorTopology* out, int* error) override {
    if (topologyError != 0) {
      *error = topologyError;
      return false;
    }
    *out = topology;
    return true;
  }
  uint32_t GetMaxMhz() override { return mhz; }

  VersionSource version;
  bool readable = true;
  int32_t architecture = kArchitectureAmd64;
  ProcessorTopology topology;
  int topologyError = 0;
  uint32_t mhz = 0;
};

class SystemHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sonavi_fake::Reset();
    SystemHelper::SetFacts(&facts_);
  }
  void TearDown() override { SystemHelper::SetFacts(nullptr); }

  std::string VersionText() {
    char buffer[256];
    memset(buffer, 'x', sizeof(buffer));
    SystemHelper::GetOsVersionString(buffer);
    return std::string(buffer, strnlen(buffer, sizeof(buffer)));
  }

  InjectedFacts facts_;
};

VersionSource Source(uint32_t major, uint32_t minor, uint32_t build, uint32_t sp, uint32_t type, bool hasProduct,
                     uint32_t product) {
  VersionSource s;
  s.major = major;
  s.minor = minor;
  s.build = build;
  s.servicePackMajor = sp;
  s.productType = type;
  s.hasProduct = hasProduct;
  s.product = product;
  return s;
}

TEST_F(SystemHelperTest, VersionTextTable) {
  struct Case {
    VersionSource source;
    int32_t architecture;
    const char* text;
  };
  const Case kCases[] = {
      {Source(10, 0, 19045, 0, 1, true, 48), kArchitectureAmd64, "10.0.1.p48.19045.64"},
      {Source(10, 0, 22631, 0, 1, true, 48), kArchitectureArm64, "10.0.1.p48.22631"},
      {Source(6, 1, 7601, 1, 1, true, 4), kArchitectureIntel, "6.1.1.p4.SP1.7601.32"},
      {Source(5, 1, 2600, 3, 1, false, 0), kArchitectureAmd64, "5.1.1.SP3.2600"},
      {Source(4, 0, 1381, 6, 1, false, 0), kArchitectureAmd64, ""},
      // This platform's own form: kernel 6.1.0, product type 1, no product.
      {Source(6, 1, 0, 0, 1, false, 0), kArchitectureAmd64, "6.1.1.0.64"},
      {Source(6, 18, 44, 0, 1, false, 0), kArchitectureOther, "6.18.1.44"},
      // Service pack or product type beyond 9 cannot be searched: no text.
      {Source(10, 0, 19045, 12, 1, true, 48), kArchitectureAmd64, ""},
      {Source(10, 0, 19045, 0, 10, true, 48), kArchitectureAmd64, ""},
  };
  for (const Case& c : kCases) {
    facts_.version = c.source;
    facts_.architecture = c.architecture;
    EXPECT_EQ(VersionText(), c.text) << c.source.major << "." << c.source.minor << "." << c.source.build;
  }
  facts_.readable = false;
  EXPECT_EQ(VersionText(), "");
}

TEST_F(SystemHelperTest, VersionRecord) {
  EXPECT_FALSE(SystemHelper::GetOsVersionInfo(nullptr));
  facts_.version = Source(10, 0, 19045, 2, 3, true, 48);
  OSVERSIONINFOEXA info;
  memset(&info, 0xFF, sizeof(info));
  ASSERT_TRUE(SystemHelper::GetOsVersionInfo(&info));
  EXPECT_EQ(info.dwOSVersionInfoSize, sizeof(OSVERSIONINFOEXA));
  EXPECT_EQ(info.dwMajorVersion, 10u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
  EXPECT_EQ(info.dwBuildNumber, 19045u);
  EXPECT_EQ(info.wServicePackMajor, 2u);
  EXPECT_EQ(info.wProductType, 3u);
  EXPECT_EQ(info.szCSDVersion[0], 0);
}

TEST_F(SystemHelperTest, BuildSearchFindsBuildsAroundMultiplesOf4096) {
  std::set<uint32_t> builds = {0, 1, 2, 3, 2048, 7601, 9200, 17763, 19045, 22000, 22631, 26100, 1000000,
                               4294967295u - 5000};
  for (uint32_t k = 1; k <= 8; ++k) {
    for (int d = -2; d <= 2; ++d) builds.insert(k * 4096 + d);
  }
  for (uint32_t build : builds) {
    facts_.version = Source(10, 0, build, 0, 1, false, 0);
    OSVERSIONINFOEXA info{};
    ASSERT_TRUE(SystemHelper::GetOsVersionInfo(&info)) << build;
    EXPECT_EQ(info.dwBuildNumber, build);
  }
}

TEST_F(SystemHelperTest, ArchitectureFromMachineText) {
  struct Case {
    const char* machine;
    int32_t architecture;
  };
  static const Case kCases[] = {{"x86_64", kArchitectureAmd64}, {"i386", kArchitectureIntel},
                                {"i686", kArchitectureIntel},   {"i786", kArchitectureOther},
                                {"aarch64", kArchitectureArm64}, {"riscv64", kArchitectureOther},
                                {nullptr, kArchitectureOther}};
  for (const Case& c : kCases) EXPECT_EQ(ArchitectureFromMachine(c.machine), c.architecture);
}

TEST_F(SystemHelperTest, CoreCountAndSummary) {
  facts_.topology = ProcessorTopology{1, 2, 8, 16, 16, 8, 2};
  EXPECT_EQ(SystemHelper::GetCountOfPhysicalCore(), 8u);
  const auto logs = sonavi_fake::Logs();
  ASSERT_EQ(logs.size(), 6u);
  const std::string prefix = "[INFO] Sonavi::SystemHelper::GetCountOfPhysicalCore(): ";
  EXPECT_EQ(logs[0].text, prefix + "GetLogicalProcessorInformation results:");
  EXPECT_EQ(logs[1].text, prefix + "Number of NUMA nodes: 1");
  EXPECT_EQ(logs[2].text, prefix + "Number of physical processor packages: 2");
  EXPECT_EQ(logs[3].text, prefix + "Number of processor cores : 8");
  EXPECT_EQ(logs[4].text, prefix + "Number of logical processors: 16");
  EXPECT_EQ(logs[5].text, prefix + "Number of processor L1/L2/L3 caches: 16 / 8 / 2");

  sonavi_fake::ClearLogs();
  facts_.topologyError = 2;
  EXPECT_EQ(SystemHelper::GetCountOfPhysicalCore(), 0u);
  ASSERT_EQ(sonavi_fake::Logs().size(), 1u);
  EXPECT_EQ(sonavi_fake::Logs()[0].text, "[ERROR] Sonavi::SystemHelper::GetCountOfPhysicalCore(): Error : 2");
}

// The machine's own facts agree with lscpu: one core per distinct (core,
// socket) pair.
TEST(SystemHelperMachine, PhysicalCoresMatchLscpu) {
  SystemHelper::SetFacts(nullptr);
  FILE* pipe = popen("lscpu -p=CORE,SOCKET 2>/dev/null", "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> pairs;
  char line[256];
  while (fgets(line, sizeof(line), pipe) != nullptr) {
    if (line[0] == '#') continue;
    pairs.insert(line);
  }
  const int status = pclose(pipe);
  if (status != 0 || pairs.empty()) GTEST_SKIP() << "lscpu not available";
  EXPECT_EQ(SystemHelper::GetCountOfPhysicalCore(), pairs.size());
  // Some figure or 0 (no frequency source); never a crash.
  (void)SystemHelper::GetCoreMaxMhz();
}

TEST(SystemHelperMachine, VersionTextOfThisKernel) {
  SystemHelper::SetFacts(nullptr);
  char buffer[256];
  SystemHelper::GetOsVersionString(buffer);
  unsigned major = 0;
  unsigned minor = 0;
  unsigned type = 0;
  ASSERT_EQ(sscanf(buffer, "%u.%u.%u", &major, &minor, &type), 3) << buffer;
  EXPECT_EQ(type, 1u);
  EXPECT_GE(major, 3u);
}

TEST(SystemHelperModule, FolderOfTheLoadedFile) {
  // Linked into this program, the module is the program itself.
  char self[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
  std::string folder(self);
  folder = folder.substr(0, folder.rfind('/'));
  EXPECT_EQ(std::string(GetModuleFolder()), folder);
  EXPECT_NE(GetModuleInstance(), nullptr);
  EXPECT_NE(GetModuleFolder()[strlen(GetModuleFolder()) - 1], '/');
}

TEST(Utf8Conversion, KnownVectors) {
  struct Case {
    std::u16string text;
    std::string utf8;
  };
  const Case kCases[] = {
      {u"", ""},
      {u"Speakers (USB)", "Speakers (USB)"},
      {u"caf\u00e9", "caf\xc3\xa9"},
      {u"\u20ac\u4e2d", "\xe2\x82\xac\xe4\xb8\xad"},
      {u"\U0001F600!", "\xf0\x9f\x98\x80!"},
      {u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
      {std::u16string(1, char16_t(0xD83D)) + u"x", ""},  // unpaired high surrogate
      {std::u16string(1, char16_t(0xDE00)), ""},         // unpaired low surrogate
      {u"ok" + std::u16string(1, char16_t(0xD800)), ""}, // high surrogate at the end
  };
  for (const Case& c : kCases) EXPECT_EQ(ToUtf8String(c.text.c_str()), c.utf8);
  EXPECT_EQ(ToUtf8String(nullptr), "");
}

}  // namespace
}  // namespace Sonavi
