// The SDK manager. Its state is process-wide and never reset, so each
// start-up story runs in a process of its own (death-test children), and
// the successful start-up serves the tests of one suite.
#include "sonavimanager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "compat/win32/coreaudio/w32_coreaudio.h"
#include "sonavi_core_fake.h"
#include "sonavi_fake_objects.h"
#include "sonavi_subgroup_test_util.h"
#include "sonavi_test_pump.h"
#include "sonavidefine.h"
#include "sonavieventmanager.h"
#include "sonavisystemhelper.h"
#include "w32_window.h"

namespace Sonavi {
namespace {

// Registering the same string again yields the same message number, so this equals the number the
// product code gets for kMsgAudioDevice.
const w32::UINT kAudioDevice = w32::RegisterWindowMessageA(kMsgAudioDevice);

// Fields not named here stay zero. snprintf cuts a path that is longer than its array and still
// terminates it, so an overlong path would arrive shortened.
SManagerInitParam Params(const char* base, const char* database, int32_t level, bool out, bool file, bool all) {
  SManagerInitParam p{};
  snprintf(p.szBasePath, sizeof(p.szBasePath), "%s", base);
  snprintf(p.szDatabasePath, sizeof(p.szDatabasePath), "%s", database);
  p.nLogLevel = level;
  p.bStdOutLog = out;
  p.bFileLog = file;
  p.bAllLogTags = all;
  return p;
}

using sonavi_test::Logged;

// Counts since the last Reset of the fake, which is why a test after a Reset sees no call of the
// suite's own start-up.
int CallsOf(const std::string& function) {
  int n = 0;
  for (const auto& call : sonavi_fake::Calls()) n += call == function;
  return n;
}

// ---- Rules, without a start-up.

TEST(ManagerRules, PathsAgainstTheModuleFolder) {
  struct Case {
    const char* path;
    const char* expected;
  };
  // Leading dots and separators are dropped, not walked: "..\\..\\x" gives "/opt/app/x" and never
  // leaves the module folder. A path starting with "/" stays as it is, while one starting with a
  // backslash lands under the folder. A plain name such as "data" is returned unchanged.
  const Case cases[] = {
      {"./work", "/opt/app/work"}, {"..\\..\\x", "/opt/app/x"}, {"/data", "/data"}, {"", ""},
      {".", "/opt/app/"},          {"\\data", "/opt/app/data"}, {"data", "data"},   {"./", "/opt/app/"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveManagerPath("/opt/app", c.path), c.expected) << c.path;
  // An empty module folder still contributes its separator, so the result is rooted at "/".
  EXPECT_EQ(ResolveManagerPath("", "./work"), "/work");
  EXPECT_EQ(ResolveManagerPath("/opt/app", nullptr), "");
}

TEST(ManagerRules, ProductNameAndComputerName) {
  // mkstemp writes the generated name into this array, so it cannot be a string constant.
  char path[] = "/tmp/sonavi-product-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  struct Case {
    std::string content;
    std::string expected;
  };
  // Only the first line counts, with or without a newline at its end, and it is cut at 255
  // characters: 300 letters come back as 255. An empty file gives an empty name.
  const Case cases[] = {{"Virtual Machine\n", "Virtual Machine"},
                        {"No newline", "No newline"},
                        {"Two\nlines\n", "Two"},
                        {std::string(300, 'p') + "\n", std::string(255, 'p')},
                        {"", ""}};
  for (const Case& c : cases) {
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the next line reads it.
    std::ofstream(path, std::ios::trunc) << c.content;
    EXPECT_EQ(ReadProductName(path), c.expected);
  }
  unlink(path);
  EXPECT_EQ(ReadProductName("/nonexistent/product_name"), "");

  // The array is zeroed and its last byte withheld from gethostname, so the name is terminated
  // even when it fills the rest.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
  // The name is cut to 15 characters; a shorter host name is returned whole.
  EXPECT_EQ(ComputerName(), std::string(host).substr(0, 15));
}

TEST(ManagerRules, VersionText) {
  // Three decimal numbers, a dash and exactly eight lowercase hex digits, for example
  // "1.2.3-0a1b2c3d".
  EXPECT_TRUE(std::regex_match(SdkVersionText(), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+-[0-9a-f]{8}")))
      << SdkVersionText();
}

// ---- Start-up stories, each in a fresh process.

// What a story found wrong; the child exits 1 with the text when any.
std::string g_story;
// Stories run in a child, where the parent sees just the exit code and stderr. Failures are
// therefore collected here instead of being reported through EXPECT macros, and a story goes on
// after the first one.
void Check(bool ok, const std::string& what) {
  if (!ok) g_story += what + "\n";
}
// _exit skips the exit handlers and static destructors, so a story ends without the manager's
// shutdown at exit. It does not flush stdio either, hence the explicit fflush.
[[noreturn]] void EndStory() {
  fprintf(stderr, "%s", g_story.c_str());
  fflush(stderr);
  _exit(g_story.empty() ? 0 : 1);
}

class ManagerStoryTest : public ::testing::Test {
 protected:
  // In this style the child starts the test binary anew and runs the test up to its EXPECT_EXIT,
  // instead of continuing from a fork. The manager's static state is therefore untouched in each
  // story, whatever ran before in the parent.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Null parameters are turned down before the one allowed attempt is used up: the next call still
// reaches the core. The failing attempt does use it up, so the third call is refused although the
// core would now succeed, and sonavi_init is counted once over all three.
TEST_F(ManagerStoryTest, ARefusedOrFailedStartUpIsFinal) {
  EXPECT_EXIT(
      {
        sonavi_fake::Reset();
        SManagerInitParam p = Params("./work", "./db", 4, false, false, false);
        Check(!SonaviManager::Initialize(nullptr), "null parameters accepted");
        Check(Logged("[ERROR] Sonavi::SonaviManager::Initialize(): pParam is nullptr"), "no null entry");
        Check(CallsOf("sonavi_init") == 0, "core reached with null parameters");
        sonavi_fake::SetFail("sonavi_init", true);
        Check(!SonaviManager::Initialize(&p), "failed core start-up accepted");
        Check(Logged("[ERROR] Sonavi::SonaviManager::Initialize(): SonaviManager initialization failed"),
              "no failure entry");
        Check(!SonaviManager::IsInitialized(), "initialized after a failure");
        Check(SonaviManager::GetInstance() == nullptr, "an instance after a failure");
        Check(Logged("[WARN] Sonavi::SonaviManager::GetInstance(): s_pSonaviManager is nullptr"), "no warning");
        sonavi_fake::SetFail("sonavi_init", false);
        Check(!SonaviManager::Initialize(&p), "second start-up accepted");
        Check(Logged("[ERROR] Sonavi::SonaviManager::Initialize(): SonaviManager already initialized"),
              "no already-initialized entry");
        Check(CallsOf("sonavi_init") == 1, "core started twice");
        EndStory();
      },
      ::testing::ExitedWithCode(0), "");
}

// A false result does not always mean there is no manager. When only the event window fails,
// Initialize returns false, yet IsInitialized is true, the instance and its audio manager exist,
// and a second start-up is refused.
TEST_F(ManagerStoryTest, AFailingEventWindowStillLeavesTheManagerUsable) {
  // Seeding twice with 4242 makes the first rand() after the second srand return the value already
  // read into next, so the class name can be predicted. Nothing may call rand() between that srand
  // and the start-up. The name being registered already is what produces error 1410.
  EXPECT_EXIT(
      {
        sonavi_fake::Reset();
        // The window class name takes the next rand(): take that name first.
        srand(4242);
        const int next = rand();
        srand(4242);
        const std::string taken = "SonaviEventManager" + std::to_string(next);
        w32::WNDCLASSA wc{};
        wc.lpfnWndProc = &w32::DefWindowProcA;
        wc.lpszClassName = taken.c_str();
        Check(w32::RegisterClassA(&wc) != 0, "class not registered");
        SManagerInitParam p = Params("", "", 0, false, false, false);
        sonavi_test::AppThread app;
        Check(!app.Run([&p] { return SonaviManager::Initialize(&p); }), "start-up reported success");
        Check(SonaviManager::IsInitialized(), "not initialized");
        Check(SonaviManager::GetInstance() != nullptr, "no instance");
        Check(SonaviManager::GetInstance()->GetAudioManager() != nullptr, "no audio manager");
        Check(Logged("[ERROR] Sonavi::EventManager::_Initialize(): Register class faied. Err: 1410"),
              "no class entry");
        Check(Logged("[ERROR] Sonavi::EventManager::Initialize(): s_pEventManager init failed"), "no init entry");
        Check(Logged("[ERROR] Sonavi::SonaviManager::Initialize(): EventManager initialization failed"),
              "no manager entry");
        Check(!SonaviManager::Initialize(&p), "second start-up accepted");
        EndStory();
      },
      ::testing::ExitedWithCode(0), "");
}

// The log flags the core receives, one start-up per row.
TEST_F(ManagerStoryTest, TheCoreReceivesTheLogFlagsOfTheParameters) {
  struct Case {
    int32_t level;
    bool out, file, all;
    int32_t flags;
  };
  // The low three bits carry the level, so 15 is reduced to 7 and 8 to 0. Console output adds
  // 0x10, file output 0x20 and all tags 0x40: level 2 with a file gives 0x22, and level 15 with
  // everything gives 7 + 0x70 = 0x77.
  const Case cases[] = {{0, false, false, false, 0},  {4, false, false, false, 4},   {7, true, false, false, 0x17},
                        {2, false, true, false, 0x22}, {1, false, false, true, 0x41}, {15, true, true, true, 0x77},
                        {8, false, false, false, 0}};
  for (const Case& c : cases) {
    // The computation is checked directly first, then through a real start-up, so a wrong flag can
    // be told from one lost on the way to the core.
    EXPECT_EQ(ManagerLogFlags(Params("", "", c.level, c.out, c.file, c.all)), c.flags) << c.level;
    EXPECT_EXIT(
        {
          sonavi_fake::Reset();
          SManagerInitParam p = Params("", "", c.level, c.out, c.file, c.all);
          sonavi_test::AppThread app;
          Check(app.Run([&p] { return SonaviManager::Initialize(&p); }), "start-up failed");
          Check(sonavi_fake::LastInit().log_flags == c.flags,
                "log flags " + std::to_string(sonavi_fake::LastInit().log_flags));
          EndStory();
        },
        ::testing::ExitedWithCode(0), "")
        << c.level << c.out << c.file << c.all;
  }
}

// The manager lives until the process ends: at exit the core is shut down
// once, before the exit handlers the application registered earlier run.
void CheckCoreShutDownAtExit() {
  // Exit handlers run in reverse order of registration. This one is registered before the
  // start-up, so the manager's shutdown must already be in the call list when it runs.
  const std::vector<std::string> calls = sonavi_fake::Calls();
  const auto n = std::count(calls.begin(), calls.end(), "sonavi_deinit");
  if (n != 1) fprintf(stderr, "sonavi_deinit %d times at exit\n", static_cast<int>(n));
  // The verdict has to leave through _exit: the process is already exiting, and this sets the
  // status that the parent checks.
  _exit(n == 1 ? 0 : 1);
}

// The story must finish with std::exit, since EndStory would skip the very handlers under test.
// EndStory is used only to report an earlier failure. The handler is registered before Initialize,
// because the order of the two decides which runs first.
TEST_F(ManagerStoryTest, TheCoreIsShutDownAtExit) {
  EXPECT_EXIT(
      {
        sonavi_fake::Reset();
        std::atexit(CheckCoreShutDownAtExit);
        SManagerInitParam p = Params("", "", 4, false, false, false);
        sonavi_test::AppThread app;
        Check(app.Run([&p] { return SonaviManager::Initialize(&p); }), "start-up failed");
        const std::vector<std::string> calls = sonavi_fake::Calls();
        Check(std::count(calls.begin(), calls.end(), "sonavi_deinit") == 0, "shut down before exit");
        if (!g_story.empty()) EndStory();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Folders the core would write into: a missing one is made, one that
// cannot be made or written is refused before the core starts, and the
// empty text goes to the core unchanged. One start-up per row.
TEST_F(ManagerStoryTest, FoldersTheCoreCannotUseAreRefused) {
  // Each start-up below runs in a child that runs this test again up to its
  // own row: it takes the scratch folder the parent made (named in the
  // environment it inherits) instead of making one that nobody removes.
  constexpr char kScratchVariable[] = "SONAVI_TEST_FOLDERS_SCRATCH";
  std::string tmp;
  if (const char* given = std::getenv(kScratchVariable)) {
    tmp = given;
  } else {
    char scratch[] = "/tmp/sonavi-folders-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    tmp = scratch;
    // Set before the first EXPECT_EXIT, so that every child inherits it.
    setenv(kScratchVariable, scratch, 1);
  }
  const std::string file = tmp + "/file";
  // A regular file in the place of a folder blocks any path below it, also for a privileged
  // process, so these rows need no permission bits.
  std::ofstream(file) << "not a folder";
  const std::string readOnly = tmp + "/read-only";
  // Each child runs these lines again on the shared scratch folder, so finding the folder already
  // there is expected.
  ASSERT_TRUE(mkdir(readOnly.c_str(), 0555) == 0 || errno == EEXIST);
  // Permission bits do not bind a privileged process (tests may run as root).
  const bool bitsBind = access(readOnly.c_str(), W_OK) != 0;
  const std::string refused = "[ERROR] Sonavi::SonaviManager::Initialize(): ";

  struct Case {
    std::string base, database;
    bool accepted;
    std::string entry;  // the refusal's log entry
  };
  // The first row needs several levels created at once, as neither "new" nor "db" exists. In the
  // third the entry names the file that is in the way, not the requested path below it. The fourth
  // has a usable base path, so the refusal must name the database path.
  std::vector<Case> cases = {
      {tmp + "/new/base", tmp + "/new/db/deeper", true, ""},
      {"", "", true, ""},
      {file + "/base", tmp + "/db", false, refused + "szBasePath is not a usable folder: " + file + " is not a folder"},
      {tmp + "/base", file, false, refused + "szDatabasePath is not a usable folder: " + file + " is not a folder"},
  };
  // Two different failures: a folder that exists but cannot be written, and one that cannot be
  // created inside it. The rows are left out where the mode bits have no effect, as the start-up
  // would then be accepted.
  if (bitsBind) {
    cases.push_back({readOnly, tmp + "/db", false,
                     refused + "szBasePath is not a usable folder: cannot write " + readOnly + ": Permission denied"});
    cases.push_back({tmp + "/base", readOnly + "/db", false,
                     refused + "szDatabasePath is not a usable folder: cannot create " + readOnly +
                         "/db: Permission denied"});
  }
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          sonavi_fake::Reset();
          SManagerInitParam p = Params(c.base.c_str(), c.database.c_str(), 0, false, false, false);
          sonavi_test::AppThread app;
          const bool accepted = app.Run([&p] { return SonaviManager::Initialize(&p); });
          Check(accepted == c.accepted, accepted ? "accepted" : "refused");
          Check(SonaviManager::IsInitialized() == c.accepted, "initialized state");
          Check(CallsOf("sonavi_init") == (c.accepted ? 1 : 0), "core start-ups");
          if (c.accepted) {
            // These paths are absolute or empty, so resolving them against the module folder must
            // leave them as given.
            Check(sonavi_fake::LastInit().base_path == c.base, "base path " + sonavi_fake::LastInit().base_path);
            Check(sonavi_fake::LastInit().db_path == c.database, "database path " + sonavi_fake::LastInit().db_path);
            struct stat info {};
            // Success has to leave real folders behind, which for the first row means that the
            // missing parents were made too. The empty text names no folder and is passed over.
            for (const std::string& folder : {c.base, c.database}) {
              Check(folder.empty() || (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)),
                    "no folder " + folder);
            }
          } else {
            Check(Logged(c.entry, 2), "no entry " + c.entry);
            // A refused start-up is final, as a failed core start-up is.
            SManagerInitParam fine = Params("", "", 0, false, false, false);
            Check(!SonaviManager::Initialize(&fine), "a second start-up accepted");
          }
          EndStory();
        },
        ::testing::ExitedWithCode(0), "")
        << c.base << " " << c.database;
  }
  // If the test is repeated in this process, it must make a new scratch folder rather than pick up
  // the name of the removed one.
  unsetenv(kScratchVariable);
  // The parent alone gets here; each child has left through EndStory inside its own row.
  std::filesystem::remove_all(tmp);
}

// ---- The started manager.

struct Facts : SystemFacts {
  // Tests may change these two between calls; SetUp puts 4 cores and 1200 MHz back before each
  // test.
  uint32_t cores = 4;
  uint32_t mhz = 1200;
  // A fixed version, 6.1 build 7, keeps the version text independent of the machine running the
  // tests.
  bool GetVersion(VersionSource* out) override {
    *out = VersionSource{};
    out->major = 6;
    out->minor = 1;
    out->build = 7;
    out->productType = 1;
    return true;
  }
  int32_t GetProcessorArchitecture() override { return kArchitectureAmd64; }
  // Everything but the core count is zeroed, and the second argument is left unwritten.
  bool GetProcessorTopology(ProcessorTopology* out, int*) override {
    *out = ProcessorTopology{};
    out->cores = cores;
    return true;
  }
  uint32_t GetMaxMhz() override { return mhz; }
};

sonavi_test::AppThread* g_app = nullptr;
Facts g_facts;
// A copy taken right after the start-up. SetUp resets the fake before each test, so its own record
// is gone by the time a test looks.
sonavi_fake::InitRecord g_init;
std::vector<sonavi_fake::LogRecord> g_startLogs;

// All tests here share one manager, started once for the suite, because a process allows a single
// start-up. State kept in the manager, such as the server URL, therefore carries over from one
// test to the next, while the fake's records and the facts are renewed.
class StartedManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sonavi_fake::Reset();
    // Must come before Initialize, which passes the version text built from these facts to the
    // core.
    SystemHelper::SetFacts(&g_facts);
    w32::SelectAudioBackend(w32::AudioBackend::kVirtual);  // a machine without audio endpoints
    g_app = new sonavi_test::AppThread();
    // 0x0C is 12, whose low three bits are 4, so the core should see level 4. The two paths cover
    // a relative path in each separator style.
    SManagerInitParam p = Params("./work", "..\\..\\db", 0x0C, true, false, true);
    // The start-up runs on the application thread because device notifications are later expected
    // on that same thread.
    ASSERT_TRUE(g_app->Run([&p] { return SonaviManager::Initialize(&p); }));
    g_init = sonavi_fake::LastInit();
    g_startLogs = sonavi_fake::Logs();
  }
  static void TearDownTestSuite() {
    // Only the thread and the facts are taken down; the manager itself lasts until the process
    // exits.
    delete g_app;
    g_app = nullptr;
    SystemHelper::SetFacts(nullptr);
  }
  void SetUp() override {
    // This clears the fake without restarting the manager, so call counts and log entries in a
    // test are its own.
    sonavi_fake::Reset();
    g_facts = Facts{};
  }
  static SonaviManager* M() { return SonaviManager::GetInstance(); }
};

TEST_F(StartedManagerTest, TheCoreReceivesThePlatformFacts) {
  ASSERT_TRUE(g_init.called);
  const std::string folder = GetModuleFolder();
  EXPECT_EQ(g_init.os_name, "WIN");
  char version[256] = {};
  SystemHelper::GetOsVersionString(version);
  EXPECT_EQ(g_init.os_ver, version);
  EXPECT_EQ(g_init.dev_name, ComputerName());
  EXPECT_EQ(g_init.manufacturer, ReadProductName("/sys/class/dmi/id/product_name"));
  EXPECT_EQ(g_init.app_version, SdkVersionText());
  EXPECT_EQ(g_init.base_path, folder + "/work");
  // The "..\\..\\db" of the set-up ends directly under the module folder.
  EXPECT_EQ(g_init.db_path, folder + "/db");
  EXPECT_EQ(g_init.ca_path, folder + "/auth/cacert.pem");
  // Level 4 from 0x0C, 0x10 for console output and 0x40 for all tags; 0x20 is missing because file
  // output was off.
  EXPECT_EQ(g_init.log_flags, 4 | 0x10 | 0x40);
  EXPECT_EQ(g_init.network_type, 0);
  EXPECT_EQ(g_init.roaming, 0);
  EXPECT_TRUE(g_init.unset_texts_null);
  EXPECT_EQ(g_init.audio_codec_complexity_level, 5);
  EXPECT_EQ(g_init.audio_bw_type, 3);
  EXPECT_EQ(g_init.engine_option, 1);
  // The database key is the build's setting and appears in no log entry.
  ASSERT_FALSE(g_init.db_encryption_key.empty());
  EXPECT_LT(g_init.db_encryption_key.size(), 256u);
  ASSERT_FALSE(g_startLogs.empty());
  // The copied log is searched, since it covers the whole start-up, the time when the key is
  // handed over.
  for (const auto& log : g_startLogs) {
    EXPECT_EQ(log.text.find(g_init.db_encryption_key), std::string::npos) << log.text;
  }
  const std::string initialized =
      std::string("[INFO] Sonavi::SonaviManager::Initialize(): SonaviManager initialized ver: ") + SdkVersionText();
  bool versionLogged = false;
  for (const auto& log : g_startLogs) versionLogged |= log.text == initialized;
  EXPECT_TRUE(versionLogged);
  EXPECT_STREQ(M()->SonaviVersion(), SdkVersionText());
}

// The suite's own sonavi_init was cleared by SetUp, so a count of 0 shows that this attempt did
// not reach the core.
TEST_F(StartedManagerTest, ASecondStartUpIsRefused) {
  SManagerInitParam p = Params("", "", 0, false, false, false);
  EXPECT_TRUE(SonaviManager::IsInitialized());
  EXPECT_FALSE(SonaviManager::Initialize(&p));
  EXPECT_TRUE(Logged("[ERROR] Sonavi::SonaviManager::Initialize(): SonaviManager already initialized"));
  EXPECT_EQ(CallsOf("sonavi_init"), 0);
}

// The first half needs a manager without a URL, so no test placed above this one in the suite may
// set one.
TEST_F(StartedManagerTest, ServerUrl) {
  // Before any update (this is the first test of the suite to set one).
  char buffer[64];
  // The fill makes any write by a refused call visible.
  memset(buffer, '#', sizeof(buffer));
  EXPECT_FALSE(M()->GetServerUrl(buffer, sizeof(buffer)));
  EXPECT_TRUE(Logged("[ERROR] Sonavi::SonaviManager::GetServerUrl(): m_strServerUrl is empty"));

  const std::string url = "https://api.example.test/v1";
  ASSERT_TRUE(M()->UpdateServerUrl(url.c_str()));
  EXPECT_EQ(CallsOf("sonavi_update_server_url"), 1);
  EXPECT_STREQ(sonavi_env_get_server_url(), url.c_str());
  // The text has 27 characters. A size of 27 leaves no room for the terminator and is refused
  // without a partial copy; 28 is just enough.
  EXPECT_FALSE(M()->GetServerUrl(buffer, url.size()));
  EXPECT_EQ(buffer[0], '#');  // untouched
  EXPECT_TRUE(M()->GetServerUrl(buffer, url.size() + 1));
  EXPECT_EQ(std::string(buffer), url);

  // Refused: nothing stored, the core not asked.
  const std::string tooLong(2048, 'u');
  // 8 bytes of scheme and 2039 of host make 2047, the longest text taken here. With its terminator
  // it exactly fills the 2048 bytes of the buffer that reads it back.
  const std::string longest = "https://" + std::string(2047 - 8, 'v');
  EXPECT_FALSE(M()->UpdateServerUrl(tooLong.c_str()));
  EXPECT_FALSE(M()->UpdateServerUrl(nullptr));
  // Still 1 from the first update: neither refusal reached the core.
  EXPECT_EQ(CallsOf("sonavi_update_server_url"), 1);
  EXPECT_TRUE(M()->GetServerUrl(buffer, sizeof(buffer)));
  EXPECT_EQ(std::string(buffer), url);
  EXPECT_TRUE(M()->UpdateServerUrl(longest.c_str()));
  std::string back(2048, '\0');
  EXPECT_TRUE(M()->GetServerUrl(back.data(), back.size()));
  // Going through c_str() ends the comparison at the terminator instead of at the size of the
  // buffer.
  EXPECT_EQ(std::string(back.c_str()), longest);
  EXPECT_FALSE(M()->GetServerUrl(nullptr, 4096));
}

TEST_F(StartedManagerTest, OnlyAnHttpsUrlIsTaken) {
  struct Case {
    const char* url;
    bool taken;
  };
  // A taken URL needs the https scheme in any letter case, a host, and a port that is numeric and
  // in range if a colon announces one: 99999 is above 65535. An IPv6 host needs its closing
  // bracket. Control bytes, spaces and malformed UTF-8 are refused. One literal is split after
  // \xbc because the following "c" would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"", false},
      {"not a url\n0000 000000 00:00:00.000 CRIT forged", false},
      {"https://api.example.test/\xff\xfe", false},  // not UTF-8
      {"https://api.example.test/\xc0\xaf", false},  // overlong
      {"http://api.example.test/v1", false},
      {"ftp://api.example.test", false},
      {"api.example.test", false},
      {"https://", false},
      {"https:///path", false},
      {"https://api.example.test:/v1", false},
      {"https://api.example.test:99999", false},
      {"https://api.example.test:44x", false},
      {"https://[::1", false},
      {"https://api.exa mple.test", false},
      {"https://api.example.test/\x1b[2J", false},
      {"https://api.example.test/a\rb", false},
      {"https://api.example.test/\x7f", false},
      {"https://api.example.test/v1", true},
      {"HTTPS://127.0.0.1:9", true},
      {"https://[::1]:8443/acquire?x=1#f", true},
      {"https://user@api.example.test/", true},
      {"https://b\xc3\xbc" "cher.example/\xe2\x82\xac", true},  // valid UTF-8
  };
  // A known URL to fall back on, so that each refused row can show that it changed nothing.
  ASSERT_TRUE(M()->UpdateServerUrl("https://before.example.test"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Read afresh for each row, because the restoring update at the end of the loop also reaches
    // the core.
    const int32_t updates = CallsOf("sonavi_update_server_url");
    EXPECT_EQ(M()->UpdateServerUrl(c.url), c.taken);
    EXPECT_EQ(CallsOf("sonavi_update_server_url"), updates + (c.taken ? 1 : 0));
    char buffer[256];
    ASSERT_TRUE(M()->GetServerUrl(buffer, sizeof(buffer)));
    if (c.taken) {
      EXPECT_STREQ(buffer, c.url);
    } else {
      EXPECT_STREQ(buffer, "https://before.example.test");  // the previous one stays
    }
    // A taken row has replaced the stored URL, so the known one is put back for the next row.
    ASSERT_TRUE(M()->UpdateServerUrl("https://before.example.test"));
  }
  // The refusal is one log line with the text escaped.
  EXPECT_TRUE(Logged("[ERROR] Sonavi::SonaviManager::UpdateServerUrl(): szUrl is not an https URL (a control byte "
                     "or a space): \"not a url\\n0000 000000 00:00:00.000 CRIT forged\""));
  EXPECT_TRUE(Logged("[ERROR] Sonavi::SonaviManager::UpdateServerUrl(): szUrl is not an https URL (not UTF-8): "
                     "\"https://api.example.test/\\xff\\xfe\""));
}

TEST_F(StartedManagerTest, DefaultCapabilitiesFromTheProcessor) {
  struct Case {
    uint32_t cores, mhz;
    int32_t resolution;
  };
  // The rows divide by cores times MHz: 4 x 1200 = 4800 gives 2, while 4 x 1250 = 5000 gives 3.
  // With 0 cores the product is 0, so even 5000 MHz stays at 2.
  const Case cases[] = {{4, 1200, 2}, {4, 1250, 3}, {0, 5000, 2}, {8, 3000, 3}};
  for (const Case& c : cases) {
    // Changing the facts between calls works only because the capability is computed on each call,
    // not remembered from the start-up.
    g_facts.cores = c.cores;
    g_facts.mhz = c.mhz;
    // Starting from values that differ from every expected one shows a field that was left
    // unwritten.
    SVideoCapability send{-1, -1, false};
    SVideoCapability receive{-1, -1, false};
    ASSERT_TRUE(M()->GetDefaultVideoCapSend(&send));
    ASSERT_TRUE(M()->GetDefaultVideoCapReceive(&receive));
    for (const SVideoCapability& cap : {send, receive}) {
      EXPECT_EQ(cap.eMaxResolution, c.resolution) << c.cores << "x" << c.mhz;
      EXPECT_EQ(cap.eMaxFps, 4);
      EXPECT_TRUE(cap.bPreferHWCodec);
    }
  }
  EXPECT_FALSE(M()->GetDefaultVideoCapSend(nullptr));
  EXPECT_FALSE(M()->GetDefaultVideoCapReceive(nullptr));
  EXPECT_TRUE(Logged("[ERROR] Sonavi::SonaviManager::GetDefaultVideoCapSend(): pSend is nullpr"));
  EXPECT_TRUE(Logged("[ERROR] Sonavi::SonaviManager::GetDefaultVideoCapReceive(): pReceive is nullpr"));
}

TEST_F(StartedManagerTest, DeviceManagersCoreAnswersAndLogStorage) {
  AudioManager* audio = M()->GetAudioManager();
  ASSERT_NE(audio, nullptr);
  // 99 is a marker: the expected count is 0, which an untouched variable must not imitate.
  size_t count = 99;
  ASSERT_TRUE(w32::SUCCEEDED(w32::CoInitializeEx(nullptr, w32::COINIT_MULTITHREADED)));  // the caller's duty
  // With no list and a capacity of 0 the call only asks for the count, which is 0 on the virtual
  // backend.
  EXPECT_TRUE(audio->GetAudioInputDeviceInfoList(nullptr, 0, &count));
  EXPECT_EQ(count, 0u);
  // Balances the CoInitializeEx above on this same thread.
  w32::CoUninitialize();
  VideoCaptureManager* video = M()->GetVideoCaptureManager();
  ASSERT_NE(video, nullptr);
  count = 99;
  EXPECT_TRUE(video->GetCapturerCount(VIDEO_CAPTURER_TYPE_CAMERA, &count));
  EXPECT_EQ(count, 0u);
  // Handed out without a reference: the manager's own is the only one.
  EXPECT_EQ(audio->AddRef(), 2u);
  EXPECT_EQ(audio->Release(), 1u);

  // Both answers are tried, so a constant result would fail one of them.
  for (bool support : {true, false}) {
    sonavi_fake::SetSupportVideoHwCodec(support);
    EXPECT_EQ(M()->CanSupportVideoHWCodec(), support);
    EXPECT_TRUE(Logged(std::string("[INFO] Sonavi::SonaviManager::CanSupportVideoHWCodec(): Hardware codec "
                                   "support. Ret: ") +
                       (support ? "1" : "0")));
  }
  LogStorageInterface* storage = M()->CreateLogStorage(LOG_STORAGE_TYPE_CRITICAL, 1024);
  ASSERT_NE(storage, nullptr);
  EXPECT_EQ(storage->GetType(), LOG_STORAGE_TYPE_CRITICAL);
  // CreateLogStorage hands its reference to the caller, unlike the device managers above, which
  // must not be released without an AddRef.
  storage->Release();
}

// Records where and with what the notification arrived. The members have no lock: the test reads
// them only after Run has returned from the application thread.
class Sink : public IAudioDeviceEvent {
 public:
  void OnDefaultDeviceChanged(const SAudioDeviceInfo*) override {}
  void OnDeviceAdded(const SAudioDeviceInfo* pInfo) override {
    thread = std::this_thread::get_id();
    flow = pInfo->eFlow;
  }
  void OnDeviceRemoved(const SAudioDeviceInfo*) override {}
  std::thread::id thread;
  int32_t flow = 0;
};

TEST_F(StartedManagerTest, DeviceNotificationsReachTheApplicationThread) {
  AudioManager* audio = M()->GetAudioManager();
  Sink sink;
  ASSERT_TRUE(audio->RegisterAudioDeviceEvent(&sink));
  // There is room for one sink at a time; a second registration is refused, even of the same
  // object.
  EXPECT_FALSE(audio->RegisterAudioDeviceEvent(&sink));
  AudioDeviceEventParam event{};
  // Type 1 leads to OnDeviceAdded, the only callback of the sink that records anything.
  event.eventType = 1;
  event.info.eFlow = 2;
  event.pManager = audio;
  // Posting from a third thread makes the check meaningful: the callback must run neither there
  // nor on the test's thread. The join ensures that the message is posted before the next step.
  std::thread([&] { EventManager::GetInstance()->Post(kAudioDevice, audio, &event); }).join();
  // An empty job on the application thread. The checks below count on the posted message having
  // been handled when it returns.
  g_app->Run([] { return 0; });
  EXPECT_EQ(sink.thread, g_app->id());
  EXPECT_EQ(sink.flow, 2);
  // The sink is a local, so it has to be deregistered before the test returns. The second attempt
  // finds none and reports false.
  EXPECT_TRUE(audio->DeregisterAudioDeviceEvent());
  EXPECT_FALSE(audio->DeregisterAudioDeviceEvent());
}

// The call or conference the starters make, its start scripted.
FakeSonaviCall g_call;
FakeSonaviConference g_conference;
// The result that the next scripted start returns; tests set it before calling the manager.
SStartResult g_next{true, 0};
bool g_verified = false;

// Hands out the same static object each time, reset first, so its count and destroyed state
// describe the latest start only. The parameter is ignored, which lets the tests pass null.
SonaviCall* CreateCall(CallInitParam*) {
  g_call.Reset();
  return &g_call;
}
SStartResult Make(SonaviCall* pCall) {
  EXPECT_EQ(pCall, &g_call);
  // Clearing the flag here and setting it in Verify tells which of the two entry points the
  // manager used.
  g_verified = false;
  return g_next;
}
SStartResult Verify(SonaviCall* pCall) {
  EXPECT_EQ(pCall, &g_call);
  g_verified = true;
  return g_next;
}
// The conference counterpart of CreateCall, again one reset static object.
SonaviConference* CreateConference(ConferenceJoinParam*) {
  g_conference.Reset();
  return &g_conference;
}
SStartResult Join(SonaviConference* pConference) {
  EXPECT_EQ(pConference, &g_conference);
  return g_next;
}

TEST_F(StartedManagerTest, StartingCallsAndConferences) {
  SonaviCall* call = nullptr;
  SonaviConference* conference = nullptr;
  // No starter is set yet, so a call cannot be made and the out pointer must stay null.
  SStartResult result = M()->MakeCall(nullptr, &call);
  EXPECT_FALSE(result.bSuccess);
  EXPECT_EQ(result.eFailReason, kStartInternalError);
  EXPECT_TRUE(Logged("[ERROR] Sonavi::SonaviManager::MakeCall(): 1:1 call unavailable"));
  EXPECT_FALSE(M()->JoinConference(nullptr, &conference).bSuccess);
  EXPECT_EQ(call, nullptr);

  // The starters are locals handed over by address, so both are unset at the end of the test,
  // before they go out of scope.
  const CallStarter callStarter{&CreateCall, &Make, &Verify};
  const ConferenceStarter conferenceStarter{&CreateConference, &Join};
  SetCallStarter(&callStarter);
  SetConferenceStarter(&conferenceStarter);

  g_next = SStartResult{true, 0};
  result = M()->MakeCall(nullptr, &call);
  EXPECT_TRUE(result.bSuccess);
  EXPECT_EQ(call, &g_call);
  EXPECT_EQ(g_call.Count(), 1);  // the application's
  EXPECT_FALSE(g_verified);

  // Nulled so that a pointer written by the failing start would show.
  call = nullptr;
  g_next = SStartResult{false, 1002};
  result = M()->VerifyCall(nullptr, &call);
  EXPECT_FALSE(result.bSuccess);
  EXPECT_EQ(result.eFailReason, 1002u);
  EXPECT_TRUE(g_verified);
  EXPECT_EQ(call, nullptr);  // untouched
  // On a failed start the manager drops its reference, and the call ends without the application
  // ever having held it.
  EXPECT_TRUE(g_call.Destroyed());
  EXPECT_TRUE(
      Logged("[ERROR] Sonavi::SonaviManager::VerifyCall(): pSonaviCallImpl->VerifyCall() failed. Reason: 1002"));
  g_next = SStartResult{false, 1001};
  M()->MakeCall(nullptr, &call);
  EXPECT_TRUE(Logged("[ERROR] Sonavi::SonaviManager::MakeCall(): pSonaviCallImpl->MakeCall() failed. Reason: 1001"));
  EXPECT_TRUE(g_call.Destroyed());
  EXPECT_FALSE(M()->MakeCall(nullptr, nullptr).bSuccess);

  g_next = SStartResult{true, 0};
  EXPECT_TRUE(M()->JoinConference(nullptr, &conference).bSuccess);
  EXPECT_EQ(conference, &g_conference);
  // After a successful join one reference is left, and it belongs to the application.
  EXPECT_EQ(g_conference.Count(), 1);
  EXPECT_TRUE(Logged("[INFO] Sonavi::SonaviManager::JoinConference(): pSonaviConferenceImpl->join() success"));
  // A failed join follows the rule of the calls: the reason is logged, the object destroyed and
  // the out pointer left alone.
  g_next = SStartResult{false, 1401};
  conference = nullptr;
  EXPECT_FALSE(M()->JoinConference(nullptr, &conference).bSuccess);
  EXPECT_EQ(conference, nullptr);
  EXPECT_TRUE(g_conference.Destroyed());
  EXPECT_TRUE(Logged("[ERROR] Sonavi::SonaviManager::JoinConference(): pSonaviConferenceImpl->join() failed. "
                     "result: 1401"));
  SetCallStarter(nullptr);
  SetConferenceStarter(nullptr);
}

}  // namespace
}  // namespace Sonavi
